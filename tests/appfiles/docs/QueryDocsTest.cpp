// The documentation page of <@DOCS>: application files (XML and legacy
// binary) and class files written to a temporary directory, loaded the way
// a request loads them and described through the real tag driver.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/ExternalAction.h"
#include "appfiles/JavaAction.h"
#include "appfiles/PresentationAction.h"
#include "appfiles/ZarvoFile.h"
#include "appfiles/docs/QueryDocs.h"
#include "base/ErrorNumbers.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/SearchAction.h"
#include "dbactions/TransactionActions.h"
#include "metatags/TagRequest.h"
#include "objects/actions/CallMethodAction.h"
#include "objects/actions/CreateObjectAction.h"
#include "objects/actions/ObjectsLoopAction.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "support/TempDir.h"
#include "tests/appfiles/TreeBuilder.h"

namespace {

using appfiletest::TreeBuilder;
using tagrequest::TagRequest;

// The cast to a reference throws std::bad_cast when the action code made another class of
// specification, so a wrong pair of code and type ends the test at once. The reference points into
// the tree: once Page has given that tree to its file, which dies when Page returns, it must not
// be used again.
template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

// An action of code under parent, with the containers its kind owns.
TActionNode* Owner(TreeBuilder& tree, TActionNode* parent, uint32_t code, const char* name,
                   int containers)
{
    // The containers become the node's children in order: the first is FirstChild, the second
    // FirstChild->NextSibling. With the name "Test" and two containers they are called TestBox0
    // and TestBox1. The count must suit the kind; the tests here give an If two and a Group, Else
    // or loop one.
    TActionNode* node = tree.Add(parent, code, name);
    for (int i = 0; i < containers; ++i)
        tree.Add(node, kActionContainer, (std::string(name) + "Box" + std::to_string(i)).c_str());
    return node;
}

// Every match of pattern's first group in text, in order.
std::vector<std::string> All(const std::string& text, const char* pattern)
{
    std::vector<std::string> found;
    // The regex needs a name of its own because the iterator keeps a pointer to it; a temporary
    // would be gone before the first step.
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1]);
    return found;
}

// The search resumes one character after the start of a match, not after its end, so overlapping
// matches count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// A test builds a tree, and Page saves it and lets the tag load it again from disk. What is
// checked is therefore what survives the file format, not what was set in memory.
class QueryDocsTest : public TagRequest {
protected:
    void SetUp() override
    {
        // The base setup goes first, so that nothing it prepares can replace the values set below.
        TagRequest::SetUp();
        request.server = &app;
        // The relative names in the tags are looked up here, so FILE=app.zaf finds the file that
        // Page saved into dir.
        request.documentDirectory = dir.Path().string().c_str();
        PutSystem("docsSwitch", "on");
    }
    // The passphrase is set through a free function and not kept in the fixture, so without this
    // it would carry over from the last test into later ones.
    void TearDown() override { SetEnvelopePassphrase(CText()); }

    // The page of the tree saved under name (XML unless asXml is false).
    std::string Page(TreeBuilder& tree, const char* name = "app.zaf", bool asXml = true)
    {
        TZarvoFile file(kFileKindApplication);
        // The title holds a tag and a ready-made entity: the page must encode the ampersand again
        // and show "&amp;amp;", or the reader would see a plain "&" instead of what the file says.
        file.Title = "Shop <b>&amp;";
        file.Author = "Ann";
        file.Revision = "1.2";
        file.Comments = "The shop";
        file.Debug = true;
        // The tree passes to the file here, so a builder serves for one page only.
        tree.GiveTo(file);
        // An ASSERT would not compile in a function that returns a value. After a failed save the
        // tag is still expanded, and the checks of the caller then report the page.
        EXPECT_EQ(0, appfiletest::Save(file, dir.File(name), asXml));
        return Expand(std::string("<@DOCS FILE=") + name + ">");
    }

    // GoogleTest makes a new fixture object for each test, so no test finds the files of another.
    testsupport::TempDir dir;
};

TEST_F(QueryDocsTest, HeaderContentsAndSectionsFollowTheTree)
{
    TreeBuilder tree;
    TActionNode* group = Owner(tree, tree.Root(), kActionGroup, "Block", 1);
    // Actions inside a group or an If are added to a container, never to the action node itself.
    TActionNode* test = Owner(tree, group->FirstChild, kActionIf, "Test", 2);
    As<TIfSpecification>(test).Expression = "<@ARG n> = 1";
    tree.Add(test->FirstChild, kActionNull, "Inner");
    // The first container of the If takes the actions of its true branch; the second one holds the
    // Else, which has its own container in turn.
    TActionNode* other = Owner(tree, test->FirstChild->NextSibling, kActionElse, "Other", 1);
    tree.Add(other->FirstChild, kActionNull, "InElse");
    tree.Add(tree.Root(), kActionStop, "Done");
    const std::string page = Page(tree);

    // Position 0 shows that nothing is written ahead of the heading.
    EXPECT_EQ(0u, page.find("<H3>app.zaf</H3> Title: <B>Shop &lt;b&gt;&amp;amp;</B><BR> "
                            "Author: <B>Ann</B><BR> Version: <B>1.2</B><BR> Debug: <B>on</B><BR> "
                            "<P> <I>The shop</I> </P>"))
        << page;
    // One entry and one section per action but the containers, in pre-order.
    const std::vector<std::string> order = {"Block", "Test", "Inner", "Other", "InElse", "Done"};
    // The links and the anchors are compared with the same list, so every link in the contents has
    // a section to lead to.
    EXPECT_EQ(order, All(page, "<A HREF=\"#([^\"]*)\">"));
    EXPECT_EQ(order, All(page, "<A NAME=\"([^\"]*)\">"));
    // Nesting: containers, ElseIf and Else add no unit of their own.
    const std::string unit = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
    // InElse lies six levels below Block in the tree, yet gets 3 units: Block gives the first,
    // Test the second and InElse its own. The Else and the three containers in between count for
    // nothing, which also puts Other level with the If it belongs to.
    const struct {
        const char* name;
        int units;
        const char* label;
    } entries[] = {{"Block", 1, "Group"}, {"Test", 2, "If"},    {"Inner", 3, "Results"},
                   {"Other", 2, "Else"},  {"InElse", 3, "Results"}, {"Done", 1, "Return"}};
    for (const auto& e : entries) {
        std::string indent;
        for (int i = 0; i < e.units; ++i)
            indent += unit;
        // The entry runs from the line start to the link, so the depth must match exactly; one
        // unit more or less would leave no such piece in the page.
        const std::string entry = "\n<B>" + indent + "<A HREF=\"#" + e.name + "\">" + e.name +
                                  "</A></B>  [" + e.label + "]<BR>";
        EXPECT_NE(std::string::npos, page.find(entry)) << e.name << "\n" << page;
    }
    // The condition is shown, its tag made inert.
    EXPECT_NE(std::string::npos, page.find("<TR><TD><TT>&lt;@ARG n&gt; = 1</TT></TD></TR>"));
}

TEST_F(QueryDocsTest, LegacyBinaryFileGivesTheSamePageAsItsXmlForm)
{
    // Page uses up the tree it is given, so the same actions have to be built twice, once for each
    // format.
    auto build = [](TreeBuilder& tree) {
        TActionNode* loop = Owner(tree, tree.Root(), kActionFor, "Count", 1);
        auto& count = As<TForSpecification>(loop);
        count.LoopVariable = "i";
        count.Start = "1";
        count.Stop = "9";
        count.Increment = "2";
        // A negative step direction is shown as "down".
        count.Direction = -1;
        tree.Add(loop->FirstChild, kActionNull, "Line")->Action->ResultsOutput = "[<@VAR i>]";
    };
    TreeBuilder xmlTree, binaryTree;
    build(xmlTree);
    build(binaryTree);
    const std::string xml = Page(xmlTree, "x.zaf");
    const std::string binary = Page(binaryTree, "b.zaf", false);
    // This must hold before the substr calls below: in an empty page find gives npos, and substr
    // throws when it starts there.
    ASSERT_NE(std::string::npos, binary.find("[For]")) << binary;
    EXPECT_NE(std::string::npos, binary.find("<TD><TT>i</TT></TD><TD><TT>1</TT></TD><TD><TT>9"
                                             "</TT></TD><TD><TT>2</TT></TD><TD><TT>down</TT>"));
    // The heading shows the file name, x.zaf or b.zaf, so the pages can agree only after it;
    // "</P>" closes the header block.
    EXPECT_EQ(xml.substr(xml.find("</P>")), binary.substr(binary.find("</P>")));
}

// What a file says is shown as text: no markup, no script, no tag it holds
// reaches the page as such.
TEST_F(QueryDocsTest, HostileTextsAreEncoded)
{
    TreeBuilder tree;
    // The name is written as text and also inside the quoted NAME attribute. Hence the leading
    // quote and bracket, which would end the attribute early if they were copied as they are.
    TActionNode* shown = tree.Add(tree.Root(), kActionNull, "a\"><script>x</script>");
    shown->Action->ResultsOutput = "say \"hi\" <@VAR secret>";
    shown->Action->Comments = "<img src=x onerror=alert(1)>";
    TActionNode* set = tree.Add(tree.Root(), kActionAssign, "Set");
    TAssignItem item;
    // The lower case matters: the page writes its own italics as <I>, so an <i> in it could come
    // from nowhere but the file.
    item.Scope = "<i>local</i>";
    item.Name = "v";
    item.Value = "<@VAR secret>";
    As<TAssignSpecification>(set).AssignItems.Append(item);
    const std::string page = Page(tree);

    EXPECT_EQ(std::string::npos, page.find("<script")) << page;
    EXPECT_EQ(std::string::npos, page.find("<img")) << page;
    EXPECT_EQ(std::string::npos, page.find("<i>")) << page;
    // No "<@" may be left, since that is how a tag begins; the texts show it as "&lt;@" instead.
    EXPECT_EQ(std::string::npos, page.find("<@")) << page;
    EXPECT_NE(std::string::npos,
              page.find("<A NAME=\"a&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"));
    // In the result text the blanks become &nbsp; as well, while the table cells checked next keep
    // plain blanks.
    EXPECT_NE(std::string::npos,
              page.find("<LI><DT>ResultHTML<DD><PRE>say&nbsp;&quot;hi&quot;&nbsp;&lt;@VAR"
                        "&nbsp;secret&gt;</PRE>"))
        << page;
    EXPECT_NE(std::string::npos,
              page.find("<TD><TT>&lt;i&gt;local&lt;/i&gt;</TT></TD><TD><TT>v</TT></TD>"
                        "<TD><TT>&lt;@VAR secret&gt;</TT></TD>"));
    EXPECT_NE(std::string::npos, page.find("<P><I>&lt;img src=x onerror=alert(1)&gt;</I></P>"));
}

TEST_F(QueryDocsTest, KindSectionsShowTheirSettings)
{
    // All these kinds go into one file and one page. Each fragment below must therefore hold
    // enough text to belong to one action alone.
    TreeBuilder tree;
    auto& branch = As<TBranchSpecification>(tree.Add(tree.Root(), kActionBranch, "Jump"));
    // With no file named, the page calls the target file "same".
    branch.ActionName = "Read";
    auto& reader = As<TFileQuerySpecification>(tree.Add(tree.Root(), kActionFile, "Read"));
    reader.FileName = "in.txt";
    reader.Mode = 'r';
    // A read action ignores this content; the word is chosen so that it appears nowhere else, and
    // the end of the test makes sure it is not on the page.
    reader.Content = "template";
    auto& writer = As<TFileQuerySpecification>(tree.Add(tree.Root(), kActionFile, "Write"));
    writer.FileName = "out.txt";
    writer.Mode = 'w';
    writer.Content = "<b>data</b>";
    auto& search = As<TSearchSpecification>(tree.Add(tree.Root(), kActionSearch, "Find"));
    CriteriaRecord criterion;
    criterion.Conjunction.Set("and ");
    criterion.Operator.Set("gteq");
    criterion.TableName.Set("t");
    criterion.ColumnName.Set("c");
    criterion.Value.Set("5");
    // The text for an empty value shares a cell with the operator and comes before it, because the
    // operator word is appended to what the cell already holds.
    criterion.NullValue.Set("NV");
    search.Criteria.Append(criterion);
    search.SearchColumns.Append(SearchColumnRecord{});
    // The record was appended empty and is filled in place, so ElementAt must give access to the
    // stored record and not to a copy.
    search.SearchColumns.ElementAt(0)->TableName.Set("t");
    search.SearchColumns.ElementAt(0)->ColumnName.Set("name");
    search.MaxRows = "10";
    search.TotalRows = 1;
    search.SetPushResults(true);
    // A search with nothing set still prints its column and criteria tables with the headings
    // alone.
    tree.Add(tree.Root(), kActionSearch, "Empty");
    auto& update = As<TUpdateSpecification>(tree.Add(tree.Root(), kActionUpdate, "Change"));
    // The quoting word is also used as the column name, so a row tells by itself which spelling
    // led to its result: "true" gives true and "TRUE" gives false.
    for (const char* quote : {"true", "TRUE"}) {
        ValueRecord value;
        value.Name.Set(quote);
        value.Value.Set("<v>");
        value.QuoteValue.Set(quote);
        update.ValueList.AppendRecord(value);
    }
    auto& mail = As<TEmailSpecification>(tree.Add(tree.Root(), kActionMail, "Notify"));
    mail.To = "a@example.com";
    mail.Body = "Dear <@VAR name>";
    mail.Wrap = "72";
    // The empty name must leave no blank row ahead of report.pdf.
    mail.Attachments = {CText(""), CText("report.pdf")};
    auto& insert = As<TInsertSpecification>(tree.Add(tree.Root(), kActionInsert, "Add"));
    insert.Tables.push_back(CText("orders"));
    auto& sql = As<TCustomSpecification>(tree.Add(tree.Root(), kActionCustom, "Raw"));
    sql.Custom = "SELECT a FROM t WHERE b < 3";
    // End type 2 is the one shown as "Rollback".
    As<TTransCloseSpecification>(tree.Add(tree.Root(), kActionEndTransaction, "End")).EndType = 2;
    auto& script = As<TScriptSpecification>(tree.Add(tree.Root(), kActionScript, "Run"));
    script.Scope = "user";
    script.Script = "if (a < b) x();";
    auto& create = As<TCreateObjectSpecification>(tree.Add(tree.Root(), kActionCreateObject, "Make"));
    create.InstanceName = "cart";
    create.ConnectToExisting = true;
    // From here on the references taken above, from branch to create, point to actions that are
    // gone.
    const std::string page = Page(tree);

    // The fragments are matched to the letter, with the blanks and line ends between the tags, so
    // a change to the layout of the page has to be made here too.
    const struct {
        const char* what;
        const char* fragment;
    } cases[] = {
        {"branch in the same file",
         "<TR><TH>File</TH><TH>Action</TH><TH>Return</TH></TR> "
         "<TR><TD><TT>same</TT></TD><TD><TT>Read</TT></TD><TD><TT>no</TT></TD></TR>"},
        {"file written", "<TR><TD>Data</TD><TD><TT>&lt;b&gt;data&lt;/b&gt;</TT></TD></TR> "
                         "<TR><TD>Mode</TD><TD><TT>write</TT></TD></TR>"},
        {"file read", "<TR><TD>File Name</TD><TD><TT>in.txt</TT></TD></TR> "
                      "<TR><TD>Mode</TD><TD><TT>read</TT></TD></TR>"},
        {"criterion", "<TD><TT>and </TT></TD><TD><TT>t.c</TT></TD><TD><TT>NV<CENTER>&gt="
                      "</CENTER></TT></TD><TD><TT>5</TT></TD>"},
        {"select column", "<TH>Select Column</TH></TR>\n<TR><TD><TT>t.name</TT></TD></TR>"},
        {"search results", "<TR><TD><TT>10</TT></TD><TD><TT></TT></TD><TD><TT>off</TT></TD>"
                           "<TD><TT>on</TT></TD></TR>"},
        {"push", "[Search]<BR><BR>\n<TABLE BORDER=1><TR><TH>PUSH</TH></TR> </TABLE><BR>"},
        {"search without criteria",
         "<A NAME=\"Empty\">Empty</A></B>  [Search]<BR><BR>\n<TABLE BORDER=1><TR><TH>Select "
         "Column</TH></TR>\n</TABLE><BR>\n<TABLE BORDER=1> <TR><TH>Criteria</TH></TR> <TR><TD>"
         "</TD> <TD>Column</TD> <TD>Oper</TD> <TD>Value</TD> <TD>Incl. Empty</TD> <TD>Quote "
         "Value</TD> </TR>\n</TABLE><BR>"},
        {"values, quoted only by exactly true",
         "<TH>Quote Value</TH></TR>\n<TR><TD><TT>true</TT></TD><TD><TT>&lt;v&gt;</TT></TD><TD><TT>"
         "true</TT></TD></TR>\n<TR><TD><TT>TRUE</TT></TD><TD><TT>&lt;v&gt;</TT></TD><TD><TT>false"
         "</TT></TD></TR>\n</TABLE><BR>"},
        {"mail", "<TR><TD>To</TD><TD><TT>a@example.com</TT></TD></TR>"},
        {"mail body", "<TR><TD><TT><PRE>Dear &lt;@VAR name&gt;</PRE></TT></TD></TR>"},
        {"mail wrap", "<TR><TD>Wrap lines at</TD><TD><TT>72 characters</TT></TD></TR>"},
        {"mail attachments, empty ones left out",
         "<B>Attachments</B></CENTER></TD></TR></TABLE></TD></TR>\n<TR><TD><TABLE BORDER=1 "
         "WIDTH=100%>\n<TR><TD><TT>report.pdf</TT></TD></TR>\n</TABLE>\n</TABLE>"},
        {"insert", "Insert the following rows into the table: <CODE>orders</CODE><BR><BR>"},
        {"direct SQL", "<TR><TD><TT>SELECT a FROM t WHERE b &lt; 3</TT></TD></TR>"},
        {"data source", "<LI><DT>DataSource<DD><PRE>"},
        {"rollback", "<TH>Action</TH></TR> <TR><TD><TT>Rollback</TT></TD></TR>"},
        {"script", "<TR><TD><TT><PRE>if (a &lt; b) x();</PRE></TT></TD></TR>"},
        {"existing object", "Instance Status  : </TD><TD><TT>Existing Object</TT>"},
    };
    // EXPECT lets the loop go on after a miss, so one run names every setting that is not shown as
    // wanted.
    for (const auto& c : cases)
        EXPECT_NE(std::string::npos, page.find(c.fragment)) << c.what << "\n" << page;
    // A read shows no data row; only the write shows one.
    EXPECT_EQ(1u, Count(page, "<TR><TD>Data</TD>"));
    // This is the content given to the read action above.
    EXPECT_EQ(std::string::npos, page.find("template"));
    // The data-source item never shows a password.
    EXPECT_EQ(std::string::npos, page.find("password"));
}

// A CallMethod argument of type code, named name, whose type the file may
// describe in words.
MetaObj::CMetaObjectItem* Argument(uint32_t code, const char* name, const char* description)
{
    // The page takes the type word from the description if there is one, and from the code
    // otherwise: kTypeInt with an empty description is shown as "Int".
    MetaObj::CTypeDesc type(code, 0, false);
    type.Description = CWideText::ConstructFromNarrow(description);
    // The object that creates the item is a temporary and ends with this statement, so the item
    // has to live on without it until AppendParameter receives it.
    MetaObj::CMetaObjectItem* item = MetaObj::CMetaObject().CreateItem(type);
    item->SetName(CWideText::ConstructFromNarrow(name));
    // All arguments have the value 7, so their rows differ by name and type only.
    item->SetText(CWideText::ConstructFromNarrow("7"));
    return item;
}

TEST_F(QueryDocsTest, CallingOutAndObjectKindsShowTheirSettings)
{
    TreeBuilder tree;
    auto& bean = As<TJavaQuerySpecification>(tree.Add(tree.Root(), kActionJava, "Bean"));
    bean.Kind = TJavaQuerySpecification::kBean;
    bean.JavaServer = "java.example.com";
    bean.JavaServerPort = "9090";
    bean.ClassName = "ShopBean";
    // The middle argument is empty and is left out, so three entries make two rows.
    bean.Parameters = {CText("a<1"), CText(""), CText("<@ARG b>")};
    auto& cls = As<TJavaQuerySpecification>(tree.Add(tree.Root(), kActionJava, "Cls"));
    cls.Kind = TJavaQuerySpecification::kClass;
    auto& shell = As<TExternalQuerySpecification>(tree.Add(tree.Root(), kActionCommandLine, "Shell"));
    // An action added with the command-line code starts out with the kind kExternalKindMac, as the
    // legacy test below relies on. Without this call the page would show event columns.
    shell.SetKind(kExternalKindCommandLine);
    shell.Command = "/bin/report <@ARG x>";
    shell.Parameters.Append(CText("PATH"), CText("/usr/bin"));
    shell.Parameters.Append(CText("MODE"), CText("<fast>"));
    auto& dll = As<TExternalQuerySpecification>(tree.Add(tree.Root(), kActionExternalDll, "Lib"));
    dll.SetKind(kExternalKindDll);
    dll.Command = "libshop.so";
    // A parameter without a keyword keeps its row, with an empty first cell, unlike the empty Java
    // arguments, which vanish.
    dll.Parameters.Append(CText(), CText("42"));
    auto& show = As<TPresentationSpecification>(tree.Add(tree.Root(), kActionPresentation, "Show"));
    // The page path and the object scope below carry a script tag, as both end up in cells of the
    // page.
    show.PagePath = "<script>alert(1)</script>.html";
    show.ServerPath = "/srv/pages/";
    auto& walk = As<TObjectsLoopSpecification>(Owner(tree, tree.Root(), kActionObjectsLoop, "Walk", 1));
    walk.ObjectScope = "<script>";
    walk.ObjectName = "cart";
    walk.ItemScope = "local";
    walk.ItemName = "line";
    walk.Start = "2";
    // The limit is a tag on purpose: the page describes the loop and must show the tag itself, not
    // a value worked out for it.
    walk.Stop = "<@ARG n>";
    auto& call = As<TCallMethodSpecification>(tree.Add(tree.Root(), kActionCallMethod, "Add"));
    call.InstanceName = "cart";
    // The three arguments take the three ways to a type word: a plain description, none, and one
    // with markup to encode.
    call.AppendParameter(Argument(MetaObj::kTypeString, "item", "Text"));
    call.AppendParameter(Argument(MetaObj::kTypeInt, "qty", ""));
    call.AppendParameter(Argument(MetaObj::kTypeString, "note", "<b>memo</b>"));
    const std::string page = Page(tree);

    // Most fragments start at the kind label or a heading, which ties the values to the action
    // they were set on.
    const struct {
        const char* what;
        const char* fragment;
    } cases[] = {
        {"java bean",
         "[External]<BR><BR>\n<TABLE BORDER=1> <TR><TD>Server</TD><TD><TT>java.example.com</TT>"
         "</TD></TR> <TR><TD>Port</TD><TD><TT>9090</TT></TD></TR> <TR><TD>Class/Bean</TD><TD><TT>"
         "ShopBean</TT></TD></TR> <TR><TD>type</TD><TD><TT>bean</TT></TD></TR> </TABLE><BR>"},
        {"java arguments, empty ones left out",
         "\n<TABLE BORDER=1><TR><TH>Argument List</TH></TR>\n<TR><TD><TT>a&lt;1</TT></TD></TR>"
         "\n<TR><TD><TT>&lt;@ARG b&gt;</TT></TD></TR>\n</TABLE><BR>"},
        {"java class", "<TR><TD>type</TD><TD><TT>class</TT></TD></TR>"},
        {"command line: kind bytes lowest first, command, keywords",
         "<A NAME=\"Shell\">Shell</A></B>  [External]<BR><BR>\n<TABLE BORDER=1> <TR><TH>Type</TH>"
         "</TR> <TR><TD><TT><PRE>xvea</PRE></TT></TD></TR> </TABLE><BR>\n<TABLE BORDER=1 "
         "WIDTH=50%> <TR><TH>Target</TH></TR> <TR><TD><TT>/bin/report &lt;@ARG x&gt;</TT></TD>"
         "</TR> </TABLE><BR>\n<TABLE BORDER=1><TR><TH>Keyword</TH><TH>Value</TH></TR>\n<TR><TD>"
         "<TT>PATH</TT></TD><TD><TT>/usr/bin</TT></TD></TR>\n<TR><TD><TT>MODE</TT></TD><TD><TT>"
         "&lt;fast&gt;</TT></TD></TR>\n</TABLE><BR>"},
        {"external library",
         "<TR><TD><TT><PRE>vexe</PRE></TT></TD></TR> </TABLE><BR>\n<TABLE BORDER=1 WIDTH=50%> "
         "<TR><TH>Target</TH></TR> <TR><TD><TT>libshop.so</TT></TD></TR> </TABLE><BR>\n<TABLE "
         "BORDER=1><TR><TH>Keyword</TH><TH>Value</TH></TR>\n<TR><TD><TT></TT></TD><TD><TT>42</TT>"
         "</TD></TR>\n</TABLE><BR>"},
        {"presentation",
         "[Presentation]<BR><BR>\n<TABLE BORDER=1><TR><TD><TABLE BORDER=0 WIDTH=100%><TR><TD>"
         "<CENTER><B> Presentation </B></CENTER></TD></TR></TABLE></TD></TR>\n<TR><TD><TABLE "
         "BORDER=1 WIDTH=100%>\n<TR><TD>Presentation page : </TD><TD><TT>&lt;script&gt;alert(1)"
         "&lt;/script&gt;.html</TT></TD></TR>\n<TR><TD>Target path on Server: </TD><TD><TT>"
         "/srv/pages/</TT></TD></TR>\n</TABLE>\n</TABLE>"},
        {"objects loop",
         "[ObjectLoop]<BR><BR>\n<TABLE BORDER=1><TR><TD><TABLE BORDER=0 WIDTH=100%><TR><TD>"
         "<CENTER><B>Objects Loop Action</B></CENTER></TD></TR></TABLE></TD></TR>\n<TR><TD><TABLE "
         "BORDER=1 WIDTH=100%>\n<TR><TD>Collection Object Scope: </TD><TD><TT>&lt;script&gt;</TT>"
         "</TD></TR>\n<TR><TD>Collection Object Name: </TD><TD><TT>cart</TT></TD></TR>\n<TR><TD>"
         "Item Variable Scope: </TD><TD><TT>local</TT></TD></TR>\n<TR><TD>Item Variable Name: "
         "</TD><TD><TT>line</TT></TD></TR>\n<TR><TD>Limit Start: </TD><TD><TT>2</TT></TD></TR>"
         "\n<TR><TD>Limit Stop: </TD><TD><TT>&lt;@ARG n&gt;</TT></TD></TR>\n</TABLE>\n</TABLE>"},
        {"call method: the type the file names",
         " <TR><TD><TT>item</TT></TD> <TD><TT>Set Parameter</TT></TD> <TD><TT>Text</TT></TD> "
         "<TD><TT>Value</TT></TD> <TD><TT>7</TT></TD> <TD><TT>TRUE</TT></TD></TR>"},
        {"call method: without a name, the word of the type code",
         " <TR><TD><TT>qty</TT></TD> <TD><TT>Set Parameter</TT></TD> <TD><TT>Int</TT></TD> "},
        {"call method: type name encoded",
         "<TD><TT>note</TT></TD> <TD><TT>Set Parameter</TT></TD> <TD><TT>&lt;b&gt;memo&lt;/b&gt;"
         "</TT></TD> "},
    };
    for (const auto& c : cases)
        EXPECT_NE(std::string::npos, page.find(c.fragment)) << c.what << "\n" << page;
    // A command line or library shows its kind only, never event codes.
    EXPECT_EQ(std::string::npos, page.find("EventClass")) << page;
    EXPECT_EQ(std::string::npos, page.find("<script")) << page;
    // Three settings above hold an ARG tag: a Java argument, the shell command and the loop limit.
    // None may reach the page ready to be expanded.
    EXPECT_EQ(std::string::npos, page.find("<@")) << page;
}

// An AppleEvent action of a legacy file keeps its kind 'mac ' and shows its
// event codes; an event class never chosen reads ????.
TEST_F(QueryDocsTest, LegacyAppleEventShowsItsEventCodes)
{
    TreeBuilder tree;
    auto& event = As<TExternalQuerySpecification>(tree.Add(tree.Root(), kActionCommandLine, "Ask"));
    // No SetKind is called here, since the kind the action starts with is the one under test.
    ASSERT_EQ(kExternalKindMac, event.GetKind());
    // The bytes are shown lowest first, so the code appears reversed: " >i<" reads "<i> " and,
    // once encoded, "&lt;i&gt; ". The kind 'mac ' turns into " cam" in the same way.
    event.EventCode = FourCharCode(" >i<");
    event.Command = "Finder";
    event.Parameters.Append(CText("----"), CText("file"));
    const std::string page = Page(tree, "event.zaf", false);

    EXPECT_NE(std::string::npos,
              page.find("[External]<BR><BR>\n<TABLE BORDER=1> <TR><TH>Type</TH><TH>EventClass"
                        "</TH><TH>EventCode</TH></TR> <TR><TD><TT><PRE> cam</PRE></TT></TD> <TD>"
                        "<TT><PRE>??\?\?</PRE></TT></TD> <TD><TT><PRE>&lt;i&gt; </PRE></TT></TD>"
                        "</TR> </TABLE><BR>\n<TABLE BORDER=1 WIDTH=50%> <TR><TH>Target</TH></TR> "
                        "<TR><TD><TT>Finder</TT></TD></TR> </TABLE><BR>\n<TABLE BORDER=1><TR><TH>"
                        "Keyword</TH><TH>Value</TH></TR>\n<TR><TD><TT>----</TT></TD><TD><TT>file"
                        "</TT></TD></TR>\n</TABLE><BR>"))
        << page;
}

TEST_F(QueryDocsTest, ClassFileEndsWithItsClassesInListOrder)
{
    // The file is built and saved here, not through Page, because Page makes application files
    // only.
    TZarvoFile file(kFileKindClass);
    file.Title = "Classes";
    file.GetClassList().emplace_back(CText("Cart"));
    // This reference is last used before the second class is appended; growing the list may move
    // its entries, so later additions to Cart belong above that point.
    TClassDef& cart = file.GetClassList().back();
    cart.Variables.emplace_back(CText("items"));
    cart.Variables.emplace_back(CText("owner"));
    cart.Methods.emplace_back(CText("Add"));
    {
        // The block ends the life of this reference before the next method is appended, for the
        // same reason.
        TMethodDef& add = cart.Methods.back();
        add.Comments = "adds <one>";
        add.Parameters.emplace_back(CText("item"));
        // Type 4 is shown as "DOM" on the page, although the name table of the class files writes
        // it as "Document".
        add.Parameters.back().DataType = 4;
        // The known directions are 0 to 2. After saving and loading, this 3 is shown as "In", the
        // word for code 0.
        add.Parameters.back().Direction = 3;
        add.Parameters.back().Comments = "a < b";
        TreeBuilder body;
        // Only the first container of the If is filled; the empty second one must leave no trace
        // in the contents.
        TActionNode* test = Owner(body, body.Root(), kActionIf, "Check", 2);
        body.Add(test->FirstChild, kActionNull, "Store");
        add.Body = body.Release();
    }
    cart.Methods.emplace_back(CText("Show"));
    cart.Methods.back().UseReturnValue = true;
    file.GetClassList().emplace_back(CText("Empty"));
    ASSERT_EQ(0, appfiletest::Save(file, dir.File("shop.zcf")));
    const std::string page = Expand("<@DOCS FILE=shop.zcf>");

    // The classes in list order.
    const size_t cartAt = page.find("ZCF Class :<B>Cart</B>");
    const size_t emptyAt = page.find("ZCF Class :<B>Empty</B>");
    // The length check at the end subtracts emptyAt, so it has to be a real position. A missing
    // Cart needs no check of its own, as npos is never less than it.
    ASSERT_NE(std::string::npos, emptyAt) << page;
    EXPECT_LT(cartAt, emptyAt);
    const std::string unit = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
    // The contents list each method with the actions of its body below it: Check at one unit and
    // Store, inside the If, at two. The methods themselves are not indented, and the variables
    // follow after the last method.
    EXPECT_NE(std::string::npos,
              page.find("<B>Methods </B><BR><A HREF=\"#Add\">Add</A></B><BR>\n<B>" + unit +
                        "<A HREF=\"#Check\">Check</A></B>  [If]<BR>\n<B>" + unit + unit +
                        "<A HREF=\"#Store\">Store</A></B>  [Results]<BR><A HREF=\"#Show\">Show"
                        "</A></B><BR><B>Instance Variables </B><BR>items<BR>owner<BR>\n<BR><HR>"))
        << page;
    EXPECT_NE(std::string::npos, page.find("<B>Comments</B><BR>adds &lt;one&gt;"));
    // The return value by default; the file keeps only known directions.
    EXPECT_NE(std::string::npos,
              page.find("<TR><TD><TT>returnValue</TT></TD><TD><TT>Any</TT></TD></TR>"));
    EXPECT_NE(std::string::npos,
              page.find(" <TR><TD><TT>In</TT></TD><TD><TT>item</TT></TD><TD><TT>DOM</TT></TD>"
                        "<TD><TT>a &lt; b</TT></TD></TR> "))
        << page;
    EXPECT_NE(std::string::npos, page.find("<A NAME=\"Show\">Show</A></B><BR><BR>\n <TABLE "
                                           "BORDER=1> "));
    EXPECT_NE(std::string::npos, page.find("<TD><TT>Result HTML</TT></TD>"));
    // The empty class: both headings and nothing else.
    EXPECT_EQ(page.size() - emptyAt,
              std::string("ZCF Class :<B>Empty</B>\n<BR><B>Methods </B><BR><B>Instance "
                          "Variables </B><BR>")
                  .size());
}

TEST(QueryDocsWords, OperatorWordsFromTextOrCode)
{
    // The operator codes are matched with their case, so "ISEQ" has no word, just as the empty
    // text has none. A join code wins over the text: "iseq" together with the right outer join
    // gives "=*" and not "=".
    const struct {
        const char* text;
        uint32_t code;
        const char* word;
    } cases[] = {{"iseq", 0, "="},           {"isnt", 0, "!="},
                 {"gthn", 0, "&gt;"},        {"gteq", 0, "&gt="},
                 {"lthn", 0, "&lt;"},        {"lteq", 0, "&lt;="},
                 {"contains", 0, "contain"}, {"swth", 0, "start with"},
                 {"ewth", 0, "end with"},    {"inul", 0, "is null"},
                 {"nnul", 0, "is not null"}, {"ISEQ", 0, ""},
                 {"", 0, ""},                {"", kJoinLeftOuter, "*="},
                 {"iseq", kJoinRightOuter, "=*"}};
    for (const auto& c : cases) {
        // The "x" shows that the word is appended. The CENTER pair is written even when there is
        // no word to put in it.
        CText out("x");
        TQueryDocs::AppendOperatorWord(CText(c.text), out, c.code);
        EXPECT_EQ(std::string("x<CENTER>") + c.word + "</CENTER>", tagrequest::Str(out)) << c.text;
    }
}

TEST(QueryDocsWords, TypeAndDirectionWords)
{
    // Codes past the end give an empty word and not a null pointer, which EXPECT_STREQ would tell
    // apart, so the page can append the result unchecked. Code 3 is a type but no direction.
    const struct {
        uint32_t code;
        const char* type;
        const char* direction;
    } cases[] = {{0, "Any", "In"},   {1, "Text", "Out"}, {2, "Array", "In Out"},
                 {3, "Object", ""},  {4, "DOM", ""},     {99, "", ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.type, TQueryDocs::GetTypeWord(c.code)) << c.code;
        EXPECT_STREQ(c.direction, TQueryDocs::GetDirectionWord(c.code)) << c.code;
    }
}

TEST_F(QueryDocsTest, FilesThatCannotBeDescribedGiveAnEmptyPageAndNoError)
{
    TreeBuilder tree;
    tree.Add(tree.Root(), kActionNull, "Secret");
    // One file object is saved twice, first enveloped into the document directory and then to a
    // place outside it.
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    // The passphrase has to be in place before the enveloped save below.
    SetEnvelopePassphrase(CText("docs test passphrase"));
    ASSERT_EQ(0, appfiletest::Save(file, dir.File("locked.zaf"), true, true));
    testsupport::TempDir outside;
    ASSERT_EQ(0, appfiletest::Save(file, outside.File("out.zaf")));
    // The path climbs out of the document directory and down into the other one, which works as
    // long as both temporary directories have the same parent. The file does exist there, so the
    // empty page is not owed to a missing file.
    const std::string escape = "../" + outside.Path().filename().string() + "/out.zaf";

    // The enveloped file is read into the cache, and its use given back.
    EXPECT_EQ("", Expand("<@DOCS FILE=locked.zaf>"));
    EXPECT_EQ(0u, request.GetErrorCount());
    // The locked file was loaded and kept, so the empty page comes from the choice not to describe
    // it, not from a failed load.
    ASSERT_EQ(1u, app.documentCache.Count());
    // This call takes a use of its own. The count of 1 below is that use; had the tag kept its
    // one, the count would be 2.
    TZarvoFile* held = app.GetApplicationFile(CText("locked.zaf"), &request);
    ASSERT_NE(nullptr, held);
    EXPECT_TRUE(held->IsEnveloped());
    EXPECT_EQ(1u, held->useCount);
    // A file that is missing and one outside the document directory look the same to the page: no
    // text and no error to tell them apart.
    for (const std::string& name : {std::string("missing.zaf"), escape}) {
        EXPECT_EQ("", Expand("<@DOCS FILE=\"" + name + "\">")) << name;
        EXPECT_EQ(0u, request.GetErrorCount()) << name;
    }
    // The use taken above is given back last, as held must not be touched afterwards.
    app.ReleaseApplicationFile(held);
}

}  // namespace
