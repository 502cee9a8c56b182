/*
 * Hashes text eight bytes at a time so that ASCII case makes no difference, and separately maps a
 * null-terminated string to a bucket number.
 */
#include "variables/CaseFoldedTable.h"

#include "base/Text.h"

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

// Eight bytes with every 'A'..'Z' turned into 'a'..'z' (bytes of 0x80 and
// above are left alone, as the comparison leaves them).
inline uint64_t FoldUpperCase(uint64_t x)
{
    // Without the high bits, no sum carries into the next byte. For 'A' (0x41) the sums are 0x80
    // and 0x66; their high bits differ, and 0x80 >> 2 gives the 0x20 that makes 'a'.
    const uint64_t heptets = x & ~kHighBits;
    const uint64_t atLeastA = heptets + (0x80 - 'A') * kOnes;
    const uint64_t aboveZ = heptets + (0x7F - 'Z') * kOnes;
    return x | (((atLeastA ^ aboveZ) & ~x & kHighBits) >> 2);
}

inline uint64_t Mix(uint64_t h, uint64_t word)
{
    h = (h ^ word) * kMultiplier;
    return h ^ (h >> 29);
}

}  // namespace

uint64_t CaseFoldedHash(const char* text, uint32_t length)
{
    uint64_t h = kMultiplier ^ length;
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        h = Mix(h, FoldUpperCase(word));
    }
    if (i < length) {
        uint64_t word = 0;
        std::memcpy(&word, text + i, length - i);
        h = Mix(h, FoldUpperCase(word));
    }
    return Mix(h, h >> 32);
}

uint32_t WalkBucketOf(const char* text, uint32_t buckets)
{
    // Null or empty text gives bucket 0; for other text buckets must not be zero.
    uint32_t h = 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p)
            h = (h * 128 + (g_UpperCaseTable[static_cast<unsigned char>(*p)] & 0xFF)) % buckets;
    return h;
}
