// The string tags through the real substitution driver: slices, search and
// replace, trims, filters, character codes, the shared random generator and
// the fixed answers of @CRYPT and @HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagRequest.h"
#include "metatags/StringTags.h"

namespace {

using namespace tagrequest;

// Expands small pages and compares the whole output, so both the result of a tag and the text left
// around it count. Where a test must know whether an operand was expanded at all, it nests an
// @ASSIGN in it and looks for the variable in the local scope afterwards. The random tests set the
// generator word in app, which both requests advance, and also call the arithmetic directly with
// chosen values.
class StringTags : public TagRequest {};

struct PageCase {
    std::string page;
    std::string expected;
};

// Positions start at 1: SUBSTRING of abcdef from 2 for 3 gives bcd. A count past the end stops at
// the end, and a negative one makes LEFT and RIGHT return the whole text, but a count that is no
// number returns nothing. SUBSTRING gives nothing from start 0, yet the whole text when the start
// lies past the end.
TEST_F(StringTags, TransformTheirText)
{
    PutLocal("v", "aBc");
    // REPLACE ignores letter case and LOCATE does not. POSITION picks one match by its number: 2
    // changes the middle letter of aAa, while 4 finds no such match and changes nothing. The trims
    // take blanks but leave tabs. ISALPHA overlooks trailing blanks, not leading ones, and accepts
    // unaccented letters only.
    const std::vector<PageCase> cases = {
        {"<@LENGTH STR=''>", "0"},
        {"<@LENGTH STR=abc>", "3"},
        // Both pairs of quotes go, so neither is counted.
        {"<@LENGTH STR=\"'abc'\">", "3"},
        {"<@LENGTH \"<@VAR v>\">", "3"},
        {"<@UPPER STR='<@VAR v>'>", "ABC"},
        {"<@LOWER <@VAR v>>", "abc"},
        {"<@LEFT STR=abc NUMCHARS=2>", "ab"},
        {"<@LEFT abc 9>", "abc"},
        {"<@LEFT abc -1>", "abc"},
        {"<@LEFT abc x>", ""},
        {"<@RIGHT STR=abcde NUMCHARS=2>", "de"},
        {"<@RIGHT abcde 9>", "abcde"},
        {"<@RIGHT abcde -2>", "abcde"},
        {"<@SUBSTRING STR=abcdef START=2 NUMCHARS=3>", "bcd"},
        {"<@SUBSTRING abc 1 10>", "abc"},
        {"<@SUBSTRING abc 2 3>", "bc"},
        {"<@SUBSTRING abc 0 3>", ""},
        {"<@SUBSTRING abc 2 0>", ""},
        {"<@SUBSTRING abc 9 1>", "abc"},
        {"<@REPLACE STR=aAa FINDSTR=A REPLACESTR=x>", "xxx"},
        {"<@REPLACE STR=aAa FINDSTR=A REPLACESTR=x POSITION=2>", "axa"},
        {"<@REPLACE STR=aAa FINDSTR=A REPLACESTR=x POSITION=4>", "aAa"},
        {"<@REPLACE STR=aAa FINDSTR=A REPLACESTR=x POSITION=-1>", "aAa"},
        // The replacement is never searched again.
        {"<@REPLACE STR=ab FINDSTR=a REPLACESTR=aa>", "aab"},
        {"<@REPLACE STR='a.b.c' FINDSTR='.' REPLACESTR=''>", "abc"},
        {"<@REPLACE STR=abc FINDSTR='' REPLACESTR=x>", "abc"},
        {"<@LOCATE STR=abc FINDSTR=b>", "2"},
        {"<@LOCATE abc B>", "0"},
        {"<@LOCATE abc ''>", "0"},
        {"<@LOCATE '' b>", "0"},
        {"<@TRIM STR=' a b '>", "a b"},
        {"<@TRIM STR='\ta b\t'>", "\ta b\t"},
        {"<@RTRIM STR='  a  '>", "  a"},
        {"<@LTRIM STR='  a  '>", "a  "},
        {"<@URLENCODE STR='a b&c'>", "a%20b%26c"},
        {"<@URLENCODE STR='A-z_9'>", "A%2Dz%5F9"},
        {"<@KEEP STR=a1b2 CHARS=0123456789>", "12"},
        {"<@OMIT STR=a1b2 CHARS=0123456789>", "ab"},
        {"<@KEEP STR=a1b2 CHARS=''>", "a1b2"},
        {"<@OMIT a1b2 ''>", "a1b2"},
        {"<@CHAR CODE=65>", "A"},
        {"<@CHAR 256>", ""},
        {"<@CHAR 0>", ""},
        {"<@CHAR -1>", ""},
        {"<@ASCII CHAR=A>", "65"},
        {"<@ASCII ''>", "0"},
        {"<@ASCII '\xE9t\xE9'>", "233"},
        {"<@ISALPHA STR='abc '>", "1"},
        {"<@ISALPHA STR=' abc'>", "0"},
        {"<@ISALPHA STR=''>", "0"},
        {"<@ISALPHA STR='   '>", "1"},
        {"<@ISALPHA STR='ab1'>", "0"},
        {"<@ISALPHA STR='\xE9t\xE9'>", "0"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    // Bad counts, starts and codes are answered in the output alone and log no error.
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(StringTags, UnusedOperandsAreNeverExpanded)
{
    // Nothing to take: STR, with the tags in it, is left alone.
    EXPECT_EQ("", Expand("<@LEFT STR='<@ASSIGN NAME=left VALUE=1 SCOPE=local>abc' NUMCHARS=0>"));
    // With no text to search, FINDSTR is not needed and its tag does not run.
    EXPECT_EQ("", Expand("<@REPLACE STR='' FINDSTR='<@ASSIGN NAME=find VALUE=1 SCOPE=local>'>"));
    EXPECT_EQ("<none>", Local("left"));
    EXPECT_EQ("<none>", Local("find"));
    // The same operand with a count of 2 does run its tag, which shows that the variable was
    // missing above because STR was skipped.
    EXPECT_EQ("ab", Expand("<@LEFT STR='<@ASSIGN NAME=left VALUE=1 SCOPE=local>abc' NUMCHARS=2>"));
    EXPECT_EQ("1", Local("left"));
}

TEST_F(StringTags, OnlyCharEscapesTheDefaultHtmlEncoding)
{
    // The same character comes out raw from @CHAR and encoded from @LOWER. It is encoded once, at
    // the outer tag, or the ampersand would be encoded too.
    EXPECT_EQ("<|&lt;", Expand("<@CHAR 60>|<@LOWER STR='<@CHAR 60>'>", kExpandNormal, true));
}

TEST_F(StringTags, RestrictedModeLeavesAllButCryptAndHtml)
{
    const std::vector<std::string> declined = {
        "<@LENGTH abc>",  "<@UPPER abc>",    "<@LOWER abc>",        "<@LEFT abc 1>",
        "<@RIGHT abc 1>", "<@SUBSTRING abc 1 1>", "<@REPLACE abc a b>", "<@LOCATE abc b>",
        "<@TRIM abc>",    "<@RTRIM abc>",    "<@LTRIM abc>",        "<@URLENCODE abc>",
        "<@OMIT abc a>",  "<@KEEP abc a>",   "<@RANDOM>",           "<@CHAR 65>",
        "<@ASCII a>",     "<@ISALPHA abc>",
    };
    for (const std::string& page : declined)
        EXPECT_EQ(page, Expand(page, kExpandRestricted)) << page;
    EXPECT_EQ("abc|@HTML: status unknown.", Expand("<@CRYPT abc>|<@HTML>", kExpandRestricted));
}

TEST_F(StringTags, CryptGivesItsInputBackAndHtmlItsFixedText)
{
    PutLocal("v", "secret text");
    EXPECT_EQ("abc", Expand("<@CRYPT abc>"));
    // The text may stand first or be named NONE; a key after it does not change the result.
    EXPECT_EQ("abc", Expand("<@CRYPT NONE=abc key>"));
    EXPECT_EQ("secret text", Expand("<@CRYPT '<@VAR v>' key>"));
    // The second attribute runs and is dropped.
    EXPECT_EQ("x", Expand("<@CRYPT x \"'<@ASSIGN NAME=key VALUE=k SCOPE=local>'\">"));
    EXPECT_EQ("k", Local("key"));
    EXPECT_EQ("", Expand("<@CRYPT>"));
    EXPECT_EQ("@HTML: status unknown.", Expand("<@HTML>"));
    EXPECT_EQ("@HTML: status unknown.", Expand("<@HTML anything at all>"));
}

TEST_F(StringTags, RandomFollowsTheSharedGeneratorWord)
{
    // From the word 1 the generator gives 41, 18467, 6334, 26500.
    app.randomState = 1;
    EXPECT_EQ("41,18467", Expand("<@RANDOM>,<@RANDOM>"));
    // Fixed bounds still advance the word; the other request goes on with
    // the same sequence.
    EXPECT_EQ("5", Expand("<@RANDOM LOW=5 HIGH=5>"));
    // The upper bound equals the generator's largest value, so the fourth number comes through
    // unscaled. The third, 6334, was used up by the fixed bounds.
    CText page = Text("<@RANDOM HIGH=32767>");
    other.ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, false, false, false);
    EXPECT_EQ("26500", Str(page));

    // Bounds in the wrong order are swapped and both ends are included.
    for (int i = 0; i < 50; ++i) {
        const int value = std::stoi(Expand("<@RANDOM LOW=10 HIGH=1>"));
        EXPECT_GE(value, 1);
        EXPECT_LE(value, 10);
    }
}

// Passing r directly reaches both ends of a range: 0 must give the lower bound and 32767 the upper
// one.
TEST_F(StringTags, RandomBoundsAsRead)
{
    struct Case {
        const char* low;
        const char* high;
        int32_t r;
        uint32_t expected;
    };
    // A missing bound leaves the full range of 0 to 32767, but a lone minus as the upper bound
    // reads as 0. In the row with a blank before -3, that bound becomes the upper one once the two
    // are ordered, so r 0 gives 5 and r 32767 gives 2147483647.
    const Case cases[] = {
        {"", "", 0, 0},
        {"", "", 32767, 32767},
        {"", "", 12345, 12345},
        {"10", "1", 0, 1},
        {"10", "1", 32767, 10},
        {"5", "5", 32767, 5},
        // A leading minus, or one right after the digits, reads as 0.
        {"-3", "0", 32767, 0},
        {"5-", "0", 32767, 0},
        {"-", "", 32767, 32767},
        {"", "-", 32767, 0},
        // A sign after blanks leaves a negative number: the largest one.
        {" -3", "5", 0, 5},
        {" -3", "5", 32767, 2147483647},
        {"x", "4", 32767, 4},
        {"0", "2147483647", 32767, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RandomBetween(CText(c.low), CText(c.high), c.r))
            << c.low << " " << c.high << " " << c.r;
    // The word is advanced first and read afterwards: 1 becomes 214013 + 2531011 = 2745024, and
    // its bits from 16 up give 41.
    EXPECT_EQ(41, RandomValueOf(AdvanceRandomState(1)));
    // The word wraps at 32 bits.
    EXPECT_EQ(static_cast<int32_t>(0x7FFFFFFFu * 214013u + 2531011u), AdvanceRandomState(0x7FFFFFFF));
}

}  // namespace
