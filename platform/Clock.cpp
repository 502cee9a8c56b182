#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {

std::int64_t SystemMonotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t SystemCoarseMonotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::atomic<ClockSource> g_source{nullptr};

}  // namespace

std::int64_t MonotonicMilliseconds()
{
    ClockSource source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : SystemMonotonicMilliseconds();
}

std::int64_t CoarseMonotonicMilliseconds()
{
    ClockSource source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : SystemCoarseMonotonicMilliseconds();
}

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
