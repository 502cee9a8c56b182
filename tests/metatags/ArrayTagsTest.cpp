// @ARRAY, @TOKENIZE and the @ARRAY form of the assignment tags: the arrays
// they store, their errors and the cap on their size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "variables/BuiltArrays.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

using namespace tagrequest;

// Arrays are read back in three ways: through the reference a tag puts out, as a copy from a
// store, or as the text a visitor would see. The first two end in Grid, so their results compare
// directly.
class ArrayTags : public TagRequest {
protected:
    // "<rows>x<cols>:" and the data cells, ',' between cells and ';'
    // between rows; "<not an array>" otherwise.
    static std::string Grid(const Variable* variable)
    {
        // Also the answer for a refused tag or a name that was never stored, so callers need no
        // check of their own.
        if (!IsArray(variable))
            return "<not an array>";
        const auto& array = static_cast<const Array&>(*variable);
        // The dimensions come first because cells may hold the separators themselves: "1x2:" tells
        // two cells from one cell with a comma in it.
        std::string text = std::to_string(array.GetLastRow()) + "x" +
                           std::to_string(array.GetLastCol()) + ":";
        // Rows and columns count from 1, and the last index is included.
        for (int32_t r = 1; r <= array.GetLastRow(); ++r) {
            for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
                // Appended by length, so a cell is copied whole whatever bytes it holds.
                text.append(array.GetCellData(r, c), array.GetCellLength(r, c));
                if (c < array.GetLastCol())
                    text += ',';
            }
            if (r < array.GetLastRow())
                text += ';';
        }
        return text;
    }
    // The array a tag's output refers to.
    std::string GridOfOutput(const std::string& page)
    {
        // The expanded page is the reference itself; the variable parsed from it is owned here and
        // freed on return.
        const std::unique_ptr<Variable> found = request.ParseVariableReference(Text(Expand(page)));
        return Grid(found.get());
    }
    std::string StoredGrid(VariableStore& store, const char* key, const char* name)
    {
        std::unique_ptr<Variable> copy;
        store.GetVariable(name, key, &copy);
        return Grid(copy.get());
    }
    // The page expanded with references shown as text.
    std::string Shown(const std::string& page, bool htmlEncode)
    {
        CText text = Text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, htmlEncode, true, false);
        return Str(text);
    }
};

struct GridCase {
    std::string attributes;
    std::string expected;  // the grid, or "#" and the error number
};

TEST_F(ArrayTags, ArrayBuildsItsGridOrReportsWhy)
{
    // Dimensions not given are counted from the text, and the text must then fill them exactly.
    // One ';' at the end closes the last row, so 'a,b;c,d;' has two rows; a second one starts a
    // row of one empty cell, which does not match two columns. Delimiters where one begins the
    // other are refused when dimensions have to be counted, but accepted when both are given. They
    // match by case: 'xy' does not split 'aXYb'.
    const std::vector<GridCase> cases = {
        {"VALUE='a,b;c,d'", "2x2:a,b;c,d"},
        {"ROWS=2 COLS=2 VALUE='a,b;c,d'", "2x2:a,b;c,d"},
        {"2 2 VALUE='a,b;c,d'", "2x2:a,b;c,d"},
        {"ROWS=2 VALUE='a,b;c,d'", "2x2:a,b;c,d"},
        {"VALUE='a,b;c,d;'", "2x2:a,b;c,d"},
        {"VALUE='a,,b;,,'", "2x3:a,,b;,,"},
        {"VALUE='abc'", "1x1:abc"},
        {"ROWS=3 COLS=2 VALUE='a,b;c,d'", "#-612"},
        {"ROWS=1 COLS=2 VALUE='a,b,c'", "#-612"},
        {"ROWS=2 COLS=2 VALUE='a,b;c'", "#-612"},
        {"VALUE='a,b,c;d,e'", "#-612"},
        {"VALUE='a,b;;'", "#-612"},
        {"ROWS=2 COLS=3", "2x3:,,;,,"},
        {"COLS=3", "#-611"},
        {"ROWS=2 COLS=-1", "#-611"},
        {"", "#-611"},
        {"RDELIM=',' CDELIM=',' VALUE='a,b'", "#-613"},
        {"RDELIM='--' CDELIM='-' VALUE='a-b'", "#-613"},
        {"ROWS=2 COLS=2 RDELIM=',' CDELIM=',' VALUE='a,b,c,d'", "2x2:a,b;c,d"},
        {"RDELIM='<row>' CDELIM='|' VALUE='a|b<row>c|d'", "2x2:a,b;c,d"},
        {"RDELIM='ROW' CDELIM='xy' VALUE='axybROWcxyd'", "2x2:a,b;c,d"},
        {"CDELIM='xy' VALUE='aXYb'", "1x1:aXYb"},
        // The first and the last cell may be empty like any other.
        {"VALUE=',b;c,d'", "2x2:,b;c,d"},
        {"ROWS=1 COLS=2 VALUE=',b'", "1x2:,b"},
        {"VALUE='a,b;c,'", "2x2:a,b;c,"},
        {"VALUE=','", "1x2:,"},
        {"ROWS=1 COLS=3 VALUE='a,'", "#-612"},
    };
    for (const GridCase& c : cases) {
        const std::string page = "<@ARRAY " + c.attributes + ">";
        if (c.expected[0] == '#') {
            // Unlike the row tags, a refused @ARRAY stays in the page as written.
            EXPECT_EQ(page, Expand(page)) << page;
            const std::vector<int32_t> errors = TakeErrors(request);
            // Skips the '#': "#-612" is read as -612.
            EXPECT_EQ(std::vector<int32_t>{std::stoi(c.expected.substr(1))}, errors) << page;
        } else {
            EXPECT_EQ(c.expected, GridOfOutput(page)) << page;
            EXPECT_TRUE(TakeErrors(request).empty()) << page;
        }
    }
}

// One-character delimiters are split a row at a time, longer ones by the
// general scan: every short text of cells, delimiters and empty cells,
// with counted and given dimensions, gives the same grid (untouched cells
// included) or the same error both ways.
TEST_F(ArrayTags, RowByRowSplitAgreesWithTheGeneralSplit)
{
    // Describes one outcome in full: the grid, a letter for each cell and then any errors. Two
    // splits that both fail can so be compared as well.
    const auto described = [&](const std::string& page) {
        std::string text = Expand(page);
        const std::unique_ptr<Variable> found = request.ParseVariableReference(Text(text));
        std::string grid = Grid(found.get());
        if (IsArray(found.get())) {
            const auto& array = static_cast<const Array&>(*found);
            // Grid shows a cell never written and one written empty alike; PeekCell gives null
            // only for the first, so 'u' and 'w' tell them apart.
            for (int32_t r = 1; r <= array.GetLastRow(); ++r)
                for (int32_t c = 1; c <= array.GetLastCol(); ++c)
                    grid += array.PeekCell(r, c) == nullptr ? 'u' : 'w';
        }
        for (const int32_t error : TakeErrors(request))
            grid += " #" + std::to_string(error);
        return grid;
    };
    const std::vector<std::string> dimensions = {"", "ROWS=1 ", "ROWS=2 COLS=2 ", "ROWS=3 COLS=1 ",
                                                 "COLS=3 ROWS=1 ", "ROWS=2 COLS=3 "};
    std::vector<std::string> texts = {""};
    // Each text found so far is extended by each of the three characters, shortest first. The sum
    // counts the texts of length 0 to 5, 364 with the empty one, so the loop ends just when the
    // last text of five characters is in.
    for (size_t from = 0; texts.size() < 1 + 3 + 9 + 27 + 81 + 243; ++from)
        for (const char c : {'a', ',', ';'})
            texts.push_back(texts[from] + c);
    int compared = 0;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        // The same text with long delimiters: "a,;" becomes "a||<row>". The cells hold only 'a',
        // so no delimiter can turn up inside one.
        std::string longer;
        for (const char c : text)
            longer += c == ',' ? "||" : c == ';' ? "<row>" : "a";
        for (const std::string& given : dimensions) {
            const std::string shortPage = "<@ARRAY " + given + "VALUE='" + text + "'>";
            const std::string longPage =
                "<@ARRAY " + given + "RDELIM='<row>' CDELIM='||' VALUE='" + longer + "'>";
            // Stops at the first difference, as one fault would otherwise be reported for a great
            // many pages.
            ASSERT_EQ(described(longPage), described(shortPage)) << shortPage;
            ++compared;
        }
    }
    // Makes sure the loops really ran: 364 texts less the empty one, each with six sets of
    // dimensions.
    EXPECT_EQ(363 * 6, compared);
}

TEST_F(ArrayTags, ArrayErrorsNameTheirCause)
{
    // The detail is the dimension at fault; ROWS is missing here and reads as 0.
    Expand("<@ARRAY COLS=3>");
    EXPECT_EQ("0", TakeOnlyErrorDetail(request));
    Expand("<@ARRAY ROWS=-4 COLS=3>");
    EXPECT_EQ("-4", TakeOnlyErrorDetail(request));
    // The column delimiter is a comma and a space, so the detail ends in a space.
    Expand("<@ARRAY RDELIM=',' CDELIM=', ' VALUE='a'>");
    EXPECT_EQ("Row: , Column: , ", TakeOnlyErrorDetail(request));
    Expand("<@ARRAY ROWS=3 VALUE='a,b;c,d'>");
    EXPECT_EQ("a,b;c,d", TakeOnlyErrorDetail(request));
}

TEST_F(ArrayTags, EmptyDelimitersComeFromTheDelimiterVariables)
{
    PutLocal("CDelim", "|");
    PutLocal("RDelim", "/");
    EXPECT_EQ("2x2:a,b;c,d", GridOfOutput("<@ARRAY VALUE='a|b/c|d'>"));
    // Attributes override the variables, so '|' and '/' are then plain characters: one row, split
    // at the comma only.
    EXPECT_EQ("1x2:a|b/c,d", GridOfOutput("<@ARRAY VALUE='a|b/c,d' CDELIM=','  RDELIM=';'>"));
}

TEST_F(ArrayTags, ShownArraysAreTablesWithoutHtmlEncoding)
{
    const std::string page =
        "<@ARRAY VALUE='a,b;c,d' RPREFIX='<tr>' RSUFFIX='</tr>' CPREFIX='<td>' CSUFFIX='</td>'>";
    // The prefixes and suffixes come out as markup even though HTML encoding was asked for.
    EXPECT_EQ("<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>", Shown(page, true));
    EXPECT_EQ("<tr><td>a</td><td>b</td></tr>",
              Shown("<@TOKENIZE 'a b' ' ' RPREFIX='<tr>' RSUFFIX='</tr>' CPREFIX='<td>' CSUFFIX='</td>'>",
                    true));
}

TEST_F(ArrayTags, AssignmentBuildsTheArrayUnderTheAssignedName)
{
    EXPECT_EQ("", Expand("<@ASSIGN local$g <@ARRAY VALUE='a,b;c,d'>>"));
    EXPECT_EQ("2x2:a,b;c,d", StoredGrid(LocalScope(), requestfixture::kLocalKey, "g"));
    EXPECT_EQ("", Expand("<@ASSIGN NAME=h SCOPE=user VALUE=\"<@ARRAY ROWS=1 COLS=2>\">"));
    EXPECT_EQ("1x2:,", StoredGrid(app.expiringStore, requestfixture::kUserKey, "h"));
    // Built once, in place: no temporary array was made for it.
    EXPECT_EQ(0u, request.tempVariableCounter);
    // The subscript is row first: row 2, column 1 of "a,b;c,d" is c.
    EXPECT_EQ("c", Expand("@@g[2,1]"));

    // Shown, the same tag is the table; as an assignment, the array.
    EXPECT_EQ("", Expand("<@ASSIGN local$t <@TOKENIZE 'x y' ' '>>"));
    EXPECT_EQ("1x2:x,y", StoredGrid(LocalScope(), requestfixture::kLocalKey, "t"));
}

// A text the worker split before builds by sharing the grid it kept of it:
// each array built so must still read, and change, as one of its own.
TEST_F(ArrayTags, ATextSplitAgainGivesArraysOfTheirOwn)
{
    // Forty rows such as "2,name 2,20". Grid uses the same separators as the default delimiters,
    // so the expected grid is the text behind "40x3:".
    std::string text;
    std::string grid = "40x3:";
    for (int row = 1; row <= 40; ++row) {
        const std::string r = std::to_string(row);
        text += (row > 1 ? ";" : "") + r + ",name " + r + "," + r + "0";
        grid += (row > 1 ? ";" : "") + r + ",name " + r + "," + r + "0";
    }
    // Asserted first, as the address comparison below means something only if a split of this text
    // is kept. The fields are the text, the row and column delimiters, then the rows and columns.
    ASSERT_TRUE(BuiltArrays::IsKept({text, ";", ",", 40, 3}));
    // Attributes must end in a space when not empty, since VALUE follows them directly.
    const auto build = [&](const std::string& name, const std::string& attributes) {
        return Expand("<@ASSIGN NAME=" + name + " SCOPE=local VALUE=\"<@ARRAY " + attributes +
                      "VALUE='" + text + "'>\">");
    };
    // Gives the address of a stored cell, to see whether two arrays share it. The copy it is found
    // through is gone on return, so the address is only to be compared.
    const auto cellOf = [&](const char* name, int32_t row, int32_t column) {
        std::unique_ptr<Variable> copy;
        LocalScope().GetVariable(name, requestfixture::kLocalKey, &copy);
        return IsArray(copy.get()) ? static_cast<const Array&>(*copy).PeekCell(row, column) : nullptr;
    };

    EXPECT_EQ("", build("first", ""));
    EXPECT_EQ("", build("second", ""));
    EXPECT_EQ(grid, StoredGrid(LocalScope(), requestfixture::kLocalKey, "second"));
    // Without this, two missing cells would both be null and pass as shared.
    ASSERT_NE(nullptr, cellOf("second", 7, 2));
    EXPECT_EQ(cellOf("first", 7, 2), cellOf("second", 7, 2)) << "the second build split the text anew";

    // A write to one of them leaves the other, and the next build, as split.
    EXPECT_EQ("", Expand("<@ASSIGN NAME=first[7,2] SCOPE=local VALUE=changed>"));
    EXPECT_EQ("changed", Expand("@@first[7,2]"));
    EXPECT_EQ("name 7", Expand("@@second[7,2]"));
    // Built after the write: the kept grid must not have taken over "changed".
    EXPECT_EQ("", build("third", ""));
    EXPECT_EQ(grid, StoredGrid(LocalScope(), requestfixture::kLocalKey, "third"));

    // Other delimiters or dimensions split the same text their own way.
    EXPECT_EQ("", build("byComma", "RDELIM=',' CDELIM='!' "));
    // Rows end at every comma, so a row holds "10;2".
    EXPECT_EQ("81x1:1;name 1;10;2;name 2", StoredGrid(LocalScope(), requestfixture::kLocalKey, "byComma").substr(0, 25));
    // Every row has one ',' and one '|', so either delimiter gives 60 rows of 2 columns from the
    // same text. Only the delimiter tells the two splits apart, and a lookup that ignored it would
    // return the wrong grid.
    std::string pairs;
    for (int row = 1; row <= 60; ++row)
        pairs += (row > 1 ? ";" : "") + std::to_string(row) + ",v|w";
    for (const char* delimiter : {",", "|"})
        Expand("<@ASSIGN NAME=split" + std::string(delimiter == std::string(",") ? "Comma" : "Bar") +
               " SCOPE=local VALUE=\"<@ARRAY CDELIM='" + delimiter + "' VALUE='" + pairs + "'>\">");
    EXPECT_EQ("60x2:1,v|w;2", StoredGrid(LocalScope(), requestfixture::kLocalKey, "splitComma").substr(0, 12));
    EXPECT_EQ("60x2:1,v,w;2", StoredGrid(LocalScope(), requestfixture::kLocalKey, "splitBar").substr(0, 12));
    // The text has 40 rows, so a count of 41 must fail even though a split of this very text is
    // kept. The page is still empty, since the assignment itself leaves no text.
    EXPECT_EQ("", build("tooMany", "ROWS=41 "));
    EXPECT_EQ("<not an array>", StoredGrid(LocalScope(), requestfixture::kLocalKey, "tooMany"));
    EXPECT_EQ(errnum::kArrayInitMismatch, TakeErrors(request).at(0));
    // Giving the dimensions the text has yields the same grid as counting them.
    EXPECT_EQ("", build("fourth", "ROWS=40 COLS=3 "));
    EXPECT_EQ(grid, StoredGrid(LocalScope(), requestfixture::kLocalKey, "fourth"));

    // Into a shared scope the text is split as ever.
    EXPECT_EQ("", Expand("<@ASSIGN NAME=shared SCOPE=user VALUE=\"<@ARRAY VALUE='" + text + "'>\">"));
    EXPECT_EQ(grid, StoredGrid(app.expiringStore, requestfixture::kUserKey, "shared"));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(ArrayTags, ArraysFromOutsideInputAreCapped)
{
    // Refused before a cell is made, however large the dimensions.
    EXPECT_EQ("<@ARRAY ROWS=100000 COLS=100000>", Expand("<@ARRAY ROWS=100000 COLS=100000>"));
    // The detail names the dimensions asked for.
    EXPECT_EQ("100000 x 100000", TakeOnlyErrorDetail(request));
    // This row count does not fit in 32 bits; it must be refused as too large, not cut down to a
    // smaller number.
    EXPECT_EQ("<@ARRAY ROWS=5000000000 COLS=1>", Expand("<@ARRAY ROWS=5000000000 COLS=1>"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kArrayTooLarge}, TakeErrors(request));

    PutSystem("maxInputArrayCells", "4");
    EXPECT_EQ(4u, request.GetMaxInputArrayCells());
    // Exactly four cells still pass, so the limit itself is allowed.
    EXPECT_EQ("2x2:a,b;c,d", GridOfOutput("<@ARRAY VALUE='a,b;c,d'>"));
    // Six, five and five cells: the cap holds for counted dimensions, for given ones and for
    // @TOKENIZE.
    const std::vector<std::string> refused = {
        "<@ARRAY VALUE='a,b,c;d,e,f'>",
        "<@ARRAY ROWS=5 COLS=1>",
        "<@TOKENIZE 'a b c d e' ' '>",
    };
    for (const std::string& page : refused) {
        EXPECT_EQ(page, Expand(page)) << page;
        EXPECT_EQ(std::vector<int32_t>{errnum::kArrayTooLarge}, TakeErrors(request)) << page;
    }
    // In an assignment the refused tag does not stay in the page; the variable is just not made.
    EXPECT_EQ("", Expand("<@ASSIGN local$big <@ARRAY ROWS=5 COLS=1>>"));
    EXPECT_EQ("<not an array>", StoredGrid(LocalScope(), requestfixture::kLocalKey, "big"));
    EXPECT_FALSE(TakeErrors(request).empty());

    // Zero does not lift the cap but brings back the default of a million cells.
    PutSystem("maxInputArrayCells", "0");
    EXPECT_EQ(1000000u, request.GetMaxInputArrayCells());
}

TEST_F(ArrayTags, TokenizeSplitsAtAnyListedCharacter)
{
    // CHARS is a set of characters, not one delimiter. A run of them splits once, and those at
    // either end add no cell, so ', a ,' is the single cell a. Without CHARS the whole value is
    // one cell, and a value of nothing but listed characters gives one empty cell.
    const std::vector<GridCase> cases = {
        {"VALUE='a  b,,c' CHARS=' ,'", "1x3:a,b,c"},
        {"', a ,' ' ,'", "1x1:a"},
        {"'abc' ' '", "1x1:abc"},
        {"'a b'", "1x1:a b"},
        {"'a b' ''", "1x1:a b"},
        {"'   ' ' '", "1x1:"},
    };
    for (const GridCase& c : cases)
        EXPECT_EQ(c.expected, GridOfOutput("<@TOKENIZE " + c.attributes + ">")) << c.attributes;
    // An empty or missing value gives no array at all and no error, unlike the blanks above.
    EXPECT_EQ("", Expand("<@TOKENIZE ''>"));
    EXPECT_EQ("", Expand("<@TOKENIZE>"));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(ArrayTags, RestrictedModeLeavesTheTags)
{
    for (const char* page : {"<@ARRAY 1 1>", "<@TOKENIZE 'a b' ' '>"})
        EXPECT_EQ(page, Expand(page, kExpandRestricted));
    // No temporary array was made, so the tags were not run and then put back.
    EXPECT_EQ(0u, request.tempVariableCounter);
}

}  // namespace
