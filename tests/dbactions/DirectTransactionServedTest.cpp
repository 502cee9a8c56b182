// DirectDBMS and transaction actions served end to end against SQLite and
// PostgreSQL: the server program runs the application file the wire client
// hands it, and the test looks at the database through a connection of its
// own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/dbactions/DirectServed.h"

namespace {

using directserved::As;
using odbctest::Database;

// Adds nothing to the fixture; it gives the tests of this file a suite name of their own to be
// instantiated under.
class DirectTransactionServed : public directserved::DirectServed {};

TEST_P(DirectTransactionServed, HostileArgumentsStayInsideTheirLiterals)
{
    // Ends inside an open quote: each statement below appends its tag and the closing quote.
    const std::string where = "SELECT Name FROM " + table + " WHERE Name = '";
    // The second query decodes to x' OR '1'='1. Kept inside the literal it is a name nobody has,
    // so the three statements yield no rows and just their letters remain. If it left the literal,
    // all four names would show.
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
        // The table name is known only at run time, so the case ending in '+' is completed here.
        // It decodes to x'; DROP TABLE, the name, then a semicolon and a comment sign that would
        // swallow the closing quote.
        if (query.back() == '+')
            query += table + "%3B+--";
        EXPECT_EQ(Serve(query), c.shown) << c.query;
    }
    // The table still exists and holds its four rows after all the requests.
    EXPECT_EQ(Names(), "Smith|O'Brien|Jones|Back\\slash");
}

TEST_P(DirectTransactionServed, NoSqlEncodingSendsTagResultsAsTheyAre)
{
    // Has to come before Serve, which starts the server.
    server.SetKey("NOSQLENCODING", "TRUE");
    // With the argument put in as it is, the condition reads Name = 'x' OR '1'='1'. The same
    // argument matches nothing in the test above.
    Direct("A", "SELECT Name FROM " + table + " WHERE Name = '<@ARG who>'",
           "A<@ROWS>[<@COL 1>]</@ROWS>");
    // The argument closes the literal itself: every row matches.
    EXPECT_EQ(Serve("who=x%27+OR+%271%27%3D%271"), "A[Smith][O'Brien][Jones][Back\\slash]");
}

TEST_P(DirectTransactionServed, BoundParametersAndTheRowWindow)
{
    // In the first case B selects ids 1 to 4 and the window takes two rows from the second,
    // O'Brien and Jones. In the second case the quotes in the bound value match no name, so A
    // finds Jones through Id = 3 alone, and B returns ids 2 to 4 uncut.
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
        // BIND names a variable, not a request argument, so the Assign has to run first. No quotes
        // surround the tag, since the value travels as a parameter.
        Direct("A", "SELECT Name FROM " + table + " WHERE Name = <@BIND NAME=who> OR Id = 3 ORDER BY Id",
               "A<@ROWS>[<@COL 1>]</@ROWS>");
        Assign("low", "<@ARG low>");
        auto& window = As<TCustomSpecification>(
            Direct("B",
                   "SELECT Name FROM " + table +
                       " WHERE Id >= <@BIND NAME=low DATATYPE=INTEGER> ORDER BY Id",
                   "B<@ROWS>[<@COL 1>]</@ROWS>"));
        // The window texts may hold tags, which are resolved for each request. Only B has a
        // window; A returns all its rows.
        window.StartRow = "<@ARG start>";
        window.MaxRows = "<@ARG most>";
        EXPECT_EQ(Serve(c.query), c.shown) << c.query;
    }
}

TEST_P(DirectTransactionServed, OutputParametersReachTheirVariables)
{
    if (!db.isPostgres)
        GTEST_SKIP() << "the SQLite driver has no output parameters";
    // OR REPLACE copes with a function left by an earlier run.
    Run("CREATE OR REPLACE FUNCTION " + table +
        "_f(a integer, OUT b integer) AS $$ SELECT a * 2 $$ LANGUAGE sql");
    Assign("in", "21");
    // A starting value that differs from the result, so 42 proves that the call wrote the
    // variable. The input has to stay 21.
    Assign("out", "unchanged");
    Assign("also", "kept");
    Direct("Call", "{call " + table +
                       "_f(<@BIND NAME=in DATATYPE=INTEGER>, <@BIND NAME=out BINDTYPE=out "
                       "DATATYPE=INTEGER>)}");
    Show("in=<@VAR in> out=<@VAR out>");
    const std::string shown = Serve();
    // TearDown drops the table but not this function, so it goes here, before the result is
    // checked.
    Run("DROP FUNCTION " + table + "_f");
    EXPECT_EQ(shown, "in=21 out=42");
}

TEST_P(DirectTransactionServed, EndTransactionCommitsOrRollsBack)
{
    // The rollback goes first: the commit leaves row 9 in the table, and a rollback checked after
    // it would find that row.
    for (const uint32_t endType : {kEndRollback, kEndCommit}) {
        Begin();
        Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
        End(endType);
        Show("done");
        EXPECT_EQ(Serve(), "done");
        // This reads through the test's own connection, which sees the row only once the server
        // has committed it.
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
        // The test rests on this default: with auto-commit off, a rolled-back insert would prove
        // nothing.
        ASSERT_TRUE(insert.IsAutoCommit());
        searchtest::SearchBuilder(insert).Table(table.c_str());
        // The Id goes in as a bare number, without quotes.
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
    // Keeps the endless loop below short. Like the other keys, it must be set before the first
    // Serve.
    server.SetKey("QUERYTIMEOUT", "1");
    server.SetKey("TRANSACTIONBLOCKING", "false");
    server.SetKey("TIMEOUTHTML", server.ConfigPath() + "/timeout.html");
    std::ofstream(server.ConfigPath() + "/timeout.html") << "Too slow";

    Begin();
    Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
    Direct("Broken", "INSERT INTO no_such_table_zv VALUES (1)");
    // Never reached: the failing statement ends the page, and the row added before it must be gone
    // although a commit was asked for.
    End(kEndCommit);
    EXPECT_EQ(Serve().substr(0, 3), "ERR");
    EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"), "");

    Begin();
    Direct("Add", "INSERT INTO " + table + " VALUES (9, 'New')");
    TActionNode* loop = tree().Add(tree().Root(), kActionWhile, "Forever");
    // A constant true condition, so the loop can end only through the time-out, with the
    // transaction still open.
    As<TWhileSpecification>(loop).Expression = "1";
    tree().Add(tree().Add(loop, kActionContainer, "Body"), kActionNull, "Step");
    EXPECT_EQ(Serve(), "Too slow");
    // The next request runs after the first has ended wholly.
    Direct("Count", "SELECT COUNT(*) FROM " + table + " WHERE Id = 9", "<@ROWS><@COL 1></@ROWS>");
    // Asking through the server comes first. Its single worker takes this request after the
    // rollback is done, so the direct query that follows cannot run too early.
    EXPECT_EQ(Serve(), "0");
    EXPECT_EQ(Query("SELECT Name FROM " + table + " WHERE Id = 9"), "");
}

TEST_P(DirectTransactionServed, TransactionsDoNotNest)
{
    Begin("First");
    Begin("Second");
    // Eight characters include the space after the number, so -160 would not pass for -16.
    EXPECT_EQ(Serve().substr(0, 8), "ERR[-16 ");
    // This page holds nothing but the end. Its error also shows that the transaction begun by the
    // page before was not carried over.
    End(kEndCommit);
    EXPECT_EQ(Serve().substr(0, 8), "ERR[-17 ");
}

INSTANTIATE_TEST_SUITE_P(Databases, DirectTransactionServed,
                         ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             // The label becomes part of the test name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.label;
                         });

}  // namespace
