/*
 * Checks the server's log from formatted line to file on disk: the columns of a line, the opening
 * version line, the daily change of file and the levels that decide what is written. The fixture
 * replaces the server's calendar clock with a settable time, so a test crosses midnight or a whole
 * year by assigning a value between two writes. Log lines are formatted first and handed to the
 * writer second, and the file is opened by the first line that passes the level. Rows of a request
 * take another path: below level 2 they gather in the request and reach the file later.
 */
#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/StoreClock.h"
#include "support/TempDir.h"
#include "threads/Threads.h"
#include "variables/VariableStore.h"

namespace {

// Global because the server takes its clock as a plain function pointer, which cannot carry a
// fixture with it.
std::atomic<std::time_t> g_now{0};

std::time_t FixedNow()
{
    return g_now.load();
}

// Local calendar time, so the expected texts hold in any time zone.
std::time_t Local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime decide whether summer time applies on that date; a fixed 0
    // would shift the hour in zones where it does.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

class ApplicationLogTest : public ::testing::Test {
protected:
    // Sets the time and the directory but not the logging level, so a test that expects output
    // must raise the level itself. The directory is not created here either.
    void SetUp() override
    {
        g_now = Local(2026, 12, 13, 23, 59, 30);
        app.calendarClock = &FixedNow;
        SetSystem("logDir", LogDir());
    }

    void SetSystem(const char* name, const std::string& value)
    {
        ASSERT_EQ(kStoreDone, app.permanentStore.SetScalarData(nullptr, name, kSystemScopeKey, value.data(),
                                                              static_cast<uint32_t>(value.size()), 0, nullptr));
    }
    std::string LogDir() const { return dir.File("logs"); }
    std::string LogFile(const std::string& name = "Zarvo.log") const
    {
        return testsupport::TempDir::ReadPath(LogDir() + "/" + name);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(LogDir() + "/" + name); }

    void Write(const char* message)
    {
        CText line;
        app.FormatLogEntry(line, CText(message), CText("cron"), nullptr);
        app.WriteLogLine(line);
    }

    // Declared before app, so it is destroyed after it: the server object is gone before its log
    // directory is removed.
    testsupport::TempDir dir;
    TQueryApplication app;
};

TEST_F(ApplicationLogTest, LinesWithAndWithoutARequest)
{
    CText line;
    app.FormatLogEntry(line, CText("Expired key"), CText("cron"), nullptr);
    // Nine columns separated by tabs. Without a request the given name, "cron", takes the fourth
    // column, where a request puts its user key; the address, thread and elapsed columns stay
    // empty and the count of active threads is 0.
    EXPECT_EQ("13/12/2026\t23:59:30\t\tcron\t\t0\t\t\tExpired key\n", Str(line));
    line.Empty();
    app.FormatLogEntry(line, CText("x"), CText(), nullptr);
    EXPECT_EQ("13/12/2026\t23:59:30\t\t\t\t0\t\t\tx\n", Str(line));

    testsupport::StoreClock clock(100);  // GetTicks() reads 6000
    // Gives each run of this test in one process a statistics name of its own.
    static std::atomic<int> counter{0};
    ASSERT_TRUE(app.CreateStatistics("ztest_applog_" + std::to_string(counter++)));
    app.statistics->Set(kStatActiveQryThr, 3);
    TQueryThread request(&app);
    request.cgiFields[TQueryThread::kCgiClientIp] = "10.0.0.5";
    request.userKeyCache = "10.0.0.5ABCDEF";
    request.timers.clear();  // a new request starts its ELAPSED timer now
    // The timer starts 60 ticks before the current 6000. At 60 ticks a second that is one second,
    // shown as 1000 in the elapsed column.
    request.AddTimer(CText("ELAPSED"), 6000 - 60);
    uint32_t threadId = 0;
    GetCurrentThreadIdInto(&threadId);

    line.Empty();
    // With a request, its own user key fills the fourth column and the name passed in is ignored.
    // The 3 after the thread id comes from the statistics set above.
    app.FormatLogEntry(line, CText("[Query] SELECT 1"), CText("ignored"), &request);
    EXPECT_EQ("13/12/2026\t23:59:30\t10.0.0.5\t10.0.0.5ABCDEF\t" + std::to_string(threadId) +
                  "\t3\t1000\t\t[Query] SELECT 1\n",
              Str(line));
}

TEST_F(ApplicationLogTest, NothingIsWrittenAtLevelZero)
{
    Write("one");
    EXPECT_FALSE(std::filesystem::exists(LogDir() + "/Zarvo.log"));
}

// The version line is written once, when the file is opened, and not again before the second line.
TEST_F(ApplicationLogTest, TheFileStartsWithTheVersionAndIsCreatedPrivate)
{
    app.loggingLevel = 1;
    Write("one");
    Write("two");
    EXPECT_EQ("13/12/2026\t23:59:30\tVersion: 4.00.087 \n"
              "13/12/2026\t23:59:30\t\tcron\t\t0\t\t\tone\n"
              "13/12/2026\t23:59:30\t\tcron\t\t0\t\t\ttwo\n",
              LogFile());
    struct stat info{};
    ASSERT_EQ(0, ::stat((LogDir() + "/Zarvo.log").c_str(), &info));
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(0600u, info.st_mode & 0777);

    // A line handed over without a level, or empty, goes nowhere.
    app.WriteLogLine(CText());
    app.loggingLevel = 0;
    Write("three");
    EXPECT_EQ(std::string::npos, LogFile().find("three"));
}

// The change of day is noticed while a line is being written, and that line still goes to the old
// file. The file is then renamed after the 13th, so "after midnight" ends up there with its date
// of the 14th, and "morning" opens the new file with a fresh version line.
TEST_F(ApplicationLogTest, TheFirstLineAfterMidnightClosesTheDay)
{
    app.loggingLevel = 1;
    Write("evening");
    g_now = Local(2026, 12, 14, 0, 0, 10);
    Write("after midnight");
    Write("morning");

    EXPECT_EQ("13/12/2026\t23:59:30\tVersion: 4.00.087 \n"
              "13/12/2026\t23:59:30\t\tcron\t\t0\t\t\tevening\n"
              "14/12/2026\t00:00:10\t\tcron\t\t0\t\t\tafter midnight\n",
              LogFile("Zarvo_13-12-2026.log"));
    EXPECT_EQ("14/12/2026\t00:00:10\tVersion: 4.00.087 \n"
              "14/12/2026\t00:00:10\t\tcron\t\t0\t\t\tmorning\n",
              LogFile());
}

TEST_F(ApplicationLogTest, TakenDatedNamesGetANumber)
{
    std::filesystem::create_directories(LogDir());
    const struct {
        // -1 means that not even the plain name exists, and 0 that it alone does. With 3, the
        // names "_1" to "_3" are taken as well, so the next free one is "_4".
        int taken;  // "_1" to "_<taken>" exist besides the plain dated name
        const char* expected;
    } cases[] = {
        {-1, "Zarvo_13-12-2026.log"},
        {0, "Zarvo_13-12-2026_1.log"},
        {3, "Zarvo_13-12-2026_4.log"},
        {9, "Zarvo_13-12-2026_10.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::filesystem::remove_all(LogDir());
        std::filesystem::create_directories(LogDir());
        if (c.taken >= 0)
            dir.Write("logs/Zarvo_13-12-2026.log", "old");
        for (int n = 1; n <= c.taken; ++n)
            dir.Write("logs/Zarvo_13-12-2026_" + std::to_string(n) + ".log", "old");

        g_now = Local(2026, 12, 13, 22, 0, 0);
        app.loggingLevel = 1;
        Write("day");
        g_now = Local(2026, 12, 14, 1, 0, 0);
        Write("night");
        // "night" is the first line of the new day, so it belongs to the file that was moved aside
        // and identifies it.
        EXPECT_NE(std::string::npos, LogFile(c.expected).find("night"));
        if (c.taken >= 0) {
            EXPECT_EQ("old", LogFile("Zarvo_13-12-2026.log"));
        }
        // Leaves no log open, since the next round deletes the whole directory.
        app.CloseLogFile();
    }
}

// The plain name and the numbers 1 to 10 are all taken, and the search ends there. The log then
// stays under its own name and keeps growing, no older file is overwritten, and no "_11" appears.
TEST_F(ApplicationLogTest, WhenEveryNameIsTakenTheLogGoesOnInTheSameFile)
{
    dir.Write("logs/Zarvo_13-12-2026.log", "old");
    for (int n = 1; n <= 10; ++n)
        dir.Write("logs/Zarvo_13-12-2026_" + std::to_string(n) + ".log", "old");
    app.loggingLevel = 1;
    Write("day");
    g_now = Local(2026, 12, 14, 1, 0, 0);
    Write("night");
    Write("more");
    const std::string text = LogFile();
    EXPECT_NE(std::string::npos, text.find("day"));
    EXPECT_NE(std::string::npos, text.find("more"));
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ("old", LogFile("Zarvo_13-12-2026_" + std::to_string(n) + ".log"));
    EXPECT_FALSE(Exists("Zarvo_13-12-2026_11.log"));
}

// Day and month are equal and just the year differs, so a comparison without the year would miss
// the change. The dated name is the day before the current date, 31-05-2027, not the day on which
// the old line was written.
TEST_F(ApplicationLogTest, AFileLeftOpenForAYearToTheDayIsMovedAside)
{
    g_now = Local(2026, 6, 1, 12, 0, 0);
    app.loggingLevel = 1;
    Write("last year");
    g_now = Local(2027, 6, 1, 12, 0, 0);
    Write("this year");
    EXPECT_NE(std::string::npos, LogFile("Zarvo_31-05-2027.log").find("last year"));
}

// One missing directory level is created, as "fresh" shows. With two levels missing nothing is
// created, opening fails and the line is dropped without an error to the writer.
TEST_F(ApplicationLogTest, TheLogDirectoryIsCreatedOrTheLineDropped)
{
    SetSystem("logDir", dir.File("fresh"));
    app.loggingLevel = 2;
    Write("one");
    EXPECT_NE(std::string::npos, testsupport::TempDir::ReadPath(dir.File("fresh/Zarvo.log")).find("one"));

    // A log that is already open would not be looked up again; closing it makes the next write
    // open a file under the new logDir.
    app.CloseLogFile();
    SetSystem("logDir", dir.File("missing/deeper"));
    EXPECT_FALSE(app.OpenLogFile());
    Write("two");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST_F(ApplicationLogTest, DebugModeAndLoggingLevels)
{
    TQueryThread request(&app);
    // The setting ignores case and is 1, -1 or 0, with unknown words counting as 0. Both forced
    // settings give an effective level of 3, but the request's own level rises to 3 with FORCEON
    // alone and stays at 1 with FORCEOFF. The unset row must come first, because later rows leave
    // their value in the store.
    const struct {
        const char* debugMode;  // null: not set
        int32_t setting;
        int32_t effective;      // with loggingLevel 1
        int32_t requestLevel;
    } cases[] = {
        {nullptr, 0, 1, 1},
        {"AppFileSetting", 0, 1, 1},
        {"forceon", 1, 3, 3},
        {"FORCEOFF", -1, 3, 1},
        {"sometimes", 0, 1, 1},
    };
    app.loggingLevel = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debugMode ? c.debugMode : "unset");
        if (c.debugMode != nullptr)
            SetSystem("debugMode", c.debugMode);
        EXPECT_EQ(c.setting, app.GetDebugModeSetting(nullptr));
        EXPECT_EQ(c.setting, app.GetDebugModeSetting(&request));
        EXPECT_EQ(c.effective, app.GetEffectiveLoggingLevel());
        EXPECT_EQ(c.requestLevel, request.GetLoggingLevel());
    }
    // Set in a request's own scope, the switch is that request's alone.
    request.localKey = "__LOCALKEY";
    // The system scope still holds "sometimes" from the table's last row, which reads as 0. The 1
    // seen by the request can therefore come only from its own scope.
    app.LocalStore(&request)->SetScalarData(nullptr, "debugMode", "__LOCALKEY", "FORCEON", 7, 0,
                                            nullptr);
    EXPECT_EQ(1, app.GetDebugModeSetting(&request));
    EXPECT_EQ(0, app.GetDebugModeSetting(nullptr));
    // Removes the request's own value, so that the reads below depend on the system scope again.
    app.LocalStore(&request)->DeleteKey("__LOCALKEY");
    SetSystem("debugMode", "ForceOff");
    EXPECT_EQ(-1, app.GetDebugModeSetting(&request));
    // The system scope's reading follows a removal at once.
    EXPECT_TRUE(app.permanentStore.DeleteVariable("debugMode", kSystemScopeKey));
    EXPECT_EQ(0, app.GetDebugModeSetting(&request));
}

TEST_F(ApplicationLogTest, DebugRowsWaitInTheRequestBelowLevelTwo)
{
    TQueryThread request(&app);
    request.userKeyCache = "KEY";
    request.timers.clear();  // no ELAPSED timer: the column stays empty
    app.loggingLevel = 1;
    // At level 1 the row is formatted like a log line but kept in the request's logText. The empty
    // row that follows adds nothing.
    request.AddDebugRow(CText("[Application File]\tSTART "));
    request.AddDebugRow(CText());
    uint32_t threadId = 0;
    GetCurrentThreadIdInto(&threadId);
    EXPECT_EQ("13/12/2026\t23:59:30\t\tKEY\t" + std::to_string(threadId) +
                  "\t0\t\t\t[Application File]\tSTART \n",
              Str(request.logText));
    EXPECT_FALSE(Exists("Zarvo.log"));

    // Once the level is 2, the next row takes the waiting text to the file with it, so "START",
    // logged at level 1, is found there too and logText ends up empty.
    app.loggingLevel = 2;
    request.AddDebugRow(CText("[Thread] Start processing"));
    request.ReportError(-623);
    EXPECT_TRUE(request.logText.IsEmpty());
    const std::string text = LogFile();
    EXPECT_NE(std::string::npos, text.find("START"));
    EXPECT_NE(std::string::npos, text.find("[Thread] Start processing"));
    EXPECT_NE(std::string::npos, text.find("[Error] -623 "));
}

}  // namespace
