/*
 * Checks TFormatSpec, which turns an input text into formatted output by a spec string, and
 * SplitQuotedFields, which cuts a text into fields. The formatting tests are tables of a spec, an
 * input and either the expected text or the expected result code. CheckAll walks such a table and
 * hands its rows to Format, which builds a TFormatSpec, runs it on a fresh buffer and passes back
 * the code and the text. Checks on buffer size, null arguments or the reported length give Format
 * a size or call TFormatSpec directly. Rows share no state, so their order within a table does not
 * matter.
 */
#include "metatags/OutputFormat.h"

#include <string>
#include <vector>

#include "Utf8Locale.h"

namespace {

using OutputFormatTest = Utf8LocaleTest;

// Formats input by spec (with inputFormat, may be null) into a buffer of
// size bytes; the result code, and the output in *out.
int32_t Format(const char* spec, const std::string& input, std::string* out,
               const char* inputFormat = nullptr, size_t size = 0)
{
    // The input format matters only to the datetime category, which is rejected without one; the
    // other tables leave it null.
    TFormatSpec format(spec, inputFormat);
    // Size 0 asks for the default, twice the input plus 64 bytes, which leaves room for
    // separators, sign texts and padding. The fill byte is not zero, so the terminator in the
    // buffer can only come from the formatter.
    std::vector<char> buffer(size != 0 ? size : 2 * input.size() + 64, '\x7f');
    const int32_t result = format.Format(buffer.data(), buffer.size(), input.c_str());
    // After a failure the buffer is not read, as it may hold no terminated text; the caller gets
    // an empty string instead.
    out->assign(result == TFormatSpec::kDone ? buffer.data() : "");
    return result;
}

// One table row. The members are filled by position, so a row that needs inputFormat must also
// give a code. The datetime rows with an expected text put 0 there, and it is then ignored.
struct Case {
    const char* spec;
    std::string input;
    const char* expected;  // null: the result is `code`
    int32_t code = TFormatSpec::kDone;
    const char* inputFormat = nullptr;
};

void CheckAll(const std::vector<Case>& cases)
{
    // The failure messages name spec and input, because a failing row could not otherwise be told
    // from its neighbours in the table.
    for (const Case& c : cases) {
        std::string out;
        const int32_t result = Format(c.spec, c.input, &out, c.inputFormat);
        // The code is checked along with the text: Format also hands back an empty string on
        // failure, so a row that expects "" would otherwise pass when formatting failed.
        if (c.expected != nullptr) {
            EXPECT_EQ(TFormatSpec::kDone, result) << c.spec << " on " << c.input;
            EXPECT_EQ(c.expected, out) << c.spec << " on " << c.input;
        } else {
            EXPECT_EQ(c.code, result) << c.spec << " on " << c.input;
        }
    }
}

TEST_F(OutputFormatTest, SplitQuotedFields)
{
    // A backslash makes the next character plain text, so a\,b,c has two fields, and inside one
    // kind of quote the other kind is plain text. An unclosed quote or a backslash at the end
    // fails the whole split.
    const struct {
        const char* source;
        // An empty list can stand for failure because no successful split gives zero fields: even
        // an empty source yields one empty field.
        std::vector<std::string> fields;  // empty: -1
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"", {""}},
        {",,", {"", "", ""}},
        {"a\\,b,c", {"a,b", "c"}},
        {"'a,b',c", {"a,b", "c"}},
        {"\"it's\",x", {"it's", "x"}},
        {"'say \"hi\"'", {"say \"hi\""}},
        {"\\'x", {"'x"}},
        {"'open,x", {}},
        {"x\\", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> fields;
        const int32_t count = SplitQuotedFields(&fields, c.source, ',');
        // On failure only the count is compared; what the vector then holds is left open.
        if (c.fields.empty()) {
            EXPECT_EQ(-1, count) << c.source;
        } else {
            EXPECT_EQ(int32_t(c.fields.size()), count) << c.source;
            EXPECT_EQ(c.fields, fields) << c.source;
        }
    }
}

TEST_F(OutputFormatTest, CategoriesAcceptAndRejectFormats)
{
    // A number spec has exactly eight fields: group sizes, separator, count of decimals, point
    // text, then the texts before and after a positive number and before and after a negative one.
    // Group sizes run from 1 to 126, at most fifteen of them, with "*" allowed only at the end. A
    // text field holds at most 15 characters. Preset names and category names match in either
    // letter case, but only as whole words.
    const struct {
        const char* spec;
        const char* inputFormat;
        int32_t category;
    } cases[] = {
        {"case:upper", nullptr, TFormatSpec::kCategoryCase},
        {"CASE:Upper", nullptr, TFormatSpec::kCategoryCase},
        {"case:word", nullptr, TFormatSpec::kCategoryCase},
        {"case:uppercase", nullptr, -1},
        {"datetime:%Y", "datetime:%m", TFormatSpec::kCategoryDateTime},
        {"DateTime:%Y", "DATETIME:%m", TFormatSpec::kCategoryDateTime},
        {"datetime:%Y", nullptr, -1},      // needs an input format
        {"datetime:%Y", "%m", -1},         // ... of the datetime category
        {"datetime:http", "datetime:%Y", TFormatSpec::kCategoryDateTime},
        {"misc:x", nullptr, -1},
        {"text:x", nullptr, -1},
        {"tel:us-short", nullptr, TFormatSpec::kCategoryTelephone},
        {"TEL:CA-Hyphen", nullptr, TFormatSpec::kCategoryTelephone},
        {"tel:uk-short", nullptr, -1},
        {"tel:us-", nullptr, -1},
        {"tel:us-shortest", nullptr, -1},
        {"num:3-*,\\,,2,.,$ ,,($ ,)", nullptr, TFormatSpec::kCategoryNumber},
        {"num:US-accounting", nullptr, TFormatSpec::kCategoryNumber},
        {"NUM:us-ACCOUNTING", nullptr, TFormatSpec::kCategoryNumber},
        {"num:simple-integer", nullptr, TFormatSpec::kCategoryNumber},
        {"num:3-*,\\,,2,.,$ ,,($ ", nullptr, -1},  // seven fields
        {"num:,,,,,,,,", nullptr, -1},               // nine
        {"num:0,,,,,,,", nullptr, -1},               // group size 0
        {"num:127,,,,,,,", nullptr, -1},
        {"num:126,,,,,,,", nullptr, TFormatSpec::kCategoryNumber},
        {"num:*,,,,,,,", nullptr, -1},               // "*" first
        {"num:3-*-2,,,,,,,", nullptr, -1},           // "*" not last
        {"num:3-x,,,,,,,", nullptr, -1},
        {"num:1-1-1-1-1-1-1-1-1-1-1-1-1-1-1,,,,,,,", nullptr, TFormatSpec::kCategoryNumber},
        {"num:1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1,,,,,,,", nullptr, -1},  // sixteen entries
        {"num:,,-1,,,,,", nullptr, -1},
        {"num:,,x,,,,,", nullptr, -1},
        {"num:,,99999999999,,,,,", nullptr, -1},
        {"num:,,,,123456789012345,,,", nullptr, TFormatSpec::kCategoryNumber},
        {"num:,,,,1234567890123456,,,", nullptr, -1},  // a field of 16 characters
        {"num:',,,,,,,", nullptr, -1},                 // unclosed quote
        {"num:,,,,,,,\\", nullptr, -1},
        {"foo:x", nullptr, -1},
        {"", nullptr, -1},
    };
    // Parsing happens in the constructor, so a rejected spec shows up as category -1 before
    // anything is formatted.
    for (const auto& c : cases)
        EXPECT_EQ(c.category, TFormatSpec(c.spec, c.inputFormat).GetCategory()) << c.spec;

    // Unrecognised or missing arguments never format.
    char buffer[64];
    // A rejected spec still makes an object that may be called; the error then comes from Format,
    // even with a good buffer and input.
    EXPECT_EQ(TFormatSpec::kFormatError, TFormatSpec("misc:x", nullptr).Format(buffer, 64, "1"));
    TFormatSpec upper("case:upper", nullptr);
    EXPECT_EQ(TFormatSpec::kFormatError, upper.Format(nullptr, 64, "a"));
    // A size of 1 has room for the terminator alone and is refused as a bad argument, not as an
    // output that is too long.
    EXPECT_EQ(TFormatSpec::kFormatError, upper.Format(buffer, 1, "a"));
    EXPECT_EQ(TFormatSpec::kFormatError, upper.Format(buffer, 64, nullptr));
    // "abc" needs four bytes with its terminator. Three are an acceptable size as such, so here
    // the code is kOutputTooLong.
    EXPECT_EQ(TFormatSpec::kOutputTooLong, upper.Format(buffer, 3, "abc"));
}

TEST_F(OutputFormatTest, Numbers)
{
    // 5000 digits, to go far beyond the size of an ordinary number.
    const std::string big = "1" + std::string(4999, '0');
    std::string bigGrouped = "1";
    // 4999 zeros make 1666 full groups with one zero left over. That zero goes in right after the
    // leading 1, so the text starts "10,000,000". The result has 6666 characters and fits the
    // default buffer of 10064.
    for (int i = 0; i < 4999 / 3; ++i)
        bigGrouped += ",000";
    bigGrouped.insert(1, std::string(4999 % 3, '0'));
    // Groups are counted from the right. With 3-2-* the digits 1234567 split into 567, then 34,
    // then 12, as "*" repeats the last size; with a plain 3 only one group is cut off and 1234
    // stays whole. A given count of decimals pads with zeros or cuts, so 1.5 becomes 1.5000 at
    // four and 1.99 becomes 1.9 at one; an empty count keeps the digits as they came. The point
    // text is written even when no digit follows it, as in "12.".
    CheckAll({
        {"num:US-accounting", "-1234.5", "($ 1,234.50)"},
        {"num:US-accounting", "1234", "$ 1,234.00"},
        {"num:CA-accounting", "0.999", "$ 0.99"},  // cut, not rounded
        {"num:comma-integer", "1234567.89", "1,234,567"},
        {"num:comma-integer", "123", "123"},
        {"num:comma-integer", "-123456", "-123,456"},
        {"num:simple-float", "12", "12."},
        {"num:simple-float", "12.0450", "12.0450"},
        {"num:simple-integer", "  42  trailing", "42"},
        {"num:3-2-*,\\,,0,,,,-,", "1234567", "12,34,567"},
        {"num:3,\\,,0,,,,-,", "1234567", "1234,567"},
        {"num:3--2,\\,,0,,,,-,", "1234567", "1234,567"},  // an empty entry stops
        {"num:3-*,',',0,,,,-,", "1234", "1,234"},
        {"num:3-*,\" \",,,,,,", "1234567", "1 234 567"},
        {"num:,,4,.,,,-,", "1.5", "1.5000"},
        {"num:,,1,.,,,-,", "1.99", "1.9"},
        {"num:,,2,,,,-,", "1.99", "199"},  // no point text: the digits follow
        {"num:,,,.,+,;,<,>", "-3", "<3.>"},
        {"num:,,,.,+,;,<,>", "3", "+3.;"},
        {"num:comma-float", "1.5e3", "1,500.000000"},
        {"num:comma-float", " -2.5E-3 ", "-0.00250000000000000"},
        {"num:comma-integer", big, bigGrouped.c_str()},  // the working area grows
        {"num:comma-float", "12abc", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "1e81", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "1e-70", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "0e0", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "1e5x", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "-", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "   ", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", ".5", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "+5", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "1.2.3", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "1,5", nullptr, TFormatSpec::kInputInvalid},
    });

    std::string out;
    // The output would be "1." and 100 zeros, far over the 64 bytes given.
    EXPECT_EQ(TFormatSpec::kOutputTooLong, Format("num:,,100,.,,,-,", "1", &out, nullptr, 64));
    // The largest 32-bit count: a length sum kept in 32 signed bits would overflow here, and the
    // answer must still be kOutputTooLong.
    EXPECT_EQ(TFormatSpec::kOutputTooLong,
              Format("num:,,2147483647,.,,,-,", "1", &out, nullptr, 64));
    // The exact fit: "1." and 61 zeros are 63 characters, and the terminator takes the last of the
    // 64 bytes. One more decimal would not fit.
    EXPECT_EQ(TFormatSpec::kDone, Format("num:,,61,.,,,-,", "1", &out, nullptr, 64));
}

// An "e" anywhere, also after the first word, sends the text through the
// exponent reading, which takes only a whole number; without one the first
// word alone is the number.
TEST_F(OutputFormatTest, AnExponentLetterAnywhereReadsTheWholeText)
{
    // "42 more" fails only because of the "e" in its second word, while "42 word" has none and
    // gives 42. Spaces around an exponent number are accepted, as in "2.5e1 ". Keep this in mind
    // when choosing trailing words for other rows.
    CheckAll({
        {"num:simple-integer", "42 more", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-integer", "42 MORE", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-integer", "42 word", "42"},
        {"num:simple-float", "2.5e1 ", "25.000000"},
        {"num:simple-float", " 2.5", "2.5"},
    });
}

// A number that ends the text or is followed by spaces is read in one walk;
// anything else after it sends the text through the reading of its first
// word. Both must agree on where the number ends.
TEST_F(OutputFormatTest, ANumberEndsAtTheTextsEndOrASpace)
{
    // Tabs and newlines count as spaces here. The digits are copied rather than converted, so
    // leading zeros and the sign of -0 survive, and 0012.500 at two decimals gives 0012.50. A sign
    // is accepted only in front and only once, and at least one digit must come before the point.
    CheckAll({
        {"num:simple-float", "7.25\t", "7.25"},
        {"num:simple-float", "7.25 \n x", "7.25"},
        {"num:simple-float", "7.25 xe", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "5.", "5."},
        {"num:simple-float", "-0", "-0."},
        {"num:,,2,.,,,-,", "0012.500", "0012.50"},
        {"num:,,2,.,,,-,", "9.999 ", "9.99"},
        {"num:comma-float", "-1234567.5", "-1,234,567.5"},
        {"num:simple-float", "12-3", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "--1", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "-.5", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "1.5-", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "1..2", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "123e", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "", nullptr, TFormatSpec::kInputInvalid},
        {"num:simple-float", "1x 2", nullptr, TFormatSpec::kInputInvalid},
    });
}

TEST_F(OutputFormatTest, CaseAndTelephone)
{
    // case:word raises the first letter of a word, lowers the rest and keeps the spacing as it
    // was. Telephone formats pick out the digits and go by their count. Ten digits lose the area
    // code in us-short and gain a 1 in us-intl; with eleven, us-intl keeps the first digit, giving
    // +2, and us-long drops the 1. Letters and the byte \xa0 are refused, not skipped. The \xa0
    // literals are split because a hex escape would otherwise swallow the digits that follow.
    CheckAll({
        {"case:word", "hello   big WORLD", "Hello   Big World"},
        {"case:word", " \tmIxEd\ncase", " \tMixed\nCase"},
        {"case:upper", "abc Def", "ABC DEF"},
        {"case:lower", "ABC Def", "abc def"},
        {"tel:us-long", "800.555.1212", "(800) 555-1212"},
        {"tel:us-intl", "800.555.1212", "+1 800 555-1212"},
        {"tel:ca-hyphen", "800.555.1212", "1-800-555-1212"},
        {"tel:us-short", "555 1212", "555-1212"},
        {"tel:us-short", "(800) 555-1212", "555-1212"},
        {"tel:us-intl", "2 800 555 1212", "+2 800 555-1212"},
        {"tel:us-long", "1-800-555-1212", "(800) 555-1212"},
        {"tel:us-short", "555121", nullptr, TFormatSpec::kInputInvalid},  // six digits
        {"tel:us-long", "555 1212", nullptr, TFormatSpec::kInputInvalid},
        {"tel:us-intl", "44 800 555 1212", nullptr, TFormatSpec::kInputInvalid},
        {"tel:us-long", "800-FLOWERS", nullptr, TFormatSpec::kInputInvalid},
        {"tel:us-long", "800\xa0" "555\xa0" "1212", nullptr, TFormatSpec::kInputInvalid},
    });
}

TEST_F(OutputFormatTest, DatesAndTimes)
{
    // The input formats carry their category prefix too; a bare "%Y-%m-%d" would get the spec
    // rejected.
    const char* iso = "datetime:%Y-%m-%d";
    const char* stamp = "datetime:%Y-%m-%d %H:%M:%S";
    // The two failure codes differ: a text that does not fit the input format, or has something
    // left over, gives kFormatError, while one that fits but names no real date, such as February
    // 30, gives kInputInvalid. An empty output format is reported as kOutputTooLong. 12:30 PM must
    // stay 12, not become 24, and day 366 exists because 2000 is a leap year.
    CheckAll({
        {"datetime:%d.%m.%Y", "2000-01-31", "31.01.2000", 0, iso},
        {"datetime:http", "1999-12-31 23:59:59", "Friday, 31-Dec-1999 23:59:59 GMT", 0, stamp},
        {"datetime:%a %j %B", "2000-12-31", "Sun 366 December", 0, iso},
        {"datetime:%H.%M", "12:30:00 PM", "12.30", 0, "datetime:%I:%M:%S %p"},
        {"datetime:%d.%m.%Y", "2000-01-31x", nullptr, TFormatSpec::kFormatError, iso},
        {"datetime:%d.%m.%Y", "31/01/2000", nullptr, TFormatSpec::kFormatError, iso},
        {"datetime:%d.%m.%Y", "2000-02-30", nullptr, TFormatSpec::kInputInvalid, iso},
        {"datetime:%d.%m.%Y", "2000-13-01", nullptr, TFormatSpec::kInputInvalid, iso},
        {"datetime:", "2000-01-31", nullptr, TFormatSpec::kOutputTooLong, iso},
    });
    std::string out;
    // The output would be six years and five spaces, 29 characters, for a buffer of 8 bytes.
    EXPECT_EQ(TFormatSpec::kOutputTooLong,
              Format("datetime:%Y %Y %Y %Y %Y %Y", "2000-01-31", &out, iso, 8));
}

// A number is written piece by piece (sign texts, digit groups, separators,
// point, digits, padding zeros); short pieces are copied byte by byte and
// longer ones in one go, so every piece length up to past that bound must
// come out whole. The variant of Format that also gives the length must
// agree with the plain one, for every category and for the failures.
TEST_F(OutputFormatTest, EveryPieceOfANumberComesOutWholeWithItsLength)
{
    const std::string sixtyOneZeros = "1." + std::string(61, '0');
    // The rows raise the length of one piece at a time: sign texts from one to five characters,
    // point texts of one, three and four, groups of one to five digits, and padding of one to 61
    // zeros. The last rows add the other categories and the failures.
    const std::vector<Case> cases = {
        {"num:,,,.,,,-,", "1", "1."},
        {"num:,,,.,a,,-,", "1", "a1."},
        {"num:,,,.,ab,,-,", "1", "ab1."},
        {"num:,,,.,abc,,-,", "1", "abc1."},
        {"num:,,,.,abcd,,-,", "1", "abcd1."},
        {"num:,,,.,abcde,,-,", "1", "abcde1."},
        {"num:,,,.,,wxyz,-,", "12", "12.wxyz"},
        {"num:,,,.,,,(-,-)", "-12", "(-12.-)"},
        {"num:,,,.,,,[[[[[,]]]]", "-1234.5678", "[[[[[1234.5678]]]]"},
        {"num:,,,,,,-,", "12345", "12345"},
        {"num:,,,.,,,-,", "1.12345", "1.12345"},
        {"num:,,,:::,,,-,", "1.2", "1:::2"},
        {"num:,,,....,,,-,", "1.2", "1....2"},
        {"num:1-*,\\,,0,,,,-,", "12345", "1,2,3,4,5"},
        {"num:2-*,\\,,0,,,,-,", "12345", "1,23,45"},
        {"num:3-*,\\,,0,,,,-,", "123456", "123,456"},
        {"num:4-*,;,0,,,,-,", "123456789", "1;2345;6789"},
        {"num:5-*,;,0,,,,-,", "123456789", "1234;56789"},
        {"num:3-*,abcd,0,,,,-,", "-1234567", "-1abcd234abcd567"},
        {"num:3-*,ab,0,,,,-,", "12345678", "12ab345ab678"},
        {"num:,,1,.,,,-,", "7", "7.0"},
        {"num:,,2,.,,,-,", "7", "7.00"},
        {"num:,,3,.,,,-,", "7", "7.000"},
        {"num:,,4,.,,,-,", "7", "7.0000"},
        {"num:,,5,.,,,-,", "7.1", "7.10000"},
        {"num:,,7,.,,,-,", "7.1", "7.1000000"},
        {"num:,,61,.,,,-,", "1", sixtyOneZeros.c_str()},
        {"num:US-accounting", "-0.5", "($ 0.50)"},
        {"num:comma-float", "2.5E2", "250.000000"},
        {"case:upper", "mixed Case", "MIXED CASE"},
        {"tel:us-long", "800.555.1212", "(800) 555-1212"},
        {"datetime:%d.%m.%Y", "2000-01-31", "31.01.2000", 0, "datetime:%Y-%m-%d"},
        {"num:comma-float", "12abc", nullptr, TFormatSpec::kInputInvalid},
        {"num:comma-float", "", nullptr, TFormatSpec::kInputInvalid},
        {"case:upper", "", ""},
        {"text:anything", "1", nullptr, TFormatSpec::kFormatError},
    };
    CheckAll(cases);
    for (const Case& c : cases) {
        const TFormatSpec spec(c.spec, c.inputFormat);
        // The same size as the default in the helper Format, so that both variants work under the
        // same limit and their codes can be compared.
        std::vector<char> buffer(2 * c.input.size() + 64, '\x7f');
        // A value no row produces, so that a length left unwritten is noticed.
        size_t length = 12345;
        const int32_t result = spec.Format(buffer.data(), buffer.size(), c.input.c_str(), &length);
        std::string plain;
        EXPECT_EQ(Format(c.spec, c.input, &plain, c.inputFormat), result) << c.spec;
        if (result == TFormatSpec::kDone) {
            EXPECT_EQ(plain.size(), length) << c.spec << " on " << c.input;
            // Built from the reported length, not from the terminator, so a wrong length shows up
            // even when the text in the buffer is right.
            EXPECT_EQ(plain, std::string(buffer.data(), length)) << c.spec << " on " << c.input;
            // The length does not count the terminator, which must stand directly behind the text.
            EXPECT_EQ('\0', buffer[length]) << c.spec << " on " << c.input;
        }
    }
    // Too small a buffer fails the same way in both.
    const TFormatSpec price("num:US-accounting", nullptr);
    // "1234" becomes "$ 1,234.00", ten characters and a terminator, so six bytes are too few
    // although the size itself is acceptable.
    char small[6];
    size_t length = 0;
    EXPECT_EQ(TFormatSpec::kOutputTooLong, price.Format(small, sizeof small, "1234", &length));
    EXPECT_EQ(TFormatSpec::kFormatError, price.Format(small, 1, "1", &length));
    EXPECT_EQ(TFormatSpec::kFormatError, price.Format(nullptr, 8, "1", &length));
}

}  // namespace
