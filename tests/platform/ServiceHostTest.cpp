// The notify protocol against a datagram socket the test binds, and the unit
// files: their names, their text and their writing and removal.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/ServiceHost.h"
#include "support/DatagramSocket.h"
#include "support/TempDir.h"

namespace {

// The unit of the default configuration in the default places.
platform::ServiceUnit DefaultUnit()
{
    // Fields not set here keep the defaults of the struct, such as the watchdog time that appears
    // as WatchdogSec=360 below. Changing such a default changes the text that is compared with the
    // shipped unit.
    platform::ServiceUnit unit;
    unit.serviceName = "Zarvo_2000_Server";
    unit.displayName = "Zarvo 2000 Server";
    unit.programPath = "/opt/zarvo/bin/zarvo-server";
    unit.installationDirectory = "/opt/zarvo";
    unit.user = platform::kServiceUser;
    return unit;
}

// The source tree this file belongs to (tests/platform/ below it).
std::string SourceRoot()
{
    // Three steps up: from the file to tests/platform, to tests, to the root. __FILE__ is the path
    // as the compiler was given it, so a relative one only works from the matching working
    // directory.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

TEST(ServiceNotifierTest, StatesArriveAsOneDatagramEach)
{
    testsupport::TempDir dir;
    // Bound before anything is sent, since a notification to a path without a socket fails.
    testsupport::DatagramSocket socket(dir.File("notify"));
    platform::ServiceNotifier notifier(dir.File("notify"));
    ASSERT_TRUE(notifier.IsActive());
    EXPECT_TRUE(notifier.Notify("READY=1\nSTATUS=Serving requests"));
    // A query time-out of 300 seconds: 299 seconds more for the stop.
    EXPECT_TRUE(notifier.NotifyStopping(299000));
    EXPECT_TRUE(notifier.NotifyReloading());
    EXPECT_EQ("READY=1\nSTATUS=Serving requests", socket.Receive());
    // 299000 milliseconds times 1000 gives the 299000000 microseconds that the field is counted
    // in.
    EXPECT_EQ("STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=299000000", socket.Receive());
    const std::string reloading = socket.Receive();
    // The clock reading at the end differs on each run, so only the text before it is compared;
    // position 0 means that the datagram starts with it.
    EXPECT_EQ(0u, reloading.find("RELOADING=1\nSTATUS=Reloading the configuration\nMONOTONIC_USEC="))
        << reloading;
}

TEST(ServiceNotifierTest, AbstractNamesAndNoSocketAtAll)
{
    // A leading "@" means a Linux abstract socket name, which leaves no file behind. The process
    // id keeps test runs at the same time apart.
    const std::string name = "@zarvo-notify-test-" + std::to_string(::getpid());
    testsupport::DatagramSocket socket(name);
    platform::ServiceNotifier notifier(name);
    EXPECT_TRUE(notifier.Notify("STATUS=abstract"));
    EXPECT_EQ("STATUS=abstract", socket.Receive());

    // Not run by the service manager: nothing to tell, nothing fails.
    for (const char* none : {"", "relative/path"}) {
        // Neither an absolute path nor an "@" name, so the notifier stays inactive. Notify still
        // answers true, and callers need not ask first whether a service manager is there.
        platform::ServiceNotifier inert(none);
        EXPECT_FALSE(inert.IsActive());
        EXPECT_TRUE(inert.Notify("READY=1"));
    }
    // A socket that is gone is a failure.
    testsupport::TempDir dir;
    // This path is well formed but nothing is bound to it, so unlike the inactive case the lost
    // message is reported.
    platform::ServiceNotifier gone(dir.File("missing"));
    EXPECT_FALSE(gone.Notify("READY=1"));
}

TEST(ServiceUnitTest, UnitNamesEscapeWhatTheManagerWouldRead)
{
    // Bytes outside the accepted set become \x and two hex digits. A dot is escaped only at the
    // start: "a-b.c:d" keeps its own, ".hidden" does not. The backslash is escaped too (0x5c), so
    // a name that contains one cannot be taken for an escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Zarvo_2000_Server", "Zarvo_2000_Server.service"},
        {"a-b.c:d", "a-b.c:d.service"},
        {"a/b", "a\\x2fb.service"},
        {".hidden", "\\x2ehidden.service"},
        {"caf\xe9", "caf\\xe9.service"},
        {"a\\b", "a\\x5cb.service"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(expected, platform::UnitFileName(name)) << name;
}

TEST(ServiceUnitTest, TheUnitRunsTheProgramWithItsConfigurationName)
{
    platform::ServiceUnit unit = DefaultUnit();
    unit.serviceName = "My_Server";
    unit.displayName = "My Server";
    const std::string text = platform::UnitFileText(unit);
    // Each line is looked for on its own, so neither order nor section is checked here; the
    // comparison with the shipped unit covers the exact text.
    for (const char* line : {"Description=My Server\n", "Type=notify\n", "NotifyAccess=main\n",
                             "ExecStart=\"/opt/zarvo/bin/zarvo-server\" -c \"My_Server\"\n",
                             "ExecReload=/bin/kill -HUP $MAINPID\n", "KillSignal=SIGTERM\n",
                             "Environment=\"ZARVO_HOME=/opt/zarvo\"\n", "User=zarvo\n",
                             "Group=zarvo\n", "WantedBy=multi-user.target\n",
                             "Restart=on-failure\n", "WatchdogSec=360\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    // Zero removes the directive altogether instead of writing a time of 0.
    unit.watchdogSeconds = 0;
    EXPECT_EQ(std::string::npos, platform::UnitFileText(unit).find("WatchdogSec"));

    // What the manager would expand or split stays literal; a line end in a
    // name cannot add a directive.
    unit.serviceName = "a%b$c\"d";
    unit.displayName = "Shop\nExecStartPre=/bin/evil 100%";
    unit.installationDirectory = "/srv/my zarvo";
    const std::string odd = platform::UnitFileText(unit);
    // Percent and dollar signs are doubled and the quote gets a backslash: a%b$c"d becomes
    // a%%b$$c\"d. The closing quote and line end in the pattern show that the argument stops
    // there.
    EXPECT_NE(std::string::npos, odd.find("-c \"a%%b$$c\\\"d\"\n")) << odd;
    EXPECT_NE(std::string::npos, odd.find("Description=Shop ExecStartPre=/bin/evil 100%%\n")) << odd;
    // The words may remain inside the description, but at the start of a line they would be a
    // directive.
    EXPECT_EQ(std::string::npos, odd.find("\nExecStartPre")) << odd;
    EXPECT_NE(std::string::npos, odd.find("Environment=\"ZARVO_HOME=/srv/my zarvo\"\n")) << odd;
}

TEST(ServiceUnitTest, TheShippedUnitIsWhatInstallWritesForTheDefaultConfiguration)
{
    const platform::ServiceUnit unit = DefaultUnit();
    // Compared byte for byte, so a change to the generated text or to the defaults needs the same
    // change in packaging/zarvo.service.
    EXPECT_EQ(platform::UnitFileText(unit),
              testsupport::TempDir::ReadPath(SourceRoot() + "/packaging/zarvo.service"));
}

TEST(ServiceUnitTest, UnitFilesAreWrittenWholeAndRemoved)
{
    testsupport::TempDir dir;
    const std::string directory = dir.Path().string();
    ASSERT_EQ(0, platform::WriteUnitFile(directory, "x.service", "[Unit]\n"));
    EXPECT_EQ("[Unit]\n", dir.Read("x.service"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir.File("x.service").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // No partly written or leftover file may remain under the temporary name.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.service.tmp")));

    EXPECT_EQ(0, platform::RemoveUnitFile(directory, "x.service"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.service")));
    // A second removal is told apart from a successful one, so the caller learns that there was
    // nothing to remove.
    EXPECT_EQ(ENOENT, platform::RemoveUnitFile(directory, "x.service"));

    dir.Write("plain", "");
    // The target directory is a regular file here, and the system's own code for that comes
    // through.
    EXPECT_EQ(ENOTDIR, platform::WriteUnitFile(dir.File("plain"), "x.service", "[Unit]\n"));
}

TEST(ServiceUnitTest, TheUnitDirectoryComesFromTheEnvironment)
{
    const char* saved = std::getenv("ZARVO_UNIT_DIR");
    // Copied before the variable is changed; afterwards saved serves only to tell whether it was
    // set. The checks in between are EXPECT, which do not return, so the restore is reached after
    // a failure as well.
    const std::string before = saved != nullptr ? saved : "";
    ::unsetenv("ZARVO_UNIT_DIR");
    EXPECT_EQ("/etc/systemd/system", platform::UnitDirectory());
    ::setenv("ZARVO_UNIT_DIR", "/tmp/units", 1);
    EXPECT_EQ("/tmp/units", platform::UnitDirectory());
    if (saved != nullptr)
        ::setenv("ZARVO_UNIT_DIR", before.c_str(), 1);
    else
        ::unsetenv("ZARVO_UNIT_DIR");
}

}  // namespace
