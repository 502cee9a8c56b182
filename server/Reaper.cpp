// The reaper's list and its passes, and the server object's use of them.

#include "server/Reaper.h"

#include <algorithm>

#include "platform/Clock.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

// Tracks running requests in a mutex-guarded list and marks those that overrun their time limit. A
// request's entry is registered with its start and deadline, then a periodic pass or a deadline
// check sets its killed flag and runs whatever cancel callback a CancelScope has installed.
// Marking and unlinking are separate: a pass first drops entries killed earlier, then marks newly
// overdue ones, which stay listed until a later pass or Unregister. The list holds plain pointers,
// so an entry must outlive its listing.
uint32_t ReaperSecond() { return static_cast<uint32_t>(GetTicks() / 60); }

void TRequestReaper::Register(TReaperEntry& entry, TQueryThread* thread, uint32_t now,
                              uint32_t timeout)
{
    // The sum is widened to 64 bits before scaling: a timeout of 5 at 20000 ms gives a deadline of
    // 25000.
    const int64_t deadline = timeout > 0 ? platform::MonotonicMilliseconds() + int64_t(timeout) * 1000
                                         : TReaperEntry::kNoDeadline;
    // One hold for taking an earlier listing out and listing it again.
    MutexLock hold(mutex_);
    if (entry.listed)
        entries_.erase(std::remove(entries_.begin(), entries_.end(), &entry), entries_.end());
    entry.thread = thread;
    entry.start = now;
    entry.lastYield = now;
    entry.deadline = deadline;
    entry.killed = false;
    entry.cancel = nullptr;
    entry.listed = true;
    entries_.push_back(&entry);
}

void TRequestReaper::Unregister(TReaperEntry& entry)
{
    MutexLock hold(mutex_);
    // A pass may already have unlinked the entry, so a second removal does nothing.
    if (!entry.listed)
        return;
    entries_.erase(std::remove(entries_.begin(), entries_.end(), &entry), entries_.end());
    entry.listed = false;
}

// Callers hold mutex_, which keeps the callback from being replaced or cleared while it runs.
void TRequestReaper::Kill(TReaperEntry& entry)
{
    entry.killed = true;
    if (entry.cancel)
        entry.cancel();
}

void TRequestReaper::Pass(uint32_t now, uint32_t timeout, std::vector<TQueryThread*>* unlinked)
{
    MutexLock hold(mutex_);
    // One walk that keeps the order of the survivors.
    auto kept = std::remove_if(entries_.begin(), entries_.end(), [&](TReaperEntry* entry) {
        if (!entry->killed)
            return false;
        // Clearing this lets the same entry be unregistered or registered again without a search
        // of the list.
        entry->listed = false;
        if (unlinked != nullptr)
            unlinked->push_back(entry->thread);
        return true;
    });
    entries_.erase(kept, entries_.end());
    for (TReaperEntry* entry : entries_)
        if (now - entry->start > timeout || now - entry->lastYield > timeout)
            Kill(*entry);
}

size_t TRequestReaper::KillOverdue(int64_t nowMilliseconds)
{
    MutexLock hold(mutex_);
    size_t marked = 0;
    // Entries already killed are skipped, so repeated checks neither count them nor cancel them
    // twice. A deadline equal to now counts as overdue.
    for (TReaperEntry* entry : entries_)
        if (!entry->killed && nowMilliseconds - entry->deadline >= 0) {
            Kill(*entry);
            ++marked;
        }
    return marked;
}

size_t TRequestReaper::KillAll()
{
    MutexLock hold(mutex_);
    for (TReaperEntry* entry : entries_)
        Kill(*entry);
    // Counts every listed entry, including those marked before this call.
    return entries_.size();
}

bool TRequestReaper::IsEmpty() const
{
    MutexLock hold(mutex_);
    return entries_.empty();
}

size_t TRequestReaper::Count() const
{
    MutexLock hold(mutex_);
    return entries_.size();
}

TRequestReaper::CancelScope::CancelScope(TRequestReaper* reaper, TReaperEntry& entry,
                                         std::function<void()> cancel)
    : reaper_(reaper), entry_(entry)
{
    if (reaper_ == nullptr) {
        armed_ = !entry_.killed;
        return;
    }
    MutexLock hold(reaper_->mutex_);
    // Testing the flag and installing the callback under one lock means a kill either shows here
    // as unarmed or finds the callback.
    armed_ = !entry_.killed;
    if (armed_)
        entry_.cancel = std::move(cancel);
}

TRequestReaper::CancelScope::~CancelScope()
{
    if (reaper_ == nullptr)
        return;
    // Waits for a kill in progress, so the callback cannot run once the scope has ended.
    MutexLock hold(reaper_->mutex_);
    entry_.cancel = nullptr;
}

void TQueryApplication::RegisterWithReaper(TQueryThread* thread)
{
    reaper.Register(thread->reaperEntry, thread, ReaperSecond(), GetQueryTimeout());
}

void TQueryApplication::UnregisterFromReaper(TQueryThread* thread)
{
    reaper.Unregister(thread->reaperEntry);
}

void TQueryApplication::Reaper()
{
    // No process-wide lock: a request that holds it for minutes must not
    // hold up its own time-out. The log line waits for whoever next holds
    // the lock on the server's behalf (the expiry thread).
    reaperLinesDue.fetch_add(1);
    WakeExpiryThread();
    std::vector<TQueryThread*> unlinked;
    reaper.Pass(ReaperSecond(), GetQueryTimeout(), &unlinked);
}

void TQueryApplication::WriteDueReaperLines()
{
    // Takes the whole count at once; passes that arrive later are left for the next call. At a
    // logging level below 2 the taken count is dropped.
    uint32_t due = reaperLinesDue.exchange(0);
    if (due == 0 || GetEffectiveLoggingLevel() < 2)
        return;
    for (; due > 0; --due) {
        CText line;
        FormatLogEntry(line, CText("[System] Reaper"), CText(), nullptr);
        WriteLogLine(line);
    }
}

void TQueryApplication::KillOverdueRequests()
{
    reaper.KillOverdue(platform::MonotonicMilliseconds());
}

bool TQueryApplication::IsReaperEmpty()
{
    return reaper.IsEmpty();
}
