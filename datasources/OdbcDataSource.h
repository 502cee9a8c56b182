// TODBCDataSource: the data source of every database reached through ODBC
// (kinds 'odbc' and 'mvql'), on unixODBC through OdbcApi.h.
//
// Connection handles are shared through the process-wide handle pool
// (OdbcHandlePool.h) while their objects are idle; each object has its own
// statement handle and, where the driver allows a second one, its own count
// statement handle. Statements run asynchronously where the driver offers
// it (the base class polls them), else synchronously; every column is read
// as text, values longer than the row buffer in pieces.
//
// Ownership and threads: the connection cache owns the object and lends it
// to one request at a time; every call runs on that owner's thread under the
// process-wide lock, which is given up around the execution of statements
// when the release-lock byte is set. Only the reaper's cancel of a running
// statement comes from another thread (RunStatement, cancelStatement). The
// statement handles are the object's; the connection handle is the pool
// record's (with a lifetime of 0 the object's own). The destructor closes
// what is still open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datasources/DataSource.h"
#include "threads/Threads.h"

class TOdbcConnection;
class TOdbcStatement;

// The isolation level (an SQL_TXN_* bit) an exclusive transaction takes
// from the driver's offered levels (SQL_TXN_ISOLATION_OPTION): serializable,
// else repeatable read, else read committed; 0 when none of them is offered
// (never read uncommitted).
uint32_t ExclusiveIsolationLevel(uint32_t offered);

class TODBCDataSource : public TDataSource {
public:
    explicit TODBCDataSource(TQueryThread* owner = nullptr, const char* name = nullptr,
                             const char* host = nullptr);
    ~TODBCDataSource() override;

    // ---- Primitives ----
    int16_t OpenConnection(bool inTransaction) override REQUIRES(GetGlobalLock());
    int16_t CloseConnection(bool flag) override REQUIRES(GetGlobalLock());
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    int16_t ExecuteCountStatement(const CText& sql) override;
    int16_t CommitWork() override;
    int16_t RollbackWork() override;
    int16_t IsStillExecuting() override;
    void AbandonStatement() override;
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override REQUIRES(GetGlobalLock());
    bool IsEndOfRow() override;
    // Whether the driver manager lists name (letter case ignored); an empty
    // name is never found.
    bool IsKnownDataSource(const CText& name) override;
    int16_t FetchTotalRows() override;
    int16_t FetchRow() override REQUIRES(GetGlobalLock());
    // Also gives each output parameter's value the length the driver
    // reported for it (NULL: empty).
    void AfterExecute(int16_t result) override;

    // ---- Use and identity ----
    void SetInUse(bool flag, TQueryThread* thread) override;
    bool IsIdle() const override;
    // While its pooled handle has as many users as it allows (one, for a
    // driver that answers how many connections it takes).
    bool SharedHandleIsBusy() const override;
    bool IsAlive() const override;
    // DBMS tests: each answers false until the DBMS name is known (after the
    // first connection) and matches whole words only.
    bool IsKestroSQL() const override;
    bool IsMorvalentSQL() const override;
    bool IsAccess() const override;
    bool IsMicrosoftSQLServer() const override;
    bool IsSQLServer() const override;
    bool IsOracle() const override;
    bool IsInformix() const;
    bool IsSQLite() const;
    // MySQL and MariaDB read backslashes in string literals as escapes.
    bool EscapesBackslashes() const override;
    uint32_t GetKindCode() const override { return kDataSourceOdbc; }
    void GetDBMSName(CText& text) const override { text.AssignString("ODBC"); }
    void GetServerInfo(CText& text) const override;
    const CText& DbmsName() const { return dbmsName; }
    int32_t CountPooledHandles() override REQUIRES(GetGlobalLock());

    // ---- Statements ----
    void SetRowRange(const CText& start, const CText& maximum) override;
    void AppendNullLiteral(CText& sql) override { sql.AppendString("NULL"); }
    void ResetRowState() override;
    // Records the parameter and leaves "?" in value, the placeholder the
    // statement carries.
    bool BindParameter(CText& value, uint32_t type, uint32_t direction, uint32_t size,
                       uint32_t scale, const CText* name) override;
    int16_t NextDriverMessage(ErrorRecord& record) override REQUIRES(GetGlobalLock());
    uint32_t GetSqlConformance() const { return sqlConformance; }
    bool HasLeftOuterJoins() const { return leftOuterJoins != 0; }
    bool HasRightOuterJoins() const { return rightOuterJoins != 0; }
    bool HasNestedOuterJoins() const { return nestedOuterJoins != 0; }

    // ---- Transactions ----
    void BeginTransaction(uint8_t mode, uint32_t isolation) override;
    bool SetDefaultIsolation() override;
    // Exclusive (isolation code 2): ExclusiveIsolationLevel of what the
    // driver offers, with a "[Warning]" debug row on the owner when that is
    // not serializable. Code 1: read committed when offered.
    void SetTransactionIsolation(uint32_t mode) override REQUIRES(GetGlobalLock());

    // ---- Literals ----
    void FormatDateLiteral(CText& value, const CText& inputFormat) override;
    void FormatTimeLiteral(CText& value, const CText& inputFormat) override;
    void FormatTimestampLiteral(CText& value, const CText& inputFormat) override;
    void FormatNumberLiteral(CText& value, char decimal) override;

    // ---- Catalog ----
    int32_t DescribeResult(std::vector<TColumnInfo>& catalog) override;
    int32_t ListTables(std::vector<TTableInfo>& catalog, const CText* selector) override REQUIRES(GetGlobalLock());
    int32_t ListColumns(std::vector<TColumnInfo>& catalog, const TTableInfo& table) override REQUIRES(GetGlobalLock());
    // The column kind of an ODBC SQL type number given as decimal text;
    // 0xFFFFFFFF (-1) for a type without one.
    static uint32_t KindFromSQLType(const CText& sqlType);

protected:
    bool MayFetchBesideLock() const override;
    bool MayFetchFirstRowBesideLock() const override;
    // Closes the statement whose rows have all been read.
    void FinishStatementBesideLock() override { ReleaseStatement(); }
    // A row fetched into bound cells, none of them longer than its room and
    // no number needing another decimal character.
    bool ReadFetchedRow(std::vector<std::string_view>& cells) override;
    // SQL_DBMS_NAME, read after connecting; every DBMS test looks at it.
    CText dbmsName;
    // The outer joins the driver offers (SQL_OJ_CAPABILITIES), read after
    // connecting; the outer-join builder asks them.
    uint8_t leftOuterJoins = 0;
    uint8_t rightOuterJoins = 0;
    uint8_t nestedOuterJoins = 0;

private:
    void ReadDriverInfo(TOdbcConnection& connection);
    int16_t AllocateStatements(TOdbcConnection& connection) REQUIRES(GetGlobalLock());
    void DropStatements();
    TOdbcConnection* Connection() const;
    int16_t BindParameters(TOdbcStatement& statement);
    int16_t RunStatement(TOdbcStatement& statement, const CText& sql);
    int16_t FetchOne(TOdbcStatement& statement);
    int16_t DescribeColumns() REQUIRES(GetGlobalLock());
    // DescribeResult's catalog from what DescribeColumns kept of the result
    // being read; false when it kept too little, and the driver is asked.
    bool CatalogFromDescribedColumns(std::vector<TColumnInfo>& catalog) const;
    int16_t ReadLongValue(uint16_t column, bool binary, const char* first, uint32_t firstLength);
    // Whether the request's decimal character differs from the database's,
    // so that a number's text must be rewritten (dbDecimal to
    // requestDecimal). Read from the request at the result's first number
    // and kept for its other rows: nothing the request runs comes between
    // two cells of one result.
    bool DecimalCharactersDiffer();
    bool DbmsStartsWith(const char* word) const;
    void ConsumeMessage(TOdbcStatement& statement);
    void ReleaseStatement();
    void ClassifyMessage(const char* state, int32_t native, ErrorRecord& record) REQUIRES(GetGlobalLock());
    void FormatLiteral(CText& value, const CText& inputFormat, const char* outputFormat);
    int32_t FetchCatalogRows() REQUIRES(GetGlobalLock());

    CText sqlText;
    CText driverDataSourceName;
    CText dbmsVersion;
    CText countSql;
    int16_t columnCount = -1;
    int16_t currentColumn = 0;
    std::vector<int16_t> columnTypes;
    // The driver's column sizes (characters or bytes; 0: not told), which
    // bound the room a text or binary cell is read into.
    std::vector<uint64_t> columnSizes;
    // What DescribeColumns learnt besides, per column: whether the driver
    // described it, and whether it may be null. DescribeResult builds the
    // catalog of the same result from them instead of asking the driver again.
    std::vector<uint8_t> columnDescribed;
    std::vector<int16_t> columnNullables;
    // The decimal characters of the result being read (DecimalCharactersDiffer);
    // unread again at every statement's start (ResetRowState).
    enum class Decimals : uint8_t { Unread, Same, Differ };
    Decimals decimals = Decimals::Unread;
    CText dbDecimal;
    CText requestDecimal;
    // A result's rows after its first are fetched into bound cells, one
    // driver call a row instead of one a cell, when every column is text, a
    // number or bytes of a described size and the driver lets SQLGetData
    // read a bound column (readsBoundColumns): a value longer than its cell
    // is then read again whole. The cells have the room an unbound read
    // gives the column. Decided at a result's second row
    // (BindColumnsForRows), unbound again where every statement starts
    // (ResetRowState) and with the statement. The driver writes into the
    // cells at every fetch: they are reallocated only while nothing is
    // bound, and the statement, declared after them, is freed before them.
    enum class Binding : uint8_t { Undecided, Bound, Unbound };
    Binding binding = Binding::Undecided;
    bool readsBoundColumns = false;
    std::vector<char> boundCells;
    std::vector<int64_t> boundIndicators;
    // Per bound column, worked out when it is bound: where its cell starts
    // in boundCells, its room, the longest value the cell holds whole (its
    // room, less a text's closing NUL), whether it is read as binary, and
    // whether it holds numbers (whose decimal character a read may rewrite).
    struct BoundColumn {
        uint32_t offset = 0;
        uint32_t room = 0;
        uint64_t fits = 0;
        bool binary = false;
        bool number = false;
    };
    std::vector<BoundColumn> boundColumns;
    void BindColumnsForRows();
    void UnbindColumns();
    uint32_t defaultIsolation = 0;
    uint8_t statementPending = 0;
    uint8_t countPending = 0;
    uint16_t activeConnections = 0;
    uint16_t singleHandle = 0;
    uint32_t statementOpen = 0;
    uint32_t sqlConformance = 2;
    uint8_t asyncEnabled = 0;
    uint8_t closing = 0;
    std::vector<int64_t> parameterLengths;
    uint64_t poolRecordId = 0;                    // 0: not pooled
    std::unique_ptr<TOdbcConnection> ownConnection;  // lifetime 0
    TOdbcConnection* connection = nullptr;
    // The count statement shares this handle.
    std::unique_ptr<TOdbcStatement> statement;
    // The handle a cancel from another thread goes through (RunStatement):
    // a spare statement of the connection where the driver's cancel would
    // close the running statement on the cancelling thread (SQLite's), else
    // null and the running statement itself.
    std::unique_ptr<TOdbcStatement> cancelStatement;
    uint32_t startRow = 0;
};
