// Feeds arbitrary bytes to the variable dump reader. The first byte picks
// plain (even) or enciphered (odd) blocks; the rest is the file. Whatever
// the reader keeps must write out and read back again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "variables/VariableDump.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kPassphrase[] = "a passphrase for the fuzzer, forty-six chars.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool enciphered = (data[0] & 1) != 0;
    std::FILE* in = ::fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (in == nullptr)
        return 0;
    VariableHeapStore store(1800);
    {
        BlockFile blocks(in, enciphered, kPassphrase);
        store.ReadDump(&blocks);
    }
    std::fclose(in);

    char* written = nullptr;
    size_t writtenSize = 0;
    std::FILE* out = ::open_memstream(&written, &writtenSize);
    if (out == nullptr)
        return 0;
    {
        BlockFile blocks(out, enciphered, kPassphrase);
        store.WriteDump(&blocks);
        blocks.FlushBlock();
    }
    std::fclose(out);

    std::FILE* again = ::fmemopen(written, writtenSize, "rb");
    if (again != nullptr) {
        VariableHeapStore copy(1800);
        bool ok = false;
        {
            BlockFile blocks(again, enciphered, kPassphrase);
            ok = copy.ReadDump(&blocks);
        }
        std::fclose(again);
        if (!ok)
            std::abort();  // a dump we wrote ourselves must read back
    }
    std::free(written);
    return 0;
}
