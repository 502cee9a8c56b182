// A page holding a Search Builder served end to end: the request passes
// through the builder to the actions of its container and then goes on
// after it; the builder's own outputs and data source play no part.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "dbactions/builders/SearchBuilderAction.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;

TActionNode* Show(TreeBuilder& tree, TActionNode* parent, const char* name, const char* results)
{
    TActionNode* node = tree.Add(parent, kActionNull, name);
    node->Action->ResultsOutput = results;
    return node;
}

TEST(SearchBuilderServed, RequestRunsTheContainerThenTheActionAfterTheBuilder)
{
    TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionSearchBuilder, "People");
    auto& builder = dynamic_cast<TSearchGroupSpecification&>(*node->Action);
    builder.ResultsOutput = "[builder output]";
    builder.ErrorOutput = "[builder error]";
    // A data source nobody can reach: the builder never connects.
    builder.SetDataSourceKind(kSourceKindOdbc);
    builder.GetReference().Host = "NoSuchDataSource";
    builder.GetReference().DeploymentHost = "NoSuchDataSource";
    TActionNode* box = tree.Add(node, kActionContainer, "PeopleBox");
    Show(tree, box, "First", "<first>");
    Show(tree, box, "Second", "<second>");
    Show(tree, tree.Root(), "After", "<after>");

    testsupport::TempDir dir;
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    const std::string path = dir.File("page.zaf");
    ASSERT_EQ(Save(file, path), kAppFileOk);

    testsupport::ServerProcess server;
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    ASSERT_TRUE(server.WaitForLine("THREADS")) << server.Output();
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", "/app/page.zaf");
    client.AddPair("QUERY_STRING", "");
    client.AddFile("/app/page.zaf", testsupport::TempDir::ReadPath(path));
    const testsupport::WireResponse response = client.Run(server.Port());
    server.Signal(SIGTERM);
    server.Wait();

    EXPECT_TRUE(response.ended);
    const std::string output = response.Output();
    EXPECT_NE(output.find("<first><second><after>"), std::string::npos) << output;
    EXPECT_EQ(output.find("[builder"), std::string::npos) << output;
    EXPECT_EQ(output.find("-4"), std::string::npos) << output;
}

}  // namespace
