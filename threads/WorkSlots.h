#pragma once
// A bound on the requests whose work is under way at once.
//
// Most of a request's work is serialised by the global lock, and the lock
// queues its waiters fairly. With more workers than processors, every
// worker's request would be half done at once, each lock change going to a
// request whose data the caches dropped long ago: the lock is then held
// longer for the same work, and more workers serve fewer pages. So a worker
// holds a work slot while a request of its is at work. There are at most as
// many slots as processors the workers may use (WorkerProcessorCount), and
// fewer while the requests at work spend their time queueing for the lock
// (WorkSlotTuner).
//
// A worker lends its slot out wherever it gives the global lock up to wait:
// TThread::Sleep, LeaveGlobalLock, Yield, and while it waits on its client
// (server/WireProtocol.cpp; a response that goes out at once, its rest
// handed to the request reader, waits for nothing). A GlobalLockGap
// (databases, peers, programs) offers it instead (WorkSlots::Offer): the
// call may well be work on this processor (an embedded database's driver
// runs the statement in the calling thread), and lending the slot out for
// it would put more threads to work than there are processors for them;
// a thread that waits for a slot takes an offered one once the offer has
// stood kLendAfterNanoseconds. So a request that waits for something
// outside holds no slot that another needs for longer than that, and a
// busy request that yields lets a waiting one in: no request starves and
// no request that waits on another can hold every slot. Request-local work
// beside the lock's holder (SpareProcessorGap) keeps the slot: it is this
// request's work.
//
// A worker keeps its slot from one request to the next while requests are
// queued and no worker with work in hand waits (WorkerSlot), and gives it
// back before it waits for a request: with more workers than slots, handing
// the slot over at every request's end would wake one worker and put
// another to sleep for each request. The workers beyond the slots then wait
// idle, holding no request, and come in when a slot is lent out or left
// free while requests are queued.
//
// Order: slots are taken before the global lock. A thread that holds the
// lock never waits for a slot: a gap takes its slot back before the lock,
// and threads without a slot (the timer, cron, start-up) never take one.

#include <atomic>
#include <cstdint>
#include <deque>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

// A counting semaphore served in arrival order, with two kinds of waiter:
// threads with work in hand (a request taken, or one that waited outside)
// are served first; idle workers waiting to look for a request after them.
// A slot that is given back goes straight to the longest waiter, so a thread
// that gives a slot up and asks again queues behind those already waiting.
class WorkSlots {
public:
    explicit WorkSlots(std::uint32_t limit);

    WorkSlots(const WorkSlots&) = delete;
    WorkSlots& operator=(const WorkSlots&) = delete;

    // Waits until a slot is the caller's, for work in hand.
    void Take();
    // Waits until a slot is the caller's, for an idle worker that will look
    // for a request: true with the slot; false, without one, once *stop is
    // set (null: never). WakeIdle makes every idle waiter look at its flag.
    bool TakeIdle(const std::atomic<bool>* stop);
    void WakeIdle();
    // Gives one slot back (the caller must have taken one): to the longest
    // waiter with work in hand, else to the longest idle one.
    void Give();
    // Gives one slot back to a waiter with work in hand only: the caller
    // found no request for an idle worker, so idle ones go on waiting.
    void GiveToWorkInHand();
    // At the end of a request: false when a waiter with work in hand took
    // the caller's slot (or the limit was lowered under it); true when the
    // caller keeps it for its next request. With requests still queued
    // (moreQueued) a slot left free goes to an idle waiter as well.
    bool KeepForNext(bool moreQueued);

    // A slot its holder lets go if another thread needs it: the holder
    // goes on beside the global lock with work that may end soon (a
    // driver's call on this processor) or may wait long (a peer). The slot
    // stays counted as the holder's; a waiter that finds an offer standing
    // for kLendAfterNanoseconds takes it, and the holder, finding it taken
    // when it withdraws, takes a slot anew. Offers live on their holders'
    // threads and are registered here while they stand.
    struct Offer {
        std::int64_t since = 0;  // monotonic nanoseconds
        bool taken = false;
    };
    static constexpr std::int64_t kLendAfterNanoseconds = 1'000'000;
    // The caller must hold a slot.
    void MakeOffer(Offer& offer);
    // Ends the offer: true when a waiter took the slot, which the caller
    // then no longer holds.
    bool WithdrawOffer(Offer& offer);

    // Changes the number of slots (at least 1). Slots taken above a lowered
    // limit stay with their holders until given back.
    void SetLimit(std::uint32_t limit);
    std::uint32_t GetLimit() const;
    // Whether a slot is free now: no thread then waits for one, and one
    // that asks gets it at once.
    bool HasFreeSlot() const;
    // Slots taken now, and threads waiting for one (for tests and
    // diagnostics).
    std::uint32_t InUse() const;
    std::uint32_t Waiting() const;
    // The slots' time in use so far: the number taken, integrated over the
    // monotonic clock's nanoseconds (two slots taken for a second: 2e9).
    std::int64_t SlotNanoseconds() const;

    // The processors the process may run on (at least 1).
    static std::uint32_t ProcessorCount();

private:
    struct Waiter {
        CondVar wake;
        bool granted = false;
    };

    // Wakes the first waiter of the queue with a slot counted in inUse_
    // already.
    void GrantFirst(std::deque<Waiter*>& queue) REQUIRES(mutex_);
    // The first waiter with work in hand, else the first idle one; false
    // when none waits.
    bool GrantNext() REQUIRES(mutex_);
    // Grants slots to waiters, in order, while the limit leaves some free.
    void GrantFreeSlots() REQUIRES(mutex_);
    // Parks the caller in queue until it is granted a slot (true) or, when
    // stop is given, until *stop is set (false, out of the queue).
    bool Wait(MutexLock& hold, std::deque<Waiter*>& queue, const std::atomic<bool>* stop)
        REQUIRES(mutex_);

    // The waiter that watches the standing offers: the first with work in
    // hand, else the first idle one. Only it waits with a deadline, so that
    // an offer wakes one thread, not every waiter.
    Waiter* Front() const REQUIRES(mutex_);
    // Makes the front waiter look at the offers again (it may have become
    // the front while it waited without a deadline).
    void WakeFrontForOffers() REQUIRES(mutex_);
    // Takes the offers standing since before now - kLendAfterNanoseconds
    // and grants the slots they free to the waiters in order.
    void TakeOverdueOffers(std::int64_t now) REQUIRES(mutex_);

    // Every change of inUse_ goes through here, so that the time in use
    // is counted at the old count up to the change.
    void AddInUse(std::int32_t delta) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::uint32_t limit_ GUARDED_BY(mutex_);
    std::uint32_t inUse_ GUARDED_BY(mutex_) = 0;
    // SlotNanoseconds up to countedUntil_.
    std::int64_t slotNanoseconds_ GUARDED_BY(mutex_) = 0;
    std::int64_t countedUntil_ GUARDED_BY(mutex_) = 0;
    // Waiters live on their threads' stacks.
    std::deque<Waiter*> waiters_ GUARDED_BY(mutex_);
    std::deque<Waiter*> idleWaiters_ GUARDED_BY(mutex_);
    // Standing offers, oldest first; each lives on its holder's thread.
    std::deque<Offer*> offers_ GUARDED_BY(mutex_);
};

// The workers' slots: one per processor the workers may use
// (WorkerProcessorCount) to begin with; TuneWorkSlots then moves the limit
// with the global lock's contention.
WorkSlots& GetWorkSlots();

// The processors the workers' slots are for: those the process may run on,
// less those set aside for threads that are busy beside the workers (the
// server's accept threads). With every processor taken by a worker, such a
// thread pushes a worker off its processor now and then, often one that
// holds the global lock, and every request waits for that one.
std::uint32_t WorkerProcessorCount();
// Sets that figure (at least 1), and with it the slot limit and the tuner's
// bound; called at start, before the workers run.
void SetWorkerProcessorCount(std::uint32_t processors);

// Chooses the slot limit from what the global lock and the slots did over a
// window of time. A request's time with a slot is spent holding the lock,
// waiting for it, or working beside it (statements, row loops, the send).
// The lock is kept busy by its holder plus as many requests as it takes to
// cover the work beside it: (held + beside) / held slots, read as (slot
// time - lock waits) / lock held time. Slots beyond that add no throughput:
// their requests only queue for the lock, and each change of owner then
// finds a request whose data other processors' caches hold, so the lock is
// held longer for the same work (on four processors, a page built mostly
// under the lock held it about 21 us per hold with two slots at work and
// 33 us with four, and a quarter fewer pages were served). Work beside the
// lock (a database driver's) asks for more slots, and gets them, up to the
// processors.
//
// The limit moves one slot per window toward that figure, rounded, never
// below two (one holder, one request preparing its next hold; one on a
// single processor) nor above the processors it is given; a window with no
// lock use at all asks for every one of them. Not thread-safe: the
// process's tuner is used under its own mutex (TuneWorkSlots).
class WorkSlotTuner {
public:
    // Running totals at one moment, all in nanoseconds.
    struct Sample {
        std::int64_t now = 0;          // monotonic clock
        std::int64_t slotTime = 0;     // WorkSlots::SlotNanoseconds
        std::int64_t lockHeld = 0;     // TMutex::HoldTotals::nanoseconds
        std::int64_t lockWaited = 0;   // TMutex::HoldTotals::waitNanoseconds
    };
    static constexpr std::int64_t kWindowNanoseconds = 50'000'000;

    explicit WorkSlotTuner(std::uint32_t processors);

    // The limit after sample: current until a window of kWindowNanoseconds
    // since the window's first sample is complete, then one step toward the
    // window's figure; the next window starts at sample.
    std::uint32_t Observe(const Sample& sample, std::uint32_t current);
    // The figure for one window's differences, between the bounds.
    std::uint32_t Target(std::int64_t slotTime, std::int64_t lockHeld,
                         std::int64_t lockWaited) const;

private:
    std::uint32_t processors_;
    bool started_ = false;
    Sample windowStart_;
};

// At a request's end (WorkerSlot::EndOfRequest): once a window is complete,
// the process's tuner reads the global lock's totals and GetWorkSlots' time
// and sets the limit. Cheap otherwise (one clock read); a caller that finds
// another one tuning goes on.
void TuneWorkSlots();

// A worker's slot across its requests (TQueryThread::Run): taken idle to
// look for a request, or for a request already taken; kept from one request
// to the next (KeepForNext); given back when the worker waits for requests.
// While it is held, the global lock's gaps lend it out and take it back
// (LendWorkSlot). Belongs to its worker thread, whose slot state it reads:
// one per thread.
class WorkerSlot {
public:
    WorkerSlot() = default;
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Held, or lent out for a wait.
    bool Held() const;
    // WorkSlots::TakeIdle and Take for this thread.
    bool TakeIdle(const std::atomic<bool>* stop);
    void Take();
    // WorkSlots::GiveToWorkInHand, before the worker waits for a request.
    void GiveToWorkInHand();
    // At the end of a request: TuneWorkSlots, then WorkSlots::KeepForNext
    // (a limit lowered under the slot takes it back now).
    void EndOfRequest(bool moreQueued);
};

// Lends the calling thread's slot out for a wait without the global lock:
// true when the thread held one (or had it on offer: the offer ends and the
// slot is lent), which it must then take back with TakeBackWorkSlot before
// it takes the lock again. False (nothing done) on a thread without a slot,
// or one whose slot is lent already, so that only the outermost of nested
// gaps lends it.
bool LendWorkSlot();
// As LendWorkSlot, but the slot is only offered (WorkSlots::Offer): it
// stays the thread's unless a waiter takes it.
bool OfferWorkSlot();
// Waits until the calling thread has its lent slot back; withdraws an offer
// and takes a slot anew when the offer was taken.
void TakeBackWorkSlot();
