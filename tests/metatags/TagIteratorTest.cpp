#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"

namespace {

class TagIteratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadKeywordTexts(); }
};

std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// Every tag the scanner finds when each one is kept (the scan goes on one
// character after the tag's start, as the driver's does after a declined
// tag), written as "start+length:word0|word1|...".
std::string ScanAll(const std::string& input)
{
    CText text;
    text.AssignBytes(input.data(), static_cast<uint32_t>(input.size()));
    CTagIterator tag(&text);
    std::string result;
    while (tag.NextTag()) {
        if (!result.empty())
            result += " ";
        result += std::to_string(tag.GetPosition()) + "+" + std::to_string(tag.tagLength) + ":";
        for (int32_t i = 0; i < tag.wordCount; ++i) {
            CText word;
            EXPECT_TRUE(tag.GetWord(i, &word));
            result += (i > 0 ? "|" : "") + Str(word);
        }
        EXPECT_EQ(Str(tag.name), result.substr(result.rfind(':') + 1, tag.name.GetCharCount()));
    }
    return result;
}

std::string Words(int count)
{
    std::string s = "<@X";
    for (int i = 1; i < count; ++i)
        s += " w" + std::to_string(i);
    return s + ">";
}

TEST_F(TagIteratorTest, ScannerRulesTable)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a <@VAR x> b", "2+8:@VAR|x"},
        {"<@A>", "0+4:@A"},
        {"<@A \t\r\n>", "0+8:@A"},
        {"<@A  b   c >", "0+12:@A|b|c"},
        {"<@A b>c>", "0+6:@A|b"},
        {"</@IF>", "0+6:/@IF"},
        {"<@VAR x>tail<@CRLF>", "0+8:@VAR|x 12+7:@CRLF"},
        // Quotes keep blanks and '>' in the word and stay in it.
        {"<@V N=\"a b>c\">", "0+14:@V|N=\"a b>c\""},
        {"<@V N='a b'>", "0+12:@V|N='a b'"},
        // Single and double quotes alternate as they nest.
        {"<@V N=\"x 'y z' w\">", "0+18:@V|N=\"x 'y z' w\""},
        {"<@V N='x \"y z\" w'>", "0+18:@V|N='x \"y z\" w'"},
        // An apostrophe alone in a double-quoted value opens a further level:
        // the tag never ends and the scan stops there.
        {"<@V NAME=\"it's\"> <@CRLF>", ""},
        {"ok <@CRLF> <@V NAME=\"it's\"> <@CRLF>", "3+7:@CRLF"},
        // Brackets keep blanks and '>'.
        {"<@V a[1, >2]>", "0+13:@V|a[1, >2]"},
        // A nested tag is one word; its '>' does not end the outer tag. The
        // scan then finds the inner tag one character after the outer start.
        {"<@IF VALUE=<@VAR NAME=x SCOPE=y>>",
         "0+33:@IF|VALUE=<@VAR NAME=x SCOPE=y> 11+21:@VAR|NAME=x|SCOPE=y"},
        {"<@A </@B c> d>", "0+14:@A|</@B c>|d 4+7:/@B|c"},
        // Variable references.
        {"@@name.", "0+6:@VAR|name"},
        {"@@scope$name_1 x", "0+14:@VAR|scope$name_1"},
        {"@@a[1, 2] rest", "0+9:@VAR|a[1, 2]"},
        {"@@a=b", "0+5:@VAR|a=b"},
        {"@@ x", "0+2:@VAR|"},
        {"@@a]", "0+3:@VAR|a"},
        {"@@a'b", "0+3:@VAR|a"},
        {"x@@y", "1+3:@VAR|y"},
        {"@@@b", "0+2:@VAR| 1+3:@VAR|b"},
        // Not tags.
        {"a@b <b> < @c <x@", ""},
        // Malformed: no '>' before the end, or a reference at the very end.
        {"<@A b", ""},
        {"<@A ", ""},
        {"<@", ""},
        {"@@", ""},
        {"x <@A [>", ""},
        {"x <@A <@B>", ""},
        // Characters that mean nothing where they stand stay in the word;
        // any white space separates words.
        {"<@A b]c>", "0+8:@A|b]c"},
        {"<@A a<b>", "0+8:@A|a<b"},
        {"<@A =x y==z>", "0+12:@A|=x|y==z"},
        {"<@A\vb\fc\r\n>", "0+10:@A|b|c"},
        {"<@A b=1 'c'>", "0+12:@A|b=1|'c'"},
        // 32 words parse, 33 do not.
        {Words(32), "0+" + std::to_string(Words(32).size()) + ":@X|w1|w2|w3|w4|w5|w6|w7|w8|w9|w10|"
                        "w11|w12|w13|w14|w15|w16|w17|w18|w19|w20|w21|w22|w23|w24|w25|w26|w27|w28|"
                        "w29|w30|w31"},
        {Words(33), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanAll(c.input), c.expected) << "input: " << c.input;
}

TEST_F(TagIteratorTest, LongQuotedValuesEndAtTheirClosingQuoteWherever)
{
    // A quoted value is read eight bytes at a time up to its next quote:
    // every quote must be found wherever it falls in its eight bytes, and
    // nothing but a quote counts inside one.
    const std::string inside = " [<@X a=1>]=> ";
    for (size_t pad = 0; pad < 20; ++pad) {
        const std::string run(pad, 'a');
        const std::string value = "\"" + run + "'" + inside + run + "'" + run + "\"";
        const std::string tag = "<@V N=" + value + " M=" + run + ">";
        // The scan goes on inside it, and finds the tag in the value.
        EXPECT_EQ("0+" + std::to_string(tag.size()) + ":@V|N=" + value + "|M=" + run + " " +
                      std::to_string(tag.find("<@X")) + "+8:@X|a=1",
                  ScanAll(tag + run))
            << pad;
        // A value whose quote never closes leaves the tag unread.
        EXPECT_EQ("", ScanAll("<@V N='" + run + inside + run + ">" + run)) << pad;
    }
}

// The plain tags are read by a fast reader of their own; wherever it reads a
// tag it must read it as the full grammar does, quoted parts included.
TEST_F(TagIteratorTest, ThePlainReaderReadsEveryTagAsTheFullGrammar)
{
    const std::vector<std::string> inputs = {
        "<@ASSIGN NAME=v1 SCOPE=local VALUE=\"Zarvo comparison page\">",
        "<@V N=\"a b>c\" M='x=y' 'q'>", "<@V N=\"\"''>", "<@V N=\"a\"\"b\" >",
        "<@V N=\"x 'y z' w\">", "<@V N='x \"y z\" w'>", "<@V NAME=\"it's\"> <@CRLF>",
        "<@V N=\"<b>bold?</b>\" E=x>", "<@V N=\"a[1,2]\" b=[1]>", "<@V N=\"<@VAR x>\">",
        "<@V N=\"open>", "<@V N=\"a\"b=c d>", "<@A b=1 'c'>", "<@A  b   c >", "<@A =x y==z>",
        "<@X" + Words(31).substr(3, Words(31).size() - 4) + " \"q r\">", "<@V\tN=\"a\tb\"\r\n>",
    };
    for (const std::string& input : inputs)
        for (uint32_t k = 0; k < input.size(); ++k)
            EXPECT_TRUE(CTagIterator::PlainReadAgrees(input.data(), k,
                                                      static_cast<uint32_t>(input.size())))
                << input << " at " << k;
}

TEST_F(TagIteratorTest, MalformedTagEndsTheScanWithoutMovingThePosition)
{
    CText text("<@A> <@B");
    CTagIterator tag(&text);
    ASSERT_TRUE(tag.NextTag());
    EXPECT_EQ(tag.GetPosition(), 0u);
    EXPECT_FALSE(tag.NextTag());
    EXPECT_EQ(tag.GetPosition(), 1u);  // one past the kept tag, not the malformed one
    EXPECT_TRUE(tag.name.IsEmpty());
}

TEST_F(TagIteratorTest, EqualsOnlyCountsAtTheTopLevel)
{
    CText text("<@X a=1 \"b=2\" c[i=1] <@V d=1> @@e=f>");
    CTagIterator tag(&text);
    ASSERT_TRUE(tag.NextTag());
    ASSERT_EQ(tag.wordCount, 6);
    EXPECT_TRUE(tag.HasEquals(1));
    EXPECT_FALSE(tag.HasEquals(2));
    EXPECT_FALSE(tag.HasEquals(3));
    EXPECT_FALSE(tag.HasEquals(4));
    EXPECT_TRUE(tag.HasEquals(-1));
    EXPECT_FALSE(tag.HasEquals(6));
    EXPECT_FALSE(tag.HasEquals(-7));
}

TEST_F(TagIteratorTest, GetAttributeByNameAndPosition)
{
    struct Case {
        const char* tag;
        const char* name;
        int32_t position;
        bool unquote;
        const char* expected;  // null: not found
    };
    const Case cases[] = {
        {"<@VAR NAME=x SCOPE=local>", "scope", 0, false, "local"},
        {"<@VAR name=x SCOPE=local>", "NAME", 0, false, "x"},
        {"<@VAR NAMEX=1 NAME=2>", "NAME", 0, false, "2"},
        {"<@VAR NAMEX=1>", "NAME", 0, false, nullptr},
        {"<@VAR NAME>", "NAME", 0, false, nullptr},
        {"<@VAR NAME=>", "NAME", 0, false, ""},
        {"<@VAR a=1=2>", "a", 0, false, "1=2"},
        // A positional word at the position is returned whole, whatever the name.
        {"<@VAR first NAME=2>", "NAME", 1, false, "first"},
        {"<@VAR first NAME=2>", "", 1, false, "first"},
        {"<@VAR a b c>", "X", -1, false, "c"},
        {"<@VAR a b c>", "X", -3, false, "a"},
        // A named word at the position: its own name, any name when none is
        // asked, else the lookup by name.
        {"<@X A=1 B=2>", "a", 1, false, "1"},
        {"<@X A=1 B=2>", "", 2, false, "2"},
        {"<@X A=1 B=2>", "B", 1, false, "2"},
        {"<@X A=1 B=2>", "C", 1, false, nullptr},
        {"<@X A=1>", "A", 5, false, "1"},
        {"<@X A=1>", "", 5, false, nullptr},
        // Word 0 (the name) is never an attribute.
        {"<@X a>", "", -2, false, nullptr},
        {"<@X=1 a>", "@X", 0, false, nullptr},
        // One pair of outer quotes goes with unquote.
        {"<@X V=\"a b\">", "V", 0, true, "a b"},
        {"<@X V=\"a b\">", "V", 0, false, "\"a b\""},
        {"<@X V=''x''>", "V", 0, true, "'x'"},
        {"<@X V='x\">", "V", 0, true, nullptr},  // malformed: quotes never close
        {"<@X V=\"\">", "V", 0, true, ""},
        {"<@X V=\">", "V", 0, true, nullptr},
        {"<@X 'p q'>", "", 1, true, "p q"},
        {"<@X \"a=b\">", "a", 0, false, nullptr},
        {"<@X \"a=b\">", "a", 1, false, "\"a=b\""},
        {"<@X a[x=1]=5>", "", 1, false, "5"},
        {"@@a[1,2]", "NAME", 1, false, "a[1,2]"},
        {"<@X V=<@VAR NAME=y>>", "v", 0, false, "<@VAR NAME=y>"},
        // Only a word whose first '=' follows the name can hold it, whatever
        // the length of the name and the other words.
        {"<@X NAME=x>", "ENCODING", 0, false, nullptr},
        {"<@X A=1 encoding='x y'>", "ENCODING", 0, true, "x y"},
        {"<@X ENCODING==x>", "ENCODING", 0, false, "=x"},
        {"<@X ENCODINGS=1 ENCODING=2>", "ENCODING", 0, false, "2"},
        {"<@X 'ENCODING=1'>", "ENCODING", 0, false, nullptr},
        {"<@X ABCDEFGHIJKLMNOPQRSTUVWXYZ01234=5>", "abcdefghijklmnopqrstuvwxyz01234", 0, false,
         "5"},
        {"<@X ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=5>", "abcdefghijklmnopqrstuvwxyz0123456789", 0,
         false, "5"},
        {"<@X ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=5>", "abcdefghijklmnopqrstuvwxyz012345678", 0,
         false, nullptr},
        {"@@a=b", "a", 0, false, "b"},
    };
    for (const Case& c : cases) {
        CText text(c.tag);
        CTagIterator tag(&text);
        CText out("untouched");
        const bool parsed = tag.NextTag();
        const bool found = parsed && tag.GetAttribute(c.name, c.position, &out, c.unquote);
        SCOPED_TRACE(std::string(c.tag) + " name=" + c.name + " pos=" + std::to_string(c.position));
        if (c.expected == nullptr) {
            EXPECT_FALSE(found);
            EXPECT_EQ(Str(out), "untouched");
        } else {
            EXPECT_TRUE(found);
            EXPECT_EQ(Str(out), c.expected);
        }
        if (parsed && c.position == 0) {
            // The driver's lookup, which reads the value in place, agrees
            // with the lookup by name that unquotes.
            CText unquoted;
            const bool byName = tag.GetAttribute(c.name, 0, &unquoted, true);
            const char* value = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(tag.FindAttributeValue(c.name, static_cast<uint32_t>(std::strlen(c.name)),
                                             &value, &length),
                      byName);
            if (byName) {
                EXPECT_EQ(std::string(value, length), Str(unquoted));
            }
        }
    }
}

TEST_F(TagIteratorTest, GetWordCountsFromEitherEndAndLeavesOutputOnMiss)
{
    CText text("<@X a B=c>");
    CTagIterator tag(&text);
    ASSERT_TRUE(tag.NextTag());
    CText out;
    EXPECT_TRUE(tag.GetWord(0, &out));
    EXPECT_EQ(Str(out), "@X");
    EXPECT_TRUE(tag.GetWord(-1, &out));
    EXPECT_EQ(Str(out), "B=c");
    EXPECT_TRUE(tag.GetWord(-3, &out));
    EXPECT_EQ(Str(out), "@X");
    out.AssignString("keep");
    EXPECT_FALSE(tag.GetWord(3, &out));
    EXPECT_FALSE(tag.GetWord(-4, &out));
    EXPECT_EQ(Str(out), "keep");
}

struct BlockCase {
    std::string input;       // the opening tag is the first tag of the input
    bool found;
    std::string body;
    uint32_t tagLength;      // after the call
    std::string textAfter;   // the whole text after the call
};

TEST_F(TagIteratorTest, ExtractBlockBodyTable)
{
    const std::vector<BlockCase> cases = {
        // CR LF after the opening tag and after the closing word both go.
        {"<@C>\r\nbody\r\n</@C>\r\nafter", true, "body\r\n", 17,
         "<@C>\r\nbody\r\n</@C>after"},
        {"<@C>\nbody</@C>\nafter", true, "body", 14, "<@C>\nbody</@C>after"},
        {"<@C>\rbody</@C>\rafter", true, "body", 14, "<@C>\rbody</@C>after"},
        // Only one CR then one LF.
        {"<@C>\r\r\nbody</@C>\n\nafter", true, "\r\nbody", 16, "<@C>\r\r\nbody</@C>\nafter"},
        {"<@C>\n\rbody</@C>", true, "\rbody", 15, "<@C>\n\rbody</@C>"},
        {"<@C></@C>", true, "", 9, "<@C></@C>"},
        // A nested block of the same name is kept whole.
        {"<@IF a>x<@IF b>y</@IF>z</@IF>w", true, "x<@IF b>y</@IF>z", 29,
         "<@IF a>x<@IF b>y</@IF>z</@IF>w"},
        // Names that only begin with the block's name do not count.
        {"<@IF a><@IFEQUAL b c>y</@IFEQUAL></@IF>", true, "<@IFEQUAL b c>y</@IFEQUAL>", 39,
         "<@IF a><@IFEQUAL b c>y</@IFEQUAL></@IF>"},
        // Any non-letter ends the name: a digit still closes the block.
        {"<@FOR>a</@FOR2>b", true, "a", 15, "<@FOR>a</@FOR2>b"},
        {"<@rows>a</@ROWS x>", true, "a", 18, "<@rows>a</@ROWS x>"},
        // No closing word, or a malformed one: nothing changes.
        {"<@C>body</@CX>", false, "", 4, "<@C>body</@CX>"},
        {"<@C>body", false, "", 4, "<@C>body"},
        {"<@C>body</@C", false, "", 4, "<@C>body</@C"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.input);
        CText text;
        text.AssignBytes(c.input.data(), static_cast<uint32_t>(c.input.size()));
        CTagIterator tag(&text);
        ASSERT_TRUE(tag.NextTag());
        CText body("untouched");
        EXPECT_EQ(tag.ExtractBlockBody(&body), c.found);
        if (c.found)
            EXPECT_EQ(Str(body), c.body);
        else
            EXPECT_EQ(Str(body), "untouched");
        EXPECT_EQ(tag.tagLength, c.tagLength);
        EXPECT_EQ(Str(text), c.textAfter);
    }
}

TEST_F(TagIteratorTest, NextTagWithArgsAndPrefixSearches)
{
    CText text("<@A x> <@IFEQUAL 'one two' \"b\" c> <@IFEMPTY q> <@IF z>");
    CTagIterator tag(&text);
    CText a1("junk"), a2("junk"), a3("junk");
    ASSERT_TRUE(tag.NextTagWithArgs(&a1, &a2));
    EXPECT_EQ(Str(a1), "x");
    EXPECT_EQ(Str(a2), "");

    CText prefix("@ife");
    ASSERT_TRUE(tag.FindTagByPrefixWithArgs(&prefix, &a1, &a2, &a3));
    EXPECT_EQ(Str(prefix), "@IFEQUAL");
    EXPECT_EQ(Str(a1), "one two");
    EXPECT_EQ(Str(a2), "b");
    EXPECT_EQ(Str(a3), "c");

    // Names shorter than the prefix never match.
    CText longPrefix("@IFEMPTYX");
    EXPECT_FALSE(tag.FindTagByPrefix(&longPrefix));
    EXPECT_EQ(Str(longPrefix), "@IFEMPTYX");

    tag.Rewind();
    CText wanted("@if");
    ASSERT_TRUE(tag.FindTag(&wanted));
    EXPECT_EQ(Str(tag.name), "@IF");
    EXPECT_FALSE(tag.FindTag(&wanted));
}

TEST_F(TagIteratorTest, SetPositionSearchesFromTheOffsetItself)
{
    CText text("<@A><@B>");
    CTagIterator tag(&text);
    tag.SetPosition(4);
    ASSERT_TRUE(tag.NextTag());
    EXPECT_EQ(Str(tag.name), "@B");
    EXPECT_EQ(tag.tagStart, text.GetString() + 4);
    // Without SetPosition the search goes on one character after the tag.
    EXPECT_FALSE(tag.NextTag());
    tag.SetPosition(100);
    EXPECT_FALSE(tag.NextTag());
}

TEST_F(TagIteratorTest, ConditionalTagsAndIfBranch)
{
    const std::string input =
        "<@IF x>a<@IF y>b<@ELSE>c</@IF>"   // nested block with its own else
        "<@IF q TRUE=1 FALSE=0>"           // one-line form opens nothing
        "d<@ELSEIF z>e<@ELSE>f</@IF>g";
    CText text(input.c_str());
    CTagIterator tag(&text);
    CText a1, a2;
    uint32_t elseStart = 0, elseLength = 99, endStart = 0, endLength = 0;
    ASSERT_TRUE(tag.FindIfBranch(&a1, &a2, &elseStart, &elseLength, &endStart, &endLength));
    EXPECT_EQ(elseStart, input.find("<@ELSEIF"));
    EXPECT_EQ(elseLength, 11u);
    EXPECT_EQ(endStart, input.rfind("</@IF>"));
    EXPECT_EQ(endLength, 6u);

    tag.Rewind();
    EXPECT_EQ(tag.NextConditionalTag(&a1, &a2), CTagIterator::kCondIf);
    EXPECT_EQ(Str(a1), "x");
    EXPECT_EQ(tag.NextConditionalTag(&a1, &a2), CTagIterator::kCondIf);
    EXPECT_EQ(tag.NextConditionalTag(&a1, &a2), CTagIterator::kCondElse);
    EXPECT_EQ(tag.NextConditionalTag(&a1, &a2), CTagIterator::kCondEndIfBlock);

    CText unclosed("<@IFEMPTY a>x<@ELSE>y");
    CTagIterator open(&unclosed);
    elseLength = 99;
    EXPECT_FALSE(open.FindIfBranch(&a1, &a2, &elseStart, &elseLength, &endStart, &endLength));
    EXPECT_EQ(elseStart, 13u);
    EXPECT_EQ(elseLength, 7u);

    CText words("<@ENDIF> </@IFEQUAL> <@ELSEIFEMPTY> <@ELSEIFEQUAL> <@ifequal> <@other>");
    CTagIterator codes(&words);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondEndIf);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondEndIfEqual);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondElseIfEmpty);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondElseIfEqual);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondIfEqual);
    EXPECT_EQ(codes.NextConditionalTag(&a1, &a2), CTagIterator::kCondNone);
}

TEST_F(TagIteratorTest, CuttingTheTextAroundATag)
{
    CText before("abc<@EXIT>\r\ndef");
    CTagIterator cutBefore(&before);
    ASSERT_TRUE(cutBefore.NextTag());
    cutBefore.CutTextBeforeTag();
    EXPECT_EQ(Str(before), "<@EXIT>\r\ndef");
    EXPECT_EQ(cutBefore.GetPosition(), 0u);
    EXPECT_EQ(cutBefore.tagStart, before.GetString());
    EXPECT_EQ(cutBefore.wordCount, 0);

    CText after("abc<@EXIT x>\r\ndef<@A>");
    CTagIterator cutAfter(&after);
    ASSERT_TRUE(cutAfter.NextTag());
    cutAfter.CutTextAfterTag();
    EXPECT_EQ(Str(after), "abc<@EXIT x>");
    EXPECT_EQ(cutAfter.wordCount, 0);
    EXPECT_FALSE(cutAfter.NextTag());

    const char* inputs[][2] = {
        {"<@B>\r\nx", "<@B>x"}, {"<@B>\nx", "<@B>x"}, {"<@B>\rx", "<@B>x"},
        {"<@B>\n\rx", "<@B>\rx"}, {"<@B>", "<@B>"},
    };
    for (const auto& pair : inputs) {
        CText text(pair[0]);
        CTagIterator tag(&text);
        ASSERT_TRUE(tag.NextTag());
        tag.DropLineEndAfterTag();
        EXPECT_EQ(Str(text), pair[1]);
    }
}

TEST_F(TagIteratorTest, EmptyOrMissingTextHasNoTags)
{
    CText none;
    CTagIterator a(&none);
    EXPECT_FALSE(a.NextTag());
    CText emptied("x");
    emptied.Replace(0, 1, nullptr, 0);  // stored length 1, no characters
    CTagIterator b(&emptied);
    EXPECT_FALSE(b.NextTag());
    CTagIterator c(nullptr);
    EXPECT_FALSE(c.NextTag());
    CText out("keep");
    EXPECT_FALSE(c.GetAttribute("A", 1, &out, true));
    EXPECT_FALSE(c.ExtractBlockBody(&out));
}

TEST_F(TagIteratorTest, WordsStayValidWhenTheTextMoves)
{
    CText text("<@X NAME=value>");
    CTagIterator tag(&text);
    ASSERT_TRUE(tag.NextTag());
    // Growing the text far beyond its buffer moves it.
    text.AppendString(std::string(10000, 'z').c_str());
    CText out;
    ASSERT_TRUE(tag.GetAttribute("NAME", 0, &out, false));
    EXPECT_EQ(Str(out), "value");
    // A text cut under the tag no longer yields its words.
    text.AssignString("<@X");
    out.AssignString("keep");
    EXPECT_FALSE(tag.GetAttribute("NAME", 0, &out, false));
    EXPECT_EQ(Str(out), "keep");
}

}  // namespace
