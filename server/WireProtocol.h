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

#include <cstdint>
#include <memory>

#include "base/ConfigFile.h"
#include "base/Socket.h"
#include "base/Text.h"
#include "server/WireFraming.h"

// Bounds on what a peer may announce. Lengths on the wire go up to 2^31-1
// and a request may carry any number of pairs; past these limits the read
// fails as a bad connection. Nothing is ever allocated from an announced
// length before the bytes have arrived.
struct WireLimits {
    int32_t maxBodyBytes = 64 * 1024 * 1024;  // request body, file reply content
    int32_t maxValueBytes = 1024 * 1024;      // one pair name or value
    int32_t maxPairs = 1024;                  // pairs of one request
};

// Process-wide limits, taken by each connection when it is made.
WireLimits GetWireLimits();
void SetWireLimits(const WireLimits& limits);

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

    virtual bool WriteFrameStart(uint32_t code);  // slot 7
    virtual bool WriteFrameEnd();                 // slot 8
    virtual bool ReadFrameStart(uint32_t& code);  // slot 9
    virtual bool ReadFrameEnd();                  // slot 10

    // Reads 4 bytes and gives them back; true when they are "END!". A failed
    // read counts as not at the end.
    bool PeekEnd();

    bool WriteNumber(uint32_t value);
    bool WriteInteger(int32_t value);
    bool WriteBytes(const void* buffer, int32_t n);

    bool ReadNumber(uint32_t& value);
    bool ReadInteger(int32_t& value);
    bool ReadShort(int16_t& value);
    // A new NUL-terminated copy of the bytes (an empty text for n <= 0).
    // Fails when the announced count exceeds maxLength.
    bool ReadBytes(std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength);
    // Name and value as Bytes; each limited to maxLength.
    bool ReadPair(std::unique_ptr<Attribute>& out, int32_t maxLength);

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

    virtual bool ReceiveRequest(uint32_t& requestNumber);  // slot 11
    // Asks the client for a file on the web server's side; true only for a
    // code-3 reply with the found flag set.
    virtual bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data,
                                   int32_t& length);       // slot 12
    virtual bool SendOutput(const void* buffer, int32_t length);  // slot 13
    virtual bool SendEnd();                                // slot 14
    virtual bool SendCode5Request(const char* text);       // slot 15

    // Field getters: the value of the first pair with the name (ignoring
    // case) and its length up to its first NUL; false when the request had
    // no such pair. The pointer lives as long as the object.
    virtual bool GetQueryString(const char*& text, int32_t& length);      // slot 16
    virtual bool GetPathInfo(const char*& text, int32_t& length);         // slot 17
    virtual bool GetPathTranslated(const char*& text, int32_t& length);   // slot 18
    // The body's bytes and length; always succeeds.
    virtual bool GetRequestBody(const char*& data, int32_t& length);      // slot 19
    virtual bool GetRequestMethod(const char*& text, int32_t& length);    // slot 20
    virtual bool GetRemoteHost(const char*& text, int32_t& length);       // slot 21
    virtual bool GetRemoteIdent(const char*& text, int32_t& length);      // slot 22
    virtual bool GetRemoteUser(const char*& text, int32_t& length);       // slot 23
    virtual bool GetServerName(const char*& text, int32_t& length);       // slot 24
    virtual bool GetServerPort(const char*& text, int32_t& length);       // slot 25
    virtual bool GetScriptName(const char*& text, int32_t& length);       // slot 26
    virtual bool GetHttpReferer(const char*& text, int32_t& length);      // slot 27
    virtual bool GetHttpUserAgent(const char*& text, int32_t& length);    // slot 28
    virtual bool GetContentType(const char*& text, int32_t& length);      // slot 29
    virtual bool GetContentLength(const char*& text, int32_t& length);    // slot 30
    virtual bool GetRemoteAddr(const char*& text, int32_t& length);       // slot 31
    virtual bool GetHttpCookie(const char*& text, int32_t& length);       // slot 32
    virtual bool GetCommandLine(const char*& text, int32_t& length);      // slot 33
    virtual bool GetHttpFrom(const char*& text, int32_t& length);         // slot 34
    virtual bool GetPluginName(const char*& text, int32_t& length);       // slot 35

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
// the socket's bounded send and receive loops. The operations used while a
// request is processed give the process-wide lock up around their blocking
// sends and receives.
class SocCGITripServer : public TripServer, public Socket {
public:
    // Takes over the accepted socket's handle and peer address; the
    // accepted object is left closed.
    explicit SocCGITripServer(Socket& accepted);
    ~SocCGITripServer() override;

    bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data,
                           int32_t& length) override;
    bool SendOutput(const void* buffer, int32_t length) override;
    bool SendEnd() override;
    bool SendCode5Request(const char* text) override;

protected:
    bool ReceiveBytes(void* buffer, int n) override;
    bool SendBytes(const void* buffer, int n) override;
};
