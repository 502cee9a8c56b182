// WorkerListener: the readiness set in which the idle workers at the head
// of the line wait, so that they take new connections themselves instead
// of waiting for an accept thread to read the request and queue it: the
// request then goes from the accept to its answer on one thread, without a
// hand-over and the wake-up it costs. The set holds the listener and a bell
// that is rung when a request is queued or the server stops.
//
// The listener is put into the set with EPOLLEXCLUSIVE before the accept
// threads put it into theirs, so that a new connection wakes a worker
// waiting here, and an accept thread only when no worker waits here. The
// system wakes one of the threads waiting in the set for each new
// connection and for each ring.
//
// Threads: several workers may wait at once (TUnixApplication's line of
// idle workers decides how many); Ring and StopListening may be called from
// any thread. The object is made before the workers start and goes after
// they ended.
#pragma once

#include <cstdint>

class WorkerListener {
public:
    // Makes the listener non-blocking (connections are accepted until none
    // is left, by several threads) and puts it into the set.
    explicit WorkerListener(int listenerHandle);
    ~WorkerListener();
    WorkerListener(const WorkerListener&) = delete;
    WorkerListener& operator=(const WorkerListener&) = delete;

    // False when the set or the bell could not be made: workers then wait
    // for queued requests only.
    bool IsReady() const { return set_ >= 0; }

    // What a wait found (either or both).
    static constexpr unsigned kConnection = 1;
    static constexpr unsigned kBell = 2;
    // Waits up to milliseconds (-1: without a bound) for a connection or
    // the bell; a bell found is silenced, for the other waiters too. 0 when
    // the time ran out.
    unsigned Wait(int milliseconds);
    void Ring();
    // The listener leaves the set (at the stop: a listener that was shut
    // down stays readable); later waits see the bell only.
    void StopListening();

private:
    int listener_;
    int set_ = -1;
    int bell_ = -1;
};
