// Arbitrary bytes as a request message arriving in pieces: the scanner that
// decides when a request is whole must never crash, and it must agree with
// the blocking reader over the same bytes: whole means the reader succeeds
// from memory alone, anything else means it fails. The first byte picks the
// message shape and the size of the pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/WireProtocol.h"
#include "server/WireScanner.h"

namespace {

class MemoryTripServer : public TripServer {
public:
    MemoryTripServer(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The acknowledgement reader of SendOutput without its send.
    bool ReadReply()
    {
        uint32_t code;
        int16_t flag;
        return ReadFrameStart(code) && ReadShort(flag) && ReadFrameEnd();
    }

protected:
    bool ReceiveBytes(void* buffer, int n) override
    {
        if (n < 0 || static_cast<size_t>(n) > size_ - offset_)
            return false;
        std::memcpy(buffer, data_ + offset_, static_cast<size_t>(n));
        offset_ += static_cast<size_t>(n);
        return true;
    }
    bool SendBytes(const void*, int) override { return true; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool reply = (data[0] & 1) != 0;
    const size_t piece = 1 + (data[0] >> 1);
    ++data;
    --size;

    WireLimits limits;
    limits.maxBodyBytes = 1 << 20;
    limits.maxValueBytes = 1 << 16;
    limits.maxPairs = 64;
    limits.maxRequestBytes = 1 << 20;
    limits.pendingBudgetBytes = RequestByteBudget::kNotCounted;
    WireMessageScanner scanner(reply ? WireMessageScanner::Shape::kReply : WireMessageScanner::Shape::kRequest,
                               limits);
    size_t used = 0;
    while (used < size && scanner.GetState() == WireMessageScanner::State::kMore) {
        const size_t n = std::min(piece, size - used);
        const size_t taken = scanner.Feed(reinterpret_cast<const char*>(data) + used, n);
        used += taken;
        if (taken < n)
            break;
    }
    const bool whole = scanner.GetState() == WireMessageScanner::State::kComplete;

    // The reader gets exactly the bytes the scanner used.
    MemoryTripServer connection(data, used);
    connection.SetLimits(limits);
    uint32_t number = 0;
    const bool read = reply ? connection.ReadReply() : connection.ReceiveRequest(number);
    if (whole != read)
        __builtin_trap();
    return 0;
}
