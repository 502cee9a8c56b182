// A scripted Java server on a loopback port: it takes one connection, sends
// a fixed reply at once (so the client finds it whenever it starts to
// read), and records every byte the client sends until the client closes.
// With endAfterReply it then shuts its sending side, so that a client that
// wants more than the reply holds meets the end of the stream; without it
// the peer stays silent, as a server that stopped answering.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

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
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (serve)
            thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedJavaPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    ScriptedJavaPeer(const ScriptedJavaPeer&) = delete;
    ScriptedJavaPeer& operator=(const ScriptedJavaPeer&) = delete;

    std::string Port() const { return std::to_string(port_); }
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
    bool HasPendingConnection() const
    {
        pollfd entry{listener_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

private:
    void Serve()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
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
        ::close(client);
    }

    std::string reply_;
    bool endAfterReply_;
    std::string received_;  // written by the serving thread until it ends
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace javatest
