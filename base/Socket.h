// Blocking TCP stream sockets over IPv4.
//
//   Socket     send and receive loops, header and line reads into a 64 KB
//              receive area that lives inside the object
//   SocServer  a listening socket with its list of allowed client hosts
//   SocClient  an outgoing connection
//
// Every send and receive first tries the system call without blocking and
// waits for readiness only when the socket would block: in one-second waits,
// at most SocketRetryCount() of them per call (0 = no limit), and never past
// the socket's deadline when one is set. So a silent or stalled peer cannot
// hold a thread forever, and a peer that trickles cannot stretch one read
// beyond its deadline. A thread that holds the process-wide lock brackets
// these calls itself; nothing here touches it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

#include "base/Text.h"

// Number of one-second readiness waits a send or receive may spend. The
// entry code sets it to 30 before any socket is made.
int SocketRetryCount();
void SetSocketRetryCount(int count);

// Backlog of the listening sockets made after the call: the queue of
// connections the system completes before the server accepts them. A burst
// of clients beyond it is left waiting in retransmissions, so the default is
// large (1024); the system's own maximum (net.core.somaxconn) caps it.
int ListenBacklog();
void SetListenBacklog(int backlog);

class Socket {
public:
    static constexpr int kBufferSize = 65536;
    // Line and header reads store at most this many bytes.
    static constexpr int kMaxStored = 65534;

    // No socket: handle -1, an empty address block.
    Socket();
    // A stream socket for the dotted IPv4 address (any local address for
    // null) and the decimal port text. On failure the handle stays -1.
    Socket(int family, const char* address, const char* port);
    // Takes over a handle accepted from a listener, with the peer's address.
    Socket(int handle, const void* peerAddress, int addressLength);
    // Takes the other socket's handle, address, deadline and wait allowance;
    // the other is left closed
    // (handle -1) so that exactly one object closes the handle.
    Socket(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&&) = delete;

    virtual ~Socket();
    // A new Socket for a connection that SocServer::Accept took.
    Socket* CreateAccepted(int handle, const void* peerAddress, int addressLength);

    // 0 on success, else -1 or the failed call's result.
    int SendAll(const void* buffer, int count);
    int ReceiveAll(void* buffer, int count);
    // At least minimum and at most maximum bytes: whatever has arrived once
    // the minimum is there. The count received, or -1 (the socket is then
    // closed, except when only a readiness wait ran out).
    int ReceiveSome(void* buffer, int minimum, int maximum);
    // The text and its terminating NUL; on error the socket is closed and
    // the error returned. Bounded like SendAll.
    int SendText(const CText& text);
    int SendByte(char byte);
    // Bytes up to and including the delimiter (at most 65534) into the
    // receive area; no NUL is added. -1 when a readiness wait runs out.
    int ReceiveUntil(char delimiter);
    // Mode 2: an HTTP-style header up to its blank line. Any other mode:
    // everything until the peer closes. At most 65534 bytes, NUL-terminated.
    int ReceiveHeader(int mode);
    // Closes the handle once; later calls return 0.
    int Close();
    // True when the socket became readable within the time-out
    // (microseconds; -1 waits without time-out).
    bool WaitReadable(long timeoutMicroseconds, long unused = 0);
    // The stored address as dotted text.
    CText PeerAddressText() const;

    // Readiness waits fail once the monotonic clock (platform/Clock.h) has
    // reached this reading; kNoDeadline lifts the bound. A call that finds
    // its bytes without waiting is not held to it.
    static constexpr int64_t kNoDeadline = INT64_MAX;
    void SetDeadline(int64_t monotonicMilliseconds) { deadline_ = monotonicMilliseconds; }
    int64_t Deadline() const { return deadline_; }
    // Milliseconds all later readiness waits may spend together; each wait
    // uses up what it waited. Once it is spent waits fail at once.
    // kNoDeadline lifts the bound.
    void SetWaitAllowance(int64_t milliseconds) { waitAllowance_ = milliseconds; }
    int64_t WaitAllowance() const { return waitAllowance_; }
    // Gives the handle up without closing it; the object is left closed.
    int ReleaseHandle() { return handle_.exchange(-1); }

    int Handle() const { return handle_.load(); }
    bool IsOpen() const { return handle_.load() >= 0; }
    // The receive area that ReceiveUntil and ReceiveHeader fill.
    const char* Buffer() const { return buffer_; }

protected:
    // Creates a stream socket for the stored address with lingering off and
    // keep-alive on; false when the socket could not be made.
    bool CreateHandle();
    // Readiness wait: true when ready; false when the retries ran out, the
    // deadline passed or the wait itself failed.
    bool WaitReady(bool forWriting);
    // One receive that does not block: the count, 0 when the peer closed, -1
    // on an error (the socket is then closed) and -2 when nothing is there.
    int ReceiveNow(void* buffer, int n);

    char buffer_[kBufferSize];
    // Atomic because a listener's handle is closed by the shutdown while the
    // accept thread waits on it.
    std::atomic<int> handle_{-1};
    sockaddr_in address_{};
    int64_t deadline_ = kNoDeadline;
    int64_t waitAllowance_ = kNoDeadline;
};

class SocServer : public Socket {
public:
    static constexpr int kMaxAllowedHosts = 4096;

    // Binds to the address and port and listens with ListenBacklog(). On
    // failure Error() holds the
    // system's error code and the socket is closed; on success it is 0.
    SocServer(int family, const char* address, const char* port);

    int Error() const { return error_; }
    // One accepted connection, or null. Interrupted accepts are repeated.
    Socket* Accept();
    // Rebuilds the allowed hosts from names or addresses separated by ':'.
    // Null changes nothing; an empty text empties the list.
    void SetValidHosts(const char* hosts);
    bool IsValidHost(const char* peer) const;
    const char* AllowedHosts() const { return allowedHosts_; }

private:
    int error_ = 0;
    // Entries of the form "a.b.c.d:".
    char allowedHosts_[kMaxAllowedHosts] = {};
};

class SocClient : public Socket {
public:
    SocClient();
    // 0 on success, 1 on failure (the socket is then closed). The connect
    // itself is bounded by the same one-second waits as sends and receives.
    int Connect(int family, const char* address, const char* port);
};

// One send that never waits: the count sent (0 when the socket's buffer is
// full), or -1 on an error.
long SendWithoutWaiting(int handle, const void* buffer, size_t count);
// The same for two pieces sent as one, first before second: the count sent
// of both together.
long SendWithoutWaiting(int handle, const void* first, size_t firstCount, const void* second, size_t secondCount);
// Appends to out what such a send of the two pieces left unsent, in order.
void AppendUnsent(std::string& out, const char* first, size_t firstCount, const char* second, size_t secondCount,
                  size_t sent);

// Resolves a host name to dotted IPv4 text: the first address, or with all
// every address joined by ':'. A host of digits and dots is copied as it is;
// an empty host gives itself. Null for a null or unknown host.
const char* ResolveHostAddresses(const char* host, CText& out, bool all);
const char* HostAddressText(const char* host, CText& out);
