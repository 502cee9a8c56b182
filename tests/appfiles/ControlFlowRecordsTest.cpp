// The control-flow and Assign actions as stored: the link faults of
// malformed trees, the XML elements, the legacy records, the <@ASSIGN> text
// made from Assign items, and the property protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "TreeBuilder.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/AssignAction.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/LegacyGotoActions.h"
#include "appfiles/NameMangler.h"
#include "appfiles/XmlActionContext.h"
#include "base/DiskFile.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Load;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

// Builds small action trees and sends them through linking, XML, the legacy records and the
// property calls, comparing the results with exact texts, codes and fault lists. A tree has to be
// given to a file before it can be linked or saved, and the node pointers taken while building it
// are still used afterwards to check where a Break leads. Box, Item and AssignItem keep the tables
// short. Stream and Word make sections from bytes in memory, so that short, old or damaged input
// can be read without a whole file.
template <class T>
T& As(TActionNode* node)
{
    // The cast is to a reference, so a node with another type of action throws std::bad_cast
    // instead of giving a null pointer.
    return dynamic_cast<T&>(*node->Action);
}

TActionNode* Box(TreeBuilder& tree, TActionNode* parent)
{
    return tree.Add(parent, kActionContainer, "box");
}

// Makes one condition of an expression. The fields are fixed arrays of 128 bytes filled by strcpy,
// so an argument may have at most 127 characters.
TExpressionInfo Item(const char* conjunction, const char* left, const char* op, const char* right)
{
    TExpressionInfo item;
    std::strcpy(item.Conjunction, conjunction);
    std::strcpy(item.ExpLeft, left);
    std::strcpy(item.Operator, op);
    std::strcpy(item.ExpRight, right);
    return item;
}

// The last four values matter only to cookies, so they default to empty and items of other scopes
// can leave them out.
TAssignItem AssignItem(const char* scope, const char* name, const char* value,
                       const char* expiry = "", const char* path = "", const char* domain = "",
                       int32_t secure = 0)
{
    TAssignItem item;
    item.Scope = scope;
    item.Name = name;
    item.Value = value;
    item.Expiry = expiry;
    item.Path = path;
    item.Domain = domain;
    item.Secure = secure;
    return item;
}

// One row of the fault table: build fills the tree, and faults lists the expected error numbers
// with the names of the actions at fault, in the order of reporting.
struct LinkCase {
    const char* title;
    std::function<void(TreeBuilder&)> build;
    std::vector<std::pair<int32_t, std::string>> faults;
};

TEST(ControlFlowLink, MalformedTreesAsATable)
{
    const LinkCase cases[] = {
        {"If with a third container",
         [](TreeBuilder& t) {
             // An If needs exactly two containers and nothing else. The third one is reported
             // once, against the If and not against the extra child.
             TActionNode* i = t.Add(t.Root(), kActionIf, "Three");
             Box(t, i), Box(t, i), Box(t, i);
         },
         {{-512, "Three"}}},
        {"If with a plain child after its containers",
         [](TreeBuilder& t) {
             // The two containers are in place here, so the plain action after them is the only
             // cause of the fault.
             TActionNode* i = t.Add(t.Root(), kActionIf, "Odd");
             Box(t, i), Box(t, i);
             t.Add(i, kActionNull, "x");
         },
         {{-512, "Odd"}}},
        {"ElseIf and Else whose container belongs to no If",
         [](TreeBuilder& t) {
             // Two places that are both wrong: directly under the root, and inside the container
             // of a For. Both actions have the containers they need themselves, so only their
             // position is at fault.
             TActionNode* ei = t.Add(t.Root(), kActionElseIf, "TopElseIf");
             Box(t, ei), Box(t, ei);
             TActionNode* loop = t.Add(t.Root(), kActionFor, "Loop");
             Box(t, t.Add(Box(t, loop), kActionElse, "InLoop"));
         },
         {{-515, "TopElseIf"}, {-515, "InLoop"}}},
        {"an ElseIf without its second container",
         [](TreeBuilder& t) {
             TActionNode* i = t.Add(t.Root(), kActionIf, "If");
             Box(t, i);
             // This ElseIf sits correctly in the second container of an If, but has only one
             // container of its own where it needs two.
             Box(t, t.Add(Box(t, i), kActionElseIf, "Half"));
         },
         {{-515, "Half"}}},
        {"Break outside, and labels that name no enclosing loop",
         [](TreeBuilder& t) {
             // There is no loop around this Break, so even without a label it has nothing to
             // leave.
             t.Add(t.Root(), kActionBreak, "Top");
             TActionNode* other = t.Add(t.Root(), kActionWhile, "Elsewhere");
             Box(t, other);
             TActionNode* loop = t.Add(t.Root(), kActionFor, "Loop");
             TActionNode* body = Box(t, loop);
             // Elsewhere is a real loop, but it stands beside this one and not around it. Labels
             // are sought among the enclosing actions only.
             As<TBreakSpecification>(t.Add(body, kActionBreak, "Wrong")).LoopLabel = "Elsewhere";
             // LOOP matches Loop because labels are compared without regard to case. The action is
             // therefore missing from the expected faults.
             As<TBreakSpecification>(t.Add(body, kActionBreak, "Right")).LoopLabel = "LOOP";
             // An If on the way is passed over.
             TActionNode* i = t.Add(body, kActionIf, "If");
             t.Add(Box(t, i), kActionBreak, "ThroughIf");
             Box(t, i);
         },
         {{-514, "Top"}, {-514, "Wrong"}}},
        {"For and Group without their container",
         [](TreeBuilder& t) {
             // The For has no child at all and the Group has one of the wrong type. Both count as
             // a missing container and give the same number.
             t.Add(t.Root(), kActionFor, "F");
             t.Add(t.Add(t.Root(), kActionGroup, "G"), kActionNull, "plain");
         },
         {{-512, "F"}, {-512, "G"}}},
    };
    for (const LinkCase& c : cases) {
        TZarvoFile file(kFileKindApplication);
        TreeBuilder tree;
        c.build(tree);
        tree.GiveTo(file);
        TQueryThread request;
        TQuerySpecificationServer factory;
        // Linking goes on after the first fault, so one status stands for the whole tree while the
        // request collects an entry for each action at fault.
        EXPECT_EQ(factory.LinkActions(&file, &request), kErrorCorruptStructure) << c.title;
        std::vector<std::pair<int32_t, std::string>> faults;
        for (uint32_t i = 0; i < request.GetErrorCount(); ++i) {
            const ErrorRecord* record = request.errors.RecordAt(i);
            faults.emplace_back(record->number1, record->message2.GetString());
        }
        // The lists are compared as a whole, so an extra fault or a different order fails as well.
        EXPECT_EQ(faults, c.faults) << c.title;
    }
}

TEST(ControlFlowLink, BreakFindsTheNearestOrTheNamedLoop)
{
    TreeBuilder tree;
    // The loops are nested as Outer, Group, Inner, with the three Breaks in the body of Inner.
    // Each of them can thus end at a different level.
    TActionNode* outer = tree.Add(tree.Root(), kActionWhile, "Outer");
    TActionNode* group = tree.Add(Box(tree, outer), kActionGroup, "Group");
    TActionNode* inner = tree.Add(Box(tree, group), kActionFor, "Inner");
    TActionNode* body = Box(tree, inner);
    TActionNode* nearest = tree.Add(body, kActionBreak, "Nearest");
    TActionNode* named = tree.Add(body, kActionBreak, "Named");
    As<TBreakSpecification>(named).LoopLabel = "outer";
    TActionNode* toGroup = tree.Add(body, kActionBreak, "ToGroup");
    // A label may name a Group as well as a loop, and GROUP again differs from the name only in
    // case.
    As<TBreakSpecification>(toGroup).LoopLabel = "GROUP";
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    TQuerySpecificationServer factory;
    // Linking also works without a request when there are no faults to report.
    ASSERT_EQ(factory.LinkActions(&file, nullptr), kAppFileOk);
    EXPECT_EQ(As<TBreakSpecification>(nearest).GetTarget(), inner);
    EXPECT_EQ(As<TBreakSpecification>(named).GetTarget(), outer);
    EXPECT_EQ(As<TBreakSpecification>(toGroup).GetTarget(), group);
    // A copy leaves for the same place.
    std::unique_ptr<TQuerySpecification> copy(named->Action->Clone(nullptr));
    bool call = false;
    CText f, a;
    EXPECT_EQ(copy->NextNode(nullptr, nullptr, call, f, a), outer);
}

TEST(ControlFlowXml, ElementsAsWrittenAndReadBack)
{
    ActionDocument doc;
    std::string xml;

    TIfSpecification test;
    test.SetName(CText("Test"));
    test.Expression = "x = 1";
    // Only the first four characters of an operator count. "iseqXYZ" is written as "iseq", and the
    // action read back still compares equal to this one.
    TExpressionInfo first = Item("", "x", "iseqXYZ", "1");
    // This condition tests the empty values: the empty right side is written as an empty element,
    // while the empty conjunction of the first condition is left out altogether.
    TExpressionInfo second = Item("AND", "y", "nemp", "");
    test.ExpressionInfo.Append(first);
    test.ExpressionInfo.Append(second);
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(test, xml);
    EXPECT_EQ(xml,
              "<IfAction ID=\"Test\" Sig=\"if  \"><Expression>x = 1</Expression>"
              "<ExpressionInfo><ExpLeft>x</ExpLeft><ExpRight>1</ExpRight><Operator>iseq</Operator>"
              "</ExpressionInfo><ExpressionInfo><ExpLeft>y</ExpLeft><ExpRight/>"
              "<Conjunction>AND</Conjunction><Operator>nemp</Operator></ExpressionInfo></IfAction>");
    EXPECT_TRUE(back->IsEqual(test));
    const TQuerySpecification& readBack = *back;
    // On a reference to a polymorphic object typeid gives the dynamic type, so this shows which
    // class the reader created for the element.
    EXPECT_EQ(typeid(readBack), typeid(TIfSpecification));

    TElseifSpecification elseIf;
    elseIf.SetName(CText("Other"));
    back = doc.RoundTrip(elseIf, xml);
    EXPECT_EQ(xml, "<ElseIfAction ID=\"Other\" Sig=\"elif\"/>");
    EXPECT_TRUE(back->IsEqual(elseIf));

    TForSpecification loop;
    loop.SetName(CText("Loop"));
    // The text contains markup characters and is therefore written as CDATA, while the plain "10"
    // below is not.
    loop.Start = "<@VAR a>";
    loop.Stop = "10";
    // A negative direction is written as the word Down, and the comparison below shows that it is
    // read back as -1.
    loop.Direction = -1;
    back = doc.RoundTrip(loop, xml);
    EXPECT_EQ(xml,
              "<ForAction ID=\"Loop\" Sig=\"forl\" Direction=\"Down\"><Start><![CDATA[<@VAR a>]]></Start>"
              "<Stop>10</Stop><Increment/></ForAction>");
    EXPECT_TRUE(back->IsEqual(loop));

    TBreakSpecification leave;
    leave.SetName(CText("Leave"));
    // The label attribute is written even when it is empty, unlike the empty conjunction of a
    // condition.
    back = doc.RoundTrip(leave, xml);
    EXPECT_EQ(xml, "<BreakAction LoopLabel=\"\" ID=\"Leave\" Sig=\"brek\"/>");
    leave.LoopLabel = "Loop";
    back = doc.RoundTrip(leave, xml);
    EXPECT_TRUE(back->IsEqual(leave));
    EXPECT_FALSE(back->IsEqual(TBreakSpecification()));

    TGroupSpecification group;
    group.SetName(CText("G"));
    EXPECT_EQ(doc.Print(group.WriteXML(*doc.context, dom::Element())),
              "<GroupAction ID=\"G\" Sig=\"grop\"/>");
}

TEST(ControlFlowXml, ForDirectionMustBeUpOrDown)
{
    ActionDocument doc;
    for (const char* direction : {"", "Up", "Down", "up", "Sideways"}) {
        dom::Element element = doc.document.createElement("ForAction");
        // The empty string stands for an element without the attribute, not for one with an empty
        // value.
        if (*direction != '\0')
            element.setAttribute("Direction", CText(direction));
        TForSpecification loop;
        // 7 is neither of the valid results, so a 1 or -1 afterwards must have been set by the
        // reader.
        loop.Direction = 7;
        int16_t status = loop.ReadXML(*doc.context, element);
        // The words are matched exactly: "up" is refused although "Up" is accepted. A missing
        // attribute means counting upwards.
        bool known = std::strcmp(direction, "") == 0 || std::strcmp(direction, "Up") == 0 ||
                     std::strcmp(direction, "Down") == 0;
        EXPECT_EQ(status, known ? kAppFileOk : kErrorCorruptStructure) << direction;
        if (known) {
            EXPECT_EQ(loop.Direction, std::strcmp(direction, "Down") == 0 ? -1 : 1) << direction;
        }
    }
}

TEST(AssignAction, ItemsBecomeAssignTags)
{
    struct Case {
        TAssignItem item;
        std::string text;
    };
    // The expiry of a cookie is given in minutes and turned into seconds when the text is built:
    // "10" becomes 10 * 60 = 600, added to the current time when the tag is evaluated.
    const std::string expires =
        " EXPIRES=\"<@TOGMT <@SECSTOTS <@CALC EXPR=\"<@TSTOSECS <@CURRENTTIMESTAMP>>+600\" >> "
        "FORMAT=datetime:http>\"";
    // Default gives the short form without a scope, whereas an empty scope keeps the word SCOPE=
    // with nothing after it. Quotes in plain text become tags so that they cannot end the quoted
    // value, but those inside a tag stay as they are. A cookie without expiry and domain leaves
    // out both attributes, yet always writes its path and secure flag.
    const Case cases[] = {
        {AssignItem("Default", "n", "v"), "<@ASSIGN 'n' 'v'>"},
        {AssignItem("", "n", "v"), "<@ASSIGN SCOPE= NAME='n' VALUE='v'>"},
        {AssignItem("user", "n", "say \"hi\" it's"),
         "<@ASSIGN SCOPE=user NAME='n' VALUE='say <@DQ>hi<@DQ> it<@SQ>s'>"},
        {AssignItem("local", "n", "<@VAR \"x\">"), "<@ASSIGN SCOPE=local NAME='n' VALUE='<@VAR \"x\">'>"},
        {AssignItem("local", "", ""), "<@ASSIGN SCOPE=local NAME='' VALUE=''>"},
        {AssignItem("Cookie", "c", "v", "", "", "", 0),
         "<@ASSIGN SCOPE=Cookie NAME='c' VALUE='v'  PATH=\"\"  SECURE=\"false\" >"},
        {AssignItem("Cookie", "c", "v", "10", "/app", "example.org", 1),
         "<@ASSIGN SCOPE=Cookie NAME='c' VALUE='v' " + expires +
             " DOMAIN=\"example.org\"  PATH=\"/app\"  SECURE=\"true\" >"},
        // Only "Cookie" itself makes the cookie attributes.
        {AssignItem("COOKIE", "c", "v", "10"), "<@ASSIGN SCOPE=COOKIE NAME='c' VALUE='v'>"},
    };
    for (const Case& c : cases) {
        TAssignSpecification assign;
        assign.AssignItems.Append(c.item);
        CText text;
        assign.BuildAssignText(text);
        EXPECT_EQ(Str(text), c.text) << Str(c.item.Name) << "/" << Str(c.item.Scope);
    }
    // Items follow each other without separators; none give nothing.
    TAssignSpecification two;
    two.AssignItems.Append(AssignItem("Default", "a", "1"));
    two.AssignItems.Append(AssignItem("Default", "b", "2"));
    CText text;
    two.BuildAssignText(text);
    EXPECT_EQ(Str(text), "<@ASSIGN 'a' '1'><@ASSIGN 'b' '2'>");
    TAssignSpecification none;
    // The variable still holds the two tags from above, so an empty result also shows that old
    // text is cleared.
    none.BuildAssignText(text);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(AssignAction, ElementAsWrittenAndReadBack)
{
    ActionDocument doc;
    TAssignSpecification assign;
    assign.SetName(CText("Set"));
    assign.AssignItems.Append(AssignItem("Default", "a", "1"));
    assign.AssignItems.Append(AssignItem("user", "b", "two"));
    // The scope is in small letters on purpose: the XML writer still makes a Cookie element of it,
    // while the text builder accepts only the exact spelling. After reading, the scope is "Cookie"
    // and the cookie attributes appear.
    assign.AssignItems.Append(AssignItem("cookie", "c", "3", "10", "/", "", 1));
    // This text must not get into the element. The reader makes the results anew from the items,
    // so a stored copy could contradict them.
    assign.ResultsOutput = "stale";
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(assign, xml);
    EXPECT_EQ(xml,
              "<AssignAction ID=\"Set\" Sig=\"asgn\">"
              "<AssignItem><Name>a</Name><Value>1</Value><Scope/></AssignItem>"
              "<AssignItem><Name>b</Name><Value>two</Value><Scope>user</Scope></AssignItem>"
              "<Cookie Secure=\"True\"><Name>c</Name><Value>3</Value><Expiry>10</Expiry>"
              "<Path>/</Path><Domain/></Cookie></AssignAction>");
    EXPECT_EQ(Str(assign.ResultsOutput), "stale");  // put back after writing
    auto& read = dynamic_cast<TAssignSpecification&>(*back);
    ASSERT_EQ(read.GetAssignItems().GetCount(), 3u);
    // "Default" came back as no scope; the cookie item as "Cookie".
    EXPECT_EQ(Str(read.ResultsOutput).substr(0, 76),
              "<@ASSIGN SCOPE= NAME='a' VALUE='1'><@ASSIGN SCOPE=user NAME='b' VALUE='two'>");
    EXPECT_NE(Str(read.ResultsOutput).find("SCOPE=Cookie NAME='c'"), std::string::npos);
    EXPECT_NE(Str(read.ResultsOutput).find("SECURE=\"true\""), std::string::npos);
    EXPECT_EQ(read.GetAssignItems().GetAt(2).Secure, 1);
    EXPECT_FALSE(read.IsEqual(assign));  // the scopes differ now

    // An output reference of the element replaces the text made from the
    // items.
    dom::Element element = doc.document.createElement("AssignAction");
    dom::Element item = doc.document.createElement("AssignItem");
    element.appendChild(item);
    dom::Element output = doc.document.createElement("Output");
    // The ID here and the Ref below have to match, because the reference carries no text of its
    // own and the reader finds it through the outputs of the document.
    output.setAttribute("ID", CText("X.Results"));
    output.appendChild(doc.document.createTextNode(CText("kept")));
    doc.outputs.appendChild(output);
    dom::Element reference = doc.document.createElement("ResultsOutput");
    reference.setAttribute("Ref", CText("X.Results"));
    element.appendChild(reference);
    TAssignSpecification replaced;
    ASSERT_EQ(replaced.ReadXML(*doc.context, element), kAppFileOk);
    EXPECT_EQ(Str(replaced.ResultsOutput), "kept");
    // The items are still read. Only the text made from them has been replaced.
    EXPECT_EQ(replaced.GetAssignItems().GetCount(), 1u);
}

TEST(ControlFlowRecords, LegacyRecordsReadBack)
{
    testsupport::TempDir dir;
    TreeBuilder tree;
    TActionNode* test = tree.Add(tree.Root(), kActionIf, "Test");
    TActionNode* then = tree.Add(test, kActionContainer, "Then");
    tree.Add(test, kActionContainer, "Chain");
    auto& condition = As<TIfSpecification>(test);
    // The lone CR is deliberate: the expression comes back unchanged, while the CR in the cookie
    // value below gains an LF.
    condition.Expression = "1\r2";
    TExpressionInfo item = Item("OR", "left", "lteq", "right");
    condition.ExpressionInfo.Append(item);
    TActionNode* loop = tree.Add(then, kActionFor, "Loop");
    auto& counting = As<TForSpecification>(loop);
    counting.Start = "-3";
    counting.Stop = "3";
    counting.Increment = "2";
    counting.Direction = -1;
    counting.LoopVariable = "k";
    TActionNode* leave = tree.Add(Box(tree, loop), kActionBreak, "Leave");
    // The name differs from Loop in case only, and the label is resolved again when the file is
    // loaded.
    As<TBreakSpecification>(leave).LoopLabel = "loop";
    TActionNode* set = tree.Add(tree.Root(), kActionAssign, "Set");
    auto& assign = As<TAssignSpecification>(set);
    assign.AssignItems.Append(AssignItem("Cookie", "c", "line\rnext", "5", "/p", "d.org", 1));
    // 300 characters are more than the record can hold for a name, so 255 of them come back.
    assign.AssignItems.Append(AssignItem("user", std::string(300, 'n').c_str(), ""));
    // The legacy record stores the results text itself, so it has to be built from the items
    // before saving.
    assign.BuildAssignText(assign.ResultsOutput);
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    ASSERT_EQ(Save(file, dir.File("old.zaf"), false), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(dir.File("old.zaf"), request);
    ASSERT_NE(loaded, nullptr);
    // Lists each error with its number and text, which says more about a failure than a bare count
    // would.
    for (uint32_t i = 0; i < request.GetErrorCount(); ++i)
        ADD_FAILURE() << request.errors.RecordAt(i)->number1 << " "
                      << request.errors.RecordAt(i)->message2.GetString();
    auto& readIf = dynamic_cast<TIfSpecification&>(*loaded->FindAction(CText("Test"), nullptr));
    EXPECT_EQ(Str(readIf.Expression), "1\r2");
    auto& readLoop = dynamic_cast<TForSpecification&>(*loaded->FindAction(CText("Loop"), nullptr));
    auto& readBreak = dynamic_cast<TBreakSpecification&>(*loaded->FindAction(CText("Leave"), nullptr));
    auto& readSet = dynamic_cast<TAssignSpecification&>(*loaded->FindAction(CText("Set"), nullptr));
    // The originals are still valid here, since the file that took over their tree lives until the
    // end of the test.
    EXPECT_TRUE(readIf.IsEqual(condition));
    EXPECT_TRUE(readLoop.IsEqual(counting));
    EXPECT_EQ(readLoop.Direction, -1);
    EXPECT_TRUE(readBreak.IsEqual(*leave->Action));
    // Load links the tree as well, so the Break already points to the loop of the loaded file and
    // not to the one it was written from.
    EXPECT_EQ(readBreak.GetTarget(), readLoop.GetNode());
    ASSERT_EQ(readSet.GetAssignItems().GetCount(), 2u);
    const TAssignItem& cookie = readSet.GetAssignItems().GetAt(0);
    // Legacy values gain LF after each CR; the stored results text is kept.
    EXPECT_EQ(Str(cookie.Value), "line\r\nnext");
    EXPECT_EQ(Str(cookie.Domain), "d.org");
    EXPECT_EQ(cookie.Secure, 1);
    EXPECT_EQ(readSet.GetAssignItems().GetAt(1).Name.GetCharCount(), 255u);
    EXPECT_NE(Str(readSet.ResultsOutput).find("SECURE=\"true\""), std::string::npos);
}

// A stream holding bytes, for reading one section.
std::unique_ptr<TDataFile> Stream(const std::string& bytes)
{
    // The bytes are copied into a buffer that the stream takes over, so the string may end before
    // the stream does. The length is passed along because sections contain NUL bytes.
    std::unique_ptr<char[]> buffer(new char[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(bytes.size()));
}

// Gives the four bytes of a number with the highest first, as the section reader expects them:
// Word(2) is 00 00 00 02.
std::string Word(uint32_t word)
{
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
            static_cast<char>(word >> 8), static_cast<char>(word)};
}

TEST(ControlFlowRecords, MalformedSectionsAreRefused)
{
    // Items stored shorter than 512 bytes are padded, each field still
    // ending within its 128 bytes.
    std::string shortItems = Word(2) + std::string("ab\0", 3) + std::string("cd\0", 3);
    auto stream = Stream(shortItems);
    TIfSpecification test;
    ASSERT_EQ(test.ReadBinarySection(stream.get(), FourCharCode("ifei"), 0,
                                     static_cast<uint32_t>(shortItems.size())),
              kAppFileOk);
    ASSERT_EQ(test.ExpressionInfo.GetCount(), 2u);
    EXPECT_STREQ(test.ExpressionInfo.ElementAt(1)->Conjunction, "cd");
    // The last field was not stored at all and reads as empty because of the padding.
    EXPECT_STREQ(test.ExpressionInfo.ElementAt(1)->ExpRight, "");

    // A count the section cannot hold, an empty count, no stream.
    std::string huge = Word(0x7fffffff) + "abc";
    stream = Stream(huge);
    TIfSpecification refused;
    EXPECT_EQ(refused.ReadBinarySection(stream.get(), FourCharCode("ifei"), 0, 7),
              kErrorCorruptStructure);
    // The refusal leaves no half-read conditions behind.
    EXPECT_EQ(refused.ExpressionInfo.GetCount(), 0u);
    std::string zero = Word(0);
    stream = Stream(zero);
    EXPECT_EQ(refused.ReadBinarySection(stream.get(), FourCharCode("ifei"), 0, 4), kAppFileOk);
    EXPECT_EQ(refused.ReadBinarySection(nullptr, FourCharCode("ifei"), 0, 4), kErrorNoStream);

    // Assign items whose value length or fixed fields run past the section.
    TAssignSpecification assign;
    // The first row claims a value of 1000 bytes and has one. The second has its value but only
    // 100 bytes for the fixed fields. The third announces three items and ends too early for them.
    for (const std::string& bytes :
         {Word(1) + Word(1000) + "v", Word(1) + Word(1) + "v" + std::string(100, '\0'),
          Word(3) + Word(0) + std::string(1028, '\0')}) {
        stream = Stream(bytes);
        EXPECT_EQ(assign.ReadBinarySection(stream.get(), FourCharCode("agit"), 0,
                                           static_cast<uint32_t>(bytes.size())),
                  kErrorCorruptStructure);
    }
}

// The comparison block of the legacy jumps in its older and damaged forms.
TEST(ControlFlowRecords, OlderAndOddComparisonBlocks)
{
    // Each row gives the stored bytes and the three texts expected from them. Null texts mean that
    // only the length of the fields is checked.
    const struct {
        std::string bytes;
        const char* op;
        const char* left;
        const char* right;
    } cases[] = {
        // The 96-byte form: three fields of 32 bytes, one filled to its end.
        {std::string("gthn") + std::string(28, '\0') + std::string(32, 'L') + "9" +
             std::string(31, '\0'),
         "gthn", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", "9"},
        // Cut short: what is missing reads as empty.
        {std::string("iseq\0ab", 7), "iseq", "", ""},
        // A full block whose fields carry no NUL keeps 127 characters each.
        {std::string(kComparisonBlockSize, 'z'), nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto stream = Stream(c.bytes);
        TBranchTrueSpecification jump;
        // All three forms are accepted. The size of the section decides how the bytes are divided,
        // since nothing in them names the form.
        ASSERT_EQ(jump.ReadBinarySection(stream.get(), kSectionGotoComparison, 0,
                                         static_cast<uint32_t>(c.bytes.size())),
                  kAppFileOk);
        char block[kComparisonBlockSize];
        // Whichever form was read, the copy has the full layout, so the fields can be found at
        // fixed distances below.
        jump.CopyComparisonBlock(block);
        for (uint32_t i = 0; i < 3; ++i) {
            const char* field = block + i * kComparisonFieldSize;
            const char* expected = i == 0 ? c.op : i == 1 ? c.left : c.right;
            // A field without a NUL gives up its last byte for one, so it ends one character short
            // of its size.
            if (expected == nullptr)
                EXPECT_EQ(std::strlen(field), kComparisonFieldSize - 1);
            else
                EXPECT_STREQ(field, expected);
        }
    }
    TBranchTrueSpecification jump;
    EXPECT_EQ(jump.ReadBinarySection(nullptr, kSectionGotoComparison, 0, 384), kErrorNoStream);
}

TEST(ControlFlowProperties, ConditionsLoopsAndAssignments)
{
    // Walks the enumeration from the first property.
    auto Enumerate = [](TQuerySpecification& action) {
        std::vector<std::string> ids;
        int32_t id = 0, index = 0;
        int32_t result = action.FirstProperty(id, index);
        // The limit of 40 ends the walk if NextProperty should never report an end. The test then
        // fails on the list instead of hanging.
        while (result == kPropertyOk && ids.size() < 40) {
            ids.push_back(std::to_string(id) + "/" + std::to_string(index));
            result = action.NextProperty(id, index);
        }
        return ids;
    };
    using V = std::vector<std::string>;

    TIfSpecification test;
    EXPECT_EQ(Enumerate(test), (V{"1/0", "2/0", "3/0", "4/0", "5/0"}));
    TExpressionInfo first = Item("", "x", "iseq", "1");
    TExpressionInfo second = Item("and ", "y", "gteq", "2");
    test.ExpressionInfo.Append(first);
    test.ExpressionInfo.Append(second);
    // The text spells out the two conditions, differing from the items only in case, and so they
    // are listed one by one. The first has no conjunction and gets three entries, the second gets
    // four.
    test.Expression = "('X'='1') AND ('y'>='2')";
    EXPECT_EQ(Enumerate(test), (V{"1/0", "2/0", "3/0", "4/0", "5/0", "41/1", "42/1", "43/1",
                                  "40/2", "41/2", "42/2", "43/2"}));
    // The conditions are still stored, but the expression no longer matches them. It is listed as
    // a single property in their place.
    test.Expression = "x = 1";
    EXPECT_EQ(Enumerate(test), (V{"1/0", "2/0", "3/0", "4/0", "5/0", "45/1"}));

    CText text;
    // The property indexes of conditions start at 1, so 2 is the second one. Its stored code
    // "gteq" is given as the sign.
    EXPECT_EQ(test.GetProperty(text, kPropertyOperator, 2), kPropertyOk);
    EXPECT_EQ(Str(text), ">=");
    EXPECT_EQ(test.GetProperty(text, kPropertyConjunction, 2), kPropertyOk);
    EXPECT_EQ(Str(text), "and ");
    // Index 3 is beyond the two conditions. Reading there is no error but gives an empty text, and
    // writing there with index 5 below also reports success.
    EXPECT_EQ(test.GetProperty(text, kPropertyExpLeft, 3), kPropertyOk);
    EXPECT_TRUE(text.IsEmpty());
    CText longText(std::string(200, 'z').c_str());
    EXPECT_EQ(test.SetProperty(&longText, kPropertyExpRight, 1), kPropertyOk);
    // 200 characters are cut to 127, which leaves room for the NUL in the field of 128 bytes.
    EXPECT_EQ(std::strlen(test.ExpressionInfo.ElementAt(0)->ExpRight), 127u);
    EXPECT_EQ(test.SetProperty(&longText, kPropertyExpRight, 5), kPropertyOk);
    EXPECT_TRUE(test.IsValidProperty(kPropertyExpLeft, 2));
    // This check is stricter than GetProperty, which accepts the same index. A caller who has to
    // know whether a condition exists must ask here.
    EXPECT_FALSE(test.IsValidProperty(kPropertyExpLeft, 3));
    EXPECT_TRUE(test.IsValidProperty(kPropertyExpression, 1));
    EXPECT_FALSE(test.IsValidProperty(44, 1));

    TForSpecification loop;
    EXPECT_EQ(Enumerate(loop), (V{"1/0", "2/0", "3/0", "4/0", "5/0", "170/0", "171/0", "172/0",
                                  "173/0"}));
    CText value("7");
    loop.SetProperty(&value, kPropertyLoopStop, 0);
    EXPECT_EQ(Str(loop.Stop), "7");
    EXPECT_TRUE(loop.IsValidProperty(kPropertyLoopIncrement, 0));
    EXPECT_FALSE(loop.IsValidProperty(174, 0));

    TAssignSpecification assign;
    // Unlike the other actions above, an Assign does not list property 3. Its items follow as a
    // pair of entries each, with indexes from 1.
    EXPECT_EQ(Enumerate(assign), (V{"1/0", "2/0", "4/0", "5/0"}));
    assign.AssignItems.Append(AssignItem("user", "a", "1"));
    assign.AssignItems.Append(AssignItem("user", "b", "2"));
    EXPECT_EQ(Enumerate(assign), (V{"1/0", "2/0", "4/0", "5/0", "200/1", "201/1", "200/2",
                                    "201/2"}));
    EXPECT_EQ(assign.GetProperty(text, kPropertyAssignValue, 2), kPropertyOk);
    EXPECT_EQ(Str(text), "2");
    assign.SetProperty(&longText, kPropertyAssignName, 1);
    // Setting the name as a property cuts it to 127 characters, a lower limit than the 255 of the
    // legacy record.
    EXPECT_EQ(assign.GetAssignItems().GetAt(0).Name.GetCharCount(), 127u);
}

TEST(ControlFlowProperties, ComparisonOperatorTexts)
{
    // Codes are compared by their first four characters and with regard to case, so "iseqXYZ"
    // gives a sign but "ISEQ" and the shorter "ise" do not. The two tests for emptiness have no
    // sign and give an empty text, just like an unknown code.
    const std::pair<const char*, const char*> cases[] = {
        {"iseq", "="},  {"isnt", "!="}, {"lthn", "<"}, {"gthn", ">"},   {"lteq", "<="},
        {"gteq", ">="}, {"iemp", ""},   {"nemp", ""},  {"ISEQ", ""},    {"iseqXYZ", "="},
        {"ise", ""},    {"", ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(ComparisonOperatorText(CText(code)), text) << code;
}

}  // namespace
