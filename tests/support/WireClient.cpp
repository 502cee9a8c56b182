/*
 * Carries one request and its answers over the framed message layer, and offers socket helpers for
 * tests that work on plain bytes. Connect opens a fresh stream, SendRequest writes the number, the
 * body and the pairs as one frame, and ReadResponse loops over the incoming frames and replies
 * where a reply is due. These three share stream_ and sent_ and must run in that order, as Run
 * does. WireNumber and RequestBytes build the same kind of message by hand, for sending through
 * ConnectRaw and SendRaw.
 */
#include "support/WireClient.h"

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/WireProtocol.h"

namespace testsupport {

// The client side of the message layer over an outgoing connection.
class WireClient::Stream : public Drip, public SocClient {
protected:
    bool ReceiveBytes(void* buffer, int n) override { return ReceiveAll(buffer, n) == 0; }
    int ReceiveSome(void* buffer, int minimum, int maximum) override
    {
        // Qualified with the base class, since an unqualified call would come straight back to
        // this override.
        return SocClient::ReceiveSome(buffer, minimum, maximum);
    }
    bool SendBytes(const void* buffer, int n) override { return SendAll(buffer, n) == 0; }
};

std::string WireResponse::Output() const
{
    std::string all;
    for (const std::string& piece : outputs)
        all += piece;
    return all;
}

WireClient::WireClient() = default;
WireClient::~WireClient() = default;

void WireClient::AddPair(std::string name, std::string value)
{
    pairs_.emplace_back(std::move(name), std::move(value));
}

void WireClient::AddFile(std::string path, std::string content)
{
    // Adding a path a second time replaces its content, unlike AddPair, which keeps duplicates.
    files_[std::move(path)] = std::move(content);
}

bool WireClient::Connect(int port, const char* host)
{
    stream_ = std::make_unique<Stream>();
    // A new connection has sent nothing yet, so ReadResponse refuses to read until SendRequest
    // succeeds on it.
    sent_ = false;
    return stream_->Connect(AF_INET, host, std::to_string(port).c_str()) == 0;
}

bool WireClient::SendRequest()
{
    if (!stream_)
        return false;
    Stream& s = *stream_;
    // The && chain stops at the first write that fails, and ok carries that through the loop, so
    // nothing more is written after a failure.
    bool ok = s.WriteFrameStart(Drip::kRequest) && s.WriteNumber(requestNumber_) &&
              s.WriteBytes(body_.data(), static_cast<int32_t>(body_.size()));
    for (const auto& [name, value] : pairs_) {
        ok = ok && s.WriteBytes(name.data(), static_cast<int32_t>(name.size())) &&
             s.WriteBytes(value.data(), static_cast<int32_t>(value.size()));
    }
    ok = ok && s.WriteFrameEnd();
    sent_ = ok;
    return ok;
}

WireResponse WireClient::ReadResponse()
{
    WireResponse response;
    response.connected = sent_;
    if (!stream_ || !sent_)
        return response;
    Stream& s = *stream_;
    constexpr int32_t kNoLimit = INT32_MAX;
    for (;;) {
        uint32_t code;
        if (!s.ReadFrameStart(code))
            return response;
        // Noted before the message is handled, so even a code that ends the loop below shows up in
        // codes.
        response.codes.push_back(code);
        std::unique_ptr<char[]> bytes;
        int32_t length = 0;
        switch (code) {
        case Drip::kFileRequest: {
            if (!s.ReadBytes(bytes, length, kNoLimit) || !s.ReadFrameEnd())
                return response;
            std::string path(bytes.get(), static_cast<size_t>(length));
            response.fileRequests.push_back(path);
            auto found = files_.find(path);
            if (found == files_.end() && holdUnknownFiles_) {
                if (onHeld_)
                    onHeld_(path);
                // Leaves the switch only: no reply is written and the loop goes on to the next
                // message.
                break;
            }
            // A found file is answered with 1 and its bytes, an unknown one with 0 and nothing
            // after it.
            bool ok = s.WriteFrameStart(Drip::kFileReply);
            if (found != files_.end()) {
                ok = ok && s.WriteInteger(1) &&
                     s.WriteBytes(found->second.data(), static_cast<int32_t>(found->second.size()));
            } else {
                ok = ok && s.WriteInteger(0);
            }
            if (!ok || !s.WriteFrameEnd())
                return response;
            break;
        }
        case Drip::kOutput:
            if (!s.ReadBytes(bytes, length, kNoLimit) || !s.ReadFrameEnd())
                return response;
            response.outputs.emplace_back(bytes.get(), static_cast<size_t>(length));
            if (!s.WriteFrameStart(ackCode_) || !s.WriteInteger(0) || !s.WriteFrameEnd())
                return response;
            break;
        case Drip::kCode5:
            if (!s.ReadBytes(bytes, length, kNoLimit) || !s.ReadFrameEnd())
                return response;
            response.code5Texts.emplace_back(bytes.get(), static_cast<size_t>(length));
            if (!s.WriteFrameStart(Drip::kCode5Reply) || !s.WriteInteger(code5Reply_) || !s.WriteFrameEnd())
                return response;
            break;
        case Drip::kEnd:
            // An end message whose frame breaks off does not count, so ended stays false for it.
            response.ended = s.ReadFrameEnd();
            return response;
        default:
            return response;  // nothing a client would understand
        }
    }
}

WireResponse WireClient::Run(int port, const char* host)
{
    if (!Connect(port, host) || !SendRequest()) {
        WireResponse failed;
        return failed;
    }
    return ReadResponse();
}

void WireClient::Close()
{
    stream_.reset();
    sent_ = false;
}

// ------------------------------------------------------------ loopback

std::unique_ptr<SocServer> ListenOnLoopback()
{
    // Port "0" lets the system pick a free port; LocalPort tells which one it was.
    auto listener = std::make_unique<SocServer>(AF_INET, "127.0.0.1", "0");
    if (listener->Error() != 0 || !listener->IsOpen())
        return nullptr;
    return listener;
}

int LocalPort(const Socket& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (socket.Handle() < 0 ||
        ::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int ConnectRaw(int port)
{
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

bool SendRaw(int handle, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole test program.
        ssize_t result = ::send(handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(result);
    }
    return true;
}

namespace {

bool WaitForInput(int handle, int waitSeconds)
{
    for (;;) {
        pollfd entry{handle, POLLIN, 0};
        // An interrupted poll starts again with the full wait, so signals can stretch the total
        // beyond waitSeconds.
        int result = ::poll(&entry, 1, waitSeconds * 1000);
        if (result < 0 && errno == EINTR)
            continue;
        // A hangup or an error on the handle also counts as input; the recv that follows then
        // reports it.
        return result > 0;
    }
}

}  // namespace

std::string ReceiveRaw(int handle, size_t n, int waitSeconds)
{
    std::string bytes;
    char piece[65536];
    while (bytes.size() < n) {
        if (!WaitForInput(handle, waitSeconds))
            break;
        // Asks for no more than is still wanted, so bytes beyond n stay in the socket for the next
        // call.
        ssize_t result = ::recv(handle, piece, std::min(sizeof piece, n - bytes.size()), 0);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(result));
    }
    return bytes;
}

std::string ReceiveRawUntilClose(int handle, int waitSeconds)
{
    std::string bytes;
    char piece[65536];
    for (;;) {
        if (!WaitForInput(handle, waitSeconds))
            break;
        ssize_t result = ::recv(handle, piece, sizeof piece, 0);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(result));
    }
    return bytes;
}

bool HasPendingInput(int handle)
{
    pollfd entry{handle, POLLIN, 0};
    // A zero timeout makes poll answer at once instead of waiting.
    return ::poll(&entry, 1, 0) > 0;
}

RawHandle::~RawHandle() { Reset(); }

void RawHandle::Reset(int handle)
{
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = handle;
}

std::string WireNumber(size_t value)
{
    std::string field = std::to_string(value);
    // The value 42 becomes the characters "42" followed by 14 NULs.
    field.resize(16, '\0');
    return field;
}

std::string RequestBytes(const std::string& body, const std::string& path)
{
    // A byte field is the count of digits in its length, then those digits, then the data: "a=1"
    // gives WireNumber(1), "3" and "a=1", 20 bytes in all.
    auto bytes = [&](const std::string& data) {
        const std::string length = std::to_string(data.size());
        return WireNumber(length.size()) + length + data;
    };
    const std::string message =
        "DRIP" + WireNumber(1) + WireNumber(1) + bytes(body) + bytes("PATH_INFO") + bytes(path) + "END!";
    std::string framed;
    // The cut ignores field borders. A message of 40000 bytes becomes chunks of 32767 and 7233,
    // each behind its own 16-byte size, 40032 bytes together.
    for (size_t at = 0; at < message.size(); at += 32767) {
        const std::string piece = message.substr(at, 32767);
        framed += WireNumber(piece.size()) + piece;
    }
    return framed;
}

}  // namespace testsupport
