// @TRANSPOSE, @FILTER and @MAP through the real driver, with the #column
// shorthand evaluated by the expression language.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrayGrid.h"
#include "base/ErrorNumbers.h"
#include "metatags/ArrayMapTags.h"

namespace {

using arraygrid::ArrayTagRequest;
using requestfixture::kUserKey;

// The expected text is the grid of the array that the page's output refers to, not the output
// itself.
struct GridCase {
    const char* page;
    const char* expected;
};

// Compared with 10 as numbers, the prices 12 and 30 are greater and 5 is not. Compared as text,
// "5" would also come after "10", so the filter cases tell the two apart.
constexpr const char kPrices[] = "|Item|Price;r1|pen|12;r2|ink|5;r3|pad|30";

class ArrayMapTags : public ArrayTagRequest {
protected:
    void SetUp() override
    {
        ArrayTagRequest::SetUp();
        PutArray("p", kPrices);
        // This array has column names but no data rows, so an expression is given no row to work
        // on.
        PutArray("none", "|Item|Price");
    }
    void ExpectGrids(const std::vector<GridCase>& cases)
    {
        for (const GridCase& c : cases) {
            // The output is only a reference to a temporary array, so it is resolved before the
            // comparison.
            EXPECT_EQ(c.expected, GridOfReference(Expand(c.page))) << c.page;
            EXPECT_TRUE(TakeErrors(request).empty()) << c.page;
        }
        // The tags must build a new array and leave their source as it was, whatever the cases
        // did.
        EXPECT_EQ(kPrices, Grid("p")) << "the source stays";
    }
    // The tag stays in the text.
    void ExpectRefused(const char* page, int32_t error, const char* detail)
    {
        EXPECT_EQ(page, Expand(page));
        ExpectOnlyError(page, error, detail);
    }
};

TEST_F(ArrayMapTags, RewriteRowExpressionPointsAtTheRowsCells)
{
    // The last two arguments are the last row and last column. The names in row 0 are what
    // "#price" and "#IN_STOCK" are matched against, without regard to case.
    Array array("a", "", nullptr, 2, 2);
    array.SetCellData(0, 1, "Price", 5);
    array.SetCellData(0, 2, "in_stock", 8);
    struct RewriteCase {
        const char* expression;
        const char* rewritten;  // null: refused
    };
    // For row 2, "#price" becomes column 1, "#IN_STOCK" column 2 and "#0" column 0, the row's
    // name. Digits are taken as far as they run: "#12x" gives column 12 followed by x, although
    // the array has only two columns.
    const RewriteCase cases[] = {
        {"#1 > 10", "@@s$a[2,1] > 10"},
        {"#price+#IN_STOCK#0", "@@s$a[2,1]+@@s$a[2,2]@@s$a[2,0]"},
        {"#007 no # here", nullptr},
        {"#12x", "@@s$a[2,12]x"},
        {"plain", "plain"},
        {"#", nullptr},
        {"#cost", nullptr},
    };
    for (const RewriteCase& c : cases) {
        CText text(c.expression);
        const bool done = RewriteRowExpression(&text, array, 2, CText("s$a"));
        EXPECT_EQ(c.rewritten != nullptr, done) << c.expression;
        // A refused expression must come back unchanged, with no part of it rewritten.
        EXPECT_EQ(c.rewritten != nullptr ? c.rewritten : c.expression, requestfixture::Str(text))
            << c.expression;
    }
}

TEST_F(ArrayMapTags, TransposeSwapsRowsAndColumnsWithTheirNames)
{
    // Two rows of three cells become three rows of two. Row names and column names change places,
    // and the corner stays empty.
    PutArray("g", "|A|B|C;r1|1|2|3;r2|4|5|6");
    EXPECT_EQ("|r1|r2;A|1|4;B|2|5;C|3|6", GridOfReference(Expand("<@TRANSPOSE g>")));
    // With no data rows, each column name becomes a row that holds nothing but its name.
    EXPECT_EQ(";Item;Price", GridOfReference(Expand("<@TRANSPOSE none>")));
    EXPECT_EQ("|r1|r2|r3;Item|pen|ink|pad;Price|12|5|30",
              GridOfReference(Expand("<@TRANSPOSE ARRAY=p SCOPE=local>")));
    EXPECT_TRUE(TakeErrors(request).empty());
    ExpectRefused("<@TRANSPOSE nosuch>", errnum::kArrayExpected, "In @TRANSPOSE, ARRAY attribute.");
}

TEST_F(ArrayMapTags, FilterKeepsTheRowsWhoseExpressionHolds)
{
    // The pattern 'p*' fits pen and pad, but only pen costs less than 20. The unknown column in
    // the last case goes unreported because there is no row to evaluate.
    ExpectGrids({
        {"<@FILTER p '#2 > 10'>", "|Item|Price;r1|pen|12;r3|pad|30"},
        {"<@FILTER ARRAY=p EXPR='#price > 10'>", "|Item|Price;r1|pen|12;r3|pad|30"},
        {"<@FILTER p \"#0 = 'r2'\">", "|Item|Price;r2|ink|5"},
        {"<@FILTER p \"#item = 'p*' && #2 < 20\">", "|Item|Price;r1|pen|12"},
        {"<@FILTER p 0>", "|Item|Price"},
        {"<@FILTER none '#nosuch'>", "|Item|Price"},
    });
}

TEST_F(ArrayMapTags, FilterDropsRowsWhoseEvaluationFails)
{
    // Row a gives 6 / 3 = 2. Row d gives 6 / 7, less than one but not zero, and is kept, so a
    // fraction counts as true.
    PutArray("q", "|V;a|3;b|x;c|0;d|7");
    // "x" is no operand of "/" and 0 no divisor: those rows' errors are
    // reported and the rows dropped; the others go on.
    EXPECT_EQ("|V;a|3;d|7", GridOfReference(Expand("<@FILTER q '6 / #1'>")));
    EXPECT_EQ((std::vector<int32_t>{errnum::kExpression, errnum::kExpression}),
              TakeErrors(request));
}

TEST_F(ArrayMapTags, MapComputesOneValuePerRow)
{
    // The expression is expanded as page text, so '#1-#2' gives "pen-12" and nothing is
    // subtracted; arithmetic needs the CALC tag. Rows and column of the result have no names. An
    // empty expression passes here only because the array has no rows.
    ExpectGrids({
        {"<@MAP p '#1-#2'>", "|;|pen-12;|ink-5;|pad-30"},
        {"<@MAP ARRAY=p VALUE='<@CALC EXPR=\"#price * 2\">'>", "|;|24;|10;|60"},
        {"<@MAP p \"<@IF '#2 > 10'>big<@ELSE>small</@IF>\">", "|;|big;|small;|big"},
        {"<@MAP none ''>", "|"},
    });
}

TEST_F(ArrayMapTags, ArrayInAnotherScopeIsReachedFromTheExpression)
{
    // The array exists only in the user scope, so the rewritten cell references must carry that
    // scope, whether it came from SCOPE or from the "user$" prefix.
    PutArray("u", "|N;a|1;b|5", kUserKey);
    ExpectGrids({
        {"<@FILTER u '#N > 2' SCOPE=user>", "|N;b|5"},
        {"<@MAP u '[#1]' SCOPE=user>", "|;|[1];|[5]"},
        {"<@MAP user$u '#1'>", "|;|1;|5"},
    });
}

TEST_F(ArrayMapTags, RefusalsLeaveTheTagAndMakeNoArray)
{
    // The counter is compared again after the refusals; an array made and then abandoned would
    // have moved it.
    const uint32_t before = request.tempVariableCounter;
    ExpectRefused("<@FILTER p '#cost > 1'>", errnum::kFilterExpression, "Invalid column name.");
    ExpectRefused("<@MAP p '#cost'>", errnum::kFilterExpression, "Invalid column name.");
    ExpectRefused("<@MAP p ''>", errnum::kArrayInitString, "Invalid or missing VALUE expression");
    ExpectRefused("<@MAP p>", errnum::kArrayInitString, "Invalid or missing VALUE expression");
    ExpectRefused("<@FILTER nosuch 1>", errnum::kArrayExpected, "In @FILTER, ARRAY attribute.");
    // An array p exists, but in the local scope, and the named scope is the only one searched.
    ExpectRefused("<@MAP p 1 SCOPE=user>", errnum::kArrayExpected, "In @MAP, ARRAY attribute.");
    EXPECT_EQ(before, request.tempVariableCounter);
    EXPECT_EQ("<@MAP p 1>", Expand("<@MAP p 1>", kExpandRestricted));
}

}  // namespace
