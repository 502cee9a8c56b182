// The reaper: the list of requests being processed, so that one running
// longer than queryTimeout can be stopped at its next yield point.
//
// Ownership: each request context owns its entry (TQueryThread::reaperEntry);
// the list only points at the entries it holds. A pass unlinks the entries it
// marked killed in an earlier pass, but the entry stays with its request,
// which still reads the killed flag at its yield points, and nothing is ever
// allocated per request, so nothing leaks when a killed request ends.
//
// Locking: every member runs under the process-wide lock (the request
// registers and unregisters inside its processing, the main thread takes the
// lock for each pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include "threads/Threads.h"

class TQueryThread;

struct TReaperEntry {
    TQueryThread* thread = nullptr;
    // Seconds (GetTicks / 60) at which processing started and at which the
    // request last yielded.
    uint32_t start = 0;
    uint32_t lastYield = 0;
    // Set by a pass; the request throws at its next yield point.
    bool killed = false;
    // Whether the reaper's list holds the entry.
    bool listed = false;
};

class TRequestReaper {
public:
    // The entry is reset for a request that starts now and appended.
    void Register(TReaperEntry& entry, TQueryThread* thread, uint32_t now);
    // Unlinks the entry when the list still holds it.
    void Unregister(TReaperEntry& entry);
    // One pass: the entries killed earlier are unlinked (unlinked receives
    // their requests, for the trace), then every remaining entry older than
    // timeout seconds since its start or its last yield is marked killed.
    void Pass(uint32_t now, uint32_t timeout, std::vector<TQueryThread*>* unlinked) REQUIRES(GetGlobalLock());
    bool IsEmpty() const { return entries_.empty(); }
    size_t Count() const { return entries_.size(); }

private:
    std::vector<TReaperEntry*> entries_;  // in registration order
};

// The reaper's clock: GetTicks / 60, the low 32 bits.
uint32_t ReaperSecond();
