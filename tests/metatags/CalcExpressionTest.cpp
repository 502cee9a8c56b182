/*
 * Runs calculator expressions through CCalcExpression and compares the result text and error
 * number with tables of expected values. Raw text takes two steps: PrepareExpression turns quotes,
 * tags and references into marked text, then EvaluateToText replaces that text with the result and
 * returns the error number. Evaluate joins both steps for raw expressions, while the message test
 * hands over prepared text together with a TQueryThread that collects the error records. The
 * remaining tests call the preparation, the comparison, the number check, the setters, the
 * function table and the radix scanner directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/CalcExpression.h"
#include "metatags/CalcFunctions.h"
#include "server/QueryThread.h"

namespace {

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

std::string Str(const ErrorText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

CText Text(const std::string& s)
{
    CText text;
    // The length is passed along, so control bytes and empty strings arrive exactly as the test
    // wrote them.
    text.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
    return text;
}

// Control bytes made visible: marker |, \' `, \" ~, \\ #.
std::string Show(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // The prepared text holds control bytes that would be invisible in a failure report, so
        // both the expected column and the output use printable characters instead.
        switch (c) {
        case kCalcMarker: out += '|'; break;
        case kCalcSingleQuote: out += '`'; break;
        case kCalcDoubleQuote: out += '~'; break;
        case kCalcBackslash: out += '#'; break;
        default: out += c; break;
        }
    }
    return out;
}

// Rows fill this by position, so the order of the fields matters: thousands comes before currency
// here, while the CCalcExpression constructor takes currency before thousands. An empty precision
// leaves the number of decimals unset.
struct Settings {
    const char* precision = "";
    const char* decimal = ".";
    const char* thousands = "";
    const char* currency = "";
};

struct Result {
    std::string text;
    int32_t error;
};

// One CText serves as input and output: it is prepared in place, evaluated in place and then read
// back as the result. The null request means that errors show up only in the returned number.
Result Evaluate(const std::string& raw, const Settings& settings = {})
{
    CText text = Text(raw);
    CCalcExpression::PrepareExpression(&text);
    CCalcExpression calc(nullptr, CText(settings.precision), CText(settings.decimal),
                         CText(settings.currency), CText(settings.thousands));
    const int32_t error = calc.EvaluateToText(&text);
    return {Str(text), error};
}

// A row may stop after the expected text. The error then defaults to 0, which means success, and
// the settings to a decimal point with no grouping, currency or precision.
struct Case {
    const char* expression;
    const char* expected;
    int32_t error = 0;
    Settings settings = {};
};

const Settings kThousandsComma{"", ".", ",", ""};
const Settings kCommaDecimal{"", ",", ".", ""};
const Settings kDollar{"", ".", ",", "$"};
// Precision stays text because the evaluator parses it itself, which lets rows try values such as
// "abc", "2x" or "-1".
Settings Precision(const char* p) { return {p, ".", "", ""}; }

// Each row is a complete program with its own evaluator, so register values cannot leak from one
// row to the next. A row that expects an error also expects the text "0", so callers can always
// print the result.
TEST(CalcExpression, EvaluatesTheLanguage)
{
    // Some results follow from how operators bind. Powers group from the left, so 2^3^2 is 8^2 =
    // 64, and unary minus binds tighter than a power, so -2^2 is 4. 3 > 2 > 1 compares 1 with 1
    // and gives 0. Blanks separate aggregate arguments, but a minus still subtracts: min(3 -1 2)
    // sees 2 and 2, while min(3 (-1) 2) sees three values. var divides by the count less one: for
    // 2 4 9 the squares 9 + 1 + 16 give 26 / 2 = 13, and a single value gives nan.
    const Case cases[] = {
        // Operators and precedence.
        {"1+2*3", "7"},
        {"(1+2)*3", "9"},
        {"2^3^2", "64"},
        {"-2^2", "4"},
        {"10 - 2 - 3", "5"},
        {"7 % 2.5", "1"},
        {"-7 % 2", "-1"},
        {"5 % 0.5", "0", kCalcDivisionByZero},
        {"1/0", "0", kCalcDivisionByZero},
        {"(-8)^(1/3)", "0", kCalcFractionalPower},
        {"(-2)^2", "4"},
        {"1 && 0 || 1", "1"},
        {"1 and 0", "0"},
        {"0 or 2", "1"},
        {"3 > 2 > 1", "0"},
        {"2 >= 2", "1"},
        {"2 != 2", "0"},
        {"!0", "1"},
        {"not 3", "0"},
        {"1 ? 2 : 3", "2"},
        {"0 ? 2 : 3", "3"},
        {"1 ? 2", "0", kCalcMalformedOperator},
        {"true + true", "2"},
        {"false", "0"},
        {"1e3 + .5", "1000.5"},
        {"0 * -1", "0"},
        {"var(5) = var(5)", "0"},
        {"var(5) != 1", "1"},
        {"1; 2;", "2"},
        {"", "0"},
        // Registers: constants, assignment, reset.
        {"A := B := 4; A + B", "8"},
        {"(A := 2) * 3", "6"},
        {"x", "0"},
        {"P", "3.14159265358979"},
        {"e * 1", "2.71828182845905"},
        {"A : 5", "0", kCalcMalformedOperator},
        // String comparisons.
        {"'abc' = 'ABC'", "1"},
        {"'abcdef' = 'abc*'", "1"},
        {"'abc' = 'abc*'", "1"},
        {"'a*c' = 'abc'", "0"},
        {"'abd' > 'ABC'", "1"},
        {"abc* = abcdef", "1"},
        {"'10' < '9'", "0"},
        {"'10' < 'x9'", "1"},
        {"'10' < '9' && 1", "0"},
        {"'' = ''", "1"},
        {"'' + 1", "1"},
        {"'5' + 1", "6"},
        {"'it\\'s' = 'IT\\'S'", "1"},
        {"'it\\'s' = \"it's\"", "0", kCalcMissingQuote},
        {"'abc' contains 'B'", "1"},
        {"'abc' contains ''", "1"},
        {"'abc' contains 'x'", "0"},
        {"12345 contains 34", "1"},
        {"'abc' beginswith 'AB'", "1"},
        {"'abc' endswith 'BC'", "1"},
        {"'abc' endswith 'abcd'", "0"},
        {"'a*' beginswith 'ab'", "0"},
        {"'abc' = 'abc' && 'x' = 'y'", "0"},
        {"abc", "0", kCalcComparisonExpected},
        {"abc + 1", "0", kCalcComparisonExpected},
        {"A + 'x'", "0", kCalcStringNotAllowed},
        {"'a' = (", "0", kCalcStringExpected},
        {"'a' beginswith +", "0", kCalcStringExpected},
        // Functions and their domains.
        {"SQRT(16)", "4"},
        {"sqrt(16)", "4"},
        {"sqrtx(16)", "0", kCalcNonexistentFunction},
        {"acos(2)", "0", kCalcArgumentOutOfRange},
        {"acos(1)", "0"},
        {"log(0)", "-inf"},
        {"log(-1)", "0", kCalcArgumentOutOfRange},
        {"log10(1000)", "3"},
        {"abs(-3) + floor(-1.5) + ceil(1.2)", "3"},
        {"abs(1e999)", "0", kCalcArgumentOutOfRange},
        {"fac(5)", "120"},
        {"fac(0) + fac(1)", "2"},
        {"fac(4.9)", "24"},
        {"fac(1e300)", "inf"},
        {"sin 1", "0"},
        {"sqrt(16", "0", kCalcClosingBracketMissing},
        {"sqrt(16 2)", "0", kCalcArgumentCount},
        {"sqrt(1 < 2)", "0", kCalcArgumentCount},
        // Aggregates.
        {"mean(2 4 9)", "5"},
        {"var(2 4 9)", "13"},
        {"var(5)", "nan"},
        {"sum(1 2 3)", "6"},
        {"sum(1 -2)", "-1"},
        {"prod(2 3 4)", "24"},
        {"min(3 (-1) 2) + max(3 1 2)", "2"},
        {"min(3 -1 2)", "2"},
        {"min()", "0", kCalcArgumentsExpected},
        {"max()", "0", kCalcArgumentsExpected},
        {"sum(1 2", "0", kCalcClosingBracketMissing},
        {"max(1, 2)", "0", kCalcIllegalSymbol},
        // len and num.
        {"len('abc')", "3"},
        {"len(a b)", "3"},
        {"len('')", "0"},
        {"len(abc", "0", kCalcClosingBracketMissing},
        {"num('0x1F')", "31"},
        {"num('017')", "15"},
        {"num('101')", "5"},
        {"num(101) + 1", "6"},
        {"num('0x')", "0"},
        {"num('19')", "0", kCalcInvalidRadixDigit},
        {"num(101", "0", kCalcClosingBracketMissing},
        {"len", "0", kCalcComparisonExpected},
        // Thousands, decimal and currency characters.
        {"1,000 + 1", "1001", 0, kThousandsComma},
        {"max(1,2)", "12", 0, kThousandsComma},
        {"1,5+1", "2,5", 0, kCommaDecimal},
        {"$5 + 1", "6", 0, kDollar},
        {"5$ * 2", "10", 0, kDollar},
        {"1,000.5 = 1000.5", "1", 0, kThousandsComma},
        // Result formatting.
        {"10/4", "2.5"},
        {"10/4", "2.50", 0, Precision("2")},
        {"10/4", "3", 0, Precision("0")},
        {"-2.5", "-3", 0, Precision("0")},
        {"1/3", "0.333333333333333"},
        {"999999999999999", "999999999999999"},
        {"-999999999999999", "-999999999999999"},
        {"1000000000000000", "1e+15"},
        {"2^62", "4.61168601842739e+18"},
        {"0.1 + 0.2", "0.3"},
        {"-0.05", "-.05", 0, Precision("2")},
        {"0.05", "0.05", 0, Precision("2")},
        {"-0.001", "0.00", 0, Precision("2")},
        {"0", "0.000", 0, Precision("3")},
        {"var(5)", "0.0", 0, Precision("1")},
        {"10/4", "2.5", 0, Precision("16")},
        {"10/4", "2.5", 0, Precision("-1")},
        {"10/4", "3", 0, Precision("abc")},
        {"10/4", "2.50", 0, Precision("2x")},
        {"10/4", "2,50", 0, {"2", ",", "", ""}},
        {"2^70", "1180591620717411303424.000", 0, Precision("3")},
        {"1e300 / 1e300 * 1e20", "100000000000000000000.0", 0, Precision("1")},
        {"1/0", "0", kCalcDivisionByZero, Precision("2")},
    };
    // Rows run independently and use EXPECT, so one wrong result does not hide the others. The
    // expression is printed with a failure because the loop gives every row the same source
    // position.
    for (const Case& c : cases) {
        const Result result = Evaluate(c.expression, c.settings);
        EXPECT_EQ(c.expected, result.text) << c.expression;
        EXPECT_EQ(c.error, result.error) << c.expression;
    }
}

// Values too large for the fixed-point working area scaled up are still
// written in full, never cut short.
TEST(CalcExpression, FormatsHugeValuesWithAllDecimals)
{
    // 1e300 has 301 digits before the point. With 15 decimals requested, the text must hold those
    // digits, the point and 15 zeros.
    const Result result = Evaluate("1e300", Precision("15"));
    ASSERT_EQ(0, result.error);
    // The part before the point is cut out so that its length and its leading digits can be
    // checked separately.
    const std::string digits = result.text.substr(0, result.text.find('.'));
    EXPECT_EQ(301u, digits.size());
    EXPECT_EQ("1000000000000000052504760255204420248704", digits.substr(0, 40));
    EXPECT_EQ(".000000000000000", result.text.substr(301));

    // This is the negative of the largest finite double, which makes it the longest fixed-point
    // result: one sign, 309 digits, then the point with 15 decimals, 325 characters in total.
    const Result largest = Evaluate("-1.7976931348623157e308", Precision("15"));
    ASSERT_EQ(0, largest.error);
    EXPECT_EQ(1u + 309u + 16u, largest.text.size());
    EXPECT_EQ("-17976931348623157", largest.text.substr(0, 18));
}

// Every error number reports its message with the failing statement, the
// markers shown as double quotes.
TEST(CalcExpression, ErrorMessagesNameTheFailingStatement)
{
    // The error numbers are written as plain figures here, so renumbering a constant makes this
    // test fail even if the code still agrees with itself.
    struct MessageCase {
        const char* expression;  // prepared already
        int32_t error;
        const char* message;
    };
    // Strings are marked with the byte \x01 directly, since no preparation runs. Some literals are
    // split after it because a hex escape takes in every hex digit that follows: "\x01a" would be
    // the single byte 0x1A. With several statements only the failing one is quoted, so "1; 2 +; 3"
    // reports [ 2 +] with its leading blank. Division by zero, an argument out of range and a
    // fractional power report no statement.
    const MessageCase cases[] = {
        {"1 # 2", 1, "Illegal symbol in statement [1 # 2]"},
        {"min()", 3, "Function argument(s) expected in statement [min()]"},
        {"sqrtx(16)", 4, "Nonexistent function in statement [sqrtx(16)]"},
        {"abc", 5, "Comparison operator expected in statement [abc]"},
        {"\x01" "a\x01 = (", 6, "String expected in statement [\"a\" = (]"},
        {"1 2", 7, "Statement end missing inside [1 2]"},
        {"(1", 8, "Closing bracket missing in statement [(1]"},
        {"A + \x01x\x01", 9, "String not allowed in statement [A + \"x\"]"},
        {"1 & 2", 10, "Malformed operator near [1 & 2]"},
        {"\x01<@_x>y\x01 + 1", 11, "Unexpected end of EXPR attribute near [\"<@_x>y\" + 1]"},
        {"num(19)", 12, "Invalid digit in bin/oct/hex string in statement [num(19)]"},
        {"<@__REF name=a userref=b> + 1", 13,
         "Array reference expected in statement [<@__REF name=a userref=b> + 1]"},
        {")", 15, "Brackets don't match in statement [)]"},
        {"sqrt(16 2)", 19, "Invalid number of arguments in statement [sqrt(16 2)]"},
        {"\x01" "abc + 1", 20, "Missing quote in statement [\"abc + 1]"},
        {"1+", 21, "Right operand missing in statement [1+]"},
        {"1 + *", 21, "Right operand missing in statement [1 + *]"},
        {"1; 2 +; 3", 21, "Right operand missing in statement [ 2 +]"},
        {"1/0", 22, "Division by zero"},
        {"acos(2)", 23, "Function argument is out of range"},
        {"(0-8)^0.5", 24, "Negative number in fractional power"},
    };
    for (const MessageCase& c : cases) {
        // A new request for each row keeps the error records apart, so the checks below see only
        // what this expression reported.
        TQueryThread request;
        CText text(c.expression);
        // This constructor takes no precision. Its texts are the decimal, currency and thousands
        // characters, in that order.
        CCalcExpression calc(&request, CText("."), CText(""), CText(""));
        EXPECT_EQ(c.error, calc.EvaluateToText(&text)) << c.expression;
        EXPECT_EQ("0", Str(text)) << c.expression;
        ErrorRecord record;
        // PopError fills the record that the next checks read, so a missing error has to stop the
        // test here. The second PopError then proves that exactly one error was reported.
        ASSERT_TRUE(request.PopError(record)) << c.expression;
        EXPECT_EQ(errnum::kExpression, record.number1);
        EXPECT_EQ(c.message, Str(record.message2)) << c.expression;
        EXPECT_FALSE(request.PopError(record));
    }
    {
        // The brackets are left open on purpose. The depth limit is reached before the parser
        // could miss a closing bracket, so nesting is the error reported. The leading "1;" shows
        // that the message quotes the second statement alone.
        const std::string deep = std::string(140, '(') + "1";
        TQueryThread request;
        CText text(("1;" + deep).c_str());
        CCalcExpression calc(&request, CText("."), CText(""), CText(""));
        EXPECT_EQ(kCalcNestingTooDeep, calc.EvaluateToText(&text));
        ErrorRecord record;
        ASSERT_TRUE(request.PopError(record));
        EXPECT_EQ("Expression nested too deeply in statement [" + deep + "]", Str(record.message2));
    }
    // Without a request nothing is reported, the result is the same.
    CText text("1/0");
    // The request is only the place where errors are reported. Without one, the error number and
    // the "0" text must come out the same.
    CCalcExpression calc(nullptr, CText("."), CText(""), CText(""));
    EXPECT_EQ(kCalcDivisionByZero, calc.EvaluateToText(&text));
    EXPECT_EQ("0", Str(text));

    // A long statement is cut so that the message fits the error record.
    TQueryThread request;
    // A bare word of several letters counts as a string, so it cannot be added to 1, and the error
    // quotes a statement of 1004 characters. The start and the closing bracket must survive, which
    // means that the cut falls inside the statement and not at the end of the message.
    CText longText(("1 + " + std::string(1000, 'x')).c_str());
    CCalcExpression longCalc(&request, CText("."), CText(""), CText(""));
    EXPECT_EQ(kCalcStringNotAllowed, longCalc.EvaluateToText(&longText));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    const std::string message = Str(record.message2);
    EXPECT_EQ("String not allowed in statement [1 + xxx", message.substr(0, 40));
    EXPECT_EQ("]", message.substr(message.size() - 1));
}

TEST(CalcExpression, RefusesDeepNestingInsteadOfExhaustingTheStack)
{
    // Each opener makes the parser go one level deeper in a different way: brackets, unary minus,
    // negation, a function call and a chained assignment. All of them have to count towards the
    // depth limit, because 100000 levels of recursion could overflow the stack.
    for (const char* open : {"(", "-", "!", "sqrt(", "A := "}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += open;
        deep += "1";
        const Result result = Evaluate(deep);
        EXPECT_EQ(kCalcNestingTooDeep, result.error) << open;
        EXPECT_EQ("0", result.text) << open;
    }
    // The limit must leave room for ordinary use: 60 balanced brackets evaluate normally, while
    // the message test above has 140 refused.
    std::string fine;
    for (int i = 0; i < 60; ++i)
        fine += "(";
    fine += "1";
    for (int i = 0; i < 60; ++i)
        fine += ")";
    EXPECT_EQ("1", Evaluate(fine).text);
}

// Preparation decides what the evaluator will treat as one string operand. Marking tags before
// they are expanded means that their values cannot add operators to the expression around them.
TEST(CalcExpression, PrepareMarksStringsTagsAndReferences)
{
    // An expression that is nothing but one string, tag or reference stays unmarked, so 'abc'
    // becomes plain abc. Neighbouring tags and references share one pair of markers, while other
    // text between them splits the pair. A > inside a quoted attribute does not end the tag, and a
    // bracket inside a quoted index does not end the reference. Escaped quotes and backslashes
    // turn into control bytes, which cannot be confused with real ones. An unclosed string keeps
    // its opening marker only, which evaluation can later report as a missing quote.
    const struct {
        const char* raw;
        const char* prepared;
    } cases[] = {
        {"'abc' = \"x\"", "|abc| = |x|"},
        {"'abc'", "abc"},
        {"<@VAR a>", "<@VAR a>"},
        {"<@VAR a> + 1", "|<@VAR a>| + 1"},
        {"<@VAR a><@VAR b>", "|<@VAR a><@VAR b>|"},
        {"<@A>x<@B>", "|<@A>|x|<@B>|"},
        {"<@A> <@B>", "|<@A>| |<@B>|"},
        {"<@A NAME='x>y' V=<@B>> = 1", "|<@A NAME='x>y' V=<@B>>| = 1"},
        {"</@A> = 1", "|</@A>| = 1"},
        {"@@x + 1", "|@@x| + 1"},
        {"@@x", "@@x"},
        {"@@x@@y", "|@@x@@y|"},
        {"@@x<@A>", "|@@x<@A>|"},
        {"@@arr[1,'a]'] = 'a'", "|@@arr[1,'a]']| = |a|"},
        {"@@x'a'", "|@@x||a|"},
        {"'say \"hi\" now' = 1", "|say \"hi\" now| = 1"},
        {"'it\\'s' = 1", "|it`s| = 1"},
        {"'a\\\\b\\\"c\\x' = 1", "|a#b~cx| = 1"},
        {"'abc", "|abc"},
        {"<@A 'x", "|<@A 'x"},
        {"''", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        CText text(c.raw);
        CCalcExpression::PrepareExpression(&text);
        EXPECT_EQ(c.prepared, Show(Str(text))) << c.raw;
    }
}

// Two values compare as numbers only if both read as numbers, otherwise as text without regard to
// case. So 10 is above 9, but 10 is below 9x because the character 1 sorts before 9.
TEST(CalcExpression, CompareValuesAsNumbersOrTexts)
{
    CCalcExpression calc(nullptr, CText("."), CText("$"), CText(","));
    // The order is -1, 0 or 1. Blanks around a number are ignored, currency and thousands
    // characters are skipped, and a trailing * matches the rest of the other text. The last row
    // shows that case folding leaves bytes above ASCII alone: 0xE9 and 0xC9 stay different.
    const struct {
        const char* a;
        const char* b;
        int32_t order;
    } cases[] = {
        {"10", "9", 1},     {"abc", "ABD", -1}, {" 5 ", "5.0", 0},   {"", "", 0},
        {"", "x", -1},      {"x", "", 1},       {"abc*", "abcdef", 0}, {"$1,000", "999", 1},
        {"10", "9x", -1},   {"\xe9", "\xc9", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.order, calc.CompareValues(CText(c.a), CText(c.b))) << c.a << " vs " << c.b;
    // Trying a text as a number and failing is part of a comparison, so it must not leave an error
    // behind in the evaluator.
    EXPECT_EQ(0, calc.GetError());
}

// A number may have one sign, with blanks after it, but no operators. Function calls such as
// len(ab) count as one token, and so does num(0x1F), although a bare 0x1F is refused.
TEST(CalcExpression, IsNumberAcceptsOneSignedNumberToken)
{
    CCalcExpression calc(nullptr, CText("."), CText("$"), CText(","));
    for (const char* yes : {"-12.5", "- 3", "1,000", "true", "1e5", "+7", "$5", "len(ab)",
                            "num(0x1F)", " 42 "})
        EXPECT_TRUE(calc.IsNumber(CText(yes))) << yes;
    for (const char* no : {"", "12a", "--1", "1 2", "0x1F", "abc", "1+1", "&"})
        EXPECT_FALSE(calc.IsNumber(CText(no))) << no;
}

TEST(CalcExpression, SettersKeepTheirRanges)
{
    // Only the first character of ",x" is used, and the empty thousands text gives the zero
    // character, which stands for none.
    CCalcExpression calc(nullptr, CText("7"), CText(",x"), CText("EUR"), CText(""));
    EXPECT_EQ(7, calc.GetPrecision());
    EXPECT_EQ(',', calc.GetDecimalChar());
    EXPECT_EQ('\0', calc.GetThousandsChar());
    // An empty text keeps the current value, for the precision as for the decimal character below.
    // A number too large to hold gives -1 instead of a wrapped value.
    calc.SetPrecision(CText(""));
    EXPECT_EQ(7, calc.GetPrecision());
    calc.SetPrecision(CText("99999999999999999999"));
    EXPECT_EQ(-1, calc.GetPrecision());
    calc.SetDecimalChar(CText(""));
    EXPECT_EQ(',', calc.GetDecimalChar());
}

TEST(CalcFunctions, TableIsSortedAndFindsWholeWordsOnly)
{
    // Starting at 1 lets each name be compared with the one before it. The strict comparison also
    // rules out duplicates, and the std::string on the left makes it compare characters instead of
    // pointers.
    for (uint32_t i = 1; i < kCalcFunctionCount; ++i)
        EXPECT_LT(std::string(CalcFunctionTable[i - 1].name), CalcFunctionTable[i].name);
    // Each name is looked up in upper case with a bracket attached, as it would appear in an
    // expression. Comparing addresses proves that the very same row is found, not just one with a
    // similar name.
    for (const CalcFunctionRow& row : CalcFunctionTable) {
        std::string upper = std::string(row.name) + "(";
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(&row, FindCalcFunction(upper.data(), static_cast<uint32_t>(upper.size())))
            << row.name;
    }
    // Neither a longer word nor a mere beginning of a name may match. log and log10 share their
    // first letters, so the lookup has to compare the whole word.
    EXPECT_EQ(nullptr, FindCalcFunction("sqrtx", 5));
    EXPECT_EQ(nullptr, FindCalcFunction("lo", 2));
    EXPECT_STREQ("log10", FindCalcFunction("log10 ", 6)->name);
    EXPECT_STREQ("log", FindCalcFunction("log ", 4)->name);

    // Eight F digits set all 32 bits, which reads as -1 in a signed value. A leading 0 means
    // octal, so 0778 stops at the 8: 077 is 7 * 8 + 7 = 63, and end reports the 3 characters used.
    uint32_t end = 0;
    EXPECT_EQ(-1, ScanRadixNumber("0xFFFFFFFF", 10, &end));
    EXPECT_EQ(10u, end);
    EXPECT_EQ(63, ScanRadixNumber("0778", 4, &end));
    EXPECT_EQ(3u, end);
}

}  // namespace
