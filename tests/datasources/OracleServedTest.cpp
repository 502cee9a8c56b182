// Search, Insert, Update and Delete actions on a data source of kind Oracle,
// served end to end: the server program loads the stand-in call-interface
// library (tests/support/oci) and runs the pages the wire client hands it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "datasources/OracleDataSource.h"
#include "dbactions/SourceSpecifications.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/appfiles/TreeBuilder.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"
#include "variables/Variable.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;
using dmltest::AddValue;
using searchtest::SearchBuilder;
using testsupport::ServerProcess;

// Fixture with two ways into one database file in the temporary directory: source, opened in the
// test process, fills the table and reads it back, while the pages run in the server process and
// reach the same file through the path that Add puts in Host. So Table shows what a served page
// changed. A test builds a page with Add, sends it with Serve and compares the body.
class OracleServed : public tagrequest::TagRequest {
protected:
    void SetUp() override
    {
        tagrequest::TagRequest::SetUp();
        // Unloading comes before the variable is set and before Connect, so that the connection
        // starts from the library named here and not from one loaded earlier in this process.
        UnloadOCILibrary();
        setenv("ZARVO_OCI_LIBRARY", ZARVO_TEST_OCI_LIBRARY, 1);
        database = dir.File("people.db");
        source = std::make_unique<TOCIDataSource>(&request, database.c_str(), nullptr);
        source->SetLogin(CText("zvuser"), CText("zvpass"));
        source->SetInUse(true, &request);
        // A fatal failure here returns from SetUp at once. The test body is then skipped, but
        // TearDown still runs.
        ASSERT_EQ(kDsOk, source->Connect(0, 0));
        Run("CREATE TABLE people (Id NUMBER, Name VARCHAR2(40), City VARCHAR2(40))");
        // Ids 1, 3 and 5 live in London; the total of 3 and the "3 moved" expected below rest on
        // that.
        Run("INSERT INTO people VALUES (1, 'Ada', 'London'), (2, 'Grace', 'Arlington'),"
            " (3, 'Alan', 'London'), (4, 'Edsger', 'Austin'), (5, 'Barbara', 'London')");

        // The environment, the key and the header file must all be in place before Start, because
        // the server is a process of its own.
        server.SetEnvironment("ZARVO_OCI_LIBRARY", ZARVO_TEST_OCI_LIBRARY);
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the server starts. Its blank line ends the header, and Serve cuts the output
        // there.
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
        server.Start({"-u", "-c", "Test_Server", "-w", "no"});
        started = server.WaitForLine("THREADS");
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        // SetUp may have stopped before the server came up or before source was made, so each is
        // checked on its own.
        if (started) {
            server.Signal(SIGTERM);
            // Waiting after the signal lets the server end before the connection is closed and the
            // members are destroyed.
            server.Wait();
        }
        if (source) {
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }
    void Run(const std::string& sql)
    {
        // The assertion returns only from this helper, so a caller goes on to its next statement;
        // the SQL in the message tells which one failed.
        ASSERT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
    }
    // The table's rows as "id name city;".
    std::string Table()
    {
        Array results("r", "", nullptr, 0, 0);
        // The source fills an array that belongs to this function, so the loan has to end before
        // the function returns, whether the query worked or not. A failed query gives an empty
        // text, the same as an empty table.
        source->LendResults(&results);
        std::string text;
        if (source->ExecuteSQL(CText("SELECT Id, Name, City FROM people ORDER BY Id")) == kDsOk &&
            source->FetchResults() == kDsOk) {
            // Rows and columns count from 1. A space follows a cell and a semicolon the last one,
            // so the first row reads "1 Ada London;".
            for (int32_t r = 1; r <= results.GetLastRow(); ++r) {
                for (int32_t c = 1; c <= results.GetLastCol(); ++c)
                    text += std::string(results.GetCellData(r, c), results.GetCellLength(r, c)) +
                            (c == results.GetLastCol() ? ";" : " ");
            }
        }
        source->TakeBackResults();
        return text;
    }

    // A database action of the page on the Oracle data source.
    template <class Action>
    Action& Add(TreeBuilder& tree, uint32_t code, const char* name)
    {
        // The cast to a reference throws std::bad_cast if the code made an action of another class
        // than the test asked for.
        auto& action = dynamic_cast<Action&>(*tree.Add(tree.Root(), code, name)->Action);
        DataSourceRef& r = action.GetReference();
        r.Kind = kSourceKindOracle;
        r.DataSourceName = "Test";
        // The path of the database file stands as the host, as it does for the fixture's own
        // source, and the login is the same too.
        r.Host = database.c_str();
        r.UserName = "zvuser";
        r.Password = "zvpass";
        r.UseDevelopmentDataSource = 1;
        SearchBuilder(action).Table("people");
        // Defaults that a test may replace before Serve. A failing action gives text of the form
        // "failed [number message]".
        action.ResultsOutput = "done";
        action.ErrorOutput = "failed<@ERRORS> [<@ERROR NUMBER1> <@ERROR MESSAGE1>]</@ERRORS>";
        return action;
    }
    // The body the page gives for the query.
    std::string Serve(TreeBuilder& tree, const std::string& query)
    {
        // The page is saved here, so its actions must be fully set up before the call. The tree is
        // handed to the file, which is why the tests build a new one for each request.
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        // The counter goes up first and is read again below, so the first page is page1.zaf on
        // disk and /app/page1.zaf in the request.
        const std::string path = dir.File("page" + std::to_string(++pages) + ".zaf");
        EXPECT_EQ(Save(file, path), kAppFileOk);
        const std::string served = "/app/page" + std::to_string(pages) + ".zaf";
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", served);
        client.AddPair("QUERY_STRING", query);
        // The content travels with the request under the same path as PATH_INFO.
        client.AddFile(served, testsupport::TempDir::ReadPath(path));
        const std::string output = client.Run(server.Port()).Output();
        const size_t body = output.find("\r\n\r\n");
        // Skips the four characters of the blank line. Output without one is returned whole, so a
        // failed comparison shows what came back.
        return body == std::string::npos ? output : output.substr(body + 4);
    }

    // Declared first and so destroyed last, after the server and the source that use files in it.
    testsupport::TempDir dir;
    std::string database;
    std::unique_ptr<TOCIDataSource> source;
    ServerProcess server;
    bool started = false;
    int pages = 0;
};

TEST_F(OracleServed, SearchPagesRowsWithTotalAndCriteria)
{
    struct Case {
        const char* query;
        const char* body;
    };
    // The second case starts at the second of three matches and takes one row, yet the total stays
    // 3. In the third the plus signs decode to spaces and the value is x' OR '1'='1, which must be
    // compared as one city name and match nothing; read as SQL it would match all five rows.
    for (const Case& c : {Case{"city=London", "[3](1,Ada)(3,Alan)(5,Barbara)"},
                          Case{"city=London&start=2&max=1", "[3](3,Alan)"},
                          Case{"city=x'+OR+'1'='1&max=1", "none"}}) {
        TreeBuilder page;
        auto& find = Add<TSearchSpecification>(page, kActionSearch, "Find");
        SearchBuilder(find)
            .Select("Id", "people")
            .Select("Name", "people")
            .Where({.column = "City", .value = "<@ARG city>", .table = "people"})
            .Order("Id", "people", "True");
        // The first query gives neither start nor max, and the empty values must leave all three
        // rows in the result.
        find.StartRow = "<@ARG start>";
        find.MaxRows = "<@ARG max>";
        find.TotalRows = 1;
        find.ResultsOutput = "[<@TOTALROWS>]<@ROWS>(<@COL 1>,<@COL 2>)</@ROWS>";
        find.NoResultsOutput = "none";
        EXPECT_EQ(Serve(page, c.query), c.body) << c.query;
    }
}

// The steps build on one another and on the rows from SetUp, so their order matters; the table is
// compared once, at the end.
TEST_F(OracleServed, InsertUpdateAndDeleteChangeTheRowsTheirArgumentsName)
{
    TreeBuilder insertPage;
    auto& insert = Add<TInsertSpecification>(insertPage, kActionInsert, "Add");
    // Id is a number column, so its value goes into the statement without quotes.
    AddValue(insert, {.name = "Id", .value = "<@ARG id>", .quote = "false"});
    AddValue(insert, {.name = "Name", .value = "<@ARG name>"});
    AddValue(insert, {.name = "City", .value = "<@ARG city>"});
    // %27 decodes to an apostrophe, which has to survive quoting; the last check reads the name
    // back as O'Hara.
    EXPECT_EQ(Serve(insertPage, "id=6&name=O%27Hara&city=Dublin"), "done");

    TreeBuilder updatePage;
    auto& update = Add<TUpdateSpecification>(updatePage, kActionUpdate, "Move");
    SearchBuilder(update).Where({.column = "City", .value = "<@ARG from>"});
    AddValue(update, {.name = "City", .value = "<@ARG to>"});
    update.ResultsOutput = "<@NUMAFFECTED> moved";
    EXPECT_EQ(Serve(updatePage, "from=London&to=Paris"), "3 moved");

    TreeBuilder deletePage;
    auto& deletion = Add<TDeleteSpecification>(deletePage, kActionDelete, "Drop");
    SearchBuilder(deletion).Where({.column = "Name", .value = "<@ARG who>"});
    EXPECT_EQ(Serve(deletePage, "who=Grace"), "done");
    // A statement the server refuses shows the server's error on the page.
    TreeBuilder badPage;
    // The table has no column Nope, so the database itself refuses the statement.
    AddValue(Add<TInsertSpecification>(badPage, kActionInsert, "Bad"), {.name = "Nope", .value = "x"});
    const std::string refused = Serve(badPage, "");
    EXPECT_EQ(refused.substr(0, 6), "failed") << refused;
    // Only the number and the start of the message are compared, not the wording after them.
    EXPECT_NE(refused.find("[904 ORA-00904: "), std::string::npos) << refused;

    // Row 2 was deleted, rows 1, 3 and 5 moved to Paris, row 6 was inserted, and the refused
    // insert left nothing behind.
    EXPECT_EQ(Table(), "1 Ada Paris;3 Alan Paris;4 Edsger Austin;5 Barbara Paris;6 O'Hara Dublin;");
}

}  // namespace
