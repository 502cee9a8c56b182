#include "base/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace {

std::atomic<int> g_retryCount{30};
std::atomic<int> g_listenBacklog{1024};

// The system's cap on a listen backlog; larger requests are cut to it.
int SystemMaxBacklog()
{
    int value = 0;
    if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(file, "%d", &value) != 1)
            value = 0;
        std::fclose(file);
    }
    return value > 0 ? value : SOMAXCONN;
}

constexpr int kWaitMilliseconds = 1000;

void FillAddress(sockaddr_in& target, int family, const char* address, const char* port)
{
    std::memset(&target, 0, sizeof target);
    target.sin_family = static_cast<sa_family_t>(family);
    long portNumber = port != nullptr ? std::strtol(port, nullptr, 10) : 0;
    target.sin_port = htons(static_cast<uint16_t>(portNumber));
    if (address == nullptr) {
        target.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address, &target.sin_addr) != 1) {
        target.sin_addr.s_addr = htonl(INADDR_NONE);
    }
}

bool IsDigitsAndDots(const char* s)
{
    for (; *s != '\0'; ++s) {
        if (!((*s >= '0' && *s <= '9') || *s == '.'))
            return false;
    }
    return true;
}

// Waits for events on fd; the time-out is in milliseconds (-1 without
// time-out). Interrupted waits go on for the time that is left. Returns the
// revents, 0 on time-out, -1 on failure.
int PollFor(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd entry{fd, events, 0};
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            // Rounded up: a remainder cut down to 0 would return at once, and
            // a caller that counts its waits would spend them all inside the
            // last millisecond before its deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        int result = ::poll(&entry, 1, wait);
        if (result > 0)
            return (entry.revents & POLLNVAL) != 0 ? -1 : entry.revents;
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

}  // namespace

int SocketRetryCount() { return g_retryCount.load(); }

void SetSocketRetryCount(int count) { g_retryCount.store(count < 0 ? 0 : count); }

int ListenBacklog() { return g_listenBacklog.load(); }

void SetListenBacklog(int backlog) { g_listenBacklog.store(backlog < 1 ? 1 : backlog); }

// ---------------------------------------------------------------- Socket

Socket::Socket() = default;

Socket::Socket(int family, const char* address, const char* port)
{
    FillAddress(address_, family, address, port);
    CreateHandle();
}

Socket::Socket(int handle, const void* peerAddress, int addressLength)
{
    handle_.store(handle);
    if (peerAddress != nullptr && addressLength > 0) {
        std::memcpy(&address_, peerAddress,
                    std::min(static_cast<size_t>(addressLength), sizeof(sockaddr_in)));
    }
}

Socket::Socket(Socket&& other) noexcept
    : address_(other.address_), deadline_(other.deadline_), waitAllowance_(other.waitAllowance_)
{
    handle_.store(other.handle_.exchange(-1));
}

Socket::~Socket()
{
    Close();
}

Socket* Socket::CreateAccepted(int handle, const void* peerAddress, int addressLength)
{
    return new Socket(handle, peerAddress, addressLength);
}

bool Socket::CreateHandle()
{
    int fd = ::socket(address_.sin_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return false;
    linger noLinger{};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    handle_.store(fd);
    return true;
}

bool Socket::WaitReady(bool forWriting)
{
    int fd = handle_.load();
    if (fd < 0)
        return false;
    const int limit = SocketRetryCount();
    const short events = forWriting ? POLLOUT : POLLIN;
    for (int waits = 0; limit == 0 || waits < limit; ++waits) {
        int wait = kWaitMilliseconds;
        const bool timed = deadline_ != kNoDeadline || waitAllowance_ != kNoDeadline;
        const int64_t before = timed ? platform::MonotonicMilliseconds() : 0;
        if (deadline_ != kNoDeadline) {
            const int64_t left = deadline_ - before;
            if (left <= 0)
                return false;
            wait = static_cast<int>(std::min<int64_t>(left, wait));
        }
        if (waitAllowance_ != kNoDeadline) {
            if (waitAllowance_ <= 0)
                return false;
            wait = static_cast<int>(std::min<int64_t>(waitAllowance_, wait));
        }
        int revents = PollFor(fd, events, wait);
        if (waitAllowance_ != kNoDeadline)
            waitAllowance_ -= platform::MonotonicMilliseconds() - before;
        if (revents < 0)
            return false;
        if (revents != 0)
            return true;  // ready, or an error the next call will report
    }
    return false;
}

int Socket::SendAll(const void* buffer, int count)
{
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < count) {
        const int fd = handle_.load();
        if (fd < 0)
            return -1;
        // Never a blocking send: a large rest would sit until the peer took
        // all of it, past every bounded wait. The readiness wait comes only
        // when the socket's buffer is full.
        ssize_t result = ::send(fd, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result >= 0) {
            sent += static_cast<int>(result);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(true))
                return -1;
            continue;
        }
        Close();
        return -1;
    }
    return 0;
}

namespace {

// One send call that does not wait, made again when a signal cut it short:
// the count sent, 0 when the socket's buffer is full, or -1 on an error.
template <typename Send>
long WithoutWaiting(Send send)
{
    for (;;) {
        const ssize_t result = send();
        if (result >= 0)
            return static_cast<long>(result);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace

long SendWithoutWaiting(int handle, const void* buffer, size_t count)
{
    return WithoutWaiting([&] { return ::send(handle, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

long SendWithoutWaiting(int handle, const void* first, size_t firstCount, const void* second, size_t secondCount)
{
    iovec pieces[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    return WithoutWaiting([&] { return ::sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

void AppendUnsent(std::string& out, const char* first, size_t firstCount, const char* second, size_t secondCount,
                  size_t sent)
{
    if (sent < firstCount) {
        out.append(first + sent, firstCount - sent);
        out.append(second, secondCount);
    } else if (sent - firstCount < secondCount) {
        out.append(second + (sent - firstCount), secondCount - (sent - firstCount));
    }
}

int Socket::ReceiveNow(void* buffer, int n)
{
    for (;;) {
        const int fd = handle_.load();
        if (fd < 0)
            return -1;
        ssize_t result = ::recv(fd, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
        if (result >= 0)
            return static_cast<int>(result);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        Close();
        return -1;
    }
}

int Socket::ReceiveSome(void* buffer, int minimum, int maximum)
{
    char* bytes = static_cast<char*>(buffer);
    int received = 0;
    while (received < minimum) {
        int result = ReceiveNow(bytes + received, maximum - received);
        if (result == -2) {
            if (!WaitReady(false))
                return -1;
            continue;
        }
        if (result <= 0) {
            Close();  // closed peer or error
            return -1;
        }
        received += result;
    }
    return received;
}

int Socket::ReceiveAll(void* buffer, int count)
{
    return ReceiveSome(buffer, count, count) < 0 ? -1 : 0;
}

int Socket::SendText(const CText& text)
{
    // The NUL goes too.
    const int result = SendAll(text.GetString(), static_cast<int>(text.GetCharCount()) + 1);
    if (result != 0)
        Close();
    return result;
}

int Socket::SendByte(char byte)
{
    const int result = SendAll(&byte, 1);
    if (result != 0)
        Close();
    return result;
}

int Socket::ReceiveUntil(char delimiter)
{
    int stored = 0;
    for (;;) {
        char byte;
        int result = ReceiveNow(&byte, 1);
        if (result == -2) {
            if (!WaitReady(false))
                return -1;
            continue;
        }
        if (result < 0)
            return -1;
        if (result == 0)
            break;  // the peer closed the connection
        buffer_[stored++] = byte;
        // The first byte is taken without looking at it.
        if (stored > 1 && (byte == delimiter || stored >= kMaxStored))
            break;
    }
    return stored;
}

int Socket::ReceiveHeader(int mode)
{
    int stored = 0;
    int state = 0;
    buffer_[0] = '\0';
    for (;;) {
        const int fd = handle_.load();
        if (fd < 0) {
            buffer_[stored] = '\0';
            return -1;
        }
        // Mode 2 stops right after the blank line, so it takes one byte at a
        // time; otherwise nothing but the peer's close or the size ends the
        // read, and it may take what is there in one call.
        const size_t want = mode == 2 ? 1 : static_cast<size_t>(kMaxStored - stored);
        ssize_t result = ::recv(fd, buffer_ + stored, want, MSG_DONTWAIT);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(false))
                continue;
            // The socket stays open after a receive error here.
            buffer_[stored] = '\0';
            return -1;
        }
        if (result == 0)
            break;
        const bool first = stored == 0;
        stored += static_cast<int>(result);
        if (stored >= kMaxStored)
            break;
        if (mode == 2 && !first) {
            // Blank-line detector: CR LF CR LF, LF LF, CR CR and mixed forms.
            static const int kAfterCr[4] = {1, 4, 3, 4};
            static const int kAfterLf[4] = {2, 2, 4, 4};
            char byte = buffer_[stored - 1];
            if (byte == '\r')
                state = kAfterCr[state];
            else if (byte == '\n')
                state = kAfterLf[state];
            else
                state = 0;
            if (state == 4)
                break;
        }
    }
    buffer_[stored] = '\0';
    return stored;
}

int Socket::Close()
{
    int fd = handle_.exchange(-1);
    if (fd < 0)
        return 0;
    // Shutting down first also wakes a thread that waits on a listener.
    ::shutdown(fd, SHUT_RDWR);
    return ::close(fd) == 0 ? 0 : errno;
}

bool Socket::WaitReadable(long timeoutMicroseconds, long /*unused*/)
{
    int fd = handle_.load();
    if (fd < 0)
        return false;
    int timeoutMs = -1;
    if (timeoutMicroseconds >= 0) {
        long long ms = (static_cast<long long>(timeoutMicroseconds) + 999) / 1000;
        timeoutMs = static_cast<int>(std::min<long long>(ms, 0x7fffffff));
    }
    int revents = PollFor(fd, POLLIN, timeoutMs);
    return revents > 0;
}

CText Socket::PeerAddressText() const
{
    // Dotted decimal, as inet_ntop writes it, by hand: every connection's
    // admission reads it, and the library's formatted print cost more than
    // the rest of the check.
    const uint32_t address = ntohl(address_.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN];
    char* at = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t part = (address >> shift) & 0xFF;
        if (part >= 100)
            *at++ = static_cast<char>('0' + part / 100);
        if (part >= 10)
            *at++ = static_cast<char>('0' + part / 10 % 10);
        *at++ = static_cast<char>('0' + part % 10);
        if (shift > 0)
            *at++ = '.';
    }
    *at = '\0';
    return CText(text);
}

// ------------------------------------------------------------- SocServer

SocServer::SocServer(int family, const char* address, const char* port) : Socket(family, address, port)
{
    int fd = Handle();
    if (fd < 0) {
        error_ = errno != 0 ? errno : -1;
        return;
    }
    // A restarted server must be able to bind while connections of its
    // previous run linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int backlog = std::min(ListenBacklog(), SystemMaxBacklog());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof(sockaddr_in)) != 0 ||
        ::listen(fd, backlog) != 0) {
        error_ = errno;
        Close();
        return;
    }
    error_ = 0;
}

Socket* SocServer::Accept()
{
    for (;;) {
        int fd = Handle();
        if (fd < 0)
            return nullptr;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (accepted >= 0)
            return CreateAccepted(accepted, &peer, static_cast<int>(length));
        if (errno != EINTR)
            return nullptr;
    }
}

void SocServer::SetValidHosts(const char* hosts)
{
    if (hosts == nullptr)
        return;
    allowedHosts_[0] = '\0';
    size_t used = 0;
    const char* cursor = hosts;
    while (*cursor != '\0') {
        const char* end = std::strchr(cursor, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : std::strlen(cursor);
        // Empty pieces are skipped; pieces too long for a host name too.
        if (length > 0 && length <= 255) {
            char piece[256];
            std::memcpy(piece, cursor, length);
            piece[length] = '\0';
            CText resolved;
            const char* addresses = ResolveHostAddresses(piece, resolved, true);
            if (addresses != nullptr) {
                // Each address becomes an "address:" entry; one that no longer
                // fits the list is left out rather than cut.
                const char* item = addresses;
                while (*item != '\0') {
                    const char* itemEnd = std::strchr(item, ':');
                    size_t itemLength = itemEnd != nullptr ? static_cast<size_t>(itemEnd - item) : std::strlen(item);
                    if (itemLength > 0 && used + itemLength + 1 < sizeof allowedHosts_) {
                        std::memcpy(allowedHosts_ + used, item, itemLength);
                        used += itemLength;
                        allowedHosts_[used++] = ':';
                        allowedHosts_[used] = '\0';
                    }
                    if (itemEnd == nullptr)
                        break;
                    item = itemEnd + 1;
                }
            }
        }
        if (end == nullptr)
            break;
        cursor = end + 1;
    }
}

bool SocServer::IsValidHost(const char* peer) const
{
    if (peer == nullptr || allowedHosts_[0] == '\0')
        return false;
    CText resolved;
    const char* address = ResolveHostAddresses(peer, resolved, false);
    if (address == nullptr)
        return false;
    const size_t length = std::strlen(address);
    const char* entry = allowedHosts_;
    while (*entry != '\0') {
        const char* end = std::strchr(entry, ':');
        if (end == nullptr)
            break;
        if (static_cast<size_t>(end - entry) == length && std::memcmp(entry, address, length) == 0)
            return true;
        entry = end + 1;
    }
    return false;
}

// ------------------------------------------------------------- SocClient

SocClient::SocClient() = default;

int SocClient::Connect(int family, const char* address, const char* port)
{
    Close();
    FillAddress(address_, family, address, port);
    if (!CreateHandle())
        return 1;
    int fd = Handle();
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    // Connect without blocking, then wait for the result in the same bounded
    // one-second waits as every send, so an unreachable host cannot hold the
    // caller indefinitely.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof(sockaddr_in)) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR) && WaitReady(true)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        Close();
        return 1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return 0;
}

// --------------------------------------------------------- Name resolution

const char* ResolveHostAddresses(const char* host, CText& out, bool all)
{
    if (host == nullptr)
        return nullptr;
    if (*host == '\0')
        return host;
    if (IsDigitsAndDots(host)) {
        out.AssignString(host);
        return out.GetString();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return nullptr;
    out.AssignString("");
    bool any = false;
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        if (item->ai_family != AF_INET || item->ai_addr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr, text, sizeof text);
        if (any)
            out.AppendChar(':');
        out.AppendString(text);
        any = true;
        if (!all)
            break;
    }
    ::freeaddrinfo(list);
    return any ? out.GetString() : nullptr;
}

const char* HostAddressText(const char* host, CText& out)
{
    return ResolveHostAddresses(host, out, false);
}
