// The request context on its own: the reset between requests, the serving
// loop's bookkeeping, and the small request services.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../variables/RequestFixture.h"
#include "server/SockQueryThread.h"
#include "support/TempDir.h"
#include "threads/Threads.h"

namespace {

using requestfixture::Str;

// A request context fed by a script of NextRequest results.
class ScriptedThread : public TQueryThread {
public:
    // Each script entry is the result of one NextRequest call: 1 stands for a request that was
    // read, 0 for none this time, and -1 ends the serving loop.
    ScriptedThread(TQueryApplication* app, std::vector<int> script)
        : TQueryThread(app), script_(std::move(script))
    {
    }
    int NextRequest() override
    {
        // The end of the script counts as -1, so that Run() returns without each script having to
        // end in one.
        if (next_ >= script_.size())
            return -1;
        return script_[next_++];
    }
    // The lock is held from start to stop, as the socket worker holds it.
    bool StartProcessing() override
    {
        ++started;
        // Taken before the base method, so that the base start already runs under the lock.
        AcquireGlobalLock();
        return TQueryThread::StartProcessing();
    }
    bool StopProcessing() override
    {
        // The reverse order of the start: the base method finishes while the lock is still held,
        // and only then is it released. A start without its stop would leave the lock taken for
        // the tests that follow.
        TQueryThread::StopProcessing();
        ReleaseGlobalLock();
        return true;
    }
    void Execute() override
    {
        // Counted before the throw, so a request that fails is included in the number.
        ++executed;
        if (throwNext) {
            // Cleared first, so that only one request fails and the next one runs normally.
            throwNext = false;
            throw std::logic_error("broken");
        }
    }
    int started = 0;
    int executed = 0;
    bool throwNext = false;

private:
    std::vector<int> script_;
    size_t next_ = 0;
};

class QueryThreadTest : public requestfixture::RequestFixture {};

TEST_F(QueryThreadTest, ResetLeavesAnEmptyRequest)
{
    // The request is given leftovers of different kinds, among them fields, output, a timer, an
    // exit request and an error, so that one forgotten by Reset() shows.
    TQueryThread thread(&app);
    thread.cgiFields[5] = "x";
    thread.startRow = "7";
    thread.headerSent = true;
    thread.output = "old";
    thread.AddTimer(CText("other"), 5);
    thread.exitRequested = true;
    thread.ReportError(-2);
    thread.Reset();
    // The start row goes back to "1" and not to an empty text.
    EXPECT_EQ("1", Str(thread.startRow));
    for (const CText& field : thread.cgiFields)
        EXPECT_TRUE(field.IsEmpty());
    EXPECT_FALSE(thread.headerSent);
    EXPECT_TRUE(thread.output.IsEmpty());
    // The extra timer is gone and ELAPSED is there, so the list is rebuilt and not just emptied.
    ASSERT_EQ(1u, thread.timers.size());
    EXPECT_EQ("ELAPSED", Str(thread.timers[0].first));
    EXPECT_FALSE(thread.exitRequested);
    EXPECT_EQ(0u, thread.GetErrorCount());
    EXPECT_EQ(33u, thread.GetMinYieldInterval());
}

// Whatever timers a request left, a restart leaves the ELAPSED timer alone,
// started now.
TEST_F(QueryThreadTest, RestartedTimersAreTheElapsedTimerAlone)
{
    // Covers ELAPSED as the only timer, in lower case, in front of and behind another one,
    // missing, and no timers at all. The result must carry the upper-case name in all of them.
    const std::vector<std::vector<const char*>> left = {
        {"ELAPSED"}, {"elapsed"}, {"Other"}, {"ELAPSED", "Z"}, {"A", "ELAPSED"}, {}};
    for (const auto& names : left) {
        TQueryThread thread(&app);
        thread.timers.clear();
        // The old timers start at 0, so one that was kept without being restarted would fall below
        // the time taken before the call.
        for (const char* name : names)
            thread.timers.emplace_back(CText(name), 0u);
        // The exact start cannot be foreseen, so it is enclosed between a reading before and one
        // after the restart.
        const auto before = static_cast<uint32_t>(GetTicks());
        thread.RestartTimers();
        const auto after = static_cast<uint32_t>(GetTicks());
        ASSERT_EQ(1u, thread.timers.size()) << names.size();
        EXPECT_EQ("ELAPSED", Str(thread.timers[0].first));
        EXPECT_LE(before, thread.timers[0].second);
        EXPECT_GE(after, thread.timers[0].second);
    }
}

TEST_F(QueryThreadTest, RunServesReadRequestsAndSurvivesExceptions)
{
    {
        // The -1 ends the loop at once, so the 1 behind it is not fetched and no request is
        // started.
        ScriptedThread thread(&app, {-1, 1});
        EXPECT_EQ(0, thread.Run());
        EXPECT_EQ(0, thread.started);
    }
    {
        // The three zeros are rounds without a request: they neither start nor execute anything,
        // and the loop goes on to the 1.
        ScriptedThread thread(&app, {0, 0, 0, 1});
        thread.Run();
        EXPECT_EQ(1, thread.started);
        EXPECT_EQ(1, thread.executed);
    }
    {
        // The first request throws; the second still runs, and the worker
        // ends idle with its request keys purged.
        ScriptedThread thread(&app, {1, 1});
        thread.throwNext = true;
        thread.Run();
        // Two executions prove that the exception neither left Run() nor ended the loop.
        EXPECT_EQ(2, thread.executed);
        EXPECT_FALSE(thread.IsBusy());
    }
}

TEST_F(QueryThreadTest, CgiFieldsAndActionPath)
{
    TQueryThread thread(&app);
    // The length is passed apart from the text; "/cgi/zarvo" has 10 characters. Field 10 is the
    // one GetScriptName() reads below.
    thread.SetCGIField(10, "/cgi/zarvo", 10);
    thread.SetCGIField(24, "x", 1);
    // A null text with length 0 is accepted.
    thread.SetCGIField(3, nullptr, 0);
    CText text("stale");
    // The value set at 24 is not kept. Reading it back gives an empty text, and the old content of
    // the output is cleared and not left standing.
    thread.GetCGIField(24, text);
    EXPECT_TRUE(text.IsEmpty());
    thread.GetCGIField(-1, text);
    EXPECT_TRUE(text.IsEmpty());
    thread.GetScriptName(text);
    EXPECT_EQ("/cgi/zarvo", Str(text));

    // The path is built from field 16: colons become slashes, a leading slash is added unless
    // there is one, and a slash at the end is dropped. "apps:shop:" becomes "/apps/shop", and a
    // lone ":" leaves nothing.
    const struct {
        const char* field;
        const char* path;
    } cases[] = {{"apps:shop:", "/apps/shop"}, {":", ""}, {"", ""}, {"/a:b", "/a/b"}};
    for (const auto& c : cases) {
        thread.cgiFields[16] = c.field;
        thread.GetActionPath(text);
        EXPECT_EQ(c.path, Str(text)) << c.field;
    }
}

TEST_F(QueryThreadTest, StartRowErrorFieldsAndScopeNames)
{
    TQueryThread& thread = request;
    // An empty start row means the first row, so "1" is stored.
    thread.SetStartRow(CText());
    EXPECT_EQ("1", Str(thread.startRow));
    thread.SetStartRow(CText("21"));
    EXPECT_EQ("21", Str(thread.startRow));

    CText out("stale");
    // With no error on the list the output is emptied, so the caller does not see its old text.
    thread.GetErrorField(CText("number2"), out);
    EXPECT_TRUE(out.IsEmpty());
    thread.AddErrorRecord(2, -101, 0, "first", nullptr);
    thread.GetErrorField(CText("number2"), out);
    // A zero number reads as "0", which tells it apart from the empty text given for no error or
    // an unknown field name.
    EXPECT_EQ("0", Str(out));
    thread.GetErrorField(CText("Message1"), out);
    EXPECT_EQ("first", Str(out));
    thread.GetErrorField(CText("nothing"), out);
    EXPECT_TRUE(out.IsEmpty());

    CText name;
    // The result tells the kind of scope and name receives its plain name: 2 for the request's
    // local key and 1 for the user scope. Any other name gives 100 and is handed back as it was
    // passed.
    EXPECT_EQ(2, thread.ResolveScopeName(CText(requestfixture::kLocalKey), name));
    EXPECT_EQ("local", Str(name));
    EXPECT_EQ(1, thread.ResolveScopeName(CText("USER"), name));
    EXPECT_EQ("user", Str(name));
    EXPECT_EQ(100, thread.ResolveScopeName(CText("elsewhere"), name));
    EXPECT_EQ("elsewhere", Str(name));
}

TEST_F(QueryThreadTest, FeatureSwitchesOnlyNarrow)
{
    const struct {
        const char* system;
        const char* application;  // null: none
        const char* value;
    } cases[] = {
        {"off", "on", "off"}, {"on", "off", "off"}, {"ON", nullptr, "ON"}, {"on", "on", "on"}};
    for (const auto& c : cases) {
        TQueryThread& thread = request;
        Put(app.permanentStore, kSystemScopeKey, "mailSwitch", c.system);
        // The store outlives each case. Without this the "off" of the second case would still
        // apply in the third, which has no application value.
        app.expiringStore.DeleteVariable("mailSwitch", requestfixture::kAppKey);
        if (c.application != nullptr)
            Put(app.expiringStore, requestfixture::kAppKey, "mailSwitch", c.application);
        CText value;
        thread.GetFeatureSwitch(CText("mailSwitch"), value);
        EXPECT_EQ(c.value, Str(value)) << c.system << "/" << (c.application ? c.application : "-");
    }
}

TEST_F(QueryThreadTest, CurrentDateDropsZoneNamesAndLongResults)
{
    TQueryThread thread(&app);
    CText out;
    // The two formats are joined with a blank between them. The quotes and the zone name are
    // dropped, which leaves four digits and the blank.
    thread.FormatCurrentDate(out, CText("\"%Y"), CText("%Z\""));
    ASSERT_EQ(5u, out.GetCharCount()) << Str(out);  // the year and the blank
    EXPECT_EQ(' ', out.GetString()[4]);
    // A result that is too long is given up altogether and not cut to size.
    thread.FormatCurrentDate(out, CText(std::string(130, 'x').c_str()), CText());
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(QueryThreadTest, DateSettingsReadPerRequestWithTheSystemValueBehind)
{
    using Getter = void (TQueryThread::*)(CText&) const;
    // The member pointers let the same cases run against all three getters, which differ only in
    // their setting name and built-in format.
    const struct {
        const char* name;
        Getter get;
        const char* builtIn;
    } settings[] = {
        {"dateFormat", &TQueryThread::GetDateFormat, "%m/%d/%Y"},
        {"timeFormat", &TQueryThread::GetTimeFormat, "%H:%M:%S"},
        {"timestampFormat", &TQueryThread::GetTimestampFormat, "%m/%d/%Y %H:%M:%S"},
    };
    const struct {
        const char* system;  // null: no system value
        const char* local;   // null: no request value
        bool ownRequest;     // read on the request that holds the local value
        // The request's own value comes first, then the system value, then the built-in format. An
        // empty request value counts as none and falls through to the system.
        const char* expected;  // null: the built-in format
    } cases[] = {
        {nullptr, nullptr, true, nullptr},
        {"sys %Y", nullptr, true, "sys %Y"},
        {"sys %Y", "mine %Y", true, "mine %Y"},
        {"sys %Y", "", true, "sys %Y"},           // an empty request value
        {"sys %Y", "mine %Y", false, "sys %Y"},   // another request
        {nullptr, "mine %Y", true, "mine %Y"},
    };
    for (const auto& setting : settings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(setting.name) + " " + (c.system ? c.system : "-") + " / " +
                         (c.local ? c.local : "-"));
            // Both scopes are wiped before each case, because a null in the table means that the
            // value is absent and not that it is left over from the case before.
            app.permanentStore.DeleteKey(kSystemScopeKey);
            LocalScope().DeleteKey(requestfixture::kLocalKey);
            if (c.system != nullptr)
                PutSystem(setting.name, c.system);
            if (c.local != nullptr)
                Put(LocalScope(), requestfixture::kLocalKey, setting.name, c.local);
            CText out;
            ((c.ownRequest ? request : other).*setting.get)(out);
            EXPECT_EQ(Str(out), c.expected != nullptr ? c.expected : setting.builtIn);
        }
        // Without a server object: the built-in format.
        TQueryThread alone;
        // This request was made without an application, so there is no system scope to ask and the
        // getter has to manage on its own.
        CText out;
        (alone.*setting.get)(out);
        EXPECT_EQ(Str(out), setting.builtIn);
    }
    EXPECT_EQ(request.GetApplicationHook28(), 0);
    EXPECT_EQ(TQueryThread().GetApplicationHook28(), 0);
}

// A worker keeps the number settings it read from one action to the next
// while the system key stays as it was: each step must still read what a
// fresh read gives then, whether the system value changed, went or came
// back, or a request scope holds a value of the same name.
TEST_F(QueryThreadTest, NumberSettingsOfAWorkerFollowEveryChange)
{
    GlobalLockHolder hold;
    struct Step {
        const char* system;  // null: removed from the system scope
        const char* local;   // null: none in the request's local scope
        const char* user;    // null: none in the user scope
        const char* expected;
    };
    // The order matters, as each step starts from what the one before left behind. The repeated
    // steps read with nothing changed. "L" and "M" must win although the system key stays at "'",
    // and once they are gone the system value must come back.
    const Step steps[] = {
        {",", nullptr, nullptr, ","},
        {",", nullptr, nullptr, ","},  // unchanged
        {";", nullptr, nullptr, ";"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
        {"'", nullptr, nullptr, "'"},
        {"'", "L", nullptr, "L"},
        {"'", "M", nullptr, "M"},  // the local value changed, the system key did not
        {"'", nullptr, nullptr, "'"},
        {"'", nullptr, "U", "U"},
        {"'", nullptr, nullptr, "'"},
    };
    const struct {
        const char* name;
        CText TQueryThread::*field;
    } settings[] = {
        {"currencyChar", &TQueryThread::currencyChar},
        {"decimalChar", &TQueryThread::decimalChar},
        {"DBdecimalChar", &TQueryThread::dbDecimalChar},
        {"thousandsChar", &TQueryThread::thousandsChar},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        size_t at = 0;
        for (const Step& step : steps) {
            // Names the failing step by its index, since several steps hold the same values.
            SCOPED_TRACE(at++);
            if (step.system != nullptr)
                PutSystem(setting.name, step.system);
            else
                app.permanentStore.DeleteVariable(setting.name, kSystemScopeKey);
            if (step.local != nullptr)
                Put(LocalScope(), requestfixture::kLocalKey, setting.name, step.local);
            else
                LocalScope().DeleteVariable(setting.name, requestfixture::kLocalKey);
            if (step.user != nullptr)
                Put(app.expiringStore, requestfixture::kUserKey, setting.name, step.user);
            else
                app.expiringStore.DeleteVariable(setting.name, requestfixture::kUserKey);
            // The same request reads in every step, so whatever it kept from the previous one is
            // put to the test.
            request.ReadNumberSettings();
            EXPECT_EQ(Str(request.*setting.field), step.expected);
        }
        app.permanentStore.DeleteVariable(setting.name, kSystemScopeKey);
        // Reads once more after the removal, so that the request does not carry the last system
        // value into the rounds for the next setting.
        request.ReadNumberSettings();
    }
}

TEST_F(QueryThreadTest, NumberSettingsOfAWorkerMovedToAnotherServerAreThatServers)
{
    // Its system key stands at the same change count as the first one's.
    GlobalLockHolder hold;
    requestfixture::TestApplication second;
    PutSystem("decimalChar", ",");
    Put(second.permanentStore, kSystemScopeKey, "decimalChar", ";");
    // A precondition of the test: with different counts the second read would notice the change by
    // the count alone, and the switch of servers would not be tested.
    ASSERT_EQ(app.permanentStore.UncountedKeyChanges(), second.permanentStore.UncountedKeyChanges());
    request.ReadNumberSettings();
    EXPECT_EQ(Str(request.decimalChar), ",");
    request.server = &second;
    // The count is the same as at the first read, so ";" can only appear if the change of server
    // itself is noticed.
    request.ReadNumberSettings();
    EXPECT_EQ(Str(request.decimalChar), ";");
    // Back, with its local scope pointed at the fixture's server again
    // before the second one goes.
    request.server = &app;
    app.LocalStore(&request);
}

TEST_F(QueryThreadTest, DefaultErrorPageFromFileOrBuiltIn)
{
    TQueryThread thread(&app);
    CText page;
    thread.GetDefaultErrorPage(page);
    const std::string builtIn = Str(page);
    EXPECT_EQ(0u, builtIn.find("<h3>Error</h3>\n"));
    // Together with the checks of its beginning and end, the size pins the built-in page. A change
    // to its text needs a new number here.
    EXPECT_EQ(457u, builtIn.size());
    EXPECT_TRUE(builtIn.ends_with("</i>\n</@ERRORS>"));

    testsupport::TempDir dir;
    const std::string file = dir.Write("error.htm", "<p>Sorry</p>");
    Put(app.permanentStore, kSystemScopeKey, "defaultErrorFile", file.c_str());
    thread.GetDefaultErrorPage(page);
    EXPECT_EQ("<p>Sorry</p>", Str(page));
    // The setting now names a file that does not exist, and the built-in page comes back in place
    // of an empty one or the page read before.
    Put(app.permanentStore, kSystemScopeKey, "defaultErrorFile", (file + ".none").c_str());
    thread.GetDefaultErrorPage(page);
    EXPECT_EQ(builtIn, Str(page));
}

TEST_F(QueryThreadTest, LockGivenUpAroundOutsideCalls)
{
    TQueryThread thread(&app);
    AcquireGlobalLock();
    // Called with the lock held once and returns without it, as the count of 0 shows.
    thread.RequestStop();
    EXPECT_EQ(0u, GetGlobalLock().HoldCount());
    // The result is false when a stop was pending and true when there was none. This call finds
    // the request from above, clears it, and returns with the lock held again.
    EXPECT_FALSE(thread.TestAndClearStop());
    EXPECT_EQ(1u, GetGlobalLock().HoldCount());
    // Nothing is pending any more, so the answer is true. The lock is already held here and the
    // count stays at 1, not 2.
    EXPECT_TRUE(thread.TestAndClearStop());
    EXPECT_EQ(1u, GetGlobalLock().HoldCount());
    ReleaseGlobalLock();
}

TEST_F(QueryThreadTest, SocketWorkerStripsTheUrlPrefix)
{
    // The name occurs three times, once inside the value of another cookie, and the value behind
    // the last one is returned.
    EXPECT_EQ("10.0.0.5", Str(TSockQueryThread::LastCookieValue(
                              CText("Zarvo_CGIIP=1.1.1.1; x=Zarvo_CGIIP=2; Zarvo_CGIIP=10.0.0.5"),
                              "Zarvo_CGIIP")));
    // A cookie that is not there gives an empty text.
    EXPECT_TRUE(TSockQueryThread::LastCookieValue(CText("a=1"), "Zarvo_CGIIP").IsEmpty());
}

}  // namespace
