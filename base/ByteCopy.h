// CopyBytes: memcpy tuned for the short pieces that tag expansion and text
// assignment move over and over (a tag's output, the text between two
// tags, a number): up to 32 bytes it moves two overlapping fixed-size
// blocks inline instead of calling the library; longer runs go to memcpy.
// The ranges must not overlap.
#pragma once

#include <cstddef>
#include <cstring>

// Each block is read only when n says the source holds it; GCC 12 at -O3
// still warns for the blocks of the lengths a caller's buffer rules out
// (a number's 16 digits), so the check is off for this function alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline void CopyBytes(char* to, const char* from, size_t n)
{
    // The shortest first: most pieces are a few bytes (a table's cells).
    if (n < 4) {
        // 1 to 3 bytes in three stores that overlap as n needs.
        if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    } else if (n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
        std::memcpy(to, from, n);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
