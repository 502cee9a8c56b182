// Arbitrary bytes as what the forwarding program sends: the request message
// first, then whatever replies the server reads (an acknowledgement, a file
// reply). The reader must fail cleanly, never crash, hang or allocate from an
// announced length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "server/WireProtocol.h"

namespace {

// A connection whose incoming bytes come from memory; what is sent is
// dropped.
class MemoryTripServer : public TripServer {
public:
    MemoryTripServer(const uint8_t* data, size_t size) : data_(data), size_(size) {}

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
    MemoryTripServer connection(data, size);
    WireLimits limits;
    limits.maxBodyBytes = 1 << 20;
    limits.maxValueBytes = 1 << 16;
    limits.maxPairs = 256;
    connection.SetLimits(limits);

    uint32_t number = 0;
    if (!connection.ReceiveRequest(number))
        return 0;
    const char* text;
    int32_t length;
    connection.GetQueryString(text, length);
    connection.GetHttpCookie(text, length);
    connection.GetRequestBody(text, length);
    if (length > 0)
        (void)text[length - 1];

    // The rest of the input answers the server's own messages.
    connection.SendOutput("out", 3);
    std::unique_ptr<char[]> file;
    if (connection.RequestClientFile("/f", file, length) && length > 0)
        (void)file[static_cast<size_t>(length)];
    connection.SendCode5Request("t");
    connection.SendEnd();
    return 0;
}
