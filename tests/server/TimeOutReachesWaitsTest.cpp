// A request past queryTimeout is answered with the time-out page whatever it
// waits for, its worker is free again, and a stop ends within its bound with
// the dump written even while a request still waits, and on one processor a
// waiting request lets the next one start: the real program, the
// wire client and real peers (held file replies, silent peers, a SQLite
// query that never ends, the Oracle stand-in, a sleeping program).

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "appfiles/JavaAction.h"
#include "appfiles/MailAction.h"
#include "datasources/UnixQueryAction.h"
#include "dbactions/DirectDBMSAction.h"
#include "support/LoopbackListener.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/appfiles/TreeBuilder.h"
#include "tests/datasources/OdbcTestDatabases.h"

namespace {

using appfiletest::TreeBuilder;
using Clock = std::chrono::steady_clock;

constexpr int kQueryTimeout = 2;
// The main loop marks a request at its deadline within a second; the answer
// follows the mark within this many seconds.
constexpr int kAnswerBound = 3;

template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A peer that takes every connection and never says a word. It accepts and
// keeps them: a connection left unaccepted in a listen queue is not a peer
// that holds a conversation, and some network stacks treat it apart.
class SilentPeer {
public:
    SilentPeer()
        : thread_([this] {
              while (std::unique_ptr<Socket> connection = listener_.Accept())
                  held_.push_back(std::move(connection));
          })
    {
    }
    ~SilentPeer()
    {
        listener_.Shutdown();
        thread_.join();
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool IsOpen() const { return listener_.IsOpen(); }
    std::string PortText() const { return listener_.PortText(); }

private:
    testsupport::LoopbackListener listener_;
    std::vector<std::unique_ptr<Socket>> held_;  // touched by the thread alone until it ends
    std::thread thread_;
};

class TimeOutReachesWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Silent peers, one for each kind that talks to one; the mail
        // server is a setting of the server.
        ASSERT_TRUE(silentJava.IsOpen() && silentMail.IsOpen() && silentWeb.IsOpen());
        server.SetKey("MAILPORT", silentMail.PortText());
        odbctest::PrepareOdbcConfig();
        server.SetEnvironment("ODBCINI", odbctest::Env("ODBCINI"));
        server.SetEnvironment("ZARVO_OCI_LIBRARY", ZARVO_TEST_OCI_LIBRARY);
        server.SetKey("QUERYTIMEOUT", std::to_string(kQueryTimeout));
        server.SetKey("THREADPOOLSIZE", "8");
        server.SetKey("VARCACHEPATH", dir.Path().string());
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
        std::ofstream(server.ConfigPath() + "/timeout.html") << "Too slow";
        started = server.StartServing();
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    // A page that shows text (its tags expanded) after its actions.
    static void Show(TreeBuilder& tree, const char* text, const char* name = "Show")
    {
        tree.Add(tree.Root(), kActionNull, name)->Action->ResultsOutput = text;
    }
    // The client for the page: the document directory is dir, file
    // requests for anything but the page are held.
    std::unique_ptr<testsupport::WireClient> Client(TreeBuilder& tree, const std::string& name)
    {
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string path = dir.File(name + ".zaf");
        EXPECT_EQ(appfiletest::Save(file, path), kAppFileOk);
        auto client = std::make_unique<testsupport::WireClient>();
        client->AddPair("PATH_INFO", "/app/" + name + ".zaf");
        client->AddPair("PATH_TRANSLATED", dir.File("app/" + name + ".zaf"));
        client->AddFile(dir.File("app/" + name + ".zaf"), testsupport::TempDir::ReadPath(path));
        client->HoldUnknownFiles();
        return client;
    }
    // Sends a page that includes name.txt, a file the web server holds
    // back; asked runs when the server asks for it. The page is answered at
    // its time-out.
    std::future<testsupport::WireResponse> SendHeldPage(const std::string& name,
                                                         std::function<void()> asked)
    {
        TreeBuilder tree;
        Show(tree, ("<@INCLUDE FILE=" + name + ".txt>").c_str());
        std::shared_ptr<testsupport::WireClient> client = Client(tree, name);
        client->HoldUnknownFiles([asked](const std::string&) { asked(); });
        return std::async(std::launch::async, [this, client] { return client->Run(server.Port()); });
    }
    std::string Body(const testsupport::WireResponse& response)
    {
        const std::string output = response.Output();
        const size_t body = output.find("\n\n");
        return body == std::string::npos ? output : output.substr(body + 2);
    }
    // count pages that show "served", sent at once under names from prefix:
    // each is answered.
    void ExpectPlainPagesServedAtOnce(size_t count, const std::string& prefix)
    {
        std::vector<std::future<std::string>> pages;
        for (size_t i = 0; i < count; ++i) {
            TreeBuilder tree;
            Show(tree, "served");
            std::shared_ptr<testsupport::WireClient> client = Client(tree, prefix + std::to_string(i));
            pages.push_back(std::async(std::launch::async,
                                       [this, client] { return Body(client->Run(server.Port())); }));
        }
        for (auto& page : pages)
            EXPECT_EQ(page.get(), "served");
    }

    SilentPeer silentJava;
    SilentPeer silentMail;
    SilentPeer silentWeb;
    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
};

TEST_F(TimeOutReachesWaits, EveryWaitKindAnswersWithTheTimeOutPageAndFreesItsWorker)
{
    const std::string sleeper = dir.File("sleeper.sh");
    std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 60\n";
    ::chmod(sleeper.c_str(), 0700);
    const std::string javaPort = silentJava.PortText();
    const std::string never =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

    const struct {
        const char* kind;
        std::function<void(TreeBuilder&)> build;
    } kinds[] = {
        {"file request held by the web server",
         [](TreeBuilder& tree) { Show(tree, "<@INCLUDE FILE=held.txt>"); }},
        {"ODBC statement that never ends",
         [&](TreeBuilder& tree) {
             TActionNode* node = tree.Add(tree.Root(), kActionCustom, "Count");
             DataSourceRef& reference = As<TSourceSpecification>(node).GetReference();
             reference.Kind = kSourceKindOdbc;
             reference.DataSourceName = "SQLite";
             reference.Host = "ZarvoSqlite";
             As<TCustomSpecification>(node).Custom = never.c_str();
         }},
        {"Oracle statement that never ends",
         [&](TreeBuilder& tree) {
             TActionNode* node = tree.Add(tree.Root(), kActionCustom, "Never");
             DataSourceRef& reference = As<TSourceSpecification>(node).GetReference();
             reference.Kind = kSourceKindOracle;
             reference.DataSourceName = "Test";
             reference.Host = dir.File("oracle.db").c_str();
             reference.UserName = "zvuser";
             reference.Password = "zvpass";
             reference.UseDevelopmentDataSource = 1;
             As<TCustomSpecification>(node).Custom = "SELECT 1 /*never*/";
         }},
        {"command-line program that sleeps",
         [&](TreeBuilder& tree) {
             auto& run = As<TUnixQuerySpecification>(tree.Add(tree.Root(), kActionCommandLine, "Run"));
             run.Kind = kExternalKindCommandLine;
             run.Command = sleeper.c_str();
         }},
        {"Java peer that never answers",
         [&](TreeBuilder& tree) {
             auto& java = As<TJavaQuerySpecification>(tree.Add(tree.Root(), kActionJava, "Call"));
             java.Kind = TJavaQuerySpecification::kBean;
             java.ClassName = "com.example.Bean";
             java.JavaServer = "127.0.0.1";
             java.JavaServerPort = javaPort.c_str();
         }},
        {"SMTP peer that never answers",
         [&](TreeBuilder& tree) {
             auto& mail = As<TEmailSpecification>(tree.Add(tree.Root(), kActionMail, "Send"));
             mail.From = "server@example.com";
             mail.To = "ann@example.com";
         }},
        {"@URL to a silent listener",
         [&](TreeBuilder& tree) {
             Show(tree, ("<@URL LOCATION=\"http://127.0.0.1:" + silentWeb.PortText() + "/page\">").c_str());
         }},
    };

    // All at once, each on a worker of its own.
    struct Outcome {
        std::string body;
        double seconds = 0;
    };
    std::vector<std::future<Outcome>> outcomes;
    int n = 0;
    for (const auto& kind : kinds) {
        TreeBuilder tree;
        kind.build(tree);
        Show(tree, "finished", "Finish");
        std::shared_ptr<testsupport::WireClient> client = Client(tree, "wait" + std::to_string(++n));
        outcomes.push_back(std::async(std::launch::async, [this, client] {
            const Clock::time_point start = Clock::now();
            const testsupport::WireResponse response = client->Run(server.Port());
            return Outcome{Body(response), SecondsSince(start)};
        }));
    }
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome outcome = outcomes[i].get();
        EXPECT_EQ(outcome.body, "Too slow") << kinds[i].kind << "\n" << server.Output();
        EXPECT_LE(outcome.seconds, kQueryTimeout + 1 + kAnswerBound) << kinds[i].kind;
        std::printf("[ measured ] %s: answered after %.1f s\n", kinds[i].kind, outcome.seconds);
    }

    // Every worker is free again: as many plain pages at once are served.
    ExpectPlainPagesServedAtOnce(outcomes.size(), "next");
}

// The same server on one processor, so with one work slot.
class TimeOutReachesWaitsOnOneProcessor : public TimeOutReachesWaits {
protected:
    void SetUp() override
    {
        // The server inherits the processors of the thread that starts it.
        cpu_set_t all;
        CPU_ZERO(&all);
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        TimeOutReachesWaits::SetUp();
        ::sched_setaffinity(0, sizeof all, &all);
    }
};

// A request that waits for the web server lends its slot out: a second
// request starts and reaches its own wait while the first still waits.
// Had the first kept the slot, the second would start only once the first
// was answered (at its time-out).
TEST_F(TimeOutReachesWaitsOnOneProcessor, AWaitingRequestLetsTheNextOneStart)
{
    std::promise<void> firstAsked;
    std::future<testsupport::WireResponse> firstResponse =
        SendHeldPage("first", [&firstAsked] { firstAsked.set_value(); });
    ASSERT_EQ(firstAsked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::promise<bool> secondAsked;
    std::future<testsupport::WireResponse> secondResponse = SendHeldPage("second", [&] {
        secondAsked.set_value(firstResponse.wait_for(std::chrono::seconds(0)) == std::future_status::timeout);
    });
    std::future<bool> asked = secondAsked.get_future();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(asked.get()) << "the second request started only after the first was answered";

    EXPECT_EQ(Body(firstResponse.get()), "Too slow");
    EXPECT_EQ(Body(secondResponse.get()), "Too slow");
}

// With one slot and eight workers, the worker holding the slot goes on
// from request to request while the others wait idle: many pages at once are
// all served, and a stop ends the idle workers as well.
TEST_F(TimeOutReachesWaitsOnOneProcessor, ManyPagesAtOnceAreServedAndTheStopEndsEveryWorker)
{
    ExpectPlainPagesServedAtOnce(24, "many");

    const Clock::time_point stop = Clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    started = false;
    EXPECT_LE(SecondsSince(stop), kAnswerBound) << server.Output();
}

TEST_F(TimeOutReachesWaits, AStopWithARequestStillWaitingEndsInTimeWithTheDumpWritten)
{
    std::promise<void> asked;
    std::future<testsupport::WireResponse> response = SendHeldPage("held", [&asked] { asked.set_value(); });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    const Clock::time_point stop = Clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    started = false;
    const double seconds = SecondsSince(stop);
    std::printf("[ measured ] stop with a waiting request: %.1f s\n", seconds);
    // Up to queryTimeout for the request, a reaper pass each second, the
    // answer.
    EXPECT_LE(seconds, kQueryTimeout + 1 + kAnswerBound);
    EXPECT_EQ(Body(response.get()), "Too slow");
    EXPECT_TRUE(std::filesystem::exists(dir.File(std::string(testsupport::ServerProcess::kName) + ".dump")))
        << server.Output();
}

}  // namespace
