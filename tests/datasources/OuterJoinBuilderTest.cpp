// The ODBC outer-join groups of the FROM list: exact SQL for the join
// shapes (pairs, chains, stars, rotation and mirroring), the three refusals,
// the two warnings, and the DBMSs that keep their own outer-join form.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SelectGenerator.h"
#include "server/ErrorRecords.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/metatags/TagRequest.h"

namespace {

using requestfixture::Str;
using searchtest::SearchBuilder;

// An ODBC data source as after a connection: the DBMS name and the outer
// joins its driver offers.
class DriverSource : public TODBCDataSource {
public:
    // Sets the members directly, so SQL can be generated for any mix of driver abilities without a
    // driver. Left outer joins are on in every test; only right and nested joins vary.
    DriverSource(const char* dbms, bool right, bool nested)
    {
        dbmsName = dbms;
        leftOuterJoins = 1;
        rightOuterJoins = right ? 1 : 0;
        nestedOuterJoins = nested ? 1 : 0;
    }
};

// One join record of the action. With a left outer type the first table is the outer one, which
// keeps its unmatched rows; with a right outer type it is the second.
struct Join {
    const char* first;
    const char* firstColumn;
    uint32_t type;
    const char* second;
    const char* secondColumn;
};

constexpr uint32_t L = kJoinLeftOuter;
constexpr uint32_t R = kJoinRightOuter;
constexpr uint32_t E = kJoinEqual;

// The last three members have defaults, so most cases stop after sql. Members are filled by
// position, so a case that expects errors must also spell out right and dbms.
struct JoinCase {
    const char* name;
    std::vector<const char*> tables;
    std::vector<Join> joins;
    const char* sql;
    bool right = true;  // the driver offers right outer joins
    const char* dbms = "SQLite";
    // The error numbers in the order they are reported; empty means that none may be.
    std::vector<int32_t> errors = {};
};

// Runs the generator on an action built in memory, with no connection. Errors and traced warnings
// collect in the fixture's request, so a test must take or empty them between cases or one case
// shows up in the next.
class OuterJoinBuilderTest : public tagrequest::TagRequest {
protected:
    // The statement of "SELECT *" over the tables and joins.
    std::string Sql(const std::vector<const char*>& tables, const std::vector<Join>& joins,
                    bool right = true, bool nested = true, const char* dbms = "SQLite")
    {
        TSearchSpecification action;
        SearchBuilder builder(action);
        builder.Select("*");
        for (const char* table : tables)
            builder.Table(table);
        for (const Join& join : joins)
            builder.Join(join.first, join.firstColumn, join.type, join.second, join.secondColumn);
        // The source carries the DBMS name and the join abilities, so the same action can give
        // different SQL from one call to the next.
        DriverSource source(dbms, right, nested);
        TODBCSelectGenerator generator(&request, &action, &source);
        // The text is read only after Generate has built it. Errors do not show in the returned
        // text; they stay in the request for TakeErrors.
        generator.Generate();
        CText text;
        generator.GetText(text);
        return Str(text);
    }
    // Returns the first number of each error record and clears the list, so a second call without
    // new errors gives an empty vector.
    std::vector<int32_t> TakeErrors()
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < request.GetErrorCount(); ++i)
            numbers.push_back(request.errors.RecordAt(i)->number1);
        request.ClearErrors();
        return numbers;
    }
};

// The expected texts show how a tree is shaped. A chain nests on the right: C1 LEFT (O2 LEFT P3).
// A star would nest on the left, (C1 LEFT O2) LEFT P3, so with right outer joins its sides are
// swapped to P3 RIGHT (C1 LEFT O2), and the columns in ON swap too. When both sides would be
// joins, (C1 LEFT N2) LEFT (O3 LEFT P4), the plain table N2 moves outwards, giving (C1 LEFT (O3
// LEFT P4)) LEFT N2, which can then be mirrored in the same way.
TEST_F(OuterJoinBuilderTest, GroupsInTheFromList)
{
    // Shared by the cases with three tables. Which of them end up in a join group depends on the
    // records of the case.
    const std::vector<const char*> cop = {"Customers", "Orders", "Payments"};
    // An alias is the first letter of the bare table name and a number. Numbers follow the first
    // mention in the join records, then come the tables no record names: a record from Orders to
    // Customers gives O1 and C2 although Customers is listed first, and dbo.Orders still gets O2.
    // A refused record uses up numbers as well: Customers joined to itself takes C1, so Orders is
    // O2 in a statement without Customers. The unknown type "xxxx" is reported, and its columns
    // are compared as equal in the WHERE clause.
    const JoinCase cases[] = {
        {"one left outer join",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)}"},
        {"two column pairs",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"},
          {"Customers", "Region", L, "Orders", "Region"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId) AND "
         "(C1.Region=O2.Region)}"},
        {"three records of one pair: the further pairs newest first",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"},
          {"Customers", "Region", L, "Orders", "Region"},
          {"Customers", "Zip", L, "Orders", "Zip"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId) AND "
         "(C1.Zip=O2.Zip) AND (C1.Region=O2.Region)}"},
        {"a chain nests to the right",
         cop,
         {{"Customers", "Id", L, "Orders", "CustId"},
          {"Orders", "OrderId", L, "Payments", "OrderId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN (Orders O2 LEFT OUTER JOIN Payments P3 "
         "ON (O2.OrderId=P3.OrderId)) ON (C1.Id=O2.CustId)}"},
        {"a star is mirrored when the driver offers right outer joins",
         cop,
         {{"Customers", "Id", L, "Orders", "CustId"}, {"Customers", "Id", L, "Payments", "CustId"}},
         "SELECT * FROM {oj Payments P3 RIGHT OUTER JOIN (Customers C1 LEFT OUTER JOIN Orders O2 "
         "ON (C1.Id=O2.CustId)) ON (P3.CustId=C1.Id)}"},
        {"a star stays left-nested without right outer joins",
         cop,
         {{"Customers", "Id", L, "Orders", "CustId"}, {"Customers", "Id", L, "Payments", "CustId"}},
         "SELECT * FROM {oj (Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)) LEFT "
         "OUTER JOIN Payments P3 ON (C1.Id=P3.CustId)}",
         false},
        {"a right outer record is the left outer join the other way round",
         {"Customers", "Orders"},
         {{"Orders", "CustId", R, "Customers", "Id"}},
         "SELECT * FROM {oj Customers C2 LEFT OUTER JOIN Orders O1 ON (C2.Id=O1.CustId)}"},
        {"a nested join on the right rotates past a table",
         {"Customers", "Notes", "Orders", "Payments"},
         {{"Customers", "Id", L, "Notes", "CustId"},
          {"Customers", "Id", L, "Orders", "CustId"},
          {"Orders", "OrderId", L, "Payments", "OrderId"}},
         "SELECT * FROM {oj (Customers C1 LEFT OUTER JOIN (Orders O3 LEFT OUTER JOIN Payments P4 "
         "ON (O3.OrderId=P4.OrderId)) ON (C1.Id=O3.CustId)) LEFT OUTER JOIN Notes N2 ON "
         "(C1.Id=N2.CustId)}",
         false},
        {"rotated, then mirrored",
         {"Customers", "Notes", "Orders", "Payments"},
         {{"Customers", "Id", L, "Notes", "CustId"},
          {"Customers", "Id", L, "Orders", "CustId"},
          {"Orders", "OrderId", L, "Payments", "OrderId"}},
         "SELECT * FROM {oj Notes N2 RIGHT OUTER JOIN (Customers C1 LEFT OUTER JOIN (Orders O3 "
         "LEFT OUTER JOIN Payments P4 ON (O3.OrderId=P4.OrderId)) ON (C1.Id=O3.CustId)) ON "
         "(N2.CustId=C1.Id)}"},
        {"two unrelated groups, then the other tables",
         {"Customers", "Orders", "Payments", "Refunds", "Regions"},
         {{"Customers", "Id", L, "Orders", "CustId"}, {"Payments", "Id", L, "Refunds", "PayId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)},{oj "
         "Payments P3 LEFT OUTER JOIN Refunds R4 ON (P3.Id=R4.PayId)},Regions R5"},
        {"a bare name in a join takes the action's qualified table",
         {"Customers", "dbo.Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN dbo.Orders O2 ON (C1.Id=O2.CustId)}"},
        {"equal joins stay in the WHERE clause",
         cop,
         {{"Customers", "Id", L, "Orders", "CustId"}, {"Customers", "Id", E, "Payments", "CustId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)},"
         "Payments P3 WHERE ((C1.Id=P3.CustId))"},
        {"Oracle through ODBC keeps its own form",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"}},
         "SELECT * FROM Customers C1,Orders O2 WHERE ((C1.Id=O2.CustId(+)))",
         true,
         "Oracle"},
        {"Kestro SQL keeps its own form",
         {"Customers", "Orders"},
         {{"Customers", "Id", R, "Orders", "CustId"}},
         "SELECT * FROM Customers C1,Orders O2 WHERE ((C1.Id =* O2.CustId))",
         true,
         "Kestro SQL"},
        // Refused records report, add no join, and keep the aliases they
        // were given: a table that is in no tree is then missing.
        {"an inner table of two outer tables",
         cop,
         {{"Customers", "Id", L, "Payments", "CustId"}, {"Orders", "Id", L, "Payments", "OrderId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Payments P2 ON (C1.Id=P2.CustId)}",
         true,
         "SQLite",
         {errnum::kInnerToSeveralOuter}},
        {"a join back to the outer table",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Orders", "CustId"}, {"Orders", "CustId", L, "Customers", "Id"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)}",
         true,
         "SQLite",
         {errnum::kCyclicJoin}},
        {"a join back up a chain, to an inner table",
         cop,
         {{"Customers", "Id", L, "Orders", "CustId"},
          {"Orders", "OrderId", L, "Payments", "OrderId"},
          {"Payments", "OrderId", L, "Orders", "OrderId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN (Orders O2 LEFT OUTER JOIN Payments P3 "
         "ON (O2.OrderId=P3.OrderId)) ON (C1.Id=O2.CustId)}",
         true,
         "SQLite",
         {errnum::kCyclicJoin}},
        {"a table joined to itself",
         {"Customers", "Orders"},
         {{"Customers", "Id", L, "Customers", "ParentId"}},
         "SELECT * FROM Orders O2",
         true,
         "SQLite",
         {errnum::kCyclicJoin}},
        {"a join type from an old record that is no outer join",
         {"Customers", "Orders"},
         {{"Customers", "Id", searchtest::Code("xxxx"), "Orders", "CustId"},
          {"Customers", "Id", L, "Orders", "CustId"}},
         "SELECT * FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)} WHERE "
         "((C1.Id=O2.CustId))",
         true,
         "SQLite",
         {errnum::kOuterJoin}},
    };
    // Nested joins are offered in every case here, so the SQL varies only with right outer joins
    // and the DBMS.
    for (const JoinCase& c : cases) {
        // This must run before TakeErrors, since generating the statement is what reports the
        // errors.
        EXPECT_EQ(Sql(c.tables, c.joins, c.right, true, c.dbms), c.sql) << c.name;
        // The whole list is compared, so an unexpected error fails a case that lists none. Taking
        // the errors also clears them for the next case.
        EXPECT_EQ(TakeErrors(), c.errors) << c.name;
    }
}

// Each of the two warnings needs logging level 3 and a condition of its own: nested joins that the
// driver does not offer, or a join that stays nested on the left. The cases change one thing at a
// time to show that either half alone stays silent.
TEST_F(OuterJoinBuilderTest, WarningsFollowTheDriverAndTheLoggingLevel)
{
    const std::vector<const char*> tables = {"Customers", "Orders", "Payments"};
    // Nests on the right with or without right outer joins, so it can raise only the warning about
    // nested joins.
    const std::vector<Join> chain = {{"Customers", "Id", L, "Orders", "CustId"},
                                     {"Orders", "OrderId", L, "Payments", "OrderId"}};
    // Stays nested on the left unless right outer joins allow it to be mirrored, so the right flag
    // decides whether the second warning appears.
    const std::vector<Join> star = {{"Customers", "Id", L, "Orders", "CustId"},
                                    {"Customers", "Id", L, "Payments", "CustId"}};
    // The rows come out as "[Warning]" rows; the traced table holds the label
    // in a cell of its own.
    const std::string nested =
        "SQL contains nested ODBC outer join, driver reports nested joins unsupported";
    const std::string leftNested = "ODBC outer join not fully ODBC-syntax compliant";
    // right and nestedJoins are what the driver offers; wantNested and wantLeftNested are the
    // warnings expected from it.
    struct Case {
        const char* name;
        const std::vector<Join>* joins;
        int32_t level;
        bool right;
        bool nestedJoins;
        bool wantNested;
        bool wantLeftNested;
    };
    // Levels 2 and 3 lie on either side of the limit: the same joins and driver are silent at 2
    // and warn at 3.
    const Case cases[] = {
        {"three tables, no nested joins, level 3", &chain, 3, true, false, true, false},
        {"three tables, no nested joins, level 2", &chain, 2, true, false, false, false},
        {"three tables, nested joins offered", &chain, 3, true, true, false, false},
        {"a star without right joins stays left-nested", &star, 3, false, true, false, true},
        {"the same at level 2", &star, 2, false, true, false, false},
        {"a star mirrored", &star, 3, true, true, false, false},
    };
    // The checks read the trace from the request's debug text, so this is switched on before the
    // first statement is generated.
    PutSystem("logToResults", "true");
    // Captures by reference and searches the text as it is at the time of the call, so one lambda
    // serves all cases. It looks for a part of the text, because the rows hold more than the
    // message.
    auto traced = [&](const std::string& row) {
        return Str(request.debugText).find(row) != std::string::npos;
    };
    for (const Case& c : cases) {
        // Without this the warning of the first case would still be found in the second, which
        // expects none.
        request.debugText.Empty();
        app.loggingLevel = c.level;
        // The SQL is ignored; the call is made for the warnings it traces. The DBMS stays at the
        // default, which uses the ODBC join groups.
        Sql(tables, *c.joins, c.right, c.nestedJoins);
        EXPECT_EQ(traced(nested), c.wantNested) << c.name;
        EXPECT_EQ(traced(leftNested), c.wantLeftNested) << c.name;
    }
    // Warnings must not count as errors. Nothing was cleared in the loop, so this one check covers
    // all the cases.
    EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
