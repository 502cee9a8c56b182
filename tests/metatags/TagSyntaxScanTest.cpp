#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metatags/TagSyntaxScan.h"

namespace {

// The scans a byte at a time, as the tag grammar defines them.
bool Special(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '=' || c == '\'' || c == '"' || c == '[' || c == ']' ||
           c == '<' || c == '>';
}

uint32_t OrdinaryEnd(const std::string& s, uint32_t i, uint32_t limit)
{
    while (i < limit && !Special(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

uint32_t QuoteAt(const std::string& s, uint32_t i, uint32_t limit)
{
    while (i < limit && s[i] != '"' && s[i] != '\'')
        ++i;
    return i;
}

// Every byte value, at every position of a block and around its edges, with
// the scan starting before, in and after the block and stopping short of the
// found byte: the block reads must find the first one, never one past the
// limit, and agree with the byte-at-a-time reading.
TEST(TagSyntaxScan, BlockScansFindTheFirstByteTheGrammarWould)
{
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        for (uint32_t at = 0; at < 40; ++at) {
            // Filler with bytes that come close to the special ones and are
            // not: one past the white-space range, and one with the sign bit
            // set.
            std::string s(48, 'a');
            for (uint32_t k = 0; k < s.size(); k += 3)
                s[k] = static_cast<char>(k % 2 == 0 ? 0x88 : 0x0e);
            s[at] = c;
            for (const uint32_t start : {0u, 1u, 5u, at}) {
                if (start > at)
                    continue;
                for (const uint32_t limit : {at, at + 1, static_cast<uint32_t>(s.size())}) {
                    ASSERT_EQ(tagscan::SkipOrdinary(s.data(), start, limit), OrdinaryEnd(s, start, limit))
                        << "byte " << b << " at " << at << " from " << start << " to " << limit;
                    ASSERT_EQ(tagscan::SkipToQuote(s.data(), start, limit), QuoteAt(s, start, limit))
                        << "byte " << b << " at " << at << " from " << start << " to " << limit;
                }
            }
        }
    }
}

// Long runs, as an array literal's value: the first quote or special byte
// after a kilobyte of ordinary ones, and none at all (the limit comes back).
TEST(TagSyntaxScan, LongRunsEndAtTheirFirstStopOrAtTheLimit)
{
    std::string value(1000, 'x');
    value += "'tail\"";
    const auto length = static_cast<uint32_t>(value.size());
    EXPECT_EQ(tagscan::SkipToQuote(value.data(), 3, length), 1000u);
    EXPECT_EQ(tagscan::SkipOrdinary(value.data(), 3, length), 1000u);
    EXPECT_EQ(tagscan::SkipToQuote(value.data(), 1001, length), 1005u);
    EXPECT_EQ(tagscan::SkipToQuote(value.data(), 0, 1000), 1000u);
    EXPECT_EQ(tagscan::SkipOrdinary(value.data(), 0, 999), 999u);
}

}  // namespace
