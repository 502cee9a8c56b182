/*
 * Checks the log writer by reading back the file it produced, and the trace settings by parsing
 * small control files. The log tests share a fixture that sends output to a temporary file and
 * freezes the clock, so whole lines can be compared literally. A prefix is requested by one call
 * and consumed by the next message from the same thread, so the order of these two calls decides
 * what a line looks like. The settings tests mostly build their own object from a path. The last
 * one changes the environment and the process-wide settings, and puts both back.
 */
#include "base/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Stands in for the system clock. The structure is zeroed first, years count from 1900 and months
// from 0, so 101 and 1 print as 2001-02.
std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2001 - 1900;
    t.tm_mon = 1;  // February
    t.tm_mday = 3;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    return t;
}

// Holds strings, not the pointers passed to the sink, so the record does not depend on how long
// the caller's buffers live.
struct SinkCall {
    std::string category;
    std::string message;
    std::string serviceName;
};

// Guards the recorded calls, because a sink runs on whichever thread logs. Take it for every
// access to the vector, including the clearing and the checks.
std::mutex g_sinkCallsMutex;
std::vector<SinkCall> g_sinkCalls;

void RecordingSink(const char* category, const char* message, const char* serviceName)
{
    std::lock_guard<std::mutex> lock(g_sinkCallsMutex);
    g_sinkCalls.push_back({category, message, serviceName});
}

// Points the log at a file of a temporary directory with a fixed clock and
// restores the process-wide log state afterwards.
class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opening comes first and is fatal on failure, since every test in the fixture reads this
        // file back.
        ASSERT_TRUE(OpenLogFile(m_dir.File("zarvo.log").c_str()));
        m_previousClock = SetLogTimeSource(&FixedTime);
        std::lock_guard<std::mutex> lock(g_sinkCallsMutex);
        g_sinkCalls.clear();
    }
    void TearDown() override
    {
        // The log state belongs to the process, so clock, sink and descriptor are all put back.
        // Descriptor 2 is standard error. The temporary directory is a member and goes away only
        // after this has run.
        SetLogTimeSource(m_previousClock);
        SetLogSink(nullptr, nullptr);
        SetLogDescriptor(2);
    }
    std::string Log() const { return m_dir.Read("zarvo.log"); }
    std::string Prefix() const
    {
        char prefix[64];
        // The process id is right-aligned in at least five columns, so 42 appears as "[   42]".
        // Longer ids widen the field instead of being cut.
        std::snprintf(prefix, sizeof prefix, "[%5u] 2001-02-03 04:05:06 ", GetLogProcessId());
        return prefix;
    }

    testsupport::TempDir m_dir;
    LogTimeSource m_previousClock = nullptr;
};

TEST_F(LogWriterTest, LineHasPrefixPaddedCategoryMessageAndEnd)
{
    // Asks for a prefix on this thread's next message. Without this call, the line would begin
    // with the category.
    LogLinePrefix();
    LogMessage("CONFIG", "Expected a key(%d)", 4);
    // The writer itself adds the closing full stop and line end, so message texts are passed
    // without them.
    EXPECT_EQ(Log(), Prefix() + "CONFIG     Expected a key(4).\n");
    EXPECT_EQ(GetLogProcessId(), static_cast<uint32_t>(::getpid()));
}

TEST_F(LogWriterTest, CategoryIsPaddedOrCutToTenColumns)
{
    // The category fills exactly ten columns and one space follows. "INFO" thus gets six padding
    // spaces plus the separator, and the 14 characters of "RESOURCELONGER" are cut to
    // "RESOURCELO". An empty category still takes eleven columns, which keeps messages aligned.
    const struct {
        const char* category;
        const char* piece;
    } cases[] = {
        {"INFO", "INFO       "},
        {"RESOURCE", "RESOURCE   "},
        {"0123456789", "0123456789 "},
        {"RESOURCELONGER", "RESOURCELO "},
        {"", "           "},
    };
    for (const auto& c : cases) {
        LogLinePrefix();
        LogMessage(c.category, "m");
    }
    std::string expected;
    for (const auto& c : cases)
        expected += Prefix() + c.piece + "m.\n";
    EXPECT_EQ(Log(), expected);
}

TEST_F(LogWriterTest, MessageIsCutAt511Characters)
{
    // Of the 600 characters, 511 survive. The full stop and line end are added after the cut, so
    // even an overlong message ends its line properly.
    std::string longText(600, 'a');
    LogLinePrefix();
    LogMessage("INFO", "%s", longText.c_str());
    EXPECT_EQ(Log(), Prefix() + "INFO       " + std::string(511, 'a') + ".\n");
}

TEST_F(LogWriterTest, PrefixIsUsedOnceAndOnlyByItsOwnThread)
{
    // The request is made on the main thread and left pending while another thread logs. That
    // thread's line must come out bare, and the pending prefix must still be there for "first".
    LogLinePrefix();
    std::thread other([] { LogMessage("THREADS", "other"); });
    // Joining before the main thread logs fixes the order of lines in the file.
    other.join();
    LogMessage("INFO", "first");
    // The previous message used up the prefix, so this line starts with its category.
    LogMessage("INFO", "second");
    EXPECT_EQ(Log(), "THREADS    other.\n" + Prefix() + "INFO       first.\nINFO       second.\n");
}

TEST_F(LogWriterTest, SinkGetsTheBareMessageAndServiceName)
{
    SetLogSink(&RecordingSink, "Zarvo_2000_Server");
    LogLinePrefix();
    LogMessage("ERROR", "Could not write to %s", "zvserver.ini");
    // A null sink stops the forwarding while file logging goes on. The next message must therefore
    // leave the recorded calls at one.
    SetLogSink(nullptr, nullptr);
    LogLinePrefix();
    LogMessage("ERROR", "not forwarded");

    std::lock_guard<std::mutex> lock(g_sinkCallsMutex);
    ASSERT_EQ(g_sinkCalls.size(), 1u);
    EXPECT_EQ(g_sinkCalls[0].category, "ERROR");
    // The sink sees the formatted text without prefix, padding or closing full stop, as those
    // belong to the file's line layout.
    EXPECT_EQ(g_sinkCalls[0].message, "Could not write to zvserver.ini");
    EXPECT_EQ(g_sinkCalls[0].serviceName, "Zarvo_2000_Server");
}

TEST_F(LogWriterTest, FileIsAppendedAndAFailedOpenKeepsTheLog)
{
    LogLinePrefix();
    LogMessage("START", "one");
    // Reopening the same path must keep the line already written. The open after it fails because
    // the directories do not exist, and the log must then stay on the file opened here.
    ASSERT_TRUE(OpenLogFile(m_dir.File("zarvo.log").c_str()));
    EXPECT_FALSE(OpenLogFile(m_dir.File("missing/dir/zarvo.log").c_str()));
    LogLinePrefix();
    LogMessage("STOP", "two");
    EXPECT_EQ(Log(), Prefix() + "START      one.\n" + Prefix() + "STOP       two.\n");
}

// Threads log long lines at once; every line must come out whole, and none
// may be lost.
TEST_F(LogWriterTest, ConcurrentLinesStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread fills its lines with its own letter, so a piece from another thread is
            // visible. The longest message is 308 characters, below the 511 limit, so no line is
            // cut.
            std::string filler(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                LogLinePrefix();
                LogMessage("THREADS", "t%d n%d %s", t, i, filler.c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // The back-reference demands 299 repeats of the captured letter, 300 in all. Two interleaved
    // lines fail the match even if their total length happens to be right.
    const std::regex line(R"(\[ *\d+\] 2001-02-03 04:05:06 THREADS    t(\d) n(\d+) ([a-z])\3{299}\.)");
    std::istringstream in(Log());
    // Next line number expected from each thread. A missing key starts at 0, which is also the
    // first number each thread writes.
    std::map<int, int> nextPerThread;
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 80);
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[3].str()[0], 'a' + t);
        EXPECT_EQ(std::stoi(m[2]), nextPerThread[t]++);  // a thread's lines keep their order
        ++count;
    }
    // Together with the per-thread numbering, the total of 1600 shows that no line was lost.
    EXPECT_EQ(count, kThreads * kLines);
}

// ---- Trace settings ---------------------------------------------------------

TEST(LogTraceSettings, MissingFileKeepsEveryDefault)
{
    testsupport::TempDir dir;
    CTraceSettings settings(dir.File("debug.ctrl"));
    EXPECT_EQ(settings.EntryCount(), 0u);
    EXPECT_EQ(settings.Level(), 2);
    EXPECT_EQ(settings.MessageFile(), 2);
    EXPECT_EQ(settings.TraceFile(), 2);
    EXPECT_EQ(settings.TraceIndent(), 2);
    EXPECT_EQ(settings.ThreadPool(), 25);
    EXPECT_EQ(settings.ArgumentPool(), 2);
    EXPECT_EQ(settings.StringPool(), 100);
    EXPECT_EQ(settings.StackMax(), 50);
    EXPECT_EQ(settings.ArgumentMax(), 5);
    EXPECT_EQ(settings.StringMax(), 80);
    EXPECT_FALSE(settings.TraceRecording());
    // Block sizes are derived from the limits above. The argument block follows the formula
    // spelled out in the conversion test: (5 + 1) * 50 * 16 = 4800. The string sizes in both tests
    // fit one more than the limit, rounded up to a multiple of 4: 80 gives 84 and 11 gives 12.
    EXPECT_EQ(settings.ThreadBlockSize(), 224u);
    EXPECT_EQ(settings.ArgumentBlockSize(), 4800u);
    EXPECT_EQ(settings.StringBlockSize(), 84u);
    EXPECT_EQ(settings.GetSetting("Debug.Debug"), -1);
}

TEST(LogTraceSettings, MessageFileNamesANewFileWithTheProcessId)
{
    testsupport::TempDir dir;
    std::string stem = dir.File("out");
    std::string path = dir.Write("debug.ctrl", "# trace settings\nmessageFile: " + stem + "\n");
    std::string created = stem + "." + std::to_string(::getpid());
    // Creates the target beforehand, so the later check shows that opening it discards the old
    // contents.
    dir.Write("out." + std::to_string(::getpid()), "old contents");
    {
        CTraceSettings settings(path);
        EXPECT_GT(settings.MessageFile(), 2);
        EXPECT_EQ(settings.TraceFile(), 2);
        // Writing straight to the descriptor avoids stream buffering, so the text can be read back
        // while the settings object is still open.
        ASSERT_EQ(::write(settings.MessageFile(), "hello", 5), 5);
        EXPECT_EQ(testsupport::TempDir::ReadPath(created), "hello");  // truncated, then written
    }
}

TEST(LogTraceSettings, ValuesConvertByTheNameAskedFor)
{
    testsupport::TempDir dir;
    std::string path = dir.Write("debug.ctrl",
                                 "messageFile: stdout\n"
                                 "traceFile: 7\n"
                                 "stringMax: 10\n"
                                 "stackMax: 0\n"
                                 "threadPool: -3\n"
                                 "argumentMax: 3\n"
                                 "traceRecording: on\n"
                                 "*.Debug: warning\n"
                                 "Server.Cache: information\n"
                                 "Server.Lock: verbose\n"
                                 "Server.Other: on\n");
    CTraceSettings settings(path);
    // Lines whose values are refused later, such as the stack limit of 0, still count as entries.
    // Parsing stores the text, and the range rules apply only when a setting is used.
    EXPECT_EQ(settings.EntryCount(), 11u);
    EXPECT_EQ(settings.MessageFile(), 1);
    EXPECT_EQ(settings.TraceFile(), 7);
    EXPECT_EQ(settings.StringMax(), 11);   // a configured n is kept as n + 1
    EXPECT_EQ(settings.StackMax(), 50);    // only values above 0 are taken
    EXPECT_EQ(settings.ThreadPool(), 25);
    EXPECT_EQ(settings.ArgumentMax(), 3);
    EXPECT_TRUE(settings.TraceRecording());
    // The level is looked up as "Debug.Debug", which the "*.Debug" line matches, and "warning"
    // converts to 1.
    EXPECT_EQ(settings.Level(), 1);
    EXPECT_EQ(settings.StringBlockSize(), 12u);
    EXPECT_EQ(settings.ArgumentBlockSize(), 4u * 50 * 16);

    EXPECT_EQ(settings.GetSetting("Server.Cache"), 0);  // the level words are prefixes
    EXPECT_EQ(settings.GetSetting("Server.Lock"), 4);
    // The same word "on" switches trace recording on above but gives 0 here, because the
    // conversion depends on the name asked for.
    EXPECT_EQ(settings.GetSetting("Server.Other"), 0);
    EXPECT_EQ(settings.GetSetting("Server.Debug"), 1);  // through the "*." pattern
    EXPECT_EQ(settings.GetSetting("Server"), -1);
}

TEST(LogTraceSettings, LaterLinesWinAndReadingStopsAtABadLine)
{
    // Blank lines and comments are skipped, but a line without a colon, with an empty value or
    // without a line end stops the reading. Entries before it stay in force. In the fourth case,
    // only the first line counts, so the stack limit keeps its default of 50. Repeated names each
    // add an entry, and the later value wins.
    const struct {
        const char* text;
        int level;
        int stackMax;
        size_t entries;
    } cases[] = {
        {"Debug.Debug: error\nDebug.Debug: fatal\n", 3, 50, 2},
        {"Debug.Debug: fatal\r\nstackMax: 9\r\n", 3, 9, 2},
        {"Debug.Debug: off\n\n  # indented comment\n\n   stackMax: 9\n", 4, 9, 2},
        {"Debug.Debug: info\nno colon here\nstackMax: 9\n", 0, 50, 1},
        {"Debug.Debug: info\nstackMax:   \nDebug.Debug: fatal\n", 0, 50, 1},
        {"Debug.Debug: info\nstackMax: 9", 0, 50, 1},  // last line without a line end
        {"#only: a comment\n", 2, 50, 0},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        CTraceSettings settings(dir.Write("debug.ctrl", c.text));
        EXPECT_EQ(settings.Level(), c.level) << c.text;
        EXPECT_EQ(settings.StackMax(), c.stackMax) << c.text;
        EXPECT_EQ(settings.EntryCount(), c.entries) << c.text;
    }
}

TEST(LogTraceSettings, PatternsMatchWholeNamesAndStarComponents)
{
    // A star stands for exactly one dot-separated component, so "*" matches "stackMax" but not
    // "a.b". Everything else must match in full and in the same case, which rules out prefixes in
    // both directions.
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.Debug", "Debug.Debug", true},
        {"Debug.Debug", "Debug.Debug", true},
        {"*.*", "a.b", true},
        {"*", "stackMax", true},
        {"*.Debug", "Debug", false},
        {"*", "a.b", false},
        {"stack", "stackMax", false},
        {"stackMaxX", "stackMax", false},
        {"stackmax", "stackMax", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchDebugPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

// The process-wide settings come from DEBUG_CTRL; the static reference read
// them at start, so the test drops it, reads its own file and restores both.
TEST(LogTraceSettings, ProcessWideSettingsFollowDebugCtrl)
{
    testsupport::TempDir dir;
    std::string path = dir.Write("ctrl", "stackMax: 12\n");
    const char* old = std::getenv("DEBUG_CTRL");
    // Keeps a copy because setenv may invalidate the pointer returned by getenv. Afterwards, the
    // pointer is used only to tell whether the variable was set.
    std::string previous = old != nullptr ? old : "";

    ::setenv("DEBUG_CTRL", path.c_str(), 1);
    EXPECT_EQ(DebugControlPath(), path);
    // This single release has to bring the reference count to zero, or the settings would not be
    // dropped and the next lookup would not give -1.
    DebugModuleRelease();
    EXPECT_EQ(GetDebugSetting("stackMax"), -1);
    DebugModuleAddRef();
    EXPECT_EQ(GetDebugSetting("stackMax"), 12);
    DebugModuleAddRef();  // a second reference reads nothing new
    DebugModuleRelease();
    EXPECT_EQ(GetDebugSetting("stackMax"), 12);

    ::unsetenv("DEBUG_CTRL");
    EXPECT_EQ(DebugControlPath(), "debug.ctrl");
    // Drops the settings read from the temporary file. The variable is restored before the last
    // reference is taken, because that call reads the file the variable names at that moment.
    DebugModuleRelease();
    if (old != nullptr)
        ::setenv("DEBUG_CTRL", previous.c_str(), 1);
    DebugModuleAddRef();
}

}  // namespace
