// The reply side of the Java server's wire protocol, apart from the socket
// so that any byte source can feed it (the data source's connection, or a
// buffer in the fuzz target).
//
// Integers are 4 bytes, least significant first; a text is an integer
// length followed by that many bytes, no terminator. A reply is the magic
// number, one acknowledgement byte ('d' accepts), then either the server's
// error message (a text) or the row count, the column count and row by row
// one text per cell.
//
// Everything here comes from another program: every length and count is
// checked before it is used, nothing is allocated by a size the peer sent,
// and bytes beyond what the caller can keep are read and dropped in small
// pieces.
#pragma once

#include <cstdint>

#include "base/Text.h"

namespace javawire {

constexpr int32_t kMagic = 258;
constexpr uint8_t kAccepted = 'd';
// Message numbers and request kinds of the request.
constexpr uint8_t kMessageNone = 0;
constexpr uint8_t kMessageClassFollows = 1;
constexpr uint8_t kMessageRequest = 2;
constexpr uint8_t kKindBean = 10;
constexpr uint8_t kKindClass = 11;
// The longest text the request can carry (its length must fit 16 bits) and
// the most arguments its one-byte count can announce.
constexpr int32_t kMaxSentText = 65535;
constexpr uint32_t kMaxArguments = 255;
// Characters of the server's error message that are kept.
constexpr uint32_t kMaxErrorMessage = 511;
// The largest table a reply may announce. Rows without columns cost no
// bytes on the wire, so their number is bounded here rather than by what
// arrives.
constexpr int32_t kMaxRows = 1000000;
constexpr int32_t kMaxColumns = 4096;

// Status codes of the exchange (the data source's status field).
enum Status : int32_t {
    kStatusNone = 0,
    kStatusConnectFailed = -1,
    kStatusSendFailed = -2,
    kStatusReceiveFailed = -3,
    kStatusRefused = -4,
    kStatusBadMagic = -5,
};

// Where the reply's bytes come from.
class TReplySource {
public:
    virtual ~TReplySource() = default;
    // Exactly count bytes into buffer; false when they could not be had.
    virtual bool Receive(void* buffer, uint32_t count) = 0;
};

// One 4-byte little-endian integer; false when it could not be received.
bool ReceiveWord(TReplySource& source, uint32_t& value);
// Receives and drops count bytes; false when they could not be received.
bool DropBytes(TReplySource& source, uint32_t count);

// The reply up to the cells.
struct TReplyHeader {
    // kStatusNone when accepted; else the failed step's status.
    int32_t status = kStatusNone;
    // The failed step ("Unable to receive ...") for kStatusReceiveFailed, or
    // the server's message (at most kMaxErrorMessage characters) for
    // kStatusRefused; empty otherwise.
    CText text;
    int32_t rows = 0;
    int32_t columns = 0;
};
TReplyHeader ReadReplyHeader(TReplySource& source);

// One cell: its first size - 1 bytes into buffer followed by a NUL, the
// rest read and dropped; length is the kept bytes + 1. kStatusNone, or
// kStatusReceiveFailed with the step's text in failure. size must be at
// least 1.
int32_t ReadCell(TReplySource& source, char* buffer, uint32_t size, int32_t& length,
                 const char*& failure);

}  // namespace javawire
