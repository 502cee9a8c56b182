// Branch actions and the legacy jumps served end to end: the server program
// runs, the wire client plays the forwarding program and hands over the
// application files the server asks for.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;
using testsupport::ServerProcess;

TActionNode* Show(TreeBuilder& tree, TActionNode* parent, const char* name, const char* results)
{
    TActionNode* node = tree.Add(parent, kActionNull, name);
    node->Action->ResultsOutput = results;
    return node;
}

TBranchSpecification& Branch(TreeBuilder& tree, TActionNode* parent, const char* name,
                             const char* action, const char* document = "", bool returning = false)
{
    auto& branch = dynamic_cast<TBranchSpecification&>(*tree.Add(parent, kActionBranch, name)->Action);
    branch.ActionName = action;
    branch.DocumentName = document;
    branch.IsReturn = returning;
    return branch;
}

class BranchServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
        server.SetKey("DEFAULTERRORFILE", server.ConfigPath() + "/error.htx");
        std::ofstream(server.ConfigPath() + "/error.htx") << "<@ERRORS>[<@ERROR NUMBER1>]</@ERRORS>";
        server.SetKey("MAXACTIONS", "40");
        started = server.StartServing();
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    // Offers the tree under path (XML, or the legacy record form) to the
    // next request.
    void Offer(const std::string& path, TreeBuilder& tree, bool asXml = true)
    {
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string saved = dir.File("saved.zaf");
        ASSERT_EQ(Save(file, saved, asXml), kAppFileOk);
        files[path] = testsupport::TempDir::ReadPath(saved);
    }

    // Requests path; every offered file is there to be asked for.
    testsupport::WireResponse Serve(const std::string& path)
    {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", path);
        for (const auto& [name, bytes] : files)
            client.AddFile(name, bytes);
        return client.Run(server.Port());
    }

    // The page after the header.
    static std::string Body(const testsupport::WireResponse& response)
    {
        const std::string output = response.Output();
        const size_t end = output.find("\r\n\r\n");
        return end == std::string::npos ? output : output.substr(end + 4);
    }

    struct Page {
        const char* path;
        const char* body;
        size_t fileRequests = 0;  // files the request asks for, when not 0
    };
    // Serves each path in order and expects its body.
    void ExpectPages(std::initializer_list<Page> pages)
    {
        for (const Page& page : pages) {
            const testsupport::WireResponse response = Serve(page.path);
            EXPECT_TRUE(response.ended) << page.path;
            EXPECT_EQ(Body(response), page.body) << page.path << "\n" << response.Output();
            if (page.fileRequests != 0) {
                EXPECT_EQ(response.fileRequests.size(), page.fileRequests) << page.path;
            }
        }
    }

    testsupport::TempDir dir;
    ServerProcess server;
    std::map<std::string, std::string> files;
    bool started = false;
};

TEST_F(BranchServed, WithinTheFile)
{
    {
        // Forward: the actions in between are skipped.
        TreeBuilder tree;
        Show(tree, tree.Root(), "A", "a;");
        Branch(tree, tree.Root(), "Jump", "c");
        Show(tree, tree.Root(), "B", "b;");
        Show(tree, tree.Root(), "C", "c;");
        Offer("/app/forward.zaf", tree);
    }
    {
        // With return: the target runs to the end of the file, then the
        // walk resumes after the Branch.
        TreeBuilder tree;
        Branch(tree, tree.Root(), "Call", "Sub", "", true);
        Show(tree, tree.Root(), "After", "after;");
        tree.Add(tree.Root(), kActionStop, "Done");
        Show(tree, tree.Root(), "Sub", "sub;");
        Offer("/app/call.zaf", tree);
    }
    {
        // Out of a loop's body to the enclosing list, without a Break.
        TreeBuilder tree;
        TActionNode* loop = tree.Add(tree.Root(), kActionFor, "Count");
        auto& counting = dynamic_cast<TForSpecification&>(*loop->Action);
        counting.LoopVariable = "i";
        counting.Start = "1";
        counting.Stop = "5";
        counting.Increment = "1";
        TActionNode* body = tree.Add(loop, kActionContainer, "Body");
        Show(tree, body, "Line", "[<@VAR local$i>]");
        TActionNode* enough = tree.Add(body, kActionIf, "Enough");
        dynamic_cast<TIfSpecification&>(*enough->Action).Expression = "<@VAR local$i> >= 2";
        Branch(tree, tree.Add(enough, kActionContainer, "Then"), "Leave", "Out");
        tree.Add(enough, kActionContainer, "Else");
        Show(tree, tree.Root(), "Skipped", "never;");
        Show(tree, tree.Root(), "Out", "out;");
        Offer("/app/loop.zaf", tree);
    }
    ExpectPages({
        {"/app/forward.zaf", "a;c;"},
        {"/app/call.zaf", "sub;after;"},
        {"/app/loop.zaf", "[1][2]out;"},
    });
}

TEST_F(BranchServed, ABranchLoopIsStoppedByTheActionLimit)
{
    TreeBuilder tree;
    Show(tree, tree.Root(), "Top", "x");
    Branch(tree, tree.Root(), "Again", "TOP");
    Show(tree, tree.Root(), "Never", "never");
    Offer("/app/endless.zaf", tree);
    const testsupport::WireResponse response = Serve("/app/endless.zaf");
    EXPECT_TRUE(response.ended);
    EXPECT_NE(response.Output().find("[-506]"), std::string::npos) << response.Output();
    EXPECT_EQ(response.Output().find("never"), std::string::npos);
}

TEST_F(BranchServed, IntoAnotherFile)
{
    {
        TreeBuilder tree;
        Show(tree, tree.Root(), "Skip", "skip;");
        Show(tree, tree.Root(), "Entry", "entry;");
        Offer("/app/lib.zaf", tree);
    }
    {
        TreeBuilder tree;
        Branch(tree, tree.Root(), "Call", "Entry", "/app/lib.zaf", true);
        Show(tree, tree.Root(), "After", "after;");
        Offer("/app/caller.zaf", tree);
    }
    {
        // Without return, from the beginning; the name may carry tags.
        TreeBuilder tree;
        Show(tree, tree.Root(), "Name", "<@ASSIGN NAME=lib VALUE=\"lib\">");
        Branch(tree, tree.Root(), "Go", "", "app/<@VAR lib>.zaf");
        Show(tree, tree.Root(), "Never", "never;");
        Offer("/app/goto.zaf", tree);
    }
    {
        TreeBuilder tree;
        Branch(tree, tree.Root(), "Call", "Missing", "/app/lib.zaf", true);
        Offer("/app/missing.zaf", tree);
    }
    {
        // A file that is not there is reported as missing, not as a lack
        // of memory.
        TreeBuilder tree;
        Branch(tree, tree.Root(), "Call", "", "/app/absent.zaf", true);
        Offer("/app/nofile.zaf", tree);
    }
    // The other file is fetched once; later requests find it in the
    // document cache.
    ExpectPages({
        {"/app/caller.zaf", "entry;after;", 2},
        {"/app/goto.zaf", "skip;entry;", 1},
        {"/app/missing.zaf", "[-3]", 1},
        {"/app/nofile.zaf", "[-3]", 2},
    });
}

// A target name, however it is written or made by tags, never reaches a
// file outside the document directory.
TEST_F(BranchServed, TargetsThatClimbOutOfTheDocumentDirectoryAreRefused)
{
    const char* const names[] = {
        "../secret.zaf",
        "/app/../../secret.zaf",
        "/app/<@VAR up>/secret.zaf",
        "%2e%2e/secret.zaf",
        "..\\secret.zaf",
    };
    int n = 0;
    for (const char* name : names) {
        TreeBuilder tree;
        Show(tree, tree.Root(), "Set", "<@ASSIGN NAME=up VALUE=\"..\">");
        Branch(tree, tree.Root(), "Escape", "", name, true);
        const std::string path = "/app/escape" + std::to_string(++n) + ".zaf";
        Offer(path, tree);
        const testsupport::WireResponse response = Serve(path);
        EXPECT_TRUE(response.ended) << name;
        EXPECT_EQ(Body(response), "[-3]") << name << "\n" << response.Output();
        ASSERT_EQ(response.fileRequests.size(), 1u) << name;
        EXPECT_EQ(response.fileRequests[0].find("secret"), std::string::npos) << name;
    }
}

TEST_F(BranchServed, LegacyJumpsReadFromARecordFile)
{
    TreeBuilder tree;
    Show(tree, tree.Root(), "A", "a;");
    auto& jump = dynamic_cast<TControlFlowSpecification&>(
        *tree.Add(tree.Root(), kActionBranchTrue, "IfTwo")->Action);
    jump.SetComparison(CText("ISEQ"), CText("<@CALC 1+1>"), CText("2"));
    jump.TargetName = "c";
    Show(tree, tree.Root(), "B", "b;");
    Show(tree, tree.Root(), "C", "c;");
    auto& stay = dynamic_cast<TControlFlowSpecification&>(
        *tree.Add(tree.Root(), kActionBranchFalse, "Stay")->Action);
    stay.SetComparison(CText("lthn"), CText("1"), CText("2"));
    Show(tree, tree.Root(), "D", "d;");
    tree.Add(tree.Root(), kActionGoto, "End");
    Show(tree, tree.Root(), "E", "e;");
    Offer("/app/legacy.zaf", tree, false);
    ExpectPages({{"/app/legacy.zaf", "a;c;d;"}});
}

}  // namespace
