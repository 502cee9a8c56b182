// The server program's life: the start-up URL gate, the variable dump kept
// across a stop and a start, the pid file, the stop through the "shutdown"
// semaphore, and the request semaphore's stale and stray counts.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../appfiles/TreeBuilder.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "platform/NamedSemaphore.h"
#include "support/TempDir.h"
#include "support/HttpTestServer.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "variables/Variable.h"
#include "variables/VariableDump.h"
#include "variables/VariableStore.h"

namespace {

using testsupport::ServerProcess;

const std::vector<std::string> kArguments{"-u", "-c", "Test_Server", "-w", "no"};
constexpr const char kPassphrase[] = "a dump passphrase for the tests";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

testsupport::WireResponse Request(const ServerProcess& server, const std::string& path,
                                  const std::string& query = "")
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", path);
    if (!query.empty())
        client.AddPair("QUERY_STRING", query);
    return client.Run(server.Port());
}

// Names the semaphores of the test server's configuration while it lives.
class SemaphoreNamespace {
public:
    explicit SemaphoreNamespace(const std::string& name) : saved_(platform::SemaphoreNamespace())
    {
        platform::SetSemaphoreNamespace(name);
    }
    ~SemaphoreNamespace() { platform::SetSemaphoreNamespace(saved_); }

private:
    std::string saved_;
};

std::string StoredText(const std::string& dump, const char* name, const char* key)
{
    VariableHeapStore store(-1);
    if (LoadVariableDump(store, dump, kPassphrase) != DumpLoadResult::Loaded)
        return "<unreadable>";
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || !IsScalar(copy.get()))
        return "<none>";
    return std::string(static_cast<Scalar*>(copy.get())->GetData(), copy->GetDataSize());
}

TEST(ServerRunTest, RequestsOtherThanTheStartupUrlsOwnWaitUntilItIsAnswered)
{
    testsupport::TestHttpServer http("HTTP/1.0 200 OK\r\n\r\nready", true);
    ServerProcess server;
    server.SetKey("STARTUPURL", "http://127.0.0.1:" + http.PortText() + "/startup/init.zaf");
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Sent startup URL")) << server.Output();
    EXPECT_TRUE(Has(http.Request(), "GET /startup/init.zaf HTTP/1.0"));

    // A refused request never asks for its file: the header alone comes back.
    const testsupport::WireResponse refused = Request(server, "/other.zaf");
    EXPECT_TRUE(refused.ended);
    EXPECT_TRUE(refused.fileRequests.empty());
    const testsupport::WireResponse own = Request(server, "/startup/init.zaf");
    EXPECT_TRUE(own.ended);
    EXPECT_EQ(std::vector<std::string>{"/startup/init.zaf"}, own.fileRequests);

    http.Answer();
    ASSERT_TRUE(server.WaitForLine("INFO       Received startup URL.")) << server.Output();
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    EXPECT_EQ(std::vector<std::string>{"/other.zaf"}, Request(server, "/other.zaf").fileRequests);

    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
    const std::string& log = server.Output();
    EXPECT_TRUE(Has(log, "INFO       Stopped accepting user requests."));
    EXPECT_TRUE(Has(log, "INFO       Skipped empty shutdown URL."));
    EXPECT_TRUE(Has(log, "INFO       Purging non-persistent variables."));
    EXPECT_TRUE(Has(log, "STOP       Zarvo daemon stopped."));
}

TEST(ServerRunTest, UserVariablesSurviveSigtermAndARestartThroughTheDump)
{
    ServerProcess server;
    const std::string directory = server.Home() + "/vars";
    const std::string dump = directory + "/Test_Server.dump";
    server.SetKey("VARCACHEPATH", directory);
    server.SetKey("DUMPPASSPHRASE", kPassphrase);
    std::filesystem::create_directory(directory);
    {
        // What an earlier run left: one user's variable.
        VariableHeapStore store(-1);
        std::unique_ptr<Variable> copy;
        store.SetScalarData(&copy, "colour", "127.0.0.1user", "teal", 4, 0, nullptr);
        ASSERT_TRUE(SaveVariableDump(store, dump, kPassphrase));
    }
    for (int run = 0; run < 2; ++run) {
        server.Start(kArguments);
        ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
        EXPECT_FALSE(Has(server.Output(), "ERROR")) << server.Output();
        // The pid file names the running process while it runs.
        std::ifstream pidFile(server.ConfigPath() + "/Test_Server.pid");
        int pid = 0;
        EXPECT_TRUE(pidFile >> pid);
        EXPECT_GT(pid, 0);
        std::filesystem::remove(dump);  // what the server holds is what it saves
        server.Signal(SIGTERM);
        ASSERT_EQ(0, server.Wait()) << server.Output();
        EXPECT_FALSE(std::filesystem::exists(server.ConfigPath() + "/Test_Server.pid"));
        EXPECT_EQ("teal", StoredText(dump, "colour", "127.0.0.1user")) << "run " << run;
    }
}

// A damaged dump is used whole or not at all: none of its users comes back
// (what the server saves at its stop holds none of them), and a request is
// served as usual.
TEST(ServerRunTest, ADamagedDumpIsReportedRemovedAndNoneOfItIsLoaded)
{
    testsupport::TempDir scratch;
    std::string good;
    {
        VariableHeapStore store(-1);
        for (int i = 0; i < 30; ++i) {
            std::unique_ptr<Variable> copy;
            store.SetScalarData(&copy, "colour", ("user" + std::to_string(i)).c_str(),
                                std::string(300, 'x').c_str(), 300, 0, nullptr);
        }
        ASSERT_TRUE(SaveVariableDump(store, scratch.File("good.dump"), kPassphrase));
        good = testsupport::TempDir::ReadPath(scratch.File("good.dump"));
    }
    constexpr size_t kBlock = BlockFile::kEncipheredBlockBytes;
    ASSERT_GE(good.size(), 4 * kBlock);
    std::string flipped = good;
    flipped[good.size() - kBlock + 100] ^= 0x01;  // the last block's cipher text
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a dump", std::string(5000, '#')},
        {"cut at a block boundary", good.substr(0, good.size() / kBlock / 2 * kBlock)},
        {"cut inside a block", good.substr(0, good.size() - 10)},
        {"one bit changed in the last block", flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        const std::string directory = server.Home() + "/vars";
        const std::string dump = directory + "/Test_Server.dump";
        server.SetKey("VARCACHEPATH", directory);
        server.SetKey("DUMPPASSPHRASE", kPassphrase);
        std::filesystem::create_directory(directory);
        std::ofstream(dump, std::ios::binary) << c.bytes;
        server.Start(kArguments);
        ASSERT_TRUE(server.WaitForLine("ERROR      Could not load variable cache from disk."))
            << server.Output();
        ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();
        EXPECT_FALSE(std::filesystem::exists(dump));
        EXPECT_TRUE(Request(server, "/app/page.zaf").ended);
        server.Signal(SIGTERM);
        EXPECT_EQ(0, server.Wait()) << server.Output();
        VariableHeapStore saved(-1);
        ASSERT_EQ(DumpLoadResult::Loaded, LoadVariableDump(saved, dump, kPassphrase));
        for (int i = 0; i < 30; ++i)
            EXPECT_FALSE(saved.KeyExists(("user" + std::to_string(i)).c_str())) << i;
    }
}

// A kill during the dump's write leaves its temporary file: the next start
// removes the ones of its own configuration and still loads the good dump.
TEST(ServerRunTest, StaleTemporaryDumpFilesAreRemovedAtStart)
{
    ServerProcess server;
    const std::string directory = server.Home() + "/vars";
    const std::string dump = directory + "/Test_Server.dump";
    server.SetKey("VARCACHEPATH", directory);
    server.SetKey("DUMPPASSPHRASE", kPassphrase);
    std::filesystem::create_directory(directory);
    {
        VariableHeapStore store(-1);
        std::unique_ptr<Variable> copy;
        store.SetScalarData(&copy, "colour", "127.0.0.1user", "teal", 4, 0, nullptr);
        ASSERT_TRUE(SaveVariableDump(store, dump, kPassphrase));
    }
    const std::string stale = dump + ".tmp.Ab12Cd";
    const std::string others[] = {directory + "/Other_Server.dump.tmp.Ab12Cd",
                                  dump + ".tmp.kept", directory + "/notes.txt"};
    std::ofstream(stale) << std::string(3 * BlockFile::kEncipheredBlockBytes, 'z');
    for (const std::string& other : others)
        std::ofstream(other) << "keep";
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& other : others)
        EXPECT_TRUE(std::filesystem::exists(other)) << other;
    server.Signal(SIGTERM);
    ASSERT_EQ(0, server.Wait()) << server.Output();
    EXPECT_FALSE(Has(server.Output(), "ERROR")) << server.Output();
    // Nor a line for the keyword index the table leaves unused.
    EXPECT_FALSE(Has(server.Output(), "RESOURCE")) << server.Output();
    EXPECT_EQ("teal", StoredText(dump, "colour", "127.0.0.1user"));
}

TEST(ServerRunTest, ReleasingTheShutdownSemaphoreStopsTheServer)
{
    // A name of its own: "shutdown" stops every server of a configuration.
    SemaphoreNamespace names("Shutdown_Test");
    // A count left by an earlier run that ended early would make the release
    // below fail (the count is at most 1); take it first.
    TNamedSemaphore shutdown("shutdown", 1, 0);
    while (shutdown.Wait(0)) {
    }
    ServerProcess server;
    server.SetStanzaName("Shutdown_Test");
    server.Start({"-u", "-c", "Shutdown_Test", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    ASSERT_TRUE(shutdown.Release(1));
    EXPECT_EQ(0, server.Wait()) << server.Output();
    EXPECT_TRUE(Has(server.Output(), "STOP       Zarvo daemon stopped."));
}

TEST(ServerRunTest, AStaleRequestCountIsClearedAndAStrayReleaseEndsNoWorker)
{
    SemaphoreNamespace names(ServerProcess::kName);
    ServerProcess server;
    server.SetKey("THREADPOOLSIZE", "1");
    const std::string name = "tq." + std::to_string(server.Port());
    // A killed server left its count behind.
    TNamedSemaphore stale(name.c_str(), 10000, 0);
    ASSERT_TRUE(stale.Release(3));
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    // The one worker may have taken at most one of them before the count
    // was cleared; it waits again after each, so all are gone.
    EXPECT_FALSE(stale.Wait(0));

    ASSERT_TRUE(stale.Release(1));  // stray: no connection is queued
    const testsupport::WireResponse response = Request(server, "/app/page.zaf");
    EXPECT_TRUE(response.ended);
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
}

// The bytes of an application file in the chunk form, which carries a form
// text.
std::string ApplicationFileWithForm(const char* form)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("form.zaf");
    TZarvoFile file(kFileKindApplication);
    appfiletest::TreeBuilder tree;
    tree.Add(tree.Root(), kActionNull, "Only");
    tree.GiveTo(file);
    file.Form = form;
    TDataFile stream;
    CText name(path.c_str());
    if (stream.Open(&name, kOpenReadWrite) != kDiskFileOk)
        return std::string();
    file.WriteFile(&stream, false, false);
    stream.Close();
    return testsupport::TempDir::ReadPath(path);
}

TEST(ServerRunTest, FormAnswersTheFormTextAndRoundAboutTheHeaderAlone)
{
    ServerProcess server;
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\r\n\r\n";
    server.Start(kArguments);
    ASSERT_TRUE(server.WaitForLine("Started accepting user requests")) << server.Output();
    const std::string bytes = ApplicationFileWithForm("<FORM ACTION=\"/app/form.zaf\"></FORM>");
    ASSERT_FALSE(bytes.empty());

    struct Case {
        const char* query;
        const char* output;
    };
    const Case cases[] = {
        {"FORM", "Content-Type: text/html\r\n\r\n<FORM ACTION=\"/app/form.zaf\"></FORM>"},
        {"form", "Content-Type: text/html\r\n\r\n<FORM ACTION=\"/app/form.zaf\"></FORM>"},
        {"RoundAbout", "Content-Type: text/html\r\n\r\n"},
    };
    for (const Case& c : cases) {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/form.zaf");
        client.AddPair("QUERY_STRING", c.query);
        client.AddFile("/app/form.zaf", bytes);
        const testsupport::WireResponse response = client.Run(server.Port());
        EXPECT_TRUE(response.ended) << c.query;
        EXPECT_EQ(c.output, response.Output()) << c.query;
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait()) << server.Output();
}

}  // namespace
