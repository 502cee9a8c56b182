/*
 * Checks that a generated key is 24 upper-case hex digits, 16 random ones and then 8 for the time
 * in seconds, and that the random part alone tells apart keys made in the same second.
 */
#include "variables/UniqueKeys.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

namespace {

bool AllUpperHex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    // An empty text has no wrong digit, so it is refused here.
    return !text.empty();
}

TEST(UniqueKeys, FormatIsSixteenDigitsAndTheTime)
{
    // The clock is read on both sides of the call, so a second that ends in between does not fail
    // the test.
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    CText key("previous contents");
    GenerateUniqueKey(key);
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    const std::string text = key.GetString();
    ASSERT_EQ(24u, text.size()) << text;
    EXPECT_TRUE(AllUpperHex(text)) << text;
    const uint32_t stamp = static_cast<uint32_t>(std::strtoul(text.substr(16).c_str(), nullptr, 16));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(UniqueKeys, KeysMadeTogetherDifferInTheirRandomPart)
{
    std::set<std::string> randomParts;
    for (int i = 0; i < 1000; ++i) {
        CText key;
        GenerateUniqueKey(key);
        randomParts.insert(std::string(key.GetString()).substr(0, 16));
    }
    EXPECT_EQ(1000u, randomParts.size());

    std::set<uint32_t> words;
    for (int i = 0; i < 100; ++i)
        words.insert(RandomWord32());
    // Random 32-bit words may repeat by chance, so a few doubles are allowed.
    EXPECT_GT(words.size(), 95u);
}

}  // namespace
