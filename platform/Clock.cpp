/*
 * Reads the kernel's monotonic clocks as 64-bit counts; the two millisecond readings first consult
 * a shared replaceable source, the nanosecond one does not.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {

std::atomic<ClockSource> g_source{nullptr};

// The test source when one is set, else the system clock read as clock.
std::int64_t Milliseconds(clockid_t clock)
{
    if (ClockSource source = g_source.load(std::memory_order_acquire))
        return source();
    timespec now{};
    ::clock_gettime(clock, &now);
    // Widened before multiplying, so the product is computed in 64 bits; 12 s and 345678901 ns
    // give 12000 + 345 = 12345, the rest cut off.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::int64_t MonotonicMilliseconds() { return Milliseconds(CLOCK_MONOTONIC); }

std::int64_t CoarseMonotonicMilliseconds() { return Milliseconds(CLOCK_MONOTONIC_COARSE); }

std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SetClockSource(ClockSource source)
{
    g_source.store(source, std::memory_order_release);
}

}  // namespace platform
