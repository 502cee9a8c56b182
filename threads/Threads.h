#pragma once
// Threads under one process-wide lock, and the server's clocks.
//
// All server state (variables, caches, applications, configuration) is touched
// by one thread at a time: the thread that holds the global lock. A thread
// takes it before it works on that state and gives it up only at yield points
// (YieldIfDue: at most once per minYieldInterval ticks), in sleeps, and around
// blocking work (LeaveGlobalLock / EnterGlobalLock). A thread that yields
// while others wait hands the lock to the longest waiter and queues behind
// it, so a busy request cannot starve the others. Any other release leaves
// the lock free and wakes the longest waiter, and a running thread may take
// it first; a waiter is passed over that way at most TMutex::kMaxPassOvers
// times before a release hands it the lock.
//
// A thread whose no-yield flag is set (a request inside a blocking
// transaction) keeps the lock through Yield, Sleep, LeaveGlobalLock and
// EnterGlobalLock. The flag belongs to the calling thread alone.
//
// Clocks. Both derive from the one monotonic millisecond source
// (platform/Clock.h) and compare by signed difference, so neither wraps:
//   - TThread::Now(): ticks of 1/60 second since the registered timer thread
//     was made; the timer thread samples the source every cycle (30 ms), and
//     the clock reads 0 while no timer thread is registered.
//   - GetTicks(): the millisecond count shifted right by 4 (16 ms units); its
//     users count 60 of them as a second (960 ms).
// A caller that stores a reading in a 32-bit word keeps the low 32 bits.
//
// Thread ids are process-unique 32-bit numbers handed out by this module (the
// first thread to ask gets 1); they are never reused. A thread started through
// StartWith is in the thread table (id -> object, read by Current) from its
// first instruction until its entry returns.
//
// Clang's thread-safety analysis knows the lock as GetGlobalLock(): state
// only its holder may touch says GUARDED_BY(GetGlobalLock()), functions that
// need it REQUIRES(GetGlobalLock()), and GlobalLockHolder holds it for a
// scope. GlobalLockGap, Yield and LeaveGlobalLock/EnterGlobalLock depend on
// the no-yield flag and the hold count at run time, which the analysis
// cannot follow; they are left out of it.
//
// A thread that ends while it still holds the global lock gives it up on its
// way out (as the system does with a mutex whose owner ended), so the next
// waiter gets it instead of the server stopping.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
// TNamedSemaphore belongs to this module's interface; it lives in platform/.
#include "platform/NamedSemaphore.h"

// An unnamed mutex. It is recursive (a thread that locks it twice unlocks it
// twice) and fair within a bound: waiters queue in arrival order, and the
// release of the last hold leaves the mutex free and wakes the first waiter
// to take it. A running thread that asks meanwhile takes it at once (no
// context switch to a sleeping waiter on every release), passing the first
// waiter over; after kMaxPassOvers of those the release hands the mutex to
// the first waiter directly, as UnlockAll(true) always does. With more than
// one processor the first waiter waits awake (spinning, woken for it when it
// comes first) for up to 20 microseconds before it sleeps: a release then
// reaches a running thread, and the mutex is not left free, or owned by a
// thread not yet scheduled, while the system wakes one.
class CAPABILITY("mutex") TMutex {
public:
    TMutex();
    ~TMutex();

    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    // How often the first waiter may see another thread take the mutex
    // before a release hands it over.
    static constexpr std::uint32_t kMaxPassOvers = 4;

    // Waits without time-out; 0 on success, 1 when there is no mutex.
    int Lock() ACQUIRE();
    // 0 on success; 1 when there is no mutex or the caller does not hold it
    // (nothing changes then).
    int Unlock() RELEASE();
    // Closes the mutex; 0 on success, 1 when it was closed already. Lock and
    // Unlock fail afterwards. Nobody may hold or wait for it.
    int Close();
    // Frees what is left of the mutex (the same as Close, without a result).
    void FreeBlock();

    // Whether some thread waits in Lock (for diagnostics and tests).
    bool HasWaiters() const;
    // The number of holds the calling thread has (0 when it does not own it).
    std::uint32_t HoldCount() const;
    // Releases every hold the calling thread has, for blocking work or as the
    // system does for a thread that ends while it owns a mutex; the number of
    // holds released (0 when the caller did not own it). handOver gives the
    // mutex to the first waiter, if any, before the caller can take it back
    // (a yield).
    std::uint32_t UnlockAll(bool handOver = false) NO_THREAD_SAFETY_ANALYSIS;
    // Waits as Lock does and takes `holds` holds at once (at least one), so
    // that a thread gets back exactly what UnlockAll gave up.
    int LockTimes(std::uint32_t holds) ACQUIRE();

    // How long the mutex has been owned, summed from each first hold to the
    // release of the last, and how many times it changed from free (or
    // another owner) to an owner: a measurement of the serialised time.
    // waitNanoseconds sums the time threads spent in Lock waiting for
    // another owner, each up to the moment it became the owner.
    struct HoldTotals {
        std::int64_t nanoseconds = 0;
        std::uint64_t acquisitions = 0;
        std::int64_t waitNanoseconds = 0;
    };
    HoldTotals GetHoldTotals() const;

private:
    struct Block;
    std::unique_ptr<Block> block_;
};

// The global lock, created before first use and never destroyed. State that
// only its holder may touch is marked GUARDED_BY(GetGlobalLock()), and
// functions that need it REQUIRES(GetGlobalLock()).
TMutex& GetGlobalLock();
// Waits without time-out. Without an underlying mutex it writes
// "Threads.cpp:271 Mutex lock failed" to standard error and goes on unlocked.
void AcquireGlobalLock() ACQUIRE(GetGlobalLock());
// Releases one hold; no effect when the caller does not hold the lock.
void ReleaseGlobalLock() RELEASE(GetGlobalLock());
// With the environment variable ZARVO_LOCK_TOTALS set when the lock is first
// used, the process writes the lock's hold totals to standard error when it
// exits normally (for measuring; nothing is written otherwise).

// Holds the global lock for its scope: one hold taken on construction and
// given back on destruction, also when the scope is left by an exception.
class SCOPED_CAPABILITY GlobalLockHolder {
public:
    GlobalLockHolder() ACQUIRE(GetGlobalLock()) { AcquireGlobalLock(); }
    ~GlobalLockHolder() RELEASE() { ReleaseGlobalLock(); }
    GlobalLockHolder(const GlobalLockHolder&) = delete;
    GlobalLockHolder& operator=(const GlobalLockHolder&) = delete;
};

// Gives up every hold the calling thread has of the global lock for a
// blocking exchange and takes the same number back when it goes; a thread
// whose no-yield flag is set keeps the lock, and one that holds nothing takes
// nothing. Taking the lock back counts as a yield of the current TThread.
// A worker's slot (threads/WorkSlots.h) is offered with the lock, for a
// waiter to take if the gap lasts, and taken back before it, unless the gap
// is for the request's own work (kKeepWorkSlot).
class GlobalLockGap {
public:
    enum KeepWorkSlot { kKeepWorkSlot };
    GlobalLockGap() NO_THREAD_SAFETY_ANALYSIS;
    explicit GlobalLockGap(KeepWorkSlot) NO_THREAD_SAFETY_ANALYSIS;
    ~GlobalLockGap() NO_THREAD_SAFETY_ANALYSIS;
    GlobalLockGap(const GlobalLockGap&) = delete;
    GlobalLockGap& operator=(const GlobalLockGap&) = delete;

private:
    std::uint32_t holds_ = 0;
    bool slotOffered_ = false;
};

// Gives up the global lock for request-local work (the lock's holder is
// not waited for and nothing shared is touched meanwhile) when a spare
// processor is free for it; otherwise the work runs under the lock as
// before. The worker keeps its slot: the work is its request's. At most
// one fewer such gaps than the processors the process may run on are open
// at once: more threads running beside the lock's holder would only take
// its processor away, and the lock would sit held by a thread that cannot
// run.
class SpareProcessorGap {
public:
    SpareProcessorGap() NO_THREAD_SAFETY_ANALYSIS;
    ~SpareProcessorGap() NO_THREAD_SAFETY_ANALYSIS;
    SpareProcessorGap(const SpareProcessorGap&) = delete;
    SpareProcessorGap& operator=(const SpareProcessorGap&) = delete;

    // Whether the lock was given up (and not taken back by Close).
    bool IsOpen() const { return gap_.has_value(); }
    // Takes the lock back before the gap's end, for work that turned out to
    // need it; the destructor then has nothing left to do.
    void Close() NO_THREAD_SAFETY_ANALYSIS;
    // How many gaps may be open at once (at least 1).
    static std::uint32_t Limit();

private:
    std::optional<GlobalLockGap> gap_;
};

// Cooperative stop. A thread that runs with a stop signal (TWin32Thread's
// threads) ends at its next stop point once another thread has raised the
// signal: the stop point throws TThreadStop, which unwinds the thread's own
// frames in order and is caught at the top of the thread. The stop points are
// SleepMilliseconds, TThread's Yield and Sleep, and StopPoint. Nothing is
// ever cancelled from outside, so locks and destructors run as written. The
// signal stays raised: work that catches TThreadStop is stopped again at its
// next stop point.
class TThreadStop {};

class ThreadStopSignal {
public:
    // Raises the signal and wakes the thread from a sleep.
    void Raise();
    bool IsRaised() const { return raised_.load(); }
    // Waits up to the time or until the signal is raised; true when raised.
    bool WaitFor(std::uint32_t milliseconds);

    // The calling thread's signal (null: the thread cannot be stopped). The
    // signal must outlive the thread's use of it.
    static void SetForCallingThread(ThreadStopSignal* signal);

private:
    std::atomic<bool> raised_{false};
    // Only pairs the wake-up with a raise that comes just before a wait.
    Mutex mutex_;
    CondVar wake_;
};

// Throws TThreadStop when the calling thread's stop signal is raised.
void StopPoint();

// Milliseconds of the monotonic source shifted right by 4.
std::int64_t GetTicks();
// The same, from the clock's coarse reading (platform::
// CoarseMonotonicMilliseconds): behind GetTicks by up to a tick of the
// kernel's, and a quarter of its cost, for stamps taken often.
std::int64_t GetCoarseTicks();
// The system sleep; a stop point, and a raised stop signal ends it early.
void SleepMilliseconds(std::uint32_t milliseconds);
// Stores the calling thread's id; 0, or -1 for a null pointer.
std::int16_t GetCurrentThreadIdInto(std::uint32_t* id);

class TTimerThread;

// A thread's entry: called on the new thread with its argument; its result
// becomes the thread's exit code.
using TThreadEntry = unsigned (*)(void* argument);

class TThread {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    TThread();
    // Forgets the thread (Detach), so that Current no longer finds this object.

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Slot order.
    // Gives every hold of the global lock up and takes the same number
    // back (the request threads check for a time-out first); a worker's
    // slot goes with the lock, so that a waiting request may start.
    virtual void Yield(std::uint32_t hint) NO_THREAD_SAFETY_ANALYSIS;
    virtual ~TThread();
    // The thread's body.
    virtual std::uint16_t Run();
    void YieldIfDue();
    // Hands the context's third word to Yield (0 without a context).
    void YieldIfDueWith(const std::uint32_t* context);
    // Gives every hold up before blocking work; EnterGlobalLock takes the
    // same number back afterwards (one when the thread held nothing). A
    // worker's slot is lent out meanwhile, as in GlobalLockGap.
    void LeaveGlobalLock() NO_THREAD_SAFETY_ANALYSIS;
    void EnterGlobalLock() NO_THREAD_SAFETY_ANALYSIS;
    // Sleeps up to ticks without the lock; ends early when woken, when the
    // stop signal is raised or when IsWaitAbandoned turns true (looked at
    // every 100 ms).
    void Sleep(std::uint32_t ticks);
    void Wake();
    // Whether the work this thread does has been given up by another thread,
    // so that its waits should end early (a request marked as timed out).
    // Any thread may call it.
    virtual bool IsWaitAbandoned() { return false; }
    std::uint16_t Start();
    // Starts a system thread running entry(argument); without an entry it runs
    // this object's Run, without an argument it passes this object. 0, or the
    // low 16 bits of the system's error number (nothing changes then).
    std::uint16_t StartWith(TThreadEntry entry, void* argument);
    // Forgets the thread, which goes on running, and takes this object out
    // of the thread table; 0.
    std::uint16_t Detach();

    // The object started for the calling thread, or null.
    static TThread* Current();
    // The thread clock in 1/60-second ticks.
    static std::int64_t Now();
    // Makes the timer thread the process clock (null: none, the clock reads 0).
    static void SetTimerThread(TTimerThread* timer);
    static TTimerThread* GetTimerThread();

    // The calling thread's no-yield flag.
    static void SetNoYield(bool on);
    static bool IsNoYield();

    void SetBusy(bool busy) { busy_.store(busy); }
    bool IsBusy() const { return busy_.load(); }

    // 0 when no thread runs this object (never started, or detached).
    std::uint32_t GetThreadId() const { return threadId_; }
    void SetMinYieldInterval(std::uint32_t ticks) { minYieldInterval_ = ticks; }
    std::uint32_t GetMinYieldInterval() const { return minYieldInterval_; }
    // Tick of the last yield or re-entry of the lock; kNever before the first.
    static constexpr std::int64_t kNever = INT64_MIN;
    std::int64_t GetLastYield() const { return lastYield_; }

    // Waits up to the time (kInfinite: without time-out) for the last thread
    // started for this object to end; true when it has ended or none was
    // started. Detach does not change which thread this waits for.
    bool WaitForEnd(std::uint32_t milliseconds);

protected:
    struct Control;
    friend class GlobalLockGap;

    void YieldIfDueHint(std::uint32_t hint);

    std::uint32_t threadId_ = 0;
    std::shared_ptr<Control> threadHandle_;
    std::int64_t lastYield_ = kNever;
    std::atomic<bool> busy_{false};
    std::uint32_t minYieldInterval_ = 0;

private:
    Mutex sleepMutex_;
    CondVar sleepWake_;
    bool wake_ GUARDED_BY(sleepMutex_) = false;
};

// The clock's driver: every interval it reads the monotonic source into
// elapsed (milliseconds since it was made).
class TTimerThread : public TThread {
public:
    explicit TTimerThread(std::uint32_t intervalMilliseconds);
    // Stops the thread, waits until it has ended, and unregisters the clock
    // when this is the registered timer.
    ~TTimerThread() override;

    std::uint16_t Run() override;

    // One cycle's reading of the source (the running thread calls it every
    // interval; tests call it after advancing their own source).
    void Update();
    std::int64_t GetElapsed() const { return elapsed_.load(); }
    std::uint32_t GetInterval() const { return interval_; }
    bool IsRunning() const { return running_.load(); }

private:
    std::int64_t origin_;
    std::atomic<std::int64_t> elapsed_{0};
    std::uint32_t interval_;
    std::atomic<bool> running_{false};
    Mutex stopMutex_;
    CondVar stopSignal_;
    bool stop_ GUARDED_BY(stopMutex_) = false;
};

// The periodic function: true (non-zero) ends the thread.
using TPeriodicFunction = bool (*)(void* argument);

// Calls the function, then sleeps the interval (in ticks), until the function
// returns true; one more sleep follows the last call.
class TPeriodicThread : public TThread {
public:
    TPeriodicThread(std::uint32_t interval, TPeriodicFunction function, void* argument);

    std::uint16_t Run() override;

protected:
    std::int64_t startTick_ = 0;
    std::uint32_t interval_;
    TPeriodicFunction function_;
    void* argument_;
};

// Like TPeriodicThread, but the calls keep to multiples of the interval
// counted from the start, however long each call takes.
class TrtThread : public TPeriodicThread {
public:
    using TPeriodicThread::TPeriodicThread;

    std::uint16_t Run() override;
};
