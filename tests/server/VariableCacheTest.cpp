// The dump of the expiring store at shutdown and its load at start, and the
// trigger URL of a key that goes.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "StoreValues.h"

#include "server/UnixApplication.h"
#include "support/ConfigDir.h"
#include "support/HttpTestServer.h"
#include "threads/Threads.h"

namespace {

using servertest::Has;
using servertest::Put;
using servertest::Text;

// Saves the expiring store to a file and loads it back, with separate TUnixApplication objects
// over one ConfigDir playing a server that stops and starts again. Directory and name together
// give the dump's path, while its key file lies one level up, beside vars. The log and the files
// left on disk show how a load or save ended. The trigger test stands apart: it deletes a key and
// looks for the request at a local HTTP server.
class VariableCacheTest : public ::testing::Test {
protected:
    std::string Directory() const { return config.File("vars"); }
    std::string DumpFile() const { return Directory() + "/Cache_Test.dump"; }

    testsupport::ConfigDir config;
    const CText name{"Cache_Test"};
};

TEST_F(VariableCacheTest, ADumpWrittenAtShutdownIsReadAtTheNextStart)
{
    {
        // The inner scope destroys this application before the second exists, so teal can only
        // come back through the file.
        TUnixApplication first;
        Put(first.expiringStore, "colour", "user", "teal");
        Put(first.expiringStore, "scratch", "user", "x", VAR_TRANSIENT);
        // vars does not exist yet; the save creates it, as its parent is there.
        first.SaveVariableCache(CText(Directory().c_str()), name);
    }
    ASSERT_TRUE(std::filesystem::exists(DumpFile()));
    // The per-installation secret that enciphers it is private.
    struct stat info {};
    ASSERT_EQ(0, ::stat(config.File("Cache_Test.dumpkey").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    TUnixApplication second;
    second.LoadVariableCache(CText(Directory().c_str()), name);
    EXPECT_EQ("teal", Text(second.expiringStore, "colour", "user"));
    EXPECT_EQ("<none>", Text(second.expiringStore, "scratch", "user"));
    // A good dump stays on disk after loading, unlike a damaged one.
    EXPECT_TRUE(std::filesystem::exists(DumpFile()));
    EXPECT_FALSE(Has(config.Log(), "ERROR"));
}

TEST_F(VariableCacheTest, ADamagedDumpIsReportedAndRemovedAndAMissingOneIsNot)
{
    TUnixApplication app;
    app.LoadVariableCache(CText(Directory().c_str()), name);
    EXPECT_FALSE(Has(config.Log(), "ERROR"));

    std::filesystem::create_directory(Directory());
    config.Write("vars/Cache_Test.dump", std::string(3000, 'z'));
    app.LoadVariableCache(CText(Directory().c_str()), name);
    EXPECT_TRUE(Has(config.Log(), "ERROR      Could not load variable cache from disk.\n"));
    // With the file gone, the next start is back at the missing dump, which logs no error.
    EXPECT_FALSE(std::filesystem::exists(DumpFile()));
}

TEST_F(VariableCacheTest, NothingIsSavedWithoutItsDirectoryParentOrItsTexts)
{
    TUnixApplication app;
    Put(app.expiringStore, "colour", "user", "teal");
    // Two levels are absent here, and a save must not create the parent.
    const std::string deep = config.File("missing/vars");
    app.SaveVariableCache(CText(deep.c_str()), name);
    EXPECT_FALSE(std::filesystem::exists(config.File("missing")));
    // vars could be created this time, so its absence afterwards shows that an empty directory or
    // name stops the save before it touches the disk.
    app.SaveVariableCache(CText(""), name);
    app.SaveVariableCache(CText(Directory().c_str()), CText(""));
    EXPECT_FALSE(std::filesystem::exists(Directory()));
}

TEST(VariableKeyTriggerTest, AKeyThatGoesRequestsItsTriggerWhileTheLockIsStillHeld)
{
    testsupport::ConfigDir config;
    // Declared before app and so destroyed after it: the listener outlives the application that
    // sends to it.
    testsupport::TestHttpServer http("HTTP/1.0 200 OK\r\n\r\n");
    TUnixApplication app;
    const std::string url = "http://127.0.0.1:" + http.PortText() + "/expired.zaf?key=k1";
    Put(app.expiringStore, "variableTimeoutTrigger", "k1", url);

    // The request goes out from the sender's thread: the store removes the
    // key under the process-wide lock, which stays held meanwhile.
    AcquireGlobalLock();
    app.expiringStore.DeleteKey("k1");
    // Checked before the release, so a sender that needed the lock could not pass.
    EXPECT_TRUE(Has(http.Request(), "GET /expired.zaf?key=k1 HTTP/1.0\r\n"));
    ReleaseGlobalLock();
}

}  // namespace
