// The arrays a worker keeps of the texts it split: found again only for the
// same inputs, and never more than the bounds allow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variables/BuiltArrays.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

struct Kept {
    std::string text;
    BuiltArrays::Inputs Inputs(int64_t rows = 1, int64_t cols = 1) const
    {
        return {text, ";", ",", rows, cols};
    }
};

Kept TextOf(char c, size_t bytes) { return Kept{std::string(bytes, c)}; }

TEST(BuiltArraysTest, OnlyTheSameInputsFindAKeptArray)
{
    VariableHeapStore store(-1);
    BuiltArrays kept;
    const Kept a = TextOf('a', 300);
    Array built("t", "key", &store, 1, 1);
    built.SetCellData(1, 1, "x", 1);
    kept.Keep(a.Inputs(), built);
    ASSERT_NE(nullptr, kept.Find(a.Inputs()));
    EXPECT_STREQ("x", kept.Find(a.Inputs())->GetCellData(1, 1));

    const Kept other = TextOf('b', 300);
    EXPECT_EQ(nullptr, kept.Find(other.Inputs()));
    EXPECT_EQ(nullptr, kept.Find(a.Inputs(1, 2)));
    EXPECT_EQ(nullptr, kept.Find(a.Inputs(2, 1)));
    EXPECT_EQ(nullptr, kept.Find({a.text, ",", ";", 1, 1}));
    EXPECT_EQ(nullptr, kept.Find({a.text, ";", "|", 1, 1}));

    // Texts too small to be worth keeping, or whose grid is too large, are not.
    const Kept small = TextOf('s', BuiltArrays::kMinTextBytes - 1);
    kept.Keep(small.Inputs(), built);
    EXPECT_EQ(nullptr, kept.Find(small.Inputs()));
    EXPECT_FALSE(BuiltArrays::IsKept(a.Inputs(BuiltArrays::kMaxCells, 2)));
    EXPECT_EQ(1u, kept.Count());
}

TEST(BuiltArraysTest, TheLeastRecentlyUsedGoesFirstWithinTheBounds)
{
    VariableHeapStore store(-1);
    Array built("t", "key", &store, 1, 1);
    BuiltArrays kept;
    std::vector<Kept> texts;
    for (char c = 'a'; c < 'a' + static_cast<char>(BuiltArrays::kMaxEntries) + 1; ++c)
        texts.push_back(TextOf(c, 1000));
    for (size_t i = 0; i < BuiltArrays::kMaxEntries; ++i)
        kept.Keep(texts[i].Inputs(), built);
    // Used again, the first is no longer the oldest: the second goes.
    ASSERT_NE(nullptr, kept.Find(texts[0].Inputs()));
    kept.Keep(texts.back().Inputs(), built);
    EXPECT_EQ(BuiltArrays::kMaxEntries, kept.Count());
    EXPECT_NE(nullptr, kept.Find(texts[0].Inputs()));
    EXPECT_EQ(nullptr, kept.Find(texts[1].Inputs()));
    EXPECT_NE(nullptr, kept.Find(texts.back().Inputs()));

    // Together the texts stay within their bytes, and the grids within
    // their cells.
    const Kept large = TextOf('L', BuiltArrays::kMaxTextBytes - 500);
    kept.Keep(large.Inputs(), built);
    EXPECT_EQ(1u, kept.Count());
    EXPECT_NE(nullptr, kept.Find(large.Inputs()));
    const Kept half = TextOf('h', 1000);
    const int64_t rows = BuiltArrays::kMaxCells / 2;
    kept.Keep(half.Inputs(rows, 1), built);
    kept.Keep(texts[0].Inputs(rows, 1), built);
    kept.Keep(texts[1].Inputs(rows, 1), built);
    EXPECT_EQ(2u, kept.Count());
    EXPECT_EQ(nullptr, kept.Find(half.Inputs(rows, 1)));
}

}  // namespace
