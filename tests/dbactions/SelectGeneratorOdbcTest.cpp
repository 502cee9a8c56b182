// Generated SELECT and COUNT statements run against SQLite and PostgreSQL
// through the ODBC data source: the expected rows, hostile values that find
// nothing and break nothing, and the row window.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datasources/OdbcDataSource.h"
#include "dbactions/SelectGenerator.h"
#include "server/ErrorRecords.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/metatags/TagRequest.h"
#include "variables/Variable.h"

namespace {

using odbctest::Database;
using searchtest::Criterion;
using searchtest::SearchBuilder;
using Rows = std::vector<std::vector<std::string>>;

// Runs generated SELECT and COUNT statements on real databases and compares the rows that come
// back. For each database SetUp connects and makes two small tables, which TearDown drops again. A
// test describes its search in action through SearchBuilder and calls Search, which generates,
// executes and fetches over the connection held in source. The request collects the errors and the
// last SQL text, and both go into the failure messages. The builder adds to the action it is
// given, so a test that needs an unrelated search puts a fresh action in place first.
std::string Errors(TQueryThread& thread)
{
    std::string text;
    for (uint32_t i = 0; i < thread.GetErrorCount(); ++i) {
        const ErrorRecord* record = thread.errors.RecordAt(i);
        text += std::to_string(record->number1) + " " + record->message1.GetString() + "\n";
    }
    return text;
}

class SelectGeneratorOdbcTest : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        // A skip in the base SetUp ends just that function, so this one has to return by itself
        // before it touches a connection.
        if (IsSkipped())
            return;
        customers = odbctest::TestTableName("zvc_", 12);
        orders = odbctest::TestTableName("zvo_", 12);
        source = odbctest::LentConnection(request, db);
        ASSERT_EQ(kDsOk, source->Connect(0, 0)) << Errors(request);
        // Tables left behind under the same names would make the CREATE statements fail.
        for (const std::string& table : {customers, orders})
            Run("DROP TABLE IF EXISTS " + table);
        Run("CREATE TABLE " + customers +
            " (Id integer, Name varchar(40), City varchar(40), Vip integer)");
        Run("CREATE TABLE " + orders + " (Id integer, CustId integer, Total integer)");
        Run("INSERT INTO " + customers +
            " VALUES (1, 'Smith', 'Paris', 1), (2, 'O''Brien', 'Dublin', 0),"
            " (3, 'Smitty', 'Paris', 0), (4, 'Jones', 'Rome', 1)");
        // Smith has two orders, Smitty and Jones have one each and O'Brien has none. The expected
        // rows of the join tests rest on this.
        Run("INSERT INTO " + orders + " VALUES (10, 1, 100), (11, 1, 50), (12, 3, 70),"
                                      " (13, 4, 20)");
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp returned early, and source is still null if that happened
        // before the connection was made.
        if (source) {
            // The result is ignored, so a failed drop does not keep the second table or the
            // disconnect from being reached.
            for (const std::string& table : {customers, orders})
                source->ExecuteSQL(CText(("DROP TABLE IF EXISTS " + table).c_str()));
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }
    void Run(const std::string& sql)
    {
        // The fatal assertion returns from Run alone: the test is marked as failed, but the caller
        // goes on with its next line.
        ASSERT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql << "\n"
                                                                  << Errors(request);
    }
    // Generates and runs the action; its rows without the headings.
    Rows Search(int16_t expected = kDsOk)
    {
        TODBCSelectGenerator generator(&request, action.get(), source.get());
        // Has to come before Execute, which runs the text built here.
        generator.Generate();
        Rows rows;
        const int16_t result = generator.Execute();
        EXPECT_EQ(result, expected) << Errors(request) << request.lastSqlText.GetString();
        // After a failed run there is nothing to fetch. The check above has already reported a
        // result the caller did not expect.
        if (result != kDsOk)
            return rows;
        Array results("r", "", nullptr, 0, 0);
        generator.FetchResults(&results);
        // The bounds are read after the fetch and cells count from 1, so a search without matches
        // gives an empty Rows.
        for (int32_t r = 1; r <= results.GetLastRow(); ++r) {
            rows.emplace_back();
            for (int32_t c = 1; c <= results.GetLastCol(); ++c)
                rows.back().emplace_back(results.GetCellData(r, c), results.GetCellLength(r, c));
        }
        return rows;
    }
    // The number of rows of a table, to see that it survived.
    std::string CountOf(const std::string& table)
    {
        // A specification of its own leaves the test's action untouched.
        TSearchSpecification count;
        SearchBuilder(count).Table(table.c_str()).Select("COUNT(*)");
        TODBCSelectGenerator generator(&request, &count, source.get());
        generator.Generate();
        EXPECT_EQ(kDsOk, generator.Execute()) << Errors(request);
        Array results("r", "", nullptr, 0, 0);
        generator.FetchResults(&results);
        // Without a row the empty string fails the caller's comparison, and cell (1, 1) of an
        // empty array is not read.
        return results.GetLastRow() >= 1 ? results.GetCellData(1, 1) : "";
    }

    std::string customers;
    std::string orders;
    std::unique_ptr<TODBCDataSource> source;
    std::unique_ptr<TSearchSpecification> action = std::make_unique<TSearchSpecification>();
};

TEST_P(SelectGeneratorOdbcTest, JoinCriteriaOrderAndCount)
{
    SearchBuilder(*action)
        .Table(customers.c_str())
        .Table(orders.c_str())
        .Select("Name", customers.c_str())
        .Select("Total", orders.c_str(), "Amount")
        .Join(customers.c_str(), "Id", kJoinEqual, orders.c_str(), "CustId")
        .Where({.column = "City", .value = "Paris", .table = customers.c_str()})
        .Where({.column = "Name", .op = "swth", .value = "Smi", .table = customers.c_str()})
        .Order("Total", orders.c_str(), "false");
    // Asks for the count as well, which the source then reports through GetTotalRows. City and
    // name leave Smith and Smitty, with orders of 100 and 50 and of 70. Sorted downwards by Total
    // they come out as 100, 70, 50.
    action->TotalRows = 1;
    EXPECT_EQ(Search(), (Rows{{"Smith", "100"}, {"Smitty", "70"}, {"Smith", "50"}}));
    EXPECT_EQ(source->GetTotalRows(), 3);
}

TEST_P(SelectGeneratorOdbcTest, GroupHavingAndInList)
{
    SearchBuilder(*action)
        .Table(orders.c_str())
        .Select("CustId", orders.c_str())
        .Select("SUM(Total)")
        .Where({.column = "CustId", .op = "isin", .value = "1, 3,4", .quote = false})
        .Group("CustId", orders.c_str())
        .Having({.column = "SUM(Total)", .op = "gteq", .value = "70", .quote = false})
        .Order("CustId", orders.c_str(), "true");
    // The sums are 150 for customer 1, 70 for 3 and 20 for 4. HAVING with at least 70 drops the
    // last, and the uneven spacing in the list makes no difference.
    EXPECT_EQ(Search(), (Rows{{"1", "150"}, {"3", "70"}}));
}

TEST_P(SelectGeneratorOdbcTest, HostileValuesFindNothingAndBreakNothing)
{
    // Names the real orders table, so a statement that got through would show in the counts at the
    // end.
    const std::string drop = "x'); DROP TABLE " + orders + "; --";
    const std::vector<std::string> values = {
        "x' OR '1'='1", "1 OR 1=1", "' OR ''='", drop, "Paris' --", "'x' OR '1'='1'"};
    // With a dictionary entry for City the value travels as a bound parameter; without one it is
    // written into the text as a quoted literal. Both ways have to hold.
    for (bool bound : {false, true}) {
        for (const std::string& value : values) {
            action = std::make_unique<TSearchSpecification>();
            PutLocal("v", value);
            SearchBuilder b(*action);
            b.Table(customers.c_str()).Select("Name")
                .Where({.column = "City", .value = "<@VAR v>"})
                .Where({.column = "Name", .op = "isin", .value = "<@VAR v>"});
            if (bound)
                b.Dictionary("", "City", "vcha");
            // Search also expects kDsOk here, so a value must leave a valid statement behind, not
            // merely find no rows.
            EXPECT_EQ(Search(), Rows{}) << value;
        }
    }
    EXPECT_EQ(CountOf(orders), "4");
    EXPECT_EQ(CountOf(customers), "4");

    // The same road finds the row whose value really holds an apostrophe.
    action = std::make_unique<TSearchSpecification>();
    PutLocal("v", "O'Brien");
    SearchBuilder(*action).Table(customers.c_str()).Select("City")
        .Where({.column = "Name", .value = "<@VAR v>"})
        .Dictionary("", "Name", "vcha");
    EXPECT_EQ(Search(), (Rows{{"Dublin"}}));
}

TEST_P(SelectGeneratorOdbcTest, RowWindow)
{
    // SQL promises no row order without ORDER BY, and the window counts rows by their place. Ids 1
    // to 4 with start 2 and maximum 2 give 2 and 3.
    SearchBuilder(*action).Table(customers.c_str()).Select("Id").Order("Id", "", "true");
    action->StartRow = "2";
    action->MaxRows = "2";
    EXPECT_EQ(Search(), (Rows{{"2"}, {"3"}}));

    // A start row that is no number starts at the first row; a negative
    // maximum is no limit for this run, and the action keeps its text.
    action->StartRow = "abc";
    action->MaxRows = "-1";
    EXPECT_EQ(Search().size(), 4u);
    CText maximum;
    action->GetMaxRows(maximum);
    EXPECT_STREQ(maximum.GetString(), "-1");
}

// The outer-join groups of the FROM list, run: the unmatched rows come back
// with empty columns, whatever shape the builder gave the group.
TEST_P(SelectGeneratorOdbcTest, OuterJoinGroupsKeepUnmatchedRows)
{
    // substr(4) cuts off the "zvc_" prefix and keeps the rest of the generated name. TearDown does
    // not know this table, so the test drops it itself at the end.
    const std::string payments = "zvp_" + customers.substr(4);
    Run("DROP TABLE IF EXISTS " + payments);
    Run("CREATE TABLE " + payments + " (OrderId integer, CustId integer, Amount integer)");
    Run("INSERT INTO " + payments + " VALUES (10, 1, 5), (12, 3, 7)");
    // The lambdas below capture these pointers by reference. They point into strings that must
    // stay unchanged until the last case has run.
    const char* c = customers.c_str();
    const char* o = orders.c_str();
    const char* p = payments.c_str();
    struct Case {
        const char* name;
        std::function<void(SearchBuilder&)> joins;
        bool withPayments;
        Rows rows;
        bool star = false;  // mirrored where the driver offers right outer joins
    };
    const Rows customerOrders = {
        {"Smith", "10"}, {"Smith", "11"}, {"O'Brien", ""}, {"Smitty", "12"}, {"Jones", "13"}};
    const Case cases[] = {
        {"left outer", [&](SearchBuilder& b) { b.Join(c, "Id", kJoinLeftOuter, o, "CustId"); },
         false, customerOrders},
        {"right outer, the other way round",
         [&](SearchBuilder& b) { b.Join(o, "CustId", kJoinRightOuter, c, "Id"); }, false,
         customerOrders},
        {"a chain",
         [&](SearchBuilder& b) {
             // The chain matches payments by order: order 11 has no payment, so Smith's second row
             // has an empty amount.
             b.Join(c, "Id", kJoinLeftOuter, o, "CustId")
                 .Join(o, "Id", kJoinLeftOuter, p, "OrderId");
         },
         true,
         {{"Smith", "10", "5"},
          {"Smith", "11", ""},
          {"O'Brien", "", ""},
          {"Smitty", "12", "7"},
          {"Jones", "13", ""}}},
        {"a star",
         [&](SearchBuilder& b) {
             // The star matches payments by customer instead: customer 1 paid 5, so both of
             // Smith's orders show 5.
             b.Join(c, "Id", kJoinLeftOuter, o, "CustId")
                 .Join(c, "Id", kJoinLeftOuter, p, "CustId");
         },
         true,
         {{"Smith", "10", "5"},
          {"Smith", "11", "5"},
          {"O'Brien", "", ""},
          {"Smitty", "12", "7"},
          {"Jones", "13", ""}},
         true},
    };
    for (const Case& k : cases) {
        action = std::make_unique<TSearchSpecification>();
        SearchBuilder b(*action);
        b.Table(c).Table(o).Select("Name", c).Select("Id", o);
        if (k.withPayments)
            b.Table(p).Select("Amount", p);
        // A join leaves the row order open, and the expected lists are compared in order, so both
        // ids are sorted on.
        b.Order("Id", c, "true").Order("Id", o, "true");
        k.joins(b);
        EXPECT_EQ(Search(), k.rows) << k.name;
        const std::string sql = request.lastSqlText.GetString();
        EXPECT_NE(sql.find("{oj "), std::string::npos) << sql;
        // Where the driver offers no right outer joins, the rows and the group marker are the
        // whole check.
        if (k.star && source->HasRightOuterJoins()) {
            EXPECT_NE(sql.find("RIGHT OUTER JOIN"), std::string::npos) << sql;
        }
    }
    Run("DROP TABLE " + payments);
}

// The label becomes part of the test name, so labels must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Databases, SelectGeneratorOdbcTest,
                         ::testing::ValuesIn(odbctest::Databases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
