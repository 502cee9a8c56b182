// The crontab: its grammar, the passes at chosen times against a loopback
// HTTP listener that receives exactly the due requests, the comparison that
// decides whether a reload keeps the table, and the server object's
// LoadCrontab and ReloadConfiguration.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/Socket.h"
#include "server/Cron.h"
#include "server/QueryApplication.h"
#include "server/ConfigVariables.h"
#include "tests/server/ConfigFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

std::string Str(const CText& text) { return std::string(text.GetString(), text.GetCharCount()); }

// ---- The calendar clock of the tables ----------------------------------------

std::time_t g_now = 0;
std::time_t TestClock() { return g_now; }

// A local time (so the fields the pass reads are the ones given).
std::time_t Local(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// ---- The grammar ------------------------------------------------------------

struct LineCase {
    const char* line;
    bool added;
    uint64_t events;
};

TEST(CronLineTest, FieldsRangesListsAndTheUrl)
{
    const LineCase cases[] = {
        {"* * * * * http://h/p", true, 1},
        {"0,30 9-11 * * * http://h:81/x", true, 6},
        {"  5 4 31 12 6   http://h/  anything after the URL", true, 1},
        {"0 0 1 1 0 http://h", true, 1},
        {"0-59 * * * * http://h/", true, 60},
        {"0-6 * * * 0-6 http://h/", true, 49},
        // Duplicates count against the field's size.
        {"* * * * 0-6,0 http://h/", false, 0},
        {"* * * * 1,1 http://h/", true, 2},
        // Every value of every field: the lists are kept, not their product.
        {"0-59 0-23 1-31 1-12 0-6 http://h/", true, 60ull * 24 * 31 * 12 * 7},
        // Bounds.
        {"60 * * * * http://h/", false, 0},
        {"* 24 * * * http://h/", false, 0},
        {"* * 0 * * http://h/", false, 0},
        {"* * 32 * * http://h/", false, 0},
        {"* * * 0 * http://h/", false, 0},
        {"* * * 13 * http://h/", false, 0},
        {"* * * * 7 http://h/", false, 0},
        // A range must rise.
        {"5-5 * * * * http://h/", false, 0},
        {"9-3 * * * * http://h/", false, 0},
        // No steps, no names, no empty items, no blanks inside a list.
        {"*/5 * * * * http://h/", false, 0},
        {"* * * jan * http://h/", false, 0},
        {"1,,2 * * * * http://h/", false, 0},
        {"1, 2 * * * * http://h/", false, 0},
        {"*,1 * * * * http://h/", false, 0},
        {"-1 * * * * http://h/", false, 0},
        // Every field is followed by white space; a URL must follow.
        {"* * * * *http://h/", false, 0},
        {"* * * * *", false, 0},
        {"* * * *", false, 0},
        {"", false, 0},
        // The URL: exactly "http://", and a host.
        {"* * * * * ftp://h/", false, 0},
        {"* * * * * HTTP://h/", false, 0},
        {"* * * * * http:///p", false, 0},
        {"* * * * * h/p", false, 0},
    };
    for (const LineCase& c : cases) {
        TCronTable table(nullptr, CText(), CText());
        EXPECT_EQ(c.added ? 0 : -1, table.AddLine(c.line)) << c.line;
        EXPECT_EQ(c.added ? 1u : 0u, table.ActionCount()) << c.line;
        EXPECT_EQ(c.events, table.EventCount()) << c.line;
    }
}

TEST(CronLineTest, TheUrlSplitsWithPortAndPathDefaults)
{
    TCronTable table(nullptr, CText(), CText());
    ASSERT_EQ(0, table.AddLine("* * * * * http://example.org:8080/a/b?c=1"));
    ASSERT_EQ(0, table.AddLine("* * * * * http://example.org"));
    EXPECT_EQ("example.org", Str(table.ActionAt(0).host));
    EXPECT_EQ("8080", Str(table.ActionAt(0).port));
    EXPECT_EQ("/a/b?c=1", Str(table.ActionAt(0).path));
    EXPECT_EQ("80", Str(table.ActionAt(1).port));
    EXPECT_EQ("/", Str(table.ActionAt(1).path));
}

TEST(CronLineTest, EventsComeMinuteOutermost)
{
    TCronTable table(nullptr, CText(), CText());
    ASSERT_EQ(0, table.AddLine("0,30 9-10 * * 1,5 http://h/"));
    const TCronAction& action = table.ActionAt(0);
    ASSERT_EQ(8u, action.EventCount());
    const int expected[8][2] = {{0, 9}, {0, 9}, {0, 10}, {0, 10}, {30, 9}, {30, 9}, {30, 10}, {30, 10}};
    for (uint64_t i = 0; i < 8; ++i) {
        const TCronEvent event = TCronTable::EventAt(action, i);
        EXPECT_EQ(expected[i][0], event.minute) << i;
        EXPECT_EQ(expected[i][1], event.hour) << i;
        EXPECT_EQ(i % 2 == 0 ? 1 : 5, event.weekday) << i;
        EXPECT_EQ(-1, event.day);
        EXPECT_EQ(-1, event.month);
    }
}

TEST(CronLineTest, TheFileIsReadInPiecesOf255Characters)
{
    testsupport::TempDir dir;
    const std::string longPath = "/" + std::string(300, 'a');
    const std::string longLine = "1 * * * * http://h" + longPath;
    dir.Write("crontab",
              "# a comment\n"
              "\r\n"
              "\n"
              "2 * * * * http://h/crlf\r\n" +
                  longLine +
                  "\n"
                  "broken line\n"
                  "3 * * * * http://h/last");
    TCronTable table(dir.File("crontab").c_str(), CText(), CText());
    ASSERT_EQ(3u, table.ActionCount());
    // The line end of a CRLF line is white space after the URL.
    EXPECT_EQ("/crlf", Str(table.ActionAt(0).path));
    // The long line is cut after its 255th character; its rest is a piece
    // of its own, which is no line.
    EXPECT_EQ(255u, std::string("1 * * * * http://h").size() + Str(table.ActionAt(1).path).size());
    EXPECT_EQ("/last", Str(table.ActionAt(2).path));

    TCronTable missing(dir.File("nothing").c_str(), CText(), CText());
    EXPECT_EQ(0u, missing.ActionCount());
    EXPECT_EQ(-1, missing.LoadTable(dir.File("nothing").c_str()));
}

// ---- Passes -----------------------------------------------------------------

// A loopback listener that never accepts during a pass: a request's connect
// and send complete in the system's backlog, and Received accepts and reads
// afterwards every request that arrived.
class RequestSink {
public:
    RequestSink() : listener_(testsupport::ListenOnLoopback())
    {
        port_ = listener_ ? testsupport::LocalPort(*listener_) : 0;
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request lines received since the last call, in arrival order.
    std::vector<std::string> Received()
    {
        std::vector<std::string> lines;
        while (listener_->WaitReadable(0)) {
            std::unique_ptr<Socket> connection(listener_->Accept());
            if (!connection)
                break;
            std::string request;
            for (;;) {
                const std::string byte = testsupport::ReceiveRaw(connection->Handle(), 1);
                if (byte.empty() || byte[0] == '\0')
                    break;
                request += byte;
            }
            lines.push_back(request.substr(0, request.find("\r\n")));
        }
        return lines;
    }
    std::string Whole()
    {
        std::unique_ptr<Socket> connection(listener_->Accept());
        std::string request;
        for (;;) {
            const std::string byte = testsupport::ReceiveRaw(connection->Handle(), 1);
            if (byte.empty())
                break;
            request += byte;
            if (byte[0] == '\0')
                break;
        }
        return request;
    }

private:
    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
};

using Lines = std::vector<std::string>;

class CronPassTest : public ::testing::Test {
protected:
    // A table of the lines (each "<fields> <path>") built at the given time.
    std::unique_ptr<TCronTable> Table(const std::vector<std::string>& lines, std::time_t built)
    {
        g_now = built;
        auto table = std::make_unique<TCronTable>(nullptr, CText("Agent/1"), CText("cron@example.org"),
                                                  TestClock);
        for (const std::string& line : lines) {
            const size_t cut = line.rfind(' ');
            const std::string text = line.substr(0, cut) + " " + sink.Url(line.substr(cut + 1));
            EXPECT_EQ(0, table->AddLine(text.c_str())) << line;
        }
        return table;
    }
    Lines PassAt(TCronTable& table, std::time_t when)
    {
        g_now = when;
        const int32_t sends = table.RunDue(nullptr);
        Lines received = sink.Received();
        EXPECT_EQ(static_cast<size_t>(sends), received.size());
        return received;
    }
    static std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.0"; }

    RequestSink sink;
};

TEST_F(CronPassTest, APassSendsExactlyTheDueLinesWithTheirHeaders)
{
    // Monday 14 December 2026, 09:29 built, passes at 09:30.
    auto table = Table({"* * * * * /every",          // any minute
                        "30 9 * * * /at-0930",       //
                        "31 9 * * * /at-0931",       // not yet
                        "30 10 * * * /at-1030",      // another hour
                        "30 9 14 12 1 /all-fields",  // every field fits
                        "30 9 15 * 1 /wrong-day",    // both day fields must fit
                        "30 9 * 11 * /wrong-month",  //
                        "30 9 * * 2 /wrong-weekday", //
                        "* * * * * /every"},         // the same URL twice: two lines
                       Local(2026, 12, 14, 9, 29));
    EXPECT_EQ((Lines{Get("/every"), Get("/at-0930"), Get("/all-fields"), Get("/every")}),
              PassAt(*table, Local(2026, 12, 14, 9, 30)));

    // The same minute again: nothing fired less than 60 seconds ago fires.
    EXPECT_EQ(Lines{}, PassAt(*table, Local(2026, 12, 14, 9, 30, 40)));
    // A minute on, the "*" lines and the 09:31 line.
    EXPECT_EQ((Lines{Get("/every"), Get("/at-0931"), Get("/every")}),
              PassAt(*table, Local(2026, 12, 14, 9, 31, 1)));
}

TEST_F(CronPassTest, TheRequestCarriesHostAgentAndSender)
{
    auto table = Table({"* * * * * /page?x=1"}, Local(2026, 12, 14, 9, 29));
    g_now = Local(2026, 12, 14, 9, 30);
    ASSERT_EQ(1, table->RunDue(nullptr));
    const std::string request = sink.Whole();
    const std::string port = sink.Url("").substr(std::string("http://127.0.0.1:").size());
    EXPECT_EQ("GET /page?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                  "\r\nUser-Agent: Agent/1\r\nFrom: cron@example.org\r\n\r\n" + std::string(1, '\0'),
              request);
}

TEST_F(CronPassTest, ALatePassCatchesUpTheMinutesBetweenAndTheHourTurn)
{
    auto table = Table({"0,30 9-11 * * * /half-hours", "15 * * * * /at-15", "0 * * * * /on-the-hour"},
                       Local(2026, 12, 14, 9, 14));
    // The previous pass saw minute 14, this one 16: minute 15 fired late.
    EXPECT_EQ(Lines{Get("/at-15")}, PassAt(*table, Local(2026, 12, 14, 9, 16)));
    EXPECT_EQ(Lines{Get("/half-hours")}, PassAt(*table, Local(2026, 12, 14, 9, 30)));
    EXPECT_EQ(Lines{}, PassAt(*table, Local(2026, 12, 14, 9, 59)));
    // From minute 59 to minute 0 of the next hour: minute 0 fires once...
    EXPECT_EQ((Lines{Get("/half-hours"), Get("/on-the-hour")}),
              PassAt(*table, Local(2026, 12, 14, 10, 0)));
    // ...and not again a minute later.
    EXPECT_EQ(Lines{}, PassAt(*table, Local(2026, 12, 14, 10, 1)));
    // Outside 9-11 the half hours stay silent; the hour turned.
    EXPECT_EQ(Lines{Get("/on-the-hour")}, PassAt(*table, Local(2026, 12, 14, 12, 0)));
}

TEST_F(CronPassTest, ALineListingEveryMinuteRemembersOnlyTheLastMinute)
{
    auto table = Table({"0-59 * * * * /minute"}, Local(2026, 12, 14, 8, 59));
    for (int minute = 0; minute < 90; ++minute) {
        ASSERT_EQ(Lines{Get("/minute")},
                  PassAt(*table, Local(2026, 12, 14, 9, 0) + minute * 60))
            << minute;
        ASSERT_EQ(1u, table->ActionAt(0).lastRun.size()) << minute;
    }
}

TEST_F(CronPassTest, MonthAndDayEdges)
{
    auto table = Table({"0 0 31 * * /31st", "0 0 1 1 * /new-year", "0 0 29 2 * /leap-day",
                        "0 0 * * 0 /sunday"},
                       Local(2026, 12, 30, 23, 59));
    EXPECT_EQ(Lines{Get("/31st")}, PassAt(*table, Local(2026, 12, 31, 0, 0)));
    // 3 January 2027 is a Sunday.
    EXPECT_EQ(Lines{Get("/new-year")}, PassAt(*table, Local(2027, 1, 1, 0, 0)));
    EXPECT_EQ(Lines{Get("/sunday")}, PassAt(*table, Local(2027, 1, 3, 0, 0)));
    // 2028 is a leap year.
    EXPECT_EQ(Lines{}, PassAt(*table, Local(2027, 3, 1, 0, 0)));
    EXPECT_EQ(Lines{Get("/leap-day")}, PassAt(*table, Local(2028, 2, 29, 0, 0)));
}

// ---- Comparing tables -------------------------------------------------------

TEST(CronTableTest, TablesAreTheSameWhenEveryLineIsTheSame)
{
    struct Case {
        std::vector<std::string> lines;
        bool same;
    };
    const std::vector<std::string> base = {"0,30 9 * * * http://h:81/a", "* * * * * http://g/b"};
    const Case cases[] = {
        {base, true},
        // The path ignores letter case.
        {{"0,30 9 * * * http://h:81/A", "* * * * * http://g/b"}, true},
        // The host and the port count too.
        {{"0,30 9 * * * http://other:81/a", "* * * * * http://g/b"}, false},
        {{"0,30 9 * * * http://h:82/a", "* * * * * http://g/b"}, false},
        {{"0,31 9 * * * http://h:81/a", "* * * * * http://g/b"}, false},
        {{"0,30 9 * * * http://h:81/a"}, false},
        {{"* * * * * http://g/b", "0,30 9 * * * http://h:81/a"}, false},
    };
    TCronTable current(nullptr, CText(), CText());
    for (const std::string& line : base)
        current.AddLine(line.c_str());
    for (const Case& c : cases) {
        TCronTable other(nullptr, CText(), CText());
        for (const std::string& line : c.lines)
            other.AddLine(line.c_str());
        EXPECT_EQ(c.same ? 0 : -1, current.IsSameTable(other)) << c.lines[0];
    }
}

// ---- The server object's crontab and reload ---------------------------------

class CronServerTest : public configfixture::ConfigFixture {
protected:
    void TearDown() override
    {
        if (app)
            app->StopCron();
    }
    void WriteCrontab(const std::string& text) { dir.Write("crontab", text); }
    // zvserver.ini with the stanza's entries.
    static std::string Ini(const std::string& entries)
    {
        return std::string("[Zarvo Definitions]\n") + configfixture::kStanzaName + "=\n\n[" +
               configfixture::kStanzaName + "]\n" + entries;
    }
    std::string CrontabEntry() { return "CRONTABFILE=" + dir.File("crontab") + "\n"; }
    void Load(bool reload)
    {
        AcquireGlobalLock();
        app->LoadCrontab(reload);
        ReleaseGlobalLock();
    }
    bool Reload()
    {
        AcquireGlobalLock();
        const bool ok = app->ReloadConfiguration(nullptr);
        ReleaseGlobalLock();
        return ok;
    }
    TCronTable* Current() { return app->cron ? app->cron->CurrentTable().get() : nullptr; }

    RequestSink sink;
    testsupport::LogCapture log;
};

TEST_F(CronServerTest, TheCronThreadSendsItsFirstPassAtOnce)
{
    WriteCrontab("* * * * * " + sink.Url("/tick") + "\n");
    StartWith(Ini(CrontabEntry() + "USERAGENT=Zarvo-Cron\n"));
    Load(false);
    EXPECT_NE(std::string::npos,
              log.Text().find("INFO       Parsed 1 entries in crontab " + dir.File("crontab") + "."));
    // The thread's first pass runs as soon as it starts.
    const std::string request = sink.Whole();
    EXPECT_EQ(0u, request.find("GET /tick HTTP/1.0\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("User-Agent: Zarvo-Cron\r\n")) << request;
    app->StopCron();
    EXPECT_EQ(nullptr, app->cron);
}

TEST_F(CronServerTest, AFailedSendIsLoggedAndTriedAgain)
{
    // A port nobody listens on any more.
    int closedPort = 0;
    {
        auto listener = testsupport::ListenOnLoopback();
        closedPort = testsupport::LocalPort(*listener);
    }
    testsupport::TempDir logs;
    StartWith(Ini("LOGDIR=" + logs.Path().string() + "\n"));
    app->loggingLevel = 1;
    g_now = Local(2026, 12, 14, 9, 29);
    TCronTable table(nullptr, CText(), CText(), TestClock);
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/gone";
    ASSERT_EQ(0, table.AddLine(("* * * * * " + closed).c_str()));
    ASSERT_EQ(0, table.AddLine(("* * * * * " + sink.Url("/here")).c_str()));

    g_now = Local(2026, 12, 14, 9, 30);
    EXPECT_EQ(1, table.RunDue(app.get()));
    // Not sent, so not counted as run: the next pass tries again at once.
    g_now += 10;
    EXPECT_EQ(0, table.RunDue(app.get()));
    app->CloseLogFile();
    const std::string text = logs.Read("Zarvo.log");
    const std::string failed = "[Cron] Failed " + closed.substr(0, closed.find("/gone")) + "/gone";
    EXPECT_NE(std::string::npos, text.find("\t\t" + failed + "\n")) << text;
    EXPECT_NE(text.find(failed), text.rfind(failed)) << "tried twice:\n" << text;
    EXPECT_NE(std::string::npos, text.find("\t\t[Cron] Sent " + sink.Url("/here") + "\n")) << text;
    EXPECT_EQ(Lines{"GET /here HTTP/1.0"}, sink.Received());
}

TEST_F(CronServerTest, AReloadKeepsAnUnchangedTableAndReplacesAChangedOne)
{
    // Lines that are not due while the test runs (unless on New Year's Day).
    WriteCrontab("0 0 1 1 * http://a.example/x\n");
    StartWith(Ini(CrontabEntry()));
    Load(false);
    TCronTable* first = Current();
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(app->cron->IsRunning());

    ASSERT_TRUE(Reload());
    EXPECT_EQ(first, Current()) << "the same file keeps the table and its times";

    // The same path on another host is another table.
    WriteCrontab("0 0 1 1 * http://b.example/x\n");
    ASSERT_TRUE(Reload());
    ASSERT_NE(first, Current());
    EXPECT_EQ("b.example", Str(Current()->ActionAt(0).host));
    EXPECT_TRUE(app->cron->IsRunning());

    // An empty file stops cron.
    WriteCrontab("# nothing scheduled\n");
    ASSERT_TRUE(Reload());
    EXPECT_NE(std::string::npos,
              log.Text().find("WARNING    crontab file " + dir.File("crontab") + " not found or empty."));
    EXPECT_FALSE(app->cron->IsRunning());
    EXPECT_EQ(nullptr, Current());
}

TEST_F(CronServerTest, AReloadAppliesTheStanzaAndRefusesAFileThatDoesNotRead)
{
    StartWith(Ini("MAILPORT=26\nLOGGINGLEVEL=LogLevel1\n"));
    Put("httpHeader", "X-From-File: 1\r\n\r\n");
    EXPECT_EQ("26", System("mailPort"));

    dir.Write("zvserver.ini", Ini("MAILPORT=27\nLOGGINGLEVEL=LogLevel1\n"));
    ASSERT_TRUE(Reload());
    EXPECT_EQ("27", System("mailPort"));
    // The built-in header is in force again.
    EXPECT_EQ(0u, System("httpHeader").find("Content-Type: text/html"));

    Put("httpHeader", "X-From-File: 1\r\n\r\n");
    const std::string broken = "[Zarvo Definitions]\n" + std::string(configfixture::kStanzaName) +
                               "=\n\n[" + configfixture::kStanzaName + "\nMAILPORT=28\n";
    dir.Write("zvserver.ini", broken);
    EXPECT_FALSE(Reload());
    EXPECT_NE(std::string::npos, log.Text().find("ERROR      Could not read configuration file"));
    // Nothing of the broken file, and the loaded stanza is still there to
    // write back.
    EXPECT_EQ("27", System("mailPort"));
    EXPECT_EQ("X-From-File: 1\r\n\r\n", System("httpHeader"));
    EXPECT_EQ(broken, dir.Read("zvserver.ini"));
    ASSERT_NE(nullptr, ServerStanzaFile().GetStanza());
    EXPECT_TRUE(ServerStanzaFile().GetStanza()->HasKey("MAILPORT"));
}

}  // namespace
