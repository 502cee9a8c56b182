#include "threads/Threads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "threads/WorkSlots.h"

// ---------------------------------------------------------------------------
// TMutex

namespace {

// How long the first waiter stays awake for a release before it sleeps.
constexpr std::int64_t kSpinNanoseconds = 20'000;

inline void PauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

struct TMutex::Block {
    // A waiter lives on its waiting thread's stack; its flags are guarded by
    // the block's guard, which the analysis cannot name from here.
    struct Waiter {
        std::thread::id id;
        CondVar granted;
        // The lock is this waiter's (handed over by the last holder). Also
        // read without the guard while the waiter spins.
        std::atomic<bool> isGranted{false};
        // Awake for a free lock (spinning, or woken to try); no other waiter
        // is woken meanwhile.
        bool isWoken = false;
        // Times another thread took the lock while this one was first in line.
        std::uint32_t passedOver = 0;
    };

    Mutex guard;
    std::thread::id owner GUARDED_BY(guard);
    std::uint32_t depth GUARDED_BY(guard) = 0;
    std::deque<Waiter*> waiters GUARDED_BY(guard);
    std::int64_t ownedSince GUARDED_BY(guard) = 0;
    HoldTotals totals GUARDED_BY(guard);
    // depth == 0, for the spinning first waiter, which reads it without the
    // guard and takes the guard before it acts on it.
    std::atomic<bool> isFree{true};
    // With one processor a spinning waiter would only keep the holder from
    // running.
    const bool spins = WorkSlots::ProcessorCount() > 1;

    // Every way to the lock ends here; the first waiter is then woken to
    // spin (WakeFirst) while the new owner holds it.
    void Own(std::thread::id id) REQUIRES(guard)
    {
        owner = id;
        depth = 1;
        isFree.store(false, std::memory_order_relaxed);
        ownedSince = platform::MonotonicNanoseconds();
        ++totals.acquisitions;
        if (spins)
            WakeFirst();
    }
    void Free() REQUIRES(guard)
    {
        totals.nanoseconds += platform::MonotonicNanoseconds() - ownedSince;
        owner = std::thread::id();
        depth = 0;
        isFree.store(true, std::memory_order_release);
    }

    // Wakes the first waiter, unless it is awake already, so that it spins
    // for the release while the lock is held: a sleeper woken only by the
    // release would leave the lock free (or handed to a thread not yet
    // running) for as long as the system takes to schedule it.
    void WakeFirst() REQUIRES(guard)
    {
        if (waiters.empty())
            return;
        Waiter* first = waiters.front();
        if (!first->isWoken) {
            first->isWoken = true;
            first->granted.NotifyOne();
        }
    }

    // The lock goes straight to the first waiter: it owns the lock before it
    // has even woken.
    void HandOver() REQUIRES(guard)
    {
        Waiter* next = waiters.front();
        waiters.pop_front();
        Free();
        Own(next->id);
        next->isGranted.store(true, std::memory_order_release);
        next->granted.NotifyOne();
    }

    // Called by the owner dropping its last hold. The lock is left free and
    // the first waiter woken to take it (unless it is awake), so that a
    // running thread (the one releasing it among them) may take it again
    // without waiting for the sleeper to be scheduled; a waiter passed over
    // kMaxPassOvers times, or a release that yields on purpose, gets it
    // handed over instead.
    void Release(bool handOver) REQUIRES(guard)
    {
        if (waiters.empty()) {
            Free();
            return;
        }
        Waiter* first = waiters.front();
        if (handOver || first->passedOver >= kMaxPassOvers) {
            HandOver();
            return;
        }
        Free();
        WakeFirst();
    }

    // Takes the free lock for the calling thread; a thread that is not the
    // first waiter passes that waiter over.
    void Take(std::thread::id me) REQUIRES(guard)
    {
        if (!waiters.empty() && waiters.front()->id != me)
            ++waiters.front()->passedOver;
        Own(me);
    }

    // The first waiter's wait without the guard: true once the lock is free
    // or granted to it, false when the spin time is up.
    bool SpinForRelease(const Waiter& waiter) const
    {
        const std::int64_t deadline = platform::MonotonicNanoseconds() + kSpinNanoseconds;
        for (std::uint32_t i = 1;; ++i) {
            if (waiter.isGranted.load(std::memory_order_acquire) ||
                isFree.load(std::memory_order_relaxed))
                return true;
            PauseProcessor();
            if ((i & 63) == 0 && platform::MonotonicNanoseconds() >= deadline)
                return false;
        }
    }
};

TMutex::TMutex() : block_(std::make_unique<Block>()) {}

TMutex::~TMutex() = default;

int TMutex::Lock()
{
    Block* block = block_.get();
    if (block == nullptr) return 1;
    const std::thread::id me = std::this_thread::get_id();
    MutexLock hold(block->guard);
    if (block->depth > 0 && block->owner == me) {
        ++block->depth;
        return 0;
    }
    if (block->depth == 0) {
        block->Take(me);
        return 0;
    }
    Block::Waiter waiter;
    waiter.id = me;
    block->waiters.push_back(&waiter);
    // Every way out of the wait below has the guard and the lock, and
    // counts the wait up to the moment this thread became its owner (a
    // hand-over's moment, when it was handed the lock asleep: the time it
    // takes to wake counts as held, as the lock is nobody else's then).
    const std::int64_t waitStart = platform::MonotonicNanoseconds();
    // Whether this waiter's spin ran out: it then sleeps until woken.
    bool spent = false;
    for (;;) {
        if (block->spins && !spent && block->waiters.front() == &waiter) {
            // First in line: awake for the release, which then needs no
            // wake-up.
            waiter.isWoken = true;
            hold.Unlock();
            spent = !block->SpinForRelease(waiter);
            hold.Lock();
        } else {
            waiter.granted.Wait(hold);
            spent = false;
        }
        if (waiter.isGranted.load(std::memory_order_relaxed)) {
            block->totals.waitNanoseconds += block->ownedSince - waitStart;
            return 0;
        }
        // Only the first waiter is ever awake for a free lock; a spurious
        // wake-up or a lock taken by a running thread meanwhile sends it
        // back to wait, still first in line.
        if (block->depth == 0 && block->waiters.front() == &waiter) {
            block->waiters.pop_front();
            block->Own(me);
            block->totals.waitNanoseconds += block->ownedSince - waitStart;
            return 0;
        }
        if (block->waiters.front() == &waiter) waiter.isWoken = false;
    }
}

int TMutex::Unlock()
{
    Block* block = block_.get();
    if (block == nullptr) return 1;
    MutexLock hold(block->guard);
    if (block->depth == 0 || block->owner != std::this_thread::get_id()) return 1;
    if (--block->depth == 0) block->Release(false);
    return 0;
}

TMutex::HoldTotals TMutex::GetHoldTotals() const
{
    Block* block = block_.get();
    if (block == nullptr) return {};
    MutexLock hold(block->guard);
    HoldTotals totals = block->totals;
    if (block->depth > 0) totals.nanoseconds += platform::MonotonicNanoseconds() - block->ownedSince;
    return totals;
}

int TMutex::Close()
{
    if (block_ == nullptr) return 1;
    block_.reset();
    return 0;
}

void TMutex::FreeBlock()
{
    block_.reset();
}

bool TMutex::HasWaiters() const
{
    Block* block = block_.get();
    if (block == nullptr) return false;
    MutexLock hold(block->guard);
    return !block->waiters.empty();
}

std::uint32_t TMutex::HoldCount() const
{
    Block* block = block_.get();
    if (block == nullptr) return 0;
    MutexLock hold(block->guard);
    return block->depth > 0 && block->owner == std::this_thread::get_id() ? block->depth : 0;
}

std::uint32_t TMutex::UnlockAll(bool handOver)
{
    Block* block = block_.get();
    if (block == nullptr) return 0;
    MutexLock hold(block->guard);
    if (block->depth == 0 || block->owner != std::this_thread::get_id()) return 0;
    const std::uint32_t released = block->depth;
    block->Release(handOver);
    return released;
}

int TMutex::LockTimes(std::uint32_t holds)
{
    const int result = Lock();
    if (result != 0 || holds <= 1) return result;
    Block* block = block_.get();
    MutexLock hold(block->guard);
    block->depth += holds - 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The global lock, ids, the no-yield flag and the thread table

namespace {

constexpr int kLockFailureLine = 271;
// How often a sleeping thread looks at its stop signal and IsWaitAbandoned.
constexpr std::uint32_t kSleepSliceMilliseconds = 100;

std::atomic<std::uint32_t> g_nextThreadId{1};
thread_local std::uint32_t t_threadId = 0;
thread_local bool t_noYield = false;
// Holds of the global lock that LeaveGlobalLock gave up and EnterGlobalLock
// takes back.
thread_local std::uint32_t t_leftHolds = 0;
thread_local ThreadStopSignal* t_stopSignal = nullptr;

std::uint32_t CallingThreadId()
{
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

struct TableEntry {
    std::uint32_t id;
    TThread* thread;
};

// The table outlives every thread: it is made on first use and never freed.
Mutex& TableMutex()
{
    static Mutex* mutex = new Mutex;
    return *mutex;
}

std::vector<TableEntry>& Table() REQUIRES(TableMutex())
{
    static std::vector<TableEntry>* table = new std::vector<TableEntry>;
    return *table;
}

// Counts the table's changes (made under its mutex): a thread's last look-up
// of itself (TThread::Current) stands while the count is the one it read
// then, so that a request's many look-ups neither take the mutex nor scan.
std::atomic<std::uint64_t> g_tableChanges{1};
thread_local std::uint64_t t_lookedUpAt = 0;
thread_local TThread* t_lookedUp = nullptr;

void NoteTableChange() REQUIRES(TableMutex())
{
    g_tableChanges.fetch_add(1, std::memory_order_release);
}

void RemoveTableEntry(std::uint32_t id)
{
    MutexLock hold(TableMutex());
    std::erase_if(Table(), [id](const TableEntry& entry) { return entry.id == id; });
    NoteTableChange();
}

void RemoveTableEntriesOf(const TThread* thread)
{
    MutexLock hold(TableMutex());
    std::erase_if(Table(), [thread](const TableEntry& entry) { return entry.thread == thread; });
    NoteTableChange();
}

// The clock: elapsed milliseconds of the registered timer, -1 without one.
Mutex g_clockMutex;
TTimerThread* g_timer GUARDED_BY(g_clockMutex) = nullptr;
std::atomic<std::int64_t> g_clockElapsed{-1};

}  // namespace

namespace {

void WriteGlobalLockTotals()
{
    const TMutex::HoldTotals totals = GetGlobalLock().GetHoldTotals();
    std::fprintf(stderr, "global lock: held %lld us over %llu acquisitions (%.2f us each); waited for %lld us\n",
                 static_cast<long long>(totals.nanoseconds / 1000),
                 static_cast<unsigned long long>(totals.acquisitions),
                 totals.acquisitions > 0
                     ? static_cast<double>(totals.nanoseconds) / 1000.0 / static_cast<double>(totals.acquisitions)
                     : 0.0,
                 static_cast<long long>(totals.waitNanoseconds / 1000));
}

TMutex* MakeGlobalLock()
{
    if (std::getenv("ZARVO_LOCK_TOTALS") != nullptr) std::atexit(WriteGlobalLockTotals);
    return new TMutex;
}

}  // namespace

TMutex& GetGlobalLock()
{
    static TMutex* lock = MakeGlobalLock();
    return *lock;
}

void AcquireGlobalLock()
{
    if (GetGlobalLock().Lock() != 0)
        std::fprintf(stderr, "%s:%d %s\n", "Threads.cpp", kLockFailureLine, "Mutex lock failed");
}

void ReleaseGlobalLock()
{
    GetGlobalLock().Unlock();
}

GlobalLockGap::GlobalLockGap(KeepWorkSlot)
{
    if (!t_noYield) holds_ = GetGlobalLock().UnlockAll();
}

GlobalLockGap::GlobalLockGap() : GlobalLockGap(kKeepWorkSlot)
{
    if (holds_ > 0) slotOffered_ = OfferWorkSlot();
}

GlobalLockGap::~GlobalLockGap()
{
    if (holds_ == 0) return;
    if (slotOffered_) TakeBackWorkSlot();
    GetGlobalLock().LockTimes(holds_);
    if (TThread* thread = TThread::Current()) thread->lastYield_ = TThread::Now();
}

namespace {

std::atomic<std::uint32_t> g_openSpareGaps{0};

}  // namespace

std::uint32_t SpareProcessorGap::Limit()
{
    static const std::uint32_t limit = [] {
        const std::uint32_t processors = WorkSlots::ProcessorCount();
        return processors > 2 ? processors - 1 : 1;
    }();
    return limit;
}

SpareProcessorGap::SpareProcessorGap()
{
    std::uint32_t open = g_openSpareGaps.load(std::memory_order_relaxed);
    while (open < Limit()) {
        if (g_openSpareGaps.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) {
            gap_.emplace(GlobalLockGap::kKeepWorkSlot);
            return;
        }
    }
}

SpareProcessorGap::~SpareProcessorGap()
{
    Close();
}

void SpareProcessorGap::Close()
{
    if (!gap_.has_value())
        return;
    // The slot goes before the lock is taken back: the wait for the lock
    // uses no processor.
    g_openSpareGaps.fetch_sub(1, std::memory_order_relaxed);
    gap_.reset();
}

namespace {

std::int64_t TicksOf(std::int64_t milliseconds)
{
    return milliseconds >> 4;
}

}  // namespace

std::int64_t GetTicks()
{
    return TicksOf(platform::MonotonicMilliseconds());
}

std::int64_t GetCoarseTicks()
{
    return TicksOf(platform::CoarseMonotonicMilliseconds());
}

void ThreadStopSignal::Raise()
{
    MutexLock hold(mutex_);
    raised_.store(true);
    wake_.NotifyAll();
}

bool ThreadStopSignal::WaitFor(std::uint32_t milliseconds)
{
    const CondVar::Clock::time_point deadline = CondVar::After(milliseconds);
    MutexLock hold(mutex_);
    while (!raised_.load()) {
        if (!wake_.WaitUntil(hold, deadline)) break;
    }
    return raised_.load();
}

void ThreadStopSignal::SetForCallingThread(ThreadStopSignal* signal)
{
    t_stopSignal = signal;
}

void StopPoint()
{
    if (t_stopSignal != nullptr && t_stopSignal->IsRaised()) throw TThreadStop();
}

void SleepMilliseconds(std::uint32_t milliseconds)
{
    if (t_stopSignal == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    StopPoint();
    t_stopSignal->WaitFor(milliseconds);
    StopPoint();
}

std::int16_t GetCurrentThreadIdInto(std::uint32_t* id)
{
    if (id == nullptr) return -1;
    *id = CallingThreadId();
    return 0;
}

// ---------------------------------------------------------------------------
// TThread

// What outlives the object for its system thread: whether it has ended and
// with which exit code.
struct TThread::Control {
    Mutex mutex;
    CondVar endSignal;
    bool ended GUARDED_BY(mutex) = false;
    unsigned exitCode GUARDED_BY(mutex) = 0;
};

namespace {

unsigned DefaultEntry(void* argument)
{
    return static_cast<TThread*>(argument)->Run();
}

}  // namespace

TThread::TThread()
{
    t_noYield = false;
}

TThread::~TThread()
{
    // The system thread may outlive the object; Current must not find it.
    Detach();
    t_noYield = false;
}

TThread* TThread::Current()
{
    if (t_lookedUpAt == g_tableChanges.load(std::memory_order_acquire)) return t_lookedUp;
    const std::uint32_t id = CallingThreadId();
    MutexLock hold(TableMutex());
    TThread* found = nullptr;
    for (const TableEntry& entry : Table()) {
        if (entry.id == id) {
            found = entry.thread;
            break;
        }
    }
    t_lookedUp = found;
    t_lookedUpAt = g_tableChanges.load(std::memory_order_relaxed);
    return found;
}

std::int64_t TThread::Now()
{
    const std::int64_t elapsed = g_clockElapsed.load(std::memory_order_acquire);
    return elapsed < 0 ? 0 : elapsed * 60 / 1000;
}

void TThread::SetTimerThread(TTimerThread* timer)
{
    MutexLock hold(g_clockMutex);
    g_timer = timer;
    g_clockElapsed.store(timer != nullptr ? timer->GetElapsed() : -1, std::memory_order_release);
}

TTimerThread* TThread::GetTimerThread()
{
    MutexLock hold(g_clockMutex);
    return g_timer;
}

void TThread::SetNoYield(bool on)
{
    t_noYield = on;
}

bool TThread::IsNoYield()
{
    return t_noYield;
}

void TThread::Yield(std::uint32_t /*hint*/)
{
    if (t_noYield) return;
    // Every hold goes, straight to the first waiter: a thread that took the
    // lock twice, or that took it back before the waiter woke, would
    // otherwise let nobody in.
    const std::uint32_t holds = GetGlobalLock().UnlockAll(true);
    if (holds > 0 && LendWorkSlot()) TakeBackWorkSlot();
    GetGlobalLock().LockTimes(holds);
    StopPoint();
}

std::uint16_t TThread::Run()
{
    return 0;
}

void TThread::YieldIfDue()
{
    YieldIfDueHint(0);
}

void TThread::YieldIfDueWith(const std::uint32_t* context)
{
    YieldIfDueHint(context != nullptr ? context[2] : 0);
}

void TThread::YieldIfDueHint(std::uint32_t hint)
{
    if (lastYield_ != kNever) {
        const std::int64_t since = Now() - lastYield_;
        // A negative difference means the clock was restarted: yield.
        if (since >= 0 && since < static_cast<std::int64_t>(minYieldInterval_)) return;
    }
    Yield(hint);
    lastYield_ = Now();
}

void TThread::LeaveGlobalLock()
{
    if (t_noYield) return;
    const std::uint32_t holds = GetGlobalLock().UnlockAll();
    if (holds > 0) LendWorkSlot();
    t_leftHolds += holds;
}

void TThread::EnterGlobalLock()
{
    if (t_noYield) return;
    const std::uint32_t holds = t_leftHolds;
    t_leftHolds = 0;
    TakeBackWorkSlot();
    if (holds > 1)
        GetGlobalLock().LockTimes(holds);
    else
        AcquireGlobalLock();
    lastYield_ = Now();
}

void TThread::Sleep(std::uint32_t ticks)
{
    if (ticks == 0) return;
    {
        MutexLock hold(sleepMutex_);
        wake_ = false;
    }
    // The sleep counts from before the lock is given up, so that whoever
    // takes the lock next sees a sleep that has already begun.
    const std::int64_t start = Now();
    LeaveGlobalLock();
    {
        MutexLock hold(sleepMutex_);
        for (;;) {
            // Short slices, so that the tick count, the stop signal and an
            // abandoned wait are looked at even when nobody wakes the
            // sleeper.
            const CondVar::Clock::time_point slice = CondVar::After(kSleepSliceMilliseconds);
            while (!wake_) {
                if (!sleepWake_.WaitUntil(hold, slice)) break;
            }
            if (Now() - start >= static_cast<std::int64_t>(ticks)) break;
            if (wake_) break;
            if (t_stopSignal != nullptr && t_stopSignal->IsRaised()) break;
            if (IsWaitAbandoned()) break;
        }
    }
    EnterGlobalLock();
    StopPoint();
}

void TThread::Wake()
{
    MutexLock hold(sleepMutex_);
    wake_ = true;
    sleepWake_.NotifyAll();
}

std::uint16_t TThread::Start()
{
    return StartWith(nullptr, nullptr);
}

std::uint16_t TThread::StartWith(TThreadEntry entry, void* argument)
{
    if (entry == nullptr) entry = DefaultEntry;
    if (argument == nullptr) argument = this;
    if (threadId_ != 0) Detach();

    const std::uint32_t id = g_nextThreadId.fetch_add(1);
    auto control = std::make_shared<Control>();
    std::shared_ptr<Control> previousHandle = threadHandle_;
    threadId_ = id;
    threadHandle_ = control;

    // The table is held while the thread is made so that the new thread finds
    // its entry from its first instruction on.
    MutexLock hold(TableMutex());
    try {
        std::thread thread([entry, argument, id, control] {
            t_threadId = id;
            t_noYield = false;
            unsigned exitCode = 0;
            // Runs also when the entry throws (which ends the process anyway):
            // a thread must not end owning the global lock, or nobody would get
            // it again; then it leaves the table and reports its end.
            struct Finish {
                std::uint32_t id;
                const std::shared_ptr<Control>& control;
                const unsigned& exitCode;
                ~Finish()
                {
                    GetGlobalLock().UnlockAll();
                    RemoveTableEntry(id);
                    MutexLock hold(control->mutex);
                    control->ended = true;
                    control->exitCode = exitCode;
                    control->endSignal.NotifyAll();
                }
            } finish{id, control, exitCode};
            exitCode = entry(argument);
        });
        thread.detach();
    } catch (const std::system_error& error) {
        threadId_ = 0;
        threadHandle_ = previousHandle;
        return static_cast<std::uint16_t>(error.code().value() & 0xFFFF);
    }
    Table().push_back({id, this});
    NoteTableChange();
    return 0;
}

std::uint16_t TThread::Detach()
{
    RemoveTableEntriesOf(this);
    threadId_ = 0;
    return 0;
}

bool TThread::WaitForEnd(std::uint32_t milliseconds)
{
    std::shared_ptr<Control> control = threadHandle_;
    if (control == nullptr) return true;
    MutexLock hold(control->mutex);
    if (milliseconds == kInfinite) {
        while (!control->ended) control->endSignal.Wait(hold);
        return true;
    }
    const CondVar::Clock::time_point deadline = CondVar::After(milliseconds);
    while (!control->ended) {
        if (!control->endSignal.WaitUntil(hold, deadline)) break;
    }
    return control->ended;
}

// ---------------------------------------------------------------------------
// TTimerThread

TTimerThread::TTimerThread(std::uint32_t intervalMilliseconds)
    : origin_(platform::MonotonicMilliseconds()), interval_(intervalMilliseconds)
{
}

TTimerThread::~TTimerThread()
{
    {
        MutexLock hold(g_clockMutex);
        if (g_timer == this) {
            g_timer = nullptr;
            g_clockElapsed.store(-1, std::memory_order_release);
        }
    }
    {
        MutexLock hold(stopMutex_);
        stop_ = true;
        stopSignal_.NotifyAll();
    }
    WaitForEnd(kInfinite);
}

void TTimerThread::Update()
{
    const std::int64_t elapsed = platform::MonotonicMilliseconds() - origin_;
    elapsed_.store(elapsed);
    MutexLock hold(g_clockMutex);
    if (g_timer == this) g_clockElapsed.store(elapsed, std::memory_order_release);
}

std::uint16_t TTimerThread::Run()
{
    running_.store(true);
    MutexLock hold(stopMutex_);
    while (!stop_) {
        hold.Unlock();
        Update();
        hold.Lock();
        const CondVar::Clock::time_point deadline = CondVar::After(interval_);
        while (!stop_) {
            if (!stopSignal_.WaitUntil(hold, deadline)) break;
        }
    }
    running_.store(false);
    return 0;
}

// ---------------------------------------------------------------------------
// TPeriodicThread and TrtThread

TPeriodicThread::TPeriodicThread(std::uint32_t interval, TPeriodicFunction function, void* argument)
    : interval_(interval), function_(function), argument_(argument)
{
}

std::uint16_t TPeriodicThread::Run()
{
    if (function_ == nullptr) return 0;
    bool done;
    do {
        done = function_(argument_);
        Sleep(interval_);
    } while (!done);
    return 0;
}

std::uint16_t TrtThread::Run()
{
    if (function_ == nullptr) return 0;
    startTick_ = Now();
    bool done;
    do {
        done = function_(argument_);
        std::uint32_t rest = 0;
        if (interval_ > 0) {
            const std::int64_t interval = interval_;
            const std::int64_t into = ((Now() - startTick_) % interval + interval) % interval;
            rest = static_cast<std::uint32_t>(interval - into);
        }
        Sleep(rest);
    } while (!done);
    return 0;
}
