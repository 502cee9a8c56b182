// The ODBC data source: connecting through the handle pool, running
// statements, reading columns, transactions and driver messages. The
// catalog is in OdbcCatalog.cpp.

#include "datasources/OdbcDataSource.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "appfiles/QueryAction.h"
#include "datasources/OdbcApi.h"
#include "datasources/OdbcHandlePool.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"

namespace {

constexpr uint32_t kLoginTimeoutSeconds = 10;
constexpr uint32_t kQueryTimeoutSeconds = 600;

// SQL type and value type of a bound parameter of a kind.
struct ParamKind {
    uint32_t kind;
    int16_t sqlType;
    odbc::CType valueType;
};

constexpr ParamKind kParamKinds[] = {
    {FourCharCode("long"), odbc::kSqlInteger, odbc::CType::Char},
    {FourCharCode("deci"), odbc::kSqlNumeric, odbc::CType::Char},
    {FourCharCode("dobl"), odbc::kSqlFloat, odbc::CType::Char},
    {FourCharCode("text"), odbc::kSqlChar, odbc::CType::Char},
    {FourCharCode("lcha"), odbc::kSqlLongVarChar, odbc::CType::Char},
    {FourCharCode("date"), odbc::kSqlDate, odbc::CType::Char},
    {FourCharCode("time"), odbc::kSqlTime, odbc::CType::Char},
    {FourCharCode("tims"), odbc::kSqlTimestamp, odbc::CType::Char},
    {FourCharCode("biny"), odbc::kSqlBinary, odbc::CType::Binary},
    {FourCharCode("vbin"), odbc::kSqlVarBinary, odbc::CType::Binary},
    {FourCharCode("lbin"), odbc::kSqlLongVarBinary, odbc::CType::Binary},
};

ParamKind ParamKindOf(uint32_t kind)
{
    for (const ParamKind& entry : kParamKinds) {
        if (entry.kind == kind)
            return entry;
    }
    return {kind, odbc::kSqlVarChar, odbc::CType::Char};
}

// The least room a text or binary cell is read into: a driver whose
// characters take several bytes then rarely needs a second piece.
constexpr uint64_t kMinColumnRoom = 256;

// The room a text or binary cell of a column the driver describes as
// described long is read into, out of a row buffer of size: sized to the
// column, not the whole row buffer. Drivers may fill the room they are
// given (one pads it with zeros), which made a small cell cost the full
// buffer.
uint32_t CellRoom(uint64_t described, uint32_t size)
{
    const uint64_t wanted = std::max<uint64_t>(described + 1, kMinColumnRoom);
    return described > 0 && wanted < size ? static_cast<uint32_t>(wanted) : size;
}

// The most bytes of bound cells a row of a result may take; a result with
// wider rows is read cell by cell.
constexpr uint64_t kMostBoundRowBytes = 64 * 1024;

bool IsNumericType(int16_t type)
{
    return type == odbc::kSqlNumeric || type == odbc::kSqlDecimal || type == odbc::kSqlFloat ||
           type == odbc::kSqlReal || type == odbc::kSqlDouble;
}

bool IsBinaryType(int16_t type)
{
    return type == odbc::kSqlBinary || type == odbc::kSqlVarBinary ||
           type == odbc::kSqlLongVarBinary;
}

odbc::CType TargetType(int16_t type)
{
    switch (type) {
    case odbc::kSqlDate:
    case odbc::kSqlTypeDate: return odbc::CType::Date;
    case odbc::kSqlTime:
    case odbc::kSqlTypeTime: return odbc::CType::Time;
    case odbc::kSqlTimestamp:
    case odbc::kSqlTypeTimestamp: return odbc::CType::Timestamp;
    default: break;
    }
    return IsBinaryType(type) ? odbc::CType::Binary : odbc::CType::Char;
}

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The value in braces, so that ";" and "=" in it stay part of it; a "}" in
// it is doubled, which is how the connection-string grammar escapes it.
void AppendBraced(CText& out, const CText& value)
{
    out.AppendChar('{');
    const char* text = value.GetString();
    for (uint32_t i = 0; i < value.GetCharCount(); ++i) {
        out.AppendChar(text[i]);
        if (text[i] == '}')
            out.AppendChar('}');
    }
    out.AppendChar('}');
}

// Whether a value must be braced to stay one value of a connection string.
// Plain values stay plain: some drivers keep the braces of a braced user name
// as part of the name.
bool NeedsBraces(const CText& value)
{
    const char* text = value.GetString();
    const uint32_t count = value.GetCharCount();
    if (count == 0)
        return false;
    if (text[0] == ' ' || text[count - 1] == ' ')
        return true;
    return std::strpbrk(text, ";{}=") != nullptr;
}

bool IsState(const char* state, const char* odbc2, const char* odbc3)
{
    return std::strcmp(state, odbc2) == 0 || (odbc3 != nullptr && std::strcmp(state, odbc3) == 0);
}

void FillRecord(const odbc::Message& message, ErrorRecord& record)
{
    record.errorClass = kErrorClassDBMS;
    record.number1 = message.native;
    record.number2 = 0;
    record.message1.AssignCut(message.text.data(), message.text.size());
    record.message2 = message.state;
}

}  // namespace

TODBCDataSource::TODBCDataSource(TQueryThread* ownerThread, const char* nameText,
                                 const char* hostText)
    : TDataSource(ownerThread, nameText, hostText)
{
    TOdbcEnvironment::Get();
}

TODBCDataSource::~TODBCDataSource()
{
    // The connection cache disconnects first; a connection still open here
    // must not keep its pool record counted as used for ever.
    if (connection != nullptr)
        CloseConnection(true);
    ClearBoundParams();
}

TOdbcConnection* TODBCDataSource::Connection() const
{
    return connection;
}

// ---- Connecting ------------------------------------------------------------------

int16_t TODBCDataSource::OpenConnection(bool inTransaction)
{
    TOdbcEnvironment* environment = TOdbcEnvironment::Get();
    if (environment == nullptr)
        return kDsNoMemory;
    // Opening twice would count the pooled handle's open twice.
    if (connection != nullptr)
        CloseConnection(true);
    TOdbcHandlePool& pool = TOdbcHandlePool::Instance();

    CText user;
    CText pass;
    GetLogin(user, pass);
    CText dsn;
    GetExpandedName(dsn);
    // Only a name the driver manager lists reaches the connection string.
    if (!IsKnownDataSource(dsn))
        return kDsUnknownDataSource;
    const TOdbcHandlePool::TLoginKey key = TOdbcHandlePool::MakeKey(dsn, user, pass);

    TOdbcHandlePool::TRecord* record = nullptr;
    if (lifetime != 0)
        record = pool.FindFree(key, inTransaction);

    std::unique_ptr<TOdbcConnection> fresh;
    if (record == nullptr) {
        fresh = TOdbcConnection::Allocate(*environment);
        if (!fresh)
            return kDsNoMemory;
        if (!IsSQLServer())
            fresh->SetLoginTimeout(kLoginTimeoutSeconds);
        CText connectionString("DSN=");
        connectionString.AppendText(dsn);
        connectionString.AppendString(";UID=");
        if (NeedsBraces(user))
            AppendBraced(connectionString, user);
        else
            connectionString.AppendText(user);
        connectionString.AppendString(";PWD=");
        AppendBraced(connectionString, pass);
        connectionString.AppendChar(';');
        const int16_t rc = fresh->DriverConnect(connectionString);
        std::memset(connectionString.GetBuffer(), 0, connectionString.GetCapacity());
        if (!odbc::Succeeded(rc)) {
            if (owner != nullptr) {
                odbc::Message message;
                while (fresh->NextMessage(message)) {
                    ErrorRecord entry;
                    FillRecord(message, entry);
                    owner->AddError(entry);
                }
                owner->ReportError(kDsCannotConnect);
            }
            return kDsCannotConnect;
        }
        fresh->GetInfoNumber(odbc::Info::OdbcSqlConformance, sqlConformance);
        connection = fresh.get();
    } else {
        connection = record->connection.get();
    }

    ReadDriverInfo(*connection);
    if (IsInTransaction())
        SetTransactionIsolation(transaction.GetArgument());

    if (lifetime == 0) {
        singleHandle = 1;
        if (fresh)
            ownConnection = std::move(fresh);
        poolRecordId = 0;
    } else {
        if (fresh)
            record = pool.Add(key, std::move(fresh), singleHandle);
        ++record->opens;
        poolRecordId = record->id;
        if (inUse != 0)
            ++record->users;
    }

    const int16_t result = AllocateStatements(*connection);
    if (result != kDsOk) {
        Disconnect(true);
        return result;
    }
    if (statistics != nullptr)
        statistics->ConnectionOpened();
    return kDsOk;
}

void TODBCDataSource::ReadDriverInfo(TOdbcConnection& link)
{
    uint32_t getData = 0;
    readsBoundColumns = odbc::Succeeded(link.GetInfoNumber(odbc::Info::GetDataExtensions, getData)) &&
                        (getData & odbc::kGetDataBound) != 0;
    if (!odbc::Succeeded(link.GetInfoNumber(odbc::Info::DefaultTxnIsolation, defaultIsolation)) ||
        !odbc::Succeeded(link.GetInfoText(odbc::Info::DbmsName, dbmsName)) ||
        !odbc::Succeeded(link.GetInfoText(odbc::Info::DbmsVersion, dbmsVersion)))
        return;
    uint32_t limit = 0;
    if (!odbc::Succeeded(link.GetInfoNumber(odbc::Info::ActiveConnections, limit)))
        return;
    activeConnections = static_cast<uint16_t>(limit);
    // A shared connection handle serves one object at a time, and the count
    // statement shares the statement handle.
    singleHandle = 1;
    uint32_t joins = 0;
    if (odbc::Succeeded(link.GetInfoNumber(odbc::Info::OjCapabilities, joins))) {
        leftOuterJoins = (joins & odbc::kOjLeft) != 0 ? 1 : 0;
        rightOuterJoins = (joins & odbc::kOjRight) != 0 ? 1 : 0;
        nestedOuterJoins = (joins & odbc::kOjNested) != 0 ? 1 : 0;
    } else {
        CText answer;
        if (!odbc::Succeeded(link.GetInfoText(odbc::Info::OuterJoins, answer)))
            return;
        leftOuterJoins = answer.IsEqualString("N") ? 0 : 1;
        rightOuterJoins = 0;
        nestedOuterJoins = answer.IsEqualString("P") || answer.IsEqualString("F") ? 1 : 0;
    }
    link.GetInfoText(odbc::Info::DataSourceName, driverDataSourceName);
}

int16_t TODBCDataSource::AllocateStatements(TOdbcConnection& link)
{
    // A handle this replaces takes its bindings with it.
    statement = TOdbcStatement::Allocate(link);
    binding = Binding::Undecided;
    if (!statement) {
        CollectDriverMessages();
        return kDsGeneralError;
    }
    // The SQLite driver's cancel interrupts the connection, then closes the
    // statement it was given on the cancelling thread, with no lock, while
    // the request's thread may still be in that statement. Its interrupt
    // reaches whatever the connection runs, so a spare statement takes the
    // cancel and the running statement is only interrupted. Without the
    // spare, the running statement takes the cancel as before.
    cancelStatement = IsSQLite() ? TOdbcStatement::Allocate(link) : nullptr;
    asyncEnabled = statement->EnableAsync() ? 1 : 0;
    if (!IsSQLServer()) {
        // The driver stops a statement that outlives the request it serves.
        uint32_t seconds = kQueryTimeoutSeconds;
        const uint32_t requestLimit = TQueryApplication::GetQueryTimeout();
        if (requestLimit > 0 && requestLimit < seconds)
            seconds = requestLimit;
        statement->SetQueryTimeout(seconds);
    }
    statementOpen = 0;
    return kDsOk;
}

void TODBCDataSource::DropStatements()
{
    // The handle's bindings go with it.
    statement.reset();
    cancelStatement.reset();
    binding = Binding::Undecided;
    statementOpen = 0;
    statementPending = 0;
    countPending = 0;
}

int16_t TODBCDataSource::CloseConnection(bool /*flag*/)
{
    // Ending the transaction may find the connection lost and close it
    // again from within.
    if (connection == nullptr || closing != 0)
        return kDsOk;
    closing = 1;
    TOdbcHandlePool& pool = TOdbcHandlePool::Instance();
    TOdbcHandlePool::TRecord* record = poolRecordId != 0 ? pool.Find(poolRecordId) : nullptr;
    if (poolRecordId != 0 && record == nullptr) {
        connection = nullptr;
        poolRecordId = 0;
        DropStatements();
        closing = 0;
        return kDsOk;
    }
    if (IsInTransaction())
        EndTransaction(false);

    DropStatements();
    if (record != nullptr) {
        if (inUse != 0 && record->users > 0)
            --record->users;
        if (record->opens > 0)
            --record->opens;
        if (record->opens == 0)
            pool.Remove(record->id);
    } else {
        ownConnection.reset();
    }
    connection = nullptr;
    poolRecordId = 0;
    closing = 0;
    if (statistics != nullptr)
        statistics->ConnectionClosed();
    return kDsOk;
}

void TODBCDataSource::SetInUse(bool flag, TQueryThread* thread)
{
    if (!flag && statementOpen != 0 && statement) {
        statement->Close();
        statement->ResetParams();
        statementOpen = 0;
    }
    if (poolRecordId != 0) {
        if (TOdbcHandlePool::TRecord* record = TOdbcHandlePool::Instance().Find(poolRecordId)) {
            if (!flag && inUse != 0) {
                record->exclusive = 0;
                if (record->users > 0)
                    --record->users;
                record->usable = 1;
            } else if (flag && inUse == 0) {
                ++record->users;
            }
        }
    }
    TDataSource::SetInUse(flag, thread);
}

bool TODBCDataSource::IsIdle() const
{
    if (poolRecordId == 0)
        return true;
    const TOdbcHandlePool::TRecord* record = TOdbcHandlePool::Instance().Find(poolRecordId);
    return record == nullptr || (record->users == 0 && record->exclusive == 0);
}

bool TODBCDataSource::SharedHandleIsBusy() const
{
    if (poolRecordId == 0)
        return false;
    const TOdbcHandlePool::TRecord* record = TOdbcHandlePool::Instance().Find(poolRecordId);
    return record != nullptr && record->IsFull();
}

bool TODBCDataSource::IsAlive() const
{
    if (alive == 0 || connection == nullptr || !statement)
        return false;
    if (poolRecordId != 0 && TOdbcHandlePool::Instance().Find(poolRecordId) == nullptr)
        return false;
    return !statement->HasMessage();
}

bool TODBCDataSource::IsKnownDataSource(const CText& dsn)
{
    TOdbcEnvironment* environment = TOdbcEnvironment::Get();
    if (dsn.IsEmpty() || environment == nullptr)
        return false;
    CText listed;
    for (bool first = true; environment->NextDataSource(first, listed); first = false) {
        if (listed.IsEqualText(dsn)) {
            // Leave the enumeration at its start for the next caller.
            while (environment->NextDataSource(false, listed)) {
            }
            return true;
        }
    }
    return false;
}

int32_t TODBCDataSource::CountPooledHandles() REQUIRES(GetGlobalLock())
{
    CText dsn;
    GetExpandedName(dsn);
    return TOdbcHandlePool::Instance().Count(TOdbcHandlePool::MakeKey(dsn, userName, password));
}

// ---- DBMS identity -------------------------------------------------------------------

bool TODBCDataSource::DbmsStartsWith(const char* word) const
{
    const size_t length = std::strlen(word);
    if (dbmsName.IsEmpty() || dbmsName.GetCharCount() < length)
        return false;
    const char* name = dbmsName.GetString();
    if (strncasecmp(name, word, length) != 0)
        return false;
    return name[length] == '\0' || !IsWordChar(name[length]) || !IsWordChar(word[length - 1]);
}

bool TODBCDataSource::IsKestroSQL() const
{
    return DbmsStartsWith("Kestro SQL");
}

bool TODBCDataSource::IsMorvalentSQL() const
{
    return DbmsStartsWith("Morvalent.SQL") || dbmsName.IsEqualString("QUORDEX");
}

bool TODBCDataSource::IsAccess() const
{
    return DbmsStartsWith("ACCESS");
}

bool TODBCDataSource::IsMicrosoftSQLServer() const
{
    return DbmsStartsWith("Microsoft SQL Server");
}

bool TODBCDataSource::IsSQLServer() const
{
    return DbmsStartsWith("SQL Server");
}

bool TODBCDataSource::IsInformix() const
{
    return DbmsStartsWith("Informix");
}

bool TODBCDataSource::IsSQLite() const
{
    return DbmsStartsWith("SQLite");
}

bool TODBCDataSource::EscapesBackslashes() const
{
    return DbmsStartsWith("MySQL") || DbmsStartsWith("MariaDB");
}

bool TODBCDataSource::IsOracle() const
{
    const char* name = dbmsName.GetString();
    const size_t count = dbmsName.GetCharCount();
    for (size_t at = 0; at + 6 <= count; ++at) {
        if (strncasecmp(name + at, "Oracle", 6) == 0 && (at == 0 || !IsWordChar(name[at - 1])) &&
            (at + 6 == count || !IsWordChar(name[at + 6])))
            return true;
    }
    return false;
}

void TODBCDataSource::GetServerInfo(CText& text) const
{
    text.AssignText(dbmsName);
    text.AppendChar('/');
    text.AppendText(dbmsVersion);
}

// ---- Statements ----------------------------------------------------------------------

int16_t TODBCDataSource::BindParameters(TOdbcStatement& target)
{
    parameterLengths.assign(boundParams.size(), 0);
    for (size_t i = 0; i < boundParams.size(); ++i) {
        TBoundParam& param = boundParams[i];
        const ParamKind kind = ParamKindOf(param.type);
        const uint32_t length = param.value.GetCharCount();
        uint64_t columnSize = param.size;
        if (kind.sqlType == odbc::kSqlLongVarChar && length > columnSize)
            columnSize = length;
        odbc::ParamDirection direction = odbc::ParamDirection::Input;
        if (param.direction == 2)
            direction = odbc::ParamDirection::InputOutput;
        else if (param.direction == 1)
            direction = odbc::ParamDirection::Output;
        parameterLengths[i] = length;
        const int16_t rc = target.BindParameter(
            static_cast<uint16_t>(i + 1), direction, kind.valueType, kind.sqlType, columnSize,
            static_cast<int16_t>(param.scale), param.value.GetBuffer(),
            param.value.GetCapacity(), &parameterLengths[i]);
        if (!odbc::Succeeded(rc))
            return kDsGeneralError;
    }
    return kDsOk;
}

int16_t TODBCDataSource::RunStatement(TOdbcStatement& target, const CText& sql)
{
    int16_t rc;
    {
        // The reaper's pass cancels a statement still running when it marks
        // the request; a request marked before does not start one.
        std::optional<TRequestReaper::CancelScope> cancel;
        if (owner != nullptr) {
            TOdbcStatement& stopper = cancelStatement ? *cancelStatement : target;
            cancel.emplace(owner->ReaperList(), owner->reaperEntry, [&stopper] { stopper.Cancel(); });
            if (!cancel->Armed())
                throw 1;
        }
        std::optional<GlobalLockGap> gap;
        if (releaseLockForDriverCalls != 0)
            gap.emplace();
        rc = target.ExecDirect(sql);
    }
    if (owner != nullptr && owner->IsKilled()) {
        // The driver may have been told to stop mid-statement: the
        // connection is disposed of instead of being lent to the next
        // request.
        TDataSource::AbandonStatement();
        throw 1;
    }
    return rc;
}

void TODBCDataSource::ReleaseStatement()
{
    if (statementOpen != 0) {
        statement->Close();
        statement->ResetParams();
        statementOpen = 0;
    }
}

int16_t TODBCDataSource::ExecuteStatement(const void* argument)
{
    if (connection == nullptr || !statement)
        return kDsNoConnection;
    const CText& sql = *static_cast<const CText*>(argument);
    ReleaseStatement();
    if (BindParameters(*statement) != kDsOk)
        return kDsGeneralError;
    statementOpen = 1;
    statementPending = 0;
    sqlText = sql;
    SetLastSQL(sql);
    if (owner != nullptr)
        owner->lastSqlText = sql;

    const int16_t rc = RunStatement(*statement, sql);
    if (rc == odbc::kStillExecuting) {
        statementPending = 1;
        return kDsOk;
    }
    // An UPDATE or DELETE that changed no row answers "no data".
    if (odbc::Succeeded(rc) || rc == odbc::kNoData) {
        if (owner != nullptr && (owner->currentAction == nullptr ||
                                 owner->currentAction->GetTypeCode() != kActionSearch)) {
            int64_t rows = -1;
            statement->RowCount(rows);
            owner->affectedRows = static_cast<int32_t>(rows);
        }
        return kDsOk;
    }
    return kDsGeneralError;
}

void TODBCDataSource::AbandonStatement()
{
    if (statement)
        statement->Cancel();
    TDataSource::AbandonStatement();
}

int16_t TODBCDataSource::IsStillExecuting()
{
    if (statementPending == 0 || !statement)
        return kDsOk;
    const int16_t rc = RunStatement(*statement, sqlText);
    if (rc == odbc::kStillExecuting)
        return 1;
    statementPending = 0;
    return odbc::Succeeded(rc) || rc == odbc::kNoData ? kDsOk : kDsGeneralError;
}

int16_t TODBCDataSource::ExecuteCountStatement(const CText& sql)
{
    totalRows = -1;
    if (connection == nullptr || !statement)
        return kDsNoConnection;
    if (statementOpen != 0) {
        statement->Close();
        statementOpen = 0;
    }
    if (BindParameters(*statement) != kDsOk)
        return kDsGeneralError;
    statementOpen = 1;
    countPending = 0;
    countSql = sql;
    const int16_t rc = RunStatement(*statement, sql);
    if (rc == odbc::kStillExecuting)
        countPending = 1;
    else if (!odbc::Succeeded(rc))
        return kDsGeneralError;
    return FetchTotalRows();
}

int16_t TODBCDataSource::FetchTotalRows()
{
    if (totalRows >= 0)
        return kDsOk;
    if (!statement)
        return kDsNoConnection;
    int16_t rc = odbc::kSuccess;
    if (countPending != 0) {
        while ((rc = RunStatement(*statement, countSql)) == odbc::kStillExecuting)
            CheckPointWhileExecuting();
        countPending = 0;
        statementOpen = 1;
        if (!odbc::Succeeded(rc))
            return kDsGeneralError;
    }
    rc = FetchOne(*statement);
    int32_t value = -1;
    if (odbc::Succeeded(rc)) {
        int64_t indicator = 0;
        while ((rc = statement->GetData(1, odbc::CType::Long, &value, sizeof value, indicator)) ==
               odbc::kStillExecuting) {
            if (owner != nullptr)
                owner->CheckPoint();
        }
    }
    if (!odbc::Succeeded(rc)) {
        totalRows = -1;
        totalRowsWanted = 0;
        return kDsGeneralError;
    }
    totalRows = value;
    totalRowsWanted = value >= 0 ? 1 : 0;
    return kDsOk;
}

int16_t TODBCDataSource::FetchOne(TOdbcStatement& target)
{
    int16_t rc = target.Fetch();
    while (rc == odbc::kStillExecuting) {
        PassCheckPoint();
        if (owner != nullptr && !besideLock)
            owner->PollPause();
        else
            SleepMilliseconds(1);
        rc = target.Fetch();
    }
    return rc;
}

bool TODBCDataSource::MayFetchFirstRowBesideLock() const
{
    // As MayFetchBesideLock, with the columns' kinds still to come: the
    // first row's fetch describes them.
    return releaseLockForDriverCalls != 0 && asyncEnabled == 0 && totalRowsWanted == 0 &&
           statement && columnCount < 0;
}

bool TODBCDataSource::MayFetchBesideLock() const
{
    // An asynchronous statement's waits are the request's yield points, and
    // a date's text follows the request's date settings: both keep the
    // lock, as does a driver whose calls must hold it.
    if (releaseLockForDriverCalls == 0 || asyncEnabled != 0 || totalRowsWanted != 0 || !statement)
        return false;
    for (const int16_t type : columnTypes) {
        const odbc::CType target = TargetType(type);
        if (target != odbc::CType::Char && target != odbc::CType::Binary)
            return false;
    }
    return true;
}

int16_t TODBCDataSource::FetchRow()
{
    if (!statement)
        return kDsNoConnection;
    if (columnCount < 0 && !IsKestroSQL() && owner != nullptr && owner->currentAction != nullptr &&
        owner->currentAction->GetTypeCode() == kActionCustom) {
        int16_t columns = 0;
        if (odbc::Succeeded(statement->NumResultCols(columns)) && columns < 1)
            return kDsNoData;
    }

    int16_t rc = odbc::kSuccess;
    if (startRow > 1) {
        for (uint32_t skipped = 1; skipped < startRow && odbc::Succeeded(rc); ++skipped)
            rc = FetchOne(*statement);
        startRow = 0;
    }
    if (odbc::Succeeded(rc)) {
        if (binding == Binding::Undecided && columnCount >= 0)
            BindColumnsForRows();
        rc = FetchOne(*statement);
    }

    int16_t result;
    if (odbc::Succeeded(rc)) {
        result = kDsOk;
        if (columnCount < 0) {
            int16_t columns = 0;
            int16_t counted;
            while ((counted = statement->NumResultCols(columns)) == odbc::kStillExecuting)
                PassCheckPoint();
            if (!odbc::Succeeded(counted))
                return kDsGeneralError;
            columnCount = columns;
            result = DescribeColumns();
            // A first row read beside the lock whose columns need it (a
            // date's text follows the request's settings).
            if (besideLock && !MayFetchBesideLock())
                TakeLockBack();
        }
        if (result == kDsOk)
            result = TDataSource::FetchRow();
    } else if (rc == odbc::kNoData) {
        result = kDsNoData;
    } else {
        CollectDriverMessages();
        result = kDsGeneralError;
    }
    currentColumn = 0;
    return result;
}

int16_t TODBCDataSource::DescribeColumns()
{
    columnTypes.clear();
    columnSizes.clear();
    columnDescribed.clear();
    columnNullables.clear();
    resultColumnNames.clear();
    for (int16_t column = 1; column <= columnCount; ++column) {
        char name[256] = {};
        int16_t type = odbc::kSqlChar;
        uint64_t size = 0;
        int16_t nullable = 0;
        int16_t rc;
        while ((rc = statement->DescribeColumn(static_cast<uint16_t>(column), name, sizeof name,
                                               type, size, nullable)) == odbc::kStillExecuting)
            PassCheckPoint();
        const bool described = odbc::Succeeded(rc);
        if (!described) {
            type = odbc::kSqlChar;
            name[0] = '\0';
            size = 0;
        }
        columnTypes.push_back(type);
        columnSizes.push_back(size);
        columnDescribed.push_back(described ? 1 : 0);
        columnNullables.push_back(nullable);
        resultColumnNames.emplace_back(name);
        if (resultArray == nullptr)
            continue;
        if (resultArray->GetLastCol() < column)
            resultArray->AddColumn();
        if (resultArray->SetCellData(0, column, name, uint32_t(std::strlen(name))) == 3) {
            ReportOutsideGrid(0, column);
            break;
        }
    }
    // The driver's column names are the headings.
    headingsDone = 1;
    return kDsOk;
}

void TODBCDataSource::BindColumnsForRows()
{
    binding = Binding::Unbound;
    // An asynchronous statement's fetches are the request's yield points,
    // and the count statement shares the handle: both read cell by cell.
    if (!readsBoundColumns || !statement || asyncEnabled != 0 || totalRowsWanted != 0 ||
        countPending != 0 || columnCount <= 0 || columnTypes.size() != size_t(columnCount) ||
        columnSizes.size() != size_t(columnCount))
        return;
    const auto columns = static_cast<size_t>(columnCount);
    std::vector<uint32_t> offsets(columns);
    std::vector<uint32_t> rooms(columns);
    uint64_t total = 0;
    for (size_t i = 0; i < columns; ++i) {
        const odbc::CType target = TargetType(columnTypes[i]);
        if (target != odbc::CType::Char && target != odbc::CType::Binary)
            return;
        // CellRoom gives a column without a size, or one as wide as the row
        // buffer, the whole buffer: such a result keeps its reads as they are.
        const uint32_t room = CellRoom(columnSizes[i], rowBufferSize);
        if (room >= rowBufferSize)
            return;
        offsets[i] = static_cast<uint32_t>(total);
        rooms[i] = room;
        total += room;
        if (total > kMostBoundRowBytes)
            return;
    }
    boundCells.assign(static_cast<size_t>(total), '\0');
    boundIndicators.assign(columns, 0);
    boundColumns.assign(columns, BoundColumn{});
    for (size_t i = 0; i < columns; ++i) {
        BoundColumn& bound = boundColumns[i];
        bound.offset = offsets[i];
        bound.room = rooms[i];
        bound.binary = TargetType(columnTypes[i]) == odbc::CType::Binary;
        bound.fits = bound.binary ? bound.room : bound.room - 1;
        bound.number = IsNumericType(columnTypes[i]);
    }
    for (size_t i = 0; i < columns; ++i) {
        if (!odbc::Succeeded(statement->BindColumn(static_cast<uint16_t>(i + 1),
                                                   TargetType(columnTypes[i]),
                                                   boundCells.data() + boundColumns[i].offset,
                                                   boundColumns[i].room, &boundIndicators[i]))) {
            statement->UnbindColumns();
            return;
        }
    }
    binding = Binding::Bound;
}

void TODBCDataSource::UnbindColumns()
{
    if (binding == Binding::Bound && statement)
        statement->UnbindColumns();
    binding = Binding::Undecided;
}

bool TODBCDataSource::IsEndOfRow()
{
    return columnCount < 0 || currentColumn >= columnCount;
}

int16_t TODBCDataSource::ReadLongValue(uint16_t column, bool binary, const char* first,
                                       uint32_t firstLength)
{
    // The first piece filled the row buffer; the rest comes in pieces.
    std::string value(first, firstLength);
    char piece[8192];
    for (;;) {
        int64_t indicator = 0;
        int16_t rc;
        while ((rc = statement->GetData(column, binary ? odbc::CType::Binary : odbc::CType::Char,
                                        piece, sizeof piece, indicator)) == odbc::kStillExecuting)
            PassCheckPoint();
        if (rc == odbc::kNoData)
            break;
        if (!odbc::Succeeded(rc))
            return kDsGeneralError;
        const uint32_t room = binary ? sizeof piece : sizeof piece - 1;
        uint32_t got = room;
        if (indicator >= 0 && uint64_t(indicator) < room)
            got = static_cast<uint32_t>(indicator);
        value.append(piece, got);
        if (rc == odbc::kSuccess)
            break;
    }
    longColumnValue.AssignBytes(value.data(), static_cast<uint32_t>(value.size()));
    longColumnReady = 1;
    return kDsOk;
}

bool TODBCDataSource::ReadFetchedRow(std::vector<std::string_view>& cells)
{
    if (binding != Binding::Bound || columnCount <= 0 || currentColumn != 0 || !statement)
        return false;
    const auto columns = static_cast<size_t>(columnCount);
    // What a request reads (an owner) has its texts end at their first NUL
    // and its numbers' decimal character rewritten.
    const bool forRequest = owner != nullptr;
    cells.resize(columns);
    for (size_t i = 0; i < columns; ++i) {
        // As GetColumnData reads a bound cell: null is empty, text ends at
        // its first NUL, and a longer value or a number whose decimal
        // character is rewritten is left to it.
        const int64_t indicator = boundIndicators[i];
        if (indicator == odbc::kNullData) {
            cells[i] = {};
            continue;
        }
        const BoundColumn& bound = boundColumns[i];
        // A negative indicator other than null is beyond every room too.
        if (uint64_t(indicator) > bound.fits)
            return false;
        if (bound.number && forRequest && DecimalCharactersDiffer())
            return false;
        const char* cell = boundCells.data() + bound.offset;
        size_t count = size_t(indicator);
        if (!bound.binary && forRequest)
            count = strnlen(cell, count);
        cells[i] = {cell, count};
    }
    currentColumn = columnCount;
    return true;
}

int16_t TODBCDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    length = 0;
    if (columnCount < 0 || !statement)
        return kDsGeneralError;
    ++currentColumn;
    const auto column = static_cast<uint16_t>(currentColumn);
    const int16_t sqlType = size_t(currentColumn) <= columnTypes.size()
                                ? columnTypes[size_t(currentColumn - 1)]
                                : odbc::kSqlChar;
    const odbc::CType target = TargetType(sqlType);
    // A text, binary or number cell is read into room sized to its column
    // (CellRoom). A value longer than its column says still comes whole, in
    // pieces, as a long value does. Dates are read into the full buffer,
    // which their conversions below write into, and a number's decimal
    // character is replaced within the full buffer.
    uint32_t room = size;
    if ((target == odbc::CType::Char || target == odbc::CType::Binary) &&
        size_t(currentColumn) <= columnSizes.size())
        room = CellRoom(columnSizes[size_t(currentColumn - 1)], size);
    const bool number = IsNumericType(sqlType) && owner != nullptr;
    const bool binary = target == odbc::CType::Binary;

    int64_t indicator = 0;
    // A value that did not fit its room, and whether its first part is in
    // the buffer already.
    bool truncated = false;
    bool firstInBuffer = true;
    if (binding == Binding::Bound) {
        // The fetch filled the cell, in the room an unbound read has; a value
        // longer than that is read again whole, from its start.
        const auto at = size_t(currentColumn - 1);
        indicator = boundIndicators[at];
        const BoundColumn& bound = boundColumns[at];
        const char* cell = boundCells.data() + bound.offset;
        room = bound.room;
        if (indicator == odbc::kNoTotal || (indicator >= 0 && uint64_t(indicator) > bound.fits)) {
            truncated = true;
            firstInBuffer = false;
        } else if (indicator >= 0) {
            std::memcpy(buffer, cell, size_t(indicator));
            if (!binary)
                buffer[indicator] = '\0';
        }
    } else {
        int16_t rc;
        while ((rc = statement->GetData(column, target, buffer, room, indicator)) ==
               odbc::kStillExecuting)
            PassCheckPoint();
        if (rc == odbc::kNoData)
            return kDsNoData;
        if (!odbc::Succeeded(rc))
            return kDsGeneralError;
        if (rc == odbc::kSuccessWithInfo && (target == odbc::CType::Char || binary)) {
            odbc::Message message;
            while (statement->NextMessage(message))
                truncated = truncated || std::strcmp(message.state, "01004") == 0;
        }
    }

    // Only text and binary reads are ever truncated: bound cells are theirs
    // alone, and the message is only looked for on them.
    if (truncated && room > 0) {
        const uint32_t firstLength = !firstInBuffer ? 0 : binary ? room : room - 1;
        if (ReadLongValue(column, binary, buffer, firstLength) != kDsOk)
            return kDsGeneralError;
        if (number && DecimalCharactersDiffer()) {
            CText value;
            value.AssignBytes(longColumnValue.GetBuffer(), longColumnValue.GetLength());
            value.ReplaceAllExact(dbDecimal.GetString(), requestDecimal.GetString());
            longColumnValue.AssignBytes(value.GetString(), value.GetCharCount());
        }
        length = static_cast<int32_t>(longColumnValue.GetLength() + 1);
        return kDsOk;
    }

    if (indicator == odbc::kNullData || indicator == odbc::kNoTotal) {
        if (size > 0)
            buffer[0] = '\0';
        length = 0;
        return kDsOk;
    }

    switch (target) {
    case odbc::CType::Date:
    case odbc::CType::Time:
    case odbc::CType::Timestamp: {
        CText format;
        if (owner == nullptr)
            format = target == odbc::CType::Date   ? CText("%m/%d/%Y")
                     : target == odbc::CType::Time ? CText("%H:%M:%S")
                                                   : CText("%m/%d/%Y %H:%M:%S");
        else if (target == odbc::CType::Date)
            owner->GetDateFormat(format);
        else if (target == odbc::CType::Time)
            owner->GetTimeFormat(format);
        else
            owner->GetTimestampFormat(format);
        uint32_t written = 0;
        if (target == odbc::CType::Date)
            written = ConvertDateColumn(buffer, size, format);
        else if (target == odbc::CType::Time)
            written = ConvertTimeColumn(buffer, size, format);
        else
            written = ConvertTimestampColumn(buffer, size, format);
        length = static_cast<int32_t>(written);
        return kDsOk;
    }
    default: break;
    }

    uint64_t count = std::min<uint64_t>(uint64_t(indicator), binary ? room : room - 1);
    if (count < room)
        buffer[count] = '\0';
    if (target == odbc::CType::Char && owner != nullptr)
        count = strnlen(buffer, room);
    length = static_cast<int32_t>(count + 1);

    if (!number)
        return kDsOk;
    if (DecimalCharactersDiffer()) {
        CText value;
        value.AssignBytes(buffer, static_cast<uint32_t>(count));
        value.ReplaceAllExact(dbDecimal.GetString(), requestDecimal.GetString());
        const uint32_t copied = value.CopyOut(buffer, size);
        length = static_cast<int32_t>(copied + 1);
    }
    return kDsOk;
}

bool TODBCDataSource::DecimalCharactersDiffer()
{
    if (decimals == Decimals::Unread) {
        owner->GetDBDecimalChar(dbDecimal);
        owner->GetDecimalChar(requestDecimal);
        decimals = !dbDecimal.IsEmpty() && !dbDecimal.IsEqualDataCase(requestDecimal, true)
                       ? Decimals::Differ
                       : Decimals::Same;
    }
    return decimals == Decimals::Differ;
}

void TODBCDataSource::AfterExecute(int16_t result)
{
    // The driver wrote output values into the parameters' buffers; their
    // lengths are in parameterLengths.
    for (size_t i = 0; i < boundParams.size() && i < parameterLengths.size(); ++i) {
        CText& value = boundParams[i].value;
        if (boundParams[i].direction == 0 || value.GetBuffer() == nullptr)
            continue;
        const int64_t length = parameterLengths[i];
        if (result != kDsOk || length < 0) {
            if (result == kDsOk)
                value.Empty();
            continue;
        }
        const uint32_t room = value.GetCapacity() > 0 ? value.GetCapacity() - 1 : 0;
        const std::string written(value.GetBuffer(),
                                  static_cast<size_t>(std::min<int64_t>(length, room)));
        value.AssignBytes(written.data(), static_cast<uint32_t>(written.size()));
    }
    if (result == kDsOk && owner != nullptr && statement &&
        (owner->currentAction == nullptr || owner->currentAction->GetTypeCode() != kActionSearch)) {
        int64_t rows = -1;
        statement->RowCount(rows);
        owner->affectedRows = static_cast<int32_t>(rows);
    }
    TDataSource::AfterExecute(result);
}

void TODBCDataSource::SetRowRange(const CText& start, const CText& maximum)
{
    auto first = static_cast<int32_t>(start.ToULong());
    auto most = static_cast<int32_t>(maximum.ToULong());
    if (first > 1 && most != 0)
        most += first - 1;
    startRow = first > 0 ? uint32_t(first) : 0;
    if (statement)
        statement->SetMaxRows(most > 0 ? uint32_t(most) : 0);
}

void TODBCDataSource::ResetRowState()
{
    UnbindColumns();
    columnCount = -1;
    decimals = Decimals::Unread;
    currentColumn = 0;
    TDataSource::ResetRowState();
}

bool TODBCDataSource::BindParameter(CText& value, uint32_t type, uint32_t direction,
                                    uint32_t size, uint32_t scale, const CText* paramName)
{
    if (!TDataSource::BindParameter(value, type, direction, size, scale, paramName))
        return false;
    value.AssignString("?");
    return true;
}

// ---- Transactions --------------------------------------------------------------------

int16_t TODBCDataSource::CommitWork()
{
    if (connection == nullptr)
        return kDsNoConnection;
    return odbc::Succeeded(connection->EndTransaction(true)) ? kDsOk : kDsGeneralError;
}

int16_t TODBCDataSource::RollbackWork()
{
    if (connection == nullptr)
        return kDsNoConnection;
    return odbc::Succeeded(connection->EndTransaction(false)) ? kDsOk : kDsGeneralError;
}

void TODBCDataSource::BeginTransaction(uint8_t mode, uint32_t isolation)
{
    transaction.Begin(mode, isolation);
}

uint32_t ExclusiveIsolationLevel(uint32_t offered)
{
    for (const uint32_t level : {odbc::kTxnSerializable, odbc::kTxnRepeatableRead, odbc::kTxnReadCommitted})
        if ((offered & level) != 0)
            return level;
    return 0;
}

void TODBCDataSource::SetTransactionIsolation(uint32_t /*mode*/)
{
    if (connection == nullptr)
        return;
    connection->SetAutocommit(false);
    uint32_t offered = 0;
    connection->GetInfoNumber(odbc::Info::TxnIsolationOption, offered);
    const uint32_t code = transaction.GetArgument();
    if (code == 2) {
        // An exclusive transaction never reads what others have not
        // committed: without serializable it takes the strongest level the
        // driver offers above that, or keeps the connection's own, and says
        // so.
        const uint32_t level = ExclusiveIsolationLevel(offered);
        if (level != 0)
            connection->SetIsolation(level);
        if (level != odbc::kTxnSerializable && owner != nullptr) {
            CText row("[Warning] Exclusive transaction: the driver offers no serializable isolation; ");
            row.AppendString(level == odbc::kTxnRepeatableRead ? "repeatable read is used"
                             : level == odbc::kTxnReadCommitted
                                 ? "read committed is used"
                                 : "the connection keeps its own isolation");
            owner->AddDebugRow(row);
        }
    } else if (code == 1 && (offered & odbc::kTxnReadCommitted) != 0) {
        connection->SetIsolation(odbc::kTxnReadCommitted);
    }
    if (TOdbcHandlePool::TRecord* record = TOdbcHandlePool::Instance().Find(poolRecordId))
        record->exclusive = 1;
}

bool TODBCDataSource::SetDefaultIsolation()
{
    if (connection != nullptr) {
        connection->SetIsolation(defaultIsolation);
        connection->SetAutocommit(true);
    }
    if (TOdbcHandlePool::TRecord* record = TOdbcHandlePool::Instance().Find(poolRecordId))
        record->exclusive = 0;
    return true;
}

// ---- Literals ------------------------------------------------------------------------

void TODBCDataSource::FormatLiteral(CText& value, const CText& inputFormat, const char* outputFormat)
{
    FormatDateTime(value, inputFormat, CText(outputFormat));
}

void TODBCDataSource::FormatDateLiteral(CText& value, const CText& inputFormat)
{
    FormatLiteral(value, inputFormat, "{ d '%Y-%m-%d' }");
}

void TODBCDataSource::FormatTimeLiteral(CText& value, const CText& inputFormat)
{
    FormatLiteral(value, inputFormat, "{ t '%H:%M:%S' }");
}

void TODBCDataSource::FormatTimestampLiteral(CText& value, const CText& inputFormat)
{
    FormatLiteral(value, inputFormat, "{ ts '%Y-%m-%d %H:%M:%S' }");
}

void TODBCDataSource::FormatNumberLiteral(CText& value, char decimal)
{
    if (IsKestroSQL() || decimal == '.')
        return;
    const char replacement[2] = {decimal, '\0'};
    value.ReplaceAllExact(".", replacement);
}

// ---- Driver messages -----------------------------------------------------------------

int16_t TODBCDataSource::NextDriverMessage(ErrorRecord& record)
{
    odbc::Message message;
    bool found = statement && statement->NextMessage(message);
    if (!found && connection != nullptr)
        found = connection->NextMessage(message);
    if (!found) {
        TOdbcEnvironment* environment = TOdbcEnvironment::Get();
        found = environment != nullptr && environment->NextMessage(message);
    }
    if (!found)
        return kDsGeneralError;
    FillRecord(message, record);
    ClassifyMessage(message.state, message.native, record);
    return kDsOk;
}

void TODBCDataSource::ClassifyMessage(const char* state, int32_t native, ErrorRecord& record)
{
    bool lost = false;
    // Besides the communication-link failure, the states in which a driver
    // reports a session the server has ended or a link already gone
    // (PostgreSQL: administrator or crash shutdown of the backend).
    if (IsState(state, "08S01", "08003") || IsState(state, "08006", nullptr) ||
        IsState(state, "57P01", "57P02")) {
        lost = true;
        if (owner != nullptr)
            ErrorRecordFromNumber(kDsConnectionLost, record);
    } else if (IsState(state, "S1010", "HY010")) {
        lost = !IsSQLServer();
    } else if (IsState(state, "S1000", "HY000") && IsOracle()) {
        lost = true;
    } else if (IsState(state, "S1000", "HY000") && native == -1803 && IsInformix()) {
        lost = true;
    } else if (IsState(state, "08001", nullptr) && native == 7 && IsSQLServer()) {
        lost = true;
    } else if ((native == 3114 || native == 3113 || native == 12571) && IsOracle()) {
        lost = true;
    } else if (IsState(state, "ZZZZZ", nullptr) && native == 50 && IsSQLServer()) {
        lost = true;
    } else if (IsState(state, "24000", nullptr)) {
        alive = 0;
    }
    if (lost)
        Disconnect(false);
}
