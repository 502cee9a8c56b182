// Request input meeting the response header, included file names and
// regular expressions, served end to end: the server program runs, the wire
// client plays the forwarding program and records every file the server
// asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../appfiles/TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;

class ServedPageSafety : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    // The server starts with the first page, with this header template.
    void Start(const std::string& header)
    {
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx", std::ios::binary) << header;
        server.SetKey("DEFAULTERRORFILE", server.ConfigPath() + "/error.htx");
        std::ofstream(server.ConfigPath() + "/error.htx") << "<@ERRORS>[<@ERROR NUMBER1>]</@ERRORS>";
        started = server.StartServing();
        ASSERT_TRUE(started) << server.Output();
    }

    // Serves a page of one action with this text, under a name of its own
    // (the document cache keeps pages by name). The page's URL is
    // /app/pageN.zaf and the web server's file for it is dir + site +
    // "/pageN.zaf", so site decides the URL prefix; files maps further names
    // below dir to their contents.
    testsupport::WireResponse Serve(const std::string& text, const std::string& query = "",
                                    const std::string& site = "/app",
                                    const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        if (!started)
            Start("Content-type: text/html\r\n\r\n");
        TreeBuilder tree;
        tree.Add(tree.Root(), kActionNull, "Show")->Action->ResultsOutput = text.c_str();
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string saved = dir.File("saved.zaf");
        EXPECT_EQ(Save(file, saved), kAppFileOk);
        const std::string page = "/page" + std::to_string(++pages) + ".zaf";
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app" + page);
        client.AddPair("PATH_TRANSLATED", dir.Path().string() + site + page);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(dir.Path().string() + site + page, testsupport::TempDir::ReadPath(saved));
        for (const auto& [name, bytes] : files)
            client.AddFile(dir.Path().string() + name, bytes);
        return client.Run(server.Port());
    }

    static std::string Body(const testsupport::WireResponse& response)
    {
        const std::string output = response.Output();
        const size_t end = output.find("\r\n\r\n");
        return end == std::string::npos ? output : output.substr(end + 4);
    }

    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
    int pages = 0;
};

// Tag results in the header template lose CR and LF whatever their
// ENCODING, so a request argument cannot end the header or add lines; the
// template's own line breaks and the cookie lines stay.
TEST_F(ServedPageSafety, TagResultsCannotAddHeaderLines)
{
    Start("Content-type: text/html\r\n"
          "X-A: <@ARG hv>\r\n"
          "X-B: <@ARG hv ENCODING=NONE>\r\n"
          "X-C: <@ARG hm ENCODING=METAHTML>\r\n"
          "<@IF 1>X-D: <@ARG hv><@CRLF></@IF><@SETCOOKIES>\r\n");
    const testsupport::WireResponse response =
        Serve("<@ASSIGN NAME=visit SCOPE=cookie VALUE=1>body",
              "hv=v%0D%0ASet-Cookie:%20evil=1%0A%0D%0A&hm=%3C%40CRLF%3EX-Evil:%202");
    EXPECT_TRUE(response.ended);
    // @CRLF makes a line feed.
    EXPECT_EQ(response.Output(),
              "Content-type: text/html\r\n"
              "X-A: vSet-Cookie: evil=1\r\n"
              "X-B: vSet-Cookie: evil=1\r\n"
              "X-C: X-Evil: 2\r\n"
              "X-D: vSet-Cookie: evil=1\n"
              "Set-cookie: visit=1; path=/;\r\n"
              "\r\n"
              "body");
}

// An included name joins the document directory with one separator under
// either form of the URL prefix, and a name with a NUL or a ".." step is
// never asked for.
TEST_F(ServedPageSafety, IncludedNamesStayBelowTheDocumentDirectory)
{
    const struct {
        const char* what;
        const char* site;  // the page's folder below dir; decides the URL prefix
        const char* page;
        const char* body;
        const char* asked;  // the included file asked for, below dir
    } cases[] = {
        {"prefix /, relative name", "/app", "[<@INCLUDE FILE=app/inc.txt>]", "[inc]",
         "/app/inc.txt"},
        {"prefix /, absolute name", "/app", "[<@INCLUDE FILE=/app/inc.txt>]", "[inc]",
         "/app/inc.txt"},
        {"prefix /app/", "/site", "[<@INCLUDE FILE=/app/inc.txt>]", "[site]",
         "/site/inc.txt"},
        {"a leading slash, then ..", "/app", "[<@INCLUDE FILE=/../secret/secret.txt>]",
         "[]", nullptr},
        {".. from a request argument", "/app",
         "[<@INCLUDE FILE=\"app/<@ARG up>/secret/secret.txt\">]", "[]", nullptr},
        {"an escaped ..", "/app", "[<@INCLUDE FILE=app/%2e%2e/secret/secret.txt>]", "[]",
         nullptr},
        {"a NUL from a request argument", "/app", "[<@INCLUDE FILE=\"app/<@ARG nul>\">]",
         "[]", nullptr},
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/app/inc.txt", "inc"}, {"/site/inc.txt", "site"}, {"/../secret/secret.txt", "secret"},
        {"/app/../secret/secret.txt", "secret"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::WireResponse response =
            Serve(c.page, "up=..&nul=inc.txt%00.x", c.site, files);
        EXPECT_TRUE(response.ended);
        EXPECT_EQ(Body(response), c.body) << response.Output();
        ASSERT_FALSE(response.fileRequests.empty());
        const std::vector<std::string> included(response.fileRequests.begin() + 1,
                                                response.fileRequests.end());
        if (c.asked != nullptr)
            EXPECT_EQ(included, std::vector<std::string>{dir.Path().string() + c.asked});
        else
            EXPECT_TRUE(included.empty()) << included.front();
    }
}

// Patterns past the matcher's bounds (one that overflowed the C library's
// stack, one that took seconds and gigabytes) give an error row, and the
// server goes on serving.
TEST_F(ServedPageSafety, RegularExpressionsPastTheBoundsGiveAnErrorRow)
{
    const struct {
        const char* page;
        const char* body;
    } cases[] = {
        {"<@REGEX EXPR='(|)(<@BS>1<@BS>1)*' STR=aaaa TYPE=E>", "[-1060]"},
        {"<@REGEX EXPR='((a{1,100}){1,100}){1,100}' STR=aaaa TYPE=E>", "[-1060]"},
        {"<@REGEX EXPR='<@BS>(a<@BS>)<@BS>1*' STR=aaaa TYPE=B>", "[-1060]"},
        // Ordinary patterns keep their answers.
        {"<@REGEX EXPR='(a)<@BS>1' STR=xyz TYPE=E>", "M"},
        {"<@REGEX EXPR='(a{1,10}){1,10}b' STR=aaaa TYPE=E>", "M"},
        {"<@REGEX EXPR='(unclosed' STR=x TYPE=E>", "C"},
    };
    for (const auto& c : cases) {
        const testsupport::WireResponse response = Serve(c.page);
        EXPECT_TRUE(response.ended) << c.page;
        EXPECT_EQ(Body(response), c.body) << c.page << "\n" << response.Output();
    }
}

// A match the C library would keep running for minutes ("(a+)\1x" over
// 3,000 bytes of request input) ends at the request's time-out with its host;
// the next long matches get the library's answers from a new host.
TEST_F(ServedPageSafety, ALongMatchEndsAtTheRequestsTimeOut)
{
    server.SetKey("QUERYTIMEOUT", "2");
    server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
    std::ofstream(server.ConfigPath() + "/timeout.html") << "Too slow";
    const std::string page = "<@REGEX EXPR='(a+)<@BS>1x' STR='<@ARG s>' TYPE=E>";
    const auto start = std::chrono::steady_clock::now();
    const testsupport::WireResponse slow = Serve(page, "s=" + std::string(3000, 'a'));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(slow.Output().ends_with("\n\nToo slow")) << slow.Output();
    EXPECT_LE(seconds, 2 + 1 + 3);
    std::printf("[ measured ] a match past the time-out: answered after %.1f s\n", seconds);

    EXPECT_EQ(Body(Serve(page, "s=" + std::string(40, 'a'))), "M");
    const std::string found =
        Body(Serve("<@REGEX EXPR='a(b+)c' STR='<@ARG s>' TYPE=E>", "s=" + std::string(2000, 'a') + "bbbc"));
    EXPECT_NE(found.find("bbb"), std::string::npos) << found;
    EXPECT_NE(found.find("2001"), std::string::npos) << found;  // the group's 1-based start
}

// A row loop whose passes only read their row runs without the lock, where
// no yield point stops it: it still ends at the request's time-out, and the
// server goes on serving.
TEST_F(ServedPageSafety, ARowLoopOutsideTheLockEndsAtTheRequestsTimeOut)
{
    server.SetKey("QUERYTIMEOUT", "2");
    server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
    std::ofstream(server.ConfigPath() + "/timeout.html") << "Too slow";
    // Empty cells keep the output small; enough of them keep every pass
    // busy well past the time-out, however fast a pass is.
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "<@COL 1>";
    const std::string page = "<@ASSIGN NAME=a VALUE=\"<@ARRAY ROWS=200000 COLS=1>\">"
                             "<@ROWS ARRAY=a>" + body + "</@ROWS>done";
    const auto start = std::chrono::steady_clock::now();
    const testsupport::WireResponse slow = Serve(page);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(slow.Output().ends_with("\n\nToo slow")) << slow.Output().substr(0, 200);
    EXPECT_LE(seconds, 2 + 1 + 3);
    EXPECT_EQ(Body(Serve("<@ASSIGN NAME=a VALUE=\"<@ARRAY VALUE='x;y'>\"><@ROWS ARRAY=a><@COL 1></@ROWS>")),
              "xy");
}

}  // namespace
