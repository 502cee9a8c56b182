// A scripted Java server on a loopback port: it takes one connection, sends
// a fixed reply at once (so the client finds it whenever it starts to
// read), and records every byte the client sends until the client closes.
// With endAfterReply it then shuts its sending side, so that a client that
// wants more than the reply holds meets the end of the stream; without it
// the peer stays silent, as a server that stopped answering.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/LoopbackListener.h"

namespace javatest {

// Wire forms: a 4-byte little-endian integer, a text with its length.
inline std::string Int(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}
inline std::string Text(const std::string& text)
{
    return Int(static_cast<uint32_t>(text.size())) + text;
}

class ScriptedJavaPeer {
public:
    // serve false: only listen, accepting nothing (see HasPendingConnection).
    explicit ScriptedJavaPeer(std::string reply, bool endAfterReply = true, bool serve = true)
        : reply_(std::move(reply)), endAfterReply_(endAfterReply)
    {
        if (listener_.IsOpen() && serve)
            thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedJavaPeer()
    {
        listener_.Shutdown();
        if (thread_.joinable())
            thread_.join();
    }
    ScriptedJavaPeer(const ScriptedJavaPeer&) = delete;
    ScriptedJavaPeer& operator=(const ScriptedJavaPeer&) = delete;

    std::string Port() const { return listener_.PortText(); }
    // Waits for the one connection to end and returns what the client sent.
    // Call it only after the client has closed its connection.
    std::string Received()
    {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }
    // For a peer that does not serve: whether a client has connected (the
    // system completes a loopback connection before connect returns).
    bool HasPendingConnection() const { return listener_.HasPendingConnection(); }

private:
    void Serve()
    {
        const std::unique_ptr<Socket> connection = listener_.Accept();
        if (!connection)
            return;
        const int client = connection->Handle();
        (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (endAfterReply_)
            ::shutdown(client, SHUT_WR);
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::string reply_;
    bool endAfterReply_;
    std::string received_;  // written by the serving thread until it ends
    testsupport::LoopbackListener listener_;  // closed after the thread is joined
    std::thread thread_;
};

}  // namespace javatest
