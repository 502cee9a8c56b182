#include "variables/UniqueKeys.h"

#include "base/Text.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The kernel's random bytes, fetched a block at a time per thread: a
// request makes two keys, and one system call per word cost more than the
// rest of a small page's set-up. A byte handed out is wiped from the block.
class RandomBlock {
public:
    void Draw(void* out, std::size_t length)
    {
        auto* bytes = static_cast<unsigned char*>(out);
        while (length > 0) {
            if (used_ == sizeof block_) {
                // Without the kernel's random source no key can be made that
                // others could not guess; a weaker fallback would hand out
                // guessable user references.
                if (!platform::FillRandom(block_, sizeof block_))
                    std::abort();
                used_ = 0;
            }
            const std::size_t n = std::min(length, sizeof block_ - used_);
            std::memcpy(bytes, block_ + used_, n);
            std::memset(block_ + used_, 0, n);
            used_ += n;
            bytes += n;
            length -= n;
        }
    }

private:
    unsigned char block_[256] = {};
    std::size_t used_ = sizeof block_;
};

thread_local RandomBlock t_random;

}  // namespace

uint32_t RandomWord32()
{
    uint32_t word = 0;
    t_random.Draw(&word, sizeof word);
    return word;
}

namespace {

// The two upper-case hex digits of every byte value, so that a word is
// written in four steps instead of eight.
struct HexPairs {
    char digits[256][2];
    constexpr HexPairs() : digits()
    {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int byte = 0; byte < 256; ++byte) {
            digits[byte][0] = kDigits[byte >> 4];
            digits[byte][1] = kDigits[byte & 0xF];
        }
    }
};

constexpr HexPairs kHexPairs;

// word as eight hex digits at out.
void PutHexWord(char* out, uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8, out += 2)
        std::memcpy(out, kHexPairs.digits[(word >> shift) & 0xFF], 2);
}

}  // namespace

void GenerateUniqueKey(CText& out)
{
    // Both words in one draw: the same bytes, in the same order, as two.
    uint32_t words[2];
    t_random.Draw(words, sizeof words);
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // "%08X%08X%X", written out by hand: a request makes two keys, and the
    // formatted print cost more than drawing the words.
    char key[24];
    PutHexWord(key, words[0]);
    PutHexWord(key + 8, words[1]);
    PutHexWord(key + 16, now);
    // "%X" has no leading zeros, but one digit at least.
    int skip = 0;
    while (skip < 7 && key[16 + skip] == '0')
        ++skip;
    if (skip > 0)
        std::memmove(key + 16, key + 16 + skip, static_cast<size_t>(8 - skip));
    out.AssignBytes(key, static_cast<uint32_t>(24 - skip));
}
