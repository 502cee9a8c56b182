// A command-line action served end to end: the server program runs, the
// wire client plays the forwarding program and hands over the application
// file, and a request argument reaches the program only as a value.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "../appfiles/TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "datasources/UnixQueryAction.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;

class CommandLineServed : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    testsupport::WireResponse Serve(TreeBuilder& tree, const std::string& query)
    {
        if (!started) {
            server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
            std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
            server.Start({"-u", "-c", "Test_Server", "-w", "no"});
            started = server.WaitForLine("THREADS");
            EXPECT_TRUE(started) << server.Output();
        }
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string path = dir.File("page.zaf");
        EXPECT_EQ(Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        // The document directory (where the program starts) is dir.
        client.AddPair("PATH_INFO", "/app/page.zaf");
        client.AddPair("PATH_TRANSLATED", dir.File("app/page.zaf"));
        client.AddPair("QUERY_STRING", query);
        // With a document directory the server asks for the file by its
        // full path.
        client.AddFile(dir.File("app/page.zaf"), testsupport::TempDir::ReadPath(path));
        return client.Run(server.Port());
    }

    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
};

TEST_F(CommandLineServed, RowsOfTheProgramWithARequestArgument)
{
    const std::string program = dir.File("list.sh");
    std::ofstream(program) << "#!/bin/sh\nprintf 'name\\t%s\\n' \"$NAME\"\nprintf 'args\\t%s\\n' \"$*\"\n";
    ::chmod(program.c_str(), 0700);

    TreeBuilder tree;
    auto& run = dynamic_cast<TUnixQuerySpecification&>(*tree.Add(tree.Root(), kActionCommandLine, "List")->Action);
    run.Kind = kExternalKindCommandLine;
    run.Command = program.c_str();
    run.Parameters.Append(CText("NAME"), CText("<@ARG who>"));
    run.ResultsOutput = "<@ROWS>[<@COL 1>=<@COL 2>]</@ROWS>";
    // A value that a shell would run as commands.
    const testsupport::WireResponse response = Serve(tree, "who=%24%28touch+pwned%29%3B+echo+x");
    const std::string output = response.Output();
    EXPECT_NE(output.find("[name=$(touch pwned); echo x][args=NAME]"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
}

}  // namespace
