// The server object's connection cache: an action gets an idle live
// connection it accepts, or a new one while its data source is below its
// MAXCONNECTIONS; at the limit the request waits (the process-wide lock
// given up) for another request to give one back, up to queryTimeout
// seconds. Connections go back for reuse after each action, are closed at
// once when their lifetime is 0, and are closed by the expiry thread when
// they stayed idle longer than their lifetime.
#include "datasources/ConnectionCache.h"

#include <new>

#include "appfiles/QueryAction.h"
#include "base/Crypto.h"
#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "datasources/DataSourceRef.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"

namespace {

// The wait between two attempts while a data source is at its limit.
constexpr uint32_t kConnectWaitTicks = 60;
// Attempts when queryTimeout gives none.
constexpr int64_t kDefaultConnectAttempts = 300;
// Connect's own retries of a refused login, and its wait between them.
constexpr uint32_t kConnectRetries = 1;
constexpr uint32_t kConnectRetryTicks = 60;

void AddStatistic(TQueryApplication& app, TStatisticsWord word, int32_t delta) REQUIRES(GetGlobalLock())
{
    if (app.statistics)
        app.statistics->Add(word, delta);
}

void AddDebugRow(TQueryThread* thread, int32_t aboveLevel, const char* text,
                 const CText* tail1 = nullptr, const char* separator = nullptr,
                 const CText* tail2 = nullptr) REQUIRES(GetGlobalLock())
{
    if (thread == nullptr || thread->GetLoggingLevel() <= aboveLevel)
        return;
    CText row(text);
    if (tail1 != nullptr)
        row.AppendText(*tail1);
    if (separator != nullptr)
        row.AppendString(separator);
    if (tail2 != nullptr)
        row.AppendText(*tail2);
    thread->AddDebugRow(row);
}

// The key of the action's data source in dsConfig's MAXCONNECTIONS row:
// kind name, ".", and the effective DSID as written (commas, tabs and line
// ends are taken out by GetMaxConnections); user receives the effective
// user name for the notices.
void LimitKeyOf(TQuerySpecification& action, CText& key, CText& user)
{
    key.Empty();
    user.Empty();
    const DataSourceRef* reference = action.GetDataSourceInfo();
    if (reference == nullptr)
        return;
    DataSourceKindToName(reference->Kind, key);
    if (!key.IsEmpty())
        key.AppendChar('.');
    const bool development = reference->UseDevelopmentDataSource != 0;
    key.AppendText(development ? reference->Host : reference->DeploymentHost);
    user = development ? reference->UserName : reference->DeploymentUserName;
}

}  // namespace

// ---------------------------------------------------------------- the lists

TConnectionList::TConnectionList() = default;

TConnectionList::~TConnectionList()
{
    while (!connections_.empty())
        CloseAt(Count() - 1);
}

int32_t TConnectionList::IndexOf(const TDataSource* source) const
{
    for (uint32_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].get() == source)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void TConnectionList::Add(std::unique_ptr<TDataSource> source)
{
    connections_.push_back(std::move(source));
}

void TConnectionList::CloseAt(uint32_t index)
{
    std::unique_ptr<TDataSource> source = std::move(connections_[index]);
    connections_.erase(connections_.begin() + index);
    source->Disconnect(true);
}

TDataSourceStatisticsList::TDataSourceStatisticsList() = default;

TDataSourceStatisticsList::~TDataSourceStatisticsList() = default;

CText TDataSourceStatisticsList::PasswordKey(const CText& password)
{
    unsigned char digest[kSecretDigestBytes];
    DigestOfSecret(password.GetString(), password.GetCharCount(), digest);
    CText key;
    HexEncodeBytes(digest, static_cast<int32_t>(sizeof digest), key);
    return key;
}

TDataSourceStatistics* TDataSourceStatisticsList::FindOrCreate(const CText& name,
                                                               const CText& user,
                                                               const CText& password,
                                                               const CText& dbmsName)
{
    const CText key = PasswordKey(password);
    for (const std::unique_ptr<TDataSourceStatistics>& record : records_) {
        if (record->name.IsEqualText(name) && record->user.IsEqualText(user) &&
            record->passwordKey.IsEqualString(key.GetString()) &&
            record->dbmsName.IsEqualText(dbmsName))
            return record.get();
    }
    std::unique_ptr<TDataSourceStatistics> record(
        new (std::nothrow) TDataSourceStatistics(name, user, key, dbmsName));
    if (!record)
        return nullptr;
    records_.push_back(std::move(record));
    return records_.back().get();
}

// --------------------------------------------------------- the server object

TDataSource* TQueryApplication::ConnectDataSource(TQuerySpecification* action,
                                                  TQueryThread* thread)
{
    if (action == nullptr || thread == nullptr || action->AcceptsDataSource(nullptr, thread))
        return nullptr;

    int64_t attempts = GetQueryTimeout() / (kConnectWaitTicks / 60);
    if (attempts < 1)
        attempts = kDefaultConnectAttempts;
    bool noticeShown = false;
    CText key;
    CText user;
    while (attempts >= 0) {
        uint32_t count = 0;
        uint32_t limit = 0;
        TDataSource* connection = nullptr;
        if (dataSourceLife > 0)
            connection = FindCachedConnection(action, thread, count);
        if (connection == nullptr) {
            LimitKeyOf(*action, key, user);
            AddDebugRow(thread, 2,
                        "[Notice] No existing connection to data source found, creating new "
                        "connection to ",
                        &key, ", ", &user);
            limit = GetMaxConnections(key);
            if (limit < 1 || count < limit) {
                connection = CreateConnection(action, thread);
            } else if (attempts == 0) {
                thread->ReportError(errnum::kTooManyConnections);
            } else if (!noticeShown) {
                AddDebugRow(thread, 0, "[Notice] Maximum sessions currently exceeded for data source ",
                            &key);
                noticeShown = true;
            }
        }
        if (connection != nullptr) {
            if (action->GetTypeCode() == kActionBeginTransaction) {
                thread->SetInExplicitTransaction(true);
                thread->SetExplicitTransaction(connection);
            }
            return connection;
        }
        if (thread->GetErrorCount() > 0)
            return nullptr;
        // Without a limit only a failed creation brings us here: it is
        // retried twice at most.
        if (limit == 0 && attempts > 2)
            attempts = 2;
        if (attempts >= 1)
            thread->SleepTicks(kConnectWaitTicks);
        --attempts;
    }
    return nullptr;
}

TDataSource* TQueryApplication::FindCachedConnection(TQuerySpecification* action,
                                                     TQueryThread* thread, uint32_t& count)
{
    count = 0;
    for (uint32_t i = 0; i < connections.Count();) {
        TDataSource* source = connections.At(i);
        // A source whose shared handle another source has in use is passed
        // over: the handle serves one request at a time.
        if (!source->IsInUse() && !source->SharedHandleIsBusy() &&
            action->AcceptsDataSource(source, thread)) {
            if (source->IsAlive())
                return source;
            AddDebugRow(thread, 2, "[Warning] Existing data source no longer alive, disposing...");
            AddStatistic(*this, kStatDataSrcCount, -1);
            connections.CloseAt(i);
            continue;
        }
        if (action->MatchesDataSource(source, thread))
            ++count;
        ++i;
    }
    return nullptr;
}

TDataSource* TQueryApplication::CreateConnection(TQuerySpecification* action,
                                                 TQueryThread* thread)
{
    std::unique_ptr<TDataSource> source(action->CreateDataSource(thread));
    if (!source)
        return nullptr;
    source->SetRowBufferSize(itemBufferSize);
    const int16_t result = source->Connect(kConnectRetries, kConnectRetryTicks);
    if (result == kDsOk) {
        source->SetReleaseLockForDriverCalls(IsDataSourceMultiThreaded(*source));
        TDataSource* kept = source.get();
        connections.Add(std::move(source));
        AddStatistic(*this, kStatDataSrcCount, 1);
        return kept;
    }
    CText detail;
    switch (result) {
    case kDsNoMemory:
        thread->ReportError(result);
        break;
    case kDsCannotOpenDatabase:
        source->GetExpandedHost(detail);
        thread->ReportError(result, &detail);
        break;
    case kDsUnknownDataSource:
    case kDsNoClientLibrary:
        source->GetExpandedName(detail);
        thread->ReportError(result, &detail);
        break;
    default:
        // The back end has put its own messages on the request.
        break;
    }
    return nullptr;
}

void TQueryApplication::LendDataSource(TDataSource* source, TQueryThread* thread)
{
    if (source == nullptr)
        return;
    if (!source->IsInUse())
        AddStatistic(*this, kStatActiveDataSrc, 1);
    source->SetInUse(true, thread);
}

void TQueryApplication::ReleaseDataSource(TDataSource* source)
{
    if (source == nullptr)
        return;
    if (source->IsInUse())
        AddStatistic(*this, kStatActiveDataSrc, -1);
    source->SetInUse(false, nullptr);
}

void TQueryApplication::CloseDataSource(TDataSource* source, TQueryThread* thread)
{
    if (source == nullptr)
        return;
    if (thread != nullptr && thread->connection == source)
        thread->DetachConnection();
    source->MarkNotAlive();
    const int32_t index = connections.IndexOf(source);
    if (index < 0) {
        // Not one of ours: whoever made it closes it.
        ReleaseDataSource(source);
        return;
    }
    if (source->IsInUse())
        AddStatistic(*this, kStatActiveDataSrc, -1);
    AddStatistic(*this, kStatDataSrcCount, -1);
    connections.CloseAt(static_cast<uint32_t>(index));
}

void TQueryApplication::ExpireDataSources()
{
    expiringStore.ExpireKeys();
    const int64_t now = TThread::Now();
    for (uint32_t i = connections.Count(); i-- > 0;) {
        TDataSource* source = connections.At(i);
        const int64_t lifetime = source->GetLifetime();
        // A negative lifetime (a connection made without a request) never
        // expires.
        // Closing one whose shared handle a request is using would free its
        // statements on that connection at the same time: a later pass does.
        if (source->IsInUse() || lifetime < 0 || now - source->GetIdleSince() <= lifetime ||
            source->SharedHandleIsBusy())
            continue;
        AddStatistic(*this, kStatDataSrcCount, -1);
        if (GetEffectiveLoggingLevel() > 0) {
            CText message("[Expired] ");
            CText text;
            source->GetDBMSName(text);
            message.AppendText(text).AppendString(" datasource ");
            source->GetExpandedName(text);
            message.AppendText(text);
            CText line;
            FormatLogEntry(line, message, CText(), nullptr);
            WriteLogLine(line);
        }
        connections.CloseAt(i);
    }
}

TDataSourceStatistics* TQueryApplication::FindOrCreateStatistics(const CText& name,
                                                                 const CText& user,
                                                                 const CText& password,
                                                                 const CText& dbmsName)
{
    return dataSourceStatistics.FindOrCreate(name, user, password, dbmsName);
}
