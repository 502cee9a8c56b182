// Fuzzes the reader of Java server replies, which come from whatever server
// an application file names: any bytes must give a header within the table
// limits, a kept error message within its bound, and cells that stay inside
// the row buffer and end in a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "datasources/JavaServerProtocol.h"

namespace {

class BufferSource : public javawire::TReplySource {
public:
    BufferSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Receive(void* buffer, uint32_t count) override
    {
        if (count > size_ - at_)
            return false;
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    // The first byte picks the row buffer's size (1 .. 256).
    const uint32_t bufferSize = 1u + data[0];
    BufferSource source(data + 1, size - 1);
    const javawire::TReplyHeader header = javawire::ReadReplyHeader(source);
    if (header.status == javawire::kStatusRefused &&
        header.text.GetCharCount() > javawire::kMaxErrorMessage)
        std::abort();
    if (header.status != javawire::kStatusNone)
        return 0;
    if (header.rows < 0 || header.rows > javawire::kMaxRows || header.columns < 0 ||
        header.columns > javawire::kMaxColumns)
        std::abort();
    char cell[257];
    const int64_t cells = static_cast<int64_t>(header.rows) * header.columns;
    for (int64_t i = 0; i < cells; ++i) {
        std::memset(cell, 'x', sizeof cell);
        int32_t length = 0;
        const char* failure = nullptr;
        if (javawire::ReadCell(source, cell, bufferSize, length, failure) != javawire::kStatusNone) {
            if (failure == nullptr)
                std::abort();
            break;
        }
        if (length < 1 || static_cast<uint32_t>(length) > bufferSize || cell[length - 1] != '\0' ||
            cell[bufferSize] != 'x')
            std::abort();
    }
    return 0;
}
