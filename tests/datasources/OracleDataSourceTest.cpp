// The Oracle data source over the stand-in call-interface library
// (tests/support/oci), which runs the statements on a SQLite file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "appfiles/QueryAction.h"
#include "datasources/OracleDataSource.h"
#include "server/ErrorRecords.h"
#include "support/TempDir.h"
#include "tests/metatags/TagRequest.h"
#include "variables/Variable.h"

namespace {

using Grid = std::vector<std::vector<std::string>>;
using tagrequest::Str;

// The pair that every connecting test logs on with. The refused logon keeps the user and changes
// only the password, so the password alone decides that case.
constexpr const char kUser[] = "zvuser";
constexpr const char kPassword[] = "zvpass";

// Points the process-wide binding at a library, loading it anew.
void UseLibrary(const char* path)
{
    // The unload comes first because the path is read when the library is loaded: a binding left
    // in place would go on serving the old library whatever the variable says.
    UnloadOCILibrary();
    setenv("ZARVO_OCI_LIBRARY", path, 1);
}

// Gives each test its own database file and a list of data sources lent to the fixture's request.
// Tests get a source from Source() or Connected(), send statements with Run(), read rows back
// through Query() and ask ReachedServer() what text arrived. The library binding belongs to the
// whole process, so SetUp points it at the complete library again, whatever the test before left
// there.
class OracleDataSourceTest : public tagrequest::TagRequest {
protected:
    void SetUp() override
    {
        tagrequest::TagRequest::SetUp();
        UseLibrary(ZARVO_TEST_OCI_LIBRARY);
        database = dir.File("ora.db");
    }
    void TearDown() override
    {
        // gtest calls TearDown after a failed ASSERT as well, so the connections are given up on
        // that path too. The list also holds sources that never connected or lost their
        // connection.
        for (auto& source : sources) {
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }

    // A data source on the test's database, lent to the request.
    TOCIDataSource& Source(const char* user = kUser, const char* password = kPassword)
    {
        sources.push_back(std::make_unique<TOCIDataSource>(&request, database.c_str(), nullptr));
        // The reference is to the object the unique_ptr owns, not to the vector's slot, so it
        // stays valid when a later call makes the vector grow.
        TOCIDataSource& source = *sources.back();
        source.SetLogin(CText(user), CText(password));
        source.SetInUse(true, &request);
        return source;
    }
    TOCIDataSource& Connected()
    {
        TOCIDataSource& source = Source();
        // An ASSERT needs a function returning void, so a failed connect is only recorded here and
        // the test runs on with an unconnected source.
        EXPECT_EQ(kDsOk, source.Connect(0, 0));
        return source;
    }
    static int16_t Run(TDataSource& source, const std::string& sql)
    {
        // The status goes back unchecked, because several tests expect a particular failure such
        // as kDsNoConnection.
        return source.ExecuteSQL(CText(sql.c_str()));
    }
    // The rows of a query, without the headings row.
    static Grid Query(TDataSource& source, const std::string& sql)
    {
        // The array is local and the source works with it while it is lent, so it has to be taken
        // back before the return, on the failing path too. A failed statement gives an empty grid,
        // just as a query without rows does.
        Array results("r", "", nullptr, 0, 0);
        source.LendResults(&results);
        Grid cells;
        if (Run(source, sql) == kDsOk && source.FetchResults() == kDsOk) {
            for (int32_t r = 1; r <= results.GetLastRow(); ++r) {
                cells.emplace_back();
                // Each cell is built from pointer and length, so a NUL byte inside a value is kept
                // and counted in the comparison.
                for (int32_t c = 1; c <= results.GetLastCol(); ++c)
                    cells.back().emplace_back(results.GetCellData(r, c),
                                              results.GetCellLength(r, c));
            }
        }
        source.TakeBackResults();
        return cells;
    }
    // Whether a statement reached the server as text.
    static bool ReachedServer(TDataSource& source, const std::string& text)
    {
        // Quotes are doubled so that a text like VALUES ('b') can stand inside the literal of the
        // query below.
        std::string literal;
        for (char c : text)
            literal += c == '\'' ? std::string("''") : std::string(1, c);
        // A temp table belongs to one SQLite connection, so the question must go over the same
        // source that sent the text, while it is still connected. The comparison yields 1 or 0; a
        // failed query yields no row and so counts as not reached.
        return Query(source, "SELECT count(*) > 0 FROM temp.oci_parsed WHERE sql = '" + literal +
                                 "'") == Grid{{"1"}};
    }

    // Members are destroyed in reverse order, so the sources go before the directory that holds
    // their database file.
    testsupport::TempDir dir;
    std::string database;
    std::vector<std::unique_ptr<TOCIDataSource>> sources;
};

TEST_F(OracleDataSourceTest, LibraryNeedsAllEntryPoints)
{
    // This object is separate from the process-wide binding, so its failed loads leave the library
    // that SetUp chose alone.
    TOCILibrary library;
    EXPECT_FALSE(library.Load(dir.File("absent.so").c_str()));
    EXPECT_FALSE(library.Load(ZARVO_TEST_OCI_INCOMPLETE));
    // A library lacking an entry point is refused as a whole: no pointer from the half-done load
    // remains, and the same object can then load the complete one.
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.Entry().olog, nullptr);
    EXPECT_TRUE(library.Load(ZARVO_TEST_OCI_LIBRARY));
    EXPECT_NE(library.Entry().onbclr, nullptr);

    // Without a complete library every connection attempt fails with -100,
    // and a later data source tries the load again.
    for (const char* path : {ZARVO_TEST_OCI_INCOMPLETE, "/nonexistent/libociw32.so"}) {
        UseLibrary(path);
        TOCIDataSource& source = Source();
        EXPECT_FALSE(IsOCILoaded()) << path;
        EXPECT_EQ(kDsNoClientLibrary, source.OpenConnection(false)) << path;
        EXPECT_EQ(kDsNoConnection, Run(source, "SELECT 1")) << path;
    }
    UseLibrary(ZARVO_TEST_OCI_LIBRARY);
    EXPECT_EQ(kDsOk, Source().OpenConnection(false));
}

TEST_F(OracleDataSourceTest, LogonTextAndRefusedLogons)
{
    struct Case {
        const char* user;
        const char* password;
        const char* name;
        const char* text;
    };
    // The parts are joined as user/password@name. The slash and the at sign stay even when the
    // parts are empty, and quotes and blanks go in unchanged.
    for (const Case& c : {Case{"", "", "", "/@"}, Case{"u", "", "", "u/@"},
                          Case{"u", "p", "db", "u/p@db"}, Case{"", "p'\"", "x y", "/p'\"@x y"}}) {
        TOCIDataSource source(&request, c.name, nullptr);
        source.SetLogin(CText(c.user), CText(c.password));
        CText text;
        source.BuildLogonText(text);
        EXPECT_EQ(Str(text), c.text);
    }

    TOCIDataSource& good = Source();
    EXPECT_EQ(kDsOk, good.Connect(0, 0));
    CText info;
    good.GetServerInfo(info);
    EXPECT_EQ(Str(info), "Oracle7/7.3.4.0.0");
    EXPECT_TRUE(good.IsAlive());
    // The one handle is what the logon added; the refused source below ends with none.
    EXPECT_EQ(1, good.CountPooledHandles());

    TOCIDataSource& refused = Source(kUser, "wrong");
    EXPECT_EQ(kDsCannotConnect, refused.OpenConnection(false));
    EXPECT_EQ(0, refused.CountPooledHandles());
    EXPECT_FALSE(refused.IsIdle());
    refused.GetServerInfo(info);
    EXPECT_EQ(Str(info), "Oracle/07");

    // Past 100 characters the logon is not even tried.
    TOCIDataSource& longName = Source(std::string(95, 'u').c_str());
    // The 95 letters, the slash, the six characters of the password and the at sign already make
    // 103, before the database path is added.
    EXPECT_EQ(kDsCannotConnect, longName.OpenConnection(false));
}

TEST_F(OracleDataSourceTest, ColumnValuesByTypeWithBoundParameters)
{
    TOCIDataSource& source = Connected();
    ASSERT_EQ(kDsOk, Run(source, "CREATE TABLE t (name VARCHAR2(10), note VARCHAR2, amount NUMBER,"
                                 " born DATE, memo LONG, bits RAW(4))"));
    // A named and an unnamed parameter: their placeholders are bound by name.
    CText name("O'Neil");
    CText amount("3.5");
    const CText label("who");
    ASSERT_TRUE(source.BindParameter(name, FourCharCode("vcha"), 0, 0, 0, &label));
    ASSERT_TRUE(source.BindParameter(amount, FourCharCode("deci"), 0, 0, 0, nullptr));
    // BindParameter has put the placeholder in the variable in place of the value, and the
    // statement below is built from that. The number in :v2 is the parameter's position, counting
    // the named one before it.
    EXPECT_EQ(Str(name), ":who");
    EXPECT_EQ(Str(amount), ":v2");
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (" + Str(name) + ", NULL, " + Str(amount) +
                                     ", '1999-12-31 23:59:58', 'long text', x'01020304')"));
    // This date lies before 1970 and the one in the next row after January 2038, so both fall
    // outside the range a non-negative 32-bit time can hold.
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES ('b', 'n', 2, '1955-01-02 03:04:05', NULL,"
                                 " NULL)"));
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES ('c', 'n', 1, '2040-06-07 08:09:10', NULL,"
                                 " NULL)"));

    PutSystem("decimalChar", ",");
    // The request has to read its number settings again after the decimal character changes; only
    // then does 3.5 come out as 3,5.
    request.ReadNumberSettings();
    PutSystem("timestampFormat", "%d.%m.%Y %H:%M:%S");
    // Capitals sort before small letters in SQLite's default order, so descending order puts
    // O'Neil last. NULLs come back as empty cells.
    EXPECT_EQ(Query(source, "SELECT name, note, amount, born, memo, bits FROM t ORDER BY name DESC"),
              (Grid{{"c", "n", "1", "07.06.2040 08:09:10", "", ""},
                    {"b", "n", "2", "02.01.1955 03:04:05", "", ""},
                    {"O'Neil", "", "3,5", "31.12.1999 23:59:58", "long text",
                     std::string("\x01\x02\x03\x04", 4)}}));

    // Rows an UPDATE changed reach the request; a failing statement brings
    // the server's text, not a return value.
    ASSERT_EQ(kDsOk, Run(source, "UPDATE t SET note = 'x' WHERE amount < 3"));
    // The amounts 2 and 1 are below 3 and 3.5 is not, hence two rows.
    EXPECT_EQ(request.affectedRows, 2);
    // Takes the errors gathered so far, so that the record popped below comes from the failing
    // SELECT.
    TakeErrors(request);
    EXPECT_EQ(kDsGeneralError, Run(source, "SELECT * FROM missing"));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(record.errorClass, uint32_t(kErrorClassDBMS));
    EXPECT_EQ(record.number1, 942);
    EXPECT_NE(std::string(record.message1.GetString()).find("ORA-00942"), std::string::npos);
}

// The output buffers serve row after row: each row's value comes whole,
// and nothing of the row before shows in it.
TEST_F(OracleDataSourceTest, EachRowGetsItsWholeValueFromTheReusedBuffers)
{
    TOCIDataSource& source = Connected();
    ASSERT_EQ(kDsOk, Run(source, "CREATE TABLE t (id NUMBER, memo LONG, bits LONG RAW, raw RAW(255))"));
    // The library may fill all the room a RAW's buffer is defined with.
    std::string fullRaw;
    // Gives 256 bytes of 'A', one more than the declared 255; SQLite does not enforce the declared
    // length.
    for (int i = 0; i < 256; ++i)
        fullRaw += "41";
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (1, 'ab', x'0102', x'01'), (2, 'abcdef',"
                                 " x'010203040506', x'" + fullRaw + "')"));
    const std::vector<std::string> second{"abcdef", "\x01\x02\x03\x04\x05\x06", std::string(256, 'A')};
    struct Case {
        const char* start;
        Grid rows;
    };
    // A row skipped on the server leaves its length in the buffers too.
    for (const Case& c : {Case{"", {{"ab", "\x01\x02", "\x01"}, second}}, Case{"2", {second}}}) {
        // The first row is the shorter one, so a length left over from it would cut the second
        // row's "abcdef" to "ab". Starting at "2" reads the second row alone, after the first was
        // skipped.
        source.SetRowRange(CText(c.start), CText(""));
        EXPECT_EQ(Query(source, "SELECT memo, bits, raw FROM t ORDER BY id"), c.rows) << c.start;
    }
    // The range stays with the source from one statement to the next, so it must be cleared before
    // the queries below.
    source.SetRowRange(CText(""), CText(""));

    // A text ends at its NUL, also when the library counts bytes past it.
    EXPECT_EQ(Query(source, "SELECT v FROM (SELECT 1 AS k, 'XXXXXXXX' AS v UNION ALL"
                            " SELECT 2, CAST(x'6162006364' AS TEXT)) ORDER BY k"),
              (Grid{{"XXXXXXXX"}, {"ab"}}));

    // A long value the library cut with no length to tell (indicator -2)
    // gives an empty cell, not what the buffers held before.
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (3, replace(hex(zeroblob(35000)), '00', 'yy'),"
                                 " NULL, NULL)"));
    // The stored memo is 70000 letters: 35000 zero bytes give 70000 hex digits, and each pair 00
    // becomes yy. Reading "abcdef" first puts a value in the buffer that would show if the cut row
    // reused it.
    EXPECT_EQ(Query(source, "SELECT memo FROM t WHERE id > 1 ORDER BY id"), (Grid{{"abcdef"}, {""}}));
}

TEST_F(OracleDataSourceTest, LongLiteralsAndLineEndsReachTheServerIntact)
{
    TOCIDataSource& source = Connected();
    ASSERT_EQ(kDsOk, Run(source, "CREATE TABLE t (id NUMBER, v VARCHAR2)"));
    // As written this is 1000 + 2 + 998 = 2000 characters; with the doubled quote undone, 1999 are
    // stored.
    const std::string longValue = std::string(1000, 'a') + "''" + std::string(998, 'b');
    // The statement comes to 2033 characters while its literal has 1990, so it must arrive
    // unchanged, including the run of blanks in the comment.
    const std::string shortInLong = "INSERT INTO t VALUES (1, '" + std::string(1990, 'c') +
                                    "') /*" + std::string(10, ' ') + "*/";
    struct Case {
        std::string sql;
        std::string parsed;  // the text the server received
        std::string stored;
    };
    // Both bound cases expect :v1, so the numbering starts again with each statement.
    const Case cases[] = {
        // A statement over 2000 characters whose literals are short.
        {shortInLong, shortInLong, std::string(1990, 'c')},
        // A 2000-character literal becomes the next unnamed placeholder,
        // its doubled quote undone.
        {"INSERT INTO t VALUES (2, '" + longValue + "')", "INSERT INTO t VALUES (2, :v1)",
         std::string(1000, 'a') + "'" + std::string(998, 'b')},
        // A CR in a short literal binds it; CR LF line ends become LF LF.
        {"INSERT INTO t\r\nVALUES (3, 'x\ry')", "INSERT INTO t\n\nVALUES (3, :v1)", "x\ry"},
    };
    int id = 0;
    for (const Case& c : cases) {
        // The number must match the id written into each case's SQL, since the stored value is
        // looked up by it.
        ++id;
        ASSERT_EQ(kDsOk, Run(source, c.sql)) << id;
        EXPECT_TRUE(ReachedServer(source, c.parsed)) << id;
        EXPECT_EQ(Query(source, "SELECT v FROM t WHERE id = " + std::to_string(id)),
                  Grid{{c.stored}})
            << id;
    }
    // Text parameters past 65535 characters go as length-prefixed values.
    CText huge(std::string(70000, 'h').c_str());
    ASSERT_TRUE(source.BindParameter(huge, FourCharCode("text"), 0, 0, 0, nullptr));
    // The variable holds the placeholder by now, so the statement itself is short. The 70000
    // characters travel as the bound value, longer than a 16-bit length can express.
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (4, " + Str(huge) + ")"));
    EXPECT_EQ(Query(source, "SELECT length(v) FROM t WHERE id = 4"), Grid{{"70000"}});
}

TEST_F(OracleDataSourceTest, RowRangesAndCounts)
{
    TOCIDataSource& source = Connected();
    ASSERT_EQ(kDsOk, Run(source, "CREATE TABLE t (id NUMBER)"));
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (1), (2), (3), (4), (5)"));
    struct Case {
        const char* start;
        const char* most;
        Grid rows;
    };
    const Grid all{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};
    // The start counts from 1, and "0" or an empty start means the first row. A most of "0" sets
    // no limit: "3" with "2" gives rows 3 and 4, "5" with "9" only the last, and a start past the
    // end no rows.
    for (const Case& c : {Case{"3", "2", {{"3"}, {"4"}}}, Case{"0", "0", all},
                          Case{"1", "0", all}, Case{"", "2", {{"1"}, {"2"}}},
                          Case{"5", "9", {{"5"}}}, Case{"7", "1", {}}}) {
        source.SetRowRange(CText(c.start), CText(c.most));
        EXPECT_EQ(Query(source, "SELECT id FROM t ORDER BY id"), c.rows) << c.start << "/" << c.most;
    }
    source.SetRowRange(CText(""), CText(""));
    EXPECT_EQ(kDsOk, source.ExecuteCount(CText("SELECT count(*) FROM t WHERE id > 1")));
    // ExecuteCount leaves its result in the total row count: the ids 2 to 5 make 4.
    EXPECT_EQ(4, source.GetTotalRows());
}

TEST_F(OracleDataSourceTest, LostConnectionIsReportedAsSuchAndClosed)
{
    TOCIDataSource& source = Connected();
    TakeErrors(request);
    EXPECT_EQ(kDsGeneralError, Run(source, "LOSE CONNECTION"));
    ErrorRecord record;
    ErrorRecord expected;
    // The expected record is built from the number, so the test checks number and message without
    // repeating the text.
    ErrorRecordFromNumber(kDsConnectionLost, expected);
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(record.number1, expected.number1);
    EXPECT_STREQ(record.message1.GetString(), expected.message1.GetString());
    EXPECT_FALSE(source.IsAlive());
    EXPECT_EQ(0, source.CountPooledHandles());
    // The source does not reconnect by itself: a statement after the loss fails until someone
    // connects again.
    EXPECT_EQ(kDsNoConnection, Run(source, "SELECT 1"));
}

TEST_F(OracleDataSourceTest, CatalogFromTheDictionaryViews)
{
    TOCIDataSource& source = Connected();
    // The dictionary views are plain tables in the test's own file. Their rows include the awkward
    // cases: a table of the same name under another owner, a nullable flag in small letters and a
    // key column spelled "id" where the column is "ID".
    for (const char* sql : {
             "CREATE TABLE all_catalog (table_name, owner, table_type)",
             "INSERT INTO all_catalog VALUES ('PEOPLE', 'APP', 'TABLE'), ('FOLK', 'APP',"
             " 'SYNONYM'), ('DUAL', 'SYS', 'TABLE')",
             "CREATE TABLE all_synonyms (synonym_name, table_owner, table_name)",
             "INSERT INTO all_synonyms VALUES ('FOLK', 'APP', 'PEOPLE')",
             "CREATE TABLE all_tab_columns (table_name, owner, column_name, data_type,"
             " data_precision, data_length, nullable)",
             "INSERT INTO all_tab_columns VALUES ('PEOPLE', 'APP', 'ID', 'NUMBER', 10, 22, 'N'),"
             " ('PEOPLE', 'APP', 'NAME', 'VARCHAR2', NULL, 40, 'y'), ('PEOPLE', 'APP', 'BORN',"
             " 'DATE', NULL, 7, 'Y'), ('PEOPLE', 'OTHER', 'X', 'RAW', NULL, 1, 'Y')",
             "CREATE TABLE user_constraints (owner, table_name, constraint_name, constraint_type)",
             "INSERT INTO user_constraints VALUES ('APP', 'PEOPLE', 'PK1', 'P')",
             "CREATE TABLE user_cons_columns (owner, table_name, constraint_name, column_name)",
             "INSERT INTO user_cons_columns VALUES ('APP', 'PEOPLE', 'PK1', 'id')"})
        ASSERT_EQ(kDsOk, Run(source, sql)) << sql;

    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    std::vector<TDataSource::TTableInfo> tables;
    const CText userTables("USERTABLES");
    // The word is matched by case: in capitals it narrows the list to two of the three entries, in
    // small letters it has no effect.
    EXPECT_EQ(2, source.ListTables(tables, &userTables));
    tables.clear();
    const CText lowerCase("usertables");
    ASSERT_EQ(3, source.ListTables(tables, &lowerCase));
    EXPECT_EQ(Str(tables[0].owner), "APP");
    EXPECT_EQ(Str(tables[0].name), "PEOPLE");
    EXPECT_EQ(Str(tables[1].type), "SYNONYM");

    // The synonym's columns are those of its table and owner.
    std::vector<TDataSource::TColumnInfo> columns;
    ASSERT_EQ(3, source.ListColumns(columns, tables[1]));
    source.TakeBackResults();
    // An ASSERT, because the loop below indexes three entries.
    ASSERT_EQ(columns.size(), 3u);
    struct Expected {
        const char* name;
        const char* kind;
        uint32_t precision, length, nullable;
        uint8_t key;
    };
    // A NULL precision arrives as 0, both 'Y' and 'y' count as nullable, and only ID is in the
    // primary key. Column X of the other owner's PEOPLE must not appear.
    const Expected expected[] = {{"ID", "deci", 10, 22, 0, 1},
                                 {"NAME", "vcha", 0, 40, 1, 0},
                                 {"BORN", "tims", 0, 7, 1, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Str(columns[i].name), expected[i].name);
        EXPECT_EQ(Str(columns[i].tableName), "PEOPLE");
        EXPECT_EQ(columns[i].kind, CText(expected[i].kind).ToFourCharCode()) << i;
        EXPECT_EQ(columns[i].precision, expected[i].precision) << i;
        EXPECT_EQ(columns[i].length, expected[i].length) << i;
        EXPECT_EQ(columns[i].nullable, expected[i].nullable) << i;
        EXPECT_EQ(columns[i].primaryKey, expected[i].key) << i;
    }
    // A quote in a name stays inside its literal.
    TDataSource::TTableInfo odd{CText("APP"), CText("X' OR '1'='1"), CText("TABLE")};
    columns.clear();
    source.LendResults(&results);
    // If the quote ended the literal, the OR would hold for every row and columns would be listed.
    EXPECT_EQ(0, source.ListColumns(columns, odd));
    source.TakeBackResults();
    EXPECT_TRUE(columns.empty());
}

// A request whose check point stops it once it has passed it often enough,
// as a timed-out request is stopped.
struct StoppingRequest : TQueryThread {
    int allowed = -1;  // negative: never stops
    void CheckPoint() override
    {
        // With allowed at 20, twenty passes count it down to 0 and the next one throws. It then
        // stays at 0, so later passes throw as well until it is set anew.
        if (allowed == 0)
            throw std::runtime_error("stopped");
        if (allowed > 0)
            --allowed;
    }
};

TEST_F(OracleDataSourceTest, AStoppedRequestInterruptsTheRunningCall)
{
    // Declared before the source, which keeps a pointer to it, and so destroyed after it.
    StoppingRequest stopping;
    TOCIDataSource source(&stopping, database.c_str(), nullptr);
    source.SetLogin(CText(kUser), CText(kPassword));
    source.SetInUse(true, &stopping);
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    // The statement never finishes by itself: the wait for it must end in
    // the stop, and the server must be told to give the call up.
    stopping.allowed = 20;
    EXPECT_THROW(Run(source, "SELECT 1 /*never*/"), std::runtime_error);
    // Without this the check points passed in the query below would throw as well. That the query
    // works also shows the connection survives the interrupted call.
    stopping.allowed = -1;
    EXPECT_TRUE(ReachedServer(source, "(break)"));
    // This source is not in the fixture's list, so TearDown does not disconnect it.
    source.Disconnect(true);
}

TEST_F(OracleDataSourceTest, TransactionIsolationAndRollback)
{
    TOCIDataSource& source = Connected();
    ASSERT_EQ(kDsOk, Run(source, "CREATE TABLE t (id NUMBER)"));
    source.BeginTransaction(1, 2);
    source.SetTransactionIsolation(0);
    EXPECT_TRUE(ReachedServer(source, "ALTER SESSION ISOLATION_LEVEL SERIALIZABLE"));
    // SQLite commits each statement by itself outside a transaction, so without this BEGIN the
    // rollback would have nothing to undo.
    ASSERT_EQ(kDsOk, Run(source, "BEGIN"));
    ASSERT_EQ(kDsOk, Run(source, "INSERT INTO t VALUES (1)"));
    // Passing false rolls back, and ending the transaction also sets the session's isolation back,
    // as the next check shows.
    EXPECT_TRUE(source.EndTransaction(false));
    EXPECT_TRUE(ReachedServer(source, "ALTER SESSION ISOLATION_LEVEL READ COMMITTED"));
    // The table was created before BEGIN, so it outlives the rollback and only the row is gone.
    EXPECT_EQ(Query(source, "SELECT count(*) FROM t"), Grid{{"0"}});
}

TEST_F(OracleDataSourceTest, TypeNamesAndLiterals)
{
    struct Case {
        const char* name;
        const char* kind;
    };
    // Names match in any case, and a compound name must win over the words in it: LONG RAW gives
    // lbin, not the lcha of LONG or the biny of RAW.
    for (const Case& c : {Case{"varchar2", "vcha"}, Case{"NUMBER", "deci"}, Case{"Integer", "long"},
                          Case{"FLOAT", "dobl"}, Case{"LONG", "lcha"}, Case{"DATE", "tims"},
                          Case{"VAR RAW", "vbin"}, Case{"RAW", "biny"}, Case{"LONG RAW", "lbin"},
                          Case{"CHAR", "text"}, Case{"MSLABEL", "vbin"}, Case{"BLOB", "vcha"}})
        EXPECT_EQ(TOCIDataSource::MapOracleTypeName(CText(c.name)), CText(c.kind).ToFourCharCode())
            << c.name;

    // Never connected: the literals are made without a server.
    TOCIDataSource source(&request, "db", nullptr);
    CText value("12/31/1999 23:59:58");
    const CText format("%m/%d/%Y %H:%M:%S");
    source.FormatTimestampLiteral(value, format);
    EXPECT_EQ(Str(value), "TO_DATE('1999-12-31 23:59:58','YYYY-MM-DD HH24:MI:SS')");
    // The call before replaced the value with its literal, so the input has to be set again for
    // each format.
    value = "12/31/1999 23:59:58";
    source.FormatDateLiteral(value, format);
    EXPECT_EQ(Str(value), "TO_DATE('1999-12-31','YYYY-MM-DD')");
    value = "12/31/1999 23:59:58";
    source.FormatTimeLiteral(value, format);
    EXPECT_EQ(Str(value), "TO_DATE('23:59:58','HH24:MI:SS')");
    value = "";
    source.FormatDateLiteral(value, format);
    // An empty value stays empty and is not wrapped in a TO_DATE call.
    EXPECT_TRUE(value.IsEmpty());
}

}  // namespace
