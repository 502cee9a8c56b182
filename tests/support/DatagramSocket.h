#pragma once
// A unix datagram socket bound to a path (or, for "@name", to an abstract
// name) that receives what a program sends to it: the service manager's end
// of the notify protocol, or the system log's /dev/log.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class DatagramSocket {
public:
    explicit DatagramSocket(const std::string& name) : name_(name)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        socklen_t length = sizeof address;
        if (!name.empty() && name[0] == '@') {
            address.sun_path[0] = '\0';
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        } else {
            ::unlink(name.c_str());
        }
        EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length)) << name;
        // A guard against a hang, never a timing: what a test receives has
        // been sent or is on its way.
        timeval guard{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~DatagramSocket()
    {
        ::close(fd_);
        if (!name_.empty() && name_[0] != '@')
            ::unlink(name_.c_str());
    }
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // The next datagram, or "<nothing>".
    std::string Receive()
    {
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(n));
    }
    // True when a datagram is waiting now.
    bool HasPending()
    {
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace testsupport
