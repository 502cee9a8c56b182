#include "server/TriggerSender.h"

#include "server/UrlFetcher.h"

TTriggerSender::~TTriggerSender()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TTriggerSender::Enqueue(std::string url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    queue_.push_back(std::move(url));
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
}

void TTriggerSender::Drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void TTriggerSender::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        const std::string url = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        {
            TUrlFetcher fetcher(0);
            fetcher.Fetch(url.c_str(), nullptr, nullptr);
            fetcher.Close();
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
