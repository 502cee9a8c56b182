// @URL and the page fetch behind it against a loopback HTTP server.
#include <gtest/gtest.h>

#include <string>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "metatags/KeywordTexts.h"
#include "server/UrlFetcher.h"
#include "support/HttpTestServer.h"
#include "threads/Threads.h"

namespace {

using namespace tagrequest;
using testsupport::TestHttpServer;

constexpr char kPage[] = "<html><HEAD><title>t</title></HEAD><b>body</b></html>";

// No Content-Length is sent, so under HTTP/1.0 the body ends where the connection closes.
std::string Response(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}

// A server object with a pool of one worker.
class OneWorkerApplication : public requestfixture::TestApplication {
public:
    int32_t GetThreadPoolSize() const override { return 1; }
};

// The page expanded on thread holding the process-wide lock, as a request
// does; the fetch gives the lock up while it waits on the network.
std::string FetchOn(TQueryThread& thread, const std::string& page)
{
    CText text = Text(page);
    GlobalLockHolder lock;
    // The first true turns HTML encoding on by default. A body that comes back with its angle
    // brackets intact therefore shows that the fetched text is inserted unencoded.
    thread.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, false, false);
    return Str(text);
}

std::string At(const TestHttpServer& server, const std::string& path = "")
{
    return "http://127.0.0.1:" + server.PortText() + path;
}

class UrlFetchTag : public TagRequest {
protected:
    std::string Fetch(const std::string& page) { return FetchOn(request, page); }
};

// The only server object of its test: one with a pool of one worker.
class PooledUrlFetch : public ::testing::Test {
protected:
    void SetUp() override { LoadKeywordTexts(); }
    // Declared before worker, which keeps its place after it in construction and before it in
    // destruction, as worker is built on the address of app.
    OneWorkerApplication app;
    TQueryThread worker{&app};
};

TEST_F(UrlFetchTag, InsertsTheBodyAsFetchedAndSendsAnHttp10Get)
{
    TestHttpServer server(Response(kPage));
    const std::string url = At(server, "/dir/page.htm");
    EXPECT_EQ(kPage, Fetch("<@URL \"" + url + "\" USERAGENT=Tester FROM=me@example.org>"));
    // The request ends with one zero byte after the blank line. It is appended as a one-character
    // string because a zero inside the literal would cut the text short on conversion.
    EXPECT_EQ("GET /dir/page.htm HTTP/1.0\r\nHost: 127.0.0.1:" + server.PortText() +
                  "\r\nUser-Agent: Tester\r\nFrom: me@example.org\r\n\r\n" + std::string(1, '\0'),
              server.Request());
}

TEST_F(UrlFetchTag, WithoutAPathAskForTheRootWithTheServersOwnAgent)
{
    TestHttpServer server(Response("root"));
    // The location is itself a tag here, so it must be expanded before the address is parsed.
    PutLocal("where", At(server));
    EXPECT_EQ("root", Fetch("<@URL LOCATION=\"<@VAR where>\">"));
    const std::string request = server.Request();
    EXPECT_EQ(0u, request.find("GET / HTTP/1.0\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("\r\nUser-Agent: Zarvo Application Server/"))
        << request;
}

TEST_F(UrlFetchTag, BaseIsWrittenAfterTheHeadTag)
{
    const struct {
        const char* page;
        const char* base;
        const char* expected;
    } cases[] = {
        {"<HEAD>x", "http://h/d", "<HEAD>\n<BASE HREF=\"http://h/d/\">\nx"},
        {"<head>x", "http://h/d/", "<head>\n<BASE HREF=\"http://h/d/\">\nx"},
        {"<head>a<HEAD>b", "/b", "<head>a<HEAD>\n<BASE HREF=\"/b/\">\nb"},
        {"<Head>x", "http://h/d", "<Head>x"},
        {"no head", "http://h/d", "no head"},
    };
    for (const auto& c : cases) {
        TestHttpServer server(Response(c.page));
        EXPECT_EQ(c.expected, Fetch("<@URL \"" + At(server) + "\" BASE=\"" + c.base + "\">"))
            << c.page;
    }
}

TEST_F(UrlFetchTag, FailuresAnswerWithTheLocationAndTheReason)
{
    EXPECT_EQ("ftp://127.0.0.1/x: malformed URL", Fetch("<@URL ftp://127.0.0.1/x>"));
    EXPECT_EQ("HTTP://127.0.0.1/x: malformed URL", Fetch("<@URL HTTP://127.0.0.1/x>"));
    EXPECT_EQ("", Fetch("<@URL LOCATION=\"\">"));
    EXPECT_EQ("", Fetch("<@URL>"));
    EXPECT_EQ(0u, request.GetErrorCount());

    std::string closedPort;
    {
        // Leaving the block closes the listener, which frees its port. The number is copied out
        // first, and connecting to it then fails because nothing listens there.
        auto listener = testsupport::ListenOnLoopback();
        ASSERT_NE(listener, nullptr);
        closedPort = std::to_string(testsupport::LocalPort(*listener));
    }
    const std::string url = "http://127.0.0.1:" + closedPort + "/";
    // Only the start is compared, leaving the reason after the colon open.
    EXPECT_EQ(0u, Fetch("<@URL \"" + url + "\">").find(url + ": unable to send data: "));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(UrlFetchTag, AnAgentThatWouldAddHeaderLinesIsRefused)
{
    TestHttpServer server(Response("x"));
    // The line break in the value would end the User-Agent line and start another header.
    PutLocal("agent", "a\r\nX-Injected: 1");
    const std::string url = At(server);
    EXPECT_EQ(0u, Fetch("<@URL \"" + url + "\" USERAGENT=\"<@VAR agent>\">")
                      .find(url + ": unable to send data: "));
    // The refusal comes before any connection is made, not merely before the request is written.
    EXPECT_FALSE(server.HasPendingConnection());
}

TEST_F(UrlFetchTag, DeclinesRestrictedMode)
{
    const std::string page = "<@URL http://127.0.0.1:1/>";
    // A declined tag stays in the text exactly as written.
    EXPECT_EQ(page, Expand(page, kExpandRestricted));
}

TEST_F(PooledUrlFetch, EveryWorkerOfThePoolMayFetchButNoMore)
{
    {
        TestHttpServer server(Response("alone"));
        EXPECT_EQ("alone", FetchOn(worker, "<@URL \"" + At(server) + "\">"));
    }
    TestHttpServer server(Response("busy"));
    // Takes the single place that a pool of one allows, so the fetch below finds none left.
    TUrlFetcher::TakeFetcherPlace();
    const std::string url = At(server);
    const std::string answer = FetchOn(worker, "<@URL \"" + url + "\">");
    // Given back before the checks, since a failing ASSERT leaves the test at once and would keep
    // the place taken for later tests in the process.
    TUrlFetcher::ReleaseFetcherPlace();
    // Nothing follows the colon in the page. The cause goes into an error record on the worker
    // instead, unlike the failures above that leave the error count at zero.
    EXPECT_EQ(url + ": unable to send data: ", answer);
    ErrorRecord record;
    ASSERT_TRUE(worker.PopError(record));
    EXPECT_EQ(errnum::kTooManyUrlRequests, record.number1);
    EXPECT_EQ(url + ": unable to send data: ", std::string(record.message2.GetString()));
    EXPECT_FALSE(server.HasPendingConnection());
}

}  // namespace
