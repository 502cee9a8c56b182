// A page holding a New Record Builder served end to end against the test
// databases: the request passes through the builder to the actions of its
// container, which show the entry form and insert the row the arguments
// give; the builder's own texts and data source play no part.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "dbactions/SourceSpecifications.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/appfiles/TreeBuilder.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcScratchTable.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/dbactions/builders/NewRecordBuilderFill.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;
using dmltest::AddValue;
using odbctest::Rows;

// Runs a real server process against each configured test database and judges the builder by the
// page that comes back and by the rows left in a scratch table. SetUp makes the table once the
// base fixture has provided a database. The test then builds the action tree, points its Insert at
// that table and hands the tree to Serve, which starts the server, saves the tree as an
// application file and sends one request. TearDown stops the server before it lets go of the
// table, so the order of those steps matters.
class NewRecordBuilderServed : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be asked
        // about here; otherwise the table would be made without a database.
        if (IsSkipped())
            return;
        scratch = std::make_unique<odbctest::ScratchTable>(request, db, "zvn_");
        ASSERT_TRUE(scratch->connected);
    }
    void TearDown() override
    {
        // A skipped test never calls Serve, so there is no server to stop. Waiting after the
        // signal means the process has ended before the table is released.
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
        scratch.reset();
    }

    std::string Serve(TreeBuilder& tree, const std::string& query)
    {
        // A child process takes its environment when it starts, so this must come before Start.
        server.SetEnvironment("ODBCINI", odbctest::Env("ODBCINI"));
        server.Start({"-u", "-c", "Test_Server", "-w", "no"});
        // Blocks until the server reports its threads, so the request is not sent too early. The
        // check is an EXPECT because an ASSERT cannot return from a function that gives back a
        // string.
        started = server.WaitForLine("THREADS");
        EXPECT_TRUE(started) << server.Output();
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string path = dir.File("new.zaf");
        EXPECT_EQ(Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/new.zaf");
        client.AddPair("QUERY_STRING", query);
        // The bytes are read from the file just saved and sent under the same name PATH_INFO asks
        // for.
        client.AddFile("/app/new.zaf", testsupport::TempDir::ReadPath(path));
        return client.Run(server.Port()).Output();
    }

    std::unique_ptr<odbctest::ScratchTable> scratch;
    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
};

TEST_P(NewRecordBuilderServed, ThePageShowsItsFormAndInsertsTheRow)
{
    TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionNewRecordBuilder, "NewPerson");
    // The cast to a reference throws if the tree made an action of another class, which fails the
    // test at once.
    auto& builder = dynamic_cast<TInsertGroupSpecification&>(*node->Action);
    buildertest::FillInsertBuilder(builder);
    builder.ResultsOutput = "[builder output]";
    // A data source nobody can reach: the builder never connects.
    builder.SetDataSourceKind(kSourceKindOdbc);
    builder.GetReference().Host = "NoSuchDataSource";
    builder.GetReference().DeploymentHost = "NoSuchDataSource";
    TActionNode* box = tree.Add(node, kActionContainer, "NewPersonBox");

    TActionNode* form = tree.Add(box, kActionNull, "Form");
    form->Action->ResultsOutput =
        "<FORM><INPUT NAME=\"name\" VALUE=\"<@ARG name>\"><INPUT NAME=\"city\"></FORM>";
    auto& insert = dynamic_cast<TInsertSpecification&>(*tree.Add(box, kActionInsert, "Add")->Action);
    DataSourceRef& r = insert.GetReference();
    r.Kind = kSourceKindOdbc;
    r.DataSourceName = "Test";
    r.Host = db.dsn.c_str();
    r.UserName = db.user.c_str();
    r.Password = db.password.c_str();
    r.UseDevelopmentDataSource = 1;
    searchtest::SearchBuilder(insert).Table(scratch->name.c_str());
    // Id goes in without quotes, as the number 3; the two texts leave the quoting at its default.
    AddValue(insert, {.name = "Id", .value = "<@ARG id>", .quote = "false"});
    AddValue(insert, {.name = "Name", .value = "<@ARG name>"});
    AddValue(insert, {.name = "City", .value = "<@ARG city>"});
    insert.ResultsOutput = "[inserted]";
    // Should the insert fail, the error numbers land in the page, and the failing check below
    // prints that page.
    insert.ErrorOutput = "[failed <@ERRORS><@ERROR PART=NUMBER></@ERRORS>]";
    tree.Add(tree.Root(), kActionNull, "After")->Action->ResultsOutput = "[after]";

    const std::string output = Serve(tree, "id=3&name=Lovelace&city=London");
    // One unbroken string proves the order as well as the content: the form with the argument
    // filled in, the insert, then the action after the builder, with nothing between them.
    EXPECT_NE(output.find("<FORM><INPUT NAME=\"name\" VALUE=\"Lovelace\"><INPUT NAME=\"city\"></FORM>"
                          "[inserted][after]"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("[builder"), std::string::npos) << output;
    EXPECT_EQ(output.find("New person"), std::string::npos) << output;
    // Smith and Jones are in the table from the start, so the whole content shows that exactly one
    // row was added and the others were left alone.
    EXPECT_EQ(scratch->Read(),
              (Rows{{"1", "Smith", "Paris"}, {"2", "Jones", "Rome"}, {"3", "Lovelace", "London"}}));
}

// The label becomes part of the test's name, so it must be unique and hold only characters that
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Databases, NewRecordBuilderServed,
                         ::testing::ValuesIn(odbctest::Databases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
