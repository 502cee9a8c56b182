// Pages changing settings: the value rules, the effects on the running
// server and the request, the write-back into the files, and the lock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/ConfigVariables.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// Assigns system variables as a page would and follows each value to the places it can reach: the
// system scope, the fields of the running application or request, and the server stanza in
// zvserver.ini. Assign goes through SetVariableText, which tests the privilege and the value,
// stores it, applies it and may rewrite the stanza. Some tests call CheckConfigVariable, the apply
// step, directly to see its answer without the steps before it. The fixture's request collects the
// reported errors until TakeErrors empties it.
constexpr char kUnchanged[] = "<unchanged>";

class ConfigAssignmentTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        Start();
        // Must follow Start, which creates the application and request. It stores the same
        // password in the system scope and under the request's user key, and without that pair the
        // assignments below would be refused.
        GrantPrivilege();
    }
};

// Null means something different in each column. In stored it skips the check, in written it
// demands that the key is absent from the stanza, and in effect it means there is nothing more to
// look at.
struct RuleCase {
    const char* name;
    const char* value;
    int32_t result;           // of the assignment
    // The value after the rules have shaped it, which need not be the one assigned. A returnDepth
    // of 500 is held to 100 and "007" becomes "7". "  EUR  " is trimmed before it is cut to three
    // characters; cut first, it would keep only one letter. Numbers from 2147483648, one more than
    // a signed 32-bit integer holds, are refused and not clamped.
    const char* stored;       // kUnchanged: the old value stays
    const char* written;      // in the stanza afterwards; kUnchanged: as before
    // Receives both objects because a setting can act on either: cacheSize changes the
    // application, results replaces the request's output. It also shows conversions, such as a
    // variableTimeout of 7 becoming 420, sixty times as much.
    std::function<void(TUnixApplication&, TQueryThread&)> effect;
};

TEST_F(ConfigAssignmentTest, ValueRulesAndTheirEffects)
{
    // The cases share one server and run in order, so some depend on the one before. After "soon"
    // is refused the query timeout must still be the 120 set just above it, and after "Verbose"
    // the logging level must still be 2.
    const std::vector<RuleCase> cases = {
        {"returnDepth", "500", 0, "100", "100", nullptr},
        {"returnDepth", "50", 0, "50", "50", nullptr},
        {"decimalChar", ",.", 0, ",", ",", nullptr},
        {"decimalChar", "", 0, "", "", nullptr},
        {"thousandsChar", "'x", 0, "'", "'", nullptr},
        {"currencyChar", "  EUR  ", 0, "EUR", "EUR", nullptr},
        {"currencyChar", "US", 0, "US", "US", nullptr},
        {"currencyChar", "US$X", 0, "US$", "US$", nullptr},
        {"variableTimeout", "007", 0, "7", "7",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(420, a.expiringStore.defaultTimeout); }},
        {"variableTimeout", "0", 0, "0", "0", nullptr},
        {"variableTimeout", "abc", -8, kUnchanged, kUnchanged, nullptr},
        {"variableTimeout", "2147483648", -8, kUnchanged, kUnchanged, nullptr},
        {"queryTimeout", "120", 0, "120", "120",
         [](TUnixApplication&, TQueryThread&) { EXPECT_EQ(120u, TQueryApplication::GetQueryTimeout()); }},
        {"queryTimeout", "soon", -8, kUnchanged, kUnchanged,
         [](TUnixApplication&, TQueryThread&) { EXPECT_EQ(120u, TQueryApplication::GetQueryTimeout()); }},
        {"dataSourceLife", "2000000", 0, "331", "331",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(331u, a.dataSourceLife); }},
        {"dataSourceLife", "45", 0, "45", "45",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(45u, a.dataSourceLife); }},
        {"cacheSize", "1000", 0, "1000", "1000",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(1000u, a.cacheSize); }},
        {"cacheSize", "2.5", -8, kUnchanged, kUnchanged, nullptr},
        {"cacheSize", "0", -8, kUnchanged, kUnchanged, nullptr},
        {"cacheSize", "lots", -8, kUnchanged, kUnchanged, nullptr},
        {"cacheSize", "2147483648", -8, kUnchanged, kUnchanged, nullptr},
        {"itemBufferSize", "100", 0, "100", "100",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(100u, a.itemBufferSize); }},
        {"loggingLevel", "loglevel2", 0, "loglevel2", "loglevel2",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(2, a.loggingLevel); }},
        {"loggingLevel", "Verbose", -8, kUnchanged, kUnchanged,
         [](TUnixApplication& a, TQueryThread&) { EXPECT_EQ(2, a.loggingLevel); }},
        {"debugMode", "ForceOn", 0, "ForceOn", "ForceOn", nullptr},
        {"debugMode", "sometimes", -8, kUnchanged, kUnchanged, nullptr},
        {"stripChars", "yes", -8, kUnchanged, kUnchanged, nullptr},
        {"stripChars", "FALSE", 0, "FALSE", "FALSE", nullptr},
        {"noSQLEncoding", "True", 0, "True", "True", nullptr},
        {"userKey", "", -8, kUnchanged, kUnchanged, nullptr},
        {"altuserKey", "<@CGIPARAM REMOTE_ADDR>", 0, "<@CGIPARAM REMOTE_ADDR>",
         "<@CGIPARAM REMOTE_ADDR>", nullptr},
        {"cache", "false", 0, "false", "false",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_FALSE(a.cachingOn); }},
        {"cacheIncludeFiles", "FALSE", 0, "FALSE", "FALSE",
         [](TUnixApplication& a, TQueryThread&) { EXPECT_FALSE(a.includeCachingOn); }},
        // Every system scalar goes back into the stanza, this one too.
        {"results", "<p>replaced</p>", 0, "<p>replaced</p>", "<p>replaced</p>",
         [](TUnixApplication&, TQueryThread& r) { EXPECT_EQ("<p>replaced</p>", Str(r.output)); }},
        {"mailServer", "smtp.example.com", 0, "smtp.example.com", "smtp.example.com", nullptr},
        // Stored, refused at the apply step: not written.
        {"NoLogging", "x", 0, "x", nullptr, nullptr},
        {"objectConfigFile", "/elsewhere/objects.ini", 0, "/elsewhere/objects.ini", kUnchanged,
         nullptr},
        {"variableTimeoutTrigger", "onExpiry", 0, "onExpiry", nullptr, nullptr},
        // Not configuration names.
        {"notASetting", "1", -601, nullptr, nullptr, nullptr},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const std::string before = System(c.name);
        CText key(c.name);
        // The stanza is read back with upper-case keys and Value looks for an exact match, so the
        // name has to be raised to upper case first.
        key.ToUpper();
        const std::string writtenBefore = Value(ServerStanzaOnDisk(), Str(key));

        EXPECT_EQ(c.result, Assign(c.name, c.value));
        // Empties the request's list as well, so the errors of one case can't be counted in the
        // next.
        const std::vector<int32_t> errors = TakeErrors();
        // A refusal is reported once, with the same number that was returned. A result of 0 allows
        // no error at all, even for values such as NoLogging that are stored but then kept out of
        // the file.
        if (c.result != 0) {
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ(c.result, errors[0]);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        if (c.stored != nullptr) {
            // Wrapping the marker in std::string makes this a comparison of text; two plain char
            // pointers would be compared by address.
            EXPECT_EQ(c.stored == std::string(kUnchanged) ? before : c.stored, System(c.name));
        }
        const std::string written = Value(ServerStanzaOnDisk(), Str(key));
        if (c.written == nullptr)
            EXPECT_EQ("<none>", written);
        else
            EXPECT_EQ(c.written == std::string(kUnchanged) ? writtenBefore : c.written, written);
        // Calling an empty std::function throws, so cases without an effect have to be skipped.
        if (c.effect)
            c.effect(*app, *request);
    }
}

TEST_F(ConfigAssignmentTest, WithoutThePrivilegeNothingChanges)
{
    TQueryThread stranger(app.get());
    // GrantPrivilege stored the password under the fixture's user key only. This key has none, so
    // the assignment ends with -606 before either the stored text or the active level changes.
    stranger.userKeySetting = "10.0.0.9ZZZZ";
    CText value("LogLevel4");
    EXPECT_EQ(-606, app->SetVariableText(&stranger, CText("loggingLevel"), CText("system"), value));
    EXPECT_EQ(0, app->loggingLevel);
    EXPECT_EQ("NoLogging", System("loggingLevel"));
}

TEST_F(ConfigAssignmentTest, ApplyStepRefusalsReportOnlyWhereTheyMust)
{
    // A loggingLevel that slipped past the value test (stored by other
    // means) is refused with -8 when applied; an empty user key likewise.
    CText level("Verbose");
    EXPECT_FALSE(request->CheckConfigVariable(CText("loggingLevel"), level));
    CText empty;
    EXPECT_FALSE(request->CheckConfigVariable(CText("userKey"), empty));
    // Taking the errors here checks the two that must be reported and also clears the list, so the
    // final check covers only the silent refusals.
    EXPECT_EQ((std::vector<int32_t>{-8, -8}), TakeErrors());
    // The other refusals are silent.
    CText words("maybe");
    EXPECT_FALSE(request->CheckConfigVariable(CText("stripChars"), words));
    EXPECT_FALSE(request->CheckConfigVariable(CText("lockConfig"), words));
    EXPECT_FALSE(request->CheckConfigVariable(CText("validHosts"), words));
    // Names that begin with ds are not all treated alike: dsConfigExtra is accepted with the same
    // value for which dsX is refused.
    EXPECT_TRUE(request->CheckConfigVariable(CText("dsConfigExtra"), words));
    EXPECT_FALSE(request->CheckConfigVariable(CText("dsX"), words));
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(ConfigAssignmentTest, DebugRowsFollowTheLoggingLevel)
{
    // Logging is still off here, so this assignment must leave no row. The same assignment is
    // repeated after the level is raised.
    ASSERT_EQ(0, Assign("cache", "false"));
    EXPECT_EQ("", Str(request->logText));
    ASSERT_EQ(0, Assign("loggingLevel", "LogLevel1"));
    ASSERT_EQ(0, Assign("cache", "false"));
    ASSERT_EQ(0, Assign("cache", "TRUE"));
    ASSERT_EQ(0, Assign("cacheIncludeFiles", "true"));
    ASSERT_EQ(0, Assign("cacheIncludeFiles", "no"));
    // At level 1 the rows wait in the request's log text.
    const std::string rows = Str(request->logText);
    const size_t caching = rows.find("[Warning] Caching is off, caches have been flushed.");
    const size_t cached = rows.find("[INFO] Include Files will be cached");
    const size_t notCached = rows.find("[INFO] Include Files will not be cached");
    EXPECT_NE(std::string::npos, caching) << rows;
    EXPECT_LT(caching, cached);
    EXPECT_LT(cached, notCached);
    // First and last position agree only if the row occurs once. The cache was switched off twice,
    // so this shows that the first time was not kept and logged later.
    EXPECT_EQ(rows.find("Caching is off"), rows.rfind("Caching is off"));
    EXPECT_TRUE(app->cachingOn);
}

TEST_F(ConfigAssignmentTest, UserKeyTemplateChangeForgetsTheCachedKeyOnlyWhenItMatches)
{
    // The request took "<@USERREFERENCE>" when it started.
    request->userKeySetting = "<@USERREFERENCE>";
    request->userKeyCache = "cached";
    // A template that differs from the request's own is accepted but leaves both the request's
    // template and its cached key alone.
    CText changed("<@CGIPARAM CLIENT_IP>x");
    EXPECT_TRUE(request->CheckConfigVariable(CText("userKey"), changed));
    EXPECT_EQ("cached", Str(request->userKeyCache));
    EXPECT_EQ("<@USERREFERENCE>", Str(request->userKeySetting));

    // Differs from the request's template only in case and still counts as equal. The cached key
    // is dropped and the request takes over the new spelling.
    CText same("<@userreference>");
    EXPECT_TRUE(request->CheckConfigVariable(CText("userKey"), same));
    EXPECT_EQ("", Str(request->userKeyCache));
    EXPECT_EQ("<@userreference>", Str(request->userKeySetting));
}

TEST_F(ConfigAssignmentTest, ProcessSideSettingsAreAcceptedAndWrittenByTheNextRewrite)
{
    ASSERT_EQ(0, Assign("validHosts", "10.1.1.1"));
    ASSERT_EQ(0, Assign("LibraryPath", "/opt/lib"));
    // The assignment succeeded, yet the file keeps its old entry: for validHosts the apply step
    // returns false, which holds back the rewrite without undoing the stored value.
    EXPECT_EQ("127.0.0.1", Value(ServerStanzaOnDisk(), "VALIDHOSTS"));
    EXPECT_EQ("/opt/lib", Str(app->GetLibraryPath()));
    // The path also goes into the environment of the whole process, which outlives this test's
    // server, so the variable is unset at the end for the tests that follow.
    EXPECT_STREQ("/opt/lib", std::getenv("LD_LIBRARY_PATH"));
    // An ordinary setting triggers a rewrite of the stanza from the current system values, and
    // that carries the two waiting values into the file with it.
    ASSERT_EQ(0, Assign("mailPort", "2525"));
    const Entries stanza = ServerStanzaOnDisk();
    EXPECT_EQ("10.1.1.1", Value(stanza, "VALIDHOSTS"));
    EXPECT_EQ("/opt/lib", Value(stanza, "LIBRARYPATH"));
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(ConfigAssignmentTest, HeaderIsUsedButNeverWritten)
{
    ASSERT_EQ(0, Assign("httpHeader", "Content-Type: text/plain<@CRLF><@CRLF>"));
    // The tags are stored as typed; expanding them is not part of the assignment.
    EXPECT_EQ("Content-Type: text/plain<@CRLF><@CRLF>", System("httpHeader"));
    EXPECT_EQ("<none>", Value(ServerStanzaOnDisk(), "HTTPHEADER"));
}

TEST_F(ConfigAssignmentTest, LockConfigFromAPageNeitherLocksNorIsWritten)
{
    ASSERT_EQ(0, Assign("lockConfig", "true"));
    EXPECT_EQ("true", System("lockConfig"));
    // Forces a rewrite. This proves two things: the stored "true" has not locked the
    // configuration, since the port reaches the file, and lockConfig is left out of the rewrite
    // and not merely waiting for one as validHosts does.
    ASSERT_EQ(0, Assign("mailPort", "2525"));
    EXPECT_FALSE(app->configLocked);
    const Entries stanza = ServerStanzaOnDisk();
    EXPECT_EQ("2525", Value(stanza, "MAILPORT"));
    EXPECT_EQ("<none>", Value(stanza, "LOCKCONFIG"));
}

TEST_F(ConfigAssignmentTest, TheLockSetAtStartUpAppliesChangesWithoutWritingThem)
{
    struct Case {
        const char* value;
        bool locked;
    };
    // Only the spellings "true" and "TRUE" lock. Mixed case and "yes" do not, and they also show
    // that reading the setting again can clear the flag.
    for (const Case& c : {Case{"true", true}, Case{"TRUE", true}, Case{"True", false},
                          Case{"yes", false}}) {
        SCOPED_TRACE(c.value);
        Put("lockConfig", c.value);
        app->ReadConfigLockSetting();
        EXPECT_EQ(c.locked, app->configLocked);
    }
    // The loop ended with "yes", which left the configuration unlocked, so the lock has to be set
    // again.
    Put("lockConfig", "true");
    app->ReadConfigLockSetting();
    // The whole text is kept, not one entry, so any rewrite that changes the file would show. The
    // assignment must still reach the running server and the system scope.
    const std::string before = dir.Read("zvserver.ini");
    ASSERT_EQ(0, Assign("cache", "false"));
    EXPECT_FALSE(app->cachingOn);
    EXPECT_EQ("false", System("cache"));
    EXPECT_EQ(before, dir.Read("zvserver.ini"));
}

TEST_F(ConfigAssignmentTest, AFailedRewriteReports116AndKeepsTheValue)
{
    std::filesystem::remove(dir.File("zvserver.ini"));
    // A directory under the file's name makes the rewrite fail without relying on file
    // permissions. The file has to be removed first, as a directory can't be created over it.
    std::filesystem::create_directory(dir.File("zvserver.ini"));
    // The failed write is reported as an error on the request but does not make the assignment
    // itself fail, so the result is 0 and the new value stays in force.
    EXPECT_EQ(0, Assign("mailPort", "2525"));
    EXPECT_EQ(std::vector<int32_t>{-116}, TakeErrors());
    EXPECT_EQ("2525", System("mailPort"));
}

// The date and time format hooks receive the new values.
class HookedApplication : public TUnixApplication {
public:
    // The overrides append their own tag and the value to one string, which records which hook
    // ran, with what value and in what order.
    void OnDateFormatChanged(const CText& value) override { seen += "date:" + Str(value) + ";"; }
    void OnTimeFormatChanged(const CText& value) override { seen += "time:" + Str(value) + ";"; }
    void OnTimestampFormatChanged(const CText& value) override
    {
        seen += "stamp:" + Str(value) + ";";
    }
    std::string seen;
};

TEST_F(ConfigAssignmentTest, FormatHooksAreCalled)
{
    // Neither a started server nor the privilege is needed, because the apply step is called
    // directly on a request of this application.
    HookedApplication hooked;
    TQueryThread thread(&hooked);
    for (const char* name : {"dateFormat", "timeFormat", "timestampFormat"}) {
        CText value("%Y");
        EXPECT_TRUE(thread.CheckConfigVariable(CText(name), value));
    }
    // The value is the same three times, so the tags alone tell the hooks apart. A hook that was
    // skipped, swapped or called twice would change this string.
    EXPECT_EQ("date:%Y;time:%Y;stamp:%Y;", hooked.seen);
}

}  // namespace
