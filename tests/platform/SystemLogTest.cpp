// The system log client against a unix datagram socket standing in for
// /dev/log, directly and as the server log's sink.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "platform/SystemLog.h"
#include "support/DatagramSocket.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

std::string Pid() { return std::to_string(::getpid()); }

// "<pri>Mmm dd hh:mm:ss " is 4 or more bytes of priority and 16 of time.
void ExpectLine(const std::string& line, int priority, const std::string& rest)
{
    // The number is rendered without padding, so head varies in length and the offsets below are
    // taken from its end.
    const std::string head = "<" + std::to_string(priority) + ">";
    ASSERT_EQ(0u, line.find(head)) << line;
    const std::string stamp = line.substr(head.size(), 16);
    // The time itself is not known in advance, so only the separators are checked: "Mmm dd
    // hh:mm:ss " has blanks at 3 and 15 and colons at 9 and 12.
    EXPECT_EQ(' ', stamp[3]) << line;
    EXPECT_EQ(':', stamp[9]) << line;
    EXPECT_EQ(':', stamp[12]) << line;
    EXPECT_EQ(' ', stamp[15]) << line;
    EXPECT_EQ(rest, line.substr(head.size() + 16)) << line;
}

TEST(SystemLogTest, LinesHaveThePriorityTimeIdentAndProcessId)
{
    testsupport::TempDir dir;
    testsupport::DatagramSocket sink(dir.File("log"));
    platform::SystemLog log("My_Server", dir.File("log"));
    ASSERT_TRUE(log.Write(platform::kSyslogWarning, "disk nearly full"));
    // daemon (3) * 8 + warning (4)
    ExpectLine(sink.Receive(), 28, "My_Server[" + Pid() + "]: disk nearly full");
}

TEST(SystemLogTest, ALogDaemonThatRestartsIsFoundAgain)
{
    testsupport::TempDir dir;
    // Built while no socket exists: the constructor must cope with that, and the failure shows
    // only in the result of Write.
    platform::SystemLog log("x", dir.File("log"));
    EXPECT_FALSE(log.Write(platform::kSyslogInfo, "nobody listens"));
    {
        // The block's end closes the first socket, and a second one is then bound to the same
        // path, as when a log daemon restarts.
        testsupport::DatagramSocket first(dir.File("log"));
        ASSERT_TRUE(log.Write(platform::kSyslogInfo, "one"));
        ExpectLine(first.Receive(), 30, "x[" + Pid() + "]: one");
    }
    testsupport::DatagramSocket second(dir.File("log"));
    // The same log object, last used with a socket that is gone, has to reach the new one within
    // this single call, without losing the message.
    ASSERT_TRUE(log.Write(platform::kSyslogInfo, "two"));
    ExpectLine(second.Receive(), 30, "x[" + Pid() + "]: two");
}

TEST(SystemLogTest, TheServerLogForwardsItsCategoriesCutTo240Characters)
{
    testsupport::TempDir dir;
    testsupport::DatagramSocket sink(dir.File("log"));
    testsupport::LogCapture capture;
    platform::SetSystemLogSocket(dir.File("log"));
    SetLogSink(platform::ReportToSystemLog, "Test_Server");

    struct Case {
        const char* category;
        int priority;  // -1: not forwarded
    };
    // Priorities are the daemon facility, 3 * 8 = 24, plus the severity: 24 + 6 = 30 for INFO, 24
    // + 5 = 29 for START and STOP, 24 + 2 = 26 for FATAL.
    const Case cases[] = {{"INFO", 30},  {"WARNING", 28}, {"ERROR", 27},   {"FATAL", 26},
                          {"START", 29}, {"STOP", 29},    {"CONFIG", -1},  {"VERSION", -1},
                          {"THREADS", -1}};
    for (const Case& c : cases) {
        LogLinePrefix();
        LogMessage(c.category, "message of %s", c.category);
        if (c.priority < 0) {
            EXPECT_FALSE(sink.HasPending()) << c.category;
            continue;
        }
        // The process id appears twice: once after the identity, added by the system log client,
        // and once in front of the message, as part of the server log's own text.
        ExpectLine(sink.Receive(), c.priority,
                   "Test_Server[" + Pid() + "]: [" + Pid() + "] message of " + c.category);
    }

    // Longer than the limit. The cut applies to the message alone: 240 characters remain after the
    // "[pid] " prefix, which is not counted.
    const std::string long_(300, 'm');
    LogLinePrefix();
    LogMessage("ERROR", "%s", long_.c_str());
    ExpectLine(sink.Receive(), 27,
               "Test_Server[" + Pid() + "]: [" + Pid() + "] " + std::string(240, 'm'));

    // Sink and socket path are settings of the whole process. Left in place, they would send the
    // log lines of later tests to a socket that no longer exists.
    SetLogSink(nullptr, nullptr);
    platform::SetSystemLogSocket(platform::SystemLog::kDefaultSocket);
}

}  // namespace
