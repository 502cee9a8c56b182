/*
 * Exercises a VariableHeapStore through its calls for writing, reading, resizing and removing
 * variables held under a key. Values mostly go in unnamed, since the name and key given to the
 * call decide where they land. Reads hand back private copies, while Find gives the stored object,
 * which the tests use to see what really changed. Writes made through a copy reach the store by
 * the copy's own name and key. Helpers turn scalars and grids into text for comparison, and stamps
 * and release callbacks show whether a refused call left its target alone.
 */
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Text.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"

namespace {

constexpr const char* kKey = "user1";

std::string Text(const char* data, uint32_t length)
{
    return data == nullptr ? std::string() : std::string(data, length);
}

// Null and arrays give a marker text, so a wrong type shows up as a readable mismatch and is never
// cast to Scalar.
std::string ScalarText(Variable* variable)
{
    if (variable == nullptr || variable->GetType() != VARIABLE_TYPE_SCALAR)
        return "<not a scalar>";
    auto* scalar = static_cast<Scalar*>(variable);
    return Text(scalar->GetData(), scalar->GetDataSize());
}

std::string CellText(Array& array, int32_t row, int32_t column)
{
    return Text(array.GetCellData(row, column), array.GetCellLength(row, column));
}

// Every cell of an array as "r,c=text;" for whole-grid comparisons.
std::string Grid(Array& array)
{
    // Both loops start at 0, so names are compared along with the cells. MakeGrid(1, 1) gives
    // "0,0=;0,1=C1;1,0=R1;1,1=11;".
    std::string out;
    for (int32_t r = 0; r <= array.GetLastRow(); ++r)
        for (int32_t c = 0; c <= array.GetLastCol(); ++c)
            out += std::to_string(r) + "," + std::to_string(c) + "=" + CellText(array, r, c) + ";";
    return out;
}

Scalar MakeScalar(const std::string& text)
{
    // Name and key stay empty because SetVariable receives them as arguments. The length is passed
    // separately, so the text is not measured up to a zero byte.
    return Scalar("", "", nullptr, text.data(), static_cast<uint32_t>(text.size()));
}

// An array lastRow x lastCol whose cell [r, c] holds "rc", with row names
// R1.. and column names C1.. .
Array MakeGrid(int32_t lastRow, int32_t lastCol, const char* prefix = "")
{
    Array array("", "", nullptr, lastRow, lastCol);
    for (int32_t r = 0; r <= lastRow; ++r)
        for (int32_t c = 0; c <= lastCol; ++c) {
            // Cell [0,0] matches none of the branches and is stored as empty text. The prefix goes
            // only on inner cells, so with "x" a copied value cell reads "x21" where the stored
            // one reads "21", while the names look the same in both.
            std::string text;
            if (r == 0 && c > 0)
                text = "C" + std::to_string(c);
            else if (c == 0 && r > 0)
                text = "R" + std::to_string(r);
            else if (r > 0)
                text = prefix + std::to_string(r) + std::to_string(c);
            array.SetCellData(r, c, text.data(), static_cast<uint32_t>(text.size()));
        }
    return array;
}

class VariableReadWrite : public ::testing::Test {
protected:
    // The bool result is dropped, so null alone does not say whether the name is missing: a scalar
    // read with a subscript succeeds and also gives null.
    std::unique_ptr<Variable> Get(const char* name)
    {
        std::unique_ptr<Variable> copy;
        store.GetVariable(name, kKey, &copy);
        return copy;
    }
    // The pointer leads to the store's own object, not to a copy, and is null for a missing name
    // or a scalar. Fetch it again after a call that may replace or remove the variable.
    Array* StoredArray(const char* name)
    {
        Variable* stored = store.Find(name, kKey);
        return stored != nullptr && stored->GetType() == VARIABLE_TYPE_ARRAY ? static_cast<Array*>(stored) : nullptr;
    }
    // A failed ASSERT returns only from this helper, and the calling test goes on. The macro also
    // needs a function returning void, so the helper cannot return the result instead.
    void StoreGrid(const char* name, int32_t lastRow, int32_t lastCol)
    {
        Array grid = MakeGrid(lastRow, lastCol);
        ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, name, kKey, &grid));
    }
    void StoreText(const char* name, const std::string& text)
    {
        Scalar value = MakeScalar(text);
        ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, name, kKey, &value));
    }

    // Each TEST_F gets a new fixture object and with it an empty store, so tests cannot see each
    // other's variables. Tests that loop over a table make a store of their own for each case.
    VariableHeapStore store{1800};
};

// Shared by the tests that count releases. They set it to 0 after storing the first value, so that
// only the step under test is counted.
int g_releases = 0;
void CountRelease(void*, Variable*, VariableStore*)
{
    ++g_releases;
}

// A release callback may give up the global lock, and another thread may
// then change the key whose variable is going: removal must hold nothing
// across the callback. The callback here makes those changes itself.
struct Meddler {
    VariableHeapStore* store;
    int change;  // 0: drop another variable, 1: drop the key, 2: add one
};
// Runs while "a" is being removed and calls back into the same store. The removal must therefore
// not rely on a position or pointer in the key that it took before the callback.
void Meddle(void* context, Variable*, VariableStore*)
{
    auto* meddler = static_cast<Meddler*>(context);
    if (meddler->change == 0) {
        meddler->store->DeleteVariable("b", kKey);
    } else if (meddler->change == 1) {
        meddler->store->DeleteKey(kKey);
    } else {
        Scalar late = MakeScalar("late");
        meddler->store->SetVariable(nullptr, "late", kKey, &late);
    }
}

TEST(VariableRemoval, AReleaseCallbackMayChangeTheKeyBeingRemoved)
{
    // Only "a" carries this flag, so DeleteByFlags selects "a" alone, and what happens to the
    // others comes from the callback.
    constexpr uint32_t kMark = 0x40000000;
    // Both ways of removing are combined with the three changes, six runs in all, each with its
    // own store.
    for (const bool wholeKey : {true, false}) {
        for (int change = 0; change < 3; ++change) {
            VariableHeapStore store{1800};
            // The stored "a" keeps the address of this object as its callback context, so "a" has
            // to be removed while the object is alive.
            Meddler meddler{&store, change};
            for (const char* name : {"a", "b", "c"}) {
                Scalar value = MakeScalar(name);
                if (std::string(name) == "a") {
                    value.SetReleaseCallback(&Meddle, &meddler);
                    value.SetFlags(value.GetFlags() | kMark);
                }
                ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, name, kKey, &value));
            }
            if (wholeKey) {
                store.DeleteKey(kKey);
                // DeleteKey must leave nothing behind, even "late", which is added to the key
                // while the key is being removed.
                for (const char* name : {"a", "b", "c", "late"})
                    EXPECT_EQ(nullptr, store.Find(name, kKey)) << name << " " << change;
            } else {
                // "c" may disappear only when the callback drops the key (change 1), and "late"
                // may exist only when the callback adds it (change 2). With change 1 the key
                // itself is gone by the time the callback returns.
                store.DeleteByFlags(kMark);
                EXPECT_EQ(nullptr, store.Find("a", kKey)) << change;
                EXPECT_EQ(change == 1, store.Find("c", kKey) == nullptr) << change;
                EXPECT_EQ(change == 2, store.Find("late", kKey) != nullptr) << change;
            }
        }
    }
}

// ---- SetVariable --------------------------------------------------------------

TEST_F(VariableReadWrite, ScalarIntoArrayCellTable)
{
    struct Case {
        const char* name;
        int32_t lastRow;
        int32_t lastCol;
        int32_t result;
        int32_t row;  // the cell that must hold "new" (-1: nothing changes)
        int32_t column;
    };
    // The grid size belongs to the case: the same [2,3] is written in a 4 x 4 grid and refused in
    // a 2 x 2 one. An unknown name is not an error and resolves to 0, so the write lands among the
    // names. Negative indexes are refused, since a single value cannot fill a range.
    const Case cases[] = {
        {"price[2,3]", 4, 4, kStoreDone, 2, 3},
        {"price[2,3]", 2, 2, kStoreBadSubscript, -1, -1},
        {"price[R2,C1]", 3, 3, kStoreDone, 2, 1},     // names resolved
        {"price[r2,c1]", 3, 3, kStoreDone, 2, 1},     // ignoring case
        {"price[Nope,1]", 3, 3, kStoreDone, 0, 1},    // unknown name: the name row
        {"price[2,Nope]", 3, 3, kStoreDone, 2, 0},    // unknown name: the name column
        {"price[ 2 , 3 ]", 3, 3, kStoreDone, 2, 3},
        {"price[3]", 3, 3, kStoreBadSubscript, -1, -1},   // no comma
        {"price[*,1]", 3, 3, kStoreBadSubscript, -1, -1},  // a scalar cannot fill a column
        {"price[-1,1]", 3, 3, kStoreBadSubscript, -1, -1},
        {"price[-2,1]", 3, 3, kStoreBadSubscript, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VariableHeapStore fresh(1800);
        Array grid = MakeGrid(c.lastRow, c.lastCol);
        ASSERT_EQ(kStoreDone, fresh.SetVariable(nullptr, "price", kKey, &grid));
        // A full copy taken before the write. The stored object is changed in place, so a pointer
        // to it would show the new state on both sides of the comparison.
        Array before(*static_cast<Array*>(fresh.Find("price", kKey)));
        const uint32_t stampBefore = fresh.Find("price", kKey)->GetStamp();

        Scalar value = MakeScalar("new");
        EXPECT_EQ(c.result, fresh.SetVariable(nullptr, c.name, kKey, &value));
        auto* stored = static_cast<Array*>(fresh.Find("price", kKey));
        if (c.row < 0) {
            EXPECT_EQ(Grid(before), Grid(*stored));
        } else {
            EXPECT_EQ("new", CellText(*stored, c.row, c.column));
            // The expected write is repeated on the old copy. Comparing the two grids then proves
            // the new cell and the untouched rest at once.
            before.SetCellData(c.row, c.column, "new", 3);
            EXPECT_EQ(Grid(before), Grid(*stored));  // nothing else changed
            EXPECT_GT(stored->GetStamp(), stampBefore);
        }
    }
}

TEST_F(VariableReadWrite, ScalarOverScalar)
{
    Scalar first = MakeScalar("10");
    first.SetReleaseCallback(&CountRelease, nullptr);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "total", kKey, &first));
    g_releases = 0;

    Scalar value = MakeScalar("20");
    // The refusal has to come before the old value is given up: no callback runs and "10" is still
    // there.
    EXPECT_EQ(kStoreSubscriptOnScalar, store.SetVariable(nullptr, "total[1,1]", kKey, &value));
    EXPECT_EQ(0, g_releases);
    EXPECT_EQ("10", ScalarText(Get("total").get()));

    std::unique_ptr<Variable> copy;
    // The callback came into the store with the first value. Overwriting runs it once and then
    // takes over the callback of the new value, which has none.
    EXPECT_EQ(kStoreDone, store.SetVariable(&copy, "total", kKey, &value));
    EXPECT_EQ(1, g_releases);  // the old value's callback, once
    EXPECT_EQ("20", ScalarText(Get("total").get()));
    EXPECT_EQ("20", ScalarText(copy.get()));
    EXPECT_EQ(nullptr, store.Find("total", kKey)->GetReleaseCallback());  // the value's (none) now

    // An array value with a subscript over a scalar: 4 as well.
    Array grid = MakeGrid(1, 1);
    EXPECT_EQ(kStoreSubscriptOnScalar, store.SetVariable(nullptr, "total[*,*]", kKey, &grid));
    EXPECT_EQ("20", ScalarText(Get("total").get()));
}

TEST_F(VariableReadWrite, ChangeOfTypeReplacesTheVariable)
{
    Scalar first = MakeScalar("10");
    first.SetReleaseCallback(&CountRelease, nullptr);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "v", kKey, &first));
    g_releases = 0;

    Array grid = MakeGrid(2, 2);
    std::unique_ptr<Variable> copy;
    // Replacing a scalar by an array ends the scalar's life, so its callback runs here too, and
    // the copy handed out is already of the new type.
    EXPECT_EQ(kStoreDone, store.SetVariable(&copy, "v", kKey, &grid));
    EXPECT_EQ(1, g_releases);
    Array* stored = StoredArray("v");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(Grid(grid), Grid(*stored));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(VARIABLE_TYPE_ARRAY, copy->GetType());

    // A scalar without subscript over the array replaces it too.
    Scalar value = MakeScalar("back");
    EXPECT_EQ(kStoreDone, store.SetVariable(nullptr, "v", kKey, &value));
    EXPECT_EQ("back", ScalarText(Get("v").get()));
    // The new variable takes the place of the old one under its name; a second entry would make
    // this count 2.
    EXPECT_EQ(1u, store.CountKeyVariables(kKey));
}

TEST_F(VariableReadWrite, SectionAssignmentTable)
{
    // A section takes the value's cells from [1,1] on, wherever the section lies: for grid[2,*]
    // value cell [1,2] goes to stored cell [2,2]. Size must match exactly, so three cells for a
    // row of two are refused as well as two for a column of three. The value's own names are not
    // copied.
    struct Case {
        const char* name;
        int32_t valueRows;
        int32_t valueCols;
        int32_t result;
        const char* expected;  // cells that take "x.." values; null: unchanged
    };
    // Stored grid: 3 x 2. Value cells are "x" + "rc".
    const Case cases[] = {
        {"grid[*,2]", 3, 1, kStoreDone, "1,2=x11;2,2=x21;3,2=x31;"},
        {"grid[*,2]", 2, 1, kStoreShapeMismatch, nullptr},
        {"grid[*,C1]", 3, 1, kStoreDone, "1,1=x11;2,1=x21;3,1=x31;"},
        {"grid[2,*]", 1, 2, kStoreDone, "2,1=x11;2,2=x12;"},
        {"grid[2,*]", 1, 3, kStoreShapeMismatch, nullptr},
        {"grid[*,*]", 3, 2, kStoreDone, "1,1=x11;1,2=x12;2,1=x21;2,2=x22;3,1=x31;3,2=x32;"},
        {"grid[*,*]", 2, 2, kStoreShapeMismatch, nullptr},
        {"grid[1,1]", 1, 1, kStoreDone, "1,1=x11;"},
        {"grid[0,1]", 1, 1, kStoreDone, "0,1=x11;"},  // 0 addresses the name row itself
        {"grid[4,*]", 1, 2, kStoreBadSubscript, nullptr},
        {"grid[*,3]", 3, 1, kStoreBadSubscript, nullptr},
        {"grid[-2,*]", 1, 2, kStoreBadSubscript, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.valueRows) + "x" + std::to_string(c.valueCols));
        VariableHeapStore fresh(1800);
        Array grid = MakeGrid(3, 2);
        ASSERT_EQ(kStoreDone, fresh.SetVariable(nullptr, "grid", kKey, &grid));
        const uint32_t stampBefore = fresh.Find("grid", kKey)->GetStamp();

        Array value = MakeGrid(c.valueRows, c.valueCols, "x");
        std::unique_ptr<Variable> copy;
        EXPECT_EQ(c.result, fresh.SetVariable(&copy, c.name, kKey, &value));
        auto* stored = static_cast<Array*>(fresh.Find("grid", kKey));
        Array expected = MakeGrid(3, 2);
        if (c.expected != nullptr) {
            // Apply the expected writes to a fresh grid.
            std::string spec = c.expected;
            // Reads one "r,c=text;" entry per turn. For "1,2=x11;" the ';' is at 7, which gives
            // row 1, column 2, text "x11" and a next start of 8. Each entry must end with ';':
            // without it find returns npos, npos + 1 wraps to 0, and the loop would start over
            // without end.
            for (size_t at = 0; at < spec.size();) {
                const size_t end = spec.find(';', at);
                const std::string cell = spec.substr(at, end - at);
                const int r = std::stoi(cell.substr(0, cell.find(',')));
                const int col = std::stoi(cell.substr(cell.find(',') + 1, cell.find('=') - cell.find(',') - 1));
                const std::string text = cell.substr(cell.find('=') + 1);
                expected.SetCellData(r, col, text.data(), static_cast<uint32_t>(text.size()));
                at = end + 1;
            }
            EXPECT_GT(stored->GetStamp(), stampBefore);
            ASSERT_NE(nullptr, copy);
        } else {
            // A refused section write must be invisible: same stamp, same cells, and no copy
            // handed out.
            EXPECT_EQ(stampBefore, stored->GetStamp());  // no stamp after 3 or 6
            EXPECT_EQ(nullptr, copy);
        }
        EXPECT_EQ(Grid(expected), Grid(*stored));
    }
}

TEST_F(VariableReadWrite, WholeSectionOutCopyIsTheWholeArray)
{
    StoreGrid("grid", 2, 2);
    Array value = MakeGrid(2, 2, "x");
    std::unique_ptr<Variable> copy;
    // A section covering the whole array hands back a copy under the plain name, not as
    // "grid[*,*]".
    ASSERT_EQ(kStoreDone, store.SetVariable(&copy, "grid[*,*]", kKey, &value));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("grid", copy->Name().GetString());
    EXPECT_EQ(Grid(*StoredArray("grid")), Grid(*static_cast<Array*>(copy.get())));
    EXPECT_EQ("R1", CellText(*StoredArray("grid"), 1, 0));  // names kept

    // A column section hands back the column copy under the subscripted name.
    Array column = MakeGrid(2, 1, "y");
    // The pointer still owns the copy from the first call, so this also checks that a later call
    // replaces what it holds.
    ASSERT_EQ(kStoreDone, store.SetVariable(&copy, "grid[*,1]", kKey, &column));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("grid[*,1]", copy->Name().GetString());
    EXPECT_EQ(1, static_cast<Array*>(copy.get())->GetLastCol());
}

TEST_F(VariableReadWrite, SubscriptOfAMissingNameStoresTheWholeValue)
{
    Array value = MakeGrid(2, 2);
    // There is no array yet that the subscript could address, so it is ignored: the base name
    // "new" receives the whole 2 x 2 value, not a single cell.
    EXPECT_EQ(kStoreDone, store.SetVariable(nullptr, "new[1,2]", kKey, &value));
    ASSERT_NE(nullptr, StoredArray("new"));
    EXPECT_EQ(Grid(value), Grid(*StoredArray("new")));

    Scalar text = MakeScalar("s");
    std::unique_ptr<Variable> copy;
    // The write succeeds although no copy comes back, so a null copy must not be taken for a
    // failed write.
    EXPECT_EQ(kStoreDone, store.SetVariable(&copy, "other[1,1]", kKey, &text));
    EXPECT_EQ("s", ScalarText(Get("other").get()));
    EXPECT_EQ(nullptr, copy);  // the subscripted copy of a scalar is none
}

TEST_F(VariableReadWrite, ResultTwoForAValueThatIsNeitherScalarNorArray)
{
    EXPECT_EQ(kStoreNothingStored, store.SetVariable(nullptr, "x", kKey, nullptr));
    EXPECT_EQ(kStoreNothingStored, store.PutVariable(nullptr, nullptr));
    // A write that stores nothing must not leave an empty key behind either.
    EXPECT_FALSE(store.KeyExists(kKey));
    // A base name with a bracket but no closing one cannot be stored.
    Scalar value = MakeScalar("1");
    // Without the closing bracket the whole text "total[1,2" counts as the base name.
    EXPECT_EQ(kStoreNothingStored, store.SetVariable(nullptr, "total[1,2", kKey, &value));
}

TEST_F(VariableReadWrite, CopiesAreIsolatedFromTheStore)
{
    StoreGrid("grid", 2, 2);
    auto copy = Get("grid");
    ASSERT_NE(nullptr, copy);
    // Isolation is checked in both directions: first a change to a copy that was read, then a
    // change to the value that was stored.
    static_cast<Array*>(copy.get())->SetCellData(1, 1, "changed", 7);
    EXPECT_EQ("11", CellText(*StoredArray("grid"), 1, 1));

    Scalar value = MakeScalar("abc");
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "s", kKey, &value));
    value.SetData("zzz", 3);  // the caller's value stays the caller's
    EXPECT_EQ("abc", ScalarText(Get("s").get()));
}

// ---- Reads ----------------------------------------------------------------------

TEST_F(VariableReadWrite, GetVariableCopies)
{
    StoreText("total", "5");
    StoreGrid("price", 3, 3);
    std::unique_ptr<Variable> copy;

    // True means the base name exists, not that a copy was made. A caller has to check the copy
    // for null as well.
    EXPECT_TRUE(store.GetVariable("total[1,1]", kKey, &copy));
    EXPECT_EQ(nullptr, copy);
    EXPECT_FALSE(store.GetVariable("missing", kKey, &copy));
    EXPECT_FALSE(store.GetVariable("total", "otherKey", &copy));

    // A single cell of an array comes back as a scalar that bears the subscript in its name, which
    // is what lets it be written back later.
    ASSERT_TRUE(store.GetVariable("price[2,3]", kKey, &copy));
    EXPECT_STREQ("price[2,3]", copy->Name().GetString());
    EXPECT_EQ("23", ScalarText(copy.get()));

    ASSERT_TRUE(store.GetVariable("price[*,2]", kKey, &copy));
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, copy->GetType());
    EXPECT_EQ(3, static_cast<Array*>(copy.get())->GetLastRow());
    EXPECT_EQ(1, static_cast<Array*>(copy.get())->GetLastCol());

    EXPECT_TRUE(store.VariableExists("price[9,9]", kKey));  // the subscript is ignored
    EXPECT_FALSE(store.VariableExists("nope", kKey));
}

TEST_F(VariableReadWrite, GetVariableByIndex)
{
    StoreText("a", "1");
    StoreText("b", "2");
    StoreText("c", "3");
    std::unique_ptr<Variable> copy;
    // a, b and c hash to buckets 65, 66 and 67: enumeration order a, b, c.
    for (uint32_t i = 1; i <= 3; ++i) {
        // Indexes start at 1. Each variable holds its expected position as text, so the value read
        // shows which one was found.
        ASSERT_TRUE(store.GetVariableByIndex(i, kKey, &copy));
        EXPECT_EQ(std::to_string(i), ScalarText(copy.get()));
    }
    // The copy still holds "c" from the last turn of the loop, so the null below shows that a
    // failed read clears it.
    EXPECT_FALSE(store.GetVariableByIndex(4, kKey, &copy));
    EXPECT_EQ(nullptr, copy);
    EXPECT_FALSE(store.GetVariableByIndex(0, kKey, &copy));
    EXPECT_FALSE(store.GetVariableByIndex(1, "missing", &copy));
}

TEST_F(VariableReadWrite, GetVariableInfoAndArrayCellText)
{
    Scalar value = MakeScalar("NULL");
    value.SetFlags(VAR_NULL_OBJECT);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "obj", kKey, &value));
    StoreGrid("grid", 2, 3);

    // Both start at 99, so the zeros show that a failed lookup writes its outputs and does not
    // leave them as they were.
    uint32_t flags = 99;
    uint32_t type = 99;
    EXPECT_EQ(kStoreNoSuchVariable, store.GetVariableInfo("none", kKey, &flags, &type));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(0u, type);
    EXPECT_EQ(kStoreDone, store.GetVariableInfo("obj", kKey, &flags, &type));
    EXPECT_EQ(VAR_NULL_OBJECT, flags);
    EXPECT_EQ(VARIABLE_TYPE_SCALAR, type);
    // The subscript is ignored here: the type reported is that of the stored array, although
    // reading grid[1,1] would give a scalar.
    EXPECT_EQ(kStoreDone, store.GetVariableInfo("grid[1,1]", kKey, &flags, &type));
    EXPECT_EQ(VARIABLE_TYPE_ARRAY, type);

    struct Case {
        const char* name;
        int32_t row;
        int32_t column;
        int32_t result;
        const char* text;
    };
    // GetArrayCellText takes the position from its arguments, so a name that itself has a
    // subscript is refused even when the array exists. Row 0 is a valid position and gives the
    // column name, "C2" for [0,2].
    const Case cases[] = {
        {"none", 1, 1, kStoreNoSuchVariable, ""},
        {"obj", 1, 1, kStoreNotArray, ""},
        {"grid[1,1]", 1, 1, kStoreNotArray, ""},
        {"grid", 3, 1, kStoreBadSubscript, ""},
        {"grid", 1, 4, kStoreBadSubscript, ""},
        {"grid", -1, 1, kStoreBadSubscript, ""},
        {"grid", 2, 3, kStoreDone, "23"},
        {"grid", 0, 2, kStoreDone, "C2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.row) + "," + std::to_string(c.column));
        CText text("old");
        EXPECT_EQ(c.result, store.GetArrayCellText(c.name, kKey, c.row, c.column, &text));
        // The text is compared only after success; the table makes no promise about it for refused
        // calls.
        if (c.result == kStoreDone) {
            EXPECT_STREQ(c.text, text.GetString());
        }
    }
}

// ---- CreateArray ---------------------------------------------------------------

TEST_F(VariableReadWrite, CreateArrayResizesKeepingCells)
{
    StoreGrid("grid", 3, 3);
    std::unique_ptr<Variable> copy;
    // Going from 3 x 3 to 5 x 2 grows one side and shrinks the other. Cells inside both sizes
    // survive, such as [3,2], the new rows 4 and 5 are empty, and column 3 is dropped.
    ASSERT_TRUE(store.CreateArray(&copy, "grid", kKey, 5, 2));
    Array* stored = StoredArray("grid");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(5, stored->GetLastRow());
    EXPECT_EQ(2, stored->GetLastCol());
    EXPECT_EQ("32", CellText(*stored, 3, 2));
    EXPECT_EQ("", CellText(*stored, 4, 1));
    EXPECT_EQ("", CellText(*stored, 5, 2));
    EXPECT_EQ("", CellText(*stored, 1, 3));  // outside now
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(Grid(*stored), Grid(*static_cast<Array*>(copy.get())));
}

TEST_F(VariableReadWrite, CreateArrayRefusals)
{
    Scalar first = MakeScalar("10");
    first.SetReleaseCallback(&CountRelease, nullptr);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "s", kKey, &first));
    g_releases = 0;

    // A name with a subscript is refused whether or not its base exists, and a negative size is
    // refused too. None of these calls may release the scalar or create a variable.
    EXPECT_FALSE(store.CreateArray(nullptr, "s[1,1]", kKey, 2, 2));
    EXPECT_FALSE(store.CreateArray(nullptr, "grid[1,1]", kKey, 2, 2));
    EXPECT_FALSE(store.CreateArray(nullptr, "neg", kKey, -1, 2));
    EXPECT_FALSE(store.CreateArray(nullptr, "neg", kKey, 2, -1));
    EXPECT_EQ(0, g_releases);
    EXPECT_FALSE(store.VariableExists("grid", kKey));
    EXPECT_FALSE(store.VariableExists("neg", kKey));

    // Over a scalar: the scalar goes (its callback runs) and an array comes.
    std::unique_ptr<Variable> copy;
    // A last row and column of 0 is the smallest size accepted.
    EXPECT_TRUE(store.CreateArray(&copy, "s", kKey, 0, 0));
    EXPECT_EQ(1, g_releases);
    ASSERT_NE(nullptr, StoredArray("s"));
    EXPECT_EQ(0, StoredArray("s")->GetLastRow());
}

// ---- Writes through copies -------------------------------------------------------

TEST_F(VariableReadWrite, SetValueThroughScalarAndCellCopies)
{
    StoreText("total", "1");
    StoreGrid("price", 3, 3);

    auto total = Get("total");
    // One call changes both the stored value and the copy passed in, so the copy can be used
    // further without reading it again.
    EXPECT_TRUE(store.SetValue(total.get(), "99", 2));
    EXPECT_EQ("99", ScalarText(total.get()));
    EXPECT_EQ("99", ScalarText(Get("total").get()));

    // The copy's name keeps the subscript as written, with row and column names. The write
    // resolves them again and reaches cell [2,3].
    auto cell = Get("price[R2,C3]");
    ASSERT_NE(nullptr, cell);
    const uint32_t before = store.Find("price", kKey)->GetStamp();
    EXPECT_TRUE(store.SetValue(cell.get(), "cell", 4));
    EXPECT_EQ("cell", CellText(*StoredArray("price"), 2, 3));
    EXPECT_EQ("cell", ScalarText(cell.get()));
    EXPECT_GT(store.Find("price", kKey)->GetStamp(), before);

    struct Case {
        const char* name;
        const char* key;
    };
    // The copies are built by hand from a name and a key, which is all SetValue has to find its
    // target. On refusal the copy must keep "old" too, otherwise it would differ from the store it
    // claims to mirror.
    const Case refused[] = {
        {"price[*,1]", kKey},  // a negative index: nothing written
        {"price[3]", kKey},    // no comma
        {"price[9,9]", kKey},  // outside the grid
        {"gone", kKey},
        {"total", "otherKey"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Scalar copy(c.name, c.key, &store, "old", 3);
        Array before(*StoredArray("price"));
        EXPECT_FALSE(store.SetValue(&copy, "x", 1));
        EXPECT_EQ("old", ScalarText(&copy));
        EXPECT_EQ(Grid(before), Grid(*StoredArray("price")));
    }
    // An array copy has no single value to set, so it is refused although its name is found.
    auto array = Get("price");
    EXPECT_FALSE(store.SetValue(array.get(), "x", 1));
    EXPECT_FALSE(store.SetValue(nullptr, "x", 1));
}

TEST_F(VariableReadWrite, SetArrayCellAndAddRowsThroughArrayCopies)
{
    StoreGrid("grid", 2, 2);
    StoreText("s", "1");
    auto copy = Get("grid");
    auto* array = static_cast<Array*>(copy.get());

    // The write goes to the stored array and to the copy, so both are read back.
    EXPECT_EQ(kStoreDone, store.SetArrayCell(copy.get(), 1, 2, "v", 1));
    EXPECT_EQ("v", CellText(*StoredArray("grid"), 1, 2));
    EXPECT_EQ("v", CellText(*array, 1, 2));
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(copy.get(), 3, 1, "v", 1));
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(copy.get(), -1, 1, "v", 1));

    auto scalar = Get("s");
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(scalar.get(), 1, 1, "v", 1));
    // Three arrays that do not match a whole stored array: a section with a subscript in its name,
    // one whose name belongs to a stored scalar, and one whose name is not stored at all.
    Array column(*array, -1, 1);
    column.SetName("grid[*,1]");
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(&column, 1, 1, "v", 1));
    Array stray("s", kKey, &store, 2, 2);
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(&stray, 1, 1, "v", 1));
    Array lost("lost", kKey, &store, 2, 2);
    EXPECT_EQ(kStoreBadSubscript, store.SetArrayCell(&lost, 1, 1, "v", 1));

    // Growing changes the stored array and the copy alike, from a last row and column of 2 to 3,
    // and keeps the cell written above.
    EXPECT_TRUE(store.AddArrayRow(copy.get()));
    EXPECT_TRUE(store.AddArrayColumn(copy.get()));
    EXPECT_EQ(3, StoredArray("grid")->GetLastRow());
    EXPECT_EQ(3, StoredArray("grid")->GetLastCol());
    EXPECT_EQ(3, array->GetLastRow());
    EXPECT_EQ(3, array->GetLastCol());
    EXPECT_EQ("v", CellText(*StoredArray("grid"), 1, 2));
    EXPECT_FALSE(store.AddArrayRow(&lost));
    EXPECT_FALSE(store.AddArrayColumn(&column));
    EXPECT_FALSE(store.AddArrayRow(scalar.get()));
}

TEST_F(VariableReadWrite, PutVariableWritesBackACellCopy)
{
    const std::string base(39, 'p');  // the longest base name, with a subscript after it
    StoreGrid(base.c_str(), 3, 3);
    std::unique_ptr<Variable> cell;
    ASSERT_TRUE(store.GetVariable((base + "[2,3]").c_str(), kKey, &cell));
    ASSERT_NE(nullptr, cell);
    static_cast<Scalar*>(cell.get())->SetData("put", 3);
    std::unique_ptr<Variable> copy;
    // PutVariable takes its target from the variable's own name and key. The full name has 44
    // characters; cut to the 39 of the base it would lose the subscript, and the scalar would take
    // the array's place.
    EXPECT_EQ(kStoreDone, store.PutVariable(&copy, cell.get()));
    Array* stored = StoredArray(base.c_str());
    ASSERT_NE(nullptr, stored);  // still the array, not replaced by the cell
    EXPECT_EQ("put", CellText(*stored, 2, 3));
    EXPECT_EQ("put", ScalarText(copy.get()));
}

TEST_F(VariableReadWrite, SetScalarDataTakesFlagsAndAttributes)
{
    CookieVariableAttributes cookie;
    cookie.SetPath("/app");
    std::unique_ptr<Variable> copy;
    // Flags and attributes travel with the data in one call and are read from the stored variable,
    // so this does not depend on how copies carry them.
    EXPECT_EQ(kStoreDone, store.SetScalarData(&copy, "c", kKey, "v", 1, VAR_NO_REPLACE, &cookie));
    Variable* stored = store.Find("c", kKey);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(VAR_NO_REPLACE, stored->GetFlags());
    ASSERT_NE(nullptr, stored->GetAttributes());
    ASSERT_EQ(ATTRIBUTES_KIND_COOKIE, stored->GetAttributes()->GetKind());
    EXPECT_STREQ("/app", static_cast<CookieVariableAttributes*>(stored->GetAttributes())->GetPath().GetString());
    cookie.SetPath("/changed");  // the store holds its own clone
    EXPECT_STREQ("/app", static_cast<CookieVariableAttributes*>(stored->GetAttributes())->GetPath().GetString());
    EXPECT_EQ("v", ScalarText(copy.get()));
}

// Stamps come from one sequence for the whole store, so the first stamp of "g" is above the latest
// one of "a". Resizing an existing array counts as a change too.
TEST_F(VariableReadWrite, EveryChangeTakesTheNextStamp)
{
    StoreText("a", "1");
    const uint32_t first = store.Find("a", kKey)->GetStamp();
    StoreText("a", "2");
    const uint32_t second = store.Find("a", kKey)->GetStamp();
    EXPECT_GT(second, first);
    StoreGrid("g", 1, 1);
    const uint32_t third = store.Find("g", kKey)->GetStamp();
    EXPECT_GT(third, second);
    ASSERT_TRUE(store.CreateArray(nullptr, "g", kKey, 2, 2));
    EXPECT_GT(store.Find("g", kKey)->GetStamp(), third);
}

}  // namespace
