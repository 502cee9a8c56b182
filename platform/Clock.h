#pragma once
// The process's one time source: a 64-bit monotonic millisecond count.
//
// Every clock of the server (the thread clock in 1/60-second ticks, GetTicks in
// 16-millisecond units, request timings, expiry times) is derived from this
// count, so none of them wraps and none moves when the wall clock is set.
// Compare readings by signed difference (later - earlier).

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed origin (the system's boot); never
// decreases.
std::int64_t MonotonicMilliseconds();

// The same count as the kernel last stamped it, at its tick: never ahead
// of MonotonicMilliseconds, and behind it by about a tick (a few
// milliseconds; more while ticks come late, as on a busy virtual machine).
// For stamps that need no finer resolution and are taken often: it costs a
// quarter of a full reading. Follows the test source.
std::int64_t CoarseMonotonicMilliseconds();

// The same system clock in nanoseconds, for measuring how long short work
// takes (profiling counters) and for nothing else: it is not the
// server's time, and tests cannot replace it.
std::int64_t MonotonicNanoseconds();
// Tests replace the source with a clock they advance themselves; null
// restores the system clock.
using ClockSource = std::int64_t (*)();
void SetClockSource(ClockSource source);

}  // namespace platform
