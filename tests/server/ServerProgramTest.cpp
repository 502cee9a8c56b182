// The server program as a process: start-up lines, one request answered,
// stop on SIGTERM, the switches and the start-up failures, the allowed-host
// check and the queue limit.

#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Socket.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using testsupport::ServerProcess;

// The tests here run the server as a separate process and judge it by its log text, its exit code
// and what a wire client gets back. Settings are made before Start. WaitForLine then holds the
// test until the start-up lines have come, and a running server must be signalled before Wait,
// which otherwise has no exit to wait for.
TEST(ServerProgramTest, StartsAnswersARequestAndStopsOnSigterm)
{
    ServerProcess server;
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "X-Sample: 1\r\n\r\n";
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();
    const std::string& log = server.Output();
    EXPECT_NE(std::string::npos,
              log.find("START      Zarvo daemon started with configuration stanza 'Test_Server'."));
    EXPECT_NE(std::string::npos, log.find("VERSION    Version 4.00.087 ."));
    EXPECT_NE(std::string::npos, log.find("THREADS    Allocated 2 worker threads."));

    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/page.zaf");
    client.AddPair("QUERY_STRING", "a=1");
    const testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    // The client does not hold the page: the header file, then the error
    // page naming it.
    EXPECT_EQ(0u, response.Output().rfind("X-Sample: 1\r\n\r\n<h3>Error</h3>", 0)) << response.Output();
    // The path may stand anywhere in the error text, so this is a plain search. The check above is
    // a prefix test: rfind from position 0 can match only at the very start.
    EXPECT_NE(std::string::npos, response.Output().find("/app/page.zaf")) << response.Output();

    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
    // Looked for only after Wait, because the line is written while the server goes down.
    EXPECT_NE(std::string::npos, server.Output().find("STOP       Zarvo daemon stopped."));
}

TEST(ServerProgramTest, UsageTextGoesToStandardErrorWithExitCodeTwo)
{
    for (const char* help : {"-?", "/?"}) {
        ServerProcess server;
        server.Start({"-c", "x", help});
        EXPECT_EQ(2, server.Wait());
        // The comparison is exact, so a log line before or after the usage text fails the test
        // too, as would a server that went on to start with the name given by -c.
        const std::string expected = "Format: " + ServerProcess::Program() +
                                     " [ -u? ] [-c config_name]\n"
                                     "\t-u: Runs as the user, and not as a daemon\n"
                                     "\t-r: Restart the daemon.\n"
                                     "\t-c: Start the daemon with 'config_name'.\n"
                                     "\t-w  yes|no: Use Watcher.\n"
                                     "\t-t  N: Execute N seconds before ServerWatcher timesout.\n"
                                     "\t-?: This help message.\n\n"
                                     "\tIf no arguments are present, a daemon process will attempt "
                                     "to start.\n";
        EXPECT_EQ(expected, server.Output()) << help;
    }
}

TEST(ServerProgramTest, SwitchesPickTheConfigurationName)
{
    struct Case {
        std::vector<std::string> arguments;
        // Serves twice: as the stanza name set up for the server and as the name its log must
        // show.
        const char* stanza;
    };
    const Case cases[] = {
        // "-c" followed by a switch is ignored; the switch still counts.
        {{"-c", "-u", "-w", "no"}, "Zarvo_2000_Server"},
        // Blanks in the name become underscores; switches ignore case.
        {{"/C", "Test Server", "/CONSOLE", "-w", "no"}, "Test_Server"},
        // A word after -w other than yes or no is skipped; -t takes a number.
        {{"-u", "-c", "Test_Server", "-w", "maybe", "-t", "5"}, "Test_Server"},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.SetStanzaName(c.stanza);
        server.Start(c.arguments);
        ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();
        // The quotes are part of the searched text, so a longer name that merely begins with the
        // expected one does not pass. For the second case the text is "stanza 'Test_Server'", made
        // from the argument "Test Server".
        EXPECT_NE(std::string::npos,
                  server.Output().find(std::string("stanza '") + c.stanza + "'"))
            << server.Output();
        server.Signal(SIGTERM);
        EXPECT_EQ(0, server.Wait());
    }
}

TEST(ServerProgramTest, MinusRRestartsTheInstalledUnitThroughTheServiceManager)
{
    struct Case {
        const char* what;
        bool unitInstalled;
        int managerExit;
        int exitCode;
        const char* message;  // in the output, or nullptr
    };
    const Case cases[] = {
        {"not installed", false, 0, 1, "ERROR      The Test Server service is not installed"},
        {"restarted", true, 0, 0, nullptr},
        {"manager refuses", true, 1, 1, "ERROR      The service manager could not restart Test Server."},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        // A stand-in for the manager's command that records what it was asked.
        const std::string calls = dir.File("calls");
        // The script appends its arguments, so a second call would add a second line and fail the
        // comparison at the end. With managerExit 1 its last line is "exit 1", which plays a
        // manager that refuses.
        dir.Write("systemctl", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\nexit " +
                                   std::to_string(c.managerExit) + "\n");
        // Without execute permission the search through PATH would pass over this script and could
        // reach the machine's real systemctl.
        std::filesystem::permissions(dir.File("systemctl"), std::filesystem::perms::owner_all);
        // The directory exists in all the cases, so "not installed" is decided by the missing unit
        // file and not by a missing directory.
        std::filesystem::create_directory(dir.File("units"));
        if (c.unitInstalled)
            dir.Write("units/Test_Server.service", "[Unit]\n");
        ServerProcess server;
        server.SetEnvironment("ZARVO_UNIT_DIR", dir.File("units"));
        // The script's directory goes first, so it is found before a real systemctl; the rest of
        // PATH stays usable.
        server.SetEnvironment("PATH", dir.Path().string() + ":" + std::getenv("PATH"));
        server.Start({"-r", "-c", "Test_Server"});
        EXPECT_EQ(c.exitCode, server.Wait()) << c.what << "\n" << server.Output();
        // Without a console the log goes to its file.
        const std::string log =
            server.Output() + testsupport::TempDir::ReadPath(server.ConfigPath() + "/ZvEvents.log");
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.message)) << c.what << "\n" << log;
        }
        // echo ends its line with a line feed, hence the one in the expected text. Where no unit
        // is installed the script never runs, the calls file is never made, and reading it has to
        // give an empty text.
        EXPECT_EQ(c.unitInstalled ? "restart Test_Server.service\n" : "",
                  testsupport::TempDir::ReadPath(calls))
            << c.what;
    }
}

TEST(ServerProgramTest, StartUpFailuresExitNonZeroWithTheirMessage)
{
    struct Case {
        const char* what;
        bool installed;
        const char* defaultName;
        bool removeConfigDirectory;
        std::vector<std::string> arguments;
        // Only a part of the output. The last case stops at "Could not write to", before the path,
        // which differs from run to run.
        const char* message;
    };
    const Case cases[] = {
        {"not installed", false, "", false, {"-u"},
         "ERROR      Zarvo Enterprise is not installed on this machine."},
        {"empty default name", true, "", false, {},
         "The default name for Zarvo Application Server hasn't been set. Quitting"},
        {"no configuration directory", true, "Test_Server", true, {"-u"},
         "Could not write to"},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.SetInstalled(c.defaultName, c.installed);
        // Has to come before Start: the program must meet the missing directory while starting.
        if (c.removeConfigDirectory)
            std::filesystem::remove_all(server.ConfigPath());
        server.Start(c.arguments);
        EXPECT_EQ(1, server.Wait()) << c.what;
        EXPECT_NE(std::string::npos, server.Output().find(c.message))
            << c.what << "\n" << server.Output();
    }
}

TEST(ServerProgramTest, AStatisticsBlockThatCannotBeMadeStopsTheRun)
{
    // A directory where the block would be: the system refuses to make it.
    const std::string name = "Test_NoShm_" + std::to_string(::getpid());
    // Linux shows POSIX shared memory objects as files in /dev/shm. With process id 4321 the path
    // is /dev/shm/zarvo.Test_NoShm_4321; the id keeps test processes running side by side apart.
    const std::string block = "/dev/shm/zarvo." + name;
    // create_directory returns false when the directory is already there, so a leftover from an
    // earlier run stops the test here.
    ASSERT_TRUE(std::filesystem::create_directory(block)) << block;
    ServerProcess server;
    // Stanza, -c argument and directory must share one name, or the server would make its block
    // elsewhere and run on.
    server.SetStanzaName(name);
    server.Start({"-u", "-c", name, "-w", "no"});
    EXPECT_EQ(1, server.Wait());
    // Removed only once the server has exited, since it must still be in the way during the start.
    // The EXPECT above does not leave the test on failure, so this line is reached either way.
    std::filesystem::remove(block);
    EXPECT_NE(std::string::npos,
              server.Output().find("RUN        A serious system error occurred while trying to create a "
                                   "shared memory..\n"))
        << server.Output();
}

TEST(ServerProgramTest, ASecondServerOnTheSamePortExitsNonZero)
{
    ServerProcess server;
    SocServer holder(AF_INET, nullptr, std::to_string(server.Port()).c_str());
    // If the port were not really held, the server would start normally and the Wait below would
    // not return, as nothing signals it.
    ASSERT_EQ(0, holder.Error());
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    EXPECT_EQ(1, server.Wait());
    EXPECT_NE(std::string::npos,
              server.Output().find("ERROR      Cannot use port " + std::to_string(server.Port()) +
                                   ", another server is running."))
        << server.Output();
}

TEST(ServerProgramTest, AConnectionFromAHostNotAllowedIsClosedUnread)
{
    ServerProcess server;
    // The client connects from this machine, which does not have that address, so its connection
    // counts as not allowed.
    server.SetKey("VALIDHOSTS", "10.9.8.7");
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();

    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/page.zaf");
    const testsupport::WireResponse response = client.Run(server.Port());
    // Even a page that cannot be found gets a header, an error page and a proper end, as the first
    // test shows. Here nothing at all may arrive.
    EXPECT_FALSE(response.ended);
    EXPECT_TRUE(response.outputs.empty());

    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait());
}

TEST(ServerProgramTest, TheQueueLimitRefusesConnectionsAndSigtermEndsWithQueuedOnes)
{
    ServerProcess server;
    // No worker takes anything, so accepted connections stay queued.
    server.SetKey("THREADPOOLSIZE", "0");
    server.SetKey("REQUESTQUEUELIMIT", "1");
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();

    // Only whole requests are queued; a silent connection waits unqueued.
    testsupport::RawHandle silent(testsupport::ConnectRaw(server.Port()));
    // The handle keeps this connection open to the end of the test. Were it counted, it would fill
    // the single place, both clients would be refused, and the check for a second log line would
    // fail.
    ASSERT_GE(silent.Get(), 0);
    testsupport::WireClient first, second;
    // Connecting and sending are done without reading, because neither request gets an answer and
    // a read at this point could block.
    ASSERT_TRUE(first.Connect(server.Port()) && first.SendRequest());
    ASSERT_TRUE(second.Connect(server.Port()) && second.SendRequest());
    ASSERT_TRUE(server.WaitForLine("INFO       REQUEST QUEUE OVER LIMIT.")) << server.Output();

    // One request is still queued and no worker will take it, so a stop that waited for an empty
    // queue would hang.
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
    EXPECT_NE(std::string::npos, server.Output().find("Zarvo daemon stopped"));
    const std::string& log = server.Output();
    const size_t over = log.find("REQUEST QUEUE OVER LIMIT.");
    EXPECT_EQ(std::string::npos, log.find("REQUEST QUEUE OVER LIMIT.", over + 1)) << log;
    // The refused one was closed, the queued one goes with the process:
    // neither is answered.
    for (testsupport::WireClient* client : {&first, &second}) {
        // Read after the server has exited, when both connections are closed and the read can end.
        // Both clients are checked alike, so it does not matter which of them was refused.
        const testsupport::WireResponse response = client->ReadResponse();
        EXPECT_FALSE(response.ended);
        EXPECT_TRUE(response.outputs.empty());
    }
}

TEST(ServerProgramTest, TheQueueLimitHoldsExactlyForABurstOfWholeRequests)
{
    // Several accept threads queue at once; the queue never passes its
    // limit and every request over it is refused once.
    constexpr int kLimit = 3;
    // With 40 requests and 3 places, 37 must be refused.
    constexpr int kClients = 40;
    ServerProcess server;
    server.SetKey("THREADPOOLSIZE", "0");
    server.SetKey("REQUESTQUEUELIMIT", std::to_string(kLimit));
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();

    std::vector<std::unique_ptr<testsupport::WireClient>> clients;
    // All clients connect before the first one sends, so the requests arrive close together and
    // the accept threads compete for the places.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<testsupport::WireClient>());
        ASSERT_TRUE(clients.back()->Connect(server.Port()));
    }
    for (auto& client : clients)
        ASSERT_TRUE(client->SendRequest());

    // A refusal too few would leave the wait below reading forever: the
    // watchdog ends the server then, and the wait fails.
    std::mutex mutex;
    std::condition_variable standDown;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(mutex);
        // Returns true as soon as done is set, even if the notification came before the wait
        // began, and false only when 60 seconds pass without it. Only then is the server killed.
        if (!standDown.wait_for(hold, std::chrono::seconds(60), [&] { return done; }))
            server.Signal(SIGKILL);
    });
    int refused = 0;
    // The count is tested first, so after the 37th refusal no further line is waited for.
    // WaitForLine returning false, as after a kill, ends the loop with a smaller count.
    while (refused < kClients - kLimit && server.WaitForLine("REQUEST QUEUE OVER LIMIT."))
        ++refused;
    {
        // Setting done under the mutex keeps the change from falling between the watchdog's check
        // and its sleep, which would cost the full 60 seconds.
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
    }
    standDown.notify_one();
    // Destroying a thread that was not joined ends the program, so no ASSERT, which could leave
    // the test early, stands between its creation and this join.
    watchdog.join();
    EXPECT_EQ(kClients - kLimit, refused) << server.Output();

    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
    const std::string& log = server.Output();
    // The loop above stops at 37 and cannot notice a refusal too many. Counting again over the
    // whole log after the exit catches a 38th.
    int logged = 0;
    for (size_t at = log.find("REQUEST QUEUE OVER LIMIT."); at != std::string::npos;
         at = log.find("REQUEST QUEUE OVER LIMIT.", at + 1))
        ++logged;
    EXPECT_EQ(kClients - kLimit, logged) << log;
}

}  // namespace
