// The SELECT generators' text: the worked statements, the criteria forms,
// the join forms of each back end, and hostile values and names, which must
// come out bound, quoted or refused.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SelectGenerator.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/metatags/TagRequest.h"

namespace {

using searchtest::Criterion;
using searchtest::SearchBuilder;

// Checks the text that the SELECT generators write; no statement here reaches a database. A test
// fills action through SearchBuilder and asks Sql or Where for the result. Both go through the
// fixture's Generate, which makes a data source and a generator for the wanted Kind and lets the
// generator build its statement. The source stays in the fixture until the next Generate call
// replaces it, so bound values and counters have to be read before then. Tests with a table of
// cases call Reset to start each case with an empty action.
std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// An ODBC data source whose driver reported a DBMS name, as after a
// connection.
class NamedOdbcSource : public TODBCDataSource {
public:
    // The name is enough to make the ODBC generator write outer joins with *= in the WHERE clause
    // instead of an {oj } group in the FROM list.
    explicit NamedOdbcSource(const char* dbms) { dbmsName = dbms; }
};

// Plain and Oci share the basic data source and differ in the generator class. Odbc and
// OdbcSqlServer share the generator class and differ in the DBMS name of the source.
enum class Kind { Plain, Odbc, OdbcSqlServer, Oci };

class SelectGeneratorTest : public tagrequest::TagRequest {
protected:
    // Generates the action's statement on a generator of kind.
    std::unique_ptr<TSQLSelectGenerator> Generate(Kind kind = Kind::Plain)
    {
        // Assigning the new source destroys the previous one, to which an earlier generator still
        // holds a pointer. Such a generator must not be used after this point.
        switch (kind) {
        case Kind::Plain: source = std::make_unique<TDataSource>(&request); break;
        case Kind::Odbc: source = std::make_unique<TODBCDataSource>(&request); break;
        case Kind::OdbcSqlServer:
            source = std::make_unique<NamedOdbcSource>("Microsoft SQL Server");
            break;
        case Kind::Oci: source = std::make_unique<TDataSource>(&request); break;
        }
        std::unique_ptr<TSQLSelectGenerator> generator;
        if (kind == Kind::Oci)
            generator = std::make_unique<TOCISelectGenerator>(&request, action.get(), source.get());
        else if (kind == Kind::Plain)
            generator = std::make_unique<TSQLSelectGenerator>(&request, action.get(), source.get());
        else
            generator = std::make_unique<TODBCSelectGenerator>(&request, action.get(), source.get());
        generator->Generate();
        return generator;
    }
    std::string Sql(Kind kind = Kind::Plain)
    {
        CText text;
        // The generator is a temporary and is gone after this statement; the text lives on in the
        // caller's own CText.
        Generate(kind)->GetText(text);
        return Str(text);
    }
    // The WHERE condition of the action with one table, Customers.
    std::string Where(Kind kind = Kind::Plain)
    {
        // A test may call Where more than once on the same action. The table and column are added
        // the first time only, or the later statement would list them twice.
        if (action->Tables.empty())
            SearchBuilder(*action).Table("Customers").Select("Name");
        return Str(Generate(kind)->GetWhereText());
    }

    // Replaces the action alone. Local variables, collected errors and the data source stay as
    // they are, so a test that counts errors has to clear them itself.
    void Reset() { action = std::make_unique<TSearchSpecification>(); }

    std::unique_ptr<TSearchSpecification> action = std::make_unique<TSearchSpecification>();
    // Lent to the generators as a plain pointer and kept here, so that a test can look at the
    // bound values and the executed count after generation.
    std::unique_ptr<TDataSource> source;
};

TEST_F(SelectGeneratorTest, WorkedStatementAndCount)
{
    SearchBuilder(*action)
        .Table("Customers")
        .Table("Orders")
        .Select("Name", "Customers")
        .Select("Total", "Orders", "Amount")
        .Join("Customers", "Id", kJoinEqual, "Orders", "CustId")
        .Where({.column = "City", .value = "Paris", .table = "Customers"})
        .Order("Name", "Customers", "true");
    action->TotalRows = 1;
    // One generator supplies both texts, so the count has to use the same aliases as the
    // statement.
    auto generator = Generate();
    CText sql;
    generator->GetText(sql);
    // An alias is a letter of the table name plus the table's place in the list: Customers is
    // first and becomes C1, Orders is second and becomes O2. Criteria and joins are each put in
    // parentheses of their own before AND ties them together.
    EXPECT_EQ(Str(sql), "SELECT C1.Name,O2.Total Amount FROM Customers C1,Orders O2 WHERE "
                        "(C1.City='Paris') AND ((C1.Id=O2.CustId)) ORDER BY C1.Name ASC");
    // The count keeps the FROM list and the conditions but drops the columns and the ORDER BY.
    EXPECT_EQ(Str(generator->GetCountText()),
              "SELECT COUNT(*) FROM Customers C1,Orders O2 WHERE (C1.City='Paris') AND "
              "((C1.Id=O2.CustId))");
}

struct StatementCase {
    const char* name;
    // Gets the action as well as the builder, as some settings, DistinctRows for one, are set on
    // the action directly.
    std::function<void(SearchBuilder&, TSearchSpecification&)> fill;
    Kind kind;
    // Compared character by character, spacing included: the distinct case has two spaces after
    // SELECT.
    const char* sql;
};

TEST_F(SelectGeneratorTest, Statements)
{
    const StatementCase cases[] = {
        {"aliases keep the first letter's case",
         [](SearchBuilder& b, TSearchSpecification&) {
             // A leading digit is passed over: 2000sales takes the s, its first letter, and
             // becomes s3. 2000 has no letter at all and falls back to A, giving A4.
             b.Table("Customers").Table("orders").Table("2000sales").Table("2000").Select("x");
         },
         Kind::Plain, "SELECT x FROM Customers C1,orders o2,2000sales s3,2000 A4"},
        {"a table listed twice is written once",
         [](SearchBuilder& b, TSearchSpecification&) {
             // Names are compared without regard to case, and a bare Orders counts as the
             // dbo.Orders already listed. A repeated table uses up no number, so dbo.Orders is O2
             // although it is the third one added. Its letter comes from the part after the owner.
             b.Table("Customers").Table("CUSTOMERS").Table("dbo.Orders").Table("Orders")
                 .Select("x");
         },
         Kind::Plain, "SELECT x FROM Customers C1,dbo.Orders O2"},
        {"a bare name before its qualified form is written twice",
         [](SearchBuilder& b, TSearchSpecification&) {
             // The order of the tables decides here: the qualified name comes second, does not
             // match the bare one and gets an alias of its own.
             b.Table("Customers").Table("dbo.Customers").Select("x");
         },
         Kind::Plain, "SELECT x FROM Customers C1,dbo.Customers C2"},
        {"distinct",
         [](SearchBuilder& b, TSearchSpecification& a) {
             b.Table("Customers").Select("Name", "Customers");
             a.DistinctRows = 1;
         },
         Kind::Plain, "SELECT  DISTINCT C1.Name FROM Customers C1"},
        {"joins alone",
         [](SearchBuilder& b, TSearchSpecification&) {
             // Each join has its own parentheses and the group has another pair, so it can stand
             // alone or follow the criteria after an AND.
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinEqual, "Orders", "CustId")
                 .Join("Customers", "Region", kJoinEqual, "Orders", "Region");
         },
         Kind::Plain,
         "SELECT C1.Id FROM Customers C1,Orders O2 WHERE ((C1.Id=O2.CustId) AND "
         "(C1.Region=O2.Region))"},
        {"a join with the skip flag is left out",
         [](SearchBuilder& b, TSearchSpecification&) {
             // The last argument is the skip flag. Both tables stay in the FROM list, now with no
             // condition between them.
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinEqual, "Orders", "CustId", true);
         },
         Kind::Plain, "SELECT C1.Id FROM Customers C1,Orders O2"},
        {"criteria that all drop out give no WHERE",
         [](SearchBuilder& b, TSearchSpecification&) {
             // An empty value drops the criterion unless its include flag is set. Once none is
             // left, the word WHERE has to go too, or the statement would be broken.
             b.Table("Customers").Select("Name").Where({.column = "City", .value = ""});
         },
         Kind::Plain, "SELECT Name FROM Customers C1"},
        {"an empty Ascending sorts descending; qualifiers become aliases",
         [](SearchBuilder& b, TSearchSpecification&) {
             // The select column carries its qualifier in the text, while the order columns name
             // their table separately. Both ways lead to C1.
             b.Table("Customers").Select("Customers.Name").Order("Name", "Customers", "")
                 .Order("City", "Customers", "TRUE");
         },
         Kind::Plain, "SELECT C1.Name FROM Customers C1 ORDER BY C1.Name DESC,C1.City ASC"},
        {"a dictionary column resolves its qualifier",
         [](SearchBuilder& b, TSearchSpecification&) {
             b.Table("dbo.Customers").Select("dbo.Customers.Name")
                 .Dictionary("dbo.Customers", "Name", "vcha");
         },
         Kind::Plain, "SELECT C1.Name FROM dbo.Customers C1"},
        {"group by and having",
         [](SearchBuilder& b, TSearchSpecification&) {
             // The sum is given as column text without a table, so the alias has to be put inside
             // the parentheses: SUM(Orders.Total) becomes SUM(O1.Total), in the select list and in
             // HAVING alike.
             b.Table("Orders").Select("CustId", "Orders").Select("SUM(Orders.Total)")
                 .Group("CustId", "Orders")
                 .Having({.column = "SUM(Orders.Total)", .op = "gthn", .value = "100",
                          .quote = false});
         },
         Kind::Plain,
         "SELECT O1.CustId,SUM(O1.Total) FROM Orders O1 GROUP BY O1.CustId HAVING "
         "(SUM(O1.Total)>100)"},
        {"left outer join, plain form",
         [](SearchBuilder& b, TSearchSpecification&) {
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinLeftOuter, "Orders", "CustId");
         },
         Kind::Plain, "SELECT C1.Id FROM Customers C1,Orders O2 WHERE ((C1.Id *= O2.CustId))"},
        {"left outer join, Oracle",
         [](SearchBuilder& b, TSearchSpecification&) {
             // Oracle's (+) stands on the side that may lack a matching row: after O2.CustId for
             // the left outer join and after C1.Id for the right one. The equal join carries no
             // mark.
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinLeftOuter, "Orders", "CustId")
                 .Join("Customers", "Id", kJoinRightOuter, "Orders", "CustId")
                 .Join("Customers", "Id", kJoinEqual, "Orders", "CustId");
         },
         Kind::Oci,
         "SELECT C1.Id FROM Customers C1,Orders O2 WHERE ((C1.Id=O2.CustId(+)) AND "
         "(C1.Id(+)=O2.CustId) AND (C1.Id=O2.CustId))"},
        {"left outer join, ODBC on SQL Server",
         [](SearchBuilder& b, TSearchSpecification&) {
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinLeftOuter, "Orders", "CustId");
         },
         Kind::OdbcSqlServer,
         "SELECT C1.Id FROM Customers C1,Orders O2 WHERE ((C1.Id *= O2.CustId))"},
        {"left outer join, ODBC on another DBMS puts the join in the FROM list",
         [](SearchBuilder& b, TSearchSpecification&) {
             // Just the outer join moves into the group of the FROM list. The equal join between
             // the same two tables remains a WHERE condition.
             b.Table("Customers").Table("Orders").Select("Id", "Customers")
                 .Join("Customers", "Id", kJoinLeftOuter, "Orders", "CustId")
                 .Join("Customers", "Id", kJoinEqual, "Orders", "CustId");
         },
         Kind::Odbc,
         "SELECT C1.Id FROM {oj Customers C1 LEFT OUTER JOIN Orders O2 ON (C1.Id=O2.CustId)} "
         "WHERE ((C1.Id=O2.CustId))"},
        {"no search columns: no statement",
         [](SearchBuilder& b, TSearchSpecification&) { b.Table("Customers"); }, Kind::Plain,
         ""},
    };
    for (const StatementCase& c : cases) {
        Reset();
        // Has to be made after Reset, which replaces the action this builder works on.
        SearchBuilder builder(*action);
        c.fill(builder, *action);
        EXPECT_EQ(Sql(c.kind), c.sql) << c.name;
    }
}

struct WhereCase {
    const char* name;
    std::vector<Criterion> criteria;  // column "": a separator with conjunction
    const char* where;
    // Can be left out of a case; the last one names Odbc because its date is written as an ODBC
    // escape.
    Kind kind = Kind::Plain;
};

TEST_F(SelectGeneratorTest, CriteriaConditions)
{
    // Set once for all the cases, since Reset leaves local variables alone.
    PutLocal("v", "abc");
    // A separator closes one group and opens the next: Name and City are joined with AND inside
    // the first group, and OR leads to Vip in the second. In the skipping case A drops out with
    // its conjunction, B becomes the first and loses its own "or", and C keeps OR, which gives
    // (B=1 OR C=2).
    const WhereCase cases[] = {
        {"groups and conjunctions",
         {{.column = "Name", .op = "cont", .value = "smi", .table = "Customers"},
          {.column = "City", .value = "Paris", .table = "Customers"},
          {.column = "", .conjunction = "or"},
          {.column = "Vip", .value = "1", .quote = false, .table = "Customers"}},
         "((C1.Name LIKE '%smi%' AND C1.City='Paris') OR (C1.Vip=1))"},
        {"a separator without conjunction joins with AND",
         {{.column = "A", .value = "1", .quote = false},
          {.column = "", .conjunction = ""},
          {.column = "B", .value = "2", .quote = false}},
         "((A=1) AND (B=2))"},
        {"a skipped criterion takes its conjunction along; the first never has one",
         {{.column = "A", .value = "", .conjunction = "or  "},
          {.column = "B", .value = "1", .quote = false, .conjunction = "or  "},
          {.column = "C", .value = "2", .quote = false, .conjunction = "OR"}},
         "(B=1 OR C=2)"},
        {"LIKE forms",
         {{.column = "A", .op = "cont", .value = "abc"},
          {.column = "B", .op = "swth", .value = "abc"},
          {.column = "C", .op = "ewth", .value = "<@VAR v>"}},
         "(A LIKE '%abc%' AND B LIKE 'abc%' AND C LIKE '%abc')"},
        {"IN list of numbers",
         {{.column = "Id", .op = "isin", .value = "1,2,3", .quote = false}},
         "(Id in (1,2,3))"},
        {"NULL tests whatever the value",
         {{.column = "Id", .op = "inul", .value = "x"},
          {.column = "Id", .op = "NNUL", .value = "x"},
          {.column = "Id", .value = "5", .null = true}},
         "(Id IS NULL AND Id IS NOT NULL AND Id IS NULL)"},
        {"empty values: character columns compare with '', others test NULL",
         {{.column = "Name", .op = "isnt", .include = true},
          {.column = "Id", .op = "isnt", .include = true},
          {.column = "Other", .op = "iseq", .include = true}},
         "(Name<>'' AND Id IS NOT NULL AND Other IS NULL)"},
        {"unknown operator compares with =",
         {{.column = "Id", .op = "zzzz", .value = "5", .quote = false}},
         "(Id=5)"},
        {"apostrophes are doubled",
         {{.column = "Other", .value = "O'Brien"}},
         "(Other='O''Brien')"},
        {"a value in its own apostrophes is taken literally",
         {{.column = "Other", .value = "'<@VAR v>'"}},
         "(Other='<@VAR v>')"},
        {"a double-quoted value becomes an apostrophe literal",
         {{.column = "Other", .value = "\"it's\""}},
         "(Other='it''s')"},
        {"values are not rewritten by table aliases",
         {{.column = "City", .value = "Customers.x", .table = "Customers"}},
         "(C1.City='Customers.x')"},
        {"numbers and dates of the dictionary types",
         {{.column = "Total", .value = "12.5"}, {.column = "Day", .value = "02/29/2024"},
          {.column = "Day", .value = "tomorrow"}},
         "(Total=12.5 AND Day={ d '2024-02-29' } AND Day='tomorrow')", Kind::Odbc},
    };
    for (const WhereCase& c : cases) {
        Reset();
        SearchBuilder builder(*action);
        // These types decide how values are written; Other, A, B and C have none. Total is deci,
        // so 12.5 stands bare although no case turns quoting off for it. Day is a date, so
        // 02/29/2024 becomes an escape, while "tomorrow", which is no date, stays a quoted text.
        // An empty value compares Name with '' but tests Id for NULL.
        builder.Dictionary("", "Name", "vcha").Dictionary("", "Id", "long")
            .Dictionary("", "Total", "deci").Dictionary("", "Day", "date");
        for (const Criterion& criterion : c.criteria) {
            // A criterion that carries nothing but a conjunction is added as a separator. Wrapping
            // "iseq" in std::string makes this a comparison of text and not of addresses.
            if (criterion.column[0] == '\0' && criterion.op == std::string("iseq") &&
                criterion.value[0] == '\0' && criterion.table[0] == '\0')
                builder.Separator(criterion.conjunction);
            else
                builder.Where(criterion);
        }
        EXPECT_EQ(Where(c.kind), c.where) << c.name;
    }
}

TEST_F(SelectGeneratorTest, DictionaryCharacterValuesAreBoundOnOdbc)
{
    SearchBuilder(*action).Dictionary("", "Name", "vcha").Where({.column = "Name",
                                                               .value = "O'Brien"});
    EXPECT_EQ(Where(Kind::Odbc), "(Name=?)");
    CText bound;
    // Asserted first, so that the formatted values are read only when there is exactly one
    // parameter for the single placeholder.
    ASSERT_EQ(source->GetBoundParamCount(), 1u);
    source->FormatBoundValues(bound);
    // The apostrophe is not doubled here: a bound value is never part of the SQL text.
    EXPECT_NE(Str(bound).find("O'Brien"), std::string::npos) << Str(bound);
    // A back end without parameters leaves no unbound placeholder behind.
    EXPECT_EQ(Where(Kind::Plain), "(Name='O''Brien')");
}

TEST_F(SelectGeneratorTest, InListFromArrayVariable)
{
    ASSERT_TRUE(LocalScope().CreateArray(nullptr, "list", requestfixture::kLocalKey, 3, 1));
    std::unique_ptr<Variable> copy;
    // The cells are set through this object but read later by the name "list", so what is written
    // here has to reach the array in the scope.
    ASSERT_TRUE(LocalScope().GetVariable("list", requestfixture::kLocalKey, &copy));
    const char* cells[] = {"a", "b'); DROP TABLE t; --", "7"};
    // Array rows count from 1 and the C array from 0, hence cells[r - 1].
    for (int32_t r = 1; r <= 3; ++r)
        ASSERT_EQ(1, LocalScope().SetArrayCell(copy.get(), r, 1, cells[r - 1],
                                               uint32_t(std::strlen(cells[r - 1]))));
    SearchBuilder(*action).Where({.column = "Id", .op = "isin", .value = "<@VAR list>"});
    EXPECT_EQ(Where(), "(Id in ('a', 'b''); DROP TABLE t; --', '7'))");

    // Unquoted, only the number goes in as it stands.
    action->Criteria.ElementAt(0)->QuoteValue.Set("false");
    // Elements are judged one by one, so a bare number and quoted texts can stand in the same
    // list.
    EXPECT_EQ(Where(), "(Id in ('a', 'b''); DROP TABLE t; --', 7))");
}

// Hostile values at every place a value enters: the condition written for
// each, with the value stored in the action or coming from a variable.
TEST_F(SelectGeneratorTest, HostileValuesAreQuotedOrBound)
{
    struct Case {
        const char* op;
        const char* value;
        bool quote;
        const char* where;
    };
    // Turning quoting off lets through just a lone number or NULL: -1.5e3 goes in bare, 1 OR 1=1
    // becomes a literal. A value in apostrophes is kept as it is only if those inside are doubled,
    // so 'x' OR '1'='1' is quoted once more. IN lists are split at commas outside such literals:
    // "1, 2) OR (1=1" gives a bare 1 and one quoted text, while 'a'', 1) OR (''x' is a single
    // element. A list with no elements becomes (1=0), which no row meets.
    const Case cases[] = {
        {"iseq", "1 OR 1=1", false, "(Other='1 OR 1=1')"},
        {"iseq", "1 OR 1=1", true, "(Other='1 OR 1=1')"},
        {"iseq", "x' OR '1'='1", true, "(Other='x'' OR ''1''=''1')"},
        {"iseq", "'x' OR '1'='1'", true, "(Other='''x'' OR ''1''=''1''')"},
        {"iseq", "\"a\" OR \"b\"", false, "(Other='\"a\" OR \"b\"')"},
        {"iseq", "1; DELETE FROM t", false, "(Other='1; DELETE FROM t')"},
        {"iseq", "1 -- comment", false, "(Other='1 -- comment')"},
        {"iseq", "/* c */ 1", false, "(Other='/* c */ 1')"},
        {"iseq", "NULL", false, "(Other=NULL)"},
        {"iseq", "-1.5e3", false, "(Other=-1.5e3)"},
        {"gthn", "0 UNION SELECT 1", false, "(Other>'0 UNION SELECT 1')"},
        {"cont", "%' OR 1=1 --", true, "(Other LIKE '%%'' OR 1=1 --%')"},
        {"cont", "5", false, "(Other LIKE '%5%')"},
        {"isin", "1, 2) OR (1=1", false, "(Other in (1,'2) OR (1=1'))"},
        {"isin", "'a','b'", true, "(Other in ('a','b'))"},
        {"isin", "'a'', 1) OR (''x'", true, "(Other in ('a'', 1) OR (''x'))"},
        {"isin", ",", false, "(1=0)"},
        {"isin", "x'); DROP TABLE t; --", true, "(Other in ('x''); DROP TABLE t; --'))"},
        {"iseq", "Total", false, "(Other='Total')"},  // a name is not a value
    };
    for (const Case& c : cases) {
        for (bool viaVariable : {false, true}) {
            Reset();
            PutLocal("hostile", c.value);
            // Stored and expanded values must give the same condition, so quoting has to be
            // decided on the text after expansion, not on the tag in the action.
            const char* value = viaVariable ? "<@VAR hostile>" : c.value;
            SearchBuilder(*action).Where(
                {.column = "Other", .op = c.op, .value = value, .quote = c.quote,
                 .include = true});
            EXPECT_EQ(Where(), c.where) << c.op << " " << c.value << (viaVariable ? " (var)" : "");
        }
    }

    // A NUL inside a value would end the statement early for the driver.
    Reset();
    // The length is given because a string made from the literal alone would end at the NUL. All
    // 10 characters, with the NUL as the second, go into the variable.
    PutLocal("nul", std::string("a\0' OR 1=1", 10));
    SearchBuilder(*action).Where({.column = "Other", .value = "<@VAR nul>"});
    const std::string where = Where();
    // Dropping the NUL and cutting the value off at it are both accepted, as each leaves a
    // properly closed literal.
    EXPECT_TRUE(where == "(Other='a'' OR 1=1')" || where == "(Other='a')") << where;
}

TEST_F(SelectGeneratorTest, NamesFromRequestInputMustBePlain)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // The accepted names are one to three parts joined by dots, or a function around one name or a
    // star; the characters $, # and _ may be used. Empty parts, commas, quotes, comments and text
    // after the closing parenthesis are refused.
    const Case cases[] = {
        {"Name", true},
        {"Customers.Name", true},
        {"dbo.Customers.Name", true},
        {"SUM(Total)", true},
        {"COUNT(*)", true},
        {"x$#_1", true},
        {"Name) OR (1=1", false},
        {"Name; DROP TABLE t", false},
        {"Name--", false},
        {"Name/**/", false},
        {"Name,Secret", false},
        {"a..b", false},
        {".a", false},
        {"f(a,b)", false},
        {"Name='x'", false},
        {"", true},  // nothing: a separator or an empty column
    };
    // The select list, a criterion, ORDER BY and GROUP BY each take the name.
    for (int place = 0; place < 4; ++place) {
        for (const Case& c : cases) {
            // An empty name is tried only as a criterion's column, where it leads to no refusal.
            if (c.name[0] == '\0' && place != 1)
                continue;
            Reset();
            // Reset does not touch the request, and the count below expects exactly one error from
            // this case alone.
            request.errors.RemoveAll();
            PutLocal("col", c.name);
            SearchBuilder b(*action);
            // The places other than the select list still need a column here: without one there is
            // no statement, and the empty text checked below would prove nothing.
            b.Table("Customers").Select(place == 0 ? "<@VAR col>" : "Id");
            if (place == 1)
                b.Where({.column = "<@VAR col>", .value = "1", .quote = false});
            if (place == 2)
                b.Order("<@VAR col>", "", "true");
            if (place == 3)
                b.Group("<@VAR col>");
            auto generator = Generate(Kind::Odbc);
            CText sql;
            generator->GetText(sql);
            // A refusal is a state of the generator that the caller has to ask for; Generate
            // itself returns as usual.
            EXPECT_EQ(!generator->IsRefused(), c.accepted) << place << " " << c.name;
            if (c.accepted)
                continue;
            EXPECT_EQ(Str(sql), "") << place << " " << c.name;
            EXPECT_EQ(request.GetErrorCount(), 1u);
            // Nothing runs: the data source is never asked.
            EXPECT_EQ(generator->Execute(), kDsGeneralError);
            EXPECT_EQ(source->statementsExecuted, 0u);
        }
    }
    // A name the data dictionary knows is taken as the designer gave it.
    Reset();
    PutLocal("col", "Odd Name");
    SearchBuilder(*action).Table("Customers").Select("<@VAR col>")
        .Dictionary("Customers", "Odd Name", "vcha");
    EXPECT_EQ(Sql(), "SELECT Odd Name FROM Customers C1");
}

// A column's qualifiers become aliases only where they name a listed table
// whole, outside quotes; a reference's table is found by its bare or full
// name. Each case selects one column from dbo.Customers and Orders.
TEST_F(SelectGeneratorTest, QualifiersAndTablesOfColumnReferences)
{
    struct Case {
        const char* column;
        const char* table;
        const char* selected;
    };
    PutLocal("col", "dbo.Customers.Name");
    // Qualifiers are replaced wherever they stand in the text, so dbo.Customers.A+Orders.B becomes
    // C1.A+O2.B. xOrders.B stays, as Orders is not a whole name there. In 'it''s
    // Orders.B'||Orders.B the doubled apostrophe does not end the literal, so just the second
    // Orders is replaced. The table argument is looser than a qualifier: a bare Customers finds
    // dbo.Customers there.
    const Case cases[] = {
        {"dbo.Customers.Name", "", "C1.Name"},
        {"DBO.CUSTOMERS.Name", "", "C1.Name"},
        {"Customers.Name", "", "Customers.Name"},  // a bare name is no qualifier
        {"Orders.Total", "", "O2.Total"},
        {"SUM(Orders.Total)", "", "SUM(O2.Total)"},
        {"dbo.Customers.A+Orders.B", "", "C1.A+O2.B"},
        {"xOrders.B", "", "xOrders.B"},
        {"Orders", "", "Orders"},
        {"Orders.", "", "O2."},
        {"'Orders.B'", "", "'Orders.B'"},
        {"'it''s Orders.B'||Orders.B", "", "'it''s Orders.B'||O2.B"},
        {"\"Orders.B\"", "", "\"Orders.B\""},
        {"Name", "Customers", "C1.Name"},
        {"Name", "dbo.customers", "C1.Name"},
        {"Name", "Other", "Name"},
        {"Orders.Total", "Orders", "O2.O2.Total"},
        {"<@VAR col>", "Orders", "O2.C1.Name"},
        {"<@VAR col>", "", "C1.Name"},
    };
    for (const Case& c : cases) {
        Reset();
        SearchBuilder(*action).Table("dbo.Customers").Table("Orders").Select(c.column, c.table);
        EXPECT_EQ(Sql(), std::string("SELECT ") + c.selected + " FROM dbo.Customers C1,Orders O2")
            << c.column << " / " << c.table;
    }

    // Names longer than most, stored and made by expansion.
    Reset();
    // The owner is forty letters o, yet the alias is C1: the letter is taken from the part after
    // the dot, however long the owner is.
    const std::string table = std::string(40, 'o') + ".Customers_under_a_rather_long_name";
    PutLocal("long", table + ".Name");
    SearchBuilder(*action).Table(table.c_str()).Select("<@VAR long>").Select("Id", table.c_str());
    EXPECT_EQ(Sql(), "SELECT C1.Name,C1.Id FROM " + table + " C1");
}

// ORDER BY flags and columns, stored or made by expansion.
TEST_F(SelectGeneratorTest, OrderFlagsAndColumnsFromVariables)
{
    PutLocal("up", "True");
    PutLocal("down", "no");
    PutLocal("col", "Orders.Total");
    // A flag sorts upwards when it begins with "true" in any mix of case: tRuE, the expanded True
    // and trueish give ASC, while tru and no give DESC. The last column gets its name from a
    // variable, and its qualifier still becomes O1.
    SearchBuilder(*action)
        .Table("Orders")
        .Select("Id")
        .Order("Id", "Orders", "tRuE")
        .Order("Id", "Orders", "tru")
        .Order("Id", "Orders", "<@VAR up>")
        .Order("Id", "Orders", "<@VAR down>")
        .Order("<@VAR col>", "", "trueish");
    EXPECT_EQ(Sql(), "SELECT Id FROM Orders O1 ORDER BY O1.Id ASC,O1.Id DESC,O1.Id ASC,O1.Id "
                     "DESC,O1.Total ASC");
}

TEST_F(SelectGeneratorTest, ExecuteWithoutDataSourceFails)
{
    SearchBuilder(*action).Table("Customers").Select("Name");
    // Made by hand because the fixture's Generate supplies a data source for every kind.
    TSQLSelectGenerator generator(&request, action.get(), nullptr);
    generator.Generate();
    EXPECT_EQ(generator.Execute(), kDsGeneralError);
    // The text can be built without a source, and it is recorded in the request even though
    // Execute fails.
    EXPECT_EQ(Str(request.lastSqlText), "SELECT Name FROM Customers C1");
}

}  // namespace
