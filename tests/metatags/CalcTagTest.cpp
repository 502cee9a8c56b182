// The evaluator against a request: array references, foreach, aggregates
// over cells, and the @CALC tag through the substitution driver.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagTrie.h"
#include "server/QueryThread.h"
#include "variables/RequestFixture.h"
#include "variables/VariableReferences.h"

namespace {

using requestfixture::RequestFixture;
using requestfixture::Str;

// The handler has a fixed signature with no room for test data, so the value travels through this
// global. It keeps its value between tests, so a test that uses the tag sets it first.
std::string g_value;  // what @ZCALCVALUE writes

// Writes the text unchanged and ignores the other arguments, so a test controls exactly what the
// tag expands to.
bool ZCalcValue(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    out->AssignBytes(g_value.data(), static_cast<uint32_t>(g_value.size()));
    return true;
}

// Adds helpers to the request fixture: PutColumn builds arrays, Calc runs the evaluator directly,
// and Expand goes through the whole page substitution.
class CalcRequest : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        g_TagTrie.Insert(CText("@ZCALCVALUE"), ZCalcValue);
    }

    // A local array of one column holding cells, and its reference text.
    std::string PutColumn(const char* name, const std::vector<std::string>& cells)
    {
        // The array has to exist before GetVariable can hand out the variable that both
        // SetArrayCell and MakeVariableReference work from. Rows and columns count from 1, so
        // cells[0] goes to row 1, column 1.
        VariableStore& store = LocalScope();
        EXPECT_TRUE(store.CreateArray(nullptr, name, requestfixture::kLocalKey,
                                      static_cast<int32_t>(cells.size()), 1));
        std::unique_ptr<Variable> copy;
        EXPECT_TRUE(store.GetVariable(name, requestfixture::kLocalKey, &copy));
        for (size_t r = 0; r < cells.size(); ++r)
            store.SetArrayCell(copy.get(), static_cast<int32_t>(r + 1), 1, cells[r].data(),
                               static_cast<uint32_t>(cells[r].size()));
        CText reference;
        MakeVariableReference(reference, *copy);
        return Str(reference);
    }

    // Prepares and evaluates raw on the request; "#n" for error n.
    std::string Calc(const std::string& raw)
    {
        CText text;
        text.AssignBytes(raw.data(), static_cast<uint32_t>(raw.size()));
        CCalcExpression::PrepareExpression(&text);
        CCalcExpression calc(&request, CText("."), CText("$"), CText(","));
        // The errors are taken off the request after each run, so a failing case cannot disturb
        // the next one. An error comes back as its number, for example "#22", and its message is
        // dropped.
        const int32_t error = calc.EvaluateToText(&text);
        TakeErrors(request);
        return error == 0 ? Str(text) : "#" + std::to_string(error);
    }

    // Expands page on the request.
    std::string Expand(const std::string& page, unsigned mode = kExpandNormal)
    {
        // The page is replaced in place by its expansion, so the same text is passed in and read
        // back.
        CText text;
        text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
        request.ExpandMetaTags(&text, kExpandToEnd, mode, true, true, false);
        return Str(text);
    }
};

TEST_F(CalcRequest, ArrayReferencesInExpressions)
{
    const std::string nums = PutColumn("nums", {"1", "2", "3"});
    // Covers the kinds of cell that loops and sums must tell apart: numbers, text, a number with
    // blanks and an empty cell. The last cell has 18 characters, so its x lies within the part
    // that is read and makes it text.
    const std::string mixed = PutColumn("mixed", {"1", "x", " 2 ", "", "12345678901234567x"});
    // Only its first 20 characters count: they read as a number.
    const std::string longCell = PutColumn("long", {"12345678901234567890x"});
    // Both cells are empty, so a loop has nothing to visit and sum reports missing arguments (#3).
    const std::string empty = PutColumn("none", {"", ""});

    const struct {
        std::string expression;
        std::string expected;
    } cases[] = {
        {nums + " foreach { S := S + X }; S", "6"},
        {"X := 7; I := 8; " + nums + " foreach { S := S + X; T := T + I * 10 + J }; X + I + T",
         "78"},
        {nums + " foreach { X * 2 }", "6"},
        {nums + " foreach { S := S + 1; } ; S", "3"},
        {mixed + " foreach { C := C + 1 }; C", "4"},
        {empty + " foreach { S := 1 + (2) }; S", "0"},
        {empty + " foreach { S := 1 } + 5", "#7"},
        {nums + " foreach S := 1", "#17"},
        {nums + " foreach { S := 1", "#18"},
        {empty + " foreach { { }", "#18"},
        {nums + " foreach { S := 1/0 }", "#22"},
        {nums + " + 0", "3"},
        {"sum(" + nums + ")", "6"},
        {"sum(" + mixed + ")", "3"},
        {"max(" + nums + " 10)", "10"},
        {"sum(" + longCell + ")", "1.23456789012346e+19"},
        {"sum(" + empty + ")", "#3"},
        {nums + " contains 2", "1"},
        {nums + " contains '2.0'", "1"},
        {mixed + " contains 'X'", "1"},
        {mixed + " contains 'y*'", "0"},
        {mixed + " contains '12345*'", "1"},
        {nums + " contains 4", "0"},
        {nums + " contains +", "#16"},
        {nums + " beginswith 'a'", "#14"},
        {"'a' beginswith " + nums, "#14"},
        {"<@__REF name=nums userref=" + std::string(requestfixture::kOtherUserKey) + "> + 1",
         "#13"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Calc(c.expression)) << c.expression;

    // The messages of the errors that need an array, with the statement.
    const struct {
        std::string expression;
        std::string message;
    } messages[] = {
        {"1; " + nums + " beginswith 'a'",
         "Array reference not allowed in statement [ \"" + nums + "\" beginswith \"a\"]"},
        {nums + " contains +", "Missing argument in 'contains' clause near [\"" + nums +
                                   "\" contains +]"},
        {nums + " foreach S", "Opening brace expected in 'foreach' clause near [\"" + nums +
                                  "\" foreach S]"},
        {nums + " foreach { S", "Closing brace expected in 'foreach' clause near [\"" + nums +
                                    "\" foreach { S]"},
    };
    // Calc would discard the message along with the errors, so these cases evaluate by hand and
    // read the detail from the request.
    for (const auto& m : messages) {
        CText text;
        text.AssignBytes(m.expression.data(), static_cast<uint32_t>(m.expression.size()));
        CCalcExpression::PrepareExpression(&text);
        CCalcExpression calc(&request, CText("."), CText("$"), CText(","));
        EXPECT_NE(0, calc.EvaluateToText(&text)) << m.expression;
        EXPECT_EQ(m.message, TakeOnlyErrorDetail(request)) << m.expression;
    }
}

// An attribute that is a single tag is evaluated as the tag's value, so 3*4 gives 12. Inside a
// larger expression the value is one string operand, so "3*4" + 1 is an error.
TEST_F(CalcRequest, CalcTagEvaluatesItsAttributes)
{
    g_value = "3*4";
    // PRECISION reads the leading 3 of "3*4" and gives three decimals, while a FORMAT it does not
    // know leaves the result unformatted. After an error the plain 0 is returned, even where an
    // accounting format is given. A missing EXPR expands to nothing.
    const struct {
        const char* page;
        const char* expected;
        const char* detail;  // of the error -18 reported, "" for none
    } cases[] = {
        {"[<@CALC EXPR=\"10/4\">]", "[2.5]", ""},
        {"[<@CALC \"10/4\" PRECISION=2>]", "[2.50]", ""},
        {"[<@CALC EXPR='1+1' PRECISION=\"<@ZCALCVALUE>\">]", "[2.000]", ""},
        {"[<@CALC EXPR=\"<@ZCALCVALUE>\">]", "[12]", ""},
        {"[<@CALC EXPR=\"<@ZCALCVALUE> + 1\">]", "[0]",
         "Comparison operator expected in statement [\"3*4\" + 1]"},
        {"[<@CALC EXPR=\"1/0\">]", "[0]", "Division by zero"},
        {"[<@CALC EXPR=\"'a<b' = 'A<B'\">]", "[1]", ""},
        {"[<@CALC EXPR=\"2 > 1\">]", "[1]", ""},
        {"[<@CALC EXPR=\"''\">]", "[]", ""},
        {"[<@CALC>]", "[]", ""},
        {"[<@CALC EXPR=\"1 + 1\" FORMAT=\"<@ZCALCVALUE>\">]", "[2]", ""},
        {"[<@CALC EXPR=\"1000 + 234\" FORMAT=\"num:US-accounting\">]", "[$ 1,234.00]", ""},
        {"[<@CALC EXPR=\"0 - 1234.5\" FORMAT=num:US-accounting>]", "[($ 1,234.50)]", ""},
        {"[<@CALC EXPR=\"1/0\" FORMAT=num:US-accounting>]", "[0]", "Division by zero"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
        const std::vector<int32_t> errors = TakeErrors(request);
        // In this loop the detail only tells whether an error is expected. The wording is compared
        // once, after the loop.
        if (*c.detail == '\0') {
            EXPECT_TRUE(errors.empty()) << c.page;
        } else {
            EXPECT_EQ(std::vector<int32_t>{errnum::kExpression}, errors) << c.page;
        }
    }

    Expand("<@CALC EXPR=\"<@ZCALCVALUE> + 1\">");
    EXPECT_EQ("Comparison operator expected in statement [\"3*4\" + 1]",
              TakeOnlyErrorDetail(request));
    // The same page now succeeds, because a string operand that reads as a number takes part in
    // arithmetic: 3 + 1 = 4.
    g_value = "3";
    EXPECT_EQ("4", Expand("<@CALC EXPR=\"<@ZCALCVALUE> + 1\">"));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(CalcRequest, CalcTagUsesTheRequestNumberSettings)
{
    // The point now groups digits and the comma marks decimals, in the input as in the output. EUR
    // 1.000 + 1 is therefore 1001, written as 1001,00 with two decimals.
    request.decimalChar = ",";
    request.thousandsChar = ".";
    request.currencyChar = "EUR";
    EXPECT_EQ("2,5", Expand("<@CALC EXPR=\"1,5+1\">"));
    EXPECT_EQ("1001,00", Expand("<@CALC EXPR=\"EUR 1.000 + 1\" PRECISION=2>"));
    // With both settings empty the evaluator falls back to its defaults, under which the comma
    // groups digits: 1,000 + 1 is 1001.
    request.decimalChar.Empty();
    request.thousandsChar.Empty();
    EXPECT_EQ("1001", Expand("<@CALC EXPR=\"1,000 + 1\">"));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(CalcRequest, CalcTagStaysInRestrictedMode)
{
    // 1/0 is chosen because evaluating it would report an error. The unchanged tag and the empty
    // error list together show that nothing was evaluated.
    EXPECT_EQ("<@CALC EXPR=\"1/0\">", Expand("<@CALC EXPR=\"1/0\">", kExpandRestricted));
    EXPECT_TRUE(TakeErrors(request).empty());
}

}  // namespace
