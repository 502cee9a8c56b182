// A thread's turn: set for the calling thread only, with its policy and nice
// value kept.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ThreadTurns.h"

namespace {

using std::chrono::microseconds;

TEST(ThreadTurns, AShortTurnKeepsTheThreadsNiceValueAndLeavesOtherThreads)
{
    // Read on the main thread and compared again at the end, to show that the worker's change
    // stayed with the worker.
    const microseconds before = platform::CurrentTurn();
    // The worker stores its findings here and they are checked after the join. The skip also has
    // to happen out there, because GTEST_SKIP only returns from the function it stands in.
    bool supported = false;
    int niceAfter = 0;
    int policyAfter = -1;
    microseconds turnAfter{0};
    std::thread worker([&] {
        // A nice value the thread may take without privileges.
        ASSERT_EQ(0, setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5));
        supported = platform::UseShortTurns(microseconds(100));
        errno = 0;
        niceAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        policyAfter = sched_getscheduler(0);
        turnAfter = platform::CurrentTurn();
    });
    worker.join();
    if (!supported)
        GTEST_SKIP() << "the kernel keeps no turn of a thread's own";
    EXPECT_EQ(microseconds(100), turnAfter);
    // 5 is not the usual nice value, so a call that reset it to the default would be noticed.
    EXPECT_EQ(5, niceAfter);
    EXPECT_EQ(SCHED_OTHER, policyAfter);
    EXPECT_EQ(before, platform::CurrentTurn());
}

TEST(ThreadTurns, AThreadOfAnotherPolicyIsLeftAsItIs)
{
    // Both start with values that the checks reject, so a worker that stops at its ASSERT cannot
    // make the test pass.
    bool changed = true;
    int policyAfter = -1;
    std::thread worker([&] {
        // SCHED_BATCH accepts no static priority other than the 0 set here.
        sched_param parameters{};
        ASSERT_EQ(0, sched_setscheduler(0, SCHED_BATCH, &parameters));
        changed = platform::UseShortTurns(microseconds(100));
        policyAfter = sched_getscheduler(0);
    });
    worker.join();
    EXPECT_FALSE(changed);
    EXPECT_EQ(SCHED_BATCH, policyAfter);
}

}  // namespace
