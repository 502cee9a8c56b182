#pragma once
// A loopback listener whose accepted connections a pool of worker threads
// serves, as the server's accept thread and request threads do. Accepting
// starts only when asked, so that a test can let a burst of clients wait in
// the listen backlog first.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Socket.h"

namespace testsupport {

class PooledServer {
public:
    // Runs on a worker for each accepted connection.
    using Serve = std::function<void(std::unique_ptr<Socket>)>;

    PooledServer(int workers, Serve serve);
    // Closes the listener and joins every thread; connections still queued
    // are closed unserved.
    ~PooledServer();
    PooledServer(const PooledServer&) = delete;
    PooledServer& operator=(const PooledServer&) = delete;

    // 0 when the listener could not be made.
    int Port() const { return port_; }
    void StartAccepting();

private:
    void Accept();
    void Work();

    Serve serve_;
    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::unique_ptr<Socket>> queue_;  // guarded by mutex_
    bool stop_ = false;                          // guarded by mutex_
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace testsupport
