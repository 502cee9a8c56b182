// Incremental check of one incoming wire message over the raw chunked bytes,
// for a reader that must not block: it tells when a request (or an
// acknowledgement) has arrived whole, so that the blocking reader of
// TripServer, run afterwards over the same bytes in memory, never waits.
//
// The scanner follows the chunk framing and the message layout exactly as
// NetBase and Drip read them and refuses what they would refuse (bad chunk
// header, wrong marker, a number or integer that does not parse, a length
// over the limits, an end marker split across chunks, too many pairs, a
// request over its byte cap). It holds no payload: at most one 32-byte field
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/WireProtocol.h"

namespace wire {

// Defined here: the scanner and the reader both parse the two lengths of
// every text of a request with them, and inline a call's bounds are
// constants.

// ' ', or '\t', '\n', '\v', '\f' and '\r', which follow each other.
inline bool IsBlank(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// Leading decimal digits of text[0, length) after white space, up to its
// end or its first NUL; at least one digit, no wrap past 32 bits.
inline bool ParseUnsigned(const char* text, size_t length, uint32_t& value)
{
    const char* const end = text + length;
    if (text == end)
        return false;
    // A field's digits mostly come first: blanks are looked for otherwise.
    if (!IsDigit(*text)) {
        while (text != end && IsBlank(*text))
            ++text;
        if (text == end || !IsDigit(*text))
            return false;
    }
    uint64_t result = 0;
    for (; text != end && IsDigit(*text); ++text) {
        result = result * 10 + static_cast<uint64_t>(*text - '0');
        if (result > UINT32_MAX)
            return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// An optional sign and decimal digits after white space, as above, within
// the bounds.
inline bool ParseSigned(const char* text, size_t length, int64_t minimum, int64_t maximum, int64_t& value)
{
    const char* const end = text + length;
    if (text == end)
        return false;
    bool negative = false;
    if (!IsDigit(*text)) {
        while (text != end && IsBlank(*text))
            ++text;
        if (text != end && (*text == '+' || *text == '-')) {
            negative = *text == '-';
            ++text;
        }
        if (text == end || !IsDigit(*text))
            return false;
    }
    int64_t result = 0;
    for (; text != end && IsDigit(*text); ++text) {
        result = result * 10 + (*text - '0');
        if (result > maximum + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result < minimum || result > maximum)
        return false;
    value = result;
    return true;
}

}  // namespace wire

class WireMessageScanner {
public:
    // kRequest: frame start with code 1, the request number, the body as
    // Bytes, pairs of Bytes until the end marker. kReply: frame start with
    // any code, a Short, the end marker (an acknowledgement).
    enum class Shape : uint8_t { kRequest, kReply };
    enum class State : uint8_t { kMore, kComplete, kBad };

    WireMessageScanner(Shape shape, const WireLimits& limits);

    // Takes the next bytes of the stream; the count used, which is less than
    // n only once the message is complete (the rest is later traffic) or bad.
    size_t Feed(const char* data, size_t n);
    State GetState() const { return state_; }
    // Body, names and values seen so far (what the request cap counts).
    int64_t PayloadBytes() const { return payload_; }
    // Where a complete request's texts lie in the bytes fed, counted from
    // the first byte fed (valid while the scanner lives; not usable for a
    // reply, or for one not complete).
    const WireRequestLayout& TakeLayout();

private:
    enum class Step : uint8_t {
        kStartMarker,
        kCode,
        kNumber,
        kLengthField,
        kLengthText,
        kPayload,
        kPeekEnd,
        kEndMarker,
        kChunkRest,
    };
    // Which value a length field and its text belong to.
    enum class Item : uint8_t { kBody, kName, kValue, kShort };

    // Feed's work, over data at feedStart_.
    size_t Scan(const char* data, size_t n);
    size_t ConsumeData(const char* data, size_t n);
    // The field is whole, its tokenHave_ bytes at field (token_ or the
    // data fed): move to the next step.
    void FieldDone(const char* field);
    // At a body's, name's or value's length field, with its 16 bytes and
    // the longest length text lying in data[0, n): both lengths read there,
    // and the payload passed over too when it lies whole in the data (else
    // it is left to the payload step); the count used.
    size_t ScanItemInPlace(const char* data, size_t n);
    // A length field's value, the count of characters of the length text.
    static bool LengthOfText(const char* field, size_t length, uint32_t& digits);
    // The length text's value read: an empty item ends, else its payload
    // follows within the limits. False (failed) past them.
    bool StartPayload(int64_t value);
    void StartInteger(Item item);
    // A pair follows the peek: counted against the limit, then its name's
    // length field. False (failed) past the limit.
    bool StartPair();
    void AfterItem();
    void Fail() { state_ = State::kBad; }

    Shape shape_;
    WireLimits limits_;
    State state_ = State::kMore;

    // Chunk level: header bytes collected, data bytes left in the chunk.
    char header_[16] = {};
    int headerHave_ = 0;
    int32_t chunkLeft_ = 0;
    uint64_t chunkSerial_ = 0;

    // Message level.
    Step step_ = Step::kStartMarker;
    Item item_ = Item::kBody;
    char token_[33] = {};
    int tokenHave_ = 0;
    int tokenNeed_ = 4;
    uint64_t peekSerial_ = 0;
    int64_t payloadLeft_ = 0;
    int64_t payload_ = 0;
    int32_t pairs_ = 0;

    // Bytes fed before the current Feed, and where its data starts: a
    // pointer into it is at offset fed_ + (pointer - feedStart_).
    uint64_t fed_ = 0;
    const char* feedStart_ = nullptr;
    // Whether the current payload's offset is noted yet.
    bool payloadPlaced_ = false;
    WireRequestLayout layout_;
};
