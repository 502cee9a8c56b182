#pragma once
// The system has two case rules, each with one meaning:
//   - UpperCaseChar / LowerCaseChar (base/Text.h, over the case tables):
//     names, keys and keywords that match without regard to case, with the
//     tables' 0xC9 quirk.
//   - FoldAsciiLower (here): comparisons and searches that ignore case and
//     order as the C library's case-blind compare does: only 'A'..'Z' fold,
//     to lower case, so that '_' sorts after the letters.

inline unsigned char FoldAsciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
