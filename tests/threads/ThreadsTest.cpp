#include "threads/Threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/SpinUntil.h"

namespace {

// A clock the tests move by hand.
std::atomic<std::int64_t> g_manualMs{0};

std::int64_t ManualSource()
{
    return g_manualMs.load();
}

// Milliseconds that read as exactly `ticks` on the thread clock.
std::int64_t MsForTicks(std::int64_t ticks)
{
    return (ticks * 1000 + 59) / 60;
}

using testsupport::SpinUntil;

// One-shot events between threads.
class Event {
public:
    void Set()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return set_; });
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// A thread whose body is a lambda.
class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : body_(std::move(body)) {}
    ~TLambdaThread() override { WaitForEnd(kInfinite); }
    std::uint16_t Run() override
    {
        body_(*this);
        return 0;
    }

private:
    std::function<void(TLambdaThread&)> body_;
};

// A registered timer thread that is never started: the tests drive the clock
// through the manual source and Update.
class ThreadsClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_manualMs.store(1000000);
        platform::SetClockSource(ManualSource);
        timer_ = std::make_unique<TTimerThread>(30);
        TThread::SetTimerThread(timer_.get());
    }
    void TearDown() override
    {
        TThread::SetTimerThread(nullptr);
        timer_.reset();
        platform::SetClockSource(nullptr);
    }
    void SetTicks(std::int64_t ticks)
    {
        g_manualMs.store(1000000 + MsForTicks(ticks));
        timer_->Update();
    }

    std::unique_ptr<TTimerThread> timer_;
};

// ---------------------------------------------------------------------------
// Clocks

TEST_F(ThreadsClock, ThreadClockFollowsTheTimerAndReadsZeroWithoutOne)
{
    EXPECT_EQ(TThread::Now(), 0);
    struct {
        std::int64_t ms;
        std::int64_t ticks;
    } cases[] = {
        {16, 0},
        {17, 1},
        {1000, 60},
        {72000000, 4320000},                      // 20 hours
        {(std::int64_t{1} << 32) + 1000, 257698097},  // past the 49.7-day wrap of a 32-bit count
    };
    std::int64_t previous = 0;
    for (const auto& c : cases) {
        g_manualMs.store(1000000 + c.ms);
        EXPECT_EQ(TThread::Now(), previous);  // moves only when the timer samples the source
        timer_->Update();
        EXPECT_EQ(TThread::Now(), c.ticks) << c.ms;
        previous = c.ticks;
    }
    TThread::SetTimerThread(nullptr);
    EXPECT_EQ(TThread::Now(), 0);
}

TEST_F(ThreadsClock, GetTicksIsMillisecondsInSixteenths)
{
    const std::int64_t cases[] = {0, 15, 16, 960, std::int64_t{1} << 32, (std::int64_t{1} << 36) + 33};
    for (std::int64_t ms : cases) {
        g_manualMs.store(ms);
        EXPECT_EQ(GetTicks(), ms >> 4) << ms;
    }
    // Across the point where a 32-bit millisecond count wraps, a later reading
    // is still later.
    g_manualMs.store((std::int64_t{1} << 32) - 160);
    const std::int64_t before = GetTicks();
    g_manualMs.store((std::int64_t{1} << 32) + 800);
    EXPECT_EQ(GetTicks() - before, 60);
}

TEST(Threads, RealTimerDrivesTheClockAndStopsWhenDeleted)
{
    const std::int64_t realStart = platform::MonotonicMilliseconds();
    auto timer = std::make_unique<TTimerThread>(30);
    TThread::SetTimerThread(timer.get());
    ASSERT_EQ(timer->Start(), 0);

    // Sleep gives control back only once the clock has moved its ticks on.
    TThread self;
    const std::int64_t before = TThread::Now();
    self.Sleep(6);
    const std::int64_t after = TThread::Now();
    EXPECT_GE(after - before, 6);
    // The clock never runs ahead of the real time it is derived from.
    EXPECT_LE(timer->GetElapsed(), platform::MonotonicMilliseconds() - realStart);
    ReleaseGlobalLock();  // Sleep took the lock on its way out

    timer.reset();  // stops the thread and unregisters the clock
    EXPECT_EQ(TThread::Now(), 0);
    EXPECT_EQ(TThread::GetTimerThread(), nullptr);
}

// ---------------------------------------------------------------------------
// Yield points

class TCountingThread : public TThread {
public:
    void Yield(std::uint32_t hint) override
    {
        ++yields;
        lastHint = hint;
    }
    int yields = 0;
    std::uint32_t lastHint = 0;
};

TEST_F(ThreadsClock, YieldIfDueKeepsTheMinimumInterval)
{
    struct Case {
        std::int64_t gap;
        int expectedYields;
    } cases[] = {{20, 1}, {33, 2}, {40, 2}};
    for (const Case& c : cases) {
        SetTicks(100);
        TCountingThread thread;
        thread.SetMinYieldInterval(33);
        thread.YieldIfDue();  // never yielded: yields at once
        EXPECT_EQ(thread.yields, 1);
        EXPECT_EQ(thread.GetLastYield(), 100);
        SetTicks(100 + c.gap);
        thread.YieldIfDue();
        EXPECT_EQ(thread.yields, c.expectedYields) << "gap " << c.gap;
    }
}

TEST_F(ThreadsClock, YieldIfDueWithHandsTheContextsThirdWord)
{
    TCountingThread thread;
    const std::uint32_t context[] = {1, 2, 77, 4};
    thread.YieldIfDueWith(context);
    EXPECT_EQ(thread.lastHint, 77u);
    thread.YieldIfDueWith(nullptr);
    EXPECT_EQ(thread.yields, 2);  // minimum interval 0: every call yields
    EXPECT_EQ(thread.lastHint, 0u);
}

TEST_F(ThreadsClock, YieldAfterTheClockRestartedIsNotSuppressed)
{
    SetTicks(5000);
    TCountingThread thread;
    thread.SetMinYieldInterval(33);
    thread.YieldIfDue();
    SetTicks(10);  // a new timer would start again from 0
    thread.YieldIfDue();
    EXPECT_EQ(thread.yields, 2);
}

// ---------------------------------------------------------------------------
// The global lock between real threads

// Gives back whatever the test thread still holds when a test fails midway,
// so that one failure does not block every later test.
struct ReleaseOnExit {
    ~ReleaseOnExit()
    {
        TThread::SetNoYield(false);
        GetGlobalLock().UnlockAll();
    }
};

// Starts a thread that waits for the global lock, notes that it got in, and
// lets it go again; returns once that thread queues for the lock.
class LockContender {
public:
    explicit LockContender(bool leaveFirst = false)
        : thread_([this, leaveFirst](TLambdaThread& self) {
              if (leaveFirst) {
                  // Hold the lock, leave it for blocking work, then come back.
                  self.EnterGlobalLock();
                  self.LeaveGlobalLock();
                  left_.Set();
                  comeBack_.Wait();
              }
              self.EnterGlobalLock();
              entered_.store(true);
              ReleaseGlobalLock();
          })
    {
    }
    void Start() { EXPECT_EQ(thread_.Start(), 0); }
    void WaitUntilLeft() { EXPECT_TRUE(left_.Wait()); }
    void ComeBack() { comeBack_.Set(); }
    bool Entered() const { return entered_.load(); }
    bool Join() { return thread_.WaitForEnd(30000); }

private:
    Event left_;
    Event comeBack_;
    std::atomic<bool> entered_{false};
    TLambdaThread thread_;
};

TEST(Threads, YieldHandsTheLockToAWaitingThread)
{
    TThread self;
    LockContender other;
    ReleaseOnExit release;
    AcquireGlobalLock();
    other.Start();
    ASSERT_TRUE(SpinUntil([] { return GetGlobalLock().HasWaiters(); }));
    EXPECT_FALSE(other.Entered());
    self.Sleep(0);  // returns at once, without letting the waiter in
    EXPECT_FALSE(other.Entered());
    self.Yield(0);
    // The waiter had the lock before Yield could take it back.
    EXPECT_TRUE(other.Entered());
    ReleaseGlobalLock();
    EXPECT_TRUE(other.Join());
}

TEST_F(ThreadsClock, YieldIfDueLetsAWaiterInOncePerInterval)
{
    TThread self;
    self.SetMinYieldInterval(33);
    SetTicks(100);
    LockContender other;
    ReleaseOnExit release;
    AcquireGlobalLock();
    self.YieldIfDue();  // the first yield; nobody waits yet
    other.Start();
    ASSERT_TRUE(SpinUntil([] { return GetGlobalLock().HasWaiters(); }));
    SetTicks(120);
    self.YieldIfDue();  // 20 ticks: not due
    EXPECT_FALSE(other.Entered());
    SetTicks(133);
    self.YieldIfDue();
    EXPECT_TRUE(other.Entered());
    EXPECT_EQ(self.GetLastYield(), 133);
    ReleaseGlobalLock();
    EXPECT_TRUE(other.Join());
}

TEST_F(ThreadsClock, NoYieldFlagKeepsTheLockFromAThreadThatLeftIt)
{
    TThread self;
    LockContender other(true);
    ReleaseOnExit release;
    other.Start();
    other.WaitUntilLeft();  // it left the lock before the flag is set

    AcquireGlobalLock();
    TThread::SetNoYield(true);
    other.ComeBack();
    ASSERT_TRUE(SpinUntil([] { return GetGlobalLock().HasWaiters(); }));

    self.Yield(0);
    self.YieldIfDue();
    self.LeaveGlobalLock();
    self.EnterGlobalLock();
    self.Sleep(0);
    {
        // Sleep keeps the lock too; a helper ends the sleep early.
        std::atomic<bool> slept{false};
        std::thread waker([&] {
            while (!slept.load()) {
                self.Wake();
                std::this_thread::yield();
            }
        });
        self.Sleep(3600);
        slept.store(true);
        waker.join();
    }
    EXPECT_FALSE(other.Entered());
    EXPECT_TRUE(GetGlobalLock().HasWaiters());

    TThread::SetNoYield(false);
    self.Yield(0);
    EXPECT_TRUE(other.Entered());
    ReleaseGlobalLock();
    EXPECT_TRUE(other.Join());
}

TEST(Threads, NoYieldFlagBelongsToItsThread)
{
    std::atomic<bool> seenElsewhere{true};
    TLambdaThread thread([&](TLambdaThread&) { seenElsewhere.store(TThread::IsNoYield()); });
    TThread::SetNoYield(true);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.WaitForEnd(30000));
    EXPECT_FALSE(seenElsewhere.load());
    EXPECT_TRUE(TThread::IsNoYield());
    { TThread cleared; }  // construction and destruction clear the caller's flag
    EXPECT_FALSE(TThread::IsNoYield());
}

TEST(Threads, AThreadEndingWithTheLockPassesItOn)
{
    TLambdaThread holder([](TLambdaThread&) {
        AcquireGlobalLock();
        AcquireGlobalLock();  // held twice, released never
    });
    ASSERT_EQ(holder.Start(), 0);
    ASSERT_TRUE(holder.WaitForEnd(30000));
    Event got;
    std::thread taker([&] {
        AcquireGlobalLock();
        got.Set();
        ReleaseGlobalLock();
    });
    EXPECT_TRUE(got.Wait());
    if (got.IsSet())
        taker.join();
    else
        taker.detach();
}

TEST(Threads, MutexIsRecursiveAndOnlyItsHolderReleasesIt)
{
    TMutex mutex;
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Lock(), 0);
    int foreignUnlock = -1;
    std::thread([&] { foreignUnlock = mutex.Unlock(); }).join();
    EXPECT_EQ(foreignUnlock, 1);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), 1);  // not held any more

    EXPECT_EQ(mutex.Close(), 0);
    EXPECT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(mutex.Unlock(), 1);
    EXPECT_EQ(mutex.Close(), 1);
}

// The hold totals count the time waiters spent in Lock for another owner:
// none for a free mutex, and at least the time the holder kept a waiter out.
TEST(Threads, MutexCountsTheTimeItsWaitersWaited)
{
    TMutex mutex;
    const std::int64_t start = platform::MonotonicNanoseconds();
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.GetHoldTotals().waitNanoseconds, 0);
    std::thread waiter([&] {
        mutex.Lock();
        mutex.Unlock();
    });
    ASSERT_TRUE(SpinUntil([&] { return mutex.HasWaiters(); }));
    const std::int64_t keptOut = platform::MonotonicNanoseconds() + 2'000'000;
    while (platform::MonotonicNanoseconds() < keptOut) {
    }
    mutex.Unlock();
    waiter.join();
    const TMutex::HoldTotals totals = mutex.GetHoldTotals();
    EXPECT_GE(totals.waitNanoseconds, 2'000'000);
    EXPECT_LE(totals.waitNanoseconds, platform::MonotonicNanoseconds() - start);
    EXPECT_EQ(totals.acquisitions, 2u);
}

// A release that does not yield leaves the mutex free for a running thread,
// but a waiter is passed over only so often: however fast the holder takes
// the mutex back, the waiter has had it within kMaxPassOvers + 1 releases.
TEST(Threads, MutexReleasePassesAWaiterOverOnlyBoundedly)
{
    for (const bool withHandOver : {false, true}) {
        TMutex mutex;
        std::atomic<bool> entered{false};
        ASSERT_EQ(mutex.Lock(), 0);
        std::thread waiter([&] {
            mutex.Lock();
            entered.store(true);
            mutex.Unlock();
        });
        ASSERT_TRUE(SpinUntil([&] { return mutex.HasWaiters(); }));
        std::uint32_t releases = 0;
        while (!entered.load() && releases <= TMutex::kMaxPassOvers) {
            if (withHandOver)
                mutex.LockTimes(mutex.UnlockAll(true));
            else {
                mutex.Unlock();
                mutex.Lock();
            }
            ++releases;
        }
        EXPECT_TRUE(entered.load()) << withHandOver;
        // A yielding release lets the waiter in the first time.
        if (withHandOver) {
            EXPECT_EQ(releases, 1u);
        }
        EXPECT_EQ(mutex.HoldCount(), 1u);
        EXPECT_FALSE(mutex.HasWaiters());
        mutex.Unlock();
        waiter.join();
    }
}

// Many threads taking and giving up one mutex in every way at once (plain,
// recursive, a yielding release, a release of every hold): only one is ever
// inside, no hold is lost, and it ends free with nobody waiting.
TEST(Threads, MutexKeepsItsHoldersApartWhateverWayTheyTakeAndLeaveIt)
{
    TMutex mutex;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    int inside = 0;  // guarded by the mutex: a data race if it ever is not
    long total = 0;
    std::atomic<int> overlaps{0};
    auto enter = [&] {
        if (++inside != 1)
            overlaps.fetch_add(1);
        ++total;
    };
    auto leave = [&] { --inside; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                mutex.Lock();
                enter();
                switch ((round + t) % 4) {
                case 0:
                    break;
                case 1:  // a second hold, given back on its own
                    mutex.Lock();
                    leave();
                    mutex.Unlock();
                    enter();
                    break;
                case 2: {  // a yield: every hold to the first waiter and back
                    mutex.Lock();
                    leave();
                    const std::uint32_t holds = mutex.UnlockAll(true);
                    mutex.LockTimes(holds);
                    enter();
                    mutex.Unlock();
                    break;
                }
                case 3: {  // every hold given up without a hand-over
                    leave();
                    const std::uint32_t holds = mutex.UnlockAll(false);
                    mutex.LockTimes(holds);
                    enter();
                    break;
                }
                }
                leave();
                mutex.Unlock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    mutex.Lock();
    EXPECT_EQ(inside, 0);
    // Every round enters once; three rounds in four enter again.
    EXPECT_EQ(total, long{kThreads} * kRounds * 7 / 4);
    EXPECT_EQ(mutex.HoldCount(), 1u);
    mutex.Unlock();
    EXPECT_EQ(mutex.HoldCount(), 0u);
    EXPECT_FALSE(mutex.HasWaiters());
}

// ---------------------------------------------------------------------------
// Sleep and Wake

// A thread that takes the lock, tells the test, then sleeps; the test knows
// the sleep has begun once it gets the lock itself.
class SleepFixture {
public:
    explicit SleepFixture(std::uint32_t ticks)
        : thread_([this, ticks](TLambdaThread& self) {
              self.EnterGlobalLock();
              holding_.Set();
              self.Sleep(ticks);
              woke_.Set();
              ReleaseGlobalLock();
          })
    {
    }
    void StartAndWaitUntilAsleep()
    {
        ASSERT_EQ(thread_.Start(), 0);
        ASSERT_TRUE(holding_.Wait());
        AcquireGlobalLock();  // free only once the sleeper has left it
    }
    TLambdaThread& Thread() { return thread_; }
    Event& Woke() { return woke_; }

private:
    Event holding_;
    Event woke_;
    TLambdaThread thread_;
};

TEST_F(ThreadsClock, WakeEndsALongSleep)
{
    SleepFixture sleeper(3600);
    ReleaseOnExit release;
    sleeper.StartAndWaitUntilAsleep();
    sleeper.Thread().Wake();
    ReleaseGlobalLock();
    EXPECT_TRUE(sleeper.Woke().Wait());
    EXPECT_EQ(TThread::Now(), 0);  // the clock never moved
    EXPECT_TRUE(sleeper.Thread().WaitForEnd(30000));
}

TEST_F(ThreadsClock, SleepEndsWhenTheClockHasMovedItsTicks)
{
    for (std::uint32_t ticks : {1u, 3600u}) {
        SetTicks(0);
        SleepFixture sleeper(ticks);
        ReleaseOnExit release;
        sleeper.StartAndWaitUntilAsleep();
        SetTicks(ticks);
        ReleaseGlobalLock();
        EXPECT_TRUE(sleeper.Woke().Wait()) << ticks;
        EXPECT_TRUE(sleeper.Thread().WaitForEnd(30000));
    }
}

// ---------------------------------------------------------------------------
// Starting threads and the thread table

TEST(Threads, CurrentFindsOnlyThreadsStartedHere)
{
    EXPECT_EQ(TThread::Current(), nullptr);
    EXPECT_EQ(GetCurrentThreadIdInto(nullptr), -1);

    TThread* seen = nullptr;
    std::uint32_t seenId = 0;
    std::uint32_t ownId = 0;
    TLambdaThread thread([&](TLambdaThread& self) {
        seen = TThread::Current();
        GetCurrentThreadIdInto(&seenId);
        ownId = self.GetThreadId();
    });
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.WaitForEnd(30000));
    EXPECT_EQ(seen, &thread);
    EXPECT_NE(seenId, 0u);
    EXPECT_EQ(seenId, ownId);

    thread.Detach();
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

struct EntryRecord {
    std::atomic<int> calls{0};
    TThread* current = nullptr;
};

unsigned RecordingEntry(void* argument)
{
    auto* record = static_cast<EntryRecord*>(argument);
    record->current = TThread::Current();
    record->calls.fetch_add(1);
    return 7;
}

TEST(Threads, StartWithRunsTheEntryOnItsArgument)
{
    EntryRecord record;
    TThread thread;
    ASSERT_EQ(thread.StartWith(RecordingEntry, &record), 0);
    ASSERT_TRUE(thread.WaitForEnd(30000));
    EXPECT_EQ(record.calls.load(), 1);
    EXPECT_EQ(record.current, &thread);  // the table maps to the object, not the argument
}

struct LateLookup {
    Event go;
    Event done;
    TThread* seen = nullptr;
};

unsigned LookUpWhenTold(void* argument)
{
    auto* lookup = static_cast<LateLookup*>(argument);
    lookup->go.Wait();
    lookup->seen = TThread::Current();
    lookup->done.Set();
    return 0;
}

TEST(Threads, CurrentForgetsADetachedOrDestroyedObject)
{
    for (bool destroy : {false, true}) {
        LateLookup lookup;
        auto thread = std::make_unique<TThread>();
        ASSERT_EQ(thread->StartWith(LookUpWhenTold, &lookup), 0);
        // The system thread goes on running after its object is forgotten.
        if (destroy)
            thread.reset();
        else
            thread->Detach();
        lookup.go.Set();
        ASSERT_TRUE(lookup.done.Wait());
        EXPECT_EQ(lookup.seen, nullptr) << (destroy ? "destroyed" : "detached");
    }
}

// A thread that found its object once must not go on finding it once the
// object is forgotten.
struct TwoLookups {
    Event found;
    TThread* first = nullptr;
    LateLookup late;
};

unsigned LookUpNowAndWhenTold(void* argument)
{
    auto* lookups = static_cast<TwoLookups*>(argument);
    lookups->first = TThread::Current();
    lookups->found.Set();
    return LookUpWhenTold(&lookups->late);
}

TEST(Threads, CurrentForgetsAnObjectItFoundBefore)
{
    for (bool destroy : {false, true}) {
        TwoLookups lookups;
        auto thread = std::make_unique<TThread>();
        ASSERT_EQ(thread->StartWith(LookUpNowAndWhenTold, &lookups), 0);
        ASSERT_TRUE(lookups.found.Wait());
        EXPECT_EQ(lookups.first, thread.get()) << (destroy ? "destroyed" : "detached");
        if (destroy)
            thread.reset();
        else
            thread->Detach();
        lookups.late.go.Set();
        ASSERT_TRUE(lookups.late.done.Wait());
        EXPECT_EQ(lookups.late.seen, nullptr) << (destroy ? "destroyed" : "detached");
    }
}

TEST(Threads, YieldGivesUpEveryHoldAndTakesThemBack)
{
    Event entered;
    TThread self;
    AcquireGlobalLock();
    AcquireGlobalLock();
    std::thread other([&] {
        AcquireGlobalLock();
        entered.Set();
        ReleaseGlobalLock();
    });
    ASSERT_TRUE(SpinUntil([] { return GetGlobalLock().HasWaiters(); }));
    self.Yield(0);
    EXPECT_TRUE(entered.IsSet());  // the waiter had the lock in between
    EXPECT_EQ(GetGlobalLock().HoldCount(), 2u);
    ReleaseGlobalLock();
    ReleaseGlobalLock();
    EXPECT_EQ(GetGlobalLock().HoldCount(), 0u);
    other.join();
}

TEST(Threads, GlobalLockHolderTakesOneHoldForItsScopeEvenWhenLeftByAThrow)
{
    AcquireGlobalLock();
    {
        GlobalLockHolder inner;
        EXPECT_EQ(GetGlobalLock().HoldCount(), 2u);
    }
    EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
    ReleaseGlobalLock();

    EXPECT_THROW(
        {
            GlobalLockHolder held;
            throw std::runtime_error("left early");
        },
        std::runtime_error);
    EXPECT_EQ(GetGlobalLock().HoldCount(), 0u);
}

// Gaps for request-local work open only while a processor is spare: one
// fewer than the processors the process may run on (at least one) at once;
// a closed one leaves the lock held, and every gap gives its slot back.
TEST(Threads, SpareProcessorGapsAreBoundedByTheProcessors)
{
    const std::uint32_t limit = SpareProcessorGap::Limit();
    ASSERT_GE(limit, 1u);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
    EXPECT_EQ(std::max(CPU_COUNT(&set) - 1, 1), static_cast<int>(limit));

    AcquireGlobalLock();
    {
        std::vector<std::unique_ptr<SpareProcessorGap>> open;
        for (std::uint32_t i = 0; i < limit; ++i) {
            open.push_back(std::make_unique<SpareProcessorGap>());
            EXPECT_TRUE(open.back()->IsOpen()) << i;
        }
        EXPECT_EQ(GetGlobalLock().HoldCount(), 0u);
        {
            const SpareProcessorGap extra;
            EXPECT_FALSE(extra.IsOpen());
        }
        open.pop_back();
        const SpareProcessorGap again;
        EXPECT_TRUE(again.IsOpen());
    }
    EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
    {
        const SpareProcessorGap alone;
        EXPECT_TRUE(alone.IsOpen());
        EXPECT_EQ(GetGlobalLock().HoldCount(), 0u);
    }
    EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
    ReleaseGlobalLock();
}


// A gap closed early holds the lock again and frees its place for another
// gap at once; its end then neither takes the lock a second time nor gives
// the place back twice.
TEST(Threads, ASpareProcessorGapClosedEarlyTakesTheLockBackOnce)
{
    const std::uint32_t limit = SpareProcessorGap::Limit();
    AcquireGlobalLock();
    {
        SpareProcessorGap gap;
        ASSERT_TRUE(gap.IsOpen());
        EXPECT_EQ(GetGlobalLock().HoldCount(), 0u);
        std::vector<std::unique_ptr<SpareProcessorGap>> others;
        for (std::uint32_t i = 1; i < limit; ++i)
            others.push_back(std::make_unique<SpareProcessorGap>());
        gap.Close();
        EXPECT_FALSE(gap.IsOpen());
        EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
        {
            const SpareProcessorGap instead;
            EXPECT_TRUE(instead.IsOpen());
        }
        gap.Close();
        EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
        others.clear();
    }
    EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
    {
        std::vector<std::unique_ptr<SpareProcessorGap>> open;
        for (std::uint32_t i = 0; i < limit; ++i) {
            open.push_back(std::make_unique<SpareProcessorGap>());
            EXPECT_TRUE(open.back()->IsOpen()) << i;
        }
    }
    EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
    ReleaseGlobalLock();
}

// ---------------------------------------------------------------------------
// Periodic threads

struct PeriodicRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> calls;
    std::size_t stopAfter = 3;
    std::atomic<std::int64_t> advanceBy{0};  // ticks the function "takes"
    std::function<void(std::int64_t)> setTicks;
    // The first call takes the global lock, which the thread's sleep then
    // gives up: a test that gets the lock knows the sleep has begun.
    bool lockOnFirstCall = false;
};

bool RecordCall(void* argument)
{
    auto* record = static_cast<PeriodicRecord*>(argument);
    if (record->lockOnFirstCall) {
        record->lockOnFirstCall = false;
        AcquireGlobalLock();
    }
    const std::int64_t now = TThread::Now();
    if (record->advanceBy.load() != 0) record->setTicks(now + record->advanceBy.load());
    std::lock_guard<std::mutex> hold(record->mutex);
    record->calls.push_back(now);
    record->changed.notify_all();
    return record->calls.size() >= record->stopAfter;
}

TEST(Threads, PeriodicThreadCallsOncePerInterval)
{
    auto timer = std::make_unique<TTimerThread>(30);
    TThread::SetTimerThread(timer.get());
    ASSERT_EQ(timer->Start(), 0);

    PeriodicRecord record;
    TPeriodicThread thread(6, RecordCall, &record);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.WaitForEnd(60000));
    ASSERT_EQ(record.calls.size(), 3u);
    EXPECT_GE(record.calls[1] - record.calls[0], 6);
    EXPECT_GE(record.calls[2] - record.calls[1], 6);

    TThread::SetTimerThread(nullptr);
}

TEST_F(ThreadsClock, RtThreadKeepsToMultiplesOfItsInterval)
{
    // The first call takes 100 ticks, so the thread sleeps 3500 and calls
    // again at tick 3600; with the clock held at 3600 a sleep of a full
    // interval would never end.
    PeriodicRecord record;
    record.stopAfter = 2;
    record.advanceBy = 100;
    record.setTicks = [this](std::int64_t ticks) { SetTicks(ticks); };
    record.lockOnFirstCall = true;
    SetTicks(0);
    TrtThread thread(3600, RecordCall, &record);
    ReleaseOnExit release;
    ASSERT_EQ(thread.Start(), 0);
    {
        std::unique_lock<std::mutex> hold(record.mutex);
        ASSERT_TRUE(record.changed.wait_for(hold, std::chrono::seconds(30),
                                            [&] { return record.calls.size() == 1; }));
        record.advanceBy = 0;
    }
    AcquireGlobalLock();  // the thread is asleep
    SetTicks(3600);
    ReleaseGlobalLock();
    {
        std::unique_lock<std::mutex> hold(record.mutex);
        ASSERT_TRUE(record.changed.wait_for(hold, std::chrono::seconds(30),
                                            [&] { return record.calls.size() == 2; }));
    }
    EXPECT_EQ(record.calls[0], 0);
    EXPECT_EQ(record.calls[1], 3600);
    // The second call ran with the lock (taken at the end of the first
    // sleep); once it is free the sleep after the last call has begun.
    AcquireGlobalLock();
    thread.Wake();
    ReleaseGlobalLock();
    EXPECT_TRUE(thread.WaitForEnd(30000));
}

TEST_F(ThreadsClock, PeriodicThreadsWithoutIntervalOrFunctionEnd)
{
    PeriodicRecord record;
    record.stopAfter = 2;
    TrtThread rt(0, RecordCall, &record);  // interval 0 must not divide by zero
    ASSERT_EQ(rt.Start(), 0);
    EXPECT_TRUE(rt.WaitForEnd(30000));
    EXPECT_EQ(record.calls.size(), 2u);

    TPeriodicThread none(60, nullptr, nullptr);
    ASSERT_EQ(none.Start(), 0);
    EXPECT_TRUE(none.WaitForEnd(30000));
}

}  // namespace
