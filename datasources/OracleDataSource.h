// TOCIDataSource: the data source of Oracle servers (kind 'oci ', type name
// "Oracle"), spoken to through the version 7 call interface that
// OracleLibrary.h loads at run time.
//
// One logon (TOCIConnection) and one cursor per connection. A statement is
// parsed, its bound parameters and its long literals are bound by name, the
// columns of a select are described and given output buffers (OCIDefine),
// and it is executed; rows are fetched one at a time into those buffers and
// converted to text (numbers with the request's decimal character, dates in
// its timestamp format). The logon is switched to non-blocking calls: a
// call that answers "still executing" is repeated after the request's check
// point, where other requests may run and a timed-out request is stopped
// (the running call is then interrupted before the stop goes on).
//
// Ownership and threads: the connection cache owns the object and lends it
// to one request at a time; every call runs on that owner's thread under the
// process-wide lock, which is given up around each library call when the
// release-lock byte is set. The object owns its logon, its statement text,
// its column descriptions and output buffers (kept until the next statement
// or the destructor). The destructor does not log off: the cache
// disconnects a connection before deleting it.
//
// The statement and catalog primitives are in OracleDataSource.cpp, the
// fetching, column values and catalog in OracleResults.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "datasources/DataSource.h"
#include "datasources/OracleLibrary.h"
#include "threads/Threads.h"

// One logon. Logs on at construction (when the library is loaded and the
// text is not empty) and off at destruction when it had logged on.
class TOCIConnection {
public:
    explicit TOCIConnection(const CText& logonText);
    ~TOCIConnection();
    TOCIConnection(const TOCIConnection&) = delete;
    TOCIConnection& operator=(const TOCIConnection&) = delete;

    bool IsLoggedOn() const { return loggedOn != 0; }
    // The call interface's logon data area, passed to every logon call.
    unsigned char* LogonArea() { return logonArea; }

private:
    unsigned char logonArea[kOciLogonAreaSize] = {};
    unsigned char hostArea[kOciHostAreaSize] = {};
    uint32_t loggedOn = 0;
};

// One output buffer of the current select, bound with odefin. The library
// writes into the buffers and the indicator, length and code fields, so a
// record must not move once defined.
struct OCIDefine {
    std::vector<char> text;        // NUL-terminated text columns
    std::vector<char> longValue;   // long and raw: 4-byte length, then the bytes
    unsigned char date[10] = {};   // a DATE fills 7 bytes
    int16_t indicator = 0;         // negative: NULL
    uint16_t returnedLength = 0;
    uint16_t returnCode = 0;
};

// One select column as odescr reports it.
struct OCIColumnDescription {
    int32_t databaseSize = 0;
    int16_t dataType = 0;
    char name[200] = {};
    int32_t nameLength = 200;
    int32_t displaySize = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t nullable = 0;
};

class TOCIDataSource : public TDataSource {
public:
    // Loads the client library unless it is loaded; its absence shows as
    // -100 from every operation.
    explicit TOCIDataSource(TQueryThread* owner = nullptr, const char* name = nullptr,
                            const char* host = nullptr);
    ~TOCIDataSource() override;

    // ---- Primitives ----
    int16_t OpenConnection(bool inTransaction) override REQUIRES(GetGlobalLock());
    int16_t CloseConnection(bool flag) override REQUIRES(GetGlobalLock());
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    int16_t ExecuteCountStatement(const CText& sql) override REQUIRES(GetGlobalLock());
    int16_t CommitWork() override;
    int16_t RollbackWork() override;
    // Every call completes before it returns.
    int16_t IsStillExecuting() override { return kDsOk; }
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override REQUIRES(GetGlobalLock());
    bool IsEndOfRow() override;
    int16_t FetchTotalRows() override REQUIRES(GetGlobalLock());
    int16_t FetchRow() override REQUIRES(GetGlobalLock());

    // ---- Use and identity ----
    bool IsIdle() const override { return logon != nullptr; }
    bool IsAlive() const override { return TDataSource::IsAlive() && logon != nullptr; }
    uint32_t GetKindCode() const override { return kDataSourceOracle; }
    void GetDBMSName(CText& text) const override { text.AssignString("Oracle"); }
    // DBMS name "/" server version: "Oracle/07" until the banner is read.
    void GetServerInfo(CText& text) const override;
    int32_t CountPooledHandles() override { return connectionMade != 0 ? 1 : 0; }
    int16_t UseHost(const CText& /*host*/) override { return kDsOk; }

    // ---- Statements ----
    void SetRowRange(const CText& start, const CText& maximum) override;
    void AppendNullLiteral(CText& sql) override { sql.AppendString("NULL"); }
    void ResetRowState() override;
    // Records the parameter and leaves its placeholder in value: ":name",
    // or ":v" and the parameter's number when it has no name.
    bool BindParameter(CText& value, uint32_t type, uint32_t direction, uint32_t size,
                       uint32_t scale, const CText* name) override;
    // One stored library message per call; a lost connection is reported
    // with the table's texts and closes the connection.
    int16_t NextDriverMessage(ErrorRecord& record) override REQUIRES(GetGlobalLock());

    // ---- Transactions ----
    void BeginTransaction(uint8_t mode, uint32_t isolation) override;
    bool SetDefaultIsolation() override;
    void SetTransactionIsolation(uint32_t mode) override;

    // ---- Literals: TO_DATE forms ----
    void FormatDateLiteral(CText& value, const CText& inputFormat) override;
    void FormatTimeLiteral(CText& value, const CText& inputFormat) override;
    void FormatTimestampLiteral(CText& value, const CText& inputFormat) override;
    void FormatNumberLiteral(CText& /*value*/, char /*decimal*/) override {}

    // ---- Catalog ----
    int32_t DescribeResult(std::vector<TColumnInfo>& catalog) override;
    int32_t ListTables(std::vector<TTableInfo>& catalog, const CText* selector) override REQUIRES(GetGlobalLock());
    int32_t ListColumns(std::vector<TColumnInfo>& catalog, const TTableInfo& table) override REQUIRES(GetGlobalLock());
    // The column kind of an Oracle type name (letter case ignored); 'vcha'
    // for a name it does not know.
    static uint32_t MapOracleTypeName(const CText& typeName);

    // "user/password@name", each part left out when empty.
    void BuildLogonText(CText& text) const REQUIRES(GetGlobalLock());
    // Ends an open transaction (rolled back), closes the cursor and logs
    // off; 0 also when nothing was open.
    int16_t Logoff() REQUIRES(GetGlobalLock());
    // Parses, binds, defines and executes sql on the connection's cursor.
    int16_t ExecuteOCI(const CText& sql) REQUIRES(GetGlobalLock());

private:
    // Runs one library call with the process-wide lock given up when the
    // release-lock byte is set.
    int RunCall(const std::function<int()>& call);
    // Repeats call while it answers "still executing", passing the check
    // point in between when there is a request; its last answer.
    int RunUntilDone(const std::function<int()>& call, unsigned char* logonArea);
    void WaitForOCI(unsigned char* logonArea);
    void CheckPointAfterCall();

    int16_t OpenCursor() REQUIRES(GetGlobalLock());
    void ReadServerBanner();
    int16_t ParseStatement(const char* text, bool deferred, int32_t length);
    int16_t ExecuteCursor();
    int16_t ExecuteFetch(uint32_t rows, int cancel, int exact);
    int16_t DescribeColumn(int position, OCIColumnDescription& description);
    int16_t ExecuteImmediate(const char* text);
    void FetchErrorText();
    void BindLongLiterals();
    int16_t BindAllParameters();
    void ClearColumns();
    int16_t DefineColumns() REQUIRES(GetGlobalLock());
    int16_t FetchNextRow();
    int16_t CopyColumnValue(int position, char* buffer, uint32_t size, int32_t& length);
    uint32_t FormatOracleDate(char* buffer, uint32_t size, const CText& format) const;
    uint32_t LongBufferSize() const REQUIRES(GetGlobalLock());
    int16_t EndWork(bool commit);
    // Runs a dictionary query and fetches its rows into the lent results;
    // their number, or -1 when the query or the fetch failed.
    int32_t FetchCatalogRows(const CText& sql) REQUIRES(GetGlobalLock());

    int16_t CursorFunctionType() const;
    uint32_t CursorRowsProcessed() const;
    int16_t CursorReturnCode() const;
    unsigned char* LogonArea() const { return logon ? logon->LogonArea() : nullptr; }

    CText statementText;
    CText dbmsName;
    CText serverVersion;
    int16_t columnCount = -1;
    int16_t columnIndex = 0;
    std::unique_ptr<TOCIConnection> logon;
    unsigned char cursorArea[kOciCursorAreaSize] = {};
    int32_t definedColumns = 0;
    char errorText[512] = {};
    int32_t errorTextLength = 0;
    std::vector<OCIColumnDescription> descriptions;
    std::vector<OCIDefine> buffers;
    // The length-prefixed forms of the long values bound to the current
    // statement; the library reads them when the statement runs.
    std::vector<std::vector<unsigned char>> longValues;
    uint32_t connectionMade = 0;
    uint32_t cursorOpen = 0;
    uint32_t firstRow = 0;
    uint32_t lastRow = 0;
};
