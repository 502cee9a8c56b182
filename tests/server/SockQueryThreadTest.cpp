// The socket request thread inside a running server: the server object's
// listener, queue and worker threads, driven by the wire test client. The
// workers' Execute is replaced so that a request can show what the worker
// read, throw, or run into the time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datasources/DataSource.h"
#include "metatags/KeywordTexts.h"
#include "server/ServerStanza.h"
#include "server/SockQueryThread.h"
#include "server/UnixApplication.h"
#include "support/ConfigDir.h"
#include "support/PortReservation.h"
#include "support/SpinUntil.h"
#include "support/WireClient.h"
#include "threads/Threads.h"

namespace {

constexpr char kStanzaName[] = "Wire Test";
constexpr char kHeader[] = "X-Test: 1\r\n\r\n";

std::string Str(const CText& text) { return std::string(text.GetString(), text.GetCharCount()); }

// A connection whose rollbacks are counted.
class CountingSource : public TDataSource {
public:
    explicit CountingSource(int64_t life) { lifetime = life; }
    void Open() { transaction.Begin(1, 0); }
    int16_t RollbackWork() override
    {
        ++rollbacks;
        return kDsOk;
    }
    int rollbacks = 0;
};

// What the workers leave for the test to look at; read under the global lock.
struct Observed {
    CountingSource transactionSource{-1};
    CountingSource connection{-1};
    std::string localKey;
    std::string cookieKey;
    const VariableStore* localStore = nullptr;  // the worker's local scope
    // "/hold" requests at work, and how many of them may end now.
    std::atomic<int> holding{0};
    std::atomic<int> endings{0};
};

class ScriptedWorker : public TSockQueryThread {
public:
    ScriptedWorker(TUnixApplication* server, Observed& seen) : TSockQueryThread(server), seen_(seen)
    {
    }

    void Execute() override
    {
        const std::string path = Str(cgiFields[1]);
        if (path == "/throw")
            throw std::runtime_error("inner detail");
        if (path == "/timeout") {
            RunIntoTimeout();
            return;
        }
        if (path == "/hold") {
            Hold();
            return;
        }
        if (path == "/worker") {
            output = std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())).c_str();
            return;
        }
        Echo();
    }

private:
    // Stays at work, outside the global lock, until the test lets one
    // request end.
    void Hold()
    {
        GlobalLockGap outside;
        seen_.holding.fetch_add(1);
        for (int endings = seen_.endings.load();;) {
            if (endings > 0 && seen_.endings.compare_exchange_weak(endings, endings - 1))
                break;
            std::this_thread::yield();
            endings = seen_.endings.load();
        }
        seen_.holding.fetch_sub(1);
    }

    void Echo()
    {
        auto line = [this](const char* name, const std::string& value) {
            output.AppendString(name).AppendChar('=');
            output.AppendString(value.c_str()).AppendChar('\n');
        };
        for (int field : {0, 1, 3, 4, 8, 12, 17, 19, 23})
            line(("f" + std::to_string(field)).c_str(), Str(cgiFields[field]));
        line("f2length", std::to_string(cgiFields[2].GetCharCount()));
        line("ip", Str(clientAddress));
        line("kind", Str(clientKind));
        line("dir", Str(documentDirectory));
        line("prefix", Str(urlPrefix));
        line("prefixPath", GetUrlPrefixPath());
        line("reference", Str(userReference));
        line("new", newUserReference ? "1" : "0");
    }

    // What Execute sets up before the reaper's mark stops it at a yield.
    void RunIntoTimeout()
    {
        localKey = "__1.2.3.4LOCAL";
        cookieKey = "__1.2.3.4COOKIE";
        seen_.localKey = Str(localKey);
        seen_.cookieKey = Str(cookieKey);
        seen_.localStore = &localStore;
        ParseCookies();
        Server()->SetVariableText(this, CText("mine"), CText("local"), CText("v"));
        seen_.transactionSource.Open();
        transactionSource = &seen_.transactionSource;
        inExplicitTransaction = true;
        connection = &seen_.connection;
        reaperEntry.killed = true;
        Yield(0);
        output = "not reached";
    }

    Observed& seen_;
};

class ScriptedServer : public TUnixApplication {
public:
    explicit ScriptedServer(Observed& seen) : seen_(seen) {}

protected:
    std::unique_ptr<TThread> CreateWorker() override
    {
        return std::make_unique<ScriptedWorker>(this, seen_);
    }

private:
    Observed& seen_;
};

class SockQueryThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadKeywordTexts();
        port_ = reservation_.Port();
        ASSERT_NE(0, port_);
        dir_.Write("header.htx", kHeader);
        dir_.Write("zvserver.ini", std::string("[Zarvo Definitions]\n") + kStanzaName + "=\n\n[" +
                                       kStanzaName + "]\nLISTENERPORT=" + std::to_string(port_) +
                                       "\nVALIDHOSTS=127.0.0.1\nTHREADPOOLSIZE=" + std::to_string(poolSize_) +
                                       "\nHEADERFILE=" +
                                       dir_.File("header.htx") + "\n");
        ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
        server_ = std::make_unique<ScriptedServer>(seen_);
        ASSERT_EQ(0, server_->OpenListener(""));
        runner_ = std::thread([this] { server_->Run(); });
    }

    void TearDown() override
    {
        TUnixApplication::RequestStop();
        if (runner_.joinable())
            runner_.join();
        server_.reset();
        TUnixApplication::ClearStopRequest();
    }

    testsupport::WireResponse Send(const std::string& path, const std::string& cookies = "",
                                   const std::string& query = "", const std::string& body = "")
    {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", path);
        if (!cookies.empty())
            client.AddPair("HTTP_COOKIE", cookies);
        if (!query.empty())
            client.AddPair("QUERY_STRING", query);
        client.SetBody(body);
        return client.Run(port_);
    }

    // The echoed line name=..., or "<none>".
    static std::string Line(const std::string& output, const std::string& name)
    {
        const std::string key = "\n" + name + "=";
        const std::string text = "\n" + output;
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return "<none>";
        const size_t start = at + key.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    int poolSize_ = 1;
    testsupport::ConfigDir dir_;
    Observed seen_;
    testsupport::PortReservation reservation_;  // held while the listener may run
    int port_ = 0;
    std::unique_ptr<ScriptedServer> server_;
    std::thread runner_;
};

TEST_F(SockQueryThreadTest, ReadsTheCgiFieldsCookiesAndPaths)
{
    testsupport::WireClient client;
    client.AddPair("QUERY_STRING", "a=1");
    client.AddPair("PATH_INFO", "/apps/test.zaf");
    client.AddPair("PATH_TRANSLATED", "/var/www/apps/test.zaf");
    client.AddPair("REQUEST_METHOD", "POST");
    client.AddPair("REMOTE_HOST", "client.example");
    client.AddPair("SERVER_NAME", "www.example");
    client.AddPair("HTTP_USER_AGENT", "Agent/1");
    client.AddPair("REMOTE_ADDR", "10.0.0.5");
    client.AddPair("HTTP_COOKIE", "a=1; Zarvo_CGIIP=10.0.0.5; Zarvo_Client=x; b=2");
    client.SetBody(std::string("p=1\0q", 5));
    const testsupport::WireResponse response = client.Run(port_);
    ASSERT_TRUE(response.ended);
    const std::string out = response.Output();
    ASSERT_EQ(0u, out.find(kHeader)) << out;
    EXPECT_EQ("a=1", Line(out, "f0"));
    EXPECT_EQ("/apps/test.zaf", Line(out, "f1"));
    EXPECT_EQ("5", Line(out, "f2length"));  // a NUL in the body is kept
    EXPECT_EQ("POST", Line(out, "f3"));
    EXPECT_EQ("client.example", Line(out, "f4"));
    EXPECT_EQ("www.example", Line(out, "f8"));
    EXPECT_EQ("Agent/1", Line(out, "f12"));
    EXPECT_EQ("10.0.0.5", Line(out, "f17"));
    // The browser's cookies end before the client kind cookie.
    EXPECT_EQ("a=1; Zarvo_CGIIP=10.0.0.5", Line(out, "f19"));
    EXPECT_EQ("x", Line(out, "f23"));
    EXPECT_EQ("x", Line(out, "kind"));
    EXPECT_EQ("10.0.0.5", Line(out, "ip"));
    EXPECT_EQ("/var/www", Line(out, "dir"));
    EXPECT_EQ("/", Line(out, "prefix"));
    EXPECT_EQ("/", Line(out, "prefixPath"));
}

TEST_F(SockQueryThreadTest, DocumentDirectoryAndUrlPrefix)
{
    const struct {
        std::string pathInfo, pathTranslated, directory, prefix, prefixPath;
    } cases[] = {
        {"/apps/test.zaf", "/var/www/apps/test.zaf", "/var/www", "/", "/"},
        {"/apps/test.zaf", "C:\\web\\apps\\test.zaf", "C:\\web\\apps", "/apps/", "/apps/"},
        {"/Apps/Test.zaf", "/srv/site/apps/test.zaf", "/srv/site", "/", "/"},
        {"/a/b/c.zaf", "/x/b/c.zaf", "/x", "/a/", "/a/"},
        {"/apps/test.zaf", "", "", "", "/"},
        {"", "/var/www/apps/test.zaf", "/var/www/apps", "/", "/"},
        // Too long for the field: no directory rather than a cut one.
        {"/t.zaf", "/" + std::string(300, 'd') + "/t.zaf", "", "", "/"},
    };
    for (const auto& c : cases) {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", c.pathInfo);
        client.AddPair("PATH_TRANSLATED", c.pathTranslated);
        const std::string out = client.Run(port_).Output();
        const std::string label = c.pathInfo + " | " + c.pathTranslated.substr(0, 40);
        EXPECT_EQ(c.directory, Line(out, "dir")) << label;
        EXPECT_EQ(c.prefix, Line(out, "prefix")) << label;
        EXPECT_EQ(c.prefixPath, Line(out, "prefixPath")) << label;
    }
}

TEST_F(SockQueryThreadTest, ClientAddressAndKindFromTheCookieHeader)
{
    const struct {
        const char* label;
        std::string cookies, address, kind, field19;
    } cases[] = {
        {"no cookie header", "", "", "", ""},
        {"kind alone", "Zarvo_Client=x", "", "x", ""},
        // A browser's own Zarvo_CGIIP comes first; the forwarding program's
        // comes last and is the one believed.
        {"forged address first", "Zarvo_CGIIP=10.9.9.9; a=1; Zarvo_CGIIP=10.0.0.5", "10.0.0.5", "",
         "Zarvo_CGIIP=10.9.9.9; a=1; Zarvo_CGIIP=10.0.0.5"},
        {"address inside another cookie's value", "a=Zarvo_CGIIP=1; Zarvo_CGIIP=10.0.0.5",
         "10.0.0.5", "", "a=Zarvo_CGIIP=1; Zarvo_CGIIP=10.0.0.5"},
    };
    for (const auto& c : cases) {
        const std::string out = Send("/echo.zaf", c.cookies).Output();
        EXPECT_EQ(c.address, Line(out, "ip")) << c.label;
        EXPECT_EQ(c.kind, Line(out, "kind")) << c.label;
        EXPECT_EQ(c.field19, Line(out, "f19")) << c.label;
    }
}

TEST_F(SockQueryThreadTest, UserReferenceThroughTheWire)
{
    const std::string known = "10.0.0.5KNOWN";
    AcquireGlobalLock();
    server_->expiringStore.SetScalarData(nullptr, "seen", known.c_str(), "1", 1, 0, nullptr);
    ReleaseGlobalLock();
    const struct {
        const char* label;
        std::string cookies, query;
        bool kept;
    } cases[] = {
        {"missing", "Zarvo_CGIIP=10.0.0.5", "", false},
        {"known cookie", "Zarvo_UserReference=" + known + "; Zarvo_CGIIP=10.0.0.5", "", true},
        {"known argument", "Zarvo_CGIIP=10.0.0.5", "_UserReference=" + known, true},
        {"unknown", "Zarvo_UserReference=10.0.0.5NEW; Zarvo_CGIIP=10.0.0.5", "", false},
        {"with CR LF", "Zarvo_CGIIP=10.0.0.5", "_UserReference=" + known + "%0D%0AX:1", false},
        {"too long", "Zarvo_CGIIP=10.0.0.5", "_UserReference=10.0.0.5" + std::string(95, 'L'),
         false},
        // Someone else's reference with a forged address cookie in front of
        // the forwarding program's.
        {"forged client address", "Zarvo_CGIIP=10.0.0.5; Zarvo_UserReference=" + known +
         "; Zarvo_CGIIP=10.0.0.6", "", false},
    };
    for (const auto& c : cases) {
        const std::string out = Send("/echo.zaf", c.cookies, c.query).Output();
        const std::string reference = Line(out, "reference");
        if (c.kept) {
            EXPECT_EQ(known, reference) << c.label;
            EXPECT_EQ("0", Line(out, "new")) << c.label;
        } else {
            EXPECT_EQ("1", Line(out, "new")) << c.label;
            EXPECT_NE(known, reference) << c.label;
            EXPECT_EQ(std::string::npos, reference.find_first_of("\r\n;")) << c.label;
        }
    }
}

TEST_F(SockQueryThreadTest, AThrowingRequestGetsTheErrorPageAndTheWorkerGoesOn)
{
    const testsupport::WireResponse failed = Send("/throw");
    ASSERT_TRUE(failed.ended);
    const std::string page = failed.Output();
    EXPECT_EQ(0u, page.find(kHeader)) << page;
    EXPECT_NE(std::string::npos, page.find("<h3>Error</h3>")) << page;
    // The exception's own text goes to the log, not to the client.
    EXPECT_EQ(std::string::npos, page.find("inner detail"));
    EXPECT_NE(std::string::npos, dir_.Log().find("inner detail"));

    // The one worker gave the lock up and serves the next request.
    const testsupport::WireResponse next = Send("/echo.zaf", "", "n=2");
    ASSERT_TRUE(next.ended);
    EXPECT_EQ("n=2", Line(next.Output(), "f0"));
}

TEST_F(SockQueryThreadTest, TimeoutSendsThePageAndLeavesNothingOpen)
{
    const testsupport::WireResponse response = Send("/timeout", "c1=v; Zarvo_CGIIP=1.2.3.4");
    EXPECT_FALSE(response.ended);  // the time-out page has no end message
    EXPECT_EQ("Content-Type: text/html\n\n<HTML><HEAD><TITLE>Request Timed Out</TITLE></HEAD>"
              "<BODY><H3>Request Timed Out</H3>Your request could not be completed within the "
              "time allowed by the application server.</BODY></HTML>",
              response.Output());

    // The worker holds the lock until the request has ended, so this waits.
    AcquireGlobalLock();
    EXPECT_EQ(1, seen_.transactionSource.rollbacks);
    EXPECT_FALSE(seen_.transactionSource.IsInTransaction());
    EXPECT_FALSE(seen_.transactionSource.IsInUse());
    EXPECT_EQ(nullptr, seen_.connection.GetOwner());
    EXPECT_FALSE(seen_.localKey.empty());
    ASSERT_NE(nullptr, seen_.localStore);
    EXPECT_FALSE(const_cast<VariableStore*>(seen_.localStore)->KeyExists(seen_.localKey.c_str()));
    EXPECT_FALSE(server_->permanentStore.KeyExists(seen_.cookieKey.c_str()));
    EXPECT_FALSE(TThread::IsNoYield());
    ReleaseGlobalLock();

    const testsupport::WireResponse next = Send("/echo.zaf");
    EXPECT_TRUE(next.ended);
}

TEST_F(SockQueryThreadTest, TimeoutPageFromTheTimeoutHtmlFile)
{
    const std::string file = dir_.Write("timeout.htm", "<p>Too slow</p>");
    AcquireGlobalLock();
    server_->SetSystemVariable(CText("timeoutHtml"), CText(file.c_str()));
    ReleaseGlobalLock();
    EXPECT_EQ("Content-Type: text/html\n\n<p>Too slow</p>", Send("/timeout").Output());
}

TEST_F(SockQueryThreadTest, TooManyArgumentsIsABadConnection)
{
    WireLimits limits = GetWireLimits();
    const WireLimits saved = limits;
    limits.maxArguments = 4;
    SetWireLimits(limits);
    const testsupport::WireResponse refused = Send("/echo.zaf", "", "a=1&b=2&c=3", "d=4&e=5");
    const testsupport::WireResponse allowed = Send("/echo.zaf", "", "a=1&b=2", "d=4&e=5");
    SetWireLimits(saved);
    EXPECT_FALSE(refused.ended);
    EXPECT_TRUE(refused.outputs.empty());
    EXPECT_TRUE(allowed.ended);
    EXPECT_EQ("a=1&b=2", Line(allowed.Output(), "f0"));
}

// Reads from a plain handle until text has come; false when the peer closed
// or nothing came for about 10 seconds first.
bool ReceivesText(int handle, const std::string& text)
{
    std::string received;
    while (received.find(text) == std::string::npos) {
        const std::string piece = testsupport::ReceiveRaw(handle, 1);
        if (piece.empty())
            return false;
        received += piece;
    }
    return true;
}

TEST_F(SockQueryThreadTest, PeersWhoseRequestsAreNotWholeHoldNoWorker)
{
    // The only worker waits for new connections itself while it is idle. A
    // peer that has sent nothing, or part of its request, must go to an
    // accept thread to be read on, and the part read must not be lost, or
    // nobody else is served.
    testsupport::RawHandle silent(testsupport::ConnectRaw(port_));
    const std::string half = testsupport::RequestBytes("", "/half");
    testsupport::RawHandle halfSent(testsupport::ConnectRaw(port_));
    ASSERT_TRUE(testsupport::SendRaw(halfSent.Get(), half.substr(0, half.size() / 2)));

    const testsupport::WireResponse served = Send("/served");
    ASSERT_TRUE(served.ended);
    EXPECT_EQ("/served", Line(served.Output().substr(std::strlen(kHeader)), "f1"));

    // Completed now, their requests are answered as well.
    ASSERT_TRUE(testsupport::SendRaw(halfSent.Get(), half.substr(half.size() / 2)));
    EXPECT_TRUE(ReceivesText(halfSent.Get(), "f1=/half\n"));
    ASSERT_TRUE(testsupport::SendRaw(silent.Get(), testsupport::RequestBytes("", "/silent")));
    EXPECT_TRUE(ReceivesText(silent.Get(), "f1=/silent\n"));
}

TEST_F(SockQueryThreadTest, APeerThatAcknowledgesLateOrInPiecesHoldsNoWorker)
{
    // The worker waits a moment for the acknowledgement of an answer's
    // output itself. A peer that sends it late, or only part of it, must
    // get its end message from an accept thread all the same, while the
    // only worker goes on to the next request.
    const auto number = testsupport::WireNumber;
    const std::string ackMessage = "DRIP" + number(4) + number(1) + "0" + "END!";
    const std::string ack = number(ackMessage.size()) + ackMessage;
    const std::string endMessage = "DRIP" + number(7) + "END!";

    testsupport::RawHandle late(testsupport::ConnectRaw(port_));
    ASSERT_TRUE(testsupport::SendRaw(late.Get(), testsupport::RequestBytes("", "/late")));
    ASSERT_TRUE(ReceivesText(late.Get(), "f1=/late\n"));
    testsupport::RawHandle pieces(testsupport::ConnectRaw(port_));
    ASSERT_TRUE(testsupport::SendRaw(pieces.Get(), testsupport::RequestBytes("", "/pieces")));
    ASSERT_TRUE(ReceivesText(pieces.Get(), "f1=/pieces\n"));
    ASSERT_TRUE(testsupport::SendRaw(pieces.Get(), ack.substr(0, 20)));

    const testsupport::WireResponse served = Send("/served");
    ASSERT_TRUE(served.ended);
    EXPECT_EQ("/served", Line(served.Output().substr(std::strlen(kHeader)), "f1"));

    ASSERT_TRUE(testsupport::SendRaw(late.Get(), ack));
    ASSERT_TRUE(testsupport::SendRaw(pieces.Get(), ack.substr(20)));
    const std::string lateRest = testsupport::ReceiveRawUntilClose(late.Get());
    const std::string piecesRest = testsupport::ReceiveRawUntilClose(pieces.Get());
    EXPECT_NE(std::string::npos, lateRest.find(endMessage));
    EXPECT_NE(std::string::npos, piecesRest.find(endMessage));
}

class SockQueryThreadPoolTest : public SockQueryThreadTest {
protected:
    SockQueryThreadPoolTest() { poolSize_ = 4; }

    // Sends count requests one after another, adding the worker that
    // answered each to workers.
    void ServeOneAfterAnother(int count, std::set<std::string>& workers)
    {
        for (int i = 0; i < count; ++i) {
            const testsupport::WireResponse response = Send("/worker");
            ASSERT_TRUE(response.ended);
            workers.insert(response.Output().substr(std::strlen(kHeader)));
        }
    }
};

TEST_F(SockQueryThreadPoolTest, RequestsOneAtATimeKeepToTheMostRecentlyIdleWorker)
{
    // Served in the order the workers went idle, one request after another
    // would go to each of the four in turn, each one's memory long out of the
    // caches. The worker that just answered waits again before the next
    // request mostly; a request that comes first goes to another, so allow
    // a few of those.
    std::set<std::string> workers;
    ASSERT_NO_FATAL_FAILURE(ServeOneAfterAnother(24, workers));
    EXPECT_LT(workers.size(), 4u);
    // The stop (TearDown) ends the workers waiting for their turn as well.
}

TEST_F(SockQueryThreadPoolTest, WorkersAtWorkMakeRoomAtTheListenerUntilTheLoadIsOver)
{
    // Four requests at work at once: every worker is alive and busy.
    std::vector<std::thread> peers;
    const auto startHolds = [&] {
        for (int i = 0; i < 4; ++i)
            peers.emplace_back([this] { EXPECT_TRUE(Send("/hold").ended); });
        ASSERT_TRUE(testsupport::SpinUntil([&] { return seen_.holding.load() == 4; }));
    };
    const auto endOne = [&](int stillHolding) {
        seen_.endings.fetch_add(1);
        ASSERT_TRUE(testsupport::SpinUntil([&] { return seen_.holding.load() == stillHolding; }));
    };
    startHolds();
    // A worker that comes back while others are at work waits at the
    // listener for the next connection, one for each worker still at work:
    // three at work leave room for the first that comes back, two for the
    // second as well.
    endOne(3);
    ASSERT_TRUE(testsupport::SpinUntil([&] { return server_->ListeningWorkers() == 1; }));
    endOne(2);
    ASSERT_TRUE(testsupport::SpinUntil([&] { return server_->ListeningWorkers() == 2; }));
    endOne(1);
    endOne(0);
    for (std::thread& peer : peers)
        peer.join();
    peers.clear();
    // With nothing at work, all but one go back into the line, and a light
    // load keeps to the most recently idle again.
    ASSERT_TRUE(testsupport::SpinUntil([&] { return server_->ListeningWorkers() == 1; }));
    std::set<std::string> workers;
    ASSERT_NO_FATAL_FAILURE(ServeOneAfterAnother(12, workers));
    EXPECT_LT(workers.size(), 4u);
    // None of them was lost on the way: four requests are at work at once
    // again.
    startHolds();
    seen_.endings.fetch_add(4);
    for (std::thread& peer : peers)
        peer.join();
}

}  // namespace
