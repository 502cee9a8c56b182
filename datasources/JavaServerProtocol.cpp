// The reply reader of the Java server's protocol: see JavaServerProtocol.h.

#include "datasources/JavaServerProtocol.h"

#include <algorithm>

namespace javawire {

namespace {

// The bytes kept of a refusal message and of a dropped tail are moved
// through this much stack at a time.
constexpr uint32_t kDropChunk = 4096;

// A count the peer sent: within 0 .. limit, else the step fails.
bool ReceiveCount(TReplySource& source, int32_t limit, int32_t& count)
{
    // Comparing unsigned also rejects negative numbers: the bytes of -1 read as 4294967295, above
    // either limit. With limit 4096, 4096 passes and 4097 fails, and count is untouched on
    // failure.
    uint32_t word = 0;
    if (!ReceiveWord(source, word) || word > static_cast<uint32_t>(limit))
        return false;
    count = static_cast<int32_t>(word);
    return true;
}

// Rows and columns stay 0 in a failed header, so no cells are announced along with an error.
TReplyHeader Failed(int32_t status, const char* text)
{
    TReplyHeader header;
    header.status = status;
    if (text != nullptr)
        header.text = text;
    return header;
}

}  // namespace

// Shifting makes the result independent of the host's byte order: 02 01 00 00 gives 2 + 256 = 258,
// the magic number. Each byte is widened to unsigned first, so the shift by 24 cannot run into a
// sign bit.
bool ReceiveWord(TReplySource& source, uint32_t& value)
{
    unsigned char bytes[4];
    if (!source.Receive(bytes, sizeof bytes))
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool DropBytes(TReplySource& source, uint32_t count)
{
    char scratch[kDropChunk];
    // A count of 10000 is taken as 4096, 4096 and 1808 bytes; a count of 0 succeeds without
    // touching the source.
    while (count > 0) {
        const uint32_t n = std::min(count, kDropChunk);
        if (!source.Receive(scratch, n))
            return false;
        count -= n;
    }
    return true;
}

TReplyHeader ReadReplyHeader(TReplySource& source)
{
    uint32_t magic = 0;
    if (!ReceiveWord(source, magic))
        return Failed(kStatusReceiveFailed, "Unable to receive magic number.");
    // The reading stops here, since nothing after a wrong magic number can be interpreted.
    if (magic != static_cast<uint32_t>(kMagic))
        return Failed(kStatusBadMagic, nullptr);
    uint8_t acknowledgement = 0;
    if (!source.Receive(&acknowledgement, 1))
        return Failed(kStatusReceiveFailed, "Unable to receive ACK/NACK.");

    if (acknowledgement != kAccepted) {
        uint32_t length = 0;
        // A length with the top bit set is as unreadable as a missing one.
        if (!ReceiveWord(source, length) || length > 0x7FFFFFFFu)
            return Failed(kStatusReceiveFailed, "Unable to receive length of error message.");
        char kept[kMaxErrorMessage];
        // A message of 600 bytes has 511 kept and 89 dropped. The refusal is reported as such only
        // when the whole message arrived; otherwise it counts as a failed receive.
        const uint32_t keep = std::min(length, kMaxErrorMessage);
        if (!source.Receive(kept, keep) || !DropBytes(source, length - keep))
            return Failed(kStatusReceiveFailed, "Unable to receive error message.");
        TReplyHeader header;
        header.status = kStatusRefused;
        // The kept bytes have no terminator, so their number is passed along.
        header.text.AssignBytes(kept, keep);
        return header;
    }

    TReplyHeader header;
    if (!ReceiveCount(source, kMaxRows, header.rows))
        return Failed(kStatusReceiveFailed, "Unable to receive number of rows.");
    // A failure here returns a fresh header, so the row count already read is not handed out.
    if (!ReceiveCount(source, kMaxColumns, header.columns))
        return Failed(kStatusReceiveFailed, "Unable to receive number of column.");
    return header;
}

int32_t ReadCell(TReplySource& source, char* buffer, uint32_t size, int32_t& length,
                 const char*& failure)
{
    uint32_t cellLength = 0;
    if (!ReceiveWord(source, cellLength) || cellLength > 0x7FFFFFFFu) {
        failure = "Unable to receive length of column data.";
        return kStatusReceiveFailed;
    }
    // One byte is reserved for the NUL. With size 256, a cell of 300 bytes keeps 255, drops 45 and
    // reports length 256; an empty cell reports 1. A size of 0 would wrap to 4294967295 and remove
    // the bound.
    const uint32_t keep = std::min(cellLength, size - 1);
    // The tail must be consumed even though nobody wants it, because the next cell's length
    // follows directly behind it.
    if (!source.Receive(buffer, keep) || !DropBytes(source, cellLength - keep)) {
        failure = "Unable to receive column value.";
        return kStatusReceiveFailed;
    }
    buffer[keep] = '\0';
    length = static_cast<int32_t>(keep) + 1;
    return kStatusNone;
}

}  // namespace javawire
