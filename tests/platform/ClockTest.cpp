#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::int64_t FixedSource()
{
    return 123456789012LL;  // past 2^32 ms, where a 32-bit counter would have wrapped
}

TEST(Clock, MonotonicReadingsNeverGoBack)
{
    std::int64_t previous = platform::MonotonicMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t now = platform::MonotonicMilliseconds();
        ASSERT_GE(now - previous, 0);
        previous = now;
    }
}

// The coarse reading is the same count at the kernel's tick: between two
// full readings it lies at most a tick behind the first and never past the
// second, and it never goes back itself.
TEST(Clock, CoarseReadingsFollowTheFullClockWithinATick)
{
    timespec resolution{};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &resolution), 0);
    const std::int64_t tick = resolution.tv_sec * 1000 + (resolution.tv_nsec + 999999) / 1000000;
    std::int64_t previous = platform::CoarseMonotonicMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t before = platform::MonotonicMilliseconds();
        const std::int64_t coarse = platform::CoarseMonotonicMilliseconds();
        const std::int64_t after = platform::MonotonicMilliseconds();
        ASSERT_LE(coarse, after);
        ASSERT_GE(coarse, before - tick - 1);
        ASSERT_GE(coarse - previous, 0);
        previous = coarse;
    }
}

TEST(Clock, InjectedSourceReplacesAndRestores)
{
    platform::SetClockSource(FixedSource);
    EXPECT_EQ(platform::MonotonicMilliseconds(), 123456789012LL);
    EXPECT_EQ(platform::CoarseMonotonicMilliseconds(), 123456789012LL);
    platform::SetClockSource(nullptr);
    EXPECT_NE(platform::MonotonicMilliseconds(), 123456789012LL);
    EXPECT_NE(platform::CoarseMonotonicMilliseconds(), 123456789012LL);
}

}  // namespace
