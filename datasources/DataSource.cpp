// The data-source base: identity, use by one request, connecting,
// transactions and bound parameters. The statement cycle is in
// StatementCycle.cpp, the date and time columns in DateTimeColumns.cpp.

#include "datasources/DataSource.h"

#include <cstring>

#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"

namespace {

// Holds the part of a connection's life that is the same for every back end: lending to a request,
// opening with retries, ending transactions and keeping bound parameters. Connect, Commit and
// Rollback call the virtual primitives and turn their result codes into retries, error counts or
// driver messages. Much of the behaviour hangs on the owner that SetInUse sets, since waits and
// meta tag expansion go through it and are skipped when it is null. Bound parameters outlive their
// statement and are dropped by the first bind after it.
struct KindName {
    uint32_t kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {kDataSourceOdbc, "odbc"},           {kDataSourceOracle, "oracle"},
    {kDataSourceMvql, "Morvalent.SQL"},  {kDataSourceFileMaker, "FMPm"},
    {kDataSourceDam, "dam"},
};

constexpr uint32_t kTypeDouble = 0x646F626Cu;  // 'dobl'
constexpr uint32_t kTypeFloat = 0x666C6F61u;   // 'floa'
constexpr uint32_t kTypeLong = 0x6C6F6E67u;    // 'long'
constexpr uint32_t kTypeRowId = 0x726F7769u;   // 'rowi'
constexpr uint32_t kTypeShort = 0x73686F72u;   // 'shor'

constexpr uint32_t kDefaultRowBufferSize = 32767;
constexpr int32_t kQueryRowLevel = 3;
constexpr int32_t kBoundValuesRowLevel = 4;

// Both default functions use this test, so the types that get size 15 are exactly those that get
// scale 2.
bool IsDecimalType(uint32_t type)
{
    return type == kColumnDecimal || type == kTypeDouble || type == kTypeFloat;
}

// Parameter names whose values must never reach a log.
bool LooksSecret(const CText& name)
{
    CText lower(name);
    lower.ToLower();
    for (const char* word : {"pass", "pwd", "secret", "token", "key", "credential"}) {
        if (std::strstr(lower.GetString(), word) != nullptr)
            return true;
    }
    return false;
}

// Works on a copy, so the source can be expanded again for another request. Without an owner the
// caller gets the raw text with its tags still in it.
void ExpandThroughOwner(TQueryThread* owner, const CText& source, CText& text) REQUIRES(GetGlobalLock())
{
    text = source;
    if (owner != nullptr && !text.IsEmpty())
        owner->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
}

}  // namespace

void DataSourceKindToName(uint32_t kind, CText& name)
{
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            name.AssignString(entry.name);
            return;
        }
    }
    name.Empty();
}

// Any type not listed here, character types included, falls through to 254.
uint32_t DefaultParamSize(uint32_t type)
{
    if (IsDecimalType(type))
        return 15;
    if (type == kTypeLong || type == kTypeRowId || type == kTypeShort)
        return 10;
    return 254;
}

uint32_t DefaultParamScale(uint32_t type)
{
    return IsDecimalType(type) ? 2 : 0;
}

// The lifetime is read from the request once, here; SetInUse later changes the owner but leaves
// the lifetime alone.
TDataSource::TDataSource(TQueryThread* ownerThread, const char* nameText, const char* hostText)
    : owner(ownerThread), name(nameText != nullptr ? nameText : ""),
      host(hostText != nullptr ? hostText : ""), idleSince(TThread::Now())
{
    if (owner != nullptr)
        lifetime = owner->GetDataSourceLifetime();
}

TDataSource::~TDataSource() = default;

// Releasing ignores the thread argument and always clears the owner. It leaves busySince standing,
// so that time spans several lendings until Disconnect resets it.
void TDataSource::SetInUse(bool flag, TQueryThread* thread)
{
    if (!flag) {
        idleSince = TThread::Now();
        inUse = 0;
        owner = nullptr;
        return;
    }
    if (busySince == 0)
        busySince = TThread::Now();
    inUse = 1;
    owner = thread;
}

void TDataSource::SetLogin(const CText& user, const CText& pass)
{
    userName = user;
    password = pass;
}

void TDataSource::GetLogin(CText& user, CText& pass) const
{
    user = userName;
    pass = password;
}

void TDataSource::GetExpandedName(CText& text) const REQUIRES(GetGlobalLock())
{
    ExpandThroughOwner(owner, name, text);
}

void TDataSource::GetExpandedHost(CText& text) const REQUIRES(GetGlobalLock())
{
    ExpandThroughOwner(owner, host, text);
}

int16_t TDataSource::SetRowBufferSize(uint32_t bytes)
{
    if (bytes == rowBufferSize)
        return kDsOk;
    // The size is recorded only after the buffer has grown, so after a failure rowBufferSize still
    // describes the old buffer.
    if (!rowBuffer.SetCapacity(bytes))
        return kDsNoMemory;
    rowBufferSize = bytes;
    return kDsOk;
}

void TDataSource::WaitForOwner(uint32_t ticks)
{
    if (owner != nullptr)
        owner->SleepTicks(ticks);
}

int16_t TDataSource::Connect(uint32_t retries, uint32_t wait)
{
    if (!IsKnownDataSource(name))
        return kDsUnknownDataSource;
    // Zero means that no size was set yet; a size chosen before connecting is kept.
    if (rowBufferSize == 0 && SetRowBufferSize(kDefaultRowBufferSize) != kDsOk)
        return kDsNoMemory;

    // Done before the first attempt so that a failed connect is already counted in the record. A
    // record that is already set is kept.
    if (owner != nullptr && statistics == nullptr && statisticsEnabled != 0) {
        if (TQueryApplication* server = owner->Server()) {
            CText dbms;
            GetDBMSName(dbms);
            statistics = server->FindOrCreateStatistics(name, userName, password, dbms);
        }
    }

    const bool open = IsInTransaction();
    int16_t result = OpenConnection(open);
    // With retries = 2, OpenConnection runs at most three times. Without an owner the attempts
    // follow each other with no pause.
    for (uint32_t attempt = 0; result != kDsOk && attempt < retries; ++attempt) {
        if (owner != nullptr) {
            owner->SleepTicks(wait);
            owner->ClearErrors();
        }
        result = OpenConnection(open);
    }
    // Only the final outcome is counted: three failed attempts add one error, and failures before
    // a successful retry add none.
    if (result != kDsOk) {
        CountError(result);
        return result;
    }
    if (statistics != nullptr) {
        CText info;
        GetServerInfo(info);
        if (!host.IsEmpty()) {
            info.AppendString(", ");
            info.AppendText(host);
        }
        statistics->SetDbmsInfo(info);
    }
    return kDsOk;
}

int16_t TDataSource::Disconnect(bool flag)
{
    const int16_t result = CloseConnection(flag);
    if (result != kDsOk) {
        CountError(result);
        return result;
    }
    // Reached only when the close succeeded; the next SetInUse(true) then starts a new busy time.
    busySince = 0;
    return kDsOk;
}

void TDataSource::CountError(int16_t result)
{
    if (result == kDsOk)
        return;
    ++errors;
    if (statistics != nullptr)
        ++statistics->errorsGenerated;
}

int16_t TDataSource::Commit(bool force)
{
    // Inside an open transaction an unforced commit does nothing and still answers kDsOk, so
    // single statements don't end the transaction early.
    if (IsInTransaction() && !force)
        return kDsOk;
    return FinishWork(CommitWork());
}

int16_t TDataSource::Rollback()
{
    return FinishWork(RollbackWork());
}

// Polls only if the driver accepted the call, as a refused one leaves nothing to wait for. The
// poll's own result replaces the first, so a general error that shows up while waiting also has
// its messages collected. Other error codes are passed on without collecting.
int16_t TDataSource::FinishWork(int16_t result)
{
    if (result == kDsOk)
        result = PollUntilDone();
    if (result == kDsGeneralError)
        CollectDriverMessages();
    return result;
}

bool TDataSource::EndTransaction(bool commit)
{
    if (!IsInTransaction())
        return false;
    // The transaction still counts as active here, so the commit has to be forced or Commit would
    // return without doing anything. Isolation is restored and the transaction ended only after
    // the work is finished.
    if (commit)
        Commit(true);
    else
        Rollback();
    SetDefaultIsolation();
    transaction.End();
    return true;
}

void TDataSource::ClearBoundParams()
{
    clearParamsPending = 0;
    boundParams.clear();
}

bool TDataSource::BindParameter(CText& value, uint32_t type, uint32_t direction, uint32_t size,
                                uint32_t scale, const CText* paramName)
{
    // AfterExecute only sets the flag, which keeps the last statement's values readable through
    // GetBoundParamText until the next statement binds its first parameter. This runs before the
    // empty check, so even a rejected value clears the old set.
    if (clearParamsPending != 0)
        ClearBoundParams();
    if (value.IsEmpty())
        return false;

    TBoundParam param;
    param.type = type;
    param.direction = direction;
    // Zero means "not given" for both size and scale, so a decimal passed with scale 0 gets scale
    // 2.
    param.size = size != 0 ? size : DefaultParamSize(type);
    param.scale = scale != 0 ? scale : DefaultParamScale(type);
    if (paramName != nullptr)
        param.name = *paramName;

    // Room for the digits, a decimal point and the decimals, plus one more in the capacity. A
    // decimal with default size and scale needs 15 + 1 + 2 = 18, so a capacity of 19 is requested.
    // A value already longer than that is left as it is.
    uint32_t needed = param.size;
    if (param.scale != 0)
        needed += 1 + param.scale;
    if (needed != 0 && value.GetLength() <= needed)
        value.SetCapacity(needed + 1);
    param.value = value;
    // The stored copy must have as much room as the caller's value, whatever capacity the
    // assignment gave it.
    if (param.value.GetCapacity() < value.GetCapacity())
        param.value.SetCapacity(value.GetCapacity());
    boundParams.push_back(std::move(param));
    return true;
}

bool TDataSource::GetBoundParamText(uint32_t index, CText& text) const
{
    // The index is zero-based. Input parameters (direction 0) are refused, and text is then left
    // unchanged.
    if (index >= boundParams.size() || boundParams[index].direction == 0)
        return false;
    text = boundParams[index].value;
    return true;
}

void TDataSource::FormatBoundValues(CText& text) const
{
    text.Empty();
    if (boundParams.empty())
        return;
    text.AppendChar('[');
    for (size_t i = 0; i < boundParams.size(); ++i) {
        const TBoundParam& param = boundParams[i];
        if (i > 0)
            text.AppendString("; ");
        if (param.name.IsEmpty()) {
            text.AppendChar('v');
            // The number is the position among all parameters, not among the unnamed ones: with a
            // named first parameter, an unnamed second one is shown as v2.
            text.AppendULong(static_cast<uint32_t>(i + 1));
        } else {
            text.AppendText(param.name);
        }
        text.AppendString("='");
        if (LooksSecret(param.name))
            text.AppendString("****");
        else
            text.AppendText(param.value);
        text.AppendChar('\'');
    }
    text.AppendChar(']');
}

void TDataSource::AddQueryDebugRows(TQueryThread& thread, const CText& statement) const
{
    const int32_t level = thread.GetLoggingLevel();
    if (level < kQueryRowLevel)
        return;
    CText row("[Query] ");
    row.AppendText(statement);
    thread.AddDebugRow(row);
    // Level 3 ends with the statement row; level 4 adds a second row, but only when something is
    // bound.
    if (level < kBoundValuesRowLevel || boundParams.empty())
        return;
    CText values;
    FormatBoundValues(values);
    row.AssignString("[BoundVals] ");
    row.AppendText(values);
    thread.AddDebugRow(row);
}
