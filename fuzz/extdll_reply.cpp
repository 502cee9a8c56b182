// Fuzzes the reader of External DLL host replies. The host runs a library
// the server does not control, so any bytes may come back: a reply must
// never claim more column bytes than the buffer the call named, a malformed
// frame must leave the buffer as it was, and a whole one must be taken off
// exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datasources/ExternalDllWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    // The first byte picks the column buffer's size (0 .. 255).
    const uint32_t columnSize = data[0];
    std::string buffer(reinterpret_cast<const char*>(data + 1), size - 1);
    for (;;) {
        const std::string before = buffer;
        extdllwire::Reply reply;
        const extdllwire::Parse parse = extdllwire::TakeReply(buffer, columnSize, reply);
        if (parse != extdllwire::Parse::kComplete) {
            if (buffer != before)
                std::abort();
            return 0;
        }
        if (reply.bytes.size() > columnSize || buffer.size() >= before.size())
            std::abort();
        // What was taken, written again, is the frame that was read.
        std::string again;
        extdllwire::AppendReply(again, reply);
        if (before.compare(0, again.size(), again) != 0 || before.size() - again.size() != buffer.size())
            std::abort();
    }
}
