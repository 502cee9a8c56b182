#pragma once
// A small HTTP server on a loopback port for the tests of the server's own
// URL requests.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Socket.h"
#include "support/WireClient.h"

namespace testsupport {

// Accepts one connection, records the request (up to and including the NUL
// that ends it), waits until it may answer, sends the response and closes.
class TestHttpServer {
public:
    explicit TestHttpServer(std::string response, bool holdAnswer = false)
        : response_(std::move(response)), hold_(holdAnswer)
    {
        listener_ = testsupport::ListenOnLoopback();
        if (!listener_)
            return;
        port_ = testsupport::LocalPort(*listener_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TestHttpServer()
    {
        Answer();
        if (listener_)
            listener_->Close();  // ends the wait when nobody connected
        if (thread_.joinable())
            thread_.join();
    }

    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    bool HasPendingConnection() { return listener_->WaitReadable(0); }

    // Lets a held server send its response.
    void Answer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

    // The request as received, once the server has read it.
    std::string Request()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return requestDone_; });
        return request_;
    }

private:
    void Serve()
    {
        std::string request;
        std::unique_ptr<Socket> connection;
        if (listener_->WaitReadable(-1))
            connection.reset(listener_->Accept());
        if (connection) {
            for (;;) {
                std::string byte = testsupport::ReceiveRaw(connection->Handle(), 1);
                if (byte.empty())
                    break;
                request += byte;
                if (byte[0] == '\0')
                    break;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        request_ = request;
        requestDone_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        lock.unlock();
        if (connection)
            testsupport::SendRaw(connection->Handle(), response_);
    }

    std::string response_;
    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_;
    bool requestDone_ = false;
    std::string request_;
    std::thread thread_;
};

}  // namespace testsupport
