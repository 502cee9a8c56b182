// Pages with control flow and assignments served end to end: the server
// program runs, the wire client plays the forwarding program and hands over
// the application file when the server asks for it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/AssignAction.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;
using testsupport::ServerProcess;

// The cast is to a reference, so an action of another class throws std::bad_cast and fails the
// test at once instead of yielding a null pointer.
template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

// Adds a plain action whose results text ends up in the response when the walk reaches it, which
// makes the order of execution readable from the output.
TActionNode* Show(TreeBuilder& tree, TActionNode* parent, const char* name, const char* results)
{
    TActionNode* node = tree.Add(parent, kActionNull, name);
    node->Action->ResultsOutput = results;
    return node;
}

// Gives the owner its containers as first children, in order, so callers reach them as FirstChild
// and FirstChild->NextSibling. Owner "IsOne" with two containers gets "IsOneBox0" and "IsOneBox1".
// For an If or ElseIf, the first holds the true branch and the second whatever follows when the
// condition fails.
TActionNode* Owner(TreeBuilder& tree, TActionNode* parent, uint32_t code, const char* name,
                   int containers)
{
    TActionNode* node = tree.Add(parent, code, name);
    for (int i = 0; i < containers; ++i)
        tree.Add(node, kActionContainer, (std::string(name) + "Box" + std::to_string(i)).c_str());
    return node;
}

// Sets only scope, name and value; a test that needs cookie attributes such as Expiry, Path or
// Secure fills them in afterwards.
TAssignItem Item(const char* scope, const char* name, const char* value)
{
    TAssignItem item;
    item.Scope = scope;
    item.Name = name;
    item.Value = value;
    return item;
}

// Each test gets its own server process, started lazily by the first Serve call. Settings that
// affect the start, such as builtInHeader, must therefore be set before that call.
class ControlFlowServed : public ::testing::Test {
protected:
    // The server starts with the first page served.
    void StartServer()
    {
        // The header file ends with an empty line after the cookies tag. With no cookies assigned,
        // the output still has "\r\n\r\n" between header and body, which the If chain test
        // searches for.
        if (!builtInHeader) {
            server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
            std::ofstream(server.ConfigPath() + "/Header.htx")
                << "Content-type: text/html\r\n<@SETCOOKIES>\r\n";
        }
        server.Start({"-u", "-c", "Test_Server", "-w", "no"});
        started = server.WaitForLine("THREADS");
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        // A test that never got a running server has no process to signal or wait for.
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    // The tree as an application file's bytes.
    std::string FileOf(TreeBuilder& tree)
    {
        // The tree goes through a real save to disk, so the server receives the same bytes an
        // application file would hold. The path is fixed and each call writes it again.
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        std::string path = dir.File("page.zaf");
        // EXPECT is used because ASSERT macros return without a value and cannot appear in a
        // function that returns a string.
        EXPECT_EQ(Save(file, path), kAppFileOk);
        return testsupport::TempDir::ReadPath(path);
    }

    // Serves the page with the query string; the response's output.
    testsupport::WireResponse Serve(TreeBuilder& tree, const std::string& query = "")
    {
        // Later pages in the same test reuse the running server, as the three queries of the If
        // chain test do.
        if (!started)
            StartServer();
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/page.zaf");
        client.AddPair("QUERY_STRING", query);
        // The name must match PATH_INFO above, since the client answers the server's request for
        // the file under this name.
        client.AddFile("/app/page.zaf", FileOf(tree));
        return client.Run(server.Port());
    }

    // A page assigning one cookie-scope variable with this value.
    static void AssignCookie(TreeBuilder& tree, const char* value)
    {
        auto& assign = As<TAssignSpecification>(tree.Add(tree.Root(), kActionAssign, "Set"));
        assign.AssignItems.Append(Item("cookie", "visit", value));
        // The tag text is built from AssignItems into the action's results text, so this has to
        // come after every item has been appended.
        assign.BuildAssignText(assign.ResultsOutput);
        Show(tree, tree.Root(), "Show", "body");
    }

    testsupport::TempDir dir;
    ServerProcess server;
    bool started = false;
    // Serve with the server's built-in httpHeader instead of a header file.
    bool builtInHeader = false;
};

TEST_F(ControlFlowServed, IfChainPicksItsBranchFromAnArgument)
{
    for (const auto& [query, shown] : {std::pair<const char*, const char*>{"n=1", "one"},
                                       {"n=2", "two"},
                                       {"n=7", "other"}}) {
        TreeBuilder tree;
        TActionNode* test = Owner(tree, tree.Root(), kActionIf, "IsOne", 2);
        As<TIfSpecification>(test).Expression = "<@ARG n> = 1";
        Show(tree, test->FirstChild, "One", "one");
        // Each further test sits in the second container of the one before. For n=7 both
        // conditions fail and control passes through two nested levels to reach the Else.
        TActionNode* other = Owner(tree, test->FirstChild->NextSibling, kActionElseIf, "IsTwo", 2);
        As<TIfSpecification>(other).Expression = "<@ARG n> = 2";
        Show(tree, other->FirstChild, "Two", "two");
        TActionNode* rest = Owner(tree, other->FirstChild->NextSibling, kActionElse, "Rest", 1);
        Show(tree, rest->FirstChild, "Other", "other");
        Show(tree, tree.Root(), "End", ".");
        testsupport::WireResponse response = Serve(tree, query);
        EXPECT_TRUE(response.ended);
        // The blank line before and the "." after pin the body down: for n=2 it must be exactly
        // "two.", so a second branch running as well would fail the match.
        EXPECT_NE(response.Output().find(std::string("\r\n\r\n") + shown + "."), std::string::npos)
            << query << "\n" << response.Output();
    }
}

// The argument allows nine passes, but the third one breaks out. The counter is still 3 afterwards
// because the loop never gets to count on.
TEST_F(ControlFlowServed, ForLoopWithBreakInsideAGroup)
{
    TreeBuilder tree;
    TActionNode* group = Owner(tree, tree.Root(), kActionGroup, "Block", 1);
    TActionNode* loop = Owner(tree, group->FirstChild, kActionFor, "Count", 1);
    auto& counting = As<TForSpecification>(loop);
    counting.LoopVariable = "i";
    counting.Start = "1";
    counting.Stop = "<@ARG last>";
    counting.Increment = "1";
    Show(tree, loop->FirstChild, "Line", "[<@VAR local$i>]");
    TActionNode* enough = Owner(tree, loop->FirstChild, kActionIf, "Enough", 2);
    As<TIfSpecification>(enough).Expression = "<@VAR local$i> >= 3";
    // The label names the enclosing group, in different letter case, not the loop. A break without
    // a label would leave only the loop, and "never" would then be shown.
    As<TBreakSpecification>(tree.Add(enough->FirstChild, kActionBreak, "Leave")).LoopLabel = "block";
    Show(tree, group->FirstChild, "Skipped", "never");
    Show(tree, tree.Root(), "After", "|<@VAR local$i>");
    testsupport::WireResponse response = Serve(tree, "last=9");
    EXPECT_NE(response.Output().find("[1][2][3]|3"), std::string::npos) << response.Output();
    EXPECT_EQ(response.Output().find("never"), std::string::npos);
}

TEST_F(ControlFlowServed, AssignSetsVariablesAndSecureCookies)
{
    TreeBuilder tree;
    TActionNode* set = tree.Add(tree.Root(), kActionAssign, "Set");
    auto& assign = As<TAssignSpecification>(set);
    // The value holds both kinds of quote, so the built tag text has to carry each of them intact;
    // on output the double quotes become &quot; while the apostrophe stays.
    assign.AssignItems.Append(Item("local", "greeting", "it's \"here\""));
    TAssignItem cookie = Item("Cookie", "visit", "yes");
    cookie.Expiry = "10";
    cookie.Path = "/app";
    cookie.Secure = 1;
    assign.AssignItems.Append(cookie);
    assign.BuildAssignText(assign.ResultsOutput);
    Show(tree, tree.Root(), "Show", "<@VAR local$greeting>");
    testsupport::WireResponse response = Serve(tree);
    const std::string output = response.Output();
    EXPECT_NE(output.find("it's &quot;here&quot;"), std::string::npos) << output;
    size_t header = output.find("visit=yes");
    ASSERT_NE(header, std::string::npos) << output;
    // Cutting out the single header line ensures that path and secure are found on this cookie and
    // not elsewhere in the response.
    std::string line = output.substr(header, output.find("\r\n", header) - header);
    EXPECT_NE(line.find("path=/app"), std::string::npos) << line;
    EXPECT_NE(line.find("secure"), std::string::npos) << line;
}

// A cookie value can neither end its pair, add attributes nor split the
// response header.
TEST_F(ControlFlowServed, HostileCookieValueStaysInItsHeaderLine)
{
    TreeBuilder tree;
    AssignCookie(tree, "x; Domain=evil.example, y=1<@CRLF>Location: http://evil.example/");
    const std::string output = Serve(tree).Output();
    // The semicolon becomes %3B, the comma %2C and the line feed from the CRLF tag %0A, while
    // spaces and equals signs stay as they are. The path=/ is present although the item sets no
    // path.
    const std::string expected =
        "Content-type: text/html\r\n"
        "Set-cookie: visit=x%3B Domain=evil.example%2C y=1%0ALocation: http://evil.example/;"
        " path=/;\r\n\r\nbody";
    // Position 0 is required, so nothing may precede the header and the body must follow directly
    // after the one cookie line.
    EXPECT_EQ(0u, output.find(expected)) << output;
}

TEST_F(ControlFlowServed, BuiltInHeaderCarriesTheAssignedCookies)
{
    // Has to be set before Serve, because StartServer reads it when choosing whether to configure
    // a header file.
    builtInHeader = true;
    TreeBuilder tree;
    AssignCookie(tree, "yes");
    const std::string output = Serve(tree).Output();
    // <@CRLF> ends the header's own lines with a line feed.
    EXPECT_EQ(0u, output.find("Content-Type: text/html\nSet-cookie: visit=yes; path=/;\r\n"))
        << output;
}

// A page with variables, a condition, a loop over an array and an
// assignment.
TEST_F(ControlFlowServed, MilestonePage)
{
    TreeBuilder tree;
    TActionNode* set = tree.Add(tree.Root(), kActionAssign, "Set");
    auto& assign = As<TAssignSpecification>(set);
    // RDELIM splits the value at the commas into three rows of one column, so row 2 is "pear".
    assign.AssignItems.Append(Item("local", "fruits", "<@ARRAY ROWS=3 COLS=1 VALUE='apple,pear,plum' RDELIM=','>"));
    assign.AssignItems.Append(Item("local", "total", "0"));
    assign.BuildAssignText(assign.ResultsOutput);
    TActionNode* loop = Owner(tree, tree.Root(), kActionFor, "EachFruit", 1);
    auto& each = As<TForSpecification>(loop);
    each.LoopVariable = "row";
    each.Start = "1";
    // The stop value comes from the array assigned earlier in the page, here 3, so the Assign
    // action must precede the loop.
    each.Stop = "<@NUMROWS ARRAY=local$fruits>";
    each.Increment = "1";
    TActionNode* check = Owner(tree, loop->FirstChild, kActionIf, "NotPear", 2);
    // The inner tag supplies the row index of the outer one. On pass 2 the condition reads 'pear'
    // != 'pear' and fails, which leaves "apple;plum;" from the loop.
    As<TIfSpecification>(check).Expression = "'<@VAR local$fruits[<@VAR local$row>,1]>' != 'pear'";
    Show(tree, check->FirstChild, "Name", "<@VAR local$fruits[<@VAR local$row>,1]>;");
    Show(tree, tree.Root(), "Greeting", "hello <@ARG name>");
    testsupport::WireResponse response = Serve(tree, "name=world");
    EXPECT_TRUE(response.ended);
    EXPECT_NE(response.Output().find("apple;plum;hello world"), std::string::npos)
        << response.Output();
}

}  // namespace
