#pragma once
// The system has two case rules, each with one meaning:
//   - UpperCaseChar / LowerCaseChar (base/Text.h, over the case tables):
//     names, keys and keywords that match without regard to case, with the
//     tables' 0xC9 quirk.
//   - FoldAsciiLower (here): comparisons and searches that ignore case and
//     order as the C library's case-blind compare does: only 'A'..'Z' fold,
//     to lower case, so that '_' sorts after the letters.

#include <cstdint>

inline unsigned char FoldAsciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether a[0, n) and b[0, n) are equal under FoldAsciiLower (the equality
// the variable names' case-blind compare gives for texts of equal length).
inline bool EqualFoldedAscii(const char* a, const char* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i] && FoldAsciiLower(static_cast<unsigned char>(a[i])) !=
                                FoldAsciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
