/*
 * Checks the functions that take a name such as price[2,3] apart and act on it. The tests follow
 * the path a name takes: SplitVariableName cuts it into base and subscript text, ParseSubscript
 * turns that text into a row and a column, and CopyForSubscript builds a single cell, a section or
 * a whole copy from them. In the parsed results -1 means the whole range and 0 means the row or
 * column of names, which is also where an unknown name ends up. CallReleaseCallback is tested
 * apart from that path, through globals that record what the callback received.
 */
#include "variables/VariableNames.h"
#include "variables/Variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A cell may have null data, and building a std::string from null is undefined, so that case
// becomes an empty string. Tests using this helper therefore cannot tell a null cell from an empty
// one.
std::string CellText(const Array& array, int32_t row, int32_t column)
{
    const char* data = array.GetCellData(row, column);
    return data != nullptr ? std::string(data, array.GetCellLength(row, column)) : std::string();
}

// Rows 1..4 named r1, r2, r3, TOTAL; columns 1..3 named c1, amount, c3;
// cell [r, c] holds "r,c".
Array MakeGrid()
{
    // 4 and 3 are the last row and column, not counts: row 0 and column 0 exist besides them and
    // hold the names. The loops therefore start at 1 and read the name tables at r - 1 and c - 1.
    Array array("price", "u", nullptr, 4, 3);
    const char* rows[] = {"r1", "r2", "r3", "TOTAL"};
    const char* columns[] = {"c1", "amount", "c3"};
    for (int32_t r = 1; r <= 4; ++r)
        array.SetCellData(r, 0, rows[r - 1], static_cast<uint32_t>(std::strlen(rows[r - 1])));
    for (int32_t c = 1; c <= 3; ++c)
        array.SetCellData(0, c, columns[c - 1], static_cast<uint32_t>(std::strlen(columns[c - 1])));
    for (int32_t r = 1; r <= 4; ++r) {
        for (int32_t c = 1; c <= 3; ++c) {
            const std::string v = std::to_string(r) + "," + std::to_string(c);
            array.SetCellData(r, c, v.data(), static_cast<uint32_t>(v.size()));
        }
    }
    return array;
}

TEST(VariableNamesSplit, Table)
{
    const std::string longBase(45, 'n');
    struct Case {
        const char* text;
        std::string base;
        std::string subscript;
    };
    // The first '[' starts the subscript and the first ']' ends it, so a[1[2]3] gives "1[2" and
    // the rest is dropped. Both brackets must occur somewhere in the text, otherwise the whole
    // text is the base.
    const Case cases[] = {
        {"total", "total", ""},
        {"price[2,3]", "price", "2,3"},
        {"price[ 2 , 3 ]", "price", " 2 , 3 "},
        {"price[*,*]", "price", "*,*"},
        {"price[1,2]tail", "price", "1,2"},
        {"total[1,2", "total[1,2", ""},     // no closing bracket
        {"total]1,2", "total]1,2", ""},     // no opening bracket
        {"a]b[1,2", "a]b", "1,2"},          // ']' before '[': to the end
        {"a[]", "a", ""},
        {"[1,2]", "", "1,2"},
        {"a[1[2]3]", "a", "1[2"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        char base[40];
        char subscript[40];
        SplitVariableName(c.text, base, sizeof base, subscript, sizeof subscript);
        // The std::string on the left makes this a comparison of text; two char pointers would be
        // compared by address.
        EXPECT_EQ(c.base, base) << c.text;
        EXPECT_EQ(c.subscript, subscript) << c.text;
    }

    // Each buffer takes 39 characters and a terminating zero. The base of 45 is cut to 39, yet the
    // subscript behind it is still found whole, so cutting the base must not move the search for
    // the brackets.
    char base[40];
    char subscript[40];
    SplitVariableName((longBase + "[1,2]").c_str(), base, sizeof base, subscript, sizeof subscript);
    EXPECT_EQ(std::string(39, 'n'), base);
    EXPECT_STREQ("1,2", subscript);

    // The subscript is 52 characters long, fifty digits and ",2". Only 39 digits fit, so the comma
    // is lost with the rest.
    const std::string longSubscript = "x[" + std::string(50, '1') + "," + "2]";
    SplitVariableName(longSubscript.c_str(), base, sizeof base, subscript, sizeof subscript);
    EXPECT_EQ(std::string(39, '1'), subscript);

    // Both buffers still hold text from the call before, so the empty strings show that a null
    // name clears them.
    SplitVariableName(nullptr, base, sizeof base, subscript, sizeof subscript);
    EXPECT_STREQ("", base);
    EXPECT_STREQ("", subscript);
}

TEST(VariableNamesParse, WithoutArray)
{
    struct Case {
        const char* subscript;
        bool ok;
        int32_t row;
        int32_t column;
    };
    // Without an array there are no names to look up: leading digits count, and text without any
    // gives 0. A number too large for 32 bits gives -1, the same as 4294967295; plain wrapping
    // would turn 4294967296 into 0. The comma decides success, so "," alone gives 0,0 while "3"
    // fails.
    const Case cases[] = {
        {"2,3", true, 2, 3},
        {" 2 , 3 ", true, 2, 3},
        {"\t2\t,\t 3", true, 2, 3},
        {"*,*", true, -1, -1},
        {"*,4", true, -1, 4},
        {"4,*", true, 4, -1},
        {",2", true, 0, 2},
        {"2,", true, 2, 0},
        {",", true, 0, 0},
        {"-1,-2", true, -1, -2},
        {"+5,007", true, 5, 7},
        {"4294967295,1", true, -1, 1},
        {"99999999999,1", true, -1, 1},   // too large for 32 bits
        {"4294967296,1", true, -1, 1},
        {"12abc,3", true, 12, 3},          // a name: keeps its leading digits
        {"Total,Amount", true, 0, 0},
        {"1,2,3", true, 1, 2},
        {"* ,1", true, -1, 1},             // trailing space removed
        {"* x,1", true, 0, 1},             // not "*": a name
        {"3", false, -1, -1},
        {"", false, -1, -1},
        {"*", false, -1, -1},
    };
    for (const Case& c : cases) {
        // No case expects 77, so a failing parse passes only if it writes -1 to both outputs
        // itself.
        int32_t row = 77;
        int32_t column = 77;
        EXPECT_EQ(c.ok, ParseSubscript(c.subscript, nullptr, row, column)) << c.subscript;
        EXPECT_EQ(c.row, row) << c.subscript;
        EXPECT_EQ(c.column, column) << c.subscript;
    }
    int32_t row = 5;
    int32_t column = 5;
    EXPECT_FALSE(ParseSubscript(nullptr, nullptr, row, column));
    EXPECT_EQ(-1, row);
    EXPECT_EQ(-1, column);
}

TEST(VariableNamesParse, NamesLookedUpInTheArray)
{
    const Array grid = MakeGrid();
    const Array plain("p", "u", nullptr, 4, 3);
    struct Case {
        const char* subscript;
        const Array* array;
        int32_t row;
        int32_t column;
    };
    // The plain array has the same size as the grid but no names, so Total,Amount gives 4,2 on one
    // and 0,0 on the other. A name that is not found gives 0 and still succeeds, so the return
    // value does not reveal a misspelt name.
    const Case cases[] = {
        {"Total,Amount", &grid, 4, 2},
        {" total , AMOUNT ", &grid, 4, 2},
        {"Total,Amount", &plain, 0, 0},
        {"r2,*", &grid, 2, -1},
        {"*,c3", &grid, -1, 3},
        {"nosuch,2", &grid, 0, 2},
        {"1,2,3", &grid, 1, 0},      // "2,3" is a column name no column has
        {"12abc,3", &grid, 0, 3},    // a name replaces the leading digits
    };
    for (const Case& c : cases) {
        int32_t row = 0;
        int32_t column = 0;
        EXPECT_TRUE(ParseSubscript(c.subscript, c.array, row, column)) << c.subscript;
        EXPECT_EQ(c.row, row) << c.subscript;
        EXPECT_EQ(c.column, column) << c.subscript;
    }
}

TEST(VariableNamesCopy, ArrayReadsByShape)
{
    const Array grid = MakeGrid();

    auto cell = CopyForSubscript(grid, "2,3");
    ASSERT_NE(nullptr, cell);
    // The type is asserted before the static_cast, so a copy of the wrong type ends the test
    // instead of being read as another class.
    ASSERT_EQ(VARIABLE_TYPE_SCALAR, cell->GetType());
    auto* scalar = static_cast<Scalar*>(cell.get());
    EXPECT_STREQ("price[2,3]", scalar->Name().GetString());
    EXPECT_EQ("2,3", std::string(scalar->GetData(), scalar->GetDataSize()));
    // A private copy: writing it leaves the array alone.
    scalar->SetData("x", 1);
    EXPECT_EQ("2,3", CellText(grid, 2, 3));

    auto byName = CopyForSubscript(grid, "Total, amount");
    ASSERT_EQ(VARIABLE_TYPE_SCALAR, byName->GetType());
    EXPECT_STREQ("price[Total, amount]", byName->Name().GetString());
    auto* total = static_cast<Scalar*>(byName.get());
    EXPECT_EQ("4,2", std::string(total->GetData(), total->GetDataSize()));

    // A position outside the grid still gives a scalar, one with null data, and not a null copy.
    auto outside = CopyForSubscript(grid, "9,9");
    ASSERT_EQ(VARIABLE_TYPE_SCALAR, outside->GetType());
    EXPECT_EQ(nullptr, static_cast<Scalar*>(outside.get())->GetData());

    // Column 2 of the source becomes column 1 of the copy and its name moves along into cell
    // [0,1]. Rows keep their numbers, so source cell [3,2] is read at [3,1].
    auto column = CopyForSubscript(grid, "*,2");
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, column->GetType());
    auto* columnArray = static_cast<Array*>(column.get());
    EXPECT_STREQ("price[*,2]", columnArray->Name().GetString());
    EXPECT_EQ(4, columnArray->GetLastRow());
    EXPECT_EQ(1, columnArray->GetLastCol());
    EXPECT_EQ("amount", CellText(*columnArray, 0, 1));
    EXPECT_EQ("3,2", CellText(*columnArray, 3, 1));

    // The same for a row: row 3 becomes row 1, so source cell [3,3] is read at [1,3].
    auto row = CopyForSubscript(grid, "r3,*");
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, row->GetType());
    auto* rowArray = static_cast<Array*>(row.get());
    EXPECT_EQ(1, rowArray->GetLastRow());
    EXPECT_EQ(3, rowArray->GetLastCol());
    EXPECT_EQ("3,3", CellText(*rowArray, 1, 3));

    // No comma: the whole array, renamed with the subscript as written.
    auto whole = CopyForSubscript(grid, "3");
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, whole->GetType());
    EXPECT_STREQ("price[3]", whole->Name().GetString());
    EXPECT_EQ(4, static_cast<Array*>(whole.get())->GetLastRow());

    // An empty or null subscript adds no brackets to the name, unlike the "3" above.
    auto plain = CopyForSubscript(grid, "");
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, plain->GetType());
    EXPECT_STREQ("price", plain->Name().GetString());
    EXPECT_EQ(3, static_cast<Array*>(plain.get())->GetLastCol());
    auto none = CopyForSubscript(grid, nullptr);
    EXPECT_STREQ("price", none->Name().GetString());

    // A negative index selects the whole row or column, like "*".
    auto negative = CopyForSubscript(grid, "-1,2");
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, negative->GetType());
    EXPECT_EQ(1, static_cast<Array*>(negative.get())->GetLastCol());
}

TEST(VariableNamesCopy, ScalarReads)
{
    Scalar total("total", "u", nullptr, "42", 2);
    total.SetFlags(VAR_NO_REPLACE);
    auto copy = CopyForSubscript(total, "");
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(VARIABLE_TYPE_SCALAR, copy->GetType());
    EXPECT_EQ(total.PeekCell(), static_cast<Scalar*>(copy.get())->PeekCell());
    EXPECT_EQ(VAR_NO_REPLACE, copy->GetFlags());
    EXPECT_STREQ("total", copy->Name().GetString());

    // A scalar has no cells to address, so even "1,1" gives null and not the value.
    EXPECT_EQ(nullptr, CopyForSubscript(total, "1,1"));
    EXPECT_EQ(nullptr, CopyForSubscript(total, "*,*"));

    // The new name has 44 characters, 39 for the base and 5 for "[1,1]", and must come back uncut.
    // A 40-byte buffer for the full name would lose the subscript.
    const std::string longName(39, 'a');
    Array wide(longName.c_str(), "u", nullptr, 1, 1);
    auto renamed = CopyForSubscript(wide, "1,1");
    EXPECT_EQ(longName + "[1,1]", renamed->Name().GetString());
}

// The callback is a plain function with no object of its own, so it leaves its arguments in these
// globals. Tests must reset g_calls before counting.
int g_calls = 0;
void* g_context = nullptr;
Variable* g_variable = nullptr;
VariableStore* g_store = nullptr;

void Record(void* context, Variable* variable, VariableStore* store)
{
    ++g_calls;
    g_context = context;
    g_variable = variable;
    g_store = store;
}

TEST(VariableNamesRelease, CallsTheCallbackWithItsContext)
{
    g_calls = 0;
    Scalar scalar("s", "u", nullptr);
    // Neither a variable without a callback nor a null variable may lead to a call.
    CallReleaseCallback(&scalar, nullptr);
    CallReleaseCallback(nullptr, nullptr);
    EXPECT_EQ(0, g_calls);

    int context = 0;
    // The address of an int serves as the store pointer. This works only as long as the pointer is
    // passed on and compared, and nothing reads through it.
    auto* store = reinterpret_cast<VariableStore*>(&context);
    scalar.SetReleaseCallback(Record, &context);
    CallReleaseCallback(&scalar, store);
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(&context, g_context);
    EXPECT_EQ(&scalar, g_variable);
    EXPECT_EQ(store, g_store);
}

}  // namespace
