#pragma once
// A test client that plays the forwarding program of the web server: it
// connects to the server's port, sends one request message (body and CGI
// pairs), answers output messages with acknowledgements, file requests with
// file replies and code-5 texts with their flag, and collects the response
// until the end message.
//
//   testsupport::WireClient client;
//   client.SetBody("a=1");
//   client.AddPair("QUERY_STRING", "x=2");
//   client.AddFile("/docs/inc.htx", "included");
//   testsupport::WireResponse r = client.Run(port);
//   EXPECT_TRUE(r.ended);
//   EXPECT_EQ(r.Output(), "Content-Type: text/html\n\n...");
//
// It also holds small loopback helpers for tests that need a listener on an
// ephemeral port.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Socket.h"

namespace testsupport {

// Sets the process-wide socket retry count for one test.
class RetryCountScope {
public:
    explicit RetryCountScope(int count) : saved_(SocketRetryCount()) { SetSocketRetryCount(count); }
    ~RetryCountScope() { SetSocketRetryCount(saved_); }
    RetryCountScope(const RetryCountScope&) = delete;
    RetryCountScope& operator=(const RetryCountScope&) = delete;

private:
    int saved_;
};

struct WireResponse {
    bool connected = false;  // the connection was made and the request sent
    bool ended = false;      // the end message (code 7) arrived
    std::vector<std::string> outputs;       // one entry per output message
    std::vector<std::string> fileRequests;  // paths the server asked for
    std::vector<std::string> code5Texts;    // texts of code-5 messages
    std::vector<uint32_t> codes;            // codes of every message received

    // All output messages joined in order.
    std::string Output() const;
};

class WireClient {
public:
    WireClient();
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    void SetRequestNumber(uint32_t number) { requestNumber_ = number; }
    void SetBody(std::string body) { body_ = std::move(body); }
    // Pairs go out in the order added; duplicates are sent as they are.
    void AddPair(std::string name, std::string value);
    // A file the server may ask for; unknown paths are answered "not found".
    void AddFile(std::string path, std::string content);
    // The code carried by acknowledgements of output messages (any code is
    // accepted by the server; 4 by default).
    void SetAckCode(uint32_t code) { ackCode_ = code; }
    void SetCode5Reply(int16_t flag) { code5Reply_ = flag; }
    // File requests for paths not added are held: never answered, while the
    // client goes on reading. onHeld (when given) is called with each such
    // path, on the reading thread.
    void HoldUnknownFiles(std::function<void(const std::string&)> onHeld = nullptr)
    {
        holdUnknownFiles_ = true;
        onHeld_ = std::move(onHeld);
    }

    // Connects to host:port; false when the connection fails.
    bool Connect(int port, const char* host = "127.0.0.1");
    // Sends the request message; false when sending fails.
    bool SendRequest();
    // Answers the server's messages until the end message, a failure or the
    // server closing the connection.
    WireResponse ReadResponse();
    // Connect, SendRequest and ReadResponse.
    WireResponse Run(int port, const char* host = "127.0.0.1");
    void Close();

private:
    class Stream;

    std::unique_ptr<Stream> stream_;
    uint32_t requestNumber_ = 1;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, std::string> files_;
    uint32_t ackCode_ = 4;
    int16_t code5Reply_ = 1;
    bool holdUnknownFiles_ = false;
    std::function<void(const std::string&)> onHeld_;
    bool sent_ = false;
};

// A listener on 127.0.0.1 with an ephemeral port.
std::unique_ptr<SocServer> ListenOnLoopback();
// The local port of a socket (0 when it has none).
int LocalPort(const Socket& socket);
// A plain connected socket handle to 127.0.0.1:port, -1 on failure.
int ConnectRaw(int port);
// Sends all bytes on a plain handle; false on failure.
bool SendRaw(int handle, const std::string& bytes);
// Reads exactly n bytes from a plain handle, waiting at most about
// waitSeconds for each piece; fewer bytes when the peer closes or the wait
// runs out.
std::string ReceiveRaw(int handle, size_t n, int waitSeconds = 10);
// Reads until the peer closes (or the wait runs out).
std::string ReceiveRawUntilClose(int handle, int waitSeconds = 10);
// True when data (or the peer's close) is waiting on the handle right now.
bool HasPendingInput(int handle);
// A number as the wire writes it in a field of its own: its digits,
// NUL-padded to 16 bytes.
std::string WireNumber(size_t value);
// The request message as the forwarding program frames it (the body, then
// PATH_INFO), cut into chunks of at most 32767 bytes: for tests that send it
// a piece at a time on a plain handle.
std::string RequestBytes(const std::string& body, const std::string& path);

// Owns a plain socket handle.
class RawHandle {
public:
    explicit RawHandle(int handle = -1) : handle_(handle) {}
    ~RawHandle();
    RawHandle(RawHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    int Get() const { return handle_; }
    void Reset(int handle = -1);

private:
    int handle_;
};

}  // namespace testsupport
