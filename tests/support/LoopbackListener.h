#pragma once
// A listener on 127.0.0.1 with an ephemeral port for scripted peers that
// accept from a serving thread of their own.
//
//   testsupport::LoopbackListener listener_;
//   thread_ = std::thread([this] { auto client = listener_.Accept(); ... });
//   ...
//   listener_.Shutdown();  // ends an accept still blocked in the thread
//   thread_.join();        // the handle is closed later, with the listener
//
// Shutdown only wakes the accept: the handle stays open until the listener
// is destroyed, so the serving thread never meets a closed (or reused)
// handle while the owner tears down.

#include <sys/socket.h>

#include <memory>
#include <string>

#include "base/Socket.h"
#include "support/WireClient.h"

namespace testsupport {

class LoopbackListener {
public:
    LoopbackListener() : server_(ListenOnLoopback()), port_(server_ ? LocalPort(*server_) : 0) {}
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // False when the listener could not be made (the port is then 0).
    bool IsOpen() const { return server_ != nullptr; }
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    int Handle() const { return server_ ? server_->Handle() : -1; }

    // Waits for one connection; null once Shutdown ran or on failure.
    std::unique_ptr<Socket> Accept() { return std::unique_ptr<Socket>(server_ ? server_->Accept() : nullptr); }
    // Whether a connection waits to be accepted (the system completes a
    // loopback connection before the client's connect returns).
    bool HasPendingConnection() const { return HasPendingInput(Handle()); }
    void Shutdown()
    {
        if (server_)
            ::shutdown(server_->Handle(), SHUT_RDWR);
    }

private:
    std::unique_ptr<SocServer> server_;
    int port_;
};

}  // namespace testsupport
