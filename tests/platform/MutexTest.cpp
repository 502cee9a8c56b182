#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A mutex of static storage is made at compile time (this fails to build
// otherwise), so it works before any initializer of its file has run.
constinit Mutex g_staticMutex;

// Whether another thread gets the mutex by TryLock now.
bool TakenElsewhere(Mutex& mutex)
{
    bool got = false;
    std::thread([&] {
        if (mutex.TryLock()) {
            got = true;
            mutex.Unlock();
        }
    }).join();
    return got;
}

// Many threads taking one mutex, some giving it up and taking it back
// within their hold: no increment is lost, and a thread that finds it held
// does not get it by TryLock.
TEST(Mutex, GuardsItsStateUnderContention)
{
    Mutex mutex;
    int64_t count = 0;
    std::atomic<int> triedWhileHeld{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                MutexLock hold(mutex);
                ++count;
                if ((i + t) % 64 == 0) {
                    hold.Unlock();
                    hold.Lock();
                    ++count;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (mutex.TryLock()) {
                ++count;
                mutex.Unlock();
            } else {
                ++triedWhileHeld;
            }
        }
    });
    // While this thread holds the mutex, TryLock elsewhere fails.
    {
        MutexLock hold(mutex);
        EXPECT_FALSE(TakenElsewhere(mutex));
    }
    for (std::thread& thread : threads)
        thread.join();
    int64_t relocks = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRounds; ++i)
            relocks += (i + t) % 64 == 0;
    EXPECT_EQ(count, int64_t{kThreads} * kRounds + relocks + (kRounds - triedWhileHeld.load()));

    // The static one excludes as well.
    MutexLock staticHold(g_staticMutex);
    EXPECT_FALSE(TakenElsewhere(g_staticMutex));
}

// The deadline is read on the clock After uses: a wait nobody ends returns
// false once it has passed, neither before it nor long after; a deadline
// already past returns at once.
TEST(CondVar, WaitUntilEndsAtItsDeadline)
{
    Mutex mutex;
    CondVar wake;
    MutexLock hold(mutex);
    const auto start = CondVar::Clock::now();
    const CondVar::Clock::time_point deadline = CondVar::After(20);
    while (wake.WaitUntil(hold, deadline)) {
    }
    const auto waited = CondVar::Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(wake.WaitUntil(hold, start));
}

// A notification before the deadline ends the wait with true, the mutex
// held again.
TEST(CondVar, NotifiedWaitEndsBeforeItsDeadline)
{
    Mutex mutex;
    CondVar wake;
    bool ready = false;
    std::thread notifier([&] {
        MutexLock hold(mutex);
        ready = true;
        wake.NotifyAll();
    });
    MutexLock hold(mutex);
    const CondVar::Clock::time_point deadline = CondVar::After(60000);
    bool inTime = true;
    while (!ready && inTime)
        inTime = wake.WaitUntil(hold, deadline);
    EXPECT_TRUE(ready);
    EXPECT_TRUE(inTime);
    hold.Unlock();
    notifier.join();
}

}  // namespace
