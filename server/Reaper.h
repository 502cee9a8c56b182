// The reaper: the list of requests being processed, so that one running
// longer than queryTimeout can be stopped at its next check point or wait.
//
// Ownership: each request context owns its entry (TQueryThread::reaperEntry);
// the list only points at the entries it holds. A pass unlinks the entries it
// marked killed in an earlier pass, but the entry stays with its request,
// which still reads the killed flag at its check points and waits, and
// nothing is ever allocated per request, so nothing leaks when a killed
// request ends.
//
// Locking: the list has a mutex of its own, never held while anything else
// is taken, so a pass (and the shutdown's count) runs while a request holds
// the process-wide lock for minutes. The entry's fields that another thread
// reads or writes are atomics; its cancel hook is set, cleared and called
// only under the list's mutex, so a hook never outlives the scope that set
// it (TRequestReaper::CancelScope).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

class TQueryThread;

struct TReaperEntry {
    TQueryThread* thread = nullptr;
    // Seconds (GetTicks / 60) at which processing started and at which the
    // request last yielded.
    std::atomic<uint32_t> start{0};
    std::atomic<uint32_t> lastYield{0};
    // The monotonic millisecond (platform/Clock.h) at which the request's
    // time runs out: blocking waits end there (kNoDeadline: no time-out).
    static constexpr int64_t kNoDeadline = INT64_MAX;
    std::atomic<int64_t> deadline{kNoDeadline};
    // Set by a pass (or by a wait that ran out of the request's time); the
    // request throws the time-out signal at its next check point and its
    // waits end.
    std::atomic<bool> killed{false};
    // Whether the reaper's list holds the entry.
    std::atomic<bool> listed{false};
    // What stops the blocking call the request is in (a statement cancel at
    // its driver); empty outside such a call. Only under the list's mutex.
    std::function<void()> cancel;
};

class TRequestReaper {
public:
    // The entry is reset for a request that starts now and appended; its
    // deadline is timeout seconds from now (none for 0).
    void Register(TReaperEntry& entry, TQueryThread* thread, uint32_t now, uint32_t timeout);
    // Unlinks the entry when the list still holds it.
    void Unregister(TReaperEntry& entry);
    // One pass: the entries killed earlier are unlinked (unlinked receives
    // their requests), then every remaining entry older than timeout seconds
    // since its start or its last yield is marked killed, and the blocking
    // call it is in (if any) is cancelled.
    void Pass(uint32_t now, uint32_t timeout, std::vector<TQueryThread*>* unlinked);
    // Between passes: marks every entry whose deadline has come (at or
    // before nowMilliseconds) killed and cancels its blocking call, so that
    // a statement stuck in its driver ends at the request's own deadline and
    // not at the next pass. Unlinking stays with Pass. The number marked.
    size_t KillOverdue(int64_t nowMilliseconds);
    // Marks every listed entry killed and cancels their blocking calls (the
    // shutdown's stop); the number marked.
    size_t KillAll();
    bool IsEmpty() const;
    size_t Count() const;

    // Installs a cancel hook for one blocking call on entry for its scope.
    // Armed() is false when the request was killed already: the call must
    // not start. The scope's end waits for a hook being called to return.
    class CancelScope {
    public:
        CancelScope(TRequestReaper* reaper, TReaperEntry& entry, std::function<void()> cancel);
        ~CancelScope();
        CancelScope(const CancelScope&) = delete;
        CancelScope& operator=(const CancelScope&) = delete;
        bool Armed() const { return armed_; }

    private:
        TRequestReaper* reaper_;
        TReaperEntry& entry_;
        bool armed_ = false;
    };

private:
    void Kill(TReaperEntry& entry) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::vector<TReaperEntry*> entries_ GUARDED_BY(mutex_);  // in registration order
};

// The reaper's clock: GetTicks / 60, the low 32 bits.
uint32_t ReaperSecond();
