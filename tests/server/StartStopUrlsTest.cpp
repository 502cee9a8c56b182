// The start-up and shutdown URL machine against a loopback HTTP server, the
// request test it gives request execution, the identity of the server's own
// fetches, and the settings Initialize reads for it.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "StoreValues.h"

#include "metatags/KeywordTexts.h"
#include "server/UnixApplication.h"
#include "support/ConfigDir.h"
#include "support/HttpTestServer.h"
#include "support/StoreClock.h"

namespace {

using testsupport::TestHttpServer;

// No test here compares the body "started"; the tests only need a complete answer, which shows up
// as a change of state and a log line.
constexpr const char kAnswer[] = "HTTP/1.0 200 OK\r\n\r\nstarted";

// The path is appended as it stands, so it must bring its own leading slash. The port is known
// only once the server object exists, which is why each test builds its URLs at run time.
std::string Url(const TestHttpServer& http, const char* path)
{
    return "http://127.0.0.1:" + http.PortText() + path;
}

using servertest::Has;
using servertest::Put;

// Each test gets a fresh app and moves its state machine by hand, one StepStartStopUrls call at a
// time. The first argument is false while the server runs and true once it is to stop; the second,
// when true, makes the call the expiry thread's.
class StartStopUrlsTest : public ::testing::Test {
protected:
    StartStopUrlsTest() { LoadKeywordTexts(); }
    int32_t State() const { return app.startStop.state.load(); }

    // Declared before app, so the directory exists when app is constructed and outlives it on
    // destruction.
    testsupport::ConfigDir config;
    TUnixApplication app;
};

TEST_F(StartStopUrlsTest, EmptyUrlsSkipBothFetchesAndTheExpiryThreadPurges)
{
    // The two variables differ in VAR_TRANSIENT: the purge must remove the flagged one and leave
    // the one with flags 0.
    Put(app.expiringStore, "temporary", "user", "gone", VAR_TRANSIENT);
    Put(app.expiringStore, "kept", "user", "stays");

    // Nothing is to be sent: a request before the first step runs.
    EXPECT_TRUE(app.IsRequestAccepted(CText("/page.zaf")));
    // With no URL there is no waiting state in between, so one step leads straight to accepting.
    // The steps return false until the purge has run.
    EXPECT_FALSE(app.StepStartStopUrls(false));
    EXPECT_EQ(TStartStopUrls::kAccepting, State());
    EXPECT_TRUE(Has(config.Log(), "INFO       Skipped empty startup URL.\n"));
    EXPECT_TRUE(Has(config.Log(), "INFO       Started accepting user requests.\n"));

    EXPECT_FALSE(app.StepStartStopUrls(true));
    EXPECT_EQ(TStartStopUrls::kShutdownDone, State());
    EXPECT_TRUE(Has(config.Log(), "INFO       Stopped accepting user requests.\n"));
    EXPECT_TRUE(Has(config.Log(), "INFO       Skipped empty shutdown URL.\n"));
    // Only the expiry thread purges; the main thread's steps wait for it.
    EXPECT_FALSE(app.StepStartStopUrls(true));
    EXPECT_TRUE(app.expiringStore.VariableExists("temporary", "user"));

    // The state is already kShutdownDone, so the expiry thread's call purges although its first
    // argument is false. Its true result is the sign that the machine has finished.
    EXPECT_TRUE(app.StepStartStopUrls(false, true));
    EXPECT_EQ(TStartStopUrls::kPurged, State());
    EXPECT_TRUE(Has(config.Log(), "INFO       Purging non-persistent variables.\n"));
    EXPECT_FALSE(app.expiringStore.VariableExists("temporary", "user"));
    EXPECT_TRUE(app.expiringStore.VariableExists("kept", "user"));
}

TEST_F(StartStopUrlsTest, StartupUrlSentThenReceivedOpensTheServerToEveryRequest)
{
    // Held by pointer so that the test chooses the moment of the answer by destroying the server.
    auto http = std::make_unique<TestHttpServer>(kAnswer, true);  // answers when reset
    app.startStop.startupUrl = Url(*http, "/startup/init.zaf").c_str();

    // Before the URL is sent only empty paths run.
    EXPECT_FALSE(app.IsRequestAccepted(CText("/startup/init.zaf")));
    EXPECT_TRUE(app.IsRequestAccepted(CText("")));
    EXPECT_FALSE(app.StepStartStopUrls(false));
    ASSERT_EQ(TStartStopUrls::kStartupSent, State());
    // Initialize was not called, so the 60 seconds are the time-out a new app starts with.
    EXPECT_TRUE(Has(config.Log(), "INFO       Sent startup URL = " + Url(*http, "/startup/init.zaf") +
                                      ", waiting for 60 seconds.\n"));
    const std::string request = http->Request();
    EXPECT_TRUE(Has(request, "GET /startup/init.zaf HTTP/1.0\r\n")) << request;
    CText version;
    CText platform;
    // Version and platform come from the app itself, so the expected User-Agent line follows them
    // when they change.
    app.GetVersionText(version);
    app.GetPlatformText(platform);
    EXPECT_TRUE(Has(request, std::string("User-Agent: Zarvo Application Server/") +
                                 version.GetString() + " (" + platform.GetString() + ")\r\n"))
        << request;

    // While waiting only the start-up URL's own request (and empty paths) run.
    EXPECT_TRUE(app.IsRequestAccepted(CText("/startup/init.zaf")));
    EXPECT_TRUE(app.IsRequestAccepted(CText("")));
    EXPECT_FALSE(app.IsRequestAccepted(CText("/other.zaf")));
    // The path is compared with case, so another spelling of the start-up path stays shut out.
    EXPECT_FALSE(app.IsRequestAccepted(CText("/STARTUP/init.zaf")));

    http.reset();  // answers, closes and joins: the answer is waiting now
    EXPECT_FALSE(app.StepStartStopUrls(false));
    EXPECT_EQ(TStartStopUrls::kAccepting, State());
    EXPECT_TRUE(Has(config.Log(), "INFO       Received startup URL.\n"));
    EXPECT_TRUE(app.IsRequestAccepted(CText("/other.zaf")));
}

TEST_F(StartStopUrlsTest, StartupUrlWithoutAnswerTimesOutAfterTheSetting)
{
    // The clock is set before the first step so that the time of sending is taken from it; the
    // wait then passes without sleeping.
    testsupport::StoreClock clock(1000);
    TestHttpServer http(kAnswer, true);
    app.startStop.startupUrl = Url(http, "/init.zaf").c_str();
    // Ticks run at 60 a second, so 120 stands for 2 seconds.
    app.startStop.timeoutTicks = 120;

    app.StepStartStopUrls(false);
    ASSERT_EQ(TStartStopUrls::kStartupSent, State());
    http.Request();
    clock.Advance(2);  // 120 ticks: not more than the time-out yet
    app.StepStartStopUrls(false);
    EXPECT_EQ(TStartStopUrls::kStartupSent, State());
    // Now 3 seconds or 180 ticks have passed, which is more than 120. The server opens although no
    // answer came: a silent start-up page delays requests but does not block them for good.
    clock.Advance(1);
    app.StepStartStopUrls(false);
    EXPECT_EQ(TStartStopUrls::kAccepting, State());
    EXPECT_TRUE(Has(config.Log(), "WARNING    Timed out on startup URL.\n"));
    EXPECT_TRUE(Has(config.Log(), "INFO       Started accepting user requests.\n"));
}

TEST_F(StartStopUrlsTest, AUrlThatCannotBeSentCountsAsAnswered)
{
    // One URL has a scheme the fetcher refuses and the other has no scheme. Each must pass its
    // sending state within a single step, or a wrong setting would hold up the start or the stop
    // for the whole time-out.
    app.startStop.startupUrl = "ftp://127.0.0.1/init.zaf";
    app.startStop.shutdownUrl = "no url at all";
    app.StepStartStopUrls(false);
    EXPECT_EQ(TStartStopUrls::kAccepting, State());
    EXPECT_TRUE(Has(config.Log(), "WARNING    Error sending startup URL = ftp://127.0.0.1/init.zaf.\n"));
    app.StepStartStopUrls(true);
    EXPECT_EQ(TStartStopUrls::kShutdownDone, State());
    EXPECT_TRUE(Has(config.Log(), "WARNING    Error sending shutdown URL = no url at all.\n"));
}

TEST_F(StartStopUrlsTest, ShutdownUrlRunsAloneUntilItIsAnswered)
{
    auto http = std::make_unique<TestHttpServer>(kAnswer, true);  // answers when reset
    app.startStop.shutdownUrl = Url(*http, "/bye.zaf").c_str();
    // The start-up URL is empty, so this step alone brings the server to accepting, from where the
    // shutdown can begin.
    app.StepStartStopUrls(false);
    ASSERT_EQ(TStartStopUrls::kAccepting, State());

    app.StepStartStopUrls(true);
    ASSERT_EQ(TStartStopUrls::kShutdownSent, State());
    EXPECT_TRUE(Has(http->Request(), "GET /bye.zaf HTTP/1.0\r\n"));
    EXPECT_TRUE(app.IsRequestAccepted(CText("/bye.zaf")));
    EXPECT_FALSE(app.IsRequestAccepted(CText("/other.zaf")));

    http.reset();
    app.StepStartStopUrls(true);
    EXPECT_EQ(TStartStopUrls::kShutdownDone, State());
    EXPECT_TRUE(Has(config.Log(), "INFO       Received shutdown URL.\n"));
    // Once answered, the shutdown URL loses its exception too, and just empty paths still run.
    EXPECT_FALSE(app.IsRequestAccepted(CText("/bye.zaf")));
    EXPECT_TRUE(app.IsRequestAccepted(CText("")));
}

TEST_F(StartStopUrlsTest, ASetUserAgentAndSenderNameTheFetches)
{
    app.SetSystemVariable(CText("userAgent"), CText("Probe/1"));
    app.SetSystemVariable(CText("mailDefaultFrom"), CText("ops@example.com"));
    CText agent;
    CText from;
    // Both settings replace what the server would send by itself; without userAgent the fetches
    // carry the server's name, version and platform.
    app.GetUrlFetchIdentity(nullptr, agent, from);
    EXPECT_STREQ("Probe/1", agent.GetString());
    EXPECT_STREQ("ops@example.com", from.GetString());
}

TEST_F(StartStopUrlsTest, InitializeReadsTheTimeoutAndTheBlockingSwitches)
{
    struct Case {
        const char* timeout;
        int64_t ticks;
        const char* blocking;
        bool blocks;
    };
    // The setting is in seconds and is stored times 60: "2" gives 120. An empty text gives the
    // default of 3600, while "0" stays 0 and does not fall back to it. For blocking, "true" and
    // "TRUE" switch it on but the mixed "True" does not.
    const Case cases[] = {
        {"", 3600, "true", true},
        {"2", 120, "TRUE", true},
        {"0", 0, "True", false},
        {"60", 3600, "", false},
    };
    // The same app is initialized again for each case, so a value left over from the case before
    // would show: the last one must bring 0 ticks back to 3600.
    for (const Case& c : cases) {
        app.SetSystemVariable(CText("startstopTimeout"), CText(c.timeout));
        app.SetSystemVariable(CText("transactionBlocking"), CText(c.blocking));
        app.SetSystemVariable(CText("startupUrl"), CText("http://127.0.0.1:1/a.zaf"));
        ASSERT_TRUE(app.Initialize("Start_Stop_Test"));
        EXPECT_EQ(c.ticks, app.startStop.timeoutTicks) << c.timeout;
        EXPECT_EQ(c.blocks, app.transactionBlocking) << c.blocking;
        EXPECT_STREQ("http://127.0.0.1:1/a.zaf", app.startStop.startupUrl.GetString());
        // Initialize just stores the URL; sending is left to the first step.
        EXPECT_EQ(TStartStopUrls::kNothingSent, State());
    }
}

}  // namespace
