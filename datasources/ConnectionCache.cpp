// Stand-in: replaced when the connection cache lands. Every action that
// needs a connection gets a new one from its own CreateDataSource, and
// giving it back closes it. A connection made elsewhere belongs to whoever
// made it: giving it back only marks it idle and unowned.
#include <unordered_set>

#include "appfiles/QueryAction.h"
#include "datasources/DataSource.h"
#include "platform/Mutex.h"
#include "server/QueryApplication.h"
#include "server/ServerStatistics.h"

namespace {

Mutex g_madeMutex;
std::unordered_set<TDataSource*> g_made GUARDED_BY(g_madeMutex);

// True when the source was made here (and is now forgotten).
bool ForgetMade(TDataSource* source)
{
    MutexLock hold(g_madeMutex);
    return g_made.erase(source) != 0;
}

void GiveBack(TQueryApplication& app, TDataSource* source)
{
    if (source == nullptr)
        return;
    if (ForgetMade(source)) {
        delete source;
        return;
    }
    if (source->IsInUse() && app.statistics)
        app.statistics->Add(kStatActiveDataSrc, -1);
    source->SetInUse(false, nullptr);
    source->ClearOwner();
}

}  // namespace

TDataSource* TQueryApplication::ConnectDataSource(TQueryThread* thread,
                                                  TQuerySpecification* action)
{
    TDataSource* source = action != nullptr ? action->CreateDataSource(thread) : nullptr;
    if (source != nullptr) {
        MutexLock hold(g_madeMutex);
        g_made.insert(source);
    }
    return source;
}

void TQueryApplication::ReleaseDataSource(TDataSource* source)
{
    GiveBack(*this, source);
}

void TQueryApplication::DiscardDataSource(TDataSource* source)
{
    GiveBack(*this, source);
}

void TQueryApplication::MarkDataSourceInUse(TDataSource* source, TQueryThread* thread)
{
    if (source != nullptr)
        source->SetInUse(true, thread);
}
