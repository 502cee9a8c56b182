#pragma once
// How long the scheduler lets the calling thread run before it looks at the
// others (its turn, the kernel's "slice").
//
// A thread that mostly waits and then has a little to do at once (a request
// reader woken by a peer) is held up by threads that run long turns: when
// every processor is busy, it waits for one of them to end its turn, about
// 3 ms by default. With a short turn of its own the kernel lets it in first
// (Linux 6.12 and later; EEVDF's custom slices). Kernels without that keep
// the default, and nothing changes.

#include <chrono>

namespace platform {

// Asks for turns of about turn for the calling thread, leaving its policy
// and nice value as they are. Only a thread of the default policy is
// changed. True when the kernel reports the turn back.
bool UseShortTurns(std::chrono::microseconds turn);

// The calling thread's turn as the kernel reports it: the default (about
// 3 ms) until the thread asks for another, zero on a kernel that reports
// none.
std::chrono::microseconds CurrentTurn();

}  // namespace platform
