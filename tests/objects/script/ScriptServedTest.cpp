// Script actions and @SCRIPT served end to end: the server program runs,
// the wire client plays the forwarding program and hands the application
// file over.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using testsupport::ServerProcess;

class ScriptServed : public ::testing::Test {
protected:
    void Start()
    {
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        started = server.StartServing();
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            EXPECT_EQ(0, server.Wait());
        }
    }
    TScriptSpecification& AddScript(const char* name, const char* script, const char* results)
    {
        TActionNode* node = tree->Add(tree->Root(), kActionScript, name);
        auto& action = dynamic_cast<TScriptSpecification&>(*node->Action);
        action.Script = script;
        action.ResultsOutput = results;
        return action;
    }
    void AddShow(const char* name, const char* results)
    {
        tree->Add(tree->Root(), kActionNull, name)->Action->ResultsOutput = results;
    }
    // The page's response after the header. Served files are cached by
    // name: each page of a test has its own.
    std::string Serve(const std::string& name = "page.zaf")
    {
        TZarvoFile file(kFileKindApplication);
        tree->GiveTo(file);
        tree = std::make_unique<appfiletest::TreeBuilder>();
        EXPECT_EQ(kAppFileOk, appfiletest::Save(file, dir.File(name)));
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/" + name);
        client.AddFile("/app/" + name, testsupport::TempDir::ReadPath(dir.File(name)));
        const std::string output = client.Run(server.Port()).Output();
        const size_t body = output.find("\n\n");
        return body == std::string::npos ? output : output.substr(body + 2);
    }

    testsupport::TempDir dir;
    ServerProcess server;
    bool started = false;
    std::unique_ptr<appfiletest::TreeBuilder> tree = std::make_unique<appfiletest::TreeBuilder>();
};

TEST_F(ScriptServed, AScriptActionAndTheTagReachTheRequestsVariables)
{
    Start();
    AddScript("Compute", "server.setVariable('who', '<@VAR local$name>' || 'Ada', 'local');\n6 * 7",
              "[<@ROWS><@COL 1></@ROWS>]");
    AddShow("Show", "<@VAR local$who>:<@SCRIPT EXPR=\"server.getVariable('who') + '!'\">");
    EXPECT_EQ("[42]Ada:Ada!", Serve());
}

TEST_F(ScriptServed, AScriptErrorIsShownOnTheErrorPage)
{
    Start();
    AddScript("Broken", "missing.x", "never");
    const std::string page = Serve();
    EXPECT_NE(page.find("missing is not defined"), std::string::npos) << page;
    EXPECT_EQ(page.find("never"), std::string::npos) << page;
}

// The reaper marks the request; the script's next check of its time-out
// ends it (-15), and the marked request is answered with the time-out page.
TEST_F(ScriptServed, ARunawayScriptEndsWithTheRequestsTimeOut)
{
    server.SetKey("QUERYTIMEOUT", "1");
    Start();
    AddScript("Forever", "for (;;) {}", "never");
    const std::string page = Serve();
    EXPECT_NE(page.find("Request Timed Out"), std::string::npos) << page;
    EXPECT_EQ(page.find("never"), std::string::npos) << page;
    // The engine is free again for the next request.
    AddShow("Next", "<@SCRIPT EXPR='2+3'>");
    EXPECT_EQ("5", Serve("next.zaf"));
}

}  // namespace
