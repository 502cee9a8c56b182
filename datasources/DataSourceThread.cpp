// The request context's side of a lent connection: waits that give up the
// process-wide lock, the check point, the settings a data source reads, and
// the connection's answers for the result tags.

#include <memory>

#include "datasources/DataSource.h"
#include "platform/Clock.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/Variable.h"

namespace {

constexpr int64_t kTicksPerMinute = 3600;

}  // namespace

void TQueryThread::SleepTicks(uint32_t ticks)
{
    if (TThread* thread = TThread::Current())
        thread->Sleep(ticks);
    else
        SleepMilliseconds(static_cast<uint32_t>(uint64_t(ticks) * 1000 / 60));
    // The sleep ends early for a marked request; it stops here.
    if (IsKilled())
        throw 1;
}

void TQueryThread::PollPause()
{
    SleepMilliseconds(1);
}

void TQueryThread::CheckPoint()
{
    // The mark is looked at on every call, not only when a yield is due: a
    // wait loop that gives the lock up between its polls counts as having
    // just yielded and would never reach the yield that throws.
    if (IsKilled())
        throw 1;
    if (TThread* thread = TThread::Current())
        thread->YieldIfDueWith(nullptr);
}

TRequestReaper* TQueryThread::ReaperList()
{
    TQueryApplication* app = Server();
    return app != nullptr ? &app->reaper : nullptr;
}

int64_t TQueryThread::WaitDeadline() const
{
    if (reaperEntry.listed || reaperEntry.killed)
        return reaperEntry.deadline;
    const uint32_t timeout = TQueryApplication::GetQueryTimeout();
    return timeout > 0 ? platform::MonotonicMilliseconds() + int64_t(timeout) * 1000
                       : TReaperEntry::kNoDeadline;
}

bool TQueryThread::MarkWhenTimedOut()
{
    const int64_t deadline = reaperEntry.deadline;
    if (reaperEntry.listed && deadline != TReaperEntry::kNoDeadline &&
        platform::MonotonicMilliseconds() >= deadline)
        reaperEntry.killed = true;
    return IsKilled();
}

void TQueryThread::StopWhenTimedOut()
{
    if (MarkWhenTimedOut())
        throw 1;
}

void TQueryThread::StopWhenTimedOutInLoop()
{
    if (loopClockCountdown == 0) {
        loopClockCountdown = kLoopClockStride - 1;
        StopWhenTimedOut();
        return;
    }
    --loopClockCountdown;
    if (IsKilled())
        throw 1;
}

void TQueryThread::ClearErrors()
{
    errors.RemoveAll();
}

bool TQueryThread::GetStripCharsSetting()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return true;
    CText value;
    return !app->GetSystemText("stripChars", value) || !value.IsEqualString("false");
}

int64_t TQueryThread::GetDataSourceLifetime()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return -1;
    return int64_t(app->dataSourceLife) * kTicksPerMinute;
}

int32_t TQueryThread::ConnectionColumnIndex(const CText* owner, const CText* table,
                                            const CText& name) const
{
    return connection != nullptr ? connection->FindColumnIndex(owner, table, name) : 0;
}

int32_t TQueryThread::ConnectionTotalRows() const
{
    return connection != nullptr ? connection->GetTotalRows() : -1;
}
