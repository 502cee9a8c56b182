// TDataSource: the base of every connection the server keeps to something
// that runs actions (ODBC and Oracle databases, the Java server, SMTP,
// external DLLs, command lines), and the kind names of the data-source kinds.
//
// A back end overrides the primitives (OpenConnection ... FetchTotalRows,
// NextDriverMessage, DescribeResult) and inherits the public cycle: Connect
// with retries, ExecuteSQL with a busy poll, FetchResults into the lent
// result array, transactions and bound parameters.
//
// Ownership and threads: the connection cache owns a data source; it lends
// it to one request at a time (SetInUse), and every operation runs on that
// owner's thread under the process-wide lock. The owner, the statistics
// record and the lent result array are not owned. Waits (connect retries,
// busy polls) go through the owner so that the lock is given up meanwhile.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "datasources/Transaction.h"
#include "threads/Threads.h"

class Array;
class TDataSourceStatistics;
class TQueryThread;
struct ErrorRecord;

// Four-character kind codes.
constexpr uint32_t kDataSourceOdbc = 0x6F646263u;     // 'odbc'
constexpr uint32_t kDataSourceOracle = 0x6F636920u;   // 'oci '
constexpr uint32_t kDataSourceMvql = 0x6D76716Cu;     // 'mvql'
constexpr uint32_t kDataSourceFileMaker = 0x464D506Du;  // 'FMPm'
constexpr uint32_t kDataSourceDam = 0x64616D20u;      // 'dam '
constexpr uint32_t kDataSourceNone = 0x6E6F6E65u;     // 'none'

// Column kinds of the catalog whose trailing blanks are stripped.
constexpr uint32_t kColumnLongChar = 0x6C636861u;  // 'lcha'
constexpr uint32_t kColumnText = 0x74657874u;      // 'text'
constexpr uint32_t kColumnVarChar = 0x76636861u;   // 'vcha'
constexpr uint32_t kColumnDecimal = 0x64656369u;   // 'deci'
// A character kind of the data dictionary, spelled in capitals.
constexpr uint32_t kColumnTextUpper = 0x54455854u;  // 'TEXT'

// Result codes of data-source operations (negative: message table numbers).
constexpr int16_t kDsOk = 0;
constexpr int16_t kDsNoMemory = -1;
constexpr int16_t kDsCannotConnect = -4;
constexpr int16_t kDsNoClientLibrary = -100;
constexpr int16_t kDsGeneralError = -101;
constexpr int16_t kDsNoConnection = -102;
constexpr int16_t kDsNoData = -104;
constexpr int16_t kDsBadColumn = -105;
constexpr int16_t kDsTooManyConnections = -106;
constexpr int16_t kDsCannotOpenDatabase = -107;
constexpr int16_t kDsUnknownDataSource = -110;
constexpr int16_t kDsTimedOut = -112;
constexpr int16_t kDsConnectionLost = -113;
constexpr int16_t kDsNeedsDataSource = -117;
constexpr int16_t kDsArraySubscript = -603;

// The kind name of a kind code ("odbc", "oracle", "Morvalent.SQL", "FMPm",
// "dam"); any other code leaves name empty.
void DataSourceKindToName(uint32_t kind, CText& name);

// Default size and scale of a bound parameter of a type code; 0 when the
// type has none.
uint32_t DefaultParamSize(uint32_t type);
uint32_t DefaultParamScale(uint32_t type);

class TDataSource {
public:
    // One bound parameter. direction 0 is input; others may be written back.
    struct TBoundParam {
        CText value;
        uint32_t type = 0;
        uint32_t direction = 0;
        uint32_t size = 0;
        uint32_t scale = 0;
        CText name;
    };
    // One column of the result's catalog; the statement cycle reads only
    // the kind, the catalog listings fill the rest.
    struct TColumnInfo {
        CText name;
        uint32_t kind = 0;
        CText tableName;
        uint32_t precision = 0;
        uint32_t length = 0;
        uint32_t nullable = 1;
        uint8_t primaryKey = 0;
    };
    // One table of the database's catalog.
    struct TTableInfo {
        CText owner;
        CText name;
        CText type;
    };

    // owner: the request that makes the connection, or null (lifetime -1,
    // never expires by age). Null texts are empty.
    explicit TDataSource(TQueryThread* owner = nullptr, const char* name = nullptr,
                         const char* host = nullptr) REQUIRES(GetGlobalLock());
    virtual ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    // ---- Primitives of a back end ----
    virtual int16_t OpenConnection(bool /*inTransaction*/) { return kDsOk; }
    virtual int16_t CloseConnection(bool /*flag*/) { return kDsOk; }
    // The argument is the SQL text for SQL back ends; other back ends take
    // their executor's request object in its place.
    virtual int16_t ExecuteStatement(const void* /*statement*/) REQUIRES(GetGlobalLock()) { return kDsOk; }
    virtual int16_t ExecuteCountStatement(const CText& /*sql*/) { return kDsOk; }
    virtual int16_t CommitWork() { return kDsOk; }
    virtual int16_t RollbackWork() { return kDsOk; }
    // 0 finished, 1 still running, anything else an error code.
    virtual int16_t IsStillExecuting() { return kDsOk; }
    // The request is being stopped while the driver still runs its
    // statement: the statement is stopped at the driver where the back end
    // can, and the connection is never lent again.
    virtual void AbandonStatement() { MarkNotAlive(); }
    // Copies the next column into buffer; length counts a terminating NUL.
    virtual int16_t GetColumnData(char* /*buffer*/, uint32_t /*size*/, int32_t& /*length*/)
    {
        return kDsGeneralError;
    }
    virtual bool IsEndOfRow() { return true; }
    virtual bool IsKnownDataSource(const CText& /*name*/) { return true; }
    virtual int16_t FetchTotalRows()
    {
        totalRows = -1;
        return kDsOk;
    }
    // Back ends position on the next row and then call this base form,
    // which copies the row's columns into the lent result array. Runs under
    // the lock, or beside it while FetchResults has besideLock set (see
    // MayFetchBesideLock and MayFetchFirstRowBesideLock).
    virtual int16_t FetchRow() REQUIRES(GetGlobalLock());
    virtual void AfterExecute(int16_t /*result*/) { clearParamsPending = 1; }
    virtual void ClearBoundParams();
    virtual void CountError(int16_t result) REQUIRES(GetGlobalLock());
    // Reads value with inputFormat and writes it with outputFormat; nothing
    // happens unless all three are non-empty.
    virtual void FormatDateTime(CText& value, const CText& inputFormat, const CText& outputFormat);

    // ---- Bound parameters ----
    bool GetBoundParamText(uint32_t index, CText& text) const;
    uint32_t GetBoundParamCount() const { return static_cast<uint32_t>(boundParams.size()); }
    // Records a parameter; false for an empty value. Grows value's capacity
    // so that an output value fits into it.
    virtual bool BindParameter(CText& value, uint32_t type, uint32_t direction, uint32_t size,
                               uint32_t scale, const CText* name);
    // "[name='value'; v2='value']", empty without parameters. Values of
    // parameters whose names look like secrets are shown as "****".
    void FormatBoundValues(CText& text) const;
    // The debug rows of one statement on thread: from logging level 3
    // "[Query] " and the statement text; the bound values ("[BoundVals] ")
    // only at the highest level (4), as they may carry user data.
    void AddQueryDebugRows(TQueryThread& thread, const CText& statement) const REQUIRES(GetGlobalLock());

    // ---- Identity and use ----
    virtual void SetInUse(bool flag, TQueryThread* thread);
    virtual bool IsKestroSQL() const { return false; }
    virtual bool IsMorvalentSQL() const { return false; }
    virtual bool IsAccess() const { return false; }
    virtual bool IsMicrosoftSQLServer() const { return false; }
    virtual bool IsSQLServer() const { return false; }
    virtual bool IsOracle() const { return false; }
    virtual bool IsIdle() const { return true; }
    // Whether the connection this idle object shares with other objects
    // serves as many of them in use as it may (a driver's connection that
    // serves one caller at a time). The connection cache then neither lends
    // nor closes the object, which would use that connection from a second
    // thread while a request uses it beside the process-wide lock. Asked
    // under that lock.
    virtual bool SharedHandleIsBusy() const { return false; }
    virtual bool IsAlive() const { return alive != 0; }
    virtual uint32_t GetKindCode() const { return kDataSourceNone; }
    virtual void GetDBMSName(CText& text) const { text.Empty(); }
    virtual void GetServerInfo(CText& text) const { text.Empty(); }

    void SetLogin(const CText& user, const CText& password);
    void GetLogin(CText& user, CText& password) const;
    void SetName(const CText& text) { name = text; }
    TQueryThread* GetOwner() const { return owner; }
    void ClearOwner() { owner = nullptr; }
    int64_t GetLifetime() const { return lifetime; }
    // Ticks of the last release (or of construction), of the first lending
    // since the last close (0: none) and of the end of the last statement
    // (0: none); the connection cache ages and lists connections by them.
    int64_t GetIdleSince() const { return idleSince; }
    int64_t GetBusySince() const { return busySince; }
    int64_t GetLastExecuteEnd() const { return lastExecuteEnd; }
    // Whether the back end gives up the process-wide lock around its
    // blocking driver calls (the cache sets it from SINGLETHREADED).
    void SetReleaseLockForDriverCalls(bool flag) { releaseLockForDriverCalls = flag ? 1 : 0; }
    bool ReleasesLockForDriverCalls() const { return releaseLockForDriverCalls != 0; }
    // A connection being closed is never taken again.
    void MarkNotAlive() { alive = 0; }
    void GetLastUser(CText& text) const { text = lastUser; }
    void SetTotalRowsWanted(bool flag) { totalRowsWanted = flag ? 1 : 0; }
    // Name and host with their meta tags expanded through the owner; the
    // stored texts stay unexpanded.
    virtual void GetExpandedName(CText& text) const REQUIRES(GetGlobalLock());
    void GetExpandedHost(CText& text) const REQUIRES(GetGlobalLock());
    // -1 when the buffer cannot grow (size unchanged), else 0.
    int16_t SetRowBufferSize(uint32_t bytes);
    bool IsInUse() const { return inUse != 0; }

    // The owner's check point inside a wait for a statement still running:
    // a request stopped there abandons the statement first.
    void CheckPointWhileExecuting();

    // ---- Connecting ----
    // Opens the connection, retrying up to retries more times after a wait
    // of wait ticks each (through the owner, with its error list emptied
    // before each retry). 0 or the last failure.
    int16_t Connect(uint32_t retries, uint32_t wait) REQUIRES(GetGlobalLock());
    int16_t Disconnect(bool flag) REQUIRES(GetGlobalLock());
    virtual int16_t UseHost(const CText& /*host*/) { return kDsOk; }

    // ---- Statements ----
    virtual int16_t ExecuteSQL(const void* statement) REQUIRES(GetGlobalLock());
    int16_t ExecuteSQL(const CText& sql) REQUIRES(GetGlobalLock()) { return ExecuteSQL(static_cast<const void*>(&sql)); }
    virtual int16_t ExecuteCount(const CText& sql) REQUIRES(GetGlobalLock());
    virtual int16_t FetchResults() REQUIRES(GetGlobalLock());
    // 0 (also without a current row, with an empty text) or -105.
    int16_t GetColumnValue(int32_t column, CText& text) const;
    void MatchSearchColumns() REQUIRES(GetGlobalLock());
    // Moves the driver's messages to the request. Beside the lock it only
    // notes that they are due; FetchResults moves them once the lock is
    // back (the driver keeps them until the statement's next call).
    void CollectDriverMessages() REQUIRES(GetGlobalLock());
    // 1-based column of name among the result's columns, 0 when not found
    // or not unique. Qualifiers may be null.
    int32_t FindColumnIndex(const CText* qualifier1, const CText* qualifier2,
                            const CText& name) const;
    virtual int16_t NextDriverMessage(ErrorRecord& /*record*/) REQUIRES(GetGlobalLock()) { return kDsGeneralError; }
    virtual int32_t DescribeResult(std::vector<TColumnInfo>& /*catalog*/) { return 0; }
    // The database's tables (selector "USERTABLES": tables, views and
    // synonyms only) and a table's columns; the number listed, 0 on failure
    // or without a catalog. A result array must be lent first.
    virtual int32_t ListTables(std::vector<TTableInfo>& /*catalog*/, const CText* /*selector*/)
    {
        return 0;
    }
    virtual int32_t ListColumns(std::vector<TColumnInfo>& /*catalog*/,
                                const TTableInfo& /*table*/)
    {
        return 0;
    }
    virtual void SetRowRange(const CText& /*start*/, const CText& /*maximum*/) {}
    virtual void AppendNullLiteral(CText& /*sql*/) {}
    virtual void ResetRowState();

    // The result array lent by the executor for one fetch (not owned).
    void LendResults(Array* results) { resultArray = results; }
    Array* TakeBackResults()
    {
        Array* results = resultArray;
        resultArray = nullptr;
        return results;
    }
    int16_t SetCurrentRow(int32_t row);
    int32_t GetColumnCount() const;
    int32_t GetRowCount() const;
    int32_t GetTotalRows() const { return totalRows; }
    int32_t GetCurrentRow() const { return currentRow; }
    // The names of the result's columns, in lower case (set by the back end).
    std::vector<CText>& ResultColumnNames() { return resultColumnNames; }
    void SetLastSQL(const CText& sql) { lastSQL = sql; }

    // ---- Transactions ----
    int16_t Commit(bool force) REQUIRES(GetGlobalLock());
    int16_t Rollback() REQUIRES(GetGlobalLock());
    bool IsInTransaction() const { return transaction.IsActive(); }
    virtual void BeginTransaction(uint8_t /*mode*/, uint32_t /*argument*/) {}
    // Commits (forced) or rolls back an open transaction, restores the
    // default isolation and ends it; false when none was open.
    bool EndTransaction(bool commit) REQUIRES(GetGlobalLock());
    virtual bool SetDefaultIsolation() { return true; }
    virtual void SetTransactionIsolation(uint32_t /*mode*/) {}

    // ---- Literals (the SQL back ends fill these in) ----
    // Whether the connection's string literals read a backslash as an
    // escape, so that a value encoded for a literal has it doubled too.
    virtual bool EscapesBackslashes() const { return false; }
    virtual void FormatDateLiteral(CText& /*value*/, const CText& /*inputFormat*/) {}
    virtual void FormatTimeLiteral(CText& /*value*/, const CText& /*inputFormat*/) {}
    virtual void FormatTimestampLiteral(CText& /*value*/, const CText& /*inputFormat*/) {}
    virtual void FormatNumberLiteral(CText& /*value*/, char /*decimal*/) {}

    virtual int32_t CountPooledHandles() { return 0; }
    bool IsStatisticsEnabled() const { return statisticsEnabled != 0; }
    // The per-data-source statistics record the connection cache keeps
    // (not owned; null: none).
    void SetStatistics(TDataSourceStatistics* record) { statistics = record; }

    // Counters, read by the connection tables.
    uint32_t statementsExecuted = 0;
    uint32_t errors = 0;

    // ---- Date and time columns ----
    // The column structures a driver hands over; converters write their text
    // over the structure in the same buffer and return its length + 1.
    struct TDateColumn {
        int16_t year;
        uint16_t month;
        uint16_t day;
    };
    struct TTimeColumn {
        uint16_t hour;
        uint16_t minute;
        uint16_t second;
    };
    struct TTimestampColumn {
        int16_t year;
        uint16_t month;
        uint16_t day;
        uint16_t hour;
        uint16_t minute;
        uint16_t second;
        uint32_t fraction;
    };
    uint32_t ConvertDateColumn(char* buffer, uint32_t size, const CText& format) const;
    uint32_t ConvertTimeColumn(char* buffer, uint32_t size, const CText& format) const;
    uint32_t ConvertTimestampColumn(char* buffer, uint32_t size, const CText& format) const;

protected:
    // Whether FetchResults may read the rows after the first beside the
    // process-wide lock (a SpareProcessorGap), once the first row has
    // described the columns. Only then: the connection and the result array
    // are the request's own, a row's columns need no setting of the server,
    // and the back end's calls for them neither wait for the request's
    // check points nor report anything but through CollectDriverMessages
    // and ReportOutsideGrid.
    virtual bool MayFetchBesideLock() const { return false; }
    // Whether FetchResults may read the first row beside the lock as well,
    // before anything of the result is known: the first row's fetch then
    // describes the columns there, and a back end whose columns turn out
    // to need the lock (MayFetchBesideLock false) calls TakeLockBack before
    // it reads the row's cells.
    virtual bool MayFetchFirstRowBesideLock() const { return false; }
    // Beside the lock (besideLock set): takes the lock back for the rest of
    // the rows and reports what waited for the request. Nothing otherwise.
    void TakeLockBack() REQUIRES(GetGlobalLock());
    // Called beside the lock when the rows read there have run out (the last
    // fetch answered "no data", and no message or cell waits for the
    // request): a back end may give up its finished statement there, which
    // giving the connection back would otherwise do under the lock.
    virtual void FinishStatementBesideLock() {}
    // The fetched row's cells as the back end keeps them, for a row whose
    // every cell GetColumnData would give as it stands: cells gets one view
    // per column, valid until the next fetch, and the row counts as read.
    // False (nothing read) where any cell needs GetColumnData's own read.
    virtual bool ReadFetchedRow(std::vector<std::string_view>& /*cells*/) { return false; }
    // A check point of a back end's wait: the request's CheckPoint under the
    // lock, only the time-out beside it.
    void PassCheckPoint();
    // A cell past the result array's grid: reported to the request, or
    // beside the lock kept until the lock is back.
    void ReportOutsideGrid(int32_t row, int32_t column) REQUIRES(GetGlobalLock());
    // Busy poll after an asynchronous primitive answered 0.
    int16_t PollUntilDone();
    // Waits for a commit or rollback that answered result and moves the
    // driver's messages to the request when it refused.
    int16_t FinishWork(int16_t result) REQUIRES(GetGlobalLock());
    void WaitForOwner(uint32_t ticks);

    TQueryThread* owner = nullptr;
    TDataSourceStatistics* statistics = nullptr;
    CText name;
    CText host;
    CText userName;
    CText password;
    CText lastUser;
    CText lastSQL;
    CData rowBuffer;
    uint32_t rowBufferSize = 0;
    uint8_t inUse = 0;
    uint8_t alive = 1;
    uint8_t releaseLockForDriverCalls = 1;
    uint8_t statisticsEnabled = 1;
    uint8_t totalRowsWanted = 0;
    uint8_t catalogFilled = 0;
    uint8_t headingsDone = 0;
    uint8_t stripBlanks = 1;
    uint8_t clearParamsPending = 0;
    // A back end whose column value did not fit the row buffer leaves the
    // whole value here and sets the flag; FetchRow stores it in place of
    // the buffer's bytes and clears the flag.
    CData longColumnValue;
    uint8_t longColumnReady = 0;
    int32_t currentRow = 0;
    int32_t totalRows = -1;
    int64_t idleSince = 0;
    int64_t busySince = 0;
    int64_t lastExecuteEnd = 0;
    int64_t lifetime = -1;
    Array* resultArray = nullptr;
    // Set while FetchResults reads rows beside the lock; what is due for the
    // request then waits here.
    bool besideLock = false;
    bool driverMessagesDue = false;
    int32_t outsideGridRow = -1;
    int32_t outsideGridColumn = -1;
    std::vector<TBoundParam> boundParams;
    std::vector<TColumnInfo> columnCatalog;
    // The columns of columnCatalog whose cells lose their trailing blanks
    // (its character columns, in order), worked out when it is filled.
    std::vector<uint32_t> strippedColumns;
    std::vector<CText> resultColumnNames;
    TTransaction transaction;

private:
    // Reads rows beside the lock while nothing needs the request: from the
    // first (firstRow; under the lock when no processor is spare) or after
    // the current one; the result of the last FetchRow.
    int16_t FetchRowsBesideLock(bool firstRow) REQUIRES(GetGlobalLock());
    // What the rows read beside the lock left for the request, reported
    // once the lock is back.
    void ReportKeptForRequest() REQUIRES(GetGlobalLock());
    // The gap FetchRowsBesideLock has open, for TakeLockBack; it points to
    // a live gap only while besideLock is set, and is read only then.
    SpareProcessorGap* openGap = nullptr;
    // Puts the current row's cells into the result array as StoreCell does
    // one by one.
    void StoreRow(const std::vector<std::string_view>& cells) REQUIRES(GetGlobalLock());
    // Puts a cell of the current row into the result array, growing it as
    // needed; false (reported) for a cell outside its grid.
    bool StoreCell(int32_t column, const char* data, uint32_t length) REQUIRES(GetGlobalLock());
    // ReadFetchedRow's views, kept from row to row.
    std::vector<std::string_view> rowCells;
    uint32_t FormatDateParts(struct tm& tm, char* buffer, uint32_t size, const CText& format,
                             const char* fallback) const;
};
