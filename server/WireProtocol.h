// Messages of the CGI wire protocol, carried over the chunk stream of
// NetBase.
//
//   Drip              message layer: frame markers, Numbers, Integers,
//                     Shorts, Bytes and Pairs
//   DripServer        the server-side Drip
//   TripServer        reads the request message and sends the response
//   SocCGITripServer  a TripServer bound to an accepted TCP connection
//
// Message frame: "DRIP", a Number holding the code, the payload, "END!".
// Codes: 1 request, 2 file request, 3 file reply, 4 output (answered by an
// acknowledgement), 5 and 6 a text and its flag, 7 end of response.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/ConfigFile.h"
#include "base/Socket.h"
#include "base/Text.h"
#include "server/WireFraming.h"

// Bounds on what a peer may send. Lengths on the wire go up to 2^31-1 and a
// request may carry any number of pairs; past these limits the read fails as
// a bad connection. Nothing is ever allocated from an announced length before
// the bytes have arrived.
struct WireLimits {
    int32_t maxBodyBytes = 64 * 1024 * 1024;  // request body, file reply content
    int32_t maxValueBytes = 1024 * 1024;      // one pair name or value
    int32_t maxPairs = 1024;                  // pairs of one request
    // Arguments of the search string and the body together (read by the
    // request worker after the message).
    int32_t maxArguments = 10000;
    // Body, names and values of one request together.
    int64_t maxRequestBytes = 128LL * 1024 * 1024;
    // Bytes held at once by all requests still being read, process-wide.
    int64_t pendingBudgetBytes = 1024LL * 1024 * 1024;
    // One request read as a whole, however its bytes trickle in; 0 = none.
    int32_t readTimeoutMilliseconds = 30000;
};

// Process-wide limits, taken by each connection when it is made.
WireLimits GetWireLimits();
void SetWireLimits(const WireLimits& limits);

// Bytes held right now by requests still being read, process-wide.
int64_t PendingRequestBytes();

// What one request being read holds: each piece is counted against the
// request's cap and the process-wide budget before it is read, and all of it
// goes back to the budget when the object goes (the read ended).
class RequestByteBudget {
public:
    RequestByteBudget(int64_t requestCap, int64_t processBudget)
        : requestCap_(requestCap), processBudget_(processBudget) {}
    ~RequestByteBudget();
    RequestByteBudget(const RequestByteBudget&) = delete;
    RequestByteBudget& operator=(const RequestByteBudget&) = delete;

    // False (nothing taken) when n more bytes would pass either bound.
    bool Take(int64_t n);

private:
    int64_t requestCap_;
    int64_t processBudget_;
    int64_t taken_ = 0;
};

class Drip : public NetBase {
public:
    enum : uint32_t {
        kRequest = 1,
        kFileRequest = 2,
        kFileReply = 3,
        kOutput = 4,
        kCode5 = 5,
        kCode5Reply = 6,
        kEnd = 7,
    };
    static constexpr int kMaxIntegerText = 31;

    bool WriteFrameStart(uint32_t code);
    bool WriteFrameEnd();
    bool ReadFrameStart(uint32_t& code);
    bool ReadFrameEnd();

    bool WriteNumber(uint32_t value);
    bool WriteInteger(int32_t value);
    bool WriteBytes(const void* buffer, int32_t n);

    bool ReadNumber(uint32_t& value);
    bool ReadInteger(int32_t& value);
    bool ReadShort(int16_t& value);
    // A new NUL-terminated copy of the bytes (an empty text for n <= 0).
    // Fails when the announced count exceeds maxLength, or when the budget
    // (if given) refuses the bytes.
    bool ReadBytes(std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength,
                   RequestByteBudget* budget = nullptr);
    // Name and value as Bytes; each limited to maxLength.
    bool ReadPair(std::unique_ptr<Attribute>& out, int32_t maxLength, RequestByteBudget* budget = nullptr);

protected:
    bool ReadSignedText(int64_t minimum, int64_t maximum, int64_t& value);

    // 1 at "END!", 0 elsewhere, -1 when the bytes could not be read or
    // handed back.
    int PeekEndState();
};

class DripServer : public Drip {};

class TripServer : public DripServer {
public:
    TripServer();

    // The request message. Its body, names and values count against the
    // limits' per-request cap and process-wide budget while it is read.
    virtual bool ReceiveRequest(uint32_t& requestNumber);
    // Asks the client for a file on the web server's side; true only for a
    // code-3 reply with the found flag set.
    virtual bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length);
    virtual bool SendOutput(const void* buffer, int32_t length);
    virtual bool SendEnd();
    virtual bool SendCode5Request(const char* text);

    // Field getters: the value of the first pair with the name (ignoring
    // case) and its length up to its first NUL; false when the request had
    // no such pair. The pointer lives as long as the object.
    bool GetQueryString(const char*& text, int32_t& length);
    bool GetPathInfo(const char*& text, int32_t& length);
    bool GetPathTranslated(const char*& text, int32_t& length);
    // The body's bytes and length; always succeeds.
    bool GetRequestBody(const char*& data, int32_t& length);
    bool GetRequestMethod(const char*& text, int32_t& length);
    bool GetRemoteHost(const char*& text, int32_t& length);
    bool GetRemoteIdent(const char*& text, int32_t& length);
    bool GetRemoteUser(const char*& text, int32_t& length);
    bool GetServerName(const char*& text, int32_t& length);
    bool GetServerPort(const char*& text, int32_t& length);
    bool GetScriptName(const char*& text, int32_t& length);
    bool GetHttpReferer(const char*& text, int32_t& length);
    bool GetHttpUserAgent(const char*& text, int32_t& length);
    bool GetContentType(const char*& text, int32_t& length);
    bool GetContentLength(const char*& text, int32_t& length);
    bool GetRemoteAddr(const char*& text, int32_t& length);
    bool GetHttpCookie(const char*& text, int32_t& length);
    bool GetCommandLine(const char*& text, int32_t& length);
    bool GetHttpFrom(const char*& text, int32_t& length);
    bool GetPluginName(const char*& text, int32_t& length);

    const AttributeList& RequestFields() const { return requestFields_; }
    const WireLimits& Limits() const { return limits_; }
    void SetLimits(const WireLimits& limits) { limits_ = limits; }

private:
    bool GetField(const char* name, const char*& text, int32_t& length) const;

    AttributeList requestFields_;
    CData requestBody_;
    WireLimits limits_;
};

// A TripServer over an accepted connection: the chunk stream moves through
// the socket's bounded send and receive loops. The request is read within
// the limits' read time-out as a whole. The operations used while a request
// is processed give every hold of the process-wide lock up around their
// blocking sends and receives.
class SocCGITripServer : public TripServer, public Socket {
public:
    // Takes over the accepted socket's handle and peer address; the
    // accepted object is left closed.
    explicit SocCGITripServer(Socket& accepted);
    ~SocCGITripServer() override;

    bool ReceiveRequest(uint32_t& requestNumber) override;
    bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length) override;
    bool SendOutput(const void* buffer, int32_t length) override;
    bool SendEnd() override;
    bool SendCode5Request(const char* text) override;

    // While set, a receive that has to wait for the peer also ends (fails)
    // once the mark turns true, looked at every 100 ms, or at the deadline
    // (a monotonic millisecond): a request marked as timed out, or out of
    // time, stops waiting for a file reply the peer holds back. The mark
    // must outlive its setting; null lifts it.
    void SetAbandonMark(const std::atomic<bool>* mark, int64_t deadline = kNoDeadline)
    {
        abandonMark_ = mark;
        abandonDeadline_ = deadline;
    }

protected:
    bool ReceiveBytes(void* buffer, int n) override;
    int ReceiveSome(void* buffer, int minimum, int maximum) override;
    bool SendBytes(const void* buffer, int n) override;

private:
    // False when the mark turned true before the peer sent anything.
    bool WaitUnlessAbandoned();

    const std::atomic<bool>* abandonMark_ = nullptr;
    int64_t abandonDeadline_ = kNoDeadline;
};
