// The driver-manager calls behind OdbcApi.h, in their ODBC 3 forms.

#include "datasources/OdbcApi.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "datasources/SqliteLibrary.h"

// Wraps the ODBC driver manager in handle objects: one environment for the process, connections
// allocated from it and statements allocated from a connection. Most methods make a single ODBC
// call and hand back its return code unchanged, and the text of a failure is then read from the
// same object with NextMessage. The usual path is Get, Allocate, DriverConnect, a statement's
// Allocate, ExecDirect, and Fetch with GetData or bound columns. The compile-time checks let
// codes, type numbers and 64-bit indicators pass between the callers and ODBC without conversion.
static_assert(sizeof(SQLLEN) == sizeof(int64_t), "length indicators are 64-bit");
// The methods return SQLRETURN values as they are, so callers can compare them with the odbc
// constants only while these are equal.
static_assert(odbc::kSuccess == SQL_SUCCESS && odbc::kSuccessWithInfo == SQL_SUCCESS_WITH_INFO &&
              odbc::kStillExecuting == SQL_STILL_EXECUTING && odbc::kNoData == SQL_NO_DATA &&
              odbc::kError == SQL_ERROR && odbc::kInvalidHandle == SQL_INVALID_HANDLE);
// Column types from DescribeColumn and parameter types for BindParameter cross as plain numbers.
// The date and time types appear with both their older and their ODBC 3 numbers.
static_assert(odbc::kSqlBit == SQL_BIT && odbc::kSqlTinyInt == SQL_TINYINT &&
              odbc::kSqlBigInt == SQL_BIGINT && odbc::kSqlLongVarBinary == SQL_LONGVARBINARY &&
              odbc::kSqlVarBinary == SQL_VARBINARY && odbc::kSqlBinary == SQL_BINARY &&
              odbc::kSqlLongVarChar == SQL_LONGVARCHAR && odbc::kSqlChar == SQL_CHAR &&
              odbc::kSqlNumeric == SQL_NUMERIC && odbc::kSqlDecimal == SQL_DECIMAL &&
              odbc::kSqlInteger == SQL_INTEGER && odbc::kSqlSmallInt == SQL_SMALLINT &&
              odbc::kSqlFloat == SQL_FLOAT && odbc::kSqlReal == SQL_REAL &&
              odbc::kSqlDouble == SQL_DOUBLE && odbc::kSqlDate == SQL_DATE &&
              odbc::kSqlTime == SQL_TIME && odbc::kSqlTimestamp == SQL_TIMESTAMP &&
              odbc::kSqlVarChar == SQL_VARCHAR && odbc::kSqlTypeDate == SQL_TYPE_DATE &&
              odbc::kSqlTypeTime == SQL_TYPE_TIME && odbc::kSqlTypeTimestamp == SQL_TYPE_TIMESTAMP);
static_assert(odbc::kNullData == SQL_NULL_DATA && odbc::kNoTotal == SQL_NO_TOTAL &&
              odbc::kNts == SQL_NTS);
// SetIsolation passes its level on untranslated, and GetInfoNumber returns the driver's isolation
// values the same way.
static_assert(odbc::kTxnReadUncommitted == SQL_TXN_READ_UNCOMMITTED &&
              odbc::kTxnReadCommitted == SQL_TXN_READ_COMMITTED &&
              odbc::kTxnRepeatableRead == SQL_TXN_REPEATABLE_READ &&
              odbc::kTxnSerializable == SQL_TXN_SERIALIZABLE);
static_assert(odbc::kGetDataBound == SQL_GD_BOUND, "SQLGetData extension bits");
static_assert(odbc::kOjLeft == SQL_OJ_LEFT && odbc::kOjRight == SQL_OJ_RIGHT &&
              odbc::kOjNested == SQL_OJ_NESTED);

namespace {

// Char, and a value outside the enumeration, end at the character type below the switch. There is
// no default label, so a compiler that checks switches can report an enumerator added later.
SQLSMALLINT CTypeCode(odbc::CType type)
{
    switch (type) {
    case odbc::CType::Binary: return SQL_C_BINARY;
    case odbc::CType::Long: return SQL_C_SLONG;
    case odbc::CType::Date: return SQL_C_TYPE_DATE;
    case odbc::CType::Time: return SQL_C_TYPE_TIME;
    case odbc::CType::Timestamp: return SQL_C_TYPE_TIMESTAMP;
    case odbc::CType::Char: break;
    }
    return SQL_C_CHAR;
}

SQLUSMALLINT InfoCode(odbc::Info info)
{
    switch (info) {
    case odbc::Info::DataSourceName: return SQL_DATA_SOURCE_NAME;
    case odbc::Info::DbmsName: return SQL_DBMS_NAME;
    case odbc::Info::DbmsVersion: return SQL_DBMS_VER;
    case odbc::Info::DefaultTxnIsolation: return SQL_DEFAULT_TXN_ISOLATION;
    case odbc::Info::ActiveConnections: return SQL_MAX_DRIVER_CONNECTIONS;
    case odbc::Info::OjCapabilities: return SQL_OJ_CAPABILITIES;
    case odbc::Info::OuterJoins: return SQL_OUTER_JOINS;
    case odbc::Info::OdbcSqlConformance: return SQL_ODBC_SQL_CONFORMANCE;
    case odbc::Info::TxnIsolationOption: return SQL_TXN_ISOLATION_OPTION;
    case odbc::Info::SearchPatternEscape: return SQL_SEARCH_PATTERN_ESCAPE;
    case odbc::Info::GetDataExtensions: return SQL_GETDATA_EXTENSIONS;
    }
    return SQL_DBMS_NAME;
}

// The numeric answers come in two widths.
bool IsShortInfo(odbc::Info info)
{
    // Must list each number that ODBC defines as 16 bits wide, because GetInfoNumber picks its
    // target by this answer. A new 16-bit entry in Info has to be added here as well.
    return info == odbc::Info::ActiveConnections || info == odbc::Info::OdbcSqlConformance;
}

// ODBC declares its input strings without const, hence the cast; they are only read. The pointer
// belongs to text and holds only while text is alive and unchanged.
SQLCHAR* Chars(const CText& text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.GetString()));
}

// Null means "no restriction" to the catalog functions, whereas an empty string would ask for
// objects without an owner. An empty text is therefore passed as null.
SQLCHAR* OptionalChars(const CText* text)
{
    return text != nullptr && !text->IsEmpty() ? Chars(*text) : nullptr;
}

// Has to apply the same test as OptionalChars, so that a null pointer goes with length 0 and a
// real string with "zero-terminated".
SQLSMALLINT OptionalLength(const CText* text)
{
    return text != nullptr && !text->IsEmpty() ? SQL_NTS : 0;
}

}  // namespace

// ---- TOdbcHandle -------------------------------------------------------------

TOdbcHandle::~TOdbcHandle()
{
    if (handle_ != nullptr)
        SQLFreeHandle(type_, handle_);
}

// Reads the diagnostic records one after another: nextMessage_ is the number of the record to read
// and moves on only after a success. False means that there is no further record, no handle, or
// that the read failed, and message is then unchanged.
bool TOdbcHandle::NextMessage(odbc::Message& message)
{
    if (handle_ == nullptr)
        return false;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(type_, handle_, nextMessage_, state, &native, text,
                                       sizeof(text), &length);
    if (!SQL_SUCCEEDED(rc))
        return false;
    ++nextMessage_;
    std::memcpy(message.state, state, sizeof(message.state));
    message.state[5] = '\0';
    message.native = native;
    // The length reported is that of the whole message, even when the buffer took only a part. For
    // a message of 900 characters the count is cut to 511, the last byte being the terminating
    // zero; strnlen stops earlier at a zero inside.
    const size_t count = std::min<size_t>(length < 0 ? 0 : size_t(length), sizeof(text) - 1);
    message.text.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), count));
    return true;
}

// Asks for the same record as NextMessage but without a text buffer, and leaves nextMessage_
// alone, so the record can still be read afterwards.
bool TOdbcHandle::HasMessage() const
{
    if (handle_ == nullptr)
        return false;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    return SQL_SUCCEEDED(
        SQLGetDiagRec(type_, handle_, nextMessage_, state, &native, nullptr, 0, &length));
}

// ---- TOdbcEnvironment ----------------------------------------------------------

TOdbcEnvironment::TOdbcEnvironment(void* handle) : TOdbcHandle(SQL_HANDLE_ENV, handle) {}

TOdbcEnvironment* TOdbcEnvironment::Get()
{
    // Runs once, even with several threads calling. A failure is kept too: every later Get then
    // returns null without another attempt.
    static std::unique_ptr<TOdbcEnvironment> environment = []() {
        // Before any driver can start SQLite: no connection exists yet.
        PrepareSqliteForThreads();
        SQLHENV handle = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            return std::unique_ptr<TOdbcEnvironment>();
        // Owned from here on, so the handle is freed when setting the version fails.
        std::unique_ptr<TOdbcEnvironment> env(new TOdbcEnvironment(handle));
        // ODBC demands the version before a connection is allocated from the environment. It also
        // settles which type numbers and SQLSTATEs are used.
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
            return std::unique_ptr<TOdbcEnvironment>();
        return env;
    }();
    return environment.get();
}

// The position of the listing is kept in the environment handle, so a call with first set restarts
// it for everyone who uses this environment. False stands for the end of the list as well as for
// an error.
bool TOdbcEnvironment::NextDataSource(bool first, CText& name)
{
    SQLCHAR buffer[256];
    SQLSMALLINT length = 0;
    SQLCHAR description[256];
    SQLSMALLINT descriptionLength = 0;
    const SQLRETURN rc =
        SQLDataSources(Call(), first ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, buffer, sizeof(buffer),
                       &length, description, sizeof(description), &descriptionLength);
    if (!SQL_SUCCEEDED(rc))
        return false;
    name.AssignString(reinterpret_cast<const char*>(buffer));
    return true;
}

// ---- TOdbcConnection ------------------------------------------------------------

TOdbcConnection::TOdbcConnection(void* handle) : TOdbcHandle(SQL_HANDLE_DBC, handle) {}

// Null when ODBC gives no handle; the reason is then found on the environment, since there is no
// connection to ask. The environment must outlive the connection.
std::unique_ptr<TOdbcConnection> TOdbcConnection::Allocate(TOdbcEnvironment& environment)
{
    SQLHDBC handle = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment.Call(), &handle)))
        return nullptr;
    return std::unique_ptr<TOdbcConnection>(new TOdbcConnection(handle));
}

TOdbcConnection::~TOdbcConnection()
{
    // Has to come before the base destructor frees the handle, because ODBC refuses to free a
    // connection that is still open.
    Disconnect();
}

// Takes effect only when set before DriverConnect; 0 waits without limit. As with the other
// numeric attributes here, the number itself travels in the pointer argument and is not an
// address.
int16_t TOdbcConnection::SetLoginTimeout(uint32_t seconds)
{
    return SQLSetConnectAttr(Call(), SQL_ATTR_LOGIN_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(uintptr_t(seconds)), 0);
}

int16_t TOdbcConnection::DriverConnect(const CText& connectionString)
{
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // With no window and no prompting, a connection string that lacks something makes the call
    // fail instead of opening a dialog.
    const SQLRETURN rc = SQLDriverConnect(Call(), nullptr, Chars(connectionString), SQL_NTS, out,
                                          sizeof(out), &outLength, SQL_DRIVER_NOPROMPT);
    // The completed string may carry the password; it is not kept.
    std::memset(out, 0, sizeof(out));
    // A success with warnings counts as connected too, so Disconnect will close it.
    connected_ = SQL_SUCCEEDED(rc);
    return rc;
}

// Does nothing unless DriverConnect succeeded, so the destructor may call it after an explicit
// Disconnect. ODBC drops the connection's statement handles here, so TOdbcStatement objects must
// be destroyed first.
int16_t TOdbcConnection::Disconnect()
{
    if (!connected_)
        return SQL_SUCCESS;
    connected_ = false;
    return SQLDisconnect(Call());
}

int16_t TOdbcConnection::GetInfoText(odbc::Info info, CText& text)
{
    char buffer[512];
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    // An asynchronous call is finished by repeating it with the same arguments until the code is
    // another one, so this waits for the answer.
    do {
        rc = SQLGetInfo(Call(), InfoCode(info), buffer, sizeof(buffer), &length);
    } while (rc == SQL_STILL_EXECUTING);
    // text keeps its value on failure. An answer longer than 511 characters arrives cut, with a
    // success code that carries a warning.
    if (SQL_SUCCEEDED(rc))
        text.AssignString(buffer);
    return rc;
}

int16_t TOdbcConnection::GetInfoNumber(odbc::Info info, uint32_t& value)
{
    SQLUINTEGER wide = 0;
    SQLUSMALLINT narrow = 0;
    // The driver writes as many bytes as the item is defined to have, whatever size is passed. A
    // 32-bit answer written to narrow would run over its end.
    void* target = IsShortInfo(info) ? static_cast<void*>(&narrow) : static_cast<void*>(&wide);
    const SQLSMALLINT size = IsShortInfo(info) ? sizeof(narrow) : sizeof(wide);
    SQLRETURN rc;
    do {
        rc = SQLGetInfo(Call(), InfoCode(info), target, size, nullptr);
    } while (rc == SQL_STILL_EXECUTING);
    if (SQL_SUCCEEDED(rc))
        value = IsShortInfo(info) ? narrow : wide;
    return rc;
}

// A driver that cannot answer the question counts as one without the function. Meant to be asked
// before PrimaryKeys is used.
bool TOdbcConnection::HasPrimaryKeys()
{
    SQLUSMALLINT supported = SQL_FALSE;
    return SQL_SUCCEEDED(SQLGetFunctions(Call(), SQL_API_SQLPRIMARYKEYS, &supported)) &&
           supported == SQL_TRUE;
}

// When it is off, changes stay open until EndTransaction commits them or rolls them back.
int16_t TOdbcConnection::SetAutocommit(bool on)
{
    return SQLSetConnectAttr(
        Call(), SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(uintptr_t(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
}

// Takes exactly one of the isolation values, not a combination of bits. ODBC does not allow the
// change while a transaction is open.
int16_t TOdbcConnection::SetIsolation(uint32_t level)
{
    return SQLSetConnectAttr(Call(), SQL_ATTR_TXN_ISOLATION,
                             reinterpret_cast<SQLPOINTER>(uintptr_t(level)), 0);
}

int16_t TOdbcConnection::EndTransaction(bool commit)
{
    // Given the connection handle, it ends the transaction of this connection only; an environment
    // handle would end those of all its connections.
    return SQLEndTran(SQL_HANDLE_DBC, Call(), commit ? SQL_COMMIT : SQL_ROLLBACK);
}

// ---- TOdbcStatement -------------------------------------------------------------

TOdbcStatement::TOdbcStatement(void* handle) : TOdbcHandle(SQL_HANDLE_STMT, handle) {}

// ODBC needs an open connection for this, so DriverConnect comes first. Null on failure, with the
// reason left on the connection.
std::unique_ptr<TOdbcStatement> TOdbcStatement::Allocate(TOdbcConnection& connection)
{
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Call(), &handle)))
        return nullptr;
    return std::unique_ptr<TOdbcStatement>(new TOdbcStatement(handle));
}

// After true, calls on this statement may return kStillExecuting and must be repeated with the
// same arguments until they return something else.
bool TOdbcStatement::EnableAsync()
{
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(Call(), SQL_ATTR_ASYNC_ENABLE,
                                      reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)))
        return false;
    // A driver may accept the call and keep its own value.
    SQLULEN value = SQL_ASYNC_ENABLE_OFF;
    return SQL_SUCCEEDED(SQLGetStmtAttr(Raw(), SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr)) &&
           value == SQL_ASYNC_ENABLE_ON;
}

// 0 sets no limit. A driver may put in another value and report that as a success with a warning.
int16_t TOdbcStatement::SetQueryTimeout(uint32_t seconds)
{
    return SQLSetStmtAttr(Call(), SQL_ATTR_QUERY_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(uintptr_t(seconds)), 0);
}

// 0 returns all rows.
int16_t TOdbcStatement::SetMaxRows(uint32_t rows)
{
    return SQLSetStmtAttr(Call(), SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(uintptr_t(rows)),
                          0);
}

// Bound parameters are read from their buffers now, not when they were bound. An update or delete
// that touches no row can return kNoData, which is not an error.
int16_t TOdbcStatement::ExecDirect(const CText& sql)
{
    return SQLExecDirect(Call(), Chars(sql), SQL_NTS);
}

// Only requests the end: an asynchronous call must still be repeated until it no longer returns
// kStillExecuting.
int16_t TOdbcStatement::Cancel()
{
    return SQLCancel(Call());
}

// Discards the rows not yet fetched and is no error without an open cursor. The bindings of
// columns and parameters stay.
int16_t TOdbcStatement::Close()
{
    return SQLFreeStmt(Call(), SQL_CLOSE);
}

// Drops all parameter bindings, after which their buffers may be released.
int16_t TOdbcStatement::ResetParams()
{
    return SQLFreeStmt(Call(), SQL_RESET_PARAMS);
}

int16_t TOdbcStatement::NumResultCols(int16_t& count)
{
    SQLSMALLINT columns = 0;
    const SQLRETURN rc = SQLNumResultCols(Call(), &columns);
    // count is written only on success; 0 then means that the statement gave no result set.
    if (SQL_SUCCEEDED(rc))
        count = columns;
    return rc;
}

int16_t TOdbcStatement::DescribeColumn(uint16_t column, char* name, int16_t nameSize,
                                       int16_t& sqlType, uint64_t& size, int16_t& nullable)
{
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT canBeNull = 0;
    const SQLRETURN rc =
        SQLDescribeCol(Call(), column, reinterpret_cast<SQLCHAR*>(name), nameSize, &nameLength,
                       &type, &columnSize, &digits, &canBeNull);
    if (SQL_SUCCEEDED(rc)) {
        // Guarantees an ending zero even for a name that filled the buffer, and the test keeps a
        // size of 0 from writing before its start.
        if (nameSize > 0)
            name[nameSize - 1] = '\0';
        sqlType = type;
        size = columnSize;
        nullable = canBeNull;
    }
    return rc;
}

int16_t TOdbcStatement::Fetch()
{
    return SQLFetch(Call());
}

// The indicator is kNullData for NULL, kNoTotal for an unknown length, else the bytes that were
// left before this call. A text of 250 characters read with a buffer of 101 bytes reports 250, 150
// and 50 in three calls, each passing on at most 100 characters and a zero.
int16_t TOdbcStatement::GetData(uint16_t column, odbc::CType type, void* buffer, int64_t size,
                                int64_t& indicator)
{
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(Call(), column, CTypeCode(type), buffer, size, &length);
    indicator = length;
    return rc;
}

// Only stores the addresses; each later Fetch writes to them. Buffer and indicator must therefore
// stay in place until UnbindColumns or a new binding of the column.
int16_t TOdbcStatement::BindColumn(uint16_t column, odbc::CType type, void* buffer, int64_t size,
                                   int64_t* indicator)
{
    return SQLBindCol(Call(), column, CTypeCode(type), buffer, size,
                      reinterpret_cast<SQLLEN*>(indicator));
}

int16_t TOdbcStatement::UnbindColumns()
{
    return SQLFreeStmt(Call(), SQL_UNBIND);
}

int16_t TOdbcStatement::RowCount(int64_t& rows)
{
    SQLLEN count = -1;
    const SQLRETURN rc = SQLRowCount(Call(), &count);
    // -1 stands both for a failed call and for a driver that does not know the count.
    rows = SQL_SUCCEEDED(rc) ? count : -1;
    return rc;
}

// Stores addresses, not values: buffer and indicator must live until the statement has run, and
// for output parameters until the results have been read. A direction other than the two tested
// below is treated as input.
int16_t TOdbcStatement::BindParameter(uint16_t number, odbc::ParamDirection direction,
                                      odbc::CType valueType, int16_t sqlType, uint64_t columnSize,
                                      int16_t digits, void* buffer, int64_t bufferSize,
                                      int64_t* indicator)
{
    SQLSMALLINT io = SQL_PARAM_INPUT;
    if (direction == odbc::ParamDirection::Output)
        io = SQL_PARAM_OUTPUT;
    else if (direction == odbc::ParamDirection::InputOutput)
        io = SQL_PARAM_INPUT_OUTPUT;
    // ODBC 3 names the date and time types by their new numbers.
    SQLSMALLINT type = sqlType;
    // For example 9 becomes 91 for a date; types other than the three older ones pass unchanged.
    if (type == SQL_DATE)
        type = SQL_TYPE_DATE;
    else if (type == SQL_TIME)
        type = SQL_TYPE_TIME;
    else if (type == SQL_TIMESTAMP)
        type = SQL_TYPE_TIMESTAMP;
    return SQLBindParameter(Call(), number, io, CTypeCode(valueType), type, columnSize, digits,
                            buffer, bufferSize, reinterpret_cast<SQLLEN*>(indicator));
}

// Table names are not restricted. The types form one list separated by commas, such as
// "TABLE,VIEW". The answer is a result set, read with Fetch like that of a query.
int16_t TOdbcStatement::Tables(const CText* owner, const CText* types)
{
    return SQLTables(Call(), nullptr, 0, OptionalChars(owner), OptionalLength(owner), nullptr, 0,
                     OptionalChars(types), OptionalLength(types));
}

// ODBC takes the table here as a search pattern, in which "_" matches any character: ORDER_ITEMS
// also finds ORDERXITEMS unless the "_" is escaped with the driver's SearchPatternEscape text.
int16_t TOdbcStatement::Columns(const CText* owner, const CText& table)
{
    return SQLColumns(Call(), nullptr, 0, OptionalChars(owner), OptionalLength(owner),
                      Chars(table), SQL_NTS, nullptr, 0);
}

// Unlike in Columns, the table is an exact name here, so an escaped one would not be found.
int16_t TOdbcStatement::PrimaryKeys(const CText* owner, const CText& table)
{
    return SQLPrimaryKeys(Call(), nullptr, 0, OptionalChars(owner), OptionalLength(owner),
                          Chars(table), SQL_NTS);
}
