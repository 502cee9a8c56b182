// Wide text: conversions byte for character, the narrow copy's life, and
// the comparison, Mid and Find rules at their edges.

#include <gtest/gtest.h>

#include <string>

#include "objects/metaobj/WideText.h"

namespace {

// Null gets a visible mark, so a text without a narrow form cannot pass for an empty string in the
// comparisons.
std::string Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return narrow != nullptr ? narrow : "<null>";
}

TEST(WideTextTest, EmptySourcesLeaveATextWithoutNarrowForm)
{
    // Starts with a value, so that the empty source is seen to remove it.
    CWideText text = CWideText::ConstructFromNarrow("x");
    // With an empty source the call answers the shared Empty and not text itself, so the outcome
    // has to be read from text, as the next lines do.
    EXPECT_EQ(&text.AssignNarrow(""), &CWideText::Empty);
    EXPECT_EQ(nullptr, text.GetNarrow());
    EXPECT_EQ(nullptr, text.GetWide());
    text.AssignNarrow("x");
    text.Assign(CWideText::EmptyWide);
    EXPECT_EQ(nullptr, text.GetNarrow());
    text.Assign(nullptr);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(WideTextTest, Latin1BytesRoundTripAndWideCharactersHaveNoNarrowForm)
{
    // The space after \xE9 ends the hex escape as well as being a character. The byte E9 sits at
    // position 3 and FF at position 5, and each becomes the wide character of the same number.
    const CWideText text = CWideText::ConstructFromNarrow("caf\xE9 \xFF");
    EXPECT_EQ(u'\u00E9', text.GetWide()[3]);
    EXPECT_EQ(u'\u00FF', text.GetWide()[5]);
    EXPECT_EQ("caf\xE9 \xFF", Narrow(text));

    // U+0100 is the first character that does not fit a byte. It denies the whole text a narrow
    // form; the a and b around it are not returned on their own.
    const CWideText wide = CWideText::ConstructFromWide(u"a\u0100b");
    EXPECT_EQ(nullptr, wide.GetNarrow());
    EXPECT_EQ(nullptr, wide.GetNarrow());  // asked again, still none
}

TEST(WideTextTest, EveryChangeDropsTheNarrowCopy)
{
    CWideText text = CWideText::ConstructFromNarrow("ab");
    // Asking for the narrow form here makes the text build its copy. Each later check does the
    // same before the next change, so a copy that outlived a change would show up as the old
    // value.
    EXPECT_EQ("ab", Narrow(text));
    text.Append(u"cd");
    EXPECT_EQ("abcd", Narrow(text));
    text.AppendNarrow("e");
    EXPECT_EQ("abcde", Narrow(text));
    text.Assign(u"z");
    EXPECT_EQ("z", Narrow(text));
    text.AssignNarrow("y");
    EXPECT_EQ("y", Narrow(text));
    // Assigning the text's own value must not read freed memory.
    text.Assign(text.GetWide());
    EXPECT_EQ("y", Narrow(text));
    // The source is the text's own buffer, which appending may replace, so it has to be read
    // before it is freed: "y" becomes "yy".
    text.Append(text.GetWide());
    EXPECT_EQ("yy", Narrow(text));

    CWideText empty;
    EXPECT_EQ("q", Narrow(empty.AppendNarrow("q")));
    // A null source leaves the value as it was, whereas Assign with null empties the text.
    empty.Append(nullptr);
    EXPECT_EQ("q", Narrow(empty));
}

TEST(WideTextTest, CompareOrdersMissingAndEmptyFirst)
{
    struct Case {
        const char* text;  // null: an empty text
        const char16_t* other;
        // 0 compares the whole texts; another number limits the comparison to that many
        // characters, so "abc" and "abd" are equal for 2.
        uint32_t count;
        bool noCase;
        int expected;
    };
    // A missing text sorts before an empty one, and a prefix before the longer text. Results are
    // exactly -1, 0 or 1. Ignoring case covers the ASCII letters but not \xC9 against U+00E9,
    // which stay different, and the lower number C9 gives -1.
    const Case cases[] = {
        {nullptr, nullptr, 0, false, 0},  {nullptr, u"", 0, false, -1},   {"a", nullptr, 0, false, 1},
        {"abc", u"abc", 0, false, 0},     {"abc", u"abd", 0, false, -1},  {"abd", u"abc", 0, false, 1},
        {"abc", u"abd", 2, false, 0},     {"ab", u"abc", 0, false, -1},   {"ABC", u"abc", 0, false, -1},
        {"ABC", u"abc", 0, true, 0},      {"ABx", u"abY", 2, true, 0},    {"\xC9", u"\u00E9", 0, true, -1},
        {nullptr, nullptr, 0, true, 0},   {nullptr, u"x", 0, true, -1},   {"x", nullptr, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "<empty>") + (c.noCase ? " nocase" : ""));
        const CWideText text = CWideText::ConstructFromNarrow(c.text);
        EXPECT_EQ(c.expected, c.noCase ? text.CompareNoCase(c.other, c.count) : text.Compare(c.other, c.count));
    }
}

TEST(WideTextTest, MidAndFindStayInsideTheValue)
{
    struct Case {
        const char* text;
        uint32_t start;
        uint32_t count;
        const char* expected;
    };
    // A start at the end or a count of 0 gives a text without narrow form, not "". A count past
    // the end is cut: from position 1 of "abc", 10 characters yield "bc".
    const Case cases[] = {
        {"abc", 3, 1, "<null>"},           {"abc", 1, 10, "bc"}, {"abc", 0, CWideText::kToEnd, "abc"},
        {"abc", 2, CWideText::kToEnd, "c"}, {"abc", 0, 0, "<null>"}, {"", 0, 5, "<null>"},
        {"abc", 1, 1, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + " " + std::to_string(c.count));
        EXPECT_EQ(c.expected, Narrow(CWideText::ConstructFromNarrow(c.text).Mid(c.start, c.count)));
    }

    const CWideText text = CWideText::ConstructFromNarrow("abcabc");
    // An empty pattern is found at 0 in a text with a value, but not in an empty text, as the last
    // check shows.
    EXPECT_EQ(0, text.Find(u""));
    // "bc" occurs at 1 and again at 4; the first position is answered.
    EXPECT_EQ(1, text.Find(u"bc"));
    EXPECT_EQ(-1, text.Find(u"cb"));
    EXPECT_EQ(-1, text.Find(nullptr));
    EXPECT_EQ(-1, CWideText().Find(u""));
}

TEST(WideTextTest, ConversionsFailOnlyForCharactersAbove255)
{
    EXPECT_EQ(nullptr, CWideText::NarrowToWide(nullptr));
    EXPECT_EQ(nullptr, CWideText::WideToNarrow(nullptr));
    // One character above 255 fails the whole conversion, even though "ok" before it would fit.
    EXPECT_EQ(nullptr, CWideText::WideToNarrow(u"ok\u0101"));
    const auto narrow = CWideText::WideToNarrow(u"ok\u00FF");
    ASSERT_NE(nullptr, narrow);
    EXPECT_STREQ("ok\xFF", narrow.get());
    // An empty source is not a failure: it yields a buffer holding just the terminator, while a
    // null source yields null.
    const auto wide = CWideText::NarrowToWide("");
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(0, wide[0]);
}

}  // namespace
