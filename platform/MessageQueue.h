#pragma once
// A thread's message queue: other threads post small messages to it and the
// owning thread takes them in order, without blocking.
//
// The queue is open only while its thread runs: posting to a closed queue
// fails, and closing drops whatever was still pending. Like the system queues
// it stands in for, it holds at most kLimit messages; posting to a full queue
// fails and the poster may try again.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/Mutex.h"

namespace platform {

struct ThreadMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class MessageQueue {
public:
    static constexpr std::size_t kLimit = 10000;

    void Open()
    {
        MutexLock hold(mutex_);
        open_ = true;
    }

    void Close()
    {
        MutexLock hold(mutex_);
        open_ = false;
        pending_.clear();
    }

    bool Post(const ThreadMessage& message)
    {
        MutexLock hold(mutex_);
        if (!open_ || pending_.size() >= kLimit) return false;
        pending_.push_back(message);
        return true;
    }

    // Takes the oldest message; false when none is pending.
    bool Peek(ThreadMessage& out)
    {
        MutexLock hold(mutex_);
        if (pending_.empty()) return false;
        out = pending_.front();
        pending_.pop_front();
        return true;
    }

    bool IsOpen() const
    {
        MutexLock hold(mutex_);
        return open_;
    }

private:
    mutable Mutex mutex_;
    std::deque<ThreadMessage> pending_ GUARDED_BY(mutex_);
    bool open_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
