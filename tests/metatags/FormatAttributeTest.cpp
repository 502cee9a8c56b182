/*
 * Runs format specs over text values on a request with warning logging switched on, and checks
 * both the resulting text and the warning rows. Four paths are covered: the attribute call, the
 * date front end, a format kept for many values, and the page tag. The helpers copy C strings into
 * CText objects, let the code under test change the text in place and hand back a std::string.
 * Warnings gather in the request's log until Rows() reads and empties it, so a test that skips
 * that call carries its rows into its next check.
 */
#include "metatags/FormatAttribute.h"

#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/DateRecognizers.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "Utf8Locale.h"

namespace {

// Copies by the stored length rather than up to a zero byte, so a value such as "12\0x" is
// compared with all four of its bytes.
std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

class FormatAttributeTest : public Utf8LocaleTest {
protected:
    static void SetUpTestSuite() { LoadKeywordTexts(); }

    void SetUp() override
    {
        Utf8LocaleTest::SetUp();
        // An assertion rather than an expectation, because the date tests depend on the recognizer
        // patterns and their failures would say little if the patterns had not compiled.
        ASSERT_TRUE(CompileDatePatterns());
        // Level 1 makes warnings reach the log. WarningRowsLeaveTheTextUnformatted sets it to 0
        // and then expects no rows for the same bad inputs.
        app.loggingLevel = 1;
    }

    // Applies format (and inputFormat when given) to value; the value
    // afterwards, with whether it was replaced.
    std::string Apply(const char* value, const char* format, const char* inputFormat = nullptr,
                      bool* replaced = nullptr)
    {
        // The empty text merely gives input something to be built from. When no input format is
        // given, the call below receives a null pointer, which is a different case from an empty
        // format.
        CText text(value), spec(format), input(inputFormat != nullptr ? inputFormat : "");
        const bool done = ApplyFormatAttribute(&request, &text, &spec,
                                               inputFormat != nullptr ? &input : nullptr, "@VAR");
        if (replaced != nullptr)
            *replaced = done;
        return Str(text);
    }

    // Goes through the date front end, which also takes an output format without a "datetime:"
    // prefix. The result flag is dropped, so callers judge by the text and by the rows, which
    // carry the name @CURRENTDATE.
    std::string ApplyDate(const char* value, const char* format, const char* timeFormat)
    {
        CText text(value), spec(format), input(timeFormat);
        ApplyDateFormatAttribute(&request, &text, &spec, &input, "@CURRENTDATE");
        return Str(text);
    }

    // The page is expanded in place, so the returned string holds the literal text around the tags
    // as well as their output.
    std::string Expand(const char* page, unsigned mode = kExpandNormal)
    {
        CText text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, mode, false, false, false);
        return Str(text);
    }

    // The warning rows the request has logged since the last call.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        const std::string log = Str(request.logText);
        for (size_t start = 0; start < log.size();) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos)
                end = log.size();
            // Whatever stands before "[Warning] " is cut off, so expected rows need not contain
            // it. A line without that marker is kept whole, so an unexpected kind of log line
            // makes a comparison fail instead of vanishing.
            const std::string line = log.substr(start, end - start);
            const size_t warning = line.find("[Warning] ");
            rows.push_back(warning == std::string::npos ? line : line.substr(warning));
            // Steps over the newline. For a last line without one, end equals the log size, so
            // start passes it and the loop stops.
            start = end + 1;
        }
        // Emptying the log here is what makes two calls in a row return separate sets of rows.
        request.logText.Empty();
        return rows;
    }

    TQueryApplication app;
    TQueryThread request{&app};
};

TEST_F(FormatAttributeTest, DatesFindTheirInputFormat)
{
    // No input format is passed, so the value itself must lead to one. "01/31/2000" is read month
    // first and gives 2000-01-31, while "2000-01-31" fits none of the noted settings and has to be
    // recognised. The format's category is accepted in capitals too, as in "DATETIME:%b %d".
    const struct {
        const char* value;
        const char* format;
        const char* expected;
    } cases[] = {
        {"01/31/2000", "datetime:%Y-%m-%d", "2000-01-31"},        // the dateFormat setting
        {"13:05:00", "datetime:%I.%M %p", "01.05 PM"},            // timeFormat
        {"01/31/2000 13:05:00", "datetime:%H:%M", "13:05"},       // timestampFormat
        {"2000-01-31", "datetime:%d.%m.%Y", "31.01.2000"},        // recognised
        {"T13:05:00", "datetime:%H:%M", "13:05"},
        {"Monday, January 31, 2000 10:30:00 PM", "datetime:%Y-%m-%d %H:%M", "2000-01-31 22:30"},
        {"2000-01-31", "datetime:http", "Monday, 31-Jan-2000 00:00:00 GMT"},
        {"31. Januar 2000", "DATETIME:%b %d", "Jan 31"},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that left the flag alone would
        // fail.
        bool replaced = false;
        EXPECT_EQ(c.expected, Apply(c.value, c.format, nullptr, &replaced)) << c.value;
        EXPECT_TRUE(replaced);
    }
    EXPECT_TRUE(Rows().empty());

    // With the setting changed to day first, "31.01.2000" must follow it at once. The next value
    // uses slashes and fits neither the new setting nor a month-first reading, so its explicit
    // input format has to decide.
    request.dateFormat = "%d.%m.%Y";
    EXPECT_EQ("2000-01-31", Apply("31.01.2000", "datetime:%Y-%m-%d"));
    EXPECT_EQ("2000", Apply("31/01/2000", "datetime:%Y", "datetime:%d/%m/%Y"));
}

// A thread keeps the format it parsed last: formats used in turn, and the
// same format with another input format, must each format as their own.
TEST_F(FormatAttributeTest, FormatsUsedInTurnEachFormatTheirOwnWay)
{
    // The first format comes back third and last, after a grouping format, a case format and two
    // dates. The two date rows share an output format but swap day and month in the input, so a
    // parse remembered by output format alone would get the second one wrong.
    const struct {
        const char* value;
        const char* format;
        const char* input;
        const char* expected;
    } cases[] = {
        {"1234.5", "num:,,2,.,,,-,", nullptr, "1234.50"},
        {"1234.5", "num:3,',',1,.,,,-,", nullptr, "1,234.5"},
        {"1234.5", "num:,,2,.,,,-,", nullptr, "1234.50"},
        {"ada lovelace", "case:upper", nullptr, "ADA LOVELACE"},
        {"31.01.2000", "datetime:%Y-%m-%d", "datetime:%d.%m.%Y", "2000-01-31"},
        {"01.31.2000", "datetime:%Y-%m-%d", "datetime:%m.%d.%Y", "2000-01-31"},
        {"1234.5", "num:,,2,.,,,-,", nullptr, "1234.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Apply(c.value, c.format, c.input)) << c.format << " " << c.value;
    EXPECT_TRUE(Rows().empty());
}

TEST_F(FormatAttributeTest, WarningRowsLeaveTheTextUnformatted)
{
    // The rows cover different points of failure: the value matches no date, the format is
    // unknown, the number does not parse or is too large, the input format leaves text over
    // ("2000x" against %Y), and the output format is empty.
    const struct {
        const char* value;
        const char* format;
        const char* inputFormat;
        const char* row;
    } cases[] = {
        {"not a date", "datetime:%d", nullptr,
         "[Warning] @VAR: input date unrecognized, text not formatted"},
        {"1234", "num:bogus", nullptr,
         "[Warning] @VAR: FORMAT=\"num:bogus\" unrecognized, text not formatted"},
        {"x", "misc:x", nullptr, "[Warning] @VAR: FORMAT=\"misc:x\" unrecognized, text not formatted"},
        {"12abc", "num:comma-float", nullptr,
         "[Warning] @VAR: input text not valid, text not formatted"},
        {"1e300", "num:comma-float", nullptr,
         "[Warning] @VAR: input text not valid, text not formatted"},
        {"2000x", "datetime:%d", "datetime:%Y",
         "[Warning] @VAR: format string error, text not formatted"},
        {"2000-01-31", "datetime:", nullptr,
         "[Warning] @VAR: formatted output excessively long, text not formatted"},
    };
    for (const auto& c : cases) {
        // Starts true, so the false checked below must have been written by the call.
        bool replaced = true;
        EXPECT_EQ(c.value, Apply(c.value, c.format, c.inputFormat, &replaced));
        EXPECT_FALSE(replaced) << c.format;
        // Compares the whole list, so a second warning for the same value fails as well as a
        // missing one.
        EXPECT_EQ(std::vector<std::string>{c.row}, Rows()) << c.format;
    }

    // Logging level 0 silences the rows, but the values must still come back unchanged.
    app.loggingLevel = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.value, Apply(c.value, c.format, c.inputFormat));
    EXPECT_TRUE(Rows().empty());
}

// A format kept for many values must format each one as the attribute
// formats it on its own, warnings included, also while other formats are
// parsed in between and for values longer than the stack room.
TEST_F(FormatAttributeTest, RepeatedFormatFormatsEachValueAsTheAttributeDoes)
{
    const std::string longNumber(300, '7');
    // The explicit length 4 keeps the zero byte and the "x" after it; built from the literal
    // alone, the string would end at "12". The list is crossed with formats of several categories,
    // so many pairs are meant to be refused, and both ways must refuse them alike.
    const std::vector<std::string> values = {
        "1234.5", "-7", "12abc", "ada lovelace", "2000-01-31", "800.555.1212", "01/31/2000",
        std::string("12\0x", 4), longNumber, longNumber + ".5", "1e3"};
    const char* const formats[] = {"num:3-*,\\,,2,.,$ ,,($ ,)", "case:word", "tel:us-long",
                                   "datetime:%d.%m.%Y", "num:bogus", "num:,,0,,,,-,"};
    for (const char* format : formats) {
        // Built once per format and used for the whole value list, which is the reuse being
        // tested. The braces matter: with parentheses this line would declare a function.
        RepeatedFormat repeated{CText(format)};
        for (const std::string& value : values) {
            const auto length = static_cast<uint32_t>(value.size());
            CText alone;
            alone.AssignBytes(value.data(), length);
            const CText spec(format);
            const bool replaced = ApplyFormatAttribute(&request, &alone, &spec, nullptr, "@COL");
            // Read before the kept format runs, so the rows of the two ways stay apart. The
            // interleaved number format must log nothing itself, or its row would be counted with
            // the second set.
            const std::vector<std::string> rowsAlone = Rows();
            // Another format parsed between two values of the kept one.
            Apply("1", "num:,,3,.,,,-,");

            const bool formatted = repeated.Format(&request, value.data(), length, "@COL");
            EXPECT_EQ(replaced, formatted) << format << " " << value;
            // The formatted bytes are read only after success; for a refused value the flag and
            // the rows are what is compared.
            if (formatted) {
                EXPECT_EQ(Str(alone), std::string(repeated.Data(), repeated.Length()))
                    << format << " " << value;
            }
            EXPECT_EQ(rowsAlone, Rows()) << format << " " << value;
        }
    }
}

TEST_F(FormatAttributeTest, MissingArgumentsChangeNothing)
{
    // Value and format are valid together, so a refusal below comes from the one argument that is
    // missing. The text is checked afterwards to show that no call changed it before giving up.
    CText value("12"), format("num:simple-float");
    EXPECT_FALSE(ApplyFormatAttribute(nullptr, &value, &format, nullptr, "@VAR"));
    EXPECT_FALSE(ApplyFormatAttribute(&request, &value, nullptr, nullptr, "@VAR"));
    EXPECT_FALSE(ApplyFormatAttribute(&request, &value, &format, nullptr, nullptr));
    EXPECT_FALSE(ApplyFormatAttribute(&request, nullptr, &format, nullptr, "@VAR"));
    EXPECT_EQ("12", Str(value));
    CText empty;
    EXPECT_FALSE(ApplyFormatAttribute(&request, &empty, &format, nullptr, "@VAR"));
    // The date front end needs its input format: null is refused here, whereas the attribute call
    // accepts null and looks for a format itself.
    EXPECT_FALSE(ApplyDateFormatAttribute(&request, &value, &format, nullptr, "@DAYS"));
    EXPECT_TRUE(Rows().empty());
}

TEST_F(FormatAttributeTest, DateTagsFrontEnd)
{
    EXPECT_EQ("2000", ApplyDate("01/31/2000", "datetime:%Y", "%m/%d/%Y"));
    EXPECT_EQ("31.01.2000", ApplyDate("01/31/2000", "%d.%m.%Y", "%m/%d/%Y"));  // bare format
    EXPECT_EQ("Monday, 31-Jan-2000 13:05:00 GMT",
              ApplyDate("2000-01-31 13:05:00", "datetime:http", "%Y-%m-%d %H:%M:%S"));
    // An output format of another category formats the text as it is.
    EXPECT_EQ("jan 31", ApplyDate("JAN 31", "case:lower", "%b %d"));
    EXPECT_EQ("2,000", ApplyDate("2000", "num:comma-integer", "%Y"));
    // "2000" does not fit month/day/year, so the text stays as it was. Rows() is first read after
    // this call, so the single expected row also shows that the earlier conversions logged
    // nothing.
    EXPECT_EQ("2000", ApplyDate("2000", "%d", "%m/%d/%Y"));  // the input does not fit
    EXPECT_EQ(std::vector<std::string>{"[Warning] @CURRENTDATE: format string error, text not "
                                       "formatted"},
              Rows());
}

TEST_F(FormatAttributeTest, FormatTag)
{
    // Tags inside attributes are expanded before the outer tag formats: the inner one turns abc
    // into ABC, the x makes it ABCx, and case:word yields Abcx. A missing STR gives empty output
    // even with a format, and a missing FORMAT passes the text through.
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"[<@FORMAT STR='1234' FORMAT='num:US-accounting'>]", "[$ 1,234.00]"},
        {"<@FORMAT -1234.5 FORMAT=num:US-accounting>", "($ 1,234.50)"},
        {"<@FORMAT STR=hello>", "hello"},
        {"[<@FORMAT>]", "[]"},
        {"[<@FORMAT FORMAT=case:upper>]", "[]"},
        {"<@FORMAT STR='<@FORMAT STR=abc FORMAT=case:upper>x' FORMAT=case:word>", "Abcx"},
        {"<@FORMAT STR=abc FORMAT='<@FORMAT STR=case:upper>'>", "ABC"},
        {"<@FORMAT STR='31/01/2000' FORMAT='datetime:%Y%m%d' INFORMAT='datetime:%d/%m/%Y'>",
         "20000131"},
        {"<@FORMAT STR=2000-01-31 FORMAT=datetime:%d.%m.%Y>", "31.01.2000"},
        {"<@FORMAT STR=800.555.1212 FORMAT=tel:us-long>", "(800) 555-1212"},
        {"<@FORMAT STR=12abc FORMAT=num:comma-float>", "12abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    // Of all the pages above, the one with 12abc is refused. Its row names FORMAT, without the @
    // that the direct calls pass in their names.
    EXPECT_EQ(std::vector<std::string>{"[Warning] FORMAT: input text not valid, text not "
                                       "formatted"},
              Rows());

    // In restricted mode the tag must come back as written, neither formatted nor removed.
    EXPECT_EQ("<@FORMAT STR=abc FORMAT=case:upper>",
              Expand("<@FORMAT STR=abc FORMAT=case:upper>", kExpandRestricted));
}

}  // namespace
