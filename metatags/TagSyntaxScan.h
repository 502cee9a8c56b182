// The two scans a tag's reading spends its time in: past a run of ordinary
// characters, and past a quoted value to its closing quote. A page's long
// values (an array literal, a long text) are quoted, so the quote is looked
// for sixteen bytes at a time where the processor has SSE2 (every x86-64
// one) and eight at a time elsewhere; an ordinary run is mostly a name or
// a short value, read four bytes at a time by the table. Both read nothing
// at or after limit and return limit when they find nothing before it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagscan {

// Characters that mean something inside a tag outside the reference form:
// white space, '=', quotes, brackets and angle brackets. Every other
// character just belongs to the current word.
struct SyntaxTable {
    bool special[256];
    constexpr SyntaxTable() : special()
    {
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '=', '\'', '"', '[', ']', '<', '>'})
            special[static_cast<unsigned char>(c)] = true;
    }
};
inline constexpr SyntaxTable kSyntax;

inline bool IsSpecial(char c)
{
    return kSyntax.special[static_cast<unsigned char>(c)];
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at s: set where the byte is a quote.
inline unsigned QuoteMask16(const char* s)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The end of the run of ordinary characters that starts at i. A block's
// compares would cost such a run more than they save.
inline uint32_t SkipOrdinary(const char* s, uint32_t i, uint32_t limit)
{
    while (i + 4 <= limit) {
        if (IsSpecial(s[i]))
            return i;
        if (IsSpecial(s[i + 1]))
            return i + 1;
        if (IsSpecial(s[i + 2]))
            return i + 2;
        if (IsSpecial(s[i + 3]))
            return i + 3;
        i += 4;
    }
    while (i < limit && !IsSpecial(s[i]))
        ++i;
    return i;
}

// The first quote of either kind at or after i: inside a quoted value
// nothing else changes how the tag is read.
inline uint32_t SkipToQuote(const char* s, uint32_t i, uint32_t limit)
{
#if defined(__SSE2__)
    for (; i + 16 <= limit; i += 16)
        if (const unsigned mask = QuoteMask16(s + i); mask != 0)
            return i + static_cast<uint32_t>(std::countr_zero(mask));
#else
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    for (; i + 8 <= limit; i += 8) {
        uint64_t x;
        std::memcpy(&x, s + i, 8);
        // A byte of x ^ (quote in every byte) is zero where x holds the
        // quote; the lowest flagged byte is the first such one.
        const uint64_t d = x ^ (kOnes * '"');
        const uint64_t a = x ^ (kOnes * '\'');
        const uint64_t found = (((d - kOnes) & ~d) | ((a - kOnes) & ~a)) & kHighs;
        if (found != 0)
            return i + static_cast<uint32_t>(std::countr_zero(found) / 8);
    }
#endif
    while (i < limit && s[i] != '"' && s[i] != '\'')
        ++i;
    return i;
}

}  // namespace tagscan
