#include "platform/Clock.h"

#include <gtest/gtest.h>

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

// The coarse reading is the same count at the kernel's tick: it is never
// past a full reading taken after it, never goes back, and lags a full
// reading taken before it by a tick or so (a late tick leaves it further
// behind, by milliseconds, never by the distance of another clock).
TEST(Clock, CoarseReadingsFollowTheFullClock)
{
    constexpr std::int64_t kMostLag = 1000;
    std::int64_t previous = platform::CoarseMonotonicMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t before = platform::MonotonicMilliseconds();
        const std::int64_t coarse = platform::CoarseMonotonicMilliseconds();
        const std::int64_t after = platform::MonotonicMilliseconds();
        ASSERT_LE(coarse, after);
        ASSERT_GE(coarse, before - kMostLag);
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
