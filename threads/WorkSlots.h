#pragma once
// A bound on the requests whose work is under way at once.
//
// Most of a request's work is serialised by the global lock, and the lock
// queues its waiters fairly. With more workers than processors, every
// worker's request would be half done at once, each lock change going to a
// request whose data the caches dropped long ago: the lock is then held
// longer for the same work, and more workers serve fewer pages. So a worker
// takes a work slot before it starts a request and gives it back when the
// request ends. There are as many slots as processors the process may run
// on.
//
// A worker lends its slot out wherever it gives the global lock up to wait:
// GlobalLockGap (databases, peers, programs), TThread::Sleep,
// LeaveGlobalLock, Yield, and while its response goes out to the client
// (server/QueryThread.cpp). A request that waits for something outside
// holds no slot, and a busy request that yields lets a waiting one in, so
// no request starves and no request that waits on another can hold every
// slot. Request-local work beside the lock's holder (SpareProcessorGap)
// keeps the slot: it is this request's work.
//
// Order: slots are taken before the global lock. A thread that holds the
// lock never waits for a slot: a gap takes its slot back before the lock,
// and threads without a slot (the timer, cron, start-up) never take one.

#include <cstdint>
#include <deque>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

// A counting semaphore served in arrival order: a slot that is given back
// goes straight to the longest waiter, so a thread that gives a slot up and
// asks again queues behind those already waiting.
class WorkSlots {
public:
    explicit WorkSlots(std::uint32_t limit);

    WorkSlots(const WorkSlots&) = delete;
    WorkSlots& operator=(const WorkSlots&) = delete;

    // Waits until a slot is the caller's.
    void Take();
    // Gives one slot back (the caller must have taken one).
    void Give();

    // Changes the number of slots (at least 1). Slots taken above a lowered
    // limit stay with their holders until given back.
    void SetLimit(std::uint32_t limit);
    std::uint32_t GetLimit() const;
    // Slots taken now, and threads waiting for one (for tests and
    // diagnostics).
    std::uint32_t InUse() const;
    std::uint32_t Waiting() const;

    // The processors the process may run on (at least 1).
    static std::uint32_t ProcessorCount();

private:
    struct Waiter {
        CondVar wake;
        bool granted = false;
    };

    // Wakes the first waiter with a slot counted in inUse_ already.
    void GrantFirst() REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::uint32_t limit_ GUARDED_BY(mutex_);
    std::uint32_t inUse_ GUARDED_BY(mutex_) = 0;
    // Waiters live on their threads' stacks.
    std::deque<Waiter*> waiters_ GUARDED_BY(mutex_);
};

// The workers' slots: one per processor the process may run on.
WorkSlots& GetWorkSlots();

// Holds one of the workers' slots for the calling thread, from construction
// until destruction or Release. While it is held, the global lock's gaps
// lend it out and take it back (LendWorkSlot).
class WorkSlotHold {
public:
    WorkSlotHold();
    ~WorkSlotHold();
    WorkSlotHold(const WorkSlotHold&) = delete;
    WorkSlotHold& operator=(const WorkSlotHold&) = delete;

    // Gives the slot back now (nothing when it is lent or already given).
    void Release();

private:
    bool held_ = true;
};

// Lends the calling thread's slot out for a wait without the global lock:
// true when the thread held one, which it must then take back with
// TakeBackWorkSlot before it takes the lock again. False (nothing done) on a
// thread without a slot, or one whose slot is lent already, so that only the
// outermost of nested gaps lends it.
bool LendWorkSlot();
// Waits until the calling thread has its lent slot back.
void TakeBackWorkSlot();
