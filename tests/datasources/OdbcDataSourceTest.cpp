// The ODBC data source against real drivers: SQLite through its ODBC driver
// and PostgreSQL through psqlodbc, the same tests for both.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appfiles/QueryAction.h"
#include "datasources/OdbcApi.h"
#include "datasources/OdbcDataSource.h"
#include "datasources/OdbcHandlePool.h"
#include "datasources/SqliteLibrary.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "variables/Variable.h"

namespace {

using odbctest::Database;

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

std::vector<int32_t> ErrorNumbers(TQueryThread& thread)
{
    std::vector<int32_t> numbers;
    for (uint32_t i = 0; i < thread.GetErrorCount(); ++i)
        numbers.push_back(thread.errors.RecordAt(i)->number1);
    return numbers;
}

// The request's errors as text, for failure messages.
std::string Errors(TQueryThread& thread)
{
    std::string text;
    for (uint32_t i = 0; i < thread.GetErrorCount(); ++i) {
        const ErrorRecord* record = thread.errors.RecordAt(i);
        text += std::to_string(record->number1) + " " + record->message1.GetString() + " [" +
                record->message2.GetString() + "]\n";
    }
    return text;
}

bool HasError(TQueryThread& thread, int32_t number)
{
    for (int32_t n : ErrorNumbers(thread)) {
        if (n == number)
            return true;
    }
    return false;
}

using Grid = std::vector<std::vector<std::string>>;

// A data source with a login, lent to its request as the connection cache
// lends it.
struct Connection {
    TQueryThread thread;
    TODBCDataSource source;

    Connection(const std::string& dsn, const std::string& user, const std::string& password)
        : source(&thread, dsn.c_str(), nullptr)
    {
        source.SetLogin(CText(user.c_str()), CText(password.c_str()));
    }
    ~Connection()
    {
        source.SetInUse(false, nullptr);
        source.Disconnect(true);
    }
    int16_t Open()
    {
        source.SetInUse(true, &thread);
        return source.Connect(0, 0);
    }
    int16_t Run(const std::string& sql) { return source.ExecuteSQL(CText(sql.c_str())); }
    // Runs a query and gives its result rows, headings in row 0.
    Grid Query(const std::string& sql)
    {
        Array results("r", "", nullptr, 0, 0);
        source.LendResults(&results);
        Grid cells;
        if (Run(sql) == kDsOk && source.FetchResults() == kDsOk) {
            for (int32_t r = 0; r <= results.GetLastRow(); ++r) {
                cells.emplace_back();
                for (int32_t c = 1; c <= results.GetLastCol(); ++c)
                    cells.back().emplace_back(results.GetCellData(r, c),
                                              results.GetCellLength(r, c));
            }
        }
        source.TakeBackResults();
        return cells;
    }
};

}  // namespace

namespace odbctest {
void PrintTo(const Database& db, std::ostream* out)
{
    *out << db.label;
}
}  // namespace odbctest

namespace {

class OdbcDataSourceTest : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override
    {
        odbctest::PrepareOdbcConfig();
        db = GetParam();
        if (db.isPostgres && !odbctest::HavePostgres())
            GTEST_SKIP() << odbctest::kPostgresSkipReason;
        // Tables are named after the test: the cases of both drivers and
        // of parallel test processes never meet.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        table = "zv_" + std::string(info->name()).substr(0, 20);
        for (char& c : table)
            c = static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_');
    }

    std::unique_ptr<Connection> Connect(const std::string& user, const std::string& password)
    {
        auto connection = std::make_unique<Connection>(db.dsn, user, password);
        EXPECT_EQ(kDsOk, connection->Open()) << Errors(connection->thread);
        return connection;
    }
    std::unique_ptr<Connection> Connect() { return Connect(db.user, db.password); }

    std::string Binary(const std::string& hex) const
    {
        return db.isPostgres ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
    }
    std::string BinaryType() const { return db.isPostgres ? "bytea" : "blob"; }

    Database db;
    std::string table;
};

TEST_P(OdbcDataSourceTest, AQueryReadsEveryColumnKindAsText)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table +
                            " (t varchar(20), fixed char(6), n integer, d double precision,"
                            " day date, stamp timestamp"
                            ", absent varchar(5), longtext text, bytes " + BinaryType() +
                            ", longbytes " + BinaryType() + ")"))
        << Errors(c->thread);
    const std::string longText = std::string(5000, 'x') + "end";
    std::string longHex;
    for (int i = 0; i < 3000; ++i)
        longHex += "41";
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES ('caf\xc3\xa9 ok', 'ab', -42, 1.5," +
                            " '2024-02-29', '2038-01-19 03:14:08', NULL, '" + longText + "', " +
                            Binary("0102ff41") + ", " + Binary(longHex) + ")"));

    // A row buffer smaller than the long values: they come in pieces.
    ASSERT_EQ(kDsOk, c->source.SetRowBufferSize(1024));
    c->thread.decimalChar = ",";
    c->thread.dbDecimalChar = ".";
    const Grid grid = c->Query("SELECT t, fixed, n, d, day, stamp, absent, longtext, bytes,"
                               " longbytes FROM " + table);
    ASSERT_EQ(2u, grid.size()) << Errors(c->thread);
    const std::vector<std::string> headings = {"t",      "fixed",   "n",        "d",     "day",
                                               "stamp",  "absent",  "longtext", "bytes", "longbytes"};
    EXPECT_EQ(headings, grid[0]);
    const std::vector<std::string>& row = grid[1];
    EXPECT_EQ("caf\xc3\xa9 ok", row[0]);
    EXPECT_EQ("ab", row[1]);  // trailing blanks of a character column go
    EXPECT_EQ("-42", row[2]);
    EXPECT_EQ("1,5", row[3]);  // the database's decimal point becomes the request's
    EXPECT_EQ("02/29/2024", row[4]);
    EXPECT_EQ("01/19/2038 03:14:08", row[5]);
    EXPECT_EQ("", row[6]);
    EXPECT_EQ(longText, row[7]);
    EXPECT_EQ(std::string("\x01\x02\xff\x41", 4), row[8]);
    EXPECT_EQ(std::string(3000, 'A'), row[9]);
    EXPECT_TRUE(ErrorNumbers(c->thread).empty());

    // The result's catalog: kinds from the driver's SQL types.
    std::vector<TDataSource::TColumnInfo> columns;
    ASSERT_EQ(kDsOk, c->Run("SELECT t, n, d, day FROM " + table));
    ASSERT_EQ(4, c->source.DescribeResult(columns));
    ASSERT_EQ(4u, columns.size());
    EXPECT_EQ("t", Str(columns[0].name));
    EXPECT_EQ(TODBCDataSource::KindFromSQLType(CText("12")), columns[0].kind);
    EXPECT_EQ(TODBCDataSource::KindFromSQLType(CText("4")), columns[1].kind);
    EXPECT_EQ(TODBCDataSource::KindFromSQLType(CText("8")), columns[2].kind);
    EXPECT_EQ(TODBCDataSource::KindFromSQLType(CText("9")), columns[3].kind);
}

// Once the rows are being read, the result's catalog comes from what the
// reading learnt of its columns: it must be the driver's own answer.
TEST_P(OdbcDataSourceTest, TheCatalogOfAResultBeingReadIsTheDriversOwn)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table +
                            " (t varchar(20) NOT NULL, fixed char(6), n integer NOT NULL,"
                            " d double precision, day date)"));
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES ('a', 'b', 1, 2.5, '2024-02-29')"));
    const std::string select = "SELECT t, fixed, n AS counted, d, day FROM " + table;

    std::vector<TDataSource::TColumnInfo> asked;
    ASSERT_EQ(kDsOk, c->Run(select));
    ASSERT_EQ(5, c->source.DescribeResult(asked));
    ASSERT_EQ(2u, c->Query(select).size()) << Errors(c->thread);
    std::vector<TDataSource::TColumnInfo> kept;
    ASSERT_EQ(5, c->source.DescribeResult(kept));

    ASSERT_EQ(asked.size(), kept.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(Str(asked[i].name), Str(kept[i].name)) << i;
        EXPECT_EQ(asked[i].kind, kept[i].kind) << i;
        EXPECT_EQ(asked[i].length, kept[i].length) << i;
        EXPECT_EQ(asked[i].nullable, kept[i].nullable) << i;
    }
    EXPECT_EQ("counted", Str(kept[2].name));
}

// Cells are read into room sized to their column; a database that keeps a
// value longer than its column says (SQLite) still gives it back whole.
TEST_P(OdbcDataSourceTest, ValuesLongerThanTheirColumnComeBackWhole)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (k integer, v varchar(4))"));
    const std::vector<std::string> values = {"", "abcd", std::string(255, 'y') + "z",
                                             std::string(256, 'y') + "z",
                                             std::string(70000, 'w') + "end"};
    for (size_t i = 0; i < values.size(); ++i) {
        if (c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", '" + values[i] +
                   "')") != kDsOk)
            GTEST_SKIP() << "the database keeps to the column's size";
    }
    const Grid grid = c->Query("SELECT v FROM " + table + " ORDER BY k");
    ASSERT_EQ(values.size() + 1, grid.size()) << Errors(c->thread);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], grid[i + 1][0]) << i;
    EXPECT_TRUE(ErrorNumbers(c->thread).empty());
}

// The rows after a result's first come from cells the driver fills at each
// fetch (where it lets a bound column be read again): NULL, empty, a value
// that just fits its cell, one a byte longer and a long one read again
// whole, and a number with the request's decimal character, each as the
// first row would give it.
TEST_P(OdbcDataSourceTest, LaterRowsOfAResultReadAsItsFirst)
{
    auto c = Connect();
    c->thread.decimalChar = ",";
    c->thread.dbDecimalChar = ".";
    // The room of a cell: the column's size and one, at least 256 bytes.
    const std::string textType = db.isPostgres ? "text" : "varchar(4)";
    const size_t fits = db.isPostgres ? 8190 : 255;
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk,
              c->Run("CREATE TABLE " + table + " (k integer, t " + textType + ", n numeric(10,2))"));
    struct Row {
        const char* t;  // null: NULL
        std::string text;
        const char* n;
    };
    const std::vector<Row> rows = {
        {"", "first", "1.25"},
        {nullptr, "", nullptr},
        {"", "", "2.75"},
        {"", std::string(fits, 'x'), "1.25"},
        {"", std::string(fits + 1, 'y'), "2.75"},
        {"", std::string(70000, 'w') + "end", "1.25"},
        {"", "abc", nullptr},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string t = rows[i].t == nullptr ? "NULL" : "'" + rows[i].text + "'";
        const std::string n = rows[i].n == nullptr ? "NULL" : rows[i].n;
        ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + t +
                                ", " + n + ")"))
            << i;
    }
    const Grid grid = c->Query("SELECT t, n FROM " + table + " ORDER BY k");
    ASSERT_EQ(rows.size() + 1, grid.size()) << Errors(c->thread);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string n = rows[i].n == nullptr ? "" : rows[i].n;
        std::replace(n.begin(), n.end(), '.', ',');
        EXPECT_EQ(rows[i].text, grid[i + 1][0]) << i;
        EXPECT_EQ(n, grid[i + 1][1]) << i;
    }
    EXPECT_TRUE(ErrorNumbers(c->thread).empty());
}

// With the database's decimal character, a result's later rows are taken
// from their bound cells as they stand: each must read as the same row does
// when it is a result's first, read cell by cell. A value longer than its
// room falls back to the cell reads in the middle of the result, and the
// rows after it are taken whole again.
TEST_P(OdbcDataSourceTest, LaterRowsTakenWholeReadAsAFirstRow)
{
    auto c = Connect();
    const std::string textType = db.isPostgres ? "text" : "varchar(8)";
    const size_t fits = db.isPostgres ? 8190 : 255;
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (k integer, t " + textType +
                            ", c char(6), n numeric(10,2), i integer)"));
    const std::vector<std::string> rows = {
        "'first', 'ab', 1.25, 7",
        "NULL, NULL, NULL, NULL",
        "'', '', 0, 0",
        "'trailing  ', 'x', -2.5, -3",
        "'" + std::string(fits + 1, 'y') + "', 'long', 2.75, 1",
        "'after', 'abcdef', 10.5, 2147483647",
        "'" + std::string(fits, 'z') + "', 'c', 0.01, 5",
    };
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " +
                                rows[i] + ")"))
            << i;
    const std::string columns = "SELECT t, c, n, i FROM " + table;
    const Grid all = c->Query(columns + " ORDER BY k");
    ASSERT_EQ(rows.size() + 1, all.size()) << Errors(c->thread);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Grid alone = c->Query(columns + " WHERE k = " + std::to_string(i));
        ASSERT_EQ(2u, alone.size()) << i;
        EXPECT_EQ(alone[1], all[i + 1]) << i;
    }
    EXPECT_EQ("trailing", all[4][0]);
    EXPECT_EQ(std::string(fits + 1, 'y'), all[5][0]);
    EXPECT_EQ("2147483647", all[6][3]);
    EXPECT_TRUE(ErrorNumbers(c->thread).empty()) << Errors(c->thread);
}

// A number is read into room sized to its column as well; one longer than
// that room, or than the whole row buffer, still comes whole, with the
// request's decimal character.
TEST_P(OdbcDataSourceTest, NumbersLongerThanTheirRoomComeBackWholeWithTheDecimalCharacter)
{
    if (!db.isPostgres)
        GTEST_SKIP() << "SQLite keeps no number longer than a double's text";
    auto c = Connect();
    c->thread.decimalChar = ",";
    c->thread.dbDecimalChar = ".";
    for (const size_t digits : {3, 254, 255, 300, 70000}) {
        const std::string whole(digits, '9');
        const Grid grid =
            c->Query("SELECT CAST('" + whole + ".25' AS numeric), CAST('-" + whole + ".5' AS numeric)");
        ASSERT_EQ(2u, grid.size()) << Errors(c->thread);
        EXPECT_EQ((std::vector<std::string>{whole + ",25", "-" + whole + ",5"}), grid[1]) << digits;
    }
    EXPECT_TRUE(ErrorNumbers(c->thread).empty());
}

// The decimal characters are read once a result, for all its rows: a query
// run after the request changed them uses the new ones.
TEST_P(OdbcDataSourceTest, EachResultRewritesNumbersWithTheDecimalCharactersOfItsStart)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (k integer, d double precision)"));
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (1, 1.5)"));
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (2, 2.25)"));
    const std::string sql = "SELECT d FROM " + table + " ORDER BY k";
    struct Case {
        const char* db;
        const char* request;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {".", ",", {"1,5", "2,25"}},
        {".", ".", {"1.5", "2.25"}},
        {".", ";", {"1;5", "2;25"}},
        {",", ";", {"1.5", "2.25"}},  // the database's character is not in them
    };
    for (const Case& each : cases) {
        c->thread.dbDecimalChar = each.db;
        c->thread.decimalChar = each.request;
        const Grid grid = c->Query(sql);
        ASSERT_EQ(3u, grid.size()) << Errors(c->thread);
        EXPECT_EQ(each.values, (std::vector<std::string>{grid[1][0], grid[2][0]}))
            << "'" << each.db << "' to '" << each.request << "'";
    }
    EXPECT_TRUE(ErrorNumbers(c->thread).empty());
}

// What a result's later rows read from their cells is worked out per
// column when the result binds them; the next result on the same data
// source, with its columns' kinds in other places, works it out anew:
// bytes holding a NUL stay whole wherever they stand (rows taken whole, with
// the database's decimal character), and a number takes the request's
// decimal character wherever it stands (rows read cell by cell).
TEST_P(OdbcDataSourceTest, EachResultReadsItsOwnColumnKindsInItsLaterRows)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    const std::string bytesType = db.isPostgres ? "bytea" : "varbinary(8)";
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (k integer, t varchar(8), b " + bytesType +
                            ", n numeric(10,2))"));
    for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(k) +
                                ", 'x.y', " + Binary("610062") + ", 1.25)"));
    const std::string bytes("a\0b", 3);
    for (const char* decimal : {".", ","}) {
        c->thread.decimalChar = decimal;
        c->thread.dbDecimalChar = ".";
        const std::string number = std::string("1") + decimal + "25";
        for (int round = 0; round < 2; ++round) {
            const Grid first = c->Query("SELECT t, b, n FROM " + table + " ORDER BY k");
            ASSERT_EQ(4u, first.size()) << Errors(c->thread);
            for (size_t row = 1; row < first.size(); ++row)
                EXPECT_EQ((std::vector<std::string>{"x.y", bytes, number}), first[row])
                    << decimal << " " << round << " " << row;
            const Grid turned = c->Query("SELECT b, n, t FROM " + table + " ORDER BY k");
            ASSERT_EQ(4u, turned.size()) << Errors(c->thread);
            for (size_t row = 1; row < turned.size(); ++row)
                EXPECT_EQ((std::vector<std::string>{bytes, number, "x.y"}), turned[row])
                    << decimal << " " << round << " " << row;
        }
    }
    EXPECT_TRUE(ErrorNumbers(c->thread).empty()) << Errors(c->thread);
}

// A text loses its trailing blanks wherever it stands in a result; bytes
// keep theirs, also where the result before had a text.
TEST_P(OdbcDataSourceTest, TrailingBlanksGoFromEachResultsOwnTextColumns)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    const std::string bytesType = db.isPostgres ? "bytea" : "varbinary(8)";
    ASSERT_EQ(kDsOk,
              c->Run("CREATE TABLE " + table + " (k integer, t varchar(8), b " + bytesType + ")"));
    for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(k) +
                                ", 'x  ', " + Binary("612020") + ")"));
    for (int round = 0; round < 2; ++round) {
        const Grid first = c->Query("SELECT t, b FROM " + table + " ORDER BY k");
        ASSERT_EQ(4u, first.size()) << Errors(c->thread);
        for (size_t row = 1; row < first.size(); ++row)
            EXPECT_EQ((std::vector<std::string>{"x", "a  "}), first[row]) << round << " " << row;
        const Grid turned = c->Query("SELECT b, t FROM " + table + " ORDER BY k");
        ASSERT_EQ(4u, turned.size()) << Errors(c->thread);
        for (size_t row = 1; row < turned.size(); ++row)
            EXPECT_EQ((std::vector<std::string>{"a  ", "x"}), turned[row]) << round << " " << row;
    }
    EXPECT_TRUE(ErrorNumbers(c->thread).empty()) << Errors(c->thread);
}

TEST_P(OdbcDataSourceTest, BoundParametersCarryQuotesAndBytesUnchanged)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (name varchar(60), n integer, b " +
                            BinaryType() + ")"));

    const std::string name = "O'Brien \"quoted\"; DROP TABLE x; --";
    const std::string bytes = "\x01\xfe\x7f";
    CText nameValue(name.c_str());
    CText numberValue("17");
    CText bytesValue(bytes.c_str());
    ASSERT_TRUE(c->source.BindParameter(nameValue, 0x76636861u /*vcha*/, 0, 0, 0, nullptr));
    ASSERT_TRUE(c->source.BindParameter(numberValue, 0x6C6F6E67u /*long*/, 0, 0, 0, nullptr));
    ASSERT_TRUE(c->source.BindParameter(bytesValue, 0x7662696Eu /*vbin*/, 0, 0, 0, nullptr));
    EXPECT_EQ("?", Str(nameValue));  // the placeholder goes into the statement
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (?, ?, ?)"));
    EXPECT_EQ(1, c->thread.affectedRows);

    CText wanted(name.c_str());
    ASSERT_TRUE(c->source.BindParameter(wanted, 0x76636861u, 0, 0, 0, nullptr));
    const Grid grid = c->Query("SELECT name, n, b FROM " + table + " WHERE name = ?");
    ASSERT_EQ(2u, grid.size()) << Errors(c->thread);
    EXPECT_EQ((std::vector<std::string>{name, "17", bytes}), grid[1]);

    // An empty value binds nothing.
    CText empty;
    EXPECT_FALSE(c->source.BindParameter(empty, 0x76636861u, 0, 0, 0, nullptr));
}

TEST_P(OdbcDataSourceTest, TransactionsRollBackAndCommitWithTheirIsolation)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (n integer)"));

    c->source.BeginTransaction(0, 2);
    c->source.SetTransactionIsolation(0);
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (1)"));
    if (db.isPostgres) {
        const Grid level = c->Query("SHOW transaction_isolation");
        ASSERT_EQ(2u, level.size());
        EXPECT_EQ("serializable", level[1][0]);
    }
    EXPECT_TRUE(c->source.EndTransaction(false));
    EXPECT_EQ(1u, c->Query("SELECT n FROM " + table).size());  // headings only

    c->source.BeginTransaction(0, 1);
    c->source.SetTransactionIsolation(0);
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (2)"));
    EXPECT_EQ(kDsOk, c->source.Commit(false));  // deferred inside the transaction
    if (db.isPostgres) {
        const Grid level = c->Query("SHOW transaction_isolation");
        ASSERT_EQ(2u, level.size());
        EXPECT_EQ("read committed", level[1][0]);
    }
    EXPECT_TRUE(c->source.EndTransaction(true));
    EXPECT_FALSE(c->source.IsInTransaction());

    // Back in autocommit: a statement outside a transaction stays.
    ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (3)"));
    c.reset();
    auto again = Connect();
    const Grid rows = again->Query("SELECT n FROM " + table + " ORDER BY n");
    EXPECT_EQ((Grid{{"n"}, {"2"}, {"3"}}), rows);
}

TEST_P(OdbcDataSourceTest, RowRangesCountsAndChangedRows)
{
    auto c = Connect();
    ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + table));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + " (n integer)"));
    for (int i = 1; i <= 20; ++i)
        ASSERT_EQ(kDsOk, c->Run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ")"));

    // Start row 3 and at most 10 rows: rows 3 to 12.
    ASSERT_EQ(kDsOk, c->source.ExecuteCount(CText(("SELECT COUNT(*) FROM " + table).c_str())));
    EXPECT_EQ(20, c->source.GetTotalRows());
    c->source.SetRowRange(CText("3"), CText("10"));
    const Grid rows = c->Query("SELECT n FROM " + table + " ORDER BY n");
    ASSERT_EQ(11u, rows.size()) << Errors(c->thread);
    EXPECT_EQ("3", rows[1][0]);
    EXPECT_EQ("12", rows[10][0]);
    c->source.SetRowRange(CText("1"), CText("0"));

    // A statement of a direct-SQL action that makes no result set: no rows,
    // and the request learns how many rows it changed, none included.
    TQuerySpecification direct(kActionCustom);
    c->thread.currentAction = &direct;
    EXPECT_EQ(Grid(1), c->Query("UPDATE " + table + " SET n = n + 100 WHERE n <= 2"));
    EXPECT_EQ(2, c->thread.affectedRows);
    EXPECT_EQ(kDsOk, c->Run("DELETE FROM " + table + " WHERE n = 999"));
    EXPECT_EQ(0, c->thread.affectedRows);
    EXPECT_TRUE(ErrorNumbers(c->thread).empty()) << Errors(c->thread);
    c->thread.currentAction = nullptr;

    // Data source names are found whatever their letter case; others not.
    CText upper(db.dsn.c_str());
    upper.ToUpper();
    EXPECT_TRUE(c->source.IsKnownDataSource(upper));
    EXPECT_FALSE(c->source.IsKnownDataSource(CText("ZarvoNoSuchDsn")));
    EXPECT_FALSE(c->source.IsKnownDataSource(CText("")));
}

TEST_P(OdbcDataSourceTest, TheCatalogListsTablesColumnsKindsAndKeys)
{
    auto c = Connect();
    const std::string similar = table.substr(0, table.size() - 1) + "Q";
    for (const std::string& name : {table + "_b", table + "xb", similar})
        ASSERT_EQ(kDsOk, c->Run("DROP TABLE IF EXISTS " + name));
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + "_b (id integer PRIMARY KEY,"
                            " label varchar(40) NOT NULL, note text, price double precision)"));
    // A name the first one matches as a pattern ("_" stands for any character).
    ASSERT_EQ(kDsOk, c->Run("CREATE TABLE " + table + "xb (other integer)"));

    Array results("r", "", nullptr, 0, 0);
    c->source.LendResults(&results);
    std::vector<TDataSource::TTableInfo> tables;
    const CText userTables("USERTABLES");
    const int32_t count = c->source.ListTables(tables, &userTables);
    c->source.TakeBackResults();
    EXPECT_EQ(count, int32_t(tables.size()));
    bool found = false;
    for (const auto& t : tables)
        found = found || Str(t.name) == table + "_b";
    EXPECT_TRUE(found);

    Array columnsArray("c", "", nullptr, 0, 0);
    c->source.LendResults(&columnsArray);
    std::vector<TDataSource::TColumnInfo> columns;
    TDataSource::TTableInfo wanted;
    wanted.name = CText((table + "_b").c_str());
    ASSERT_EQ(4, c->source.ListColumns(columns, wanted));
    c->source.TakeBackResults();
    ASSERT_EQ(4u, columns.size());
    EXPECT_EQ("id", Str(columns[0].name));
    EXPECT_EQ(table + "_b", Str(columns[0].tableName));
    EXPECT_EQ(0x6C6F6E67u /*long*/, columns[0].kind);
    EXPECT_EQ(1, columns[0].primaryKey);
    EXPECT_EQ("label", Str(columns[1].name));
    EXPECT_EQ(0x76636861u /*vcha*/, columns[1].kind);
    EXPECT_EQ(0u, columns[1].nullable);
    EXPECT_EQ(40u, columns[1].precision);
    EXPECT_EQ(0, columns[1].primaryKey);
    EXPECT_EQ(1u, columns[2].nullable);
    EXPECT_EQ(0x646F626Cu /*dobl*/, columns[3].kind);

    // A table without columns of that name lists nothing.
    Array none("n", "", nullptr, 0, 0);
    c->source.LendResults(&none);
    std::vector<TDataSource::TColumnInfo> nothing;
    TDataSource::TTableInfo missing;
    missing.name = "zv_no_such_table";
    EXPECT_EQ(0, c->source.ListColumns(nothing, missing));
    TDataSource::TTableInfo unnamed;
    EXPECT_EQ(0, c->source.ListColumns(nothing, unnamed));
    c->source.TakeBackResults();
}

TEST_P(OdbcDataSourceTest, FailuresGiveTheirNumbersAndLeaveThePoolAsItWas)
{
    TOdbcHandlePool& pool = TOdbcHandlePool::Instance();
    const size_t before = pool.Size();
    {
        Connection unknown("ZarvoNoSuchDsn", db.user, db.password);
        EXPECT_EQ(kDsUnknownDataSource, unknown.Open());
        Connection refused(db.refusedDsn, db.refusedUser, db.refusedPassword);
        EXPECT_EQ(kDsCannotConnect, refused.Open());
        EXPECT_TRUE(HasError(refused.thread, kDsCannotConnect));
        // The driver's own message comes first, as a DBMS error.
        ASSERT_GE(refused.thread.GetErrorCount(), 2u);
        EXPECT_EQ(uint32_t(kErrorClassDBMS), refused.thread.errors.RecordAt(0)->errorClass);
        EXPECT_FALSE(refused.source.IsAlive());
    }
    EXPECT_EQ(before, pool.Size());

    // A statement the database refuses: -101 with its message, and the
    // connection goes on.
    auto c = Connect();
    EXPECT_EQ(kDsGeneralError, c->Run("SELECT * FROM zv_table_that_is_not_there"));
    EXPECT_TRUE(HasError(c->thread, kDsGeneralError));
    EXPECT_GE(c->thread.GetErrorCount(), 2u);
    EXPECT_TRUE(c->source.IsAlive());
    c->thread.ClearErrors();
    EXPECT_EQ((Grid{{"one"}, {"1"}}), c->Query("SELECT 1 AS one"));
}

TEST_P(OdbcDataSourceTest, ThePoolSharesAHandleOnlyBetweenIdleObjectsOfOneLogin)
{
    TOdbcHandlePool& pool = TOdbcHandlePool::Instance();
    const auto key = TOdbcHandlePool::MakeKey(CText(db.dsn.c_str()), CText(db.user.c_str()),
                                              CText(db.password.c_str()));
    const int32_t start = pool.Count(key);
    {
        auto first = Connect();
        EXPECT_EQ(start + 1, first->source.CountPooledHandles());
        // Given back between requests and lent again: no new login.
        first->source.SetInUse(false, nullptr);
        first->source.SetInUse(true, &first->thread);
        EXPECT_EQ((Grid{{"one"}, {"1"}}), first->Query("SELECT 1 AS one"));
        EXPECT_EQ(start + 1, pool.Count(key));

        // While the first is in use, a second object of the same login gets
        // a handle of its own.
        auto second = Connect();
        EXPECT_EQ(start + 2, pool.Count(key));

        // An idle handle is shared with a new object of the same login...
        first->source.SetInUse(false, nullptr);
        Connection third(db.dsn, db.user, db.password);
        ASSERT_EQ(kDsOk, third.source.Connect(0, 0));
        EXPECT_EQ(start + 2, pool.Count(key));

        // ...but never with another login, however alike.
        std::string otherUser = db.user.empty() ? "someone" : db.user;
        otherUser[0] = static_cast<char>(std::toupper(otherUser[0]));
        Connection other(db.dsn, otherUser, db.password);
        Connection otherPassword(db.dsn, db.user, db.password + "x");
        if (!db.isPostgres) {
            // SQLite checks no login: both connect, each on a handle of its own.
            EXPECT_EQ(kDsOk, other.source.Connect(0, 0));
            EXPECT_EQ(kDsOk, otherPassword.source.Connect(0, 0));
            EXPECT_EQ(1, other.source.CountPooledHandles());
            EXPECT_EQ(1, otherPassword.source.CountPooledHandles());
        } else {
            EXPECT_EQ(kDsCannotConnect, other.source.Connect(0, 0));
            EXPECT_EQ(kDsCannotConnect, otherPassword.source.Connect(0, 0));
        }
        EXPECT_EQ(start + 2, pool.Count(key));
    }
    EXPECT_EQ(start, pool.Count(key));
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDataSourceTest, ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return info.param.label;
                         });

// ---- PostgreSQL only: a server to lose and logins to check ----

class OdbcPostgresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        odbctest::PrepareOdbcConfig();
        if (!odbctest::HavePostgres())
            GTEST_SKIP() << odbctest::kPostgresSkipReason;
        for (const Database& d : odbctest::Databases()) {
            if (d.isPostgres)
                db = d;
        }
    }
    Database db;
};

TEST_F(OdbcPostgresTest, AConnectionLostMidwayGivesMinus113AndTheNextConnectWorks)
{
    Connection victim(db.dsn, db.user, db.password);
    ASSERT_EQ(kDsOk, victim.Open());
    const Grid pid = victim.Query("SELECT pg_backend_pid()");
    ASSERT_EQ(2u, pid.size());

    Connection killer(db.dsn, db.user, db.password);
    ASSERT_EQ(kDsOk, killer.Open());
    const Grid killed = killer.Query("SELECT pg_terminate_backend(" + pid[1][0] + ")");
    ASSERT_EQ(2u, killed.size());

    const auto key = TOdbcHandlePool::MakeKey(CText(db.dsn.c_str()), CText(db.user.c_str()),
                                              CText(db.password.c_str()));
    const int32_t handles = TOdbcHandlePool::Instance().Count(key);
    EXPECT_EQ(kDsGeneralError, victim.Run("SELECT 1"));
    EXPECT_TRUE(HasError(victim.thread, kDsConnectionLost))
        << Errors(victim.thread);
    EXPECT_FALSE(victim.source.IsAlive());
    EXPECT_EQ(handles - 1, TOdbcHandlePool::Instance().Count(key));

    victim.thread.ClearErrors();
    ASSERT_EQ(kDsOk, victim.source.Connect(0, 0));
    EXPECT_EQ((Grid{{"one"}, {"1"}}), victim.Query("SELECT 1 AS one"));
}

TEST_F(OdbcPostgresTest, LoginTextsReachTheDriverWhole)
{
    // The password holds "}", ";", "{" and "=": quoted in braces it reaches
    // the server as it is, and cannot add attributes to the connection.
    const char* user = odbctest::Env("ZARVO_TEST_PG_ODD_USER");
    const char* password = odbctest::Env("ZARVO_TEST_PG_ODD_PASSWORD");
    ASSERT_NE(nullptr, user);
    ASSERT_NE(nullptr, password);
    Connection odd(db.dsn, user, password);
    ASSERT_EQ(kDsOk, odd.Open()) << Errors(odd.thread);
    EXPECT_EQ((Grid{{"current_user"}, {user}}), odd.Query("SELECT current_user"));

    // A password that tries to smuggle in another user is one wrong password.
    const std::string smuggled = std::string(password) + ";UID=" + db.user + ";PWD=" + db.password;
    Connection sneaky(db.dsn, "zarvo_nobody", smuggled);
    EXPECT_EQ(kDsCannotConnect, sneaky.Open());
}

// The SQLite library of a driver connection that has run a statement: its
// settings are the ones the driver's SQLite runs with.
class DriversSqlite {
public:
    DriversSqlite()
    {
        odbctest::PrepareOdbcConfig();
        if (connection.Open() != kDsOk) {
            failure = "no connection: " + Errors(connection.thread);
        } else if (connection.Query("SELECT 7 AS n") != Grid{{"n"}, {"7"}}) {
            failure = "no statement: " + Errors(connection.thread);
        } else {
            // Loaded by the driver: this only adds a reference to the same copy.
            library_ = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
            if (library_ == nullptr)
                failure = "libsqlite3.so.0 not loaded by the driver";
        }
    }
    ~DriversSqlite()
    {
        if (library_ != nullptr)
            dlclose(library_);
    }
    DriversSqlite(const DriversSqlite&) = delete;
    DriversSqlite& operator=(const DriversSqlite&) = delete;

    bool IsLoaded() const { return library_ != nullptr; }
    // Null when the library has no such function.
    template <typename Function>
    Function Find(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(library_, name));
    }

    Connection connection{"ZarvoSqlite", "", ""};
    std::string failure;  // why IsLoaded is false

private:
    void* library_ = nullptr;
};

// Statements run on several workers at once: the driver's SQLite must not
// count its allocations under its one process-wide mutex.
TEST(OdbcSqlite, TheDriversSqliteKeepsNoProcessWideAllocationCount)
{
    const DriversSqlite sqlite;
    ASSERT_TRUE(sqlite.IsLoaded()) << sqlite.failure;
    EXPECT_TRUE(PrepareSqliteForThreads());
    const auto memoryUsed = sqlite.Find<long long (*)()>("sqlite3_memory_used");
    ASSERT_NE(nullptr, memoryUsed);
    // With the count on, an open connection holds counted memory.
    EXPECT_EQ(0, memoryUsed());
}

// Each worker's statements run on a connection of their own: the driver's
// SQLite takes no mutex of a connection's in its calls (its multi-thread
// mode), which leaves a connection to one thread at a time.
TEST(OdbcSqlite, TheDriversSqliteConnectionsTakeNoMutex)
{
    const DriversSqlite sqlite;
    ASSERT_TRUE(sqlite.IsLoaded()) << sqlite.failure;
    EXPECT_TRUE(PrepareSqliteForThreads());
    const auto open = sqlite.Find<int (*)(const char*, void**, int, const char*)>("sqlite3_open_v2");
    const auto mutex = sqlite.Find<void* (*)(void*)>("sqlite3_db_mutex");
    const auto close = sqlite.Find<int (*)(void*)>("sqlite3_close");
    ASSERT_TRUE(open != nullptr && mutex != nullptr && close != nullptr);
    // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, the flags the driver opens with.
    void* db = nullptr;
    ASSERT_EQ(0, open(":memory:", &db, 0x2 | 0x4, nullptr));
    EXPECT_EQ(nullptr, mutex(db));
    close(db);
}

// ---- Without a driver ----

TEST(OdbcColumnKinds, SqlTypeNumbersMapToColumnKinds)
{
    struct Case {
        const char* type;
        const char* kind;
    };
    const Case cases[] = {
        {"-7", "bool"}, {"-6", "shor"}, {"-5", "long"}, {"-4", "lbin"}, {"-3", "vbin"},
        {"-2", "biny"}, {"-1", "lcha"}, {"1", "text"},  {"2", "deci"},  {"3", "deci"},
        {"4", "long"},  {"5", "shor"},  {"6", "dobl"},  {"7", "floa"},  {"8", "dobl"},
        {"9", "date"},  {"10", "time"}, {"11", "tims"}, {"12", "vcha"}, {"91", "date"},
        {"92", "time"}, {"93", "tims"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CText(c.kind).ToFourCharCode(), TODBCDataSource::KindFromSQLType(CText(c.type)))
            << c.type;
    for (const char* unknown : {"0", "13", "-11", "", "x"})
        EXPECT_EQ(0xFFFFFFFFu, TODBCDataSource::KindFromSQLType(CText(unknown))) << unknown;
}

class NamedDbms : public TODBCDataSource {
public:
    explicit NamedDbms(const char* name) { dbmsName = name; }
};

TEST(OdbcDbmsNames, TestsAnswerOnlyForAKnownNameAndWholeWords)
{
    struct Case {
        const char* name;
        bool kestro, morvalent, access, microsoft, sqlServer, oracle, informix;
    };
    const Case cases[] = {
        {"", false, false, false, false, false, false, false},
        {"Kestro SQL", true, false, false, false, false, false, false},
        {"Kestro SQLite", false, false, false, false, false, false, false},
        {"Morvalent.SQL 4", false, true, false, false, false, false, false},
        {"QUORDEX", false, true, false, false, false, false, false},
        {"QUORDEX 2", false, false, false, false, false, false, false},
        {"ACCESS", false, false, true, false, false, false, false},
        {"ACC", false, false, false, false, false, false, false},
        {"Microsoft SQL Server", false, false, false, true, false, false, false},
        {"SQL Server 2019", false, false, false, false, true, false, false},
        {"SQL", false, false, false, false, false, false, false},
        {"Oracle", false, false, false, false, false, true, false},
        {"Some Oracle 9i", false, false, false, false, false, true, false},
        {"Oracles", false, false, false, false, false, false, false},
        {"Informix Dynamic Server", false, false, false, false, false, false, true},
        {"PostgreSQL", false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        NamedDbms source(c.name);
        EXPECT_EQ(c.kestro, source.IsKestroSQL()) << c.name;
        EXPECT_EQ(c.morvalent, source.IsMorvalentSQL()) << c.name;
        EXPECT_EQ(c.access, source.IsAccess()) << c.name;
        EXPECT_EQ(c.microsoft, source.IsMicrosoftSQLServer()) << c.name;
        EXPECT_EQ(c.sqlServer, source.IsSQLServer()) << c.name;
        EXPECT_EQ(c.oracle, source.IsOracle()) << c.name;
        EXPECT_EQ(c.informix, source.IsInformix()) << c.name;
    }
    for (const char* name : {"SQLite", "SQLite 3", "sqlite"})
        EXPECT_TRUE(NamedDbms(name).IsSQLite()) << name;
    for (const char* name : {"", "SQLite3", "Kestro SQLite", "SQL"})
        EXPECT_FALSE(NamedDbms(name).IsSQLite()) << name;
}

TEST(OdbcLiterals, DatesBecomeEscapeClausesAndNumbersTakeTheDecimalCharacter)
{
    NamedDbms source("PostgreSQL");
    CText date("02/29/2024");
    source.FormatDateLiteral(date, CText("%m/%d/%Y"));
    EXPECT_EQ("{ d '2024-02-29' }", Str(date));
    CText stamp("2038-01-19 03:14:08");
    source.FormatTimestampLiteral(stamp, CText("%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ("{ ts '2038-01-19 03:14:08' }", Str(stamp));
    CText number("1.5");
    source.FormatNumberLiteral(number, ',');
    EXPECT_EQ("1,5", Str(number));
    NamedDbms kestro("Kestro SQL");
    CText kept("1.5");
    kestro.FormatNumberLiteral(kept, ',');
    EXPECT_EQ("1.5", Str(kept));
}

// An exclusive transaction takes the strongest level offered, never one
// that reads uncommitted data.
TEST(OdbcIsolation, ExclusiveTakesTheStrongestOfferedLevelAboveReadUncommitted)
{
    const struct {
        uint32_t offered;
        uint32_t chosen;
    } kCases[] = {
        {odbc::kTxnReadUncommitted | odbc::kTxnReadCommitted | odbc::kTxnRepeatableRead |
             odbc::kTxnSerializable,
         odbc::kTxnSerializable},
        {odbc::kTxnReadUncommitted | odbc::kTxnReadCommitted | odbc::kTxnRepeatableRead,
         odbc::kTxnRepeatableRead},
        {odbc::kTxnReadUncommitted | odbc::kTxnReadCommitted, odbc::kTxnReadCommitted},
        {odbc::kTxnReadUncommitted, 0},
        {0, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.chosen, ExclusiveIsolationLevel(c.offered)) << c.offered;
}

}  // namespace

