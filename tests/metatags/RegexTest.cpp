#include "metatags/Regex.h"

#include <clocale>
#include <cstring>

#include "Utf8Locale.h"

namespace {

using RegexTest = Utf8LocaleTest;

TEST_F(RegexTest, ProcessRunsUnderUtf8)
{
    if (!utf8)
        GTEST_SKIP() << "no UTF-8 locale installed; the byte tests run under the process locale";
    EXPECT_NE(nullptr, std::strstr(std::setlocale(LC_CTYPE, nullptr), "8"));
}

TEST_F(RegexTest, ByteRangesMatchLatin1UnderAnyLocale)
{
    CRegex word;
    ASSERT_TRUE(word.Compile("^[a-zA-Z\x80-\xff]+$", CRegex::kExtended)) << word.ErrorText();
    EXPECT_TRUE(word.Match("L\xf8rdag"));
    EXPECT_TRUE(word.Match("\xde" "ri\xf0judagur"));
    EXPECT_FALSE(word.Match("L\xf8r dag"));
    // [[:alpha:]] stays ASCII: Latin-1 letters are not letters in "C".
    CRegex alpha;
    ASSERT_TRUE(alpha.Compile("^[[:alpha:]]+$", CRegex::kExtended));
    EXPECT_TRUE(alpha.Match("abc"));
    EXPECT_FALSE(alpha.Match("\xe9t\xe9"));
}

TEST_F(RegexTest, GroupsSpansAndFlags)
{
    CRegex r;
    ASSERT_TRUE(r.Compile("([0-9]+)(x)?-([a-z]+)", CRegex::kExtended));
    EXPECT_EQ(3u, r.GroupCount());
    CRegex::Group g[4];
    ASSERT_TRUE(r.Match("ab 12-cd", g, 4));
    EXPECT_EQ(3, g[0].start);
    EXPECT_EQ(8, g[0].end);
    EXPECT_EQ(2, g[1].Length());
    EXPECT_FALSE(g[2].Matched());
    EXPECT_EQ(6, g[3].start);

    CRegex anchored;
    ASSERT_TRUE(anchored.Compile("^ab", CRegex::kExtended | CRegex::kIgnoreCase));
    EXPECT_TRUE(anchored.Match("ABc"));
    EXPECT_FALSE(anchored.Match("ABc", nullptr, 0, CRegex::kNotAtLineStart));
}

TEST_F(RegexTest, CompileErrorsAndRecompile)
{
    CRegex r;
    EXPECT_FALSE(r.Compile("(unclosed", CRegex::kExtended));
    EXPECT_FALSE(r.IsCompiled());
    EXPECT_FALSE(r.ErrorText().empty());
    EXPECT_FALSE(r.Match("unclosed"));
    ASSERT_TRUE(r.Compile("b+", CRegex::kExtended));
    EXPECT_TRUE(r.ErrorText().empty());
    EXPECT_TRUE(r.Match("abbb"));
    r.Free();
    EXPECT_FALSE(r.Match("abbb"));
    EXPECT_FALSE(r.Refused());
}

// The bounds read the pattern as the library does: what is only text in
// one syntax (a bracket's ')', an escaped or basic-syntax '(') opens no
// group and repeats nothing.
TEST_F(RegexTest, PatternsPastTheBoundsAreRefusedBeforeTheLibrarySeesThem)
{
    const struct {
        const char* pattern;
        int flags;
        bool refused;
    } cases[] = {
        {"(|)(\\1\\1)*", CRegex::kExtended, true},
        {"(a)(b\\1)+", CRegex::kExtended, true},
        {"(a)\\1{2}", CRegex::kExtended, true},
        {"\\(a\\)\\1*", 0, true},
        {"(a\\1)", CRegex::kExtended, true},
        {"((a{1,100}){1,100}){1,100}", CRegex::kExtended, true},
        {"(a{1,31}){1,31}", CRegex::kExtended, true},
        {"\\(a\\{1,31\\}\\)\\{1,31\\}", 0, true},
        {"x{4097}", CRegex::kExtended, true},
        {"(a{1,15}){1,15}", CRegex::kExtended, false},
        {"x{4000}", CRegex::kExtended, false},
        {"(x{1000})*", CRegex::kExtended, false},
        {"(a)\\1", CRegex::kExtended, false},
        {"([a-z]+) \\1", CRegex::kExtended, false},
        {"[)(]\\1*", CRegex::kExtended, false},  // no group 1: the library's error
        {"(a)[\\1]*", CRegex::kExtended, false}, // a bracket holds no back-reference
        {"(a)\\(\\1\\)*", CRegex::kExtended, false},  // escaped: the star repeats ')'
        {"(a)(\\1)*", 0, false},                     // basic syntax: the star repeats ')'
        {"^([[:digit:]]{4})-?([[:digit:]]{2})$", CRegex::kExtended, false},
    };
    for (const auto& c : cases) {
        CRegex r;
        const bool compiled = r.Compile(c.pattern, c.flags);
        EXPECT_EQ(c.refused, r.Refused()) << c.pattern << ": " << r.ErrorText();
        EXPECT_FALSE(c.refused && compiled) << c.pattern;
    }
    std::string deep;
    for (uint32_t i = 0; i <= CRegex::kMaxGroupDepth; ++i)
        deep = "(" + deep + ")";
    CRegex r;
    EXPECT_FALSE(r.Compile(deep.c_str(), CRegex::kExtended));
    EXPECT_TRUE(r.Refused());
}

// Parts that can match the empty string cost the library's compiler the
// square of their count, the cube beside an unbounded repetition of one,
// and more when such repetitions nest; the fuzzer's finds compiled for
// minutes. Common patterns of that kind pass.
TEST_F(RegexTest, WhatCanMatchNothingIsBoundedByWhatItCostsTheCompiler)
{
    const auto times = [](const std::string& part, uint32_t count) {
        std::string text;
        for (uint32_t i = 0; i < count; ++i)
            text += part;
        return text;
    };
    // "((...(a?)?...)?)": depth groups nested, each optional.
    const auto nested = [&times](uint32_t depth) {
        return times("(", depth) + "a?" + times(")?", depth - 1) + ")";
    };
    const uint32_t loops = CRegex::kMaxEmptyLoops;
    const uint32_t groups = CRegex::kMaxEmptyGroups;
    const struct {
        std::string pattern;
        bool refused;
    } cases[] = {
        {times("()*", loops), false},
        {times("()*", loops + 1), true},
        {times("(a*)+", loops + 1), true},
        {"F+??+?+?+?+?+?+?", true},
        {"a?+*", true},  // three operators on one item
        {".*?x", false},
        {"a+?b", false},
        {"((a?)*)+", true},  // '+' copies a loop that can match nothing
        {"((a?)*)*", false},
        {nested(40) + "+", true},  // a loop around 80 parts that can match nothing
        {nested(30) + "+", false},
        {"=+?+?++F+??+?+?+?+?+?+?\xcd?", true},
        {times("(a?)", CRegex::kMaxEmptiesBesideLoops / 2 - 1) + "()*", false},
        {times("(a?)", CRegex::kMaxEmptiesBesideLoops / 2) + "()*", true},
        {times("a?", CRegex::kMaxEmptiesBesideLoops) + "()*", true},
        {times("(a?)", groups), false},
        {times("(a?)", groups + 1), true},
        {times("(a|)", groups + 1), true},
        {"(){0," + std::to_string(groups) + "}", false},
        {"(a?){0," + std::to_string(groups + 1) + "}", true},
        {"(^)*" + times("a?", CRegex::kMaxEmptiesBesideLoops), true},  // an anchor matches nothing
        {"$a?{,64}", false},
        {"$a?{,65}", true},  // an anchor, then 65 optional copies of "a?"
        {"^(a?){0,33}", true},
        {"$((()$)))?{,450}0", true},
        {"^(a?){0,16}(b?){0,16}$", false},
        {"^.{0,255}$", false},
        {"a{0," + std::to_string(CRegex::kMaxEmpties) + "}", false},
        {"a{0," + std::to_string(CRegex::kMaxEmpties + 1) + "}", true},
        {"^(a*)*$", false},
        {"(a|b*)*c", false},
        {"^[a-z0-9._%+-]{1,64}@[a-z0-9.-]{1,255}$", false},
        {"^ *([A-Za-z_]+)? *= *(.*)$", false},
    };
    for (const auto& c : cases) {
        CRegex r;
        const bool compiled = r.Compile(c.pattern.c_str(), CRegex::kExtended);
        EXPECT_EQ(c.refused, r.Refused()) << c.pattern << ": " << r.ErrorText();
        EXPECT_EQ(!c.refused, compiled) << c.pattern << ": " << r.ErrorText();
    }
}

}  // namespace
