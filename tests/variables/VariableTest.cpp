#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableDump.h"
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string CellText(const Array& array, int32_t row, int32_t column)
{
    const char* data = array.GetCellData(row, column);
    return data != nullptr ? std::string(data, array.GetCellLength(row, column)) : std::string();
}

std::string ScalarText(const Scalar& scalar)
{
    const char* data = scalar.GetData();
    return data != nullptr ? std::string(data, scalar.GetDataSize()) : std::string();
}

void SetCell(Array& array, int32_t row, int32_t column, const std::string& text)
{
    ASSERT_EQ(ARRAY_RESULT_DONE,
              array.SetCellData(row, column, text.data(), static_cast<uint32_t>(text.size())));
}

// A 3 x 2 price list: rows a, b, TOTAL; columns name, amount.
Array MakePrices()
{
    Array array("price", "user1", nullptr, 3, 2);
    const char* cells[4][3] = {
        {"", "name", "amount"},
        {"a", "apple", "1"},
        {"b", "bread", "2"},
        {"TOTAL", "", "3"},
    };
    for (int32_t r = 0; r <= 3; ++r)
        for (int32_t c = 0; c <= 2; ++c)
            if (cells[r][c][0] != '\0')
                array.SetCellData(r, c, cells[r][c], static_cast<uint32_t>(std::strlen(cells[r][c])));
    return array;
}

int g_releaseCalls = 0;
void CountRelease(void*, Variable*, VariableStore*)
{
    ++g_releaseCalls;
}

// ------------------------------------------------------------ shared cells

TEST(VariableCells, ScalarCopySharesUntilEitherSideWrites)
{
    Scalar source("x", "u", nullptr, "hello", 5);
    Scalar copy(source);
    EXPECT_EQ(source.PeekCell(), copy.PeekCell());
    EXPECT_EQ(2u, source.CellShareCount());

    copy.SetData("bye", 3);
    EXPECT_EQ("hello", ScalarText(source));
    EXPECT_EQ("bye", ScalarText(copy));
    EXPECT_NE(source.PeekCell(), copy.PeekCell());
    EXPECT_EQ(1u, source.CellShareCount());

    Scalar second(source);
    source.SetData("changed", 7);
    EXPECT_EQ("hello", ScalarText(second));
    EXPECT_EQ("changed", ScalarText(source));
}

TEST(VariableCells, ArrayCopySharesOtherCellsAfterOneIsWritten)
{
    Array stored = MakePrices();
    Array copy(stored);
    SetCell(copy, 1, 1, "pear");
    EXPECT_EQ("apple", CellText(stored, 1, 1));
    EXPECT_EQ("pear", CellText(copy, 1, 1));
    EXPECT_EQ(stored.PeekCell(2, 1), copy.PeekCell(2, 1));
    EXPECT_EQ(stored.PeekCell(0, 2), copy.PeekCell(0, 2));
    EXPECT_NE(stored.PeekCell(1, 1), copy.PeekCell(1, 1));

    // Writes to the source are not seen by an earlier copy either.
    SetCell(stored, 2, 1, "bun");
    EXPECT_EQ("bread", CellText(copy, 2, 1));
}

// A value's holders may be dropped on one thread while the lock's holder
// shares and writes others of the same value: the count stays exact and
// each side keeps what it wrote.
TEST(VariableCells, HoldersOfOneValueDropAndWriteOnTwoThreadsAtOnce)
{
    for (int round = 0; round < 100; ++round) {
        DataCellHolder source;
        source.Write().Assign("v", 1);
        std::vector<DataCellHolder> theirs(64, source);
        std::thread dropper([&theirs] { theirs.clear(); });
        for (int i = 0; i < 64; ++i) {
            DataCellHolder mine(source);
            mine.Write().Assign("w", 1);
            ASSERT_EQ('w', mine.Peek()->GetData()[0]);
        }
        dropper.join();
        EXPECT_EQ(1u, source.ShareCount());
        EXPECT_EQ('v', source.Peek()->GetData()[0]);
    }
}

// The last of a value's holders ends it, also when the holders are dropped
// on two threads at once and either one may find itself the sole holder.
struct CountedValue {
    static inline std::atomic<int> ended{0};
    ~CountedValue() { ended.fetch_add(1, std::memory_order_relaxed); }
};
TEST(VariableCells, SharesDroppedOnTwoThreadsAtOnceEndEachValueOnce)
{
    constexpr int kValues = 1000;
    for (int round = 0; round < 20; ++round) {
        CountedValue::ended = 0;
        std::vector<CopyOnWrite<CountedValue>> mine(kValues);
        for (CopyOnWrite<CountedValue>& holder : mine)
            holder.Write();
        std::vector<CopyOnWrite<CountedValue>> theirs(mine);
        std::thread other([&theirs] { theirs.clear(); });
        CopyOnWrite<CountedValue>::ResetAll(mine.data(), kValues / 2);
        mine.clear();
        other.join();
        ASSERT_EQ(kValues, CountedValue::ended.load());
    }
}

// A row's end drops its holders' shares together: a value another holder
// still shares lives on unchanged, with the count it has left; the others
// end (a long one with its buffer), and every holder is left empty.
TEST(VariableCells, ResetAllDropsEachShareOnce)
{
    const std::string longText(DataCell::kInlineBytes + 5, 'L');
    std::vector<DataCellHolder> others(2);
    others[0].Write().Assign("kept", 4);
    others[1].Write().Assign(longText.data(), static_cast<uint32_t>(longText.size()));
    DataCellHolder holders[7];
    holders[0] = others[0];
    holders[1].Write().Assign("own", 3);
    holders[3] = others[1];
    holders[4].Write().Assign(longText.data(), static_cast<uint32_t>(longText.size()));
    holders[5] = others[0];
    holders[6] = holders[4];  // both of this value's holders go
    DataCellHolder::ResetAll(holders, 7);
    for (const DataCellHolder& holder : holders)
        EXPECT_EQ(nullptr, holder.Peek());
    EXPECT_EQ(1u, others[0].ShareCount());
    EXPECT_EQ("kept", std::string(others[0].Peek()->GetData(), 4));
    EXPECT_EQ(1u, others[1].ShareCount());
    EXPECT_EQ(longText, std::string(others[1].Peek()->GetData(), others[1].Peek()->GetLength()));
    // The holders take new values as any empty holder does.
    holders[1].Write().Assign("new", 3);
    EXPECT_EQ("new", std::string(holders[1].Peek()->GetData(), 3));
}

TEST(VariableCells, EmptyAssignmentDropsTheBuffer)
{
    Scalar scalar("x", "u", nullptr, "abc", 3);
    scalar.SetData("", 0);
    EXPECT_EQ(nullptr, scalar.GetData());
    EXPECT_EQ(0u, scalar.GetDataSize());
    scalar.SetData("abc", 3);
    scalar.SetData(nullptr, 5);
    EXPECT_EQ(nullptr, scalar.GetData());
    EXPECT_EQ(0u, scalar.GetDataSize());
}

TEST(VariableCells, WritingACellFromItsOwnBytesKeepsThem)
{
    Array array = MakePrices();
    // The bytes handed in live in the very cell being written.
    ASSERT_EQ(ARRAY_RESULT_DONE,
              array.SetCellData(1, 1, array.GetCellData(1, 1) + 1, array.GetCellLength(1, 1) - 1));
    EXPECT_EQ("pple", CellText(array, 1, 1));

    Scalar scalar("x", "u", nullptr, "abcdef", 6);
    scalar.SetData(scalar.GetData() + 2, 3);
    EXPECT_EQ("cde", ScalarText(scalar));
}


// Short values live inside the cell, long ones in a buffer of their own:
// every change of length across that border, also from the cell's own
// bytes, must keep the value whole and terminated.
TEST(VariableCells, ValuesCrossTheInlineBorderBothWays)
{
    const uint32_t border = DataCell::kInlineBytes;
    // Bytes that differ, so that a copy over its own source shows.
    std::string longText;
    for (int i = 0; i < 300; ++i)
        longText += static_cast<char>('A' + i % 26);
    const uint32_t lengths[] = {1, border - 1, border, border + 1, 64, 0, border, 300, 1};
    Scalar scalar("x", "u", nullptr, nullptr, 0);
    for (const uint32_t length : lengths) {
        const std::string text = longText.substr(0, length);
        scalar.SetData(text.data(), length);
        ASSERT_EQ(text, ScalarText(scalar)) << length;
        if (length > 0) {
            EXPECT_EQ('\0', scalar.GetData()[length]) << length;
        }

        // A copy shares the cell; the copy's write leaves the source alone.
        Scalar copy(scalar);
        copy.SetData("z", 1);
        EXPECT_EQ(text, ScalarText(scalar));

        // From its own bytes: the tail, and the whole value again.
        if (length > 2) {
            scalar.SetData(scalar.GetData() + 1, length - 1);
            EXPECT_EQ(text.substr(1), ScalarText(scalar)) << length;
            scalar.SetData(scalar.GetData(), length - 1);
            EXPECT_EQ(text.substr(1), ScalarText(scalar)) << length;
        }
    }
    // A long value shrunk to a short one taken from inside itself.
    scalar.SetData(longText.data(), 300);
    scalar.SetData(scalar.GetData() + 290, 5);
    EXPECT_EQ(longText.substr(290, 5), ScalarText(scalar));
}
TEST(VariableCells, SegmentedArrayBlockSizes)
{
    struct Case {
        uint32_t count;
        uint32_t shift;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {4, 1}, {5, 2}, {16, 2}, {17, 3}, {64, 3}, {65, 4}, {256, 4},
                          {257, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(c.shift, SegmentedArray<int>::ShiftFor(c.count)) << c.count;
}

TEST(VariableCells, SegmentedArrayKeepsElementsAcrossReblocking)
{
    SegmentedArray<int> values;
    for (uint32_t n = 1; n <= 300; ++n) {
        values.SetCount(n);
        values[n - 1] = static_cast<int>(n);
    }
    EXPECT_EQ(5u, values.GetShift());
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(static_cast<int>(i + 1), values[i]);

    values.SetCount(3);
    EXPECT_EQ(1u, values.GetShift());
    EXPECT_EQ(1, values[0]);
    EXPECT_EQ(3, values[2]);
    // Positions added again start empty.
    values.SetCount(10);
    EXPECT_EQ(0, values[5]);

    SegmentedArray<int> copy(values);
    copy[0] = 99;
    EXPECT_EQ(1, values[0]);
}

TEST(VariableCells, SegmentedArrayShiftAtEveryPowerOfFour)
{
    // Each border 4^s, and the count just past it, up to the largest count.
    for (uint32_t s = 2; s < 16; ++s) {
        const uint32_t border = uint32_t{1} << (2 * s);
        EXPECT_EQ(s, SegmentedArray<int>::ShiftFor(border)) << border;
        EXPECT_EQ(s + 1, SegmentedArray<int>::ShiftFor(border + 1)) << border + 1;
    }
    EXPECT_EQ(16u, SegmentedArray<int>::ShiftFor(UINT32_MAX));
}

// ------------------------------------------------------------------ arrays

TEST(VariableArray, GridBoundsAnswerOutsideForEveryForm)
{
    Array array = MakePrices();
    Scalar value("v", "u", nullptr, "z", 1);
    const int32_t outside[][2] = {{4, 0}, {0, 3}, {-1, 1}, {1, -1}, {INT32_MIN, 0}, {4, 3}};
    for (const auto& p : outside) {
        EXPECT_EQ(nullptr, array.GetCellData(p[0], p[1])) << p[0] << "," << p[1];
        EXPECT_EQ(0u, array.GetCellLength(p[0], p[1]));
        EXPECT_EQ(ARRAY_RESULT_OUTSIDE, array.SetCellData(p[0], p[1], "x", 1));
        EXPECT_EQ(ARRAY_RESULT_OUTSIDE, array.SetCellFromVariable(p[0], p[1], value));
    }
    EXPECT_EQ(ARRAY_RESULT_DONE, array.SetCellFromVariable(3, 1, value));
    EXPECT_EQ("z", CellText(array, 3, 1));
}

TEST(VariableArray, ZeroSizedArrayHasOnlyTheCornerCell)
{
    Array array("a", "u", nullptr, 0, 0);
    EXPECT_EQ(ARRAY_RESULT_DONE, array.SetCellData(0, 0, "x", 1));
    EXPECT_EQ(ARRAY_RESULT_OUTSIDE, array.SetCellData(1, 0, "x", 1));
    std::unique_ptr<char[]> text;
    uint32_t length = 99;
    ASSERT_TRUE(array.FormatAsText(text, length, "<tr>", "</tr>", "<td>", "</td>"));
    EXPECT_EQ(0u, length);
    EXPECT_STREQ("", text.get());
}

TEST(VariableArray, NegativeBoundsStillKeepTheNameRowAndColumn)
{
    Array array("a", "u", nullptr, -5, -1);
    EXPECT_EQ(0, array.GetLastRow());
    EXPECT_EQ(0, array.GetLastCol());
    EXPECT_EQ(ARRAY_RESULT_DONE, array.SetCellData(0, 0, "x", 1));
}

TEST(VariableArray, FindByNameTable)
{
    Array array = MakePrices();
    struct Case {
        const char* name;
        int32_t row;
        int32_t column;
    };
    const Case cases[] = {
        {"total", 3, 0},  {"TOTAL", 3, 0}, {"Amount", 0, 2}, {"NAME", 0, 1},
        {"tota", 0, 0},   {"totals", 0, 0}, {"", 0, 0},      {"missing", 0, 0},
        {"a", 1, 0},  // row 1's name; not column "amount"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row, array.FindRowByName(c.name)) << c.name;
        EXPECT_EQ(c.column, array.FindColumnByName(c.name)) << c.name;
    }
    EXPECT_EQ(-1, array.FindRowByName(nullptr));
    EXPECT_EQ(-1, array.FindColumnByName(nullptr));

    Array namesOnly("n", "u", nullptr, 0, 0);
    EXPECT_EQ(0, namesOnly.FindRowByName("x"));
}

TEST(VariableArray, FindByNameFoldsOnlyAsciiLetters)
{
    Array array("a", "u", nullptr, 1, 1);
    SetCell(array, 1, 0, "\xC9t\xE9");
    EXPECT_EQ(0, array.FindRowByName("\xE9T\xE9"));
    EXPECT_EQ(1, array.FindRowByName("\xC9T\xE9"));
}

TEST(VariableArray, AddRowAndColumnKeepValues)
{
    Array array = MakePrices();
    EXPECT_TRUE(array.AddRow());
    EXPECT_EQ(4, array.GetLastRow());
    for (int32_t c = 0; c <= 2; ++c)
        EXPECT_EQ(nullptr, array.GetCellData(4, c));
    EXPECT_EQ("TOTAL", CellText(array, 3, 0));
    EXPECT_EQ("3", CellText(array, 3, 2));

    EXPECT_TRUE(array.AddColumn());
    EXPECT_EQ(3, array.GetLastCol());
    EXPECT_EQ(ARRAY_RESULT_DONE, array.SetCellData(4, 3, "new", 3));
    EXPECT_EQ("apple", CellText(array, 1, 1));
}

// A fetch adds its rows one at a time, the grid moving them as it grows:
// every row keeps its cells, a whole copy taken midway keeps the rows it
// had, and a grid cut short and grown again finds its new rows empty.
TEST(VariableArray, RowsAddedOneByOneSurviveGrowthCopiesAndShrinking)
{
    VariableHeapStore store(-1);
    Array array("rows", "k", &store, 0, 3);
    auto rowTexts = [](int32_t r) {
        return std::vector<std::string>{std::to_string(r), "name " + std::to_string(r),
                                        std::string(r % 3 == 0 ? 20 : 1, 'x')};
    };
    std::vector<Array> copies;
    for (int32_t r = 1; r <= 300; ++r) {
        ASSERT_TRUE(array.AddRow());
        const std::vector<std::string> texts = rowTexts(r);
        const std::string_view cells[3] = {texts[0], texts[1], texts[2]};
        ASSERT_TRUE(array.SetRowData(r, cells, 3));
        if (r == 1 || r == 5 || r == 100)
            copies.emplace_back(array);
    }
    ASSERT_EQ(300, array.GetLastRow());
    for (int32_t r = 1; r <= 300; ++r) {
        const std::vector<std::string> texts = rowTexts(r);
        for (int32_t c = 1; c <= 3; ++c)
            ASSERT_EQ(texts[static_cast<size_t>(c - 1)], CellText(array, r, c)) << r << "," << c;
        EXPECT_EQ(nullptr, array.PeekCell(r, 0)) << r;
    }
    for (const Array& copy : copies) {
        const int32_t last = copy.GetLastRow();
        EXPECT_EQ(3, copy.GetLastCol());
        for (int32_t r = 1; r <= last; ++r)
            ASSERT_EQ(rowTexts(r)[1], CellText(copy, r, 2)) << last << ": " << r;
        EXPECT_EQ(nullptr, copy.GetCellData(last + 1, 1));
    }
    // A write into a copy's shared row stays its own.
    SetCell(copies[2], 50, 1, "copy");
    EXPECT_EQ("50", CellText(array, 50, 1));

    array.SetLastRow(2);
    array.Resize();
    array.SetLastRow(200);
    array.Resize();
    EXPECT_EQ("name 2", CellText(array, 2, 2));
    for (int32_t r = 3; r <= 200; ++r)
        ASSERT_EQ(nullptr, array.PeekCell(r, 1)) << r;
    EXPECT_EQ("copy", CellText(copies[2], 50, 1));
    EXPECT_EQ("name 100", CellText(copies[2], 100, 2));
}

// A row of up to CellRow::kSmallCells cells lives in a block of the
// thread's cache, a wider one in a block of its own. Columns added one at a
// time across that width and cut back below it keep every cell and find
// new ones empty; a copy taken at each width keeps its cells when the
// source's rows move to other blocks.
TEST(VariableArray, RowsCrossTheCachedWidthBothWays)
{
    const int32_t small = static_cast<int32_t>(CellRow::kSmallCells);
    const int32_t widest = 2 * small + 3;
    Array array("wide", "u", nullptr, 2, 0);
    std::vector<Array> copies;
    for (int32_t c = 1; c <= widest; ++c) {
        ASSERT_TRUE(array.AddColumn());
        SetCell(array, 0, c, "n" + std::to_string(c));
        SetCell(array, 2, c, "c" + std::to_string(c));
        if (c >= small - 2 && c <= small + 1)
            copies.emplace_back(array);
    }
    for (int32_t c = 1; c <= widest; ++c) {
        ASSERT_EQ("n" + std::to_string(c), CellText(array, 0, c)) << c;
        ASSERT_EQ("c" + std::to_string(c), CellText(array, 2, c)) << c;
        ASSERT_EQ(nullptr, array.PeekCell(1, c)) << c;
    }
    for (const Array& copy : copies) {
        const int32_t last = copy.GetLastCol();
        for (int32_t c = 1; c <= last; ++c)
            ASSERT_EQ("c" + std::to_string(c), CellText(copy, 2, c)) << last << ": " << c;
        EXPECT_EQ(nullptr, copy.GetCellData(2, last + 1)) << last;
    }

    // Below the cached width and back above it: the dropped cells return
    // empty, in the block the row already has and in a wider one.
    array.SetLastCol(3);
    array.Resize();
    array.SetLastCol(small);
    array.Resize();
    EXPECT_EQ("c3", CellText(array, 2, 3));
    for (int32_t c = 4; c <= small; ++c)
        ASSERT_EQ(nullptr, array.PeekCell(2, c)) << c;
    array.SetLastCol(widest);
    array.Resize();
    for (int32_t c = 4; c <= widest; ++c)
        ASSERT_EQ(nullptr, array.PeekCell(2, c)) << c;

    // Whole copies between a narrow and a wide grid, both ways.
    Array narrow("narrow", "u", nullptr, 2, 2);
    SetCell(narrow, 2, 1, "left");
    Array wide(copies.back());
    wide.Assign(narrow);
    EXPECT_EQ(2, wide.GetLastCol());
    EXPECT_EQ("left", CellText(wide, 2, 1));
    narrow.Assign(copies.back());
    EXPECT_EQ(small + 1, narrow.GetLastCol());
    EXPECT_EQ("c" + std::to_string(small + 1), CellText(narrow, 2, small + 1));
    SetCell(narrow, 2, small, "own");
    EXPECT_EQ("c" + std::to_string(small), CellText(copies.back(), 2, small));
}

// A grid made on one thread may be dropped on another, after its maker
// ended: the dropping thread takes the rows' blocks, and rows it makes
// from them afterwards start empty.
TEST(VariableArray, RowsMadeOnOneThreadAreFreedOnAnother)
{
    std::vector<Array> made;
    std::thread maker([&made] {
        for (int32_t width : {1, 4, 8, 9, 30}) {
            Array array("t", "u", nullptr, 50, width);
            for (int32_t r = 1; r <= 50; ++r)
                for (int32_t c = 1; c <= width; ++c)
                    SetCell(array, r, c, std::to_string(r * c));
            made.push_back(array);
        }
    });
    maker.join();
    std::thread dropper([&made] {
        made.clear();
        Array fresh("f", "u", nullptr, 100, 8);
        for (int32_t r = 0; r <= 100; ++r)
            for (int32_t c = 0; c <= 8; ++c)
                ASSERT_EQ(nullptr, fresh.PeekCell(r, c)) << r << "," << c;
        SetCell(fresh, 100, 8, "end");
        EXPECT_EQ("end", CellText(fresh, 100, 8));
    });
    dropper.join();
}

// A grid's last holder ends all its rows at once: the cells a selection
// copy still shares live on whole, in rows of the thread's cached width and
// wider ones alike; a grid another array still shares is left to that
// array.
TEST(VariableArray, AGridsEndLeavesTheCellsOthersShare)
{
    for (int32_t width : {3, static_cast<int32_t>(CellRow::kSmallCells) + 4}) {
        const std::string longText(DataCell::kInlineBytes + 9, 'q');
        VariableHeapStore store(-1);
        auto source = std::make_unique<Array>("s", "u", &store, 30, width);
        for (int32_t r = 0; r <= 30; ++r)
            for (int32_t c = 0; c <= width; ++c)
                SetCell(*source, r, c, r % 2 == 0 ? std::to_string(r * 100 + c) : longText + std::to_string(c));
        const Array column(*source, -1, 2);
        auto whole = std::make_unique<Array>(*source);
        source.reset();
        for (int32_t r = 0; r <= 30; ++r) {
            const std::string expected = r % 2 == 0 ? std::to_string(r * 100 + 2) : longText + "2";
            ASSERT_EQ(expected, CellText(column, r, 1)) << width << ": " << r;
            ASSERT_EQ(expected, CellText(*whole, r, 2)) << width << ": " << r;
        }
        whole.reset();
        for (int32_t r = 0; r <= 30; ++r) {
            ASSERT_EQ(r % 2 == 0 ? std::to_string(r * 100) : longText + "0", CellText(column, r, 0)) << r;
            ASSERT_EQ(r % 2 == 0 ? std::to_string(r * 100 + 2) : longText + "2", CellText(column, r, 1)) << r;
        }
    }
}

// A new row's cells are filled by a copy of their own for short values:
// every length up to past the inline border, from a source of exactly that
// many bytes (a read past them shows under the sanitizers), must come out
// whole in a new row and written over a filled one, and leave a shared
// row's other holder as it was.
TEST(VariableArray, RowDataOfEveryShortLengthComesOutWhole)
{
    const uint32_t border = DataCell::kInlineBytes;
    const std::string bytes("ab\0\xE9\xFF" "cdefghijklmnopq", 20);
    Array array("r", "u", nullptr, 0, 2);
    for (uint32_t length = 0; length <= border + 2; ++length) {
        const std::unique_ptr<char[]> source(new char[length]);
        std::memcpy(source.get(), bytes.data() + 1, length);
        const std::string expected(source.get(), length);
        ASSERT_TRUE(array.AddRow());
        const int32_t row = array.GetLastRow();
        const std::string_view cells[2] = {std::string_view(source.get(), length), "x"};
        ASSERT_TRUE(array.SetRowData(row, cells, 2));
        ASSERT_EQ(expected, CellText(array, row, 1)) << length;
        if (length > 0) {
            ASSERT_EQ('\0', array.GetCellData(row, 1)[length]) << length;
        }

        // Over a filled row, one a copy shares.
        ASSERT_TRUE(array.AddRow());
        const std::string_view old[2] = {std::string_view(bytes.data() + 3, border + 1 - length % 3), "y"};
        ASSERT_TRUE(array.SetRowData(row + 1, old, 2));
        const Array copy(array);
        ASSERT_TRUE(array.SetRowData(row + 1, cells, 2));
        ASSERT_EQ(expected, CellText(array, row + 1, 1)) << length;
        ASSERT_EQ(std::string(old[0]), CellText(copy, row + 1, 1)) << length;
    }
}

// Every cell of an array as "r,c=[bytes]", "r,c=-" for a holder without a
// cell, after its shape.
std::string GridText(const Array& array)
{
    std::string text = std::to_string(array.GetLastRow()) + "x" + std::to_string(array.GetLastCol());
    for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
        for (int32_t c = 0; c <= array.GetLastCol(); ++c) {
            text += " " + std::to_string(r) + "," + std::to_string(c) + "=";
            text += array.PeekCell(r, c) == nullptr ? "-" : "[" + CellText(array, r, c) + "]";
        }
    }
    return text;
}

// A fetch adds each row with its cells at once: the array must end as
// AddRow and SetRowData of the new row leave it (an empty view an empty
// cell of its own, the columns past the values without one), refuse what
// SetRowData refuses without adding the row, catch up a grid behind its
// shape first, and leave a copy sharing the grid as it was.
TEST(VariableArray, AddRowDataEndsAsAddRowAndSetRowData)
{
    const std::string_view values[4] = {"7", "", std::string_view("a\0b", 3), "a value past the inline room"};
    const int32_t wide = static_cast<int32_t>(CellRow::kSmallCells) + 2;
    struct Case {
        const char* name;
        int32_t lastRow;
        int32_t lastCol;
        uint32_t count;
        int32_t laterRow;  // SetLastRow before the add, without Resize (-1: none)
        int32_t laterCol;  // SetLastCol likewise
    };
    const Case cases[] = {
        {"every column", 2, 4, 4, -1, -1},
        {"fewer values than columns", 2, 4, 2, -1, -1},
        {"first data row", 0, 4, 3, -1, -1},
        {"wider than a cached row", 1, wide, 4, -1, -1},
        {"no values", 2, 4, 0, -1, -1},
        {"more values than columns", 2, 3, 4, -1, -1},
        {"no data columns", 2, 0, 1, -1, -1},
        {"rows cut but not resized", 4, 4, 4, 2, -1},
        {"columns cut but not resized", 2, 6, 4, -1, 4},
    };
    for (const Case& c : cases) {
        auto make = [&c] {
            Array array("rows", "k", nullptr, c.lastRow, c.lastCol);
            for (int32_t r = 1; r <= c.lastRow; ++r)
                SetCell(array, r, 0, "r" + std::to_string(r));
            for (int32_t col = 1; col <= c.lastCol; ++col)
                SetCell(array, 0, col, "c" + std::to_string(col));
            if (c.laterRow >= 0)
                array.SetLastRow(c.laterRow);
            if (c.laterCol >= 0)
                array.SetLastCol(c.laterCol);
            return array;
        };
        Array expected = make();
        bool expectedDone = false;
        if (c.count > 0 && static_cast<int32_t>(c.count) <= expected.GetLastCol()) {
            ASSERT_TRUE(expected.AddRow());
            expectedDone = expected.SetRowData(expected.GetLastRow(), values, c.count);
        }
        Array array = make();
        const Array before(array);
        const std::string beforeText = GridText(before);
        EXPECT_EQ(expectedDone, array.AddRowData(values, c.count)) << c.name;
        EXPECT_EQ(GridText(expected), GridText(array)) << c.name;
        EXPECT_EQ(beforeText, GridText(before)) << c.name;

        // The new row's cells are shared by a later copy and copied on a write.
        if (expectedDone) {
            const Array copy(array);
            const int32_t row = array.GetLastRow();
            SetCell(array, row, 1, "own");
            EXPECT_EQ("7", CellText(copy, row, 1)) << c.name;
        }
    }
}

TEST(VariableArray, ResizeDropsCellsAndRegrowsThemEmpty)
{
    Array array("a", "u", nullptr, 2, 5);
    for (int32_t c = 0; c <= 5; ++c)
        SetCell(array, 1, c, "v" + std::to_string(c));
    array.SetLastCol(2);
    array.Resize();
    EXPECT_EQ(ARRAY_RESULT_OUTSIDE, array.SetCellData(1, 3, "x", 1));
    array.SetLastCol(5);
    array.Resize();
    EXPECT_EQ("v2", CellText(array, 1, 2));
    for (int32_t c = 3; c <= 5; ++c)
        EXPECT_EQ(nullptr, array.GetCellData(1, c)) << c;

    // Rows likewise, across a change of block size.
    Array tall("t", "u", nullptr, 40, 1);
    SetCell(tall, 40, 1, "last");
    SetCell(tall, 2, 1, "two");
    tall.SetLastRow(2);
    tall.Resize();
    tall.SetLastRow(40);
    tall.Resize();
    EXPECT_EQ("two", CellText(tall, 2, 1));
    EXPECT_EQ(nullptr, tall.GetCellData(40, 1));
}

TEST(VariableArray, SelectionCopies)
{
    Array source = MakePrices();
    source.SetFlags(VAR_NO_REPLACE);

    Array column(source, -1, 2);
    EXPECT_EQ(3, column.GetLastRow());
    EXPECT_EQ(1, column.GetLastCol());
    EXPECT_EQ("amount", CellText(column, 0, 1));
    EXPECT_EQ("TOTAL", CellText(column, 3, 0));
    EXPECT_EQ("3", CellText(column, 3, 1));
    EXPECT_EQ(source.PeekCell(1, 2), column.PeekCell(1, 1));
    EXPECT_EQ(VAR_NO_REPLACE, column.GetFlags());

    Array row(source, 2, -1);
    EXPECT_EQ(1, row.GetLastRow());
    EXPECT_EQ(2, row.GetLastCol());
    EXPECT_EQ("amount", CellText(row, 0, 2));
    EXPECT_EQ("b", CellText(row, 1, 0));
    EXPECT_EQ("2", CellText(row, 1, 2));

    Array none(source, -1, 9);
    EXPECT_EQ(3, none.GetLastRow());
    EXPECT_EQ(1, none.GetLastCol());
    EXPECT_EQ(0u, none.GetDataSize());

    Array pastRows(source, 7, -1);
    EXPECT_EQ(1, pastRows.GetLastRow());
    EXPECT_EQ(0u, pastRows.GetDataSize());

    Array whole(source, -1, -1);
    EXPECT_EQ(3, whole.GetLastRow());
    EXPECT_EQ(2, whole.GetLastCol());
    EXPECT_EQ(source.GetDataSize(), whole.GetDataSize());
}

TEST(VariableArray, SelectionFromAnArrayWithoutDataRowsStaysInsideIt)
{
    // One column picked with a row index too: the copy has two rows while
    // the source has only its name row.
    Array source("s", "u", nullptr, 0, 2);
    SetCell(source, 0, 1, "col1");
    Array copy(source, 0, 1);
    EXPECT_EQ(1, copy.GetLastRow());
    EXPECT_EQ(1, copy.GetLastCol());
    EXPECT_EQ("col1", CellText(copy, 0, 1));
    EXPECT_EQ(nullptr, copy.GetCellData(1, 1));

    Array narrow("n", "u", nullptr, 2, 0);
    SetCell(narrow, 2, 0, "r2");
    Array rowCopy(narrow, 2, 5);
    EXPECT_EQ("r2", CellText(rowCopy, 1, 0));
    EXPECT_EQ(nullptr, rowCopy.GetCellData(1, 1));
}

TEST(VariableArray, CellsWithNulKeepTheirLength)
{
    Array array("a", "u", nullptr, 1, 2);
    ASSERT_EQ(ARRAY_RESULT_DONE, array.SetCellData(1, 1, "a\0b", 3));
    SetCell(array, 1, 2, "c");
    EXPECT_EQ(3u, array.GetCellLength(1, 1));
    std::unique_ptr<char[]> text;
    uint32_t length = 0;
    ASSERT_TRUE(array.FormatAsText(text, length, nullptr, "|", "[", nullptr));
    EXPECT_EQ(std::string("[a\0b[c|", 7), std::string(text.get(), length));
    EXPECT_EQ('\0', text[length]);
}

TEST(VariableArray, FormatAsTextSkipsNameRowAndColumn)
{
    Array array = MakePrices();
    std::unique_ptr<char[]> text;
    uint32_t length = 0;
    ASSERT_TRUE(array.FormatAsText(text, length, "<tr>", "</tr>\n", "<td>", "</td>"));
    const std::string expected =
        "<tr><td>apple</td><td>1</td></tr>\n"
        "<tr><td>bread</td><td>2</td></tr>\n"
        "<tr><td></td><td>3</td></tr>\n";
    EXPECT_EQ(expected, std::string(text.get(), length));
}

TEST(VariableArray, DataSizeCountsEveryCell)
{
    Array array = MakePrices();
    // name + amount + a apple 1 + b bread 2 + TOTAL 3
    EXPECT_EQ(4u + 6u + 1 + 5 + 1 + 1 + 5 + 1 + 5 + 1, array.GetDataSize());
}

TEST(VariableArray, MergeAndAssign)
{
    Array target("t", "u", nullptr, 3, 2);
    Array source = MakePrices();
    Array other("o", "u", nullptr, 2, 2);
    SetCell(target, 1, 1, "keep");

    EXPECT_EQ(ARRAY_RESULT_OUTSIDE, target.MergeArray(other, -1, -1));
    EXPECT_EQ("keep", CellText(target, 1, 1));
    EXPECT_EQ(ARRAY_RESULT_OUTSIDE, target.MergeArray(source, 1, -1));
    EXPECT_EQ(ARRAY_RESULT_DONE, target.MergeArray(target, -1, -1));

    EXPECT_EQ(ARRAY_RESULT_DONE, target.MergeArray(source, -1, -1));
    EXPECT_EQ("apple", CellText(target, 1, 1));
    // Without stores the bytes are copied, not shared.
    EXPECT_NE(source.PeekCell(1, 1), target.PeekCell(1, 1));

    other.SetFlags(VAR_TRANSIENT);
    target.Assign(other);
    EXPECT_EQ(2, target.GetLastRow());
    EXPECT_EQ(VAR_TRANSIENT, target.GetFlags());
    EXPECT_EQ(nullptr, target.GetCellData(1, 1));
    EXPECT_EQ("t", std::string(target.Name().GetString()));
}

TEST(VariableArray, MergeSharesCellsOnlyBetweenStoresOfOneKind)
{
    VariableHeapStore first(-1);
    VariableHeapStore second(-1);
    Array source("s", "k", &first, 1, 1);
    SetCell(source, 1, 1, "v");
    Array sameKind("t", "k", &second, 1, 1);
    ASSERT_EQ(ARRAY_RESULT_DONE, sameKind.MergeArray(source, -1, -1));
    EXPECT_EQ(source.PeekCell(1, 1), sameKind.PeekCell(1, 1));
    // Shared, yet a write stays on its own side.
    SetCell(sameKind, 1, 1, "w");
    EXPECT_EQ("v", CellText(source, 1, 1));

    Array temporary("t", "k", nullptr, 1, 1);
    ASSERT_EQ(ARRAY_RESULT_DONE, temporary.MergeArray(source, -1, -1));
    EXPECT_NE(source.PeekCell(1, 1), temporary.PeekCell(1, 1));
    EXPECT_EQ("v", CellText(temporary, 1, 1));

    // Assigning an array of another shape follows the same rule, and each
    // side's later writes stay its own.
    Array wider("u", "k", &second, 0, 0);
    wider.Assign(source);
    ASSERT_EQ(1, wider.GetLastRow());
    EXPECT_EQ(source.PeekCell(1, 1), wider.PeekCell(1, 1));
    ASSERT_TRUE(wider.AddRow());
    SetCell(wider, 2, 1, "x");
    SetCell(source, 1, 1, "y");
    EXPECT_EQ("v", CellText(wider, 1, 1));
    EXPECT_EQ(1, source.GetLastRow());
    Array plain("p", "k", nullptr, 0, 0);
    plain.Assign(source);
    EXPECT_NE(source.PeekCell(1, 1), plain.PeekCell(1, 1));
    EXPECT_EQ("y", CellText(plain, 1, 1));

    // Made from a value under a name of its own: the same rule, the value's
    // flags, and the new name, key and store.
    source.SetFlags(VAR_TRANSIENT);
    const Array stored("n", "other", &second, source);
    EXPECT_EQ(source.PeekCell(1, 1), stored.PeekCell(1, 1));
    EXPECT_STREQ("n", stored.Name().GetString());
    EXPECT_EQ(&second, stored.GetStore());
    EXPECT_EQ(VAR_TRANSIENT, stored.GetFlags());
    SetCell(source, 1, 1, "z");
    EXPECT_EQ("y", CellText(stored, 1, 1));
    const Array loose("n", "other", nullptr, source);
    EXPECT_NE(source.PeekCell(1, 1), loose.PeekCell(1, 1));
    EXPECT_EQ("z", CellText(loose, 1, 1));
    EXPECT_EQ(1, loose.GetLastCol());
}

// ----------------------------------------------------------------- scalars

TEST(VariableScalar, CellCopyIsPrivateAndPlain)
{
    Array array = MakePrices();
    array.SetFlags(VAR_TRANSIENT);
    CookieVariableAttributes attributes;
    array.SetAttributes(&attributes);
    array.SetReleaseCallback(CountRelease, nullptr);

    Scalar cell(array, 2, 1);
    EXPECT_EQ("bread", ScalarText(cell));
    EXPECT_NE(array.PeekCell(2, 1), cell.PeekCell());
    EXPECT_EQ(0u, cell.GetFlags());
    EXPECT_EQ(nullptr, cell.GetAttributes());
    EXPECT_EQ(nullptr, cell.GetReleaseCallback());
    EXPECT_STREQ("price", cell.Name().GetString());

    Scalar outside(array, 9, 1);
    EXPECT_EQ(nullptr, outside.GetData());
    Scalar negative(array, -1, 1);
    EXPECT_EQ(0u, negative.GetDataSize());
}

TEST(VariableScalar, AssignFromArrayTakesOnlyTheVariablePart)
{
    Array array = MakePrices();
    array.SetFlags(VAR_OBJECT | VAR_TRANSIENT);
    TCreateObjectVariableInfo info;
    info.ExpiryUrl = "http://localhost/expire";
    array.SetAttributes(&info);
    int context = 0;
    array.SetReleaseCallback(CountRelease, &context);

    Scalar scalar("s", "me", nullptr, "bytes", 5);
    scalar.SetStamp(17);
    scalar.Assign(array);
    EXPECT_EQ("bytes", ScalarText(scalar));
    EXPECT_EQ(VAR_OBJECT | VAR_TRANSIENT, scalar.GetFlags());
    ASSERT_NE(nullptr, scalar.GetAttributes());
    EXPECT_EQ(ATTRIBUTES_KIND_OBJECT, scalar.GetAttributes()->GetKind());
    EXPECT_NE(static_cast<VariableAttributes*>(&info), scalar.GetAttributes());
    EXPECT_EQ(CountRelease, scalar.GetReleaseCallback());
    EXPECT_EQ(&context, scalar.GetReleaseContext());
    EXPECT_STREQ("s", scalar.Name().GetString());
    EXPECT_STREQ("me", scalar.UserRef().GetString());
    EXPECT_EQ(17u, scalar.GetStamp());
}

TEST(VariableScalar, AssignFromScalarCopiesBytesAndDropsAttributes)
{
    Scalar target("t", "u", nullptr, "old", 3);
    CookieVariableAttributes cookie;
    target.SetAttributes(&cookie);
    Scalar source("s", "u", nullptr, "new", 3);
    target.Assign(source);
    EXPECT_EQ("new", ScalarText(target));
    EXPECT_NE(source.PeekCell(), target.PeekCell());
    EXPECT_EQ(nullptr, target.GetAttributes());
    target.Assign(target);
    EXPECT_EQ("new", ScalarText(target));
}

// A value stored under a new name and key keeps its variable part and
// shares its bytes until one of the two writes.
TEST(VariableScalar, ValueUnderANewNameSharesItsBytesUntilAWrite)
{
    Scalar value("", "", nullptr, "shared", 6);
    value.SetFlags(VAR_NO_REPLACE);
    CookieVariableAttributes cookie;
    cookie.SetPath("/shop");
    value.SetAttributes(&cookie);
    Scalar stored("n", "k", nullptr, value);
    EXPECT_STREQ("n", stored.Name().GetString());
    EXPECT_STREQ("k", stored.UserRef().GetString());
    EXPECT_EQ(VAR_NO_REPLACE, stored.GetFlags());
    ASSERT_NE(nullptr, stored.GetAttributes());
    EXPECT_NE(value.GetAttributes(), stored.GetAttributes());
    EXPECT_EQ(value.PeekCell(), stored.PeekCell());
    EXPECT_EQ(2u, stored.CellShareCount());

    stored.SetData("own", 3);
    EXPECT_EQ("own", ScalarText(stored));
    EXPECT_EQ("shared", ScalarText(value));
    value.SetData("changed", 7);
    EXPECT_EQ("own", ScalarText(stored));
    EXPECT_EQ(1u, stored.CellShareCount());
}

TEST(VariableScalar, SetFromArrayCellAndScalar)
{
    Array array = MakePrices();
    Scalar scalar("s", "u", nullptr, "x", 1);
    EXPECT_TRUE(scalar.SetFromArrayCell(1, 1, array));
    EXPECT_EQ("apple", ScalarText(scalar));
    EXPECT_TRUE(scalar.SetFromArrayCell(8, 8, array));
    EXPECT_EQ(nullptr, scalar.GetData());
    Scalar other("o", "u", nullptr, "other", 5);
    EXPECT_TRUE(scalar.SetFromScalar(other));
    EXPECT_EQ("other", ScalarText(scalar));
    EXPECT_TRUE(scalar.SetFromScalar(scalar));
    EXPECT_EQ("other", ScalarText(scalar));
}

// ------------------------------------------------------- the variable part

TEST(VariableBase, CopyClonesAttributesAndKeepsTheRest)
{
    Scalar source("name", "key", nullptr, "v", 1);
    source.SetFlags(VAR_NO_REPLACE);
    source.SetStamp(5);
    source.SetReleaseCallback(CountRelease, nullptr);
    CookieVariableAttributes cookie;
    cookie.SetPath("/shop");
    source.SetAttributes(&cookie);

    Scalar copy(source);
    ASSERT_NE(nullptr, copy.GetAttributes());
    EXPECT_NE(source.GetAttributes(), copy.GetAttributes());
    EXPECT_STREQ("/shop",
                 static_cast<CookieVariableAttributes*>(copy.GetAttributes())->GetPath().GetString());
    EXPECT_EQ(VAR_NO_REPLACE, copy.GetFlags());
    EXPECT_EQ(5u, copy.GetStamp());
    EXPECT_EQ(CountRelease, copy.GetReleaseCallback());

    // Null keeps the attributes; a new object replaces them with a clone.
    copy.SetAttributes(nullptr);
    EXPECT_NE(nullptr, copy.GetAttributes());
    VariableAttributes plain;
    copy.SetAttributes(&plain);
    EXPECT_EQ(ATTRIBUTES_KIND_PLAIN, copy.GetAttributes()->GetKind());
    EXPECT_NE(&plain, copy.GetAttributes());

    // Destructors never call the release callback.
    g_releaseCalls = 0;
    { Scalar doomed(source); }
    EXPECT_EQ(0, g_releaseCalls);
}

TEST(VariableBase, NamesAreCutToTheBuffer)
{
    Scalar scalar("abcdefgh", "user-reference", nullptr);
    char buffer[5];
    EXPECT_TRUE(scalar.GetName(buffer, sizeof buffer));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_TRUE(scalar.GetUserRef(buffer, sizeof buffer));
    EXPECT_STREQ("user", buffer);
    char one[1] = {'x'};
    EXPECT_TRUE(scalar.GetName(one, 1));
    EXPECT_EQ('\0', one[0]);
    EXPECT_TRUE(scalar.SetName("Other"));
    EXPECT_TRUE(scalar.Name().Equals("OTHER"));
    EXPECT_EQ(VARIABLE_TYPE_SCALAR, scalar.GetType());
}

TEST(VariableBase, DebugPrintFormats)
{
    Scalar scalar("x", "u1", nullptr, "ab", 2);
    testing::internal::CaptureStdout();
    scalar.DebugPrint();
    const std::string dashes(40, '-');
    EXPECT_EQ(dashes + "\nName: x\nUserRef: u1\nData: ab\nDataLen: 2\n" + dashes + "\n",
              testing::internal::GetCapturedStdout());

    Array array("a", "u2", nullptr, 1, 2);
    SetCell(array, 1, 1, "v");
    testing::internal::CaptureStdout();
    array.DebugPrint();
    const std::string cellDashes = "\t" + std::string(36, '-') + "\n";
    EXPECT_EQ(dashes + "\nName: a\nUserRef: u2\n" + cellDashes +
                  "\tArray Element: 1, 1\n\tData: v\n\tDataLen: 1\n" + cellDashes +
                  "\tArray Element: 1, 2\n\tNULL Data!\n" + dashes + "\n",
              testing::internal::GetCapturedStdout());
}

TEST(VariableBase, DebugPrintMasksSecretNames)
{
    for (const char* name : {"configPasswd", "dbPassword", "adminPWD", "mypasswd"}) {
        Scalar scalar(name, "u1", nullptr, "hunter2", 7);
        testing::internal::CaptureStdout();
        scalar.DebugPrint();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << name;
        EXPECT_NE(out.find("Data: ****\n"), std::string::npos) << name;
    }

    Array array("userPassword", "u2", nullptr, 1, 1);
    SetCell(array, 1, 1, "hunter2");
    testing::internal::CaptureStdout();
    array.DebugPrint();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_NE(out.find("\tData: ****\n"), std::string::npos);
}

// ------------------------------------------------------------ dump records

// A temporary file of plain blocks; the record stream is what a variable's
// WriteToDump put in front of the space padding.
class DumpFile {
public:
    DumpFile() : m_file(std::tmpfile()) {}
    ~DumpFile()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    std::FILE* get() const { return m_file; }

    template <typename Write>
    std::string Stream(Write write)
    {
        {
            BlockFile out(m_file, false);
            write(out);
            out.FlushBlock();
        }
        std::fflush(m_file);
        std::rewind(m_file);
        std::string bytes;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            bytes.append(buffer, n);
        std::rewind(m_file);
        const size_t end = bytes.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
    }

    void Replace(const std::string& bytes)
    {
        std::fclose(m_file);
        m_file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), m_file);
        std::fflush(m_file);
        std::rewind(m_file);
    }

private:
    std::FILE* m_file;
};

// Reads the record head (type and name) the way the store's reader does.
void ReadHead(BlockFile& in, const char* type, const char* name)
{
    char field[64];
    ASSERT_EQ(1, in.ReadField(field, '\n', 40));
    EXPECT_STREQ(type, field);
    ASSERT_EQ(1, in.ReadField(field, '\n', 40));
    EXPECT_STREQ(name, field);
}

TEST(VariableDumpRecord, ScalarRecordAndRoundTrip)
{
    Scalar scalar("x", "k", nullptr, "h\ni\0", 4);
    scalar.SetFlags(VAR_NO_REPLACE);
    CookieVariableAttributes cookie;
    cookie.SetPath("/p");
    scalar.SetAttributes(&cookie);  // attributes add nothing to the record
    DumpFile file;
    const std::string stream = file.Stream([&](BlockFile& out) { scalar.WriteToDump(out); });
    EXPECT_EQ(std::string("1\nx\n1\n4\nh\ni\0", 12), stream);

    BlockFile in(file.get(), false);
    ReadHead(in, "1", "x");
    Scalar back("x", "k", nullptr);
    ASSERT_TRUE(back.ReadFromDump(in));
    EXPECT_EQ(std::string("h\ni\0", 4), ScalarText(back));
    EXPECT_EQ(VAR_NO_REPLACE, back.GetFlags());
    EXPECT_EQ(nullptr, back.GetAttributes());
}

TEST(VariableDumpRecord, ArrayWritesEveryCellInRowOrder)
{
    Array array("a", "k", nullptr, 1, 1);
    SetCell(array, 0, 1, "col");
    SetCell(array, 1, 0, "row");
    SetCell(array, 1, 1, "v\n");
    DumpFile file;
    const std::string stream = file.Stream([&](BlockFile& out) { array.WriteToDump(out); });
    EXPECT_EQ("2\na\n1\n1\n0\n0\n3\ncol3\nrow2\nv\n", stream);

    BlockFile in(file.get(), false);
    ReadHead(in, "2", "a");
    char field[16];
    ASSERT_EQ(1, in.ReadField(field, '\n', 12));
    ASSERT_EQ(1, in.ReadField(field, '\n', 12));
    Array back("a", "k", nullptr, 1, 1);
    ASSERT_TRUE(back.ReadFromDump(in));
    EXPECT_EQ("col", CellText(back, 0, 1));
    EXPECT_EQ("row", CellText(back, 1, 0));
    EXPECT_EQ("v\n", CellText(back, 1, 1));
    EXPECT_EQ(nullptr, back.GetCellData(0, 0));
}

TEST(VariableDumpRecord, TransientAndUnreadableNamesAreSkipped)
{
    Scalar object("obj", "k", nullptr, "0A1B2C3D", 8);
    object.SetFlags(VAR_OBJECT | VAR_TRANSIENT | VAR_NO_REPLACE);
    Array transient("t", "k", nullptr, 1, 1);
    transient.SetFlags(VAR_TRANSIENT);
    // A line feed in a name would end the name field early and shift every
    // later field of the dump.
    Scalar badName("a\nb", "k", nullptr, "v", 1);
    Array badArray("x\n", "k", nullptr, 0, 0);
    const Variable* variables[] = {&object, &transient, &badName, &badArray};
    for (const Variable* variable : variables) {
        DumpFile file;
        EXPECT_EQ("3\n", file.Stream([&](BlockFile& out) { variable->WriteToDump(out); }));
    }
}

TEST(VariableDumpRecord, DamagedRecordsFailToRead)
{
    struct Case {
        const char* what;
        std::string stream;
        bool array;
    };
    const Case cases[] = {
        {"flags not a number", "x\n0\nhi", false},
        {"negative byte count", "0\n-2\nhi", false},
        {"bytes beyond the file", "0\n99999\nhi", false},
        {"count not a number", "0\nzz\nhi", false},
        {"array cell count damaged", "0\n0\n1\nq\n1\nz\n0\n", true},
        {"array ends early", "0\n0\n0\n", true},
    };
    for (const Case& c : cases) {
        DumpFile file;
        std::string bytes = c.stream;
        file.Replace(bytes);
        BlockFile in(file.get(), false);
        if (c.array) {
            Array back("a", "k", nullptr, 1, 1);
            EXPECT_FALSE(back.ReadFromDump(in)) << c.what;
        } else {
            Scalar back("s", "k", nullptr);
            EXPECT_FALSE(back.ReadFromDump(in)) << c.what;
        }
    }
}

}  // namespace
