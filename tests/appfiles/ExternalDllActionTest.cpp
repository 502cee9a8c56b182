// The External DLL action: its element, copying, property 119, the target it
// loads and the data source it accepts, and actions run through the action
// loop and served end to end against the test tree's target library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ExternalDllAction.h"
#include "appfiles/XmlHelpers.h"
#include "datasources/ExternalDllDataSource.h"
#include "server/RequestRoadFixture.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"

namespace {

using appfiletest::ActionDocument;
using roadtest::Str;

// Reads the action's parameter list, not its Parameters array, and returns the values in list
// order. The two are separate stores that the Sync methods copy between, so a test can use this to
// see when one lags behind the other.
std::vector<std::string> ListValues(const TNTQuerySpecification& action)
{
    std::vector<std::string> values;
    action.GetParameterList().ForEach(
        [&values](const TNTExternalParameter& parameter) { values.push_back(Str(parameter.Value)); });
    return values;
}

// Builds the element by hand, reads it, then clones the result. Reading fills both the kind and
// the list: the action is default-constructed here and no SetKind or Sync call follows.
TEST(ExternalDllAction, ElementFillsArrayAndListInOrderAndACloneKeepsThem)
{
    ActionDocument doc;
    dom::Element element = doc.document.createElement("ExternalDLLAction");
    doc.actions.appendChild(element);
    WriteTextElement(doc.document, element, "Target", CText("/opt/lib/target.so"));
    dom::Element list = doc.document.createElement("ParameterList");
    element.appendChild(list);
    for (const char* value : {"one", "two", "three"})
        WriteTextElement(doc.document, list, "ParameterItem", CText(value));
    // A child of ParameterList with another name must leave no value behind, so the expected list
    // below has three entries rather than four.
    WriteTextElement(doc.document, list, "Other", CText("skipped"));

    TNTQuerySpecification action;
    ASSERT_EQ(0, action.ReadXML(*doc.context, element));
    EXPECT_EQ(kExternalKindDll, action.GetKind());
    EXPECT_EQ("/opt/lib/target.so", Str(action.Command));
    const std::vector<std::string> expected = {"one", "two", "three"};
    EXPECT_EQ(expected, ListValues(action));

    // Clone hands back a raw base pointer that the test owns. The dynamic_cast then checks that
    // the copy kept its concrete class, and the null check after it must come before any use of
    // clone.
    std::unique_ptr<TQuerySpecification> copy(action.Clone(nullptr));
    auto* clone = dynamic_cast<TNTQuerySpecification*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(kExternalKindDll, clone->GetKind());
    EXPECT_EQ(expected, ListValues(*clone));
    CText kind;
    CText detail;
    clone->Describe(kind, detail);
    EXPECT_EQ("[DLL External Action] ", Str(kind));
}

TEST(ExternalDllAction, PropertyValuesFollowTheBaseIdsByIndex)
{
    TNTQuerySpecification action;
    action.SetKind(kExternalKindDll);
    // Starts at the error output id with index 0 and lets NextProperty move id and index on in
    // place. Each accepted step is recorded as an (id, index) pair, and the first status other
    // than kPropertyOk ends the walk.
    const auto walk = [&action] {
        std::vector<std::pair<int32_t, int32_t>> order;
        int32_t id = kPropertyErrorOutput;
        int32_t index = 0;
        while (action.NextProperty(id, index) == kPropertyOk)
            order.emplace_back(id, index);
        return order;
    };
    // With no parameters the enumeration is the base's alone (its list id
    // once, as for any empty list).
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{114, 0}, {118, 1}}), walk());

    // Append changes the array only. The list stays empty until SyncListFromArray, which the check
    // after the property loop depends on.
    for (const char* value : {"a", "b", "c"})
        action.Parameters.Append(CText(), CText(value));
    // The base's ids (values only for a DLL action), then this action's.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                  {114, 0}, {118, 1}, {118, 2}, {118, 3}, {119, 1}, {119, 2}, {119, 3}}),
              walk());
    // An id outside the enumeration has no successor, so the call answers kPropertyUnknown instead
    // of starting again from the first id.
    int32_t id = 7777;
    int32_t index = 0;
    EXPECT_EQ(kPropertyUnknown, action.NextProperty(id, index));

    // Property 119 counts its parameters from 1. With three of them, 1 and 3 are the outermost
    // valid indexes, and 0 and 4 lie just outside.
    const struct {
        int32_t index;
        bool valid;
    } indexes[] = {{0, false}, {1, true}, {3, true}, {4, false}};
    for (const auto& c : indexes) {
        CText text;
        EXPECT_EQ(c.valid, action.IsValidProperty(119, c.index)) << c.index;
        EXPECT_EQ(c.valid ? kPropertyOk : kPropertyUnknown, action.GetProperty(text, 119, c.index));
        // Validity, reading and writing must agree for an index. The two valid rows store "new" at
        // 1 and 3, turning "a", "b", "c" into "new", "b", "new"; index 2 is not touched, and the
        // refused indexes change nothing.
        const CText changed("new");
        EXPECT_EQ(c.valid ? kPropertyOk : kPropertyUnknown, action.SetProperty(&changed, 119, c.index));
    }
    CText text;
    ASSERT_EQ(kPropertyOk, action.GetProperty(text, 119, 3));
    EXPECT_EQ("new", Str(text));
    // The list follows the array at the next rebuild.
    EXPECT_TRUE(ListValues(action).empty());
    // Copies the whole array into the list, so the edits made through SetProperty become visible
    // there, including the untouched "b" in the middle.
    action.SyncListFromArray();
    EXPECT_EQ((std::vector<std::string>{"new", "b", "new"}), ListValues(action));
    // And the array can be rebuilt from the list.
    action.Parameters.RemoveAll();
    // The array was emptied just before, so its three entries can only have come from the list.
    // GetAt counts from 0: GetAt(2) is the parameter that property 119 calls index 3.
    action.SyncArrayFromList();
    ASSERT_EQ(3u, action.Parameters.GetCount());
    EXPECT_EQ("new", Str(action.Parameters.GetAt(2).Value));
}

// Adds nothing to the road fixture but gives these tests their own suite name; PutSystem, Over and
// request are inherited.
class ExternalDllRoad : public roadtest::RoadFixture {};

TEST_F(ExternalDllRoad, TargetsExpandTheirTagsAndTakeThePrefix)
{
    const std::filesystem::path library(ZARVO_EXT_TARGET_FULL);
    PutSystem("libDir", library.parent_path().string());
    TNTQuerySpecification tagged;
    // The directory comes from the variable and the file name is literal, so the expanded command
    // equals the library's full path only if the tag was resolved against this request.
    tagged.Command = ("<@VAR NAME=libDir>/" + library.filename().string()).c_str();
    EXPECT_EQ(library.string(), Str(tagged.EffectiveTarget(&request)));

    // The source is made from the tagged command but later offered to an action holding the plain
    // path. Its acceptance there shows that targets are compared after expansion, not as written.
    std::unique_ptr<TDataSource> source(tagged.CreateDataSource(&request));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(TNTQuerySpecification::kDataSourceKind, source->GetKindCode());
    TNTQuerySpecification plain;
    plain.Command = library.string().c_str();
    // The same path with "lib" in capitals: another library.
    TNTQuerySpecification otherCase;
    // substr(3) drops the leading "lib" and "LIB" takes its place, so libx.so would become LIBx.so
    // in the same directory. The file name must therefore begin with those three letters.
    otherCase.Command = (library.parent_path() / ("LIB" + library.filename().string().substr(3))).string().c_str();
    EXPECT_TRUE(plain.AcceptsDataSource(source.get(), &request));
    EXPECT_FALSE(otherCase.AcceptsDataSource(source.get(), &request));
    EXPECT_FALSE(plain.AcceptsDataSource(nullptr, &request));

    // Set only now, after the checks on absolute paths. A relative target is joined to the prefix
    // with a slash between them.
    PutSystem("absolutePathPrefix", "/srv/zarvo");
    TNTQuerySpecification relative;
    relative.Command = "libs/target.so";
    EXPECT_EQ("/srv/zarvo/libs/target.so", Str(relative.EffectiveTarget(&request)));
}

TEST_F(ExternalDllRoad, TwoActionsOnOneTargetShareOneLoadAndConnect)
{
    // Opens the library in the test's own process. The loader keeps one copy of a library per
    // process, so the counter read through this handle is the one the actions raise, and holding
    // the handle keeps the library and its counter loaded until the last read.
    void* probe = dlopen(ZARVO_EXT_TARGET_FULL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr);
    auto connects = reinterpret_cast<int (*)()>(dlsym(probe, "ExtTargetConnects"));
    // Other tests in this process may have connected already, so only the difference from this
    // starting count is checked.
    const int before = connects();

    roadtest::FileBuilder file;
    for (const char* name : {"First", "Second"}) {
        auto* action = new TNTQuerySpecification();
        action->Command = ZARVO_EXT_TARGET_FULL;
        // The first two items are the row and column counts, so "1" and "2" ask for one row of two
        // cells. The third, the step, is empty for a normal call, and the last two are the cell
        // texts: the action's own name and a tag expanded at run time.
        for (const char* value : {"1", "2", "", name, "<@VAR NAME=who>"})
            action->Parameters.Append(CText(), CText(value));
        // Append has filled the array only; this brings the list up to date before the action is
        // added to the file.
        action->SyncListFromArray();
        file.AddAction(action, name, "[<@ROWS><@COL 1>,<@COL 2></@ROWS>]");
    }
    PutSystem("who", "x&y");
    // Moves to the first action before RunActions, which then runs both of them, as the two
    // bracketed results in the response show.
    Over(file).NextAction();
    request.RunActions();
    const char* data = nullptr;
    uint32_t length = 0;
    request.GetResponseText(data, length);
    // The text is handed over as a pointer and a length, so the string is built from both rather
    // than by looking for a terminating NUL.
    const std::string response(data, length);
    // The library got "x&amp;y"; the page escapes its cells once more.
    EXPECT_NE(response.find("[First@0.0,x&amp;amp;y@0.1][Second@0.0,x&amp;amp;y@0.1]"),
              std::string::npos)
        << response;
    // Two actions ran, yet the count rises by one: the second reused the connection of the first.
    // The count must be read before dlclose, since the function pointer belongs to the library.
    EXPECT_EQ(before + 1, connects());
    dlclose(probe);
}

TEST(ExternalDllServed, RowsOfTheTargetLibraryReachThePage)
{
    testsupport::ServerProcess server;
    // The key and the header file it names are both in place before the server starts. The
    // header's text is what opens the expected output below.
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
    ASSERT_TRUE(server.StartServing()) << server.Output();

    // Tags are written with escaped angle brackets so that the XML parser passes them on as text.
    // The target macro has to be a string literal, as it is joined to its neighbours at compile
    // time.
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
        "<Comments/>\n<Program><ActionRef Ref=\"Call\"/></Program>\n<Actions>"
        "<ExternalDLLAction ID=\"Call\" Sig=\"adll\"><Target>" ZARVO_EXT_TARGET_FULL "</Target>"
        "<ParameterList><ParameterItem>2</ParameterItem><ParameterItem>2</ParameterItem>"
        "<ParameterItem></ParameterItem><ParameterItem>&lt;@ARG who&gt;</ParameterItem>"
        "<ParameterItem>b</ParameterItem></ParameterList>"
        "<ResultsOutput Ref=\"Call.Results\"/></ExternalDLLAction></Actions>\n<DataSources/>\n"
        "<Outputs><Output ID=\"Call.Results\" Type=\"HTML\">&lt;@ROWS&gt;(&lt;@COL 1&gt;,"
        "&lt;@COL 2&gt;)&lt;/@ROWS&gt;</Output></Outputs>\n</ZAF>\n";
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/dll.zaf");
    client.AddPair("QUERY_STRING", "who=Ann");
    // The name must match PATH_INFO exactly, because the server asks the client for the file under
    // that path.
    client.AddFile("/app/dll.zaf", file);
    const testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    // Each cell shows its text, then row and column counted from 0. The query argument reaches the
    // library as the first cell's text, so Ann stands in column 0 of both rows.
    EXPECT_EQ("Content-Type: text/html\n\n(Ann@0.0,b@0.1)(Ann@1.0,b@1.1)", response.Output());
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// An application file whose one DLL action passes these parameter items to
// the full target and shows its rows as (cell,cell).
std::string DllPage(const std::string& items)
{
    // The items are inserted as they are, without escaping, so the caller must pass complete
    // ParameterItem elements.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
           "<Comments/>\n<Program><ActionRef Ref=\"Call\"/></Program>\n<Actions>"
           "<ExternalDLLAction ID=\"Call\" Sig=\"adll\"><Target>" ZARVO_EXT_TARGET_FULL "</Target>"
           "<ParameterList>" +
           items +
           "</ParameterList><ResultsOutput Ref=\"Call.Results\"/></ExternalDLLAction></Actions>\n"
           "<DataSources/>\n<Outputs><Output ID=\"Call.Results\" Type=\"HTML\">&lt;@ROWS&gt;("
           "&lt;@COL 1&gt;,&lt;@COL 2&gt;)&lt;/@ROWS&gt;</Output></Outputs>\n</ZAF>\n";
}

// Rows "2", "2", step, "a", "b".
std::string Items(const std::string& step)
{
    std::string items;
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type, and step is already a std::string. The step goes into the XML unescaped, so it
    // should be a plain word or empty.
    for (const std::string& item : {std::string("2"), std::string("2"), step, std::string("a"), std::string("b")})
        items += "<ParameterItem>" + item + "</ParameterItem>";
    return items;
}

// Each call builds its own client and page, which lets the time-out test run two of them at once
// against one server. The step also names the file: "crash" is served as /app/crash.zaf, and an
// empty step as /app/.zaf.
testsupport::WireResponse ServeDll(const testsupport::ServerProcess& server, const std::string& step)
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/" + step + ".zaf");
    client.AddFile("/app/" + step + ".zaf", DllPage(Items(step)));
    return client.Run(server.Port());
}

// SetUp only writes configuration; starting the server is left to Start, so a test can add keys
// such as QUERYTIMEOUT in between. Each test gets a fresh fixture object and with it its own
// server.
class ExternalDllFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
        std::ofstream(server.ConfigPath() + "/timeout.html") << "<P>Too slow</P>";
    }
    void Start()
    {
        ASSERT_TRUE(server.StartServing()) << server.Output();
    }
    // Makes an ordinary call with an empty step. Run after a fault, it shows that the same server
    // still loads the library and answers with complete rows.
    void ExpectRowsServed()
    {
        const testsupport::WireResponse response = ServeDll(server, "");
        EXPECT_TRUE(response.ended);
        EXPECT_EQ("Content-Type: text/html\n\n(a@0.0,b@0.1)(a@1.0,b@1.1)", response.Output());
    }

    testsupport::ServerProcess server;
};

TEST_F(ExternalDllFaults, ALibraryThatCrashesCostsOneCallAndTheServerGoesOn)
{
    Start();
    // The word travels as the third parameter item and makes the library crash during the call.
    // The client must still get a finished response, not a broken connection.
    const testsupport::WireResponse crashed = ServeDll(server, "crash");
    EXPECT_TRUE(crashed.ended);
    // The error page names the step whose call answered -1.
    EXPECT_NE(std::string::npos,
              crashed.Output().find("External Action Error in ExtSrcNextColumn. Error Code: -1"))
        << crashed.Output();
    ExpectRowsServed();
    server.Signal(SIGTERM);
    // An exit status of 0 shows that the server process itself outlived the crash and shut down in
    // the ordinary way.
    EXPECT_EQ(0, server.Wait());
}

// Both workers wait on calls that never return: each is answered with the
// time-out page once the reaper has marked it, which frees the worker.
TEST_F(ExternalDllFaults, CallsThatNeverReturnEndAtTheTimeOutAndFreeTheirWorkers)
{
    // Both keys must be set before Start. The pool size equals the number of stalled calls below,
    // so together they occupy every worker.
    server.SetKey("QUERYTIMEOUT", "1");
    server.SetKey("THREADPOOLSIZE", "2");
    Start();
    std::vector<std::future<testsupport::WireResponse>> stalled;
    // std::launch::async forces a thread for each call. A deferred call would run only at get(),
    // one after the other, and the two workers would never be held at the same time.
    for (int i = 0; i < 2; ++i)
        stalled.push_back(std::async(std::launch::async, [this] { return ServeDll(server, "stall"); }));
    for (auto& response : stalled) {
        const testsupport::WireResponse answered = response.get();
        EXPECT_EQ("Content-Type: text/html\n\n<P>Too slow</P>", answered.Output());
    }
    // With both workers taken by the stalled calls, this request can be answered only once at
    // least one of them is free again.
    ExpectRowsServed();
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

}  // namespace
