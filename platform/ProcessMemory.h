#pragma once
// The process's own memory counters, read from procfs: the stand-in for the
// performance counters "Private Bytes" and "Working Set".
//
//   private bytes: anonymous memory of the process, resident or swapped out
//                  (RssAnon + VmSwap of /proc/self/status);
//   working set:   resident memory (VmRSS).
// Both in bytes; a counter the file does not show is 0.

#include <cstdint>
#include <string_view>

namespace platform {

struct ProcessMemoryCounters {
    std::uint64_t privateBytes = 0;
    std::uint64_t workingSet = 0;
};

// Counters of the calling process; all 0 when procfs cannot be read.
ProcessMemoryCounters ReadProcessMemoryCounters();

// The counters of a text in the form of /proc/<pid>/status.
ProcessMemoryCounters ParseProcessStatus(std::string_view statusText);

// Hands memory the process has freed back to the system now, rather than
// when the allocator would on its own: jemalloc's arenas are purged when
// the program is linked with it (the server is), the C library's heap is
// trimmed otherwise.
void ReturnFreedMemory();

}  // namespace platform
