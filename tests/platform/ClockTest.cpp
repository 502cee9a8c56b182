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

TEST(Clock, InjectedSourceReplacesAndRestores)
{
    platform::SetClockSource(FixedSource);
    EXPECT_EQ(platform::MonotonicMilliseconds(), 123456789012LL);
    platform::SetClockSource(nullptr);
    EXPECT_NE(platform::MonotonicMilliseconds(), 123456789012LL);
}

}  // namespace
