// TStartStopUrls: the state the server keeps while it requests its own
// start-up and shutdown URLs through the web server. Until the start-up URL
// has been answered (or could not be sent, or timed out) only the request
// that URL produces runs; after a stop request only the shutdown URL's
// request runs. The machine's steps live in TQueryApplication
// (server/StartStopUrls.cpp).
//
// Threads and locks:
//   - state is atomic: request threads read it (IsRequestAccepted) while the
//     main thread or the expiry thread steps the machine;
//   - stepMutex serialises the steps (the main loop and the expiry thread
//     never step at the same time) and guards every other field once the
//     threads run; Initialize sets the URLs and the time-out before that;
//   - a step holds stepMutex but never the process-wide lock while it talks
//     to the network; it takes the lock only to read settings and to purge.
//     Lock order: stepMutex first, then the process-wide lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "platform/Mutex.h"
#include "server/UrlFetcher.h"

class TStartStopUrls {
public:
    enum State : int32_t {
        kNothingSent = 0,   // only requests with an empty path run (every
                            // request when there is no start-up URL)
        kStartupSent = 1,   // requests whose path the start-up URL holds run
        kAccepting = 2,     // every request runs
        kShutdownSent = 3,  // requests whose path the shutdown URL holds run
        kShutdownDone = 4,  // the purge of non-persistent variables is due
        kPurged = 5,        // final: the main loop may end
    };
    // Ticks (1/60 s) to wait for an answer when startstopTimeout is empty.
    static constexpr int64_t kDefaultTimeoutTicks = 3600;

    std::atomic<int32_t> state{kNothingSent};
    CText startupUrl;
    CText shutdownUrl;
    // Ticks to wait for an answer; 0 waits without limit.
    int64_t timeoutTicks = kDefaultTimeoutTicks;
    // GetTicks of the pending URL's send.
    int64_t sentTick = 0;
    // The fetch in progress (start-up or shutdown URL); null between them.
    std::unique_ptr<TUrlFetcher> fetcher;
    // Whether this object holds a place in the count of live fetchers.
    bool holdsFetcherPlace = false;
    // Set once the expiry thread was woken for the purge.
    bool expiryThreadWoken = false;
    Mutex stepMutex;
};
