// The reaper's list and its passes, and the server object's use of them.

#include "server/Reaper.h"

#include <algorithm>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

uint32_t ReaperSecond() { return static_cast<uint32_t>(GetTicks() / 60); }

void TRequestReaper::Register(TReaperEntry& entry, TQueryThread* thread, uint32_t now)
{
    Unregister(entry);
    entry.thread = thread;
    entry.start = now;
    entry.lastYield = now;
    entry.killed = false;
    entry.listed = true;
    entries_.push_back(&entry);
}

void TRequestReaper::Unregister(TReaperEntry& entry)
{
    if (!entry.listed)
        return;
    entries_.erase(std::remove(entries_.begin(), entries_.end(), &entry), entries_.end());
    entry.listed = false;
}

void TRequestReaper::Pass(uint32_t now, uint32_t timeout, std::vector<TQueryThread*>* unlinked)
{
    // One walk that keeps the order of the survivors.
    auto kept = std::remove_if(entries_.begin(), entries_.end(), [&](TReaperEntry* entry) {
        if (!entry->killed)
            return false;
        entry->listed = false;
        if (unlinked != nullptr)
            unlinked->push_back(entry->thread);
        return true;
    });
    entries_.erase(kept, entries_.end());
    for (TReaperEntry* entry : entries_)
        if (now - entry->start > timeout || now - entry->lastYield > timeout)
            entry->killed = true;
}

void TQueryApplication::RegisterWithReaper(TQueryThread* thread)
{
    reaper.Register(thread->reaperEntry, thread, ReaperSecond());
}

void TQueryApplication::UnregisterFromReaper(TQueryThread* thread)
{
    reaper.Unregister(thread->reaperEntry);
}

void TQueryApplication::Reaper()
{
    GlobalLockHolder lock;
    if (GetEffectiveLoggingLevel() >= 2) {
        CText line;
        FormatLogEntry(line, CText("[System] Reaper"), CText(), nullptr);
        WriteLogLine(line);
    }
    std::vector<TQueryThread*> unlinked;
    reaper.Pass(ReaperSecond(), GetQueryTimeout(), &unlinked);
    for (TQueryThread* thread : unlinked)
        thread->TraceRequestMarker("KILLED ", false);
}

bool TQueryApplication::IsReaperEmpty()
{
    GlobalLockHolder lock;
    return reaper.IsEmpty();
}
