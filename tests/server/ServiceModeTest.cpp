// The server program in service mode: the states it reports to a notify
// socket the test binds, a configuration reload on SIGHUP (a changed
// setting taken, a file that does not read refused), and the unit file that
// -install writes into a temporary unit directory and -remove deletes.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/DatagramSocket.h"
#include "support/HttpTestServer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using testsupport::ServerProcess;

// A file that cannot be opened gives an empty string and no error, so a search for text in a
// missing log simply finds nothing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sends one page request to the running server and returns its output. A response that breaks off
// becomes "<no answer>", so a comparison fails with a readable text instead of half a page.
std::string Answer(const ServerProcess& server)
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/page.zaf");
    const testsupport::WireResponse response = client.Run(server.Port());
    return response.ended ? response.Output() : "<no answer>";
}

TEST(ServiceModeTest, ReportsItsStatesReloadsOnSighupAndStopsOnSigterm)
{
    testsupport::TempDir dir;
    // The socket is bound before the server starts; the first state would otherwise be sent to a
    // name that does not exist and be lost.
    testsupport::DatagramSocket manager(dir.File("notify"));
    testsupport::TestHttpServer web("HTTP/1.0 200 OK\r\n\r\n");

    ServerProcess server;
    server.SetEnvironment("NOTIFY_SOCKET", dir.File("notify"));
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    // This value comes back in the stop message further down: 30 seconds plus 3 plus 5 are 38,
    // sent as 38000000 microseconds.
    server.SetKey("QUERYTIMEOUT", "30");
    // The stream is a temporary and closes at the end of the statement, so the header is on disk
    // before the server reads it.
    std::ofstream(server.ConfigPath() + "/Header.htx") << "X-Sample: 1\r\n\r\n";
    server.Start({"-c", "Test_Server"});

    // Receive hands over the states one at a time in the order they were sent, so the sequence of
    // these checks is itself part of the test.
    EXPECT_EQ("STATUS=Starting", manager.Receive());
    ASSERT_EQ("READY=1\nSTATUS=Serving requests", manager.Receive()) << server.Output();
    // The page asked for is not there: the header, then the error page.
    EXPECT_EQ(0u, Answer(server).rfind("X-Sample: 1\r\n\r\n<h3>Error</h3>", 0));

    // A crontab named in zvserver.ini is taken by a reload: its line is due
    // at once and requests the page.
    std::ofstream(dir.File("crontab")) << "* * * * * http://127.0.0.1:" << web.Port() << "/cron\n";
    server.SetKey("CRONTABFILE", dir.File("crontab"));
    // The file has to be rewritten before the signal goes out, because the reload reads it from
    // disk.
    server.WriteIni();
    server.Signal(SIGHUP);
    // A reload is announced first and closed by a second message with READY=1. Just the beginning
    // is compared, which leaves open what follows the newline.
    EXPECT_EQ(0u, manager.Receive().find("RELOADING=1\n"));
    EXPECT_EQ("READY=1\nSTATUS=Configuration reloaded", manager.Receive());
    EXPECT_EQ(0u, web.Request().find("GET /cron HTTP/1.0\r\n"));
    // After a reload the built-in header is in force. Each answer gives its
    // new visitor a user reference of its own, which the comparison ignores.
    auto withoutReference = [](std::string answer) {
        const std::string cookie = "Zarvo_UserReference=";
        // Cuts out what stands between the equals sign and the next semicolon, so
        // "Zarvo_UserReference=abc;" becomes "Zarvo_UserReference=;". An answer without the cookie
        // passes through unchanged.
        const size_t at = answer.find(cookie);
        if (at != std::string::npos)
            answer.erase(at + cookie.size(), answer.find(';', at) - at - cookie.size());
        return answer;
    };
    // Kept as the reference for the answer after the failed reload, which has to be the same.
    const std::string builtIn = withoutReference(Answer(server));
    EXPECT_EQ(0u, builtIn.find("Content-Type: text/html")) << builtIn;

    // A file that does not read changes nothing.
    const std::string iniPath = server.ConfigPath() + "/zvserver.ini";
    const std::string broken = "[Zarvo Definitions]\nTest_Server=\n\n[Test_Server\nVALIDHOSTS=x\n";
    // The file is truncated, written and closed within this statement, so the signal below cannot
    // meet it half written.
    std::ofstream(iniPath, std::ios::trunc) << broken;
    server.Signal(SIGHUP);
    EXPECT_EQ(0u, manager.Receive().find("RELOADING=1\n"));
    EXPECT_EQ("READY=1\nSTATUS=Configuration reload failed; the previous settings stay",
              manager.Receive());
    EXPECT_EQ(builtIn, withoutReference(Answer(server)));
    // The refused file also stays as it is on disk: the server neither repairs it nor writes its
    // current settings over it.
    EXPECT_EQ(broken, ReadFile(iniPath));

    server.Signal(SIGTERM);
    // The stop may take the query time-out, 3 seconds for requests told to
    // stop and 5 for the dump.
    EXPECT_EQ("STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=38000000", manager.Receive());
    EXPECT_EQ("STATUS=Stopped", manager.Receive());
    // Waiting for the exit comes before reading the log, so that the last lines, written while
    // stopping, are in it.
    EXPECT_EQ(0, server.Wait()) << server.Output();

    // Service mode logs to its file.
    const std::string log = ReadFile(server.ConfigPath() + "/ZvEvents.log");
    EXPECT_NE(std::string::npos,
              log.find("INFO       Parsed 1 entries in crontab " + dir.File("crontab") + "."))
        << log;
    // Left by the reload that was refused; the first reload accounts for the crontab line above.
    EXPECT_NE(std::string::npos, log.find("ERROR      Could not read configuration file")) << log;
    EXPECT_NE(std::string::npos, log.find("STOP       Zarvo daemon stopped.")) << log;
}

TEST(ServiceModeTest, DebugModeRunsInTheTerminalAndStopsOnInterrupt)
{
    testsupport::TempDir dir;
    testsupport::DatagramSocket manager(dir.File("notify"));
    ServerProcess server;
    server.SetEnvironment("NOTIFY_SOCKET", dir.File("notify"));
    // Asked for before Start, since the output of a running process can no longer be redirected
    // from outside.
    server.CaptureStandardOutput();
    server.Start({"--debug", "-c", "Test_Server"});
    ASSERT_TRUE(server.WaitForLine("Debugging Test_Server")) << server.Output();
    // Debug mode reports to the notify socket just as service mode does, in addition to what it
    // prints on the terminal.
    EXPECT_EQ("STATUS=Starting", manager.Receive());
    ASSERT_EQ("READY=1\nSTATUS=Serving requests", manager.Receive());
    // SIGINT is what an interrupt from the keyboard sends; it leads to an orderly stop with exit
    // code 0.
    server.Signal(SIGINT);
    EXPECT_TRUE(server.WaitForLine("Stopping Test_Server")) << server.Output();
    EXPECT_EQ(0, server.Wait()) << server.Output();
}

TEST(ServiceModeTest, AServerThatCannotStartSaysSoAndExitsNonZero)
{
    testsupport::TempDir dir;
    testsupport::DatagramSocket manager(dir.File("notify"));
    ServerProcess server;
    server.SetEnvironment("NOTIFY_SOCKET", dir.File("notify"));
    // An empty list of valid hosts is enough to make the start fail, which gives the test a
    // failure that needs no damaged file.
    server.SetKey("VALIDHOSTS", "");
    server.Start({"-c", "Test_Server"});
    EXPECT_EQ("STATUS=Starting", manager.Receive());
    // The failure follows directly on the starting state, with no READY=1 in between, so a service
    // manager does not take the server for running.
    EXPECT_EQ("STATUS=The server could not start\nERRNO=1", manager.Receive());
    EXPECT_EQ(1, server.Wait());
}

TEST(ServiceModeTest, UnknownServiceSwitchesAreRefused)
{
    // One row holds a command line and the warning expected for it.
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"-bogus"}, "WARNING    This is not an available command line option."},
        {{"-c"}, "WARNING    You have to enter a service name after the -c option."},
        {{"-remove", "nothing"}, "WARNING    You have to enter -c and a service name after the -install option."},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.Start(c.arguments);
        // A refused switch still ends with exit code 0; the warning is the sign that something was
        // wrong.
        EXPECT_EQ(0, server.Wait()) << c.message;
        // Terminal output and log file are joined, so the check holds wherever the warning is
        // written.
        std::string log = server.Output() + ReadFile(server.ConfigPath() + "/ZvEvents.log");
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
    }
}

TEST(ServiceModeTest, InstallWritesTheUnitAndRemoveDeletesIt)
{
    testsupport::TempDir units;
    // Runs the program once to its end and returns the exit code. The output is replaced by what
    // this run printed, followed by the registry file. Each call starts a new ServerProcess, while
    // the unit directory is shared by the calls, which is how a later run meets the unit of an
    // earlier one.
    const auto run = [&](const std::vector<std::string>& arguments, std::string& output) {
        ServerProcess server;
        server.SetStanzaName("My_Server");
        server.SetEnvironment("ZARVO_UNIT_DIR", units.Path().string());
        server.CaptureStandardOutput();
        server.Start(arguments);
        const int code = server.Wait();
        output = server.Output() + "\nregistry:\n" + ReadFile(server.Home() + "/zvregistry");
        return code;
    };
    std::string output;
    // The name is given with a space. The unit's file name, the registry key and the command line
    // in the unit use My_Server, while the description and the messages keep My Server.
    ASSERT_EQ(0, run({"-install", "-c", "My Server"}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("INFO       My Server service installed.")) << output;
    EXPECT_NE(std::string::npos, output.find("Services\\My_Server]")) << output;
    const std::string unitPath = units.File("My_Server.service");
    const std::string unit = ReadFile(unitPath);
    EXPECT_NE(std::string::npos,
              unit.find("ExecStart=\"" + ServerProcess::Program() + "\" -c \"My_Server\"\n"))
        << unit;
    EXPECT_NE(std::string::npos, unit.find("Description=My Server\n")) << unit;

    // The service manager's own check, where it is installed.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
        // Error output is merged in because the report is judged by its text, not by the exit code
        // of the command.
        const std::string verify = "systemd-analyze verify --man=no '" + unitPath + "' 2>&1";
        std::string report;
        if (FILE* pipe = ::popen(verify.c_str(), "r")) {
            char buffer[512];
            size_t n;
            // The buffer is not terminated by a zero, so the number of bytes read goes along with
            // it.
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                report.append(buffer, n);
            ::pclose(pipe);
        }
        // Only the account the unit names may be missing on a build machine.
        for (const char* fault : {"Unknown key", "Invalid", "Failed to parse", "not executable",
                                  "Missing", "unknown"})
            EXPECT_EQ(std::string::npos, report.find(fault)) << report;
    }

    // A second install finds the unit there.
    EXPECT_EQ(1, run({"-install", "-c", "My Server"}, output));
    // The existing unit is not overwritten: the install stops with the system's text for EEXIST
    // and exit code 1.
    EXPECT_NE(std::string::npos, output.find("ERROR      CreateService failed - File exists")) << output;

    ASSERT_EQ(0, run({"-remove", "-c", "My Server"}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("INFO       My Server service removed.")) << output;
    EXPECT_FALSE(std::filesystem::exists(unitPath));

    // With the unit gone, a second removal is an error and not a silent success.
    EXPECT_EQ(1, run({"-remove", "-c", "My Server"}, output));
    EXPECT_NE(std::string::npos, output.find("ERROR      OpenService failed - No such file or directory"))
        << output;
}

TEST(ServiceModeTest, WatcherSwitchesSetTheUnitsWatchdogAndMinusVKeepsTheLogInItsFile)
{
    // One row gives the switches added to the install command, the watchdog line expected in the
    // unit, and whether the messages appear on the terminal.
    struct Case {
        std::vector<std::string> extra;
        const char* watchdog;  // the unit's line, or nullptr for none
        bool logOnTerminal;
    };
    // Without switches the interval is 360 seconds; -t sets another one and "-w no" leaves the
    // line out. The last row shows that -v moves the messages and does not touch the unit.
    const Case cases[] = {
        {{}, "WatchdogSec=360\n", true},
        {{"-t", "90"}, "WatchdogSec=90\n", true},
        {{"-w", "no"}, nullptr, true},
        {{"-v"}, "WatchdogSec=360\n", false},
    };
    for (const Case& c : cases) {
        testsupport::TempDir units;
        ServerProcess server;
        server.SetStanzaName("My_Server");
        server.SetEnvironment("ZARVO_UNIT_DIR", units.Path().string());
        server.CaptureStandardOutput();
        std::vector<std::string> arguments{"-install", "-c", "My Server"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        server.Start(arguments);
        ASSERT_EQ(0, server.Wait()) << server.Output();
        const std::string unit = ReadFile(units.File("My_Server.service"));
        // Expected in all rows, so a unit without a watchdog is still restarted after a failure.
        EXPECT_NE(std::string::npos, unit.find("Restart=on-failure\n")) << unit;
        if (c.watchdog != nullptr) {
            EXPECT_NE(std::string::npos, unit.find(c.watchdog)) << unit;
        } else {
            // Searches for the bare key, so a line with some other interval would be noticed too.
            EXPECT_EQ(std::string::npos, unit.find("WatchdogSec")) << unit;
        }
        const std::string installed = "INFO       My Server service installed.";
        // Compares two truth values: with -v the message must be missing from the terminal, not
        // merely be allowed to be. The check below then requires it in the output or in the log
        // file.
        EXPECT_EQ(c.logOnTerminal, server.Output().find(installed) != std::string::npos)
            << server.Output();
        EXPECT_NE(std::string::npos,
                  (server.Output() + ReadFile(server.ConfigPath() + "/ZvEvents.log")).find(installed));
    }
}

TEST(ServiceModeTest, TheMainLoopFeedsTheManagersWatchdogAndLogsTheStopSignal)
{
    testsupport::TempDir dir;
    testsupport::DatagramSocket manager(dir.File("notify"));
    ServerProcess server;
    server.SetEnvironment("NOTIFY_SOCKET", dir.File("notify"));
    // The interval is in microseconds, as systemd hands it to a service: 2 seconds here, short
    // enough for a sign of life to arrive while the test waits.
    server.SetEnvironment("WATCHDOG_USEC", "2000000");
    server.Start({"-c", "Test_Server"});
    EXPECT_EQ("STATUS=Starting", manager.Receive());
    ASSERT_EQ("READY=1\nSTATUS=Serving requests", manager.Receive()) << server.Output();
    EXPECT_EQ("WATCHDOG=1", manager.Receive());
    server.Signal(SIGTERM);
    // More WATCHDOG=1 messages may lie between the signal and the end, so their number is left
    // open and states are read until the final one. Stopping at "<nothing>" as well keeps a server
    // that has gone silent from holding the loop forever.
    std::string state;
    do
        state = manager.Receive();
    while (state != "STATUS=Stopped" && state != "<nothing>");
    EXPECT_EQ(0, server.Wait()) << server.Output();
    EXPECT_NE(std::string::npos, ReadFile(server.ConfigPath() + "/ZvEvents.log")
                                     .find("INFO       Received shutdown signal.\n"));
}

TEST(ServiceModeTest, InstallWithoutAWritableUnitDirectoryPrintsTheUnit)
{
    testsupport::TempDir dir;
    // An ordinary file stands where the unit directory should be. Creating a file below it fails
    // with "Not a directory" for root as well, which a directory without write permission would
    // not ensure.
    dir.Write("plain", "");
    ServerProcess server;
    server.SetEnvironment("ZARVO_UNIT_DIR", dir.File("plain"));
    server.CaptureStandardOutput();
    // No -c is given, and the unit is then named Test_Server, as the printed command shows.
    server.Start({"-install"});
    EXPECT_EQ(1, server.Wait());
    const std::string& output = server.Output();
    EXPECT_NE(std::string::npos, output.find("ERROR      CreateService failed - Not a directory")) << output;
    // When the unit cannot be written, the program prints shell commands that create it by hand,
    // with the unit's text and the commands to load and enable it. The exit code is still 1,
    // because nothing was installed.
    EXPECT_NE(std::string::npos, output.find("cat > '" + dir.File("plain") + "/Test_Server.service'"))
        << output;
    EXPECT_NE(std::string::npos, output.find("Type=notify\n")) << output;
    EXPECT_NE(std::string::npos, output.find("systemctl daemon-reload && systemctl enable --now")) << output;
}

}  // namespace
