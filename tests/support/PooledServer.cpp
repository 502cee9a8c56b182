/*
 * Passes accepted loopback connections from one accept thread to a fixed set of workers through a
 * mutex-guarded queue. The workers start at construction and sleep until StartAccepting lets
 * connections in.
 */
#include "support/PooledServer.h"

#include "support/WireClient.h"

namespace testsupport {

PooledServer::PooledServer(int workers, Serve serve) : serve_(std::move(serve))
{
    listener_ = ListenOnLoopback();
    if (listener_)
        port_ = LocalPort(*listener_);
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { Work(); });
}

PooledServer::~PooledServer()
{
    {
        // Without the lock, a worker between testing the condition and going to sleep could miss
        // the wakeup.
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    queued_.notify_all();
    if (listener_)
        listener_->Close();  // ends the accept thread's wait
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
}

void PooledServer::StartAccepting()
{
    // A repeated call does nothing: assigning over a joinable thread would terminate the program.
    if (listener_ && !acceptor_.joinable())
        acceptor_ = std::thread([this] { Accept(); });
}

void PooledServer::Accept()
{
    while (std::unique_ptr<Socket> accepted{listener_->Accept()}) {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(accepted));
        queued_.notify_one();
    }
}

void PooledServer::Work()
{
    for (;;) {
        std::unique_ptr<Socket> accepted;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            queued_.wait(hold, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            accepted = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so a slow connection blocks neither queueing nor other
        // workers.
        serve_(std::move(accepted));
    }
}

}  // namespace testsupport
