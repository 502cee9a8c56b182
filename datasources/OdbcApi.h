// The one door to unixODBC: RAII owners of the environment, connection and
// statement handles, and the few driver-manager calls the ODBC data source
// makes through them. No other file includes the driver manager's headers.
//
// Calls answer the driver manager's return codes (odbc::kSuccess ...). A
// call that a driver runs asynchronously answers odbc::kStillExecuting and is
// polled by issuing the same call again with the same arguments.
//
// Driver messages: NextMessage hands out the messages of the handle's last
// call one at a time, oldest first, and answers false when none is left; the
// next call on the handle starts a new list.
//
// Ownership: a connection owns its handle and disconnects and frees it when it
// goes; a statement owns its handle and must go before the connection it was
// allocated on. The environment lives for the process. Nothing here locks:
// the callers hold the process-wide lock, or give it up around a blocking call
// on a handle that only they use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Text.h"

namespace odbc {

// Return codes.
constexpr int16_t kSuccess = 0;
constexpr int16_t kSuccessWithInfo = 1;
constexpr int16_t kStillExecuting = 2;
constexpr int16_t kNoData = 100;
constexpr int16_t kError = -1;
constexpr int16_t kInvalidHandle = -2;
inline bool Succeeded(int16_t code)
{
    return code == kSuccess || code == kSuccessWithInfo;
}

// SQL data types as drivers report them (ODBC 2 numbers, and the ODBC 3
// numbers of the date and time types).
constexpr int16_t kSqlBit = -7;
constexpr int16_t kSqlTinyInt = -6;
constexpr int16_t kSqlBigInt = -5;
constexpr int16_t kSqlLongVarBinary = -4;
constexpr int16_t kSqlVarBinary = -3;
constexpr int16_t kSqlBinary = -2;
constexpr int16_t kSqlLongVarChar = -1;
constexpr int16_t kSqlChar = 1;
constexpr int16_t kSqlNumeric = 2;
constexpr int16_t kSqlDecimal = 3;
constexpr int16_t kSqlInteger = 4;
constexpr int16_t kSqlSmallInt = 5;
constexpr int16_t kSqlFloat = 6;
constexpr int16_t kSqlReal = 7;
constexpr int16_t kSqlDouble = 8;
constexpr int16_t kSqlDate = 9;
constexpr int16_t kSqlTime = 10;
constexpr int16_t kSqlTimestamp = 11;
constexpr int16_t kSqlVarChar = 12;
constexpr int16_t kSqlTypeDate = 91;
constexpr int16_t kSqlTypeTime = 92;
constexpr int16_t kSqlTypeTimestamp = 93;

// Value types of a column read or a parameter bound.
enum class CType { Char, Binary, Long, Date, Time, Timestamp };

// Length indicator values.
constexpr int64_t kNullData = -1;
constexpr int64_t kNoTotal = -4;
constexpr int64_t kNts = -3;

// Parameter directions.
enum class ParamDirection { Input, Output, InputOutput };

// Driver information read with GetInfo.
enum class Info {
    DataSourceName,
    DbmsName,
    DbmsVersion,
    DefaultTxnIsolation,
    ActiveConnections,
    OjCapabilities,
    OuterJoins,
    OdbcSqlConformance,
    TxnIsolationOption,
    SearchPatternEscape,
    GetDataExtensions,
};

// SQLGetData extension bits (SQL_GD_*): SQLGetData may read a column that
// has a bound buffer.
constexpr uint32_t kGetDataBound = 8;

// Transaction isolation bits (SQL_TXN_*).
constexpr uint32_t kTxnReadUncommitted = 1;
constexpr uint32_t kTxnReadCommitted = 2;
constexpr uint32_t kTxnRepeatableRead = 4;
constexpr uint32_t kTxnSerializable = 8;

// Outer-join capability bits (SQL_OJ_*).
constexpr uint32_t kOjLeft = 1;
constexpr uint32_t kOjRight = 2;
constexpr uint32_t kOjNested = 8;

// One driver message.
struct Message {
    char state[6] = {};
    int32_t native = 0;
    std::string text;
};

}  // namespace odbc

// A driver-manager handle of one kind; frees it when it goes.
class TOdbcHandle {
public:
    TOdbcHandle(const TOdbcHandle&) = delete;
    TOdbcHandle& operator=(const TOdbcHandle&) = delete;
    virtual ~TOdbcHandle();

    bool IsValid() const { return handle_ != nullptr; }
    // The next message of the handle's last call; false when none is left.
    bool NextMessage(odbc::Message& message);
    // Whether NextMessage would hand out a message.
    bool HasMessage() const;

protected:
    TOdbcHandle(int16_t type, void* handle) : type_(type), handle_(handle) {}
    // Starts a new message list; every call on the handle begins with it.
    void* Call()
    {
        nextMessage_ = 1;
        return handle_;
    }
    void* Raw() const { return handle_; }

private:
    int16_t type_;
    void* handle_;
    int16_t nextMessage_ = 1;
};

// The process's environment (ODBC 3 behaviour), allocated on first use and
// freed at exit.
class TOdbcEnvironment : public TOdbcHandle {
public:
    // Null when the driver manager could not allocate it.
    static TOdbcEnvironment* Get();

    // The data source names the driver manager knows (user and system),
    // one at a time: first true starts from the beginning. false at the end.
    bool NextDataSource(bool first, CText& name);

private:
    friend class TOdbcConnection;
    explicit TOdbcEnvironment(void* handle);
};

class TOdbcConnection : public TOdbcHandle {
public:
    // Null when the driver manager refused.
    static std::unique_ptr<TOdbcConnection> Allocate(TOdbcEnvironment& environment);
    ~TOdbcConnection() override;

    int16_t SetLoginTimeout(uint32_t seconds);
    // Connects without prompting.
    int16_t DriverConnect(const CText& connectionString);
    bool IsConnected() const { return connected_; }
    int16_t Disconnect();

    int16_t GetInfoText(odbc::Info info, CText& text);
    int16_t GetInfoNumber(odbc::Info info, uint32_t& value);
    // Whether the driver offers SQLPrimaryKeys.
    bool HasPrimaryKeys();

    int16_t SetAutocommit(bool on);
    int16_t SetIsolation(uint32_t level);
    int16_t EndTransaction(bool commit);

private:
    friend class TOdbcStatement;
    explicit TOdbcConnection(void* handle);
    bool connected_ = false;
};

class TOdbcStatement : public TOdbcHandle {
public:
    // Null when the driver refused.
    static std::unique_ptr<TOdbcStatement> Allocate(TOdbcConnection& connection);

    // Asks for asynchronous execution; false when the driver runs every call
    // synchronously (most do).
    bool EnableAsync();
    int16_t SetQueryTimeout(uint32_t seconds);
    int16_t SetMaxRows(uint32_t rows);

    int16_t ExecDirect(const CText& sql);
    // Asks the driver to stop the call running on this statement; made from
    // another thread while ExecDirect blocks (the call then fails).
    int16_t Cancel();
    int16_t Close();
    int16_t ResetParams();
    int16_t NumResultCols(int16_t& count);
    // name: buffer of nameSize bytes, NUL-terminated on success.
    int16_t DescribeColumn(uint16_t column, char* name, int16_t nameSize, int16_t& sqlType,
                           uint64_t& size, int16_t& nullable);
    int16_t Fetch();
    int16_t GetData(uint16_t column, odbc::CType type, void* buffer, int64_t size,
                    int64_t& indicator);
    // buffer and indicator are filled at every fetch until UnbindColumns;
    // both must stay valid that long.
    int16_t BindColumn(uint16_t column, odbc::CType type, void* buffer, int64_t size,
                       int64_t* indicator);
    int16_t UnbindColumns();
    int16_t RowCount(int64_t& rows);
    // buffer and indicator must stay valid until the statement has run.
    int16_t BindParameter(uint16_t number, odbc::ParamDirection direction, odbc::CType valueType,
                          int16_t sqlType, uint64_t columnSize, int16_t digits, void* buffer,
                          int64_t bufferSize, int64_t* indicator);

    // Catalog result sets. A null owner or types is no restriction.
    int16_t Tables(const CText* owner, const CText* types);
    int16_t Columns(const CText* owner, const CText& table);
    int16_t PrimaryKeys(const CText* owner, const CText& table);

private:
    explicit TOdbcStatement(void* handle);
};
