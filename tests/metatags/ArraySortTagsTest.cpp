// @SORT, @DISTINCT, @UNION and @INTERSECT through the real driver, on arrays
// in the request's variable stores.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrayGrid.h"
#include "base/ErrorNumbers.h"

namespace {

using arraygrid::ArrayTagRequest;
using requestfixture::kUserKey;

struct GridCase {
    const char* page;
    const char* expected;  // the grid, or the output
};

class ArraySortTags : public ArrayTagRequest {
protected:
    void SetUp() override
    {
        ArrayTagRequest::SetUp();
        // Name sorts by dictionary (b, C, a are no numbers), Price
        // numerically (2 before 10).
        PutArray("t", "|Name|Price;r1|b|10;r2|C|2;r3|a|2");
    }
    // The grid of the array the page's tag returned.
    std::string Result(const std::string& page)
    {
        const std::string output = Expand(page);
        return GridOfReference(output);
    }
};

TEST_F(ArraySortTags, SortOrdersRowsInPlaceByTheKeysOfCols)
{
    const GridCase cases[] = {
        // All columns, ascending, each by the type its cells suggest.
        {"<@SORT t>", "|Name|Price;r3|a|2;r1|b|10;r2|C|2"},
        {"<@SORT ARRAY=t COLS=''>", "|Name|Price;r3|a|2;r1|b|10;r2|C|2"},
        // Equal keys keep their order.
        {"<@SORT t COLS='price num'>", "|Name|Price;r2|C|2;r3|a|2;r1|b|10"},
        {"<@SORT t COLS='2 DESC, 1'>", "|Name|Price;r1|b|10;r3|a|2;r2|C|2"},
        {"<@SORT t COLS='2 desc,1 desc'>", "|Name|Price;r1|b|10;r2|C|2;r3|a|2"},
        {"<@SORT t COLS='1 ALPHA'>", "|Name|Price;r2|C|2;r3|a|2;r1|b|10"},
        {"<@SORT t COLS='1 DICT'>", "|Name|Price;r3|a|2;r1|b|10;r2|C|2"},
        {"<@SORT t COLS='1,'>", "|Name|Price;r3|a|2;r1|b|10;r2|C|2"},
        // Price as text: "10" before "2".
        {"<@SORT t COLS='2 ALPHA DESC, 1 SMART'>", "|Name|Price;r3|a|2;r2|C|2;r1|b|10"},
        {"<@SORT ARRAY='local$t' COLS=\"\tName\r\n desc \">",
         "|Name|Price;r2|C|2;r1|b|10;r3|a|2"},
    };
    for (const GridCase& c : cases) {
        PutArray("t", "|Name|Price;r1|b|10;r2|C|2;r3|a|2");
        EXPECT_EQ("", Expand(c.page)) << c.page;
        EXPECT_EQ(c.expected, Grid("t")) << c.page;
        EXPECT_TRUE(TakeErrors(request).empty()) << c.page;
    }
}

TEST_F(ArraySortTags, ComparisonTypesOnMixedAndCasedKeys)
{
    struct SortCase {
        const char* grid;
        const char* page;
        const char* expected;
    };
    const SortCase cases[] = {
        // A column whose first, middle or last cell is no number is text.
        {"|K;a|10;b|9;c|x", "<@SORT m>", "|K;a|10;b|9;c|x"},
        {"|K;a|10;b|9;c|11", "<@SORT m>", "|K;b|9;a|10;c|11"},
        // NUM: numbers by value, anything else as text ignoring case;
        // empty cells first.
        {"|K;a|10;b|b;c|9;d|A;e|", "<@SORT m COLS='1 NUM'>", "|K;e|;c|9;a|10;d|A;b|b"},
        {"|K;a|$1,000.50;b|999;c|-5", "<@SORT m COLS='1 num'>", "|K;c|-5;b|999;a|$1,000.50"},
        // ALPHA: bytes as unsigned values, a prefix first.
        {"|K;a|ab;b|B;c|a;d|\xe9", "<@SORT m COLS='1 ALPHA'>", "|K;b|B;c|a;a|ab;d|\xe9"},
        {"|K;a|ab;b|B;c|a", "<@SORT m COLS='1 DICT DESC'>", "|K;b|B;a|ab;c|a"},
    };
    for (const SortCase& c : cases) {
        PutArray("m", c.grid);
        EXPECT_EQ("", Expand(c.page)) << c.grid;
        EXPECT_EQ(c.expected, Grid("m")) << c.grid << " " << c.page;
    }
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(ArraySortTags, BadColsIsRefusedAndTheTagStays)
{
    const GridCase cases[] = {
        {"<@SORT t COLS='DESC, 1'>", "@SORT: Column name or number must be specified first"},
        {"<@SORT t COLS=0>", "@SORT: Invalid column specified"},
        {"<@SORT t COLS=3>", "@SORT: Invalid column specified"},
        {"<@SORT t COLS='2x'>", "@SORT: Invalid column specified"},
        {"<@SORT t COLS=nosuch>", "@SORT: Invalid column specified"},
        {"<@SORT t COLS='1 UP'>", "@SORT: Invalid type or direction specified"},
        {"<@SORT t COLS='1 DESCENDING'>", "@SORT: Invalid type or direction specified"},
        {"<@DISTINCT t COLS='1 UP'>", "@DISTINCT: Invalid type specified"},
        {"<@UNION t t COLS='1 UP'>", "@UNION: Invalid type specified"},
        // More keys than the array has columns.
        {"<@SORT t COLS='1,2,1'>", "@SORT: Invalid column specified"},
        {"<@SORT t COLS='1,2,1,'>", "@SORT: Invalid column specified"},
        {"<@SORT nosuch>", "In @SORT, ARRAY attribute."},
        {"<@DISTINCT nosuch>", "In @DISTINCT, ARRAY attribute."},
    };
    for (const GridCase& c : cases) {
        EXPECT_EQ(c.page, Expand(c.page));
        EXPECT_EQ(c.expected, TakeOnlyErrorDetail(request)) << c.page;
        EXPECT_EQ("|Name|Price;r1|b|10;r2|C|2;r3|a|2", Grid("t")) << c.page;
    }
    PutLocal("text", "plain");
    Expand("<@SORT text>");
    EXPECT_EQ(std::vector<int32_t>{errnum::kArrayExpected}, TakeErrors(request));
    Expand("<@SORT t COLS=9>");
    EXPECT_EQ(std::vector<int32_t>{errnum::kColsUnparsable}, TakeErrors(request));
    // Restricted mode leaves the tag.
    EXPECT_EQ("<@SORT t>", Expand("<@SORT t>", kExpandRestricted));
}

TEST_F(ArraySortTags, DistinctKeepsTheFirstRowOfEachGroupInSortedOrder)
{
    const GridCase cases[] = {
        {"|K;1|x;2|y;3|x", "|K;1|x;2|y"},
        {"|K;1|b;2|A;3|a;4|B", "|K;2|A;1|b"},  // DICT by default: a and A are one
        {"|K;1|1;2|1.0;3|01", "|K;1|1"},        // NUM: equal values are one
        {"|K;1|x", "|K;1|x"},
        {"|K", "|"},  // no rows: no names either
    };
    for (const GridCase& c : cases) {
        PutArray("d", c.page);
        EXPECT_EQ(c.expected, Result("<@DISTINCT d>")) << c.page;
        EXPECT_EQ(c.page, Grid("d")) << "the source stays";
    }
    PutArray("d", "|K|V;1|b|x;2|a|y;3|B|z;4|b|w");
    EXPECT_EQ("|K|V;3|B|z;2|a|y;1|b|x;4|b|w",
              Result("<@DISTINCT d COLS='1 alpha, 2 alpha desc'>"));
    EXPECT_EQ("|K|V;2|a|y;1|b|x", Result("<@DISTINCT d COLS='K'>"));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(ArraySortTags, UnionAndIntersectMergeDistinctRows)
{
    PutArray("ab", "|K;r1|a;r2|b;r3|a");
    PutArray("bc", "|Key;s1|c;s2|b");
    PutArray("x", "|X;t1|x");
    PutArray("two", "|A|B;1|a|b");
    const GridCase cases[] = {
        {"<@UNION ab bc>", "|K;r1|a;r2|b;s1|c"},
        {"<@UNION ARRAY1=bc ARRAY2=ab>", "|K;r1|a;s2|b;s1|c"},
        {"<@INTERSECT ab bc>", "|K;r2|b"},
        {"<@INTERSECT bc ab>", "|Key;s2|b"},
        // The names come from the array whose row was taken first.
        {"<@UNION x ab>", "|K;r1|a;r2|b;t1|x"},
        {"<@INTERSECT ab x>", "|"},
        {"<@UNION ab x COLS='1 desc'>", "|X;t1|x;r2|b;r1|a"},
        {"<@UNION ARRAY1=ab SCOPE1=local ARRAY2=bc SCOPE2=local>", "|K;r1|a;r2|b;s1|c"},
    };
    for (const GridCase& c : cases)
        EXPECT_EQ(c.expected, Result(c.page)) << c.page;
    EXPECT_TRUE(TakeErrors(request).empty());

    const GridCase errors[] = {
        {"<@UNION ab two>", "In @UNION, ARRAY1 and ARRAY2 attribute."},
        {"<@INTERSECT nosuch ab>", "In @INTERSECT, ARRAY1 attribute."},
        {"<@UNION ab nosuch>", "In @UNION, ARRAY2 attribute."},
    };
    for (const GridCase& c : errors) {
        EXPECT_EQ(c.page, Expand(c.page));
        EXPECT_EQ(c.expected, TakeOnlyErrorDetail(request)) << c.page;
    }
}

TEST_F(ArraySortTags, ArraysOfOtherScopesAndShownResults)
{
    PutArray("u", "|K;1|qq2;2|qq1", kUserKey);
    EXPECT_EQ("", Expand("<@SORT u SCOPE=user>"));
    EXPECT_EQ("|K;2|qq1;1|qq2", Grid("u", kUserKey));
    // Shown output is the table, not the reference.
    CText page = tagrequest::Text("<@DISTINCT u SCOPE=user>");
    request.ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, false, true, false);
    const std::string shown = requestfixture::Str(page);
    EXPECT_EQ(std::string::npos, shown.find("__REF"));
    EXPECT_NE(std::string::npos, shown.find("qq1"));
    EXPECT_LT(shown.find("qq1"), shown.find("qq2"));
}

}  // namespace
