// The HTTP GET client against a small HTTP server on a loopback port.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/Socket.h"
#include "server/UrlFetcher.h"
#include "support/HttpTestServer.h"
#include "support/WireClient.h"

using testsupport::ReceiveRaw;
using testsupport::SendRaw;
using testsupport::TestHttpServer;

namespace {

// There is no Content-Length, so the body ends where the server closes the connection. What a
// receive must return is the part after the blank line, "hello body".
const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello body";

// ------------------------------------------------------------ splitting

struct SplitCase {
    // Becomes the last part of the test's name, so it may hold letters and digits but no spaces or
    // punctuation.
    const char* name;
    const char* url;
    int result;
    // In host, port and path, "unset" means that the splitter must leave the caller's pointer as
    // it was.
    const char* host;
    const char* port;
    const char* path;
};
// Found by GoogleTest through the argument's type, so that a failure shows the case's name and not
// the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class UrlFetcherSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UrlFetcherSplitTest, SplitsInPlace)
{
    const SplitCase& c = GetParam();
    // The splitter takes a writable buffer, so the literal is copied first. The pieces may point
    // into the copy, which therefore has to live until they are compared.
    std::string url = c.url;
    char unset[] = "unset";
    char* host = unset;
    char* port = unset;
    char* path = unset;
    ASSERT_EQ(TUrlFetcher::SplitHttpUrl(url.data(), host, port, path), c.result);
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(port, c.port);
    EXPECT_STREQ(path, c.path);
}

// A missing port or path is left to the caller and not filled in with a default. A colon counts as
// the start of a port only before the path: "/x/y?q=1:2" stays whole. The scheme is matched in
// lower case, and a refused URL changes none of the three pointers.
INSTANTIATE_TEST_SUITE_P(
    UrlFetcher, UrlFetcherSplitTest,
    ::testing::Values(SplitCase{"HostPortPath", "http://h:81/a", 0, "h", "81", "/a"},
                      SplitCase{"HostOnly", "http://h", 0, "h", "unset", "unset"},
                      SplitCase{"HostAndPath", "http://web.local/x/y?q=1:2", 0, "web.local", "unset", "/x/y?q=1:2"},
                      SplitCase{"HostAndPort", "http://h:8080", 0, "h", "8080", "unset"},
                      SplitCase{"CapitalScheme", "HTTP://h/", -1, "unset", "unset", "unset"},
                      SplitCase{"OtherScheme", "ftp://h/", -1, "unset", "unset", "unset"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(UrlFetcherTest, RefusesMissingOrForeignUrls)
{
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    // A null URL is answered with -1 and not read; Fetch below gives the same result for null,
    // empty and capital-scheme URLs.
    EXPECT_EQ(TUrlFetcher::SplitHttpUrl(nullptr, host, port, path), -1);
    TUrlFetcher fetcher;
    EXPECT_EQ(fetcher.Fetch(nullptr, "a", "b"), -1);
    EXPECT_EQ(fetcher.Fetch("", "a", "b"), -1);
    EXPECT_EQ(fetcher.Fetch("HTTP://127.0.0.1/", "a", "b"), -1);
}

// ------------------------------------------------------------ requests

struct RequestCase {
    const char* name;
    const char* path;       // appended to http://127.0.0.1:PORT
    const char* userAgent;  // may be null
    const char* sender;     // may be null
    // The port is chosen at run time, so the table holds the word PORT and the test puts the
    // number in.
    std::string expected;   // with PORT standing for the port
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class UrlFetcherRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(UrlFetcherRequestTest, SendsExactlyTheseBytes)
{
    const RequestCase& c = GetParam();
    TestHttpServer server(kResponse);
    ASSERT_NE(server.Port(), 0);
    std::string url = "http://127.0.0.1:" + server.PortText() + c.path;
    TUrlFetcher fetcher;
    ASSERT_EQ(fetcher.Fetch(url.c_str(), c.userAgent, c.sender), 0);
    std::string expected = c.expected;
    // Replaces the first PORT, 4 characters long. A case without that word would make replace
    // throw, so each expected text needs it.
    expected.replace(expected.find("PORT"), 4, server.PortText());
    // The whole request is compared, so an extra, missing or reordered header line fails as well.
    EXPECT_EQ(server.Request(), expected);

    CText body;
    // The answer may still be on its way here, yet a wait of 0 must give the complete body and not
    // kNotYet.
    ASSERT_EQ(fetcher.ReceiveResponse(&body, 0), 0);
    EXPECT_STREQ(body.GetString(), "hello body");
}

// The request ends with a zero byte after the blank line. It is added as a character because one
// inside the literal would end the text there. An empty path is sent as "/", and an empty or null
// agent or sender leaves its header line out altogether.
INSTANTIATE_TEST_SUITE_P(
    UrlFetcher, UrlFetcherRequestTest,
    ::testing::Values(
        RequestCase{"Full", "/page?x=1", "Agent/1.0", "ops@example.com",
                    std::string("GET /page?x=1 HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: Agent/1.0\r\n"
                                "From: ops@example.com\r\n\r\n") + '\0'},
        RequestCase{"NoPathNoAgentNoSender", "", "", "",
                    std::string("GET / HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\n\r\n") + '\0'},
        RequestCase{"NullAgentAndSender", "/", nullptr, nullptr,
                    std::string("GET / HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\n\r\n") + '\0'}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// In each case exactly one field holds a line break, so a refusal can be traced to that field.
struct LineBreakCase {
    const char* name;
    const char* host;
    const char* port;  // null: the server's port
    const char* path;
    const char* userAgent;
    const char* sender;
};
void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

class UrlFetcherLineBreakTest : public ::testing::TestWithParam<LineBreakCase> {};

TEST_P(UrlFetcherLineBreakTest, RefusesTextsThatWouldAddHeaderLines)
{
    const LineBreakCase& c = GetParam();
    TestHttpServer server(kResponse);
    ASSERT_NE(server.Port(), 0);
    std::string port = c.port != nullptr ? c.port : server.PortText();
    TUrlFetcher fetcher;
    // SendGet takes the pieces one by one, so a bad host or port reaches the check without passing
    // through the URL splitter first.
    EXPECT_EQ(fetcher.SendGet(c.host, port.c_str(), c.path, c.userAgent, c.sender), -1);
    // The refusal must come before connecting; a connection opened and then dropped would be
    // pending here.
    EXPECT_FALSE(server.HasPendingConnection());  // nothing was sent
}

// A carriage return and line feed together are refused, and so are a lone line feed, as in Path,
// and a lone carriage return, as in Sender.
INSTANTIATE_TEST_SUITE_P(
    UrlFetcher, UrlFetcherLineBreakTest,
    ::testing::Values(LineBreakCase{"Host", "127.0.0.1\r\nX-Evil: 1", nullptr, "/", "", ""},
                      LineBreakCase{"Port", "127.0.0.1", "1\r\nX: y", "/", "", ""},
                      LineBreakCase{"Path", "127.0.0.1", nullptr, "/a\nX: y", "", ""},
                      LineBreakCase{"UserAgent", "127.0.0.1", nullptr, "/", "A\r\nX: y", ""},
                      LineBreakCase{"Sender", "127.0.0.1", nullptr, "/", "", "me\r"}),
    [](const ::testing::TestParamInfo<LineBreakCase>& info) { return std::string(info.param.name); });

TEST(UrlFetcherTest, BodyIsCutAt65534Bytes)
{
    // The repeating alphabet makes a lost or shifted block visible, which a body of one repeated
    // letter would hide.
    std::string body(70'000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    TestHttpServer server("HTTP/1.0 200 OK\r\n\r\n" + body);
    TUrlFetcher fetcher;
    ASSERT_EQ(fetcher.SendGet("127.0.0.1", server.PortText().c_str(), "/big", "", ""), 0);
    CText text;
    // Cutting is not an error: the result is 0 although the last 4466 of the 70,000 bytes are
    // dropped. The header does not count towards the limit.
    ASSERT_EQ(fetcher.ReceiveResponse(&text, 0), 0);
    EXPECT_EQ(text.GetCharCount(), 65534u);
    EXPECT_EQ(std::string(text.GetString(), text.GetCharCount()), body.substr(0, 65534));
}

TEST(UrlFetcherTest, SilentServerGivesMinusTwoUntilItAnswers)
{
    TestHttpServer server(kResponse, /*holdAnswer=*/true);
    TUrlFetcher fetcher;
    ASSERT_EQ(fetcher.Fetch(("http://127.0.0.1:" + server.PortText() + "/slow").c_str(), "", ""), 0);
    server.Request();  // the server has the request and holds its answer
    CText body;
    // kNotYet leaves the connection usable, so the same fetcher can ask again and get the full
    // answer after server.Answer().
    EXPECT_EQ(fetcher.ReceiveResponse(&body, 1), TUrlFetcher::kNotYet);
    server.Answer();
    EXPECT_EQ(fetcher.ReceiveResponse(&body, 10'000'000), 0);
    EXPECT_STREQ(body.GetString(), "hello body");
    // The text pointer may be null when the caller has no use for the body.
    EXPECT_EQ(fetcher.ReceiveResponse(nullptr, 0), 0);  // nothing more: empty
}

TEST(UrlFetcherTest, LimitCountsLiveFetchersAndTakenPlaces)
{
    // The count is shared by the whole process, so the test works relative to its value at the
    // start and does not expect zero.
    const int32_t before = TUrlFetcher::LiveCount();
    {
        TestHttpServer server(kResponse);
        // With limit n the fetcher works while the count (itself included)
        // is below n: here one other place is taken.
        TUrlFetcher fetcher(before + 2);
        // The fetcher counts itself: before + 1 is below its limit of before + 2, so it could work
        // now. The place taken next raises the count to the limit.
        EXPECT_EQ(TUrlFetcher::LiveCount(), before + 1);
        TUrlFetcher::TakeFetcherPlace();
        EXPECT_EQ(fetcher.SendGet("127.0.0.1", server.PortText().c_str(), "/", "", ""), TUrlFetcher::kAtLimit);
        // The limit is tested on receiving as well as on sending, so a caller that ignores the
        // first result gets the same answer again.
        EXPECT_EQ(fetcher.ReceiveResponse(nullptr, 0), TUrlFetcher::kAtLimit);
        EXPECT_FALSE(server.HasPendingConnection());
        TUrlFetcher::ReleaseFetcherPlace();
        // The limit is looked at anew in each call, so the refused fetcher works once a place is
        // free.
        EXPECT_EQ(fetcher.SendGet("127.0.0.1", server.PortText().c_str(), "/", "", ""), 0);
        CText body;
        EXPECT_EQ(fetcher.ReceiveResponse(&body, 0), 0);
        EXPECT_STREQ(body.GetString(), "hello body");
    }
    // The inner block has destroyed the fetcher, which must give its place back.
    EXPECT_EQ(TUrlFetcher::LiveCount(), before);
}

TEST(UrlFetcherTest, FailedConnectionFailsTheReceiveToo)
{
    std::string port;
    {
        // Listening briefly yields a port that was free a moment ago; closing the listener at the
        // end of the block makes a connection there fail.
        auto listener = testsupport::ListenOnLoopback();
        ASSERT_NE(listener, nullptr);
        port = std::to_string(testsupport::LocalPort(*listener));
    }  // nothing listens there any more
    TUrlFetcher fetcher;
    EXPECT_EQ(fetcher.SendGet("127.0.0.1", port.c_str(), "/", "", ""), -1);
    // Polling a connection that never came must not say "not yet" for ever.
    EXPECT_EQ(fetcher.ReceiveResponse(nullptr, 1000), -1);
    // Closing after a failed connection is allowed and reports success.
    EXPECT_EQ(fetcher.Close(), 0);
}

}  // namespace
