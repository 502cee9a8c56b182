#pragma once
// A listening port for a server program or listener a test starts later,
// kept from every other test process until the reservation goes.
//
// Tests run many at once, and a port that was free when one test probed it
// can be bound by another test's server before the first server binds it:
// the loser then fails to start, or worse, its client talks to the winner.
// So a port is taken only with an exclusive lock on a file of its own in
// one shared folder (flock: the kernel drops it when the process ends,
// however it ends), and only when nothing at all holds it: a bind on every
// address, as the server binds. Ports are drawn below the system's range of
// ephemeral ports: one the kernel hands out for outgoing connections could
// be taken between the probe and the server's bind.
//
// Owns the lock file's handle; not copyable. Port() is 0 when no port was
// found.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

class PortReservation {
public:
    PortReservation()
    {
        static std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> pick(kLowest, kHighest);
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zarvo-test-ports";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
            const int port = pick(random);
            const std::string lockPath = (folder / std::to_string(port)).string();
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && Bindable(port)) {
                lock_ = fd;
                port_ = port;
            } else {
                ::close(fd);  // drops the lock, if it was taken
            }
        }
    }
    ~PortReservation()
    {
        if (lock_ >= 0)
            ::close(lock_);
    }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    int Port() const { return port_; }

private:
    static constexpr int kLowest = 20000;
    static constexpr int kHighest = 32000;

    static bool Bindable(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    }

    int port_ = 0;
    int lock_ = -1;
};

}  // namespace testsupport
