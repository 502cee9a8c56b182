// <@DOCS> served end to end: the server program runs, the wire client plays
// the forwarding program and hands over the application files it asks for.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/appfiles/TreeBuilder.h"

namespace {

using appfiletest::TreeBuilder;

class DocsServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Start({"-u", "-c", "Test_Server", "-w", "no"});
        started = server.WaitForLine("THREADS");
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }
    // The file of one results action with this output, as bytes.
    std::string FileWith(const char* action, const char* output, const char* title)
    {
        TreeBuilder tree;
        tree.Add(tree.Root(), kActionNull, action)->Action->ResultsOutput = output;
        TZarvoFile file(kFileKindApplication);
        file.Title = title;
        tree.GiveTo(file);
        const std::string path = dir.File(action);
        EXPECT_EQ(appfiletest::Save(file, path), kAppFileOk);
        return testsupport::TempDir::ReadPath(path);
    }

    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
};

TEST_F(DocsServed, PageDescribesItsOwnFileAndAnother)
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/page.zaf");
    client.AddFile("/app/page.zaf",
                   FileWith("Show", "[<@DOCS>][<@DOCS FILE=/app/other.zaf>]", "Own"));
    client.AddFile("/app/other.zaf", FileWith("Elsewhere", "never run", "Other <file>"));
    const testsupport::WireResponse response = client.Run(server.Port());
    const std::string output = response.Output();
    EXPECT_TRUE(response.ended);
    // The own file: an empty heading, its title and its one action.
    EXPECT_NE(std::string::npos, output.find("[<H3></H3> Title: <B>Own</B>")) << output;
    EXPECT_NE(std::string::npos, output.find("<A NAME=\"Show\">Show</A></B>  [Results]"));
    // Its own output is shown as text, not run again.
    EXPECT_NE(std::string::npos, output.find("<PRE>[&lt;@DOCS&gt;][&lt;@DOCS&nbsp;FILE="));
    EXPECT_NE(std::string::npos,
              output.find("][<H3>/app/other.zaf</H3> Title: <B>Other &lt;file&gt;</B>"));
    EXPECT_NE(std::string::npos, output.find("<A NAME=\"Elsewhere\">Elsewhere</A>"));
    EXPECT_EQ(std::string::npos, output.find("never run"));
}

}  // namespace
