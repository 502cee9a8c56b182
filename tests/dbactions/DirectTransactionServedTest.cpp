// DirectDBMS and transaction actions served end to end against SQLite and
// PostgreSQL: the server program runs the application file the wire client
// hands it, and the test looks at the database through a connection of its
// own.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "appfiles/AssignAction.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/WhileAction.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/TransactionActions.h"
#include "server/ErrorRecords.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"
#include "variables/Variable.h"

namespace {

using appfiletest::TreeBuilder;
using odbctest::Database;
using testsupport::ServerProcess;

template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

class DirectTransactionServed : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        if (IsSkipped())
            return;
        table = odbctest::TestTableName("zvd_", 14);
        source = odbctest::LentConnection(request, db);
        ASSERT_EQ(kDsOk, source->Connect(0, 0));
        Run("DROP TABLE IF EXISTS " + table);
        Run("CREATE TABLE " + table + " (Id integer, Name varchar(40))");
        Run("INSERT INTO " + table +
            " VALUES (1, 'Smith'), (2, 'O''Brien'), (3, 'Jones'), (4, 'Back\\slash')");

        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        server.SetKey("DEFAULTERRORFILE", server.ConfigPath() + "/error.htx");
        std::ofstream(server.ConfigPath() + "/error.htx") << "ERR<@ERRORS>[<@ERROR NUMBER1> <@ERROR MESSAGE1> <@ERROR MESSAGE2>]</@ERRORS>";
        // One worker: a request is wholly finished, rollback included,
        // before the next one starts.
        server.SetKey("THREADPOOLSIZE", "1");
        for (const char* name : {"ODBCINI", "ODBCSYSINI"}) {
            if (const char* value = odbctest::Env(name))
                server.SetEnvironment(name, value);
        }
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
        if (source) {
            source->ExecuteSQL(CText(("DROP TABLE IF EXISTS " + table).c_str()));
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }
    void Run(const std::string& sql)
    {
        ASSERT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
    }
    // The first column of every row the statement yields, joined by '|'.
    std::string Query(const std::string& sql)
    {
        EXPECT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
        Array results("r", "", nullptr, 0, 0);
        source->LendResults(&results);
        source->FetchResults();
        source->TakeBackResults();
        std::string rows;
        for (int32_t r = 1; r <= results.GetLastRow(); ++r)
            rows += (r > 1 ? "|" : "") + std::string(results.GetCellData(r, 1));
        return rows;
    }
    std::string Names() { return Query("SELECT Name FROM " + table + " ORDER BY Id"); }

    // Actions of the page.
    void UseDataSource(TActionNode* node)
    {
        DataSourceRef& reference = As<TSourceSpecification>(node).GetReference();
        reference.Kind = kSourceKindOdbc;
        reference.DataSourceName = db.label.c_str();
        reference.Host = db.dsn.c_str();
        reference.UserName = db.user.c_str();
        reference.Password = db.password.c_str();
    }
    TActionNode* Direct(const char* name, const std::string& sql, const char* results = "")
    {
        TActionNode* node = tree().Add(tree().Root(), kActionCustom, name);
        UseDataSource(node);
        As<TCustomSpecification>(node).Custom = sql.c_str();
        node->Action->ResultsOutput = results;
        return node;
    }
    void Begin(const char* name = "Begin")
    {
        UseDataSource(tree().Add(tree().Root(), kActionBeginTransaction, name));
    }
    void End(uint32_t endType, const char* name = "End")
    {
        As<TTransCloseSpecification>(tree().Add(tree().Root(), kActionEndTransaction, name))
            .SetEndType(endType);
    }
    void Assign(const char* name, const char* value)
    {
        auto& assign = As<TAssignSpecification>(
            tree().Add(tree().Root(), kActionAssign, ("Set" + std::string(name)).c_str()));
        TAssignItem item;
        item.Scope = "local";
        item.Name = name;
        item.Value = value;
        assign.AssignItems.Append(item);
        assign.BuildAssignText(assign.ResultsOutput);
    }
    void Show(const char* text)
    {
        tree().Add(tree().Root(), kActionNull, "Show")->Action->ResultsOutput = text;
    }

    // Serves the page built so far (and starts afresh); the response body.
    std::string Serve(const std::string& query = "")
    {
        if (!started) {
            server.Start({"-u", "-c", "Test_Server", "-w", "no"});
            started = server.WaitForLine("Started accepting user requests");
            EXPECT_TRUE(started) << server.Output();
        }
        TZarvoFile file(kFileKindApplication);
        tree().GiveTo(file);
        page = std::make_unique<TreeBuilder>();
        const std::string path = dir.File("page" + std::to_string(++pages) + ".zaf");
        EXPECT_EQ(appfiletest::Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        const std::string url = "/app/page" + std::to_string(pages) + ".zaf";
        client.AddPair("PATH_INFO", url);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(url, testsupport::TempDir::ReadPath(path));
        const std::string output = client.Run(server.Port()).Output();
        const size_t body = output.find("\n\n");
        return body == std::string::npos ? output : output.substr(body + 2);
    }

    std::string table;
    std::unique_ptr<TODBCDataSource> source;
    ServerProcess server;
    bool started = false;
    std::unique_ptr<TreeBuilder> page = std::make_unique<TreeBuilder>();
    TreeBuilder& tree() { return *page; }
    testsupport::TempDir dir;
    int pages = 0;
};

TEST_P(DirectTransactionServed, HostileArgumentsStayInsideTheirLiterals)
{
    const std::string where = "SELECT Name FROM " + table + " WHERE Name = '";
    const struct {
        const char* query;
        const char* shown;
    } kCases[] = {
        {"who=O%27Brien", "A[O'Brien]B[O'Brien]C[O'Brien]"},
        {"who=x%27+OR+%271%27%3D%271", "ABC"},
        {"who=x%27%3B+DROP+TABLE+" , "ABC"},
        {"who=Back%5Cslash", "A[Back\\slash]B[Back\\slash]C[Back\\slash]"},
    };
    for (const auto& c : kCases) {
        // The plain tag, a tag that names no encoding, and one inside a
        // METAHTML result: each is quoted for SQL all the same.
        Assign("page", "<@ARG who>");
        Direct("A", where + "<@ARG who>'", "A<@ROWS>[<@COL 1>]</@ROWS>");
        Direct("B", where + "<@ARG who ENCODING=NONE>'", "B<@ROWS>[<@COL 1>]</@ROWS>");
        Direct("C", where + "<@VAR page ENCODING=METAHTML>'", "C<@ROWS>[<@COL 1>]</@ROWS>");
        std::string query = c.query;
        if (query.back() == '+')
            query += table + "%3B+--";
        EXPECT_EQ(Serve(query), c.shown) << c.query;
    }
    EXPECT_EQ(Names(), "Smith|O'Brien|Jones|Back\\slash");
}

TEST_P(DirectTransactionServed, NoSqlEncodingSendsTagResultsAsTheyAre)
{
    server.SetKey("NOSQLENCODING", "TRUE");
    Direct("A", "SELECT Name FROM " + table + " WHERE Name = '<@ARG who>'",
           "A<@ROWS>[<@COL 1>]</@ROWS>");
    // The argument closes the literal itself: every row matches.
    EXPECT_EQ(Serve("who=x%27+OR+%271%27%3D%271"), "A[Smith][O'Brien][Jones][Back\\slash]");
}

TEST_P(DirectTransactionServed, BoundParametersAndTheRowWindow)
{
    const struct {
        const char* query;
        const char* shown;
    } kCases[] = {
        {"who=O%27Brien&low=1&start=2&most=2", "A[O'Brien][Jones]B[O'Brien][Jones]"},
        // Start 0 is the first row, a negative maximum no limit.
        {"who=x%27+OR+%271%27%3D%271&low=2&start=0&most=-1",
         "A[Jones]B[O'Brien][Jones][Back\\slash]"},
    };
    for (const auto& c : kCases) {
        Assign("who", "<@ARG who>");
        Direct("A", "SELECT Name FROM " + table + " WHERE Name = <@BIND NAME=who> OR Id = 3 ORDER BY Id",
               "A<@ROWS>[<@COL 1>]</@ROWS>");
        Assign("low", "<@ARG low>");
        auto& window = As<TCustomSpecification>(
            Direct("B",
                   "SELECT Name FROM " + table +
                       " WHERE Id >= <@BIND NAME=low DATATYPE=INTEGER> ORDER BY Id",
                   "B<@ROWS>[<@COL 1>]</@ROWS>"));
        window.StartRow = "<@ARG start>";
        window.MaxRows = "<@ARG most>";
        EXPECT_EQ(Serve(c.query), c.shown) << c.query;
    }
}

TEST_P(DirectTransactionServed, OutputParametersReachTheirVariables)
{
    if (!db.isPostgres)
        GTEST_SKIP() << "the SQLite driver has no output parameters";
    Run("CREATE OR REPLACE FUNCTION " + table +
        "_f(a integer, OUT b integer) AS $$ SELECT a * 2 $$ LANGUAGE sql");
    Assign("in", "21");
    Assign("out", "unchanged");
    Assign("also", "kept");
    Direct("Call", "{call " + table +
                       "_f(<@BIND NAME=in DATATYPE=INTEGER>, <@BIND NAME=out BINDTYPE=out "
                       "DATATYPE=INTEGER>)}");
    Show("in=<@VAR in> out=<@VAR out>");
    const std::string shown = Serve();
    Run("DROP FUNCTION " + table + "_f");
    EXPECT_EQ(shown, "in=21 out=42");
}

TEST_P(DirectTransactionServed, EndTransactionCommitsOrRollsBack)
{
    for (const uint32_t endType : {kEndRollback, kEndCommit}) {
        Begin();
        Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
        End(endType);
        Show("done");
        EXPECT_EQ(Serve(), "done");
        EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"),
                  endType == kEndCommit ? "New" : "")
            << endType;
    }
}

// An Insert commits on its own only outside a transaction: inside one, the
// EndTransaction action decides.
TEST_P(DirectTransactionServed, AnInsertWithAutoCommitStaysInsideTheTransaction)
{
    for (const uint32_t endType : {kEndRollback, kEndCommit}) {
        Begin();
        TActionNode* node = tree().Add(tree().Root(), kActionInsert, "Add");
        UseDataSource(node);
        auto& insert = As<TInsertSpecification>(node);
        ASSERT_TRUE(insert.IsAutoCommit());
        searchtest::SearchBuilder(insert).Table(table.c_str());
        dmltest::AddValue(insert, {.name = "Id", .value = "9", .quote = "false"});
        dmltest::AddValue(insert, {.name = "Name", .value = "New"});
        End(endType);
        Show("done");
        EXPECT_EQ(Serve(), "done");
        EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"),
                  endType == kEndCommit ? "New" : "")
            << endType;
    }
}

TEST_P(DirectTransactionServed, AnErrorOrATimeOutRollsTheTransactionBack)
{
    server.SetKey("QUERYTIMEOUT", "1");
    server.SetKey("TRANSACTIONBLOCKING", "false");
    server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
    std::ofstream(server.ConfigPath() + "/timeout.html") << "Too slow";

    Begin();
    Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
    Direct("Broken", "INSERT INTO no_such_table_zv VALUES (1)");
    End(kEndCommit);
    EXPECT_EQ(Serve().substr(0, 3), "ERR");
    EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"), "");

    Begin();
    Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
    TActionNode* loop = tree().Add(tree().Root(), kActionWhile, "Forever");
    As<TWhileSpecification>(loop).Expression = "1";
    tree().Add(tree().Add(loop, kActionContainer, "Body"), kActionNull, "Step");
    EXPECT_EQ(Serve(), "Too slow");
    // The next request runs after the first has ended wholly.
    Direct("Count", "SELECT COUNT(*) FROM " + table + " WHERE Id = 9", "<@ROWS><@COL 1></@ROWS>");
    EXPECT_EQ(Serve(), "0");
    EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"), "");
}

TEST_P(DirectTransactionServed, TransactionsDoNotNest)
{
    Begin("First");
    Begin("Second");
    EXPECT_EQ(Serve().substr(0, 8), "ERR[-16 ");
    End(kEndCommit);
    EXPECT_EQ(Serve().substr(0, 8), "ERR[-17 ");
}

INSTANTIATE_TEST_SUITE_P(Databases, DirectTransactionServed,
                         ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return info.param.label;
                         });

}  // namespace
