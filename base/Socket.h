// Blocking TCP stream sockets over IPv4.
//
//   Socket     send and receive loops, header and line reads into a 64 KB
//              receive area that lives inside the object
//   SocServer  a listening socket (backlog 10) with its list of allowed
//              client hosts
//   SocClient  an outgoing connection
//
// Every send and receive first waits for the socket to become ready in
// one-second waits, at most SocketRetryCount() of them (0 = no limit), so a
// silent or stalled peer cannot hold a thread forever. A thread that holds
// the process-wide lock brackets these calls itself; nothing here touches it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Text.h"

struct sockaddr_in;

// Number of one-second readiness waits a send or receive may spend. The
// entry code sets it to 30 before any socket is made.
int SocketRetryCount();
void SetSocketRetryCount(int count);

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
    // Takes the other socket's handle and address; the other is left closed
    // (handle -1) so that exactly one object closes the handle.
    Socket(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&&) = delete;

    virtual ~Socket();                                                       // slot 0
    // A new Socket for a connection that SocServer::Accept took.
    virtual Socket* CreateAccepted(int handle, const void* peerAddress, int addressLength);  // slot 1

    // 0 on success, else -1 or the failed call's result.
    int SendAll(const void* buffer, int count);
    int ReceiveAll(void* buffer, int count);
    // The text and its terminating NUL in one send; on error the socket is
    // closed and the error returned.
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

    int Handle() const { return handle_.load(); }
    bool IsOpen() const { return handle_.load() >= 0; }
    // The receive area that ReceiveUntil and ReceiveHeader fill.
    const char* Buffer() const { return buffer_; }
    // Forgets the handle without closing it (another object took it over).
    void GiveUpHandle() { handle_.store(-1); }

protected:
    // Creates a stream socket for the stored address with lingering off and
    // keep-alive on; false when the socket could not be made.
    bool CreateHandle();
    // Readiness wait: true when ready; false when the retries ran out or the
    // wait itself failed.
    bool WaitReady(bool forWriting);
    void SetAddress(const char* address, const char* port);

    char buffer_[kBufferSize];
    // Atomic because a listener's handle is closed by the shutdown while the
    // accept thread waits on it.
    std::atomic<int> handle_{-1};
    sockaddr_in* address_ = nullptr;
};

class SocServer : public Socket {
public:
    static constexpr int kBacklog = 10;
    static constexpr int kMaxAllowedHosts = 4096;

    // Binds to the address and port and listens. On failure Error() holds the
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

// Resolves a host name to dotted IPv4 text: the first address, or with all
// every address joined by ':'. A host of digits and dots is copied as it is;
// an empty host gives itself. Null for a null or unknown host.
const char* ResolveHostAddresses(const char* host, CText& out, bool all);
const char* HostAddressText(const char* host, CText& out);
