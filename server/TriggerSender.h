// TTriggerSender: requests the variableTimeoutTrigger URLs of keys that go.
// A key is removed inside a store operation under the process-wide lock, so
// the URL is only queued there; the sender's own thread connects and sends
// without that lock, one URL at a time, and never reads the answer. Each
// send is bounded by the socket layer's connect and send waits.
//
// Threads: Enqueue from any thread; mutex_ guards queue_ and stopping_.
// The destructor sends what is queued, then joins the thread.
#pragma once

#include <deque>
#include <string>
#include <thread>

#include "platform/Mutex.h"

class TTriggerSender {
public:
    TTriggerSender() = default;
    ~TTriggerSender();
    TTriggerSender(const TTriggerSender&) = delete;
    TTriggerSender& operator=(const TTriggerSender&) = delete;

    // Queues one GET of url (no User-Agent, no From); the thread starts on
    // first use.
    void Enqueue(std::string url);
    // Waits until every URL queued so far was sent (or failed).
    void Drain();

private:
    void Run();

    Mutex mutex_;
    CondVar changed_;
    std::deque<std::string> queue_ GUARDED_BY(mutex_);
    bool busy_ GUARDED_BY(mutex_) = false;  // a send is under way
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
};
