// Insert, Update and Delete actions in application files served end to end
// against SQLite and PostgreSQL: the server program runs the page the wire
// client hands it, and a query of the test's own checks the rows.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "dbactions/SourceSpecifications.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/appfiles/ActionDocument.h"
#include "tests/appfiles/TreeBuilder.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcScratchTable.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;
using dmltest::AddValue;
using odbctest::Database;
using odbctest::Rows;
using searchtest::SearchBuilder;
using testsupport::ServerProcess;

// Whether the tables of a Search-family action reach the application file
// (they are written with the Search contents).
bool TablesReachTheFile()
{
    // A reload that drops the table leaves the list empty, and a result of another class makes the
    // cast null, so both answer false.
    TDeleteSpecification action;
    action.Tables.emplace_back("T");
    appfiletest::ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
    auto* read = dynamic_cast<TDeleteSpecification*>(back.get());
    return read != nullptr && read->Tables.size() == 1;
}

// Each test builds a page in a TreeBuilder, fills its action through Add, passes it to Serve and
// then reads the rows with Table. The server process is shared by all pages of one test and
// stopped in TearDown.
class DmlServed : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here before db is used.
        if (IsSkipped())
            return;
        if (!TablesReachTheFile())
            GTEST_SKIP() << "the Search contents of database actions are not written yet";
        // Created only after the skip checks. The name is taken from the object once it has
        // connected, and the pages use it in their statements.
        scratch = std::make_unique<odbctest::ScratchTable>(request, db, "zvu_");
        ASSERT_TRUE(scratch->connected);
        table = scratch->name;
    }
    void TearDown() override
    {
        // Waiting for the server to exit comes before the scratch table object is destroyed, so no
        // page can still be running against it. After a skipped SetUp, started is false and the
        // reset does nothing.
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
        scratch.reset();
    }
    Rows Table() { return scratch->Read(); }

    // A database action of the page, on the test's data source.
    template <class Action>
    Action& Add(TreeBuilder& tree, uint32_t code, const char* name)
    {
        // The cast to a reference throws when code does not create an Action, so a mismatched pair
        // stops the test here. The reference points into the tree, so the action must be finished
        // before Serve saves the page.
        auto& action = dynamic_cast<Action&>(*tree.Add(tree.Root(), code, name)->Action);
        DataSourceRef& r = action.GetReference();
        r.Kind = kSourceKindOdbc;
        r.DataSourceName = "Test";
        r.Host = db.dsn.c_str();
        r.UserName = db.user.c_str();
        r.Password = db.password.c_str();
        r.UseDevelopmentDataSource = 1;
        SearchBuilder(action).Table(table.c_str());
        // The two outputs tell a test which way the action went: "done" for success, "failed" with
        // the error numbers otherwise.
        action.ResultsOutput = "done";
        action.ErrorOutput = "failed <@ERRORS><@ERROR PART=NUMBER></@ERRORS>";
        return action;
    }

    // Serves the page with the query string; the response's output.
    std::string Serve(TreeBuilder& tree, const std::string& query)
    {
        // The first call starts the server and later calls reuse it. The environment must be set
        // before Start, and the port is asked for only after the THREADS line has been awaited.
        if (!started) {
            server.SetEnvironment("ODBCINI", odbctest::Env("ODBCINI"));
            server.Start({"-u", "-c", "Test_Server", "-w", "no"});
            started = server.WaitForLine("THREADS");
            EXPECT_TRUE(started) << server.Output();
        }
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        // The counter goes up here and is reused for the served name below, so the first page is
        // page1.zaf on disk and /app/page1.zaf in the request, and no two pages of a test share a
        // name.
        const std::string path = dir.File("page" + std::to_string(++pages) + ".zaf");
        EXPECT_EQ(Save(file, path), kAppFileOk);
        const std::string served = "/app/page" + std::to_string(pages) + ".zaf";
        testsupport::WireClient client;
        // PATH_INFO and the attached file must carry the same name, because the client hands over
        // the page's bytes under it.
        client.AddPair("PATH_INFO", served);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(served, testsupport::TempDir::ReadPath(path));
        return client.Run(server.Port()).Output();
    }

    std::unique_ptr<odbctest::ScratchTable> scratch;
    std::string table;
    testsupport::TempDir dir;
    ServerProcess server;
    bool started = false;
    int pages = 0;
};

// The three pages run in order on one table, and the single comparison at the end covers the
// effects of all of them.
TEST_P(DmlServed, PagesInsertUpdateAndDeleteTheRowsTheirArgumentsName)
{
    TreeBuilder insertPage;
    auto& insert = Add<TInsertSpecification>(insertPage, kActionInsert, "Add");
    AddValue(insert, {.name = "Id", .value = "<@ARG id>", .quote = "false"});
    AddValue(insert, {.name = "Name", .value = "<@ARG name>"});
    AddValue(insert, {.name = "City", .value = "<@ARG city>", .quote = "false"});
    // The decoded form of the name argument below, where %27 is a quote, %29 a parenthesis, %3B a
    // semicolon and + a space.
    const std::string hostile = "x'); DROP TABLE " + table + "; --";
    EXPECT_NE(Serve(insertPage, "id=3&name=x%27%29%3B+DROP+TABLE+" + table + "%3B+--&city=1+OR+1%3D1").find("done"),
              std::string::npos);

    TreeBuilder updatePage;
    auto& update = Add<TUpdateSpecification>(updatePage, kActionUpdate, "Move");
    SearchBuilder(update).Where({.column = "Name", .value = "<@ARG who>"});
    AddValue(update, {.name = "City", .value = "<@ARG city>"});
    EXPECT_NE(Serve(updatePage, "who=Smith&city=Lyon").find("done"), std::string::npos);

    TreeBuilder deletePage;
    auto& deletion = Add<TDeleteSpecification>(deletePage, kActionDelete, "Drop");
    SearchBuilder(deletion).Where({.column = "Name", .value = "<@ARG who>"});
    EXPECT_NE(Serve(deletePage, "who=Jones").find("done"), std::string::npos);

    // Smith's row has the new city and Jones is gone. Row 3 holds both arguments as plain text,
    // the city "1 OR 1=1" too, although its value was added with quote set to false.
    EXPECT_EQ(Table(), (Rows{{"1", "Smith", "Lyon"}, {"3", hostile, "1 OR 1=1"}}));
}

// With an empty query string the criterion has no value. The action must then fail, because a
// DELETE that merely lost its condition would empty the table.
TEST_P(DmlServed, ADeleteWithoutTheValueOfItsCriterionDeletesNothing)
{
    TreeBuilder page;
    auto& deletion = Add<TDeleteSpecification>(page, kActionDelete, "Drop");
    SearchBuilder(deletion).Where({.column = "Name", .value = "<@ARG who>"});
    const std::string output = Serve(page, "");
    EXPECT_NE(output.find("failed"), std::string::npos) << output;
    // Two is the number of rows the table starts with.
    EXPECT_EQ(Table().size(), 2u);
}

// Every test runs once for each database in the list, with the database's label in its name.
INSTANTIATE_TEST_SUITE_P(Databases, DmlServed, ::testing::ValuesIn(odbctest::Databases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
