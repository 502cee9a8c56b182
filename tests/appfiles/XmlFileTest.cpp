// Application files as XML documents: write, load back, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "variables/VariableStore.h"

using appfiletest::Load;
using appfiletest::PreOrderNames;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// Every kind of action that owns containers, the If/ElseIf/Else chain, and
// texts with markup, line ends and Latin-1 bytes.
void FillEveryContainerKind(TZarvoFile& file)
{
    // Builds the whole tree first and hands it to the file at the end. The containers are all
    // named "c" because their names are not kept in a document; the reader gives them new ones.
    TreeBuilder t;
    TActionNode* intro = t.Add(t.Root(), kActionNull, "Intro");
    intro->Action->ResultsOutput = "<h1>Caf\xE9</h1>\r\nline ]]> two";
    // The highest Latin-1 byte, which must come back as one byte and not as a multi-byte sequence.
    intro->Action->Comments = "first \xFF";
    intro->Action->SetPushResults(true);
    intro->Action->Assignments.Append(CText("local$x"), CText("1"));  // not stored in XML

    TActionNode* ifNode = t.Add(t.Root(), kActionIf, "If1");
    t.Add(t.Add(ifNode, kActionContainer, "c"), kActionNull, "Then1");
    // The first container of an If holds its body and the second its Else chain. The ElseIf goes
    // into that second container and again has two of its own, while the Else that ends the chain
    // has just one.
    TActionNode* elseChain = t.Add(ifNode, kActionContainer, "c");
    TActionNode* elseIf = t.Add(elseChain, kActionElseIf, "ElseIf1");
    t.Add(t.Add(elseIf, kActionContainer, "c"), kActionNull, "Then2")->Action->ErrorOutput = "e";
    TActionNode* lastChain = t.Add(elseIf, kActionContainer, "c");
    TActionNode* elseNode = t.Add(lastChain, kActionElse, "Else1");
    t.Add(t.Add(elseNode, kActionContainer, "c"), kActionNull, "Otherwise");

    TActionNode* loop = t.Add(t.Root(), kActionWhile, "Loop");
    TActionNode* loopBody = t.Add(loop, kActionContainer, "c");
    TActionNode* group = t.Add(loopBody, kActionGroup, "Grp");
    TActionNode* groupBody = t.Add(group, kActionContainer, "c");
    // A text of spaces only, which is lost if the reader trims or drops white space.
    t.Add(groupBody, kActionSearch, "Find")->Action->NoResultsOutput = "   ";
    t.Add(groupBody, kActionBreak, "Brk");
    // A named counter: linking names an unnamed one, which a copy never read
    // would not have.
    TActionNode* count = t.Add(t.Root(), kActionFor, "Count");
    // The reference form of dynamic_cast throws if the action is not a For, so a wrong kind cannot
    // pass unnoticed.
    dynamic_cast<TForSpecification&>(*count->Action).LoopVariable = "n";
    t.Add(count, kActionContainer, "c");
    t.Add(t.Add(t.Root(), kActionObjectsLoop, "Objs"), kActionContainer, "c");
    t.Add(t.Add(t.Root(), kActionSearchBuilder, "SB"), kActionContainer, "c");
    t.Add(t.Add(t.Root(), kActionNewRecordBuilder, "NB"), kActionContainer, "c");
    t.Add(t.Root(), kActionStop, "End");
    t.GiveTo(file);
}

// Compares the loaded file with the original as a whole, then looks at what the whole comparison
// does not show: the names given to containers, the fields that are not stored, and the nesting in
// the document itself.
TEST(XmlFile, EveryContainerKindRoundTrips)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    original.Title = "Shop";
    original.Author = "Ann \xC5";
    original.Comments = "notes\r\nmore";
    original.Debug = true;
    FillEveryContainerKind(original);
    std::string path = dir.File("shop.zaf");
    ASSERT_EQ(Save(original, path), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(loaded->GetVersion(), kXmlVersion2);
    EXPECT_EQ(loaded->GetKind(), kFileKindApplication);
    // Equal although the containers have other names and the assignment on Intro was not stored,
    // so IsEqual looks at neither. Asking from both sides would show up a comparison that depends
    // on which file is asked.
    EXPECT_TRUE(loaded->IsEqual(original));
    EXPECT_TRUE(original.IsEqual(*loaded));
    EXPECT_EQ(Str(loaded->Author), "Ann \xC5");
    EXPECT_EQ(Str(loaded->FindAction(CText("Intro"), nullptr)->ResultsOutput),
              "<h1>Caf\xE9</h1>\r\nline ]]> two");

    // The reader names its containers in document order.
    EXPECT_EQ(PreOrderNames(loaded->GetActionTree()),
              (std::vector<std::string>{
                  "ContainerSpecif__1", "Intro", "If1", "ContainerSpecif__2", "Then1",
                  "ContainerSpecif__3", "ElseIf1", "ContainerSpecif__4", "Then2",
                  "ContainerSpecif__5", "Else1", "ContainerSpecif__6", "Otherwise", "Loop",
                  "ContainerSpecif__7", "Grp", "ContainerSpecif__8", "Find", "Brk", "Count",
                  "ContainerSpecif__9", "Objs", "ContainerSpecif__10", "SB", "ContainerSpecif__11",
                  "NB", "ContainerSpecif__12", "End"}));
    // Containers alone use up numbers: the root is 1, the body of If1 is 2, its Else chain 3 and
    // the body of ElseIf1 4, so Then2 has container 4 as its parent.
    TQuerySpecification* then2 = loaded->FindAction(CText("Then2"), nullptr);
    EXPECT_EQ(Str(then2->ParentName), "ContainerSpecif__4");
    EXPECT_EQ(then2->GetOwnerFile(), loaded.get());
    // The size covers the actions as well as the bare object.
    EXPECT_GT(loaded->GetSize(), sizeof(TZarvoFile));
    // Assignments have no place in the common element.
    EXPECT_EQ(loaded->FindAction(CText("Intro"), nullptr)->Assignments.GetCount(), 0u);

    // If, ElseIf and Else stand side by side in the document.
    std::string text = testsupport::TempDir::ReadPath(path);
    // Parsed apart from the application file reader, so that the nesting is checked as written and
    // not as the reader rebuilds it.
    auto document = dom::Document::Parse(text.data(), static_cast<uint32_t>(text.size()), true);
    std::vector<std::string> top;
    for (const dom::Node& ref : document->selectNodes("/ZAF/Program/ActionRef"))
        top.push_back(Str(ref.AsElement().getAttribute("Ref")));
    // In memory ElseIf1 lies inside If1 and Else1 inside ElseIf1, but here all three are direct
    // children of Program. The reader has to rebuild the chain from their order.
    EXPECT_EQ(top, (std::vector<std::string>{"Intro", "If1", "ElseIf1", "Else1", "Loop", "Count",
                                             "Objs", "SB", "NB", "End"}));
    // Brk stands directly below Grp and Grp below Loop: the containers between them in the tree
    // have no reference of their own.
    EXPECT_EQ(document->selectNodes("/ZAF/Program/ActionRef[@Ref='Loop']/ActionRef[@Ref='Grp']"
                                    "/ActionRef[@Ref='Brk']")
                  .size(),
              1u);
    EXPECT_EQ(document->selectNodes("//@CID").size(), 0u);
}

// An ElseIf that stands first in the body of an If (a document can say so)
// is written back inside that body, not into the If's Else chain.
TEST(XmlFile, AnElseIfInsideAnIfBodyStaysThere)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    TreeBuilder t;
    TActionNode* ifNode = t.Add(t.Root(), kActionIf, "If1");
    // Added to the If's first container, its body, and not to the second, where an ElseIf of the
    // chain would go.
    TActionNode* inner = t.Add(t.Add(ifNode, kActionContainer, "c"), kActionElseIf, "Inner");
    t.Add(inner, kActionContainer, "c");
    t.Add(inner, kActionContainer, "c");
    // The If's second container stays empty, so an Inner moved into the chain by the writer would
    // change the tree.
    t.Add(ifNode, kActionContainer, "c");
    t.GiveTo(original);
    std::string path = dir.File("nested.zaf");
    ASSERT_EQ(Save(original, path), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsEqual(original));
    // Number 1 is the root and 2 the body of If1. In the chain the parent would have been number
    // 3, as for ElseIf1 in the test above.
    EXPECT_EQ(Str(loaded->FindAction(CText("Inner"), nullptr)->ParentName), "ContainerSpecif__2");
}

// Checks the text of the document directly, then loads it to see which of the written settings are
// left unread.
TEST(XmlFile, WrittenDocumentShape)
{
    testsupport::TempDir dir;
    TZarvoFile file(kFileKindApplication);
    file.DataSourceName = "shopdb";
    file.DefaultDataSourceKind = FourCharCode("odbc");
    file.UserName = "web";
    file.Password = "s3cret-pass";
    TreeBuilder t;
    t.GiveTo(file);
    std::string path = dir.File("a.zaf");
    ASSERT_EQ(Save(file, path), kAppFileOk);
    std::string text = testsupport::TempDir::ReadPath(path);
    // Searching backwards from position 0 can match only there, so this says that the text starts
    // with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u);
    EXPECT_NE(text.find("<!DOCTYPE ZAF SYSTEM \"zarvo.dtd\">"), std::string::npos);
    EXPECT_NE(text.find("Version=\"0x02000002\""), std::string::npos);
    // Empty comments still give an empty element, whereas an empty title and a Debug that is off
    // leave their attributes out.
    EXPECT_NE(text.find("<Comments/>"), std::string::npos);
    EXPECT_EQ(text.find("ASTSignature"), std::string::npos);
    EXPECT_EQ(text.find("Title="), std::string::npos);
    EXPECT_EQ(text.find("Debug="), std::string::npos);
    // The kind was set in lower case and is written in upper case.
    EXPECT_NE(text.find("<DataSource ID=\"shopdb\" Type=\"ODBC\">"), std::string::npos);
    // The password is never written.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The element itself is kept, but empty.
    EXPECT_NE(text.find("<Password/>"), std::string::npos);

    // The default data source is not read back. A request that logs notes
    // the load among its trace rows.
    TQueryApplication server;
    // The level and the log directory have to be in place before the load, since the row looked
    // for below is written while the file loads.
    server.loggingLevel = 2;
    const std::string logDir = dir.File("logs");
    ASSERT_EQ(kStoreDone, server.permanentStore.SetScalarData(nullptr, "logDir", kSystemScopeKey, logDir.data(),
                                                              static_cast<uint32_t>(logDir.size()), 0, nullptr));
    // Declared after the server it points to, so it is destroyed before it.
    TQueryThread request(&server);
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    // Read while the request and the server still exist, so the row must already be in the file
    // when Load returns.
    EXPECT_NE(testsupport::TempDir::ReadPath(logDir + "/Zarvo.log").find("[Thread] Network file loaded: " + path),
              std::string::npos);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->DataSourceName.IsEmpty());
    EXPECT_TRUE(loaded->Password.IsEmpty());
    // The host type falls back to "dflt", not to the kind that was written.
    EXPECT_EQ(loaded->GetHostType(), FourCharCode("dflt"));
    EXPECT_EQ(PreOrderNames(loaded->GetActionTree()),
              (std::vector<std::string>{"ContainerSpecif__1"}));
}

// The program argument is the whole Program element, so it can be left out, while actions and
// outputs are only the contents of theirs. The root name can be changed to try a spelling the
// reader must refuse.
std::string MakeFile(const std::string& rootAttributes, const std::string& program,
                     const std::string& actions, const std::string& outputs = "",
                     const std::string& rootName = "ZAF")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<" + rootName + " " +
           rootAttributes + ">\n<Comments/>\n" + program + "\n<Actions>" + actions +
           "</Actions>\n<DataSources/>\n<Outputs>" + outputs + "</Outputs>\n</" + rootName + ">\n";
}

// These files are refused outright: no file object comes back, and the request gets exactly one
// error whose first number is the reason. Version 1 is accepted even without the 0x prefix, but
// the root name must be in upper case.
TEST(XmlFile, HeaderAndStructureRefusals)
{
    const std::string action = "<ResultAction ID=\"A\" Sig=\"null\"/>";
    const std::string program = "<Program><ActionRef Ref=\"A\"/></Program>";
    struct Case {
        const char* title;
        std::string bytes;
        // The file too short to be probed gives -1; the others that are refused give -5.
        int32_t reported;  // 0: loads with a tree
    } cases[] = {
        {"version 2", MakeFile("Version=\"0x02000002\"", program, action), 0},
        {"version 1 without prefix", MakeFile("Version=\"2000001\"", program, action), 0},
        {"unknown version", MakeFile("Version=\"0x02000003\"", program, action), -5},
        {"no version", MakeFile("Title=\"t\"", program, action), -5},
        {"root in lower case", MakeFile("Version=\"0x02000002\"", program, action, "", "zaf"), -5},
        {"no Program", MakeFile("Version=\"0x02000002\"", "", action), -5},
        {"not an application file", "plain text that is long enough to be probed as a file", -5},
        {"shorter than the probe", "<?xml", -1},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.Write("f.zaf", c.bytes);
        // A new request for each case, so the count holds only the errors of this load.
        TQueryThread request;
        std::unique_ptr<TZarvoFile> file = Load(path, request);
        if (c.reported == 0) {
            ASSERT_NE(file, nullptr) << c.title;
            EXPECT_NE(file->FindAction(CText("A"), nullptr), nullptr) << c.title;
            EXPECT_EQ(request.GetErrorCount(), 0u) << c.title;
        } else {
            EXPECT_EQ(file, nullptr) << c.title;
            // ASSERT, because the next line reads record 0 and needs it to exist.
            ASSERT_EQ(request.GetErrorCount(), 1u) << c.title;
            EXPECT_EQ(request.errors.RecordAt(0)->number1, c.reported) << c.title;
        }
    }
}

// Unlike the refusals above, the header is good here, so a file object does come back, but without
// an action tree. The failure goes to the log as -510. The request itself gets an error only when
// the tree could be built and linking then failed.
TEST(XmlFile, CorruptFilesAreKeptWithoutTree)
{
    struct Case {
        const char* title;
        std::string bytes;
        // Empty when reading stops before there is a tree to link. The Else with no If before it
        // and the Break with no loop around it are noticed only by linking.
        std::vector<int32_t> reported;  // by the link pass
    } cases[] = {
        {"not well-formed", MakeFile("Version=\"0x02000002\"", "<Program><ActionRef>", ""), {}},
        {"reference to no action",
         MakeFile("Version=\"0x02000002\"", "<Program><ActionRef Ref=\"Missing\"/></Program>",
                  "<ResultAction ID=\"A\"/>"),
         {}},
        {"output block missing",
         MakeFile("Version=\"0x02000002\"", "<Program><ActionRef Ref=\"A\"/></Program>",
                  "<ResultAction ID=\"A\"><ResultsOutput Ref=\"A.Results\"/></ResultAction>"),
         {}},
        {"an Else after a plain action",
         MakeFile("Version=\"0x02000002\"",
                  "<Program><ActionRef Ref=\"A\"/><ActionRef Ref=\"E\"/></Program>",
                  "<ResultAction ID=\"A\"/><ElseAction ID=\"E\"/>"),
         {-515}},
        {"one action placed twice",
         MakeFile("Version=\"0x02000002\"",
                  "<Program><ActionRef Ref=\"W\"/><ActionRef Ref=\"W\"><ActionRef Ref=\"A\"/>"
                  "</ActionRef></Program>",
                  "<WhileAction ID=\"W\" Sig=\"whil\"/><ResultAction ID=\"A\"/>"),
         {}},
        {"a container named by Sig below the first reference",
         MakeFile("Version=\"0x02000002\"",
                  "<Program><ActionRef Ref=\"A\"/><ActionRef Ref=\"W\"><ActionRef Ref=\"B\"/>"
                  "</ActionRef></Program>",
                  "<ResultAction ID=\"A\"/><WhileAction ID=\"W\" Sig=\"cntr\"/>"
                  "<ResultAction ID=\"B\"/>"),
         {}},
        {"a Break outside any loop",
         MakeFile("Version=\"0x02000002\"", "<Program><ActionRef Ref=\"B\"/></Program>",
                  "<BreakAction ID=\"B\"/>"),
         {-514}},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        // Set up before the load so that it catches what the load logs, and renewed for each case
        // so that an earlier -510 cannot satisfy the check.
        testsupport::LogCapture log;
        std::string path = dir.Write("f.zaf", c.bytes);
        TQueryThread request;
        std::unique_ptr<TZarvoFile> file = Load(path, request);
        ASSERT_NE(file, nullptr) << c.title;
        // The tree is dropped as a whole, even where some of its references were good.
        EXPECT_EQ(file->GetActionTree(), nullptr) << c.title;
        std::vector<int32_t> reported;
        for (uint32_t i = 0; i < request.GetErrorCount(); ++i)
            reported.push_back(request.errors.RecordAt(i)->number1);
        EXPECT_EQ(reported, c.reported) << c.title;
        EXPECT_NE(log.Text().find("error -510"), std::string::npos) << c.title;
    }
}

// Loads one document twice, first with the link pass, which turns its shape down, and then without
// it, so that the tree the reader built can be seen.
TEST(XmlFile, ListReaderRules)
{
    testsupport::TempDir dir;
    // An empty Program gives one root container; an action of a kind that
    // owns no containers gets one when its reference has children; of two
    // elements sharing an ID the one after the previous element is taken.
    std::string bytes = MakeFile(
        "Version=\"0x02000002\" Debug=\"true\"",
        "<Program><ActionRef Ref=\"P\"><ActionRef Ref=\"Dup\"/></ActionRef></Program>",
        "<ResultAction ID=\"Dup\" Sig=\"srch\"/><ResultAction ID=\"P\"/>"
        "<ResultAction ID=\"Dup\" Sig=\"cust\"/>");
    TQueryThread request;
    std::unique_ptr<TZarvoFile> file = Load(dir.Write("a.zaf", bytes), request);
    ASSERT_NE(file, nullptr);
    // The attribute value "true" does not switch debugging on.
    EXPECT_FALSE(file->Debug);
    // P is a plain action with a child container: the link pass refuses it.
    EXPECT_EQ(file->GetActionTree(), nullptr);
    ASSERT_EQ(request.GetErrorCount(), 1u);
    EXPECT_EQ(request.errors.RecordAt(0)->number1, -511);

    // Read without linking to see the shape.
    TZarvoFile unlinked(kFileKindUnknown);
    TDataFile stream;
    CText name(dir.File("a.zaf").c_str());
    // The stream must be open before it is handed to ReadFile, which does not open it.
    ASSERT_EQ(stream.Open(&name, kOpenInMemory), kDiskFileOk);
    ASSERT_EQ(unlinked.ReadFile(&stream, nullptr, nullptr, true, false), kAppFileOk);
    EXPECT_EQ(PreOrderNames(unlinked.GetActionTree()),
              (std::vector<std::string>{"ContainerSpecif__1", "P", "ContainerSpecif__2", "Dup"}));
    // The program refers to P first, and P is the second element of the list. The search for Dup
    // goes on from there and finds the third element, with Sig "cust", rather than the first, with
    // "srch".
    EXPECT_EQ(unlinked.FindAction(CText("Dup"), nullptr)->GetTypeCode(), kActionCustom);

    std::string empty = MakeFile("Version=\"0x02000002\"", "<Program/>", "");
    // The request still holds the error from the first load, so its count is not checked again.
    std::unique_ptr<TZarvoFile> emptyFile = Load(dir.Write("b.zaf", empty), request);
    ASSERT_NE(emptyFile, nullptr);
    EXPECT_EQ(PreOrderNames(emptyFile->GetActionTree()),
              (std::vector<std::string>{"ContainerSpecif__1"}));
}

// A container that stands first is the root, and the references inside it
// are its own children: written and read again, the tree keeps its shape.
TEST(XmlFile, AContainerStandingFirstHoldsItsReferences)
{
    testsupport::TempDir dir;
    std::string bytes =
        MakeFile("Version=\"0x02000002\"",
                 "<Program><ActionRef Ref=\"W\"><ActionRef Ref=\"G\"><ActionRef Ref=\"A\"/>"
                 "</ActionRef></ActionRef></Program>",
                 "<WhileAction ID=\"W\" Sig=\"cntr\"/><GroupAction ID=\"G\"/><ResultAction ID=\"A\"/>");
    TQueryThread request;
    std::unique_ptr<TZarvoFile> file = Load(dir.Write("a.zaf", bytes), request);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->GetActionTree(), nullptr);
    // Lists the type codes in document order. Types are compared and not names, since containers
    // may be renamed on reading.
    auto codes = [](TActionNode* root) {
        std::vector<uint32_t> out;
        for (TActionNode* node = root; node != nullptr; node = TActionNode::NextInSubtree(node, root))
            out.push_back(node->Action->GetTypeCode());
        return out;
    };
    // W, then G straight below it with the container the Group owns.
    const std::vector<uint32_t> shape{kActionContainer, kActionGroup, kActionContainer, kActionNull};
    // There is just one container at the top: the reader uses W as the root and does not put
    // another one above it.
    EXPECT_EQ(codes(file->GetActionTree()), shape);
    EXPECT_EQ(PreOrderNames(file->GetActionTree())[1], "G");

    const std::string path = dir.File("b.zaf");
    ASSERT_EQ(Save(*file, path), kAppFileOk);
    std::unique_ptr<TZarvoFile> again = Load(path, request);
    ASSERT_NE(again, nullptr);
    // Had the writer treated the root's children as siblings of it, or the reader added a root of
    // its own, the second list would differ from the first.
    EXPECT_EQ(codes(again->GetActionTree()), shape);
    // Both loads used the same request, so this covers the two of them.
    EXPECT_EQ(request.GetErrorCount(), 0u);
}

}  // namespace

namespace {

// A file written by hand, indented, as an author's tool might leave it (it
// also seeds the reader's fuzzer).
TEST(XmlFile, IndentedSampleFileLoads)
{
    const char* sourceDir = std::getenv("ZARVO_TEST_SOURCE_DIR");
    // The test fails, and is not skipped, when the variable with the source directory is not set.
    ASSERT_NE(sourceDir, nullptr);
    std::string path = std::string(sourceDir) + "/fuzz/corpus/app_file_reader/every_kind.zaf";
    TQueryThread request;
    std::unique_ptr<TZarvoFile> file = Load(path, request);
    ASSERT_NE(file, nullptr);
    // The white space between the indented elements must be neither an error nor a node of the
    // tree.
    EXPECT_EQ(request.GetErrorCount(), 0u);
    ASSERT_NE(file->GetActionTree(), nullptr);
    EXPECT_TRUE(file->IsDebug());
    EXPECT_EQ(PreOrderNames(file->GetActionTree()),
              (std::vector<std::string>{"ContainerSpecif__1", "A", "I", "ContainerSpecif__2", "T",
                                        "ContainerSpecif__3", "E", "ContainerSpecif__4", "U", "W",
                                        "ContainerSpecif__5", "G", "ContainerSpecif__6", "B"}));
    // The end mark of a CDATA section inside the text comes back whole, and no indentation is
    // added around it.
    EXPECT_EQ(Str(file->FindAction(CText("A"), nullptr)->ResultsOutput), "<b>x]]>y</b>");
}

}  // namespace
