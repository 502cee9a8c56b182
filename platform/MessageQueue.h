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
#include <mutex>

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
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
    }

    void Close()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = false;
        pending_.clear();
    }

    bool Post(const ThreadMessage& message)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!open_ || pending_.size() >= kLimit) return false;
        pending_.push_back(message);
        return true;
    }

    // Takes the oldest message; false when none is pending.
    bool Peek(ThreadMessage& out)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (pending_.empty()) return false;
        out = pending_.front();
        pending_.pop_front();
        return true;
    }

    bool IsOpen() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<ThreadMessage> pending_;
    bool open_ = false;
};

}  // namespace platform
