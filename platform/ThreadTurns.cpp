/*
 * Reads and sets the calling thread's scheduler slice through raw system calls, where pid 0 means
 * the caller. Both public functions rest on Read, and the slice travels in the runtime field in
 * nanoseconds.
 */
#include "platform/ThreadTurns.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

namespace {

// The kernel's struct sched_attr; glibc declares no wrapper for the calls.
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;  // the turn, for the default policy
    std::uint64_t deadline;
    std::uint64_t period;
    std::uint32_t utilMin;
    std::uint32_t utilMax;
};

bool Read(SchedulingAttributes& attributes)
{
    attributes = {};
    return ::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

}  // namespace

// Starts from the attributes just read, so the nice value goes back unchanged with the new
// runtime; a turn of 500 microseconds is written as 500000.
bool UseShortTurns(std::chrono::microseconds turn)
{
    SchedulingAttributes attributes;
    if (!Read(attributes) || attributes.policy != SCHED_OTHER)
        return false;
    const auto wanted = static_cast<std::uint64_t>(std::chrono::nanoseconds(turn).count());
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    attributes.runtime = wanted;
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
        return false;
    // An accepted call does not prove that the slice took effect, so only reading back the exact
    // value counts.
    return Read(attributes) && attributes.runtime == wanted;
}

std::chrono::microseconds CurrentTurn()
{
    SchedulingAttributes attributes;
    if (!Read(attributes))
        return std::chrono::microseconds(0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attributes.runtime));
}

}  // namespace platform
