// Pages served end to end through the action loop: the sample application,
// the error pages and the time-out page.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/WhileAction.h"
#include "support/ServerProcess.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using testsupport::ServerProcess;

const std::vector<std::string> kArguments{"-u", "-c", "Test_Server", "-w", "no"};

std::string ApplicationFile(const std::string& actions, const std::string& program,
                            const std::string& outputs = "")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
           "<Comments/>\n<Program>" +
           program + "</Program>\n<Actions>" + actions + "</Actions>\n<DataSources/>\n<Outputs>" +
           outputs + "</Outputs>\n</ZAF>\n";
}

// An application file whose program runs one result action, id, with the
// results text output (XML-escaped, as the file holds it).
std::string ResultsPage(const std::string& id, const std::string& output)
{
    return ApplicationFile(
        "<ResultAction ID=\"" + id + "\" Sig=\"null\"><ResultsOutput Ref=\"" + id + ".Results\"/></ResultAction>",
        "<ActionRef Ref=\"" + id + "\"/>", "<Output ID=\"" + id + ".Results\" Type=\"HTML\">" + output + "</Output>");
}

testsupport::WireResponse Serve(const ServerProcess& server, const std::string& path,
                                const std::string& file, const std::string& query = "")
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", path);
    if (!query.empty())
        client.AddPair("QUERY_STRING", query);
    client.AddFile(path, file);
    return client.Run(server.Port());
}

// Pages served to clients at once, each asking rounds times in turn: the
// output of client c's round r is at [c][r]. query(c, r) gives the query.
template <class Query>
std::vector<std::vector<std::string>> ServeAtOnce(const ServerProcess& server,
                                                  const std::string& path,
                                                  const std::string& file, int clients,
                                                  int rounds, Query query)
{
    std::vector<std::vector<std::string>> seen(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < rounds; ++r) {
                const std::string output = Serve(server, path, file, query(c, r)).Output();
                seen[static_cast<size_t>(c)].push_back(output);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return seen;
}

// The query of client c's round r: "c=<c>&r=<r>".
std::string ClientAndRound(int c, int r)
{
    return "c=" + std::to_string(c) + "&r=" + std::to_string(r);
}

// Every client got all its rounds, and client c's round r the page whose
// body is body(c, r) under the plain header.
template <class Body>
void ExpectEveryPage(const std::vector<std::vector<std::string>>& seen, int rounds, Body body)
{
    for (size_t c = 0; c < seen.size(); ++c) {
        ASSERT_EQ(static_cast<size_t>(rounds), seen[c].size()) << c;
        for (int r = 0; r < rounds; ++r)
            EXPECT_EQ("Content-Type: text/html\n\n" + body(static_cast<int>(c), r), seen[c][r])
                << c << " " << r;
    }
}

// The built-in header sets cookies through tags that are not part of the
// server yet; these pages use a plain one.
void UsePlainHeader(ServerProcess& server)
{
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
}

// Six workers, the plain header and custom scopes (a "shared" scope every
// request sees), started.
void StartWithSharedScope(ServerProcess& server)
{
    UsePlainHeader(server);
    server.SetKey("THREADPOOLSIZE", "6");
    server.SetKey("CUSTOMSCOPESWITCH", "on");
    server.Start(kArguments);
}

// Serves file at path to 8 clients at once, 20 rounds each with the query
// of ClientAndRound, against the 6 workers of StartWithSharedScope: client
// c's round r gets the page whose body is body(c, r).
template <class Body>
void ExpectConcurrentPages(const std::string& path, const std::string& file, Body body)
{
    ServerProcess server;
    StartWithSharedScope(server);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    constexpr int kClients = 8;
    constexpr int kRounds = 20;
    ExpectEveryPage(ServeAtOnce(server, path, file, kClients, kRounds, ClientAndRound), kRounds, body);
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// The domain scope belongs to the request's domain: one worker serving
// requests from two domains in turn keeps each domain's variables apart and
// finds them again; a domain named in other letter case is the same one.
TEST(ServedEndToEndTest, EachDomainKeepsItsOwnDomainScope)
{
    ServerProcess server;
    UsePlainHeader(server);
    server.SetKey("THREADPOOLSIZE", "1");
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const std::string file = ResultsPage("Mark",
                                         "[&lt;@VAR NAME=seen SCOPE=domain&gt;]"
                                         "&lt;@ASSIGN NAME=seen SCOPE=domain VALUE=\"&lt;@ARG v&gt;\"&gt;");
    auto serve = [&](const std::string& domain, const std::string& value) {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/domain.zaf");
        client.AddPair("QUERY_STRING", "v=" + value);
        client.AddPair("SERVER_NAME", domain);
        client.AddFile("/app/domain.zaf", file);
        const std::string output = client.Run(server.Port()).Output();
        return output.substr(output.find("\n\n") + 2);
    };
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"a.example", "1"}, {"b.example", "2"}, {"a.example", "3"}, {"a.example", "4"},
        {"b.example", "5"}, {"A.example", "6"}, {"a.example", "7"}, {"A.example", "8"},
    };
    const std::vector<std::string> expected = {"[]", "[]", "[1]", "[3]", "[2]", "[4]", "[6]", "[7]"};
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(expected[i], serve(steps[i].first, steps[i].second)) << i;
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// With encodeResults on, the body's bytes above 127 go out as numeric
// references and the header's as they are.
TEST(ServedEndToEndTest, APageIsServedThroughItsActions)
{
    ServerProcess server;
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\nX-Note: caf\xE9\n\n";
    server.SetKey("ENCODERESULTS", "true");
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const std::string file = ResultsPage("Hello",
                                         "&lt;@ASSIGN NAME=who VALUE=world&gt;"
                                         "Hello, &lt;@VAR NAME=who&gt;! &lt;@CALC 6*7&gt; caf&#233;");
    const testsupport::WireResponse response = Serve(server, "/app/hello.zaf", file, "name=world");
    EXPECT_TRUE(response.ended);
    EXPECT_EQ("Content-Type: text/html\nX-Note: caf\xE9\n\nHello, world! 42 caf&#233;",
              response.Output());
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// The date tags write with the request's own format when a page sets one,
// else with the server's.
TEST(ServedEndToEndTest, DateFormatsComeFromTheRequestOrTheServer)
{
    ServerProcess server;
    UsePlainHeader(server);
    server.SetKey("DATEFORMAT", "sys-%Y");
    server.SetKey("TIMEFORMAT", "sys-%H");
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const struct {
        const char* path;
        const char* page;
        const char* expected;
    } cases[] = {
        {"/app/own.zaf",
         "&lt;@ASSIGN NAME=dateFormat VALUE=\"mine-%Y\" SCOPE=local&gt;"
         "&lt;@CURRENTDATE&gt;|&lt;@CURRENTTIME&gt;",
         "mine-\\d{4}\\|sys-\\d\\d"},
        {"/app/system.zaf", "&lt;@CURRENTDATE&gt;", "sys-\\d{4}"},
    };
    for (const auto& c : cases) {
        const std::string file = ResultsPage("Show", c.page);
        const testsupport::WireResponse response = Serve(server, c.path, file);
        EXPECT_TRUE(response.ended);
        const std::string output = response.Output();
        const std::string body = output.substr(output.find("\n\n") + 2);
        EXPECT_TRUE(std::regex_match(body, std::regex(c.expected))) << c.path << ": " << output;
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

TEST(ServedEndToEndTest, AFileThatCannotBeLoadedAnswersWithTheErrorPage)
{
    ServerProcess server;
    server.SetKey("DEFAULTERRORFILE", server.ConfigPath() + "/error.htx");
    std::ofstream(server.ConfigPath() + "/error.htx") << "<P>Sorry: <@ERRORS><@ERRORNUM></@ERRORS></P>";
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/missing.zaf");
    const testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    EXPECT_NE(std::string::npos, response.Output().find("<P>Sorry: ")) << response.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

TEST(ServedEndToEndTest, ARequestPastQueryTimeoutAnswersWithTheTimeoutPage)
{
    ServerProcess server;
    UsePlainHeader(server);
    server.SetKey("QUERYTIMEOUT", "1");
    server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
    std::ofstream(server.ConfigPath() + "/timeout.html") << "<P>Too slow</P>";
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    // A loop that never ends yields at every pass; the reaper marks it and
    // the next yield ends it.
    appfiletest::TreeBuilder tree;
    TActionNode* loop = tree.Add(tree.Root(), kActionWhile, "Forever");
    dynamic_cast<TWhileSpecification&>(*loop->Action).Expression = "1";
    tree.Add(tree.Add(loop, kActionContainer, "Body"), kActionNull, "Step");
    TZarvoFile written(kFileKindApplication);
    tree.GiveTo(written);
    testsupport::TempDir dir;
    ASSERT_EQ(kAppFileOk, appfiletest::Save(written, dir.File("slow.zaf")));
    const std::string file = testsupport::TempDir::ReadPath(dir.File("slow.zaf"));
    const testsupport::WireResponse response = Serve(server, "/app/slow.zaf", file);
    EXPECT_EQ("Content-Type: text/html\n\n<P>Too slow</P>", response.Output());
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// Many requests at once on shared (a custom scope every request sees) and
// request-local variables: each client writes its own shared variable and
// reads it back within the same request, beside a local one, and gets
// exactly its own page back; a last request sees every client's last value.
// A request finishes its shared work before its response goes out and
// records its times after, without the lock: once the burst is over, every
// request is counted once and none still counts as active.
TEST(ServedEndToEndTest, ConcurrentRequestsKeepVariablesApartAndAreCountedWhole)
{
    ServerProcess server;
    UsePlainHeader(server);
    server.SetKey("THREADPOOLSIZE", "6");
    server.SetKey("CUSTOMSCOPESWITCH", "on");
    // The statistics block is named by the configuration: a name of this
    // process's own keeps the counts apart from servers of other tests.
    const std::string name = "Test_Counted_" + std::to_string(::getpid());
    server.SetStanzaName(name);
    server.SetInstalled(name);
    server.Start({"-u", "-c", name, "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const std::string file =
        ResultsPage("Mark",
                    "&lt;@ASSIGN NAME=\"v&lt;@ARG c&gt;\" SCOPE=shared VALUE=\"&lt;@ARG r&gt;\"&gt;"
                    "&lt;@ASSIGN NAME=mine VALUE=\"&lt;@ARG c&gt;-&lt;@ARG r&gt;\"&gt;"
                    "&lt;@VAR NAME=\"v&lt;@ARG c&gt;\" SCOPE=shared&gt;/&lt;@VAR NAME=mine&gt;");
    constexpr int kClients = 8;
    constexpr int kRounds = 20;
    const auto seen =
        ServeAtOnce(server, "/app/mark.zaf", file, kClients, kRounds, ClientAndRound);
    ExpectEveryPage(seen, kRounds, [](int c, int r) {
        return std::to_string(r) + "/" + std::to_string(c) + "-" + std::to_string(r);
    });
    std::string list, expected;
    for (int c = 0; c < kClients; ++c) {
        list += "&lt;@VAR NAME=v" + std::to_string(c) + " SCOPE=shared&gt;,";
        expected += std::to_string(kRounds - 1) + ",";
    }
    const std::string lister = ResultsPage("List", list);
    EXPECT_EQ("Content-Type: text/html\n\n" + expected, Serve(server, "/app/list.zaf", lister).Output());

    // A request counts itself as served before it stops counting as
    // active. So once a status page finds itself the only active request,
    // every page asked for before it is counted: the burst, the list and
    // the status pages before it.
    const std::string status = ResultsPage("Status",
                                           "&lt;@SERVERSTATUS VALUE=ActiveQryThr&gt;,"
                                           "&lt;@SERVERSTATUS VALUE=NumQryServed&gt;");
    const std::string header = "Content-Type: text/html\n\n";
    int asked = kClients * kRounds + 1;
    std::string last;
    ASSERT_TRUE(testsupport::SpinUntil([&] {
        last = Serve(server, "/app/status.zaf", status).Output();
        ++asked;
        return last.rfind(header + "1,", 0) == 0;
    })) << last;
    EXPECT_EQ(header + "1," + std::to_string(asked - 1), last);
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// A page's assignments and reads of its own plain local variables run with
// the lock given up, between tags that take it back (an argument, a shared
// variable). Many requests at once, each replacing and reading its local
// variables among shared ones, get exactly their own values back.
TEST(ServedEndToEndTest, ConcurrentPagesReadTheirOwnLocalVariablesBesideTheLock)
{
    const std::string file =
        ResultsPage("Own",
                    "&lt;@ASSIGN NAME=mine SCOPE=local VALUE=\"&lt;@ARG c&gt;-&lt;@ARG r&gt;\"&gt;"
                    "&lt;@ASSIGN NAME=fixed SCOPE=local VALUE=\"same\"&gt;"
                    "&lt;@ASSIGN NAME=\"v&lt;@ARG c&gt;\" SCOPE=shared VALUE=\"&lt;@ARG r&gt;\"&gt;"
                    "&lt;@VAR mine&gt;/&lt;@VAR fixed&gt;/&lt;@VAR NAME=\"v&lt;@ARG c&gt;\" SCOPE=shared&gt;/"
                    "&lt;@ASSIGN NAME=fixed SCOPE=local VALUE=\"again\"&gt;"
                    "&lt;@VAR NAME=fixed SCOPE=local&gt;&lt;@VAR mine&gt;");
    ExpectConcurrentPages("/app/own.zaf", file, [](int c, int r) {
        const std::string mine = std::to_string(c) + "-" + std::to_string(r);
        return mine + "/same/" + std::to_string(r) + "/again" + mine;
    });
}

// The tags of a page that nest others run beside the lock as well: an
// assignment of the request's arguments and fields through a test for
// emptiness, and loops over the request's own array. A nested tag that
// reads a shared variable, and a loop whose body reads one, take the lock
// back in the middle of their outer tag. Many requests at once each get
// exactly their own values and the shared ones their own client wrote.
TEST(ServedEndToEndTest, ConcurrentPagesRunNestedTagsAndLoopsBesideTheLock)
{
    const std::string file = ResultsPage(
        "Nest",
        "&lt;@ASSIGN NAME=q SCOPE=local VALUE=\"&lt;@IFEMPTY '&lt;@ARG q&gt;'&gt;none&lt;@ELSE&gt;"
        "&lt;@ARG q&gt;&lt;/@IF&gt;\"&gt;"
        "&lt;@ASSIGN NAME=s SCOPE=local VALUE=\"&lt;@CGIPARAM HTTP_SEARCH_ARGS&gt;\"&gt;"
        "&lt;@ASSIGN NAME=\"t&lt;@ARG c&gt;\" SCOPE=shared VALUE=\"&lt;@ARG r&gt;\"&gt;"
        "&lt;@ASSIGN NAME=mix SCOPE=local VALUE=\"&lt;@ARG c&gt;:"
        "&lt;@VAR NAME='t&lt;@ARG c&gt;' SCOPE=shared&gt;:&lt;@ARG r&gt;\"&gt;"
        "&lt;@ASSIGN NAME=rows SCOPE=local VALUE=\"&lt;@ARRAY VALUE='&lt;@ARG c&gt;,&lt;@ARG r&gt;;x,y'&gt;\"&gt;"
        "&lt;@VAR q&gt;/&lt;@VAR s&gt;/&lt;@VAR mix&gt;/"
        "&lt;@ROWS ARRAY=rows&gt;&lt;@CURROW&gt;=&lt;@COL 1&gt;.&lt;@COL 2&gt;;&lt;/@ROWS&gt;/"
        "&lt;@ROWS ARRAY=rows&gt;&lt;@VAR NAME='t&lt;@ARG c&gt;' SCOPE=shared&gt;&lt;@COL 1&gt;"
        "&lt;/@ROWS&gt;");
    ExpectConcurrentPages("/app/nest.zaf", file, [](int c, int r) {
        const std::string cs = std::to_string(c), rs = std::to_string(r);
        return "none/c=" + cs + "&amp;r=" + rs + "/" + cs + ":" + rs + ":" + rs + "/1=" + cs + "." +
               rs + ";2=x.y;/" + rs + cs + rs + "x";
    });
}

// An array the page builds in its own local scope from plain text is
// made, filled and stored beside the lock; only its delimiter settings are
// read under the lock, and they see the page's own CDelim. It replaces the
// scalar of the same name. Many requests at once each get the whole table.
TEST(ServedEndToEndTest, ConcurrentPagesBuildPlainLocalArraysBesideTheLock)
{
    constexpr int kRows = 300;  // 600 cells: past the size built outside the lock
    std::string value, table;
    for (int row = 1; row <= kRows; ++row) {
        value += (row > 1 ? ";r" : "r") + std::to_string(row) + "|x";
        table += "r" + std::to_string(row);
    }
    const std::string file =
        ResultsPage("Grid",
                    "&lt;@ASSIGN NAME=grid SCOPE=local VALUE=\"&lt;@ARG c&gt;\"&gt;"
                    "&lt;@ASSIGN NAME=CDelim SCOPE=local VALUE=\"|\"&gt;"
                    "&lt;@ASSIGN NAME=grid SCOPE=local VALUE=\"&lt;@ARRAY VALUE='" + value + "'&gt;\"&gt;"
                    "&lt;@ARG c&gt;:&lt;@ROWS ARRAY=grid&gt;&lt;@COL 1&gt;&lt;/@ROWS&gt;");
    ExpectConcurrentPages("/app/grid.zaf", file,
                          [&](int c, int) { return std::to_string(c) + ":" + table; });
}

// Every request builds the same table from the same text, so each worker
// builds it by sharing the grid it kept of its first build. Each request
// then writes its own local copy, copies the table into the shared scope
// and writes that copy too, while the other workers do the same with
// grids of their own: no write shows in another copy, and a table built
// after the burst is the text's, whole.
TEST(ServedEndToEndTest, ConcurrentPagesWriteCopiesOfAKeptTableApart)
{
    constexpr int kRows = 200;
    std::string value, table;
    for (int row = 1; row <= kRows; ++row) {
        value += (row > 1 ? ";k" : "k") + std::to_string(row) + ",x";
        table += "k" + std::to_string(row);
    }
    const std::string build =
        "&lt;@ASSIGN NAME=grid SCOPE=local VALUE=\"&lt;@ARRAY VALUE='" + value + "'&gt;\"&gt;";
    const std::string file = ResultsPage(
        "Kept", build +
                    "&lt;@ASSIGN NAME=\"s&lt;@ARG c&gt;\" SCOPE=shared VALUE=@@grid&gt;"
                    "&lt;@ASSIGN NAME=\"s&lt;@ARG c&gt;[1,2]\" SCOPE=shared VALUE=\"&lt;@ARG r&gt;\"&gt;"
                    "&lt;@ASSIGN NAME=grid[1,1] SCOPE=local VALUE=\"&lt;@ARG c&gt;\"&gt;"
                    "&lt;@VAR NAME=\"s&lt;@ARG c&gt;[1,1]\" SCOPE=shared&gt;."
                    "&lt;@VAR NAME=\"s&lt;@ARG c&gt;[1,2]\" SCOPE=shared&gt;/"
                    "&lt;@VAR NAME=grid[1,2] SCOPE=local&gt;/"
                    "&lt;@ROWS ARRAY=grid&gt;&lt;@COL 1&gt;&lt;/@ROWS&gt;");
    ServerProcess server;
    StartWithSharedScope(server);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    constexpr int kClients = 8;
    constexpr int kRounds = 20;
    ExpectEveryPage(ServeAtOnce(server, "/app/kept.zaf", file, kClients, kRounds, ClientAndRound),
                    kRounds, [&](int c, int r) {
                        return "k1." + std::to_string(r) + "/x/" + std::to_string(c) +
                               table.substr(2);
                    });
    std::string shared;
    for (int c = 0; c < kClients; ++c)
        shared += "&lt;@VAR NAME=\"s" + std::to_string(c) + "[1,1]\" SCOPE=shared&gt;,";
    const std::string after = ResultsPage(
        "After", shared + build + "&lt;@ROWS ARRAY=grid&gt;&lt;@COL 1&gt;&lt;@COL 2&gt;&lt;/@ROWS&gt;");
    std::string expected, rows;
    for (int c = 0; c < kClients; ++c)
        expected += "k1,";
    for (int row = 1; row <= kRows; ++row)
        rows += "k" + std::to_string(row) + "x";
    EXPECT_EQ("Content-Type: text/html\n\n" + expected + rows,
              Serve(server, "/app/after.zaf", after).Output());
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

// Large arrays are built, and row loops that only read (and format) their
// row run, while other requests hold the lock. Many requests at once each build and
// walk a table of their own and walk one shared table that the others keep
// replacing: every page gets its own table whole, and the shared table as
// one writer left it, never a mix of two.
TEST(ServedEndToEndTest, ConcurrentRowLoopsSeeWholeTables)
{
    ServerProcess server;
    StartWithSharedScope(server);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const std::string file =
        ResultsPage("Walk",
                    "&lt;@ASSIGN NAME=mine VALUE=\"&lt;@ARRAY VALUE='&lt;@ARG v&gt;'&gt;\"&gt;"
                    "&lt;@ASSIGN NAME=table SCOPE=shared VALUE=\"&lt;@ARRAY VALUE='&lt;@ARG v&gt;'&gt;\"&gt;"
                    "&lt;@ROWS ARRAY=mine&gt;&lt;@CURROW&gt;:&lt;@COL 1&gt;&lt;@COL 2 FORMAT=\"num:,,2,.,,,-,\"&gt;;"
                    "&lt;/@ROWS&gt;|"
                    "&lt;@ROWS ARRAY=shared$table&gt;&lt;@COL 1&gt;&lt;/@ROWS&gt;");
    constexpr int kClients = 8;
    constexpr int kRounds = 12;
    constexpr int kRows = 300;  // 600 cells: past the size built outside the lock
    auto value = [](int c, int r) {
        std::string text;
        for (int row = 1; row <= kRows; ++row)
            text += (row > 1 ? ";" : "") + std::string(1, char('a' + c)) + "," + std::to_string(r);
        return text;
    };
    const auto seen = ServeAtOnce(server, "/app/walk.zaf", file, kClients, kRounds,
                                  [&](int c, int r) { return "v=" + value(c, r); });
    const std::regex sharedTable("[a-h]{" + std::to_string(kRows) + "}");
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(static_cast<size_t>(kRounds), seen[c].size());
        for (int r = 0; r < kRounds; ++r) {
            std::string own;
            for (int row = 1; row <= kRows; ++row)
                own += std::to_string(row) + ":" + char('a' + c) + std::to_string(r) + ".00;";
            const std::string& page = seen[c][r];
            const std::string head = "Content-Type: text/html\n\n" + own + "|";
            ASSERT_EQ(head, page.substr(0, head.size())) << c << " " << r;
            const std::string shared = page.substr(head.size());
            EXPECT_TRUE(std::regex_match(shared, sharedTable)) << shared;
            EXPECT_EQ(std::string(kRows, shared.empty() ? '?' : shared[0]), shared) << c << " " << r;
        }
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

}  // namespace
