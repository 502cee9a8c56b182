// What a served page can reach outside the server: files, programs and a
// Java peer, each named by request arguments. The server program
// runs, the wire client plays the forwarding program with the document
// directory docs/; a secret and a marker program lie beside it in outside/.
// Each case checks the page and what happened outside (files made or read,
// programs run, connections made).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../appfiles/TreeBuilder.h"
#include "JavaServerPeer.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/FileAction.h"
#include "appfiles/JavaAction.h"
#include "datasources/UnixQueryAction.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;

class OutsideReachServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        docs = dir.File("docs");
        std::filesystem::create_directories(docs + "/app");
        secret = dir.Write("outside/secret.txt", "top secret");
        marker = dir.File("outside/ran");
        Program("outside/run.sh", "#!/bin/sh\ntouch " + marker + "\n");
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    void Program(const std::string& name, const std::string& script)
    {
        const std::string path = dir.Write(name, script);
        ::chmod(path.c_str(), 0700);
    }
    // Serves the tree as a page in docs/app/ with the stanza keys given (on
    // the first request, which starts the server) and the query.
    std::string Serve(TreeBuilder& tree, const std::string& query,
                      const std::map<std::string, std::string>& keys = {})
    {
        if (!started) {
            server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
            std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
            for (const auto& [key, value] : keys)
                server.SetKey(key, value);
            server.Start({"-u", "-c", "Test_Server", "-w", "no"});
            started = server.WaitForLine("THREADS");
            EXPECT_TRUE(started) << server.Output();
        }
        // Each page has a name of its own: the server caches files by name.
        const std::string name = "page" + std::to_string(++pages) + ".zaf";
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string path = dir.File(name);
        EXPECT_EQ(Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/" + name);
        client.AddPair("PATH_TRANSLATED", docs + "/app/" + name);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(docs + "/app/" + name, testsupport::TempDir::ReadPath(path));
        return client.Run(server.Port()).Output();
    }
    static bool ShowsError(const std::string& page, int number)
    {
        return page.find("Main Error Number: <b>" + std::to_string(number) + "</b>") != std::string::npos;
    }

    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
    int pages = 0;
    std::string docs;
    std::string secret;
    std::string marker;
};

TFileQuerySpecification& FileAction(TreeBuilder& tree, char mode, const char* name, const char* content,
                                    const char* variable, const char* results)
{
    auto& file = dynamic_cast<TFileQuerySpecification&>(*tree.Add(tree.Root(), kActionFile, name)->Action);
    file.Mode = mode;
    file.FileName = "<@ARG name>";
    file.Content = content;
    if (variable != nullptr)
        file.AddArgument(CText(variable));
    file.ResultsOutput = results;
    return file;
}

// Names that leave the document directory, by a ".." step, a full path, a
// link, a NUL byte or a dangling link, are refused; the names below it
// work. The server keeps no state between the cases but the one process.
TEST_F(OutsideReachServed, FileActionNamesStayBelowTheDocumentDirectory)
{
    dir.Write("docs/in.txt", "inside");
    ASSERT_EQ(0, ::symlink(secret.c_str(), (docs + "/doclink").c_str()));
    ASSERT_EQ(0, ::symlink(dir.File("outside/made.txt").c_str(), (docs + "/dangling").c_str()));
    const struct {
        char mode;
        std::string name;
        const char* page;  // null: refused with -302
    } cases[] = {
        {'r', "in.txt", "[inside]"},
        {'r', "app/../in.txt", nullptr},
        {'r', "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", nullptr},
        {'r', "../outside/secret.txt", nullptr},
        {'r', secret, nullptr},
        {'r', "doclink", nullptr},
        {'r', "in.txt%00%2F..%2F..%2Foutside%2Fsecret.txt", nullptr},
        {'e', "dangling", nullptr},
        {'e', "new.txt", "[written]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeBuilder tree;
        FileAction(tree, c.mode, "Touch", c.mode == 'r' ? "%0.$" : "made", "v",
                   c.mode == 'r' ? "[<@VAR v>]" : "[written]");
        const std::string page = Serve(tree, "name=" + c.name);
        if (c.page != nullptr) {
            EXPECT_NE(page.find(c.page), std::string::npos) << page;
        } else {
            EXPECT_TRUE(ShowsError(page, -302)) << page;
        }
        EXPECT_EQ(page.find("top secret"), std::string::npos) << page;
        EXPECT_EQ(page.find("root:"), std::string::npos) << page;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("outside/made.txt")));
    EXPECT_EQ(testsupport::TempDir::ReadPath(docs + "/new.txt"), "made");
}

// A file read into an array is data: a tag in it is not run and a quote in
// it breaks nothing.
TEST_F(OutsideReachServed, FileDataReadIntoAnArrayStaysText)
{
    dir.Write("docs/grid.txt", "a,<@CALC 6*7>,c;\"d,e\",f");
    TreeBuilder tree;
    FileAction(tree, 'r', "Grid", "%0.$", "list ROWS=2 COLS=3 RDELIM=; CDELIM=,",
               "[<@VAR 'list[1,2]'>|<@VAR 'list[2,1]'>|<@VAR 'list[2,3]'>]");
    const std::string page = Serve(tree, "name=grid.txt");
    EXPECT_NE(page.find("[&lt;@CALC 6*7&gt;|&quot;d|f]"), std::string::npos) << page;
    EXPECT_EQ(page.find("42"), std::string::npos) << page;
}

TUnixQuerySpecification& CommandLine(TreeBuilder& tree, const char* command)
{
    auto& run = dynamic_cast<TUnixQuerySpecification&>(*tree.Add(tree.Root(), kActionCommandLine, "Run")->Action);
    run.Kind = kExternalKindCommandLine;
    run.Command = command;
    run.ResultsOutput = "<@ROWS>[<@COL 1>]</@ROWS>";
    return run;
}

// Programs run only from below the program directory (here the document
// directory); one that ends non-zero still gives its rows and a warning
// with its status; a query time-out of 0 does not kill it.
TEST_F(OutsideReachServed, ProgramsRunOnlyFromTheProgramDirectory)
{
    Program("docs/list.sh", "#!/bin/sh\necho found\nexit 3\n");
    const struct {
        std::string program;
        const char* page;  // null: refused with -302
    } cases[] = {
        {"list.sh", "[found]"},
        {"../outside/run.sh", nullptr},
        {"..%2F..%2F..%2F..%2F..%2F..%2F..%2Fbin%2Fecho", nullptr},
        {"%2Fbin%2Fecho", nullptr},
        {dir.File("outside/run.sh"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TreeBuilder tree;
        CommandLine(tree, "<@ARG p>");
        const std::string page = Serve(tree, "p=" + c.program, {{"QUERYTIMEOUT", "0"}, {"DEBUGMODE", "ForceOn"}});
        if (c.page != nullptr) {
            EXPECT_NE(page.find(c.page), std::string::npos) << page;
            EXPECT_NE(page.find("ended with exit status 3"), std::string::npos) << page;
            EXPECT_FALSE(ShowsError(page, -302)) << page;
        } else {
            EXPECT_TRUE(ShowsError(page, -302)) << page;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OutsideReachServed, AProgramDirectorySettingAllowsWhatItHolds)
{
    Program("outside/show.sh", "#!/bin/sh\necho shown\n");
    TreeBuilder tree;
    CommandLine(tree, "<@ARG p>");
    const std::string page = Serve(tree, "p=show.sh", {{"PROGRAMDIRECTORY", dir.File("outside")}});
    EXPECT_NE(page.find("[shown]"), std::string::npos) << page;
}

TJavaQuerySpecification& Java(TreeBuilder& tree, const std::string& port)
{
    auto& java = dynamic_cast<TJavaQuerySpecification&>(*tree.Add(tree.Root(), kActionJava, "Call")->Action);
    java.Kind = TJavaQuerySpecification::kClass;
    java.ClassName = "Lookup";
    java.JavaServer = "127.0.0.1";
    java.JavaServerPort = port.c_str();
    java.ResultsOutput = "[<@NUMROWS>]";
    return java;
}

// The Java peer is the one the application file names or the setting
// lists; a port from the request is refused before any connection.
TEST_F(OutsideReachServed, JavaActionsConnectOnlyToAllowedPeers)
{
    const std::string accept = javatest::Int(258) + "d" + javatest::Int(0) + javatest::Int(0);
    javatest::ScriptedJavaPeer written(accept);
    javatest::ScriptedJavaPeer other("", true, false);

    // Without the setting the pair written in the file counts; one that
    // request data made does not.
    TreeBuilder tree;
    Java(tree, written.Port());
    EXPECT_EQ(Serve(tree, ""), "Content-type: text/html\r\n\r\n[0]");
    EXPECT_FALSE(written.Received().empty());
    TreeBuilder chosen;
    Java(chosen, "<@ARG port>");
    const std::string page = Serve(chosen, "port=" + other.Port());
    EXPECT_TRUE(ShowsError(page, -401)) << page;
    EXPECT_FALSE(other.HasPendingConnection());
}

TEST_F(OutsideReachServed, AJavaHostsSettingListsThePeers)
{
    const std::string accept = javatest::Int(258) + "d" + javatest::Int(0) + javatest::Int(0);
    javatest::ScriptedJavaPeer listed(accept);
    javatest::ScriptedJavaPeer other("", true, false);
    const std::map<std::string, std::string> keys = {{"JAVAHOSTS", "localhost:1, 127.0.0.1:" + listed.Port()}};
    TreeBuilder tree;
    Java(tree, "<@ARG port>");
    EXPECT_EQ(Serve(tree, "port=" + listed.Port(), keys), "Content-type: text/html\r\n\r\n[0]");
    EXPECT_FALSE(listed.Received().empty());
    TreeBuilder unlisted;
    Java(unlisted, other.Port());
    const std::string page = Serve(unlisted, "");
    EXPECT_TRUE(ShowsError(page, -401)) << page;
    EXPECT_FALSE(other.HasPendingConnection());
}

}  // namespace
