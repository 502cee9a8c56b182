// CText search, replacement, trimming, pieces, copies out and wrapping.
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the number of characters the text reports instead of stopping at the first NUL, so a
// count that disagrees with the terminator shows up as a mismatch. EXPECT_STREQ would miss that.
std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

}  // namespace

// ------------------------------------------------------------ search

TEST(TextSearch, Find)
{
    // Direction 1 looks for the first match at or after start; 0 and -1 look for the last match at
    // or before it. So "bc" from 2 forward gives 4, and from 3 backward gives 1. A negative start
    // still finds the match at 1 going forward but finds nothing going backward. An empty or null
    // search string gives -1.
    struct Case {
        const char* text;
        const char* s;
        int32_t start;
        int direction;
        int32_t expected;
    };
    const Case cases[] = {
        {"abcabc", "bc", 0, 1, 1},    {"abcabc", "bc", 2, 1, 4},   {"abcabc", "bc", 5, 1, -1},
        {"abcabc", "bc", 5, 0, 4},    {"abcabc", "bc", 3, -1, 1},  {"abcabc", "bc", 0, 0, -1},
        {"abcabc", "bc", -1, 0, -1},  {"abcabc", "bc", -3, 1, 1},  {"abcabc", "BC", 0, 1, -1},
        {"abcabc", "abcabc", 5, 0, 0}, {"abcabc", "abcabcd", 0, 1, -1},
        {"abcabc", "", 0, 1, -1},     {"abcabc", nullptr, 0, 1, -1}, {"", "a", 0, 1, -1},
        {"abcabc", "c", 100, 1, -1},
        {"abcabc", "c", 100, 0, 5},  // backward from past the end: from the last character
    };
    for (const Case& c : cases) {
        CText t(c.text);
        // One row has a null search string, which must not be streamed as a char pointer, so the
        // message puts "(null)" in its place.
        EXPECT_EQ(t.Find(c.s, c.start, c.direction), c.expected)
            << c.text << " / " << (c.s ? c.s : "(null)") << " from " << c.start << " dir "
            << c.direction;
    }
    // A default-constructed text has no buffer at all, which is a different path from the row that
    // searches "".
    CText none;
    EXPECT_EQ(none.Find("a", 0, 1), -1);
}

TEST(TextSearch, StrStrNoCase)
{
    struct Case {
        const char* haystack;
        const char* needle;
        int offset;  // -1: null
    };
    // An empty needle matches at 0 here, whereas Find answers -1 for it. "[" and "{", like 0xC9
    // and 0xE9, differ by 0x20 just as letter cases do, yet must not match. In "aaAB" the try at 0
    // matches two characters and then fails, so the search has to resume at 1 and not behind the
    // part already matched.
    const Case cases[] = {
        {"Hello World", "WORLD", 6}, {"Hello", "hello", 0},    {"abc", "", 0},
        {"ab", "abc", -1},           {"abc", "x", -1},         {"\xC9", "\xE9", -1},
        {"[x]", "{X}", -1},          {"aaAB", "aab", 1},
    };
    for (const Case& c : cases) {
        // The result is compared as an address below: it has to point into the haystack that was
        // passed, not at equal characters elsewhere.
        const char* found = StrStrNoCase(c.haystack, c.needle);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.haystack << " / " << c.needle;
        else
            EXPECT_EQ(found, c.haystack + c.offset) << c.haystack << " / " << c.needle;
    }
    EXPECT_EQ(StrStrNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(StrStrNoCase("a", nullptr), nullptr);
}

// ------------------------------------------------------------ replacement

TEST(TextReplace, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        bool caseSensitive;
        const char* expected;
    };
    // In "a.A.a" the matches stand at 0, 2 and 4, but each replacement adds two characters, so by
    // the time they are edited they stand at 0, 4 and 8. Folding works byte by byte, which is why
    // "SS" does not match the sharp s.
    const Case cases[] = {
        {"aaa", "a", "aa", true, "aaaaaa"},         // the replacement is not rescanned
        {"aaa", "a", "aa", false, "aaaaaa"},
        {"Abc abc", "ABC", "x", false, "x x"},
        {"Abc abc", "ABC", "x", true, "Abc abc"},
        {"Abc abc", "abc", "x", true, "Abc x"},
        {"a.A.a", "a", "[a]", false, "[a].[a].[a]"},  // growth shifts later matches
        {"xXabXx", "x", "", false, "ab"},              // shrink shifts them back
        {"abab", "ab", "", true, ""},
        {"aaaa", "aa", "b", true, "bb"},               // non-overlapping
        {"aaaa", "aa", "b", false, "bb"},
        {"abc", "abcd", "x", false, "abc"},
        {"abc", "", "x", true, "abc"},
        {"", "a", "x", true, ""},
        {"Straße", "SS", "x", false, "Straße"},
        {"\xC9t\xC9", "\xC9", "E", false, "EtE"},      // 0xC9 upper-cases the same on both sides
    };
    for (const Case& c : cases) {
        CText t(c.text);
        t.ReplaceAll(c.find, c.replacement, c.caseSensitive);
        EXPECT_EQ(Str(t), c.expected) << c.text << " " << c.find << "->" << c.replacement;
        // ReplaceAllExact has to agree with ReplaceAll in its case-sensitive form, so those rows
        // run through both on fresh texts.
        if (c.caseSensitive) {
            CText u(c.text);
            u.ReplaceAllExact(c.find, c.replacement);
            EXPECT_EQ(Str(u), c.expected);
        }
    }
    // A null replacement leaves the text alone, unlike an empty one, which deletes the matches.
    CText t("abc");
    t.ReplaceAll(nullptr, "x", false);
    t.ReplaceAll("a", nullptr, false);
    t.ReplaceAllExact(nullptr, "x");
    EXPECT_STREQ(t.GetString(), "abc");
}

TEST(TextReplace, ArgumentsPointingIntoTheTextItself)
{
    CText t("abcabc");
    // Find is the second "abc", the replacement the whole text: both change
    // while the text is edited, and the buffer moves as it grows.
    t.ReplaceAll(t.GetString() + 3, t.GetString(), true);
    // Both "abc" pieces become "abcabc", so 6 characters grow to 12. Rereading either argument
    // after the first edit would search for or insert something else.
    EXPECT_STREQ(t.GetString(), "abcabcabcabc");

    // Ignoring case, "XY" matches at 0 and at 2, and each match becomes the original four
    // characters.
    CText u("xyXY");
    u.ReplaceAll(u.GetString() + 2, u.GetString(), false);
    EXPECT_STREQ(u.GetString(), "xyXYxyXY");

    CText v("a-a");
    v.ReplaceNth(v.GetString() + 2, v.GetString() + 1, 2, 1);  // "a" -> "-a"
    EXPECT_STREQ(v.GetString(), "a--a");
}

TEST(TextReplace, ReplaceNth)
{
    // n counts matches from 1; 0, or a number beyond the last match, changes nothing. Mode 0
    // ignores case and mode 1 does not, so "A-a-A" has three matches for "a" in mode 0 and one in
    // mode 1. Matches do not overlap: "aaaa" holds "aa" twice, so n = 2 gives "aax" and n = 3
    // leaves it alone.
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        uint32_t n;
        int mode;
        const char* expected;
    };
    const Case cases[] = {
        {"a-a-a", "a", "b", 2, 1, "a-b-a"},  {"a-a-a", "a", "b", 4, 1, "a-a-a"},
        {"a-a-a", "a", "b", 0, 1, "a-a-a"},  {"a-a-a", "a", "b", 1, 1, "b-a-a"},
        {"a-a-a", "a", "b", 3, 1, "a-a-b"},  {"A-a-A", "a", "b", 3, 0, "A-a-b"},
        {"A-a-A", "a", "b", 2, 1, "A-a-A"},  {"aaaa", "aa", "x", 2, 1, "aax"},
        {"aaaa", "aa", "x", 3, 1, "aaaa"},   {"a-a", "a", "", 2, 2, "a-"},
        {"", "a", "b", 1, 1, ""},           {"abc", "", "b", 1, 1, "abc"},
    };
    for (const Case& c : cases) {
        CText t(c.text);
        t.ReplaceNth(c.find, c.replacement, c.n, c.mode);
        EXPECT_EQ(Str(t), c.expected) << c.text << " n=" << c.n << " mode=" << c.mode;
    }
}

TEST(TextReplace, FailedGrowStopsTheCall)
{
    // 29 characters in a 31-byte text: the first growing replacement fits,
    // the second does not; it and every later occurrence stay as they were.
    std::string start = "aXaXa" + std::string(24, 'y');
    std::string expected = "aaXaXa" + std::string(24, 'y');
    // The three variants take the exact call, the case-ignoring form and the case-sensitive form;
    // all must stop at the same match.
    for (int variant = 0; variant < 3; ++variant) {
        CTextLocal<31> t(start.c_str());
        // The numbers depend on this: 29 characters and the NUL take 30 bytes, so exactly one byte
        // is free.
        ASSERT_EQ(t.GetCharCount(), 29u);
        if (variant == 0)
            t.ReplaceAllExact("a", "aa");
        else if (variant == 1)
            t.ReplaceAll("A", "aa", false);
        else
            t.ReplaceAll("a", "aa", true);
        EXPECT_EQ(Str(t), expected) << variant;
    }

    CTextLocal<31> n(start.c_str());
    n.ReplaceNth("a", "aaa", 2, 1);  // needs two more bytes: refused
    // A refused replacement must leave no half-made edit. The next call also counts its third "a"
    // in this unchanged text.
    EXPECT_EQ(Str(n), start);
    n.ReplaceNth("a", "", 3, 1);     // shrinking always fits
    EXPECT_EQ(Str(n), "aXaX" + std::string(24, 'y'));
}

TEST(TextReplace, ReplaceWithText)
{
    CText empty;
    // Replacing nothing at offset 0 of a text without a buffer acts as an assignment. The length
    // of 5 includes the NUL.
    empty.ReplaceWithText(0, 0, CText("copy"));
    EXPECT_STREQ(empty.GetString(), "copy");
    EXPECT_EQ(empty.GetLength(), 5u);

    CText t("abXef");
    // Only the characters of the source go in, not its NUL: 6 characters and one terminator make
    // 7. A NUL copied along would end the text after "abcd".
    t.ReplaceWithText(2, 1, CText("cd"));
    EXPECT_STREQ(t.GetString(), "abcdef");
    EXPECT_EQ(t.GetLength(), 7u);
    // A source that was never allocated inserts nothing, so the call becomes a deletion.
    t.ReplaceWithText(0, 2, CText());
    EXPECT_STREQ(t.GetString(), "cdef");
}

// ------------------------------------------------------------ trims and filters

TEST(TextTrim, TrimChar)
{
    // With true, a matching first character is overwritten by a blank, not removed, and the end
    // stays as it is.
    CText first("\rab\r");
    first.TrimChar('\r', true);
    EXPECT_EQ(Str(first), " ab\r");

    CText last("\rab\r");
    last.TrimChar('\r', false);
    EXPECT_EQ(Str(last), "\rab");

    // Two calls are needed to treat both ends: the first cuts both trailing characters, the second
    // blanks the leading one.
    CText both("\rab\r\r");
    both.TrimChar('\r', false);
    both.TrimChar('\r', true);
    EXPECT_EQ(Str(both), " ab");

    CText noFirst("ab\r\r");
    noFirst.TrimChar('\r', true);  // first character is not c: trims the end
    EXPECT_EQ(Str(noFirst), "ab");

    // Nothing else stops the backward walk here, so it has to stop at the start of the text.
    CText only("\r\r");
    only.TrimChar('\r', false);
    EXPECT_TRUE(only.IsEmpty());
}

TEST(TextTrim, BlanksAndWhitespace)
{
    struct Case {
        const char* text;
        bool whitespace;
        bool atEnd;
        const char* expected;
    };
    // Blanks means the space character alone, so trimming " \tab\t " at the end stops at the tab.
    // Whitespace also takes tabs, carriage returns and line feeds.
    const Case cases[] = {
        {"  ab  ", false, true, "  ab"},     {"  ab  ", false, false, "ab  "},
        {" \tab\t ", false, true, " \tab\t"}, {" \t\r\nab", true, false, "ab"},
        {"ab \n\t\r", true, true, "ab"},     {"   ", false, true, ""},
        {"   ", false, false, ""},           {"ab", true, true, "ab"},
        {"", true, false, ""},
    };
    for (const Case& c : cases) {
        CText t(c.text);
        // Taken before the trim to show that cutting the front moves the characters down within
        // the same block.
        char* before = t.GetBuffer();
        if (c.whitespace)
            t.TrimWhitespace(c.atEnd);
        else
            t.TrimBlanks(c.atEnd);
        EXPECT_EQ(Str(t), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(t.GetBuffer(), before);  // trimmed in place
    }
}

TEST(TextTrim, FilterCharsAndKeepRange)
{
    struct Filter {
        const char* text;
        const char* set;
        bool removeSet;
        const char* expected;
    };
    // With removeSet the listed characters go; without it they are the ones that stay. 0xE9 may be
    // negative as a plain char and must still be found in the set.
    const Filter filters[] = {
        {"abcab", "ab", true, "c"}, {"abcab", "ab", false, "abab"},
        {"abc", "", true, "abc"},   {"abc", "xyz", false, ""},
        {"a\xE9", "\xE9", true, "a"},
    };
    for (const Filter& f : filters) {
        CText t(f.text);
        t.FilterChars(f.set, f.removeSet);
        EXPECT_EQ(Str(t), f.expected) << f.text << " / " << f.set;
    }

    struct Range {
        uint32_t offset;
        uint32_t count;
        const char* expected;
    };
    // A range that merely runs past the end is cut: offset 2 with count 6 reaches 8 and gives
    // "cdef". An offset or count that is itself larger than the text, such as 7 or 10 here, leaves
    // everything in place. A count of 0 empties the text.
    const Range ranges[] = {
        {2, 6, "cdef"}, {2, 10, "abcdef"}, {7, 1, "abcdef"}, {1, 0, ""},
        {0, 6, "abcdef"}, {6, 0, ""}, {5, 1, "f"},
    };
    for (const Range& r : ranges) {
        CText t("abcdef");
        t.KeepRange(r.offset, r.count);
        EXPECT_EQ(Str(t), r.expected) << r.offset << "," << r.count;
    }
}

// ------------------------------------------------------------ pieces

TEST(TextPieces, LeftRightAndQuotes)
{
    CText abc("abc");
    EXPECT_EQ(Str(abc.Left(10)), "abc");
    EXPECT_EQ(Str(abc.Left(2)), "ab");
    EXPECT_TRUE(abc.Left(0).IsEmpty());
    EXPECT_EQ(Str(abc.Right(2)), "bc");
    EXPECT_EQ(Str(abc.Right(10)), "abc");
    EXPECT_TRUE(CText().Right(3).IsEmpty());

    struct Quote {
        const char* text;
        bool quoted;
        const char* unquoted;
    };
    // Quoted means the same quote mark at both ends and at least two characters, so a lone mark
    // does not count as its own partner. Unquote takes off one outer pair, keeps marks inside, and
    // leaves unquoted text unchanged.
    const Quote quotes[] = {
        {"'x'", true, "x"},   {"\"x\"", true, "x"}, {"'x\"", false, "'x\""},
        {"'", false, "'"},    {"''", true, ""},     {"x'x", false, "x'x"},
        {"'a'b'", true, "a'b"}, {"", false, ""},
    };
    for (const Quote& q : quotes) {
        CText t(q.text);
        EXPECT_EQ(t.IsQuoted(), q.quoted) << q.text;
        t.Unquote();
        EXPECT_EQ(Str(t), q.unquoted) << q.text;
    }
}

TEST(TextPieces, WrapLines)
{
    struct Case {
        const char* text;
        uint32_t width;
        const char* expected;
    };
    // When a line passes the width, the last whitespace before that point becomes '\r'. In the
    // first row the second blank ends column 10, the next "c" is column 11, and that blank is
    // replaced. In the tab row "ab" and the tab reach column 10, so "c" breaks at the tab. A line
    // feed starts the column count again, as "bbbb cccc dd" shows.
    const Case cases[] = {
        {"aaaa bbbb cccc", 10, "aaaa bbbb\rcccc"},
        {"aaaaaaaaaaaaaaaaaaaa", 10, "aaaaaaaaaaaaaaaaaaaa"},
        {"short", 10, "short"},
        {"aaa bbbbbbbbb", 10, "aaa\rbbbbbbbbb"},
        {"ab\tcd efgh", 10, "ab\rcd efgh"},  // a tab counts 8 columns
        {"aaaa\nbbbb cccc dd", 10, "aaaa\nbbbb cccc\rdd"},
        {"ab\ncdefghij", 5, "ab\rcdefghij"},  // a line feed is replaced too
        {"a bbbbbbbbbbbbbbb", 5, "a\rbbbbbbbbbbbbbbb"},
        {" aaaaaaaaaaaa", 5, " aaaaaaaaaaaa"},  // only the first character: unbroken
        {"aa bb cc dd ee", 3, "aa\rbb\rcc\rdd\ree"},
    };
    for (const Case& c : cases) {
        CText t(c.text);
        t.WrapLines(c.width);
        EXPECT_EQ(Str(t), c.expected) << c.text;
        // A break overwrites a character and inserts none, so the count must not change.
        EXPECT_EQ(t.GetCharCount(), std::strlen(c.text));
    }
}

TEST(TextPieces, WrapLinesOnALongWordStaysLinear)
{
    // One unbroken word of a megabyte: every column past the width would
    // otherwise walk back to the start.
    std::string word(1 << 20, 'w');
    CText t(("x " + word).c_str());
    t.WrapLines(80);
    // The blank at index 1 is the one place to break. No time is measured: a quadratic walk would
    // show as a test that hardly ends.
    EXPECT_EQ(t.CharAtConst(1), '\r');
    EXPECT_EQ(t.CharAtConst(2), 'w');
}

// ------------------------------------------------------------ copies out

TEST(TextCopyOut, CopyOut)
{
    struct Case {
        const char* text;
        uint32_t size;
        uint32_t result;
        const char* written;  // null: destination untouched
    };
    const Case cases[] = {
        {"abcdef", 4, 3, "abc"}, {"abcdef", 10, 6, "abcdef"}, {"abcdef", 7, 6, "abcdef"},
        {"abcdef", 1, 0, ""},    {"", 5, 0, ""},              {"abcdef", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The check behind the destination reads out[c.size], so a row's size must stay below 16.
        char out[16];
        std::memset(out, 'Z', sizeof out);
        CText t(c.text);
        // The size includes room for the NUL but the result does not count it: size 4 gives "abc"
        // and 3. With size 0 not even a NUL is written.
        EXPECT_EQ(t.CopyOut(out, c.size), c.result) << c.text << " size " << c.size;
        if (c.written)
            EXPECT_STREQ(out, c.written);
        else
            EXPECT_EQ(out[0], 'Z');
        EXPECT_EQ(out[c.size], 'Z');  // nothing beyond the destination
    }
    EXPECT_EQ(CText("abc").CopyOut(nullptr, 10), 0u);
}

TEST(TextCopyOut, CopyRangeOut)
{
    struct Case {
        uint32_t size;
        uint32_t offset;
        uint32_t count;
        uint32_t result;
        std::string written;  // bytes expected at the start of the destination
    };
    // In each row the result is one less than the number of bytes written: "bcd" without a NUL and
    // "ef" with one both write three and return 2. Expected bytes with a NUL inside need an
    // explicit length, or the string would end there.
    const Case cases[] = {
        {10, 1, 3, 2, "bcdZ"},              // stops before the end: not terminated
        {10, 4, 10, 2, std::string("ef\0Z", 4)},
        {2, 1, 3, 1, std::string("b\0Z", 3)},  // filled: last byte made NUL
        {10, 7, 3, 0, std::string("\0Z", 2)},  // nothing copied
        {10, 50, 3, 0, std::string("\0Z", 2)},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        CText t("abcdef");
        EXPECT_EQ(t.CopyRangeOut(out, c.size, c.offset, c.count), c.result)
            << c.offset << "," << c.count;
        EXPECT_EQ(std::string(out, c.written.size()), c.written) << c.offset << "," << c.count;
    }
}

TEST(TextCopyOut, Pascal)
{
    unsigned char out[300];
    std::memset(out, 'Z', sizeof out);
    CText("abc").CopyOutPascal(out, 10);
    // The literal is split because a hex escape takes in every hex digit that follows, so
    // "\x03abc" would be a single escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("\x03" "abc\0Z", 6));

    std::memset(out, 'Z', sizeof out);
    CText("abc").CopyOutPascal(out, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\x01" "abZ", 4));

    std::memset(out, 'Z', sizeof out);
    CText().CopyOutPascal(out, 10);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 'Z');

    std::memset(out, 'Z', sizeof out);
    // The range stops before the end of the text, so no NUL follows "cde", unlike the whole copy
    // of "abc" above.
    CText("abcdef").CopyRangeOutPascal(out, 10, 2, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("\x03" "cdeZ", 5));

    // The length byte cannot count past 255: longer texts are cut, not wrapped.
    std::string longText(300, 'L');
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(CText(longText.c_str()).CopyOutPascal(out, 299), 255u);
    EXPECT_EQ(out[0], 255);
    // The length byte and 255 characters fill indexes 0 to 255. The check starts at 257 because a
    // whole copy may add a NUL behind them; the range copy below is checked from 256.
    EXPECT_EQ(out[257], 'Z');
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(CText(longText.c_str()).CopyRangeOutPascal(out, 299, 0, 299), 255u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[256], 'Z');
}
