/*
 * Passes URLs from callers to one background thread through a queue, with a single condition
 * variable signalling new work, finished sends and shutdown.
 */
#include "server/TriggerSender.h"

#include "server/UrlFetcher.h"

TTriggerSender::~TTriggerSender()
{
    // Joined outside the lock, since Run needs mutex_ to send what is left and end.
    std::thread thread;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    changed_.NotifyAll();
    if (thread.joinable())
        thread.join();
}

void TTriggerSender::Enqueue(std::string url)
{
    MutexLock lock(mutex_);
    if (stopping_)
        return;
    queue_.push_back(std::move(url));
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    changed_.NotifyAll();
}

void TTriggerSender::Drain()
{
    MutexLock lock(mutex_);
    while (!queue_.empty() || busy_) changed_.Wait(lock);
}

void TTriggerSender::Run()
{
    MutexLock lock(mutex_);
    for (;;) {
        while (!stopping_ && queue_.empty()) changed_.Wait(lock);
        if (queue_.empty())
            return;
        const std::string url = std::move(queue_.front());
        queue_.pop_front();
        // Set before the unlock: once the last URL is popped, the empty queue alone would let
        // Drain return mid-send.
        busy_ = true;
        lock.Unlock();
        {
            TUrlFetcher fetcher(0);
            fetcher.Fetch(url.c_str(), nullptr, nullptr);
            fetcher.Close();
        }
        lock.Lock();
        busy_ = false;
        changed_.NotifyAll();
    }
}
