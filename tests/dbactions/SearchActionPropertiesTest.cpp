// The property protocol of the Search action: the walk over its ids, reading
// and replacing the texts, and which columns count as free text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbactions/SearchAction.h"

namespace {

using Position = std::pair<int32_t, int32_t>;

// Copies by length instead of stopping at the first NUL, so a text with a NUL inside it is
// compared in full.
std::string S(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// The type code given here decides, together with the table, whether a column of this name counts
// as free text: "deci" makes it a typed column, while "!CST" and "!VAR" leave it free.
void AddColumn(TSearchSpecification& action, const char* name, const char* table, const char* type)
{
    ColumnInfoRecord record;
    record.ColumnName.Set(name);
    record.TableName.Set(table);
    record.DataType = CText(type).ToFourCharCode();
    action.DataDictionary.Append(record);
}

void AddSelect(TSearchSpecification& action, const char* column)
{
    SearchColumnRecord record;
    record.ColumnName.Set(column);
    action.SearchColumns.Append(record);
}

// Only the column and the operator vary. The other literals are what the GetProperty test expects
// back from ids 150 and 153 to 155, so a change here has to be made in that table too.
void AddCriterion(CCriteriaArray& array, const char* column, const char* op = "iseq")
{
    CriteriaRecord record;
    record.Conjunction.Set("and ");
    record.ColumnName.Set(column);
    record.Operator.Set(op);
    record.Value.Set("[arg:v]");
    record.IncludeIfEmpty.Set("false");
    record.QuoteValue.Set("true");
    array.Append(record);
}

void AddOrder(TSearchSpecification& action, const char* column)
{
    OrderInfoRecord record;
    record.ColumnName.Set(column);
    action.OrderColumns.Append(record);
}

void AddGroup(TSearchSpecification& action, const char* column)
{
    ColumnReferenceRecord record;
    record.ColumnName.Set(column);
    action.GroupColumns.Append(record);
}

// Every position the walk visits after the base ids, up to its end.
std::vector<Position> SearchWalk(TSearchSpecification& action)
{
    int32_t id = 0;
    int32_t index = 0;
    EXPECT_EQ(action.FirstProperty(id, index), kPropertyOk);
    std::vector<Position> base;
    std::vector<Position> walk;
    // The bound ends a walk that keeps answering without ever reaching kPropertyEnd, so such a
    // walk fails the comparisons instead of hanging the test.
    for (int guard = 0; guard < 200; ++guard) {
        (id <= kPropertyErrorOutput || (id >= 20 && id <= 24) ? base : walk).emplace_back(id, index);
        // The position is stored before the step. When kPropertyEnd comes back, the last valid
        // position is therefore already in its list, and whatever id and index hold after the end
        // is not recorded.
        const int32_t result = action.NextProperty(id, index);
        if (result == kPropertyEnd)
            break;
        EXPECT_EQ(result, kPropertyOk);
    }
    // The base ids are not visited in numeric order: 20 to 24 come between 2 and 3. Checking them
    // here lets each test list only the Search positions.
    const std::vector<Position> baseIds = {{1, 0},  {2, 0},  {20, 0}, {21, 0}, {22, 0},
                                           {23, 0}, {24, 0}, {3, 0},  {4, 0},  {5, 0}};
    EXPECT_EQ(base, baseIds);
    return walk;
}

TEST(SearchProperties, WalkPassesOverColumnsThatAreNotFreeText)
{
    TSearchSpecification action;
    action.Tables = {CText("orders")};
    AddColumn(action, "amount", "orders", "deci");
    AddColumn(action, "bonus", "orders", "!CST");
    AddSelect(action, "amount");
    AddSelect(action, "bonus");
    AddOrder(action, "1");
    AddCriterion(action.Criteria, "amount");
    // Select column 1, "amount", is "deci" in the first table, so {140, 1} is left out, while
    // "bonus" with "!CST" stays. The criterion on "amount" loses only its column id 51; its other
    // ids are still visited. The order entry "1" is visited although it points at "amount".
    const std::vector<Position> expected = {{140, 0}, {140, 2}, {141, 1}, {50, 1}, {52, 1},
                                            {53, 1},  {54, 1},  {55, 1},  {160, 0}, {161, 0}};
    EXPECT_EQ(SearchWalk(action), expected);

    // Group and having entries, two criteria whose columns are free text.
    TSearchSpecification full;
    AddSelect(full, "total");
    AddGroup(full, "region");
    AddCriterion(full.HavingCriteria, "SUM(total)");
    AddCriterion(full.Criteria, "a");
    AddCriterion(full.Criteria, "b");
    // This action has no tables and no dictionary, so no column is found there and all of them
    // count as free text. Having entries (150 to 155) come before the ordinary criteria (50 to
    // 55).
    std::vector<Position> walk = {{140, 0}, {140, 1}, {142, 1}};
    for (int32_t id = 150; id <= 155; ++id)
        walk.emplace_back(id, 1);
    // The index is the outer loop: all six ids of criterion 1 are visited before the first id of
    // criterion 2.
    for (int32_t index = 1; index <= 2; ++index)
        for (int32_t id = 50; id <= 55; ++id)
            walk.emplace_back(id, index);
    walk.insert(walk.end(), {{160, 0}, {161, 0}});
    EXPECT_EQ(SearchWalk(full), walk);

    // Without select columns and criteria the other lists are not visited.
    TSearchSpecification bare;
    AddOrder(bare, "1");
    AddGroup(bare, "g");
    AddCriterion(bare.HavingCriteria, "h");
    EXPECT_EQ(SearchWalk(bare), (std::vector<Position>{{160, 0}, {161, 0}}));

    // An id that belongs to no property cannot be stepped from, and the answer is
    // kPropertyUnknown, not kPropertyEnd.
    int32_t id = 99;
    int32_t index = 0;
    EXPECT_EQ(bare.NextProperty(id, index), kPropertyUnknown);
}

// The tests below depend on the counts set up here: two select columns, two order entries, and one
// group, one criterion and one having entry. Valid indexes therefore end at 2, 2, 1, 1 and 1. Each
// test gets a fresh action, so changes made by one do not reach another.
class FilledSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddSelect(action, "SUM(amount)");
        AddSelect(action, "name");
        AddOrder(action, "2");
        AddOrder(action, "x");
        AddGroup(action, "region");
        AddCriterion(action.Criteria, "name", "cont");
        AddCriterion(action.HavingCriteria, "SUM(amount)", "isnt");
        action.MaxRows = "10";
        action.StartRow = "[arg:start]";
        action.SetName(CText("Find"));
    }
    TSearchSpecification action;
};

TEST_F(FilledSearch, GetPropertyReadsEachTextAndRefusesBadIndexes)
{
    // Indexes into the lists count from 1, and a refused position gives an empty text. Ids 160 and
    // 161 hold a single text and ignore the index, as {161, 7} shows. Operators are read as
    // comparison signs: the stored "isnt" comes back as "!=".
    const struct {
        int32_t id;
        int32_t index;
        int32_t result;
        const char* text;
    } cases[] = {
        {140, 1, kPropertyOk, "amount"},  // the argument of an aggregate
        {140, 2, kPropertyOk, "name"},
        {141, 1, kPropertyOk, "name"},  // order entry "2": the second select column
        {141, 2, kPropertyUnknown, ""},  // not a number
        {142, 1, kPropertyOk, "region"},
        {150, 1, kPropertyOk, "and "},
        {151, 1, kPropertyOk, "SUM(amount)"},
        {152, 1, kPropertyOk, "!="},
        {153, 1, kPropertyOk, "[arg:v]"},
        {154, 1, kPropertyOk, "false"},
        {155, 1, kPropertyOk, "true"},
        {51, 1, kPropertyOk, "name"},
        {52, 1, kPropertyOk, ""},  // 'cont' has no comparison text
        {160, 0, kPropertyOk, "10"},
        {161, 7, kPropertyOk, "[arg:start]"},
        {140, 0, kPropertyUnknown, ""},
        {140, 3, kPropertyUnknown, ""},
        {142, 2, kPropertyUnknown, ""},
        {156, 1, kPropertyUnknown, ""},
        {55, 2, kPropertyUnknown, ""},
        {1, 0, kPropertyOk, "Find"},
    };
    for (const auto& c : cases) {
        CText text;
        EXPECT_EQ(action.GetProperty(text, c.id, c.index), c.result) << c.id << "," << c.index;
        EXPECT_EQ(S(text), c.text) << c.id << "," << c.index;
    }
}

// The return value does not tell whether a Search text was stored, so each case looks into the
// record itself. The cases share one action and their changes add up.
TEST_F(FilledSearch, SetPropertyStoresAndAlwaysAnswersUnknown)
{
    const std::string long200(200, 'L');
    // Setting id 140 on an aggregate replaces only its argument, so "price" turns "SUM(amount)"
    // into "SUM(price)". An operator is stored as given: "<=" is not turned back into a code. A
    // criterion value keeps at most 127 characters of the 200 passed, while MaxRows keeps them
    // all.
    const struct {
        int32_t id;
        int32_t index;
        std::string text;
        std::function<std::string(const TSearchSpecification&)> field;
        std::string stored;
    } cases[] = {
        {140, 1, "price", [](const auto& a) { return std::string(a.SearchColumns.ElementAt(0)->ColumnName.c_str()); }, "SUM(price)"},
        {140, 2, "title", [](const auto& a) { return std::string(a.SearchColumns.ElementAt(1)->ColumnName.c_str()); }, "title"},
        {141, 2, "1", [](const auto& a) { return std::string(a.OrderColumns.ElementAt(1)->ColumnName.c_str()); }, "1"},
        {142, 1, "city", [](const auto& a) { return std::string(a.GroupColumns.ElementAt(0)->ColumnName.c_str()); }, "city"},
        {152, 1, "<=", [](const auto& a) { return std::string(a.HavingCriteria.ElementAt(0)->Operator.c_str()); }, "<="},
        {155, 1, "false", [](const auto& a) { return std::string(a.HavingCriteria.ElementAt(0)->QuoteValue.c_str()); }, "false"},
        {53, 1, long200, [](const auto& a) { return std::string(a.Criteria.ElementAt(0)->Value.c_str()); }, long200.substr(0, 127)},
        {50, 1, "or  ", [](const auto& a) { return std::string(a.Criteria.ElementAt(0)->Conjunction.c_str()); }, "or  "},
        {160, 0, long200, [](const auto& a) { return S(a.MaxRows); }, long200},
        {161, 0, "5", [](const auto& a) { return S(a.StartRow); }, "5"},
    };
    for (const auto& c : cases) {
        const CText text(c.text.c_str());
        EXPECT_EQ(action.SetProperty(&text, c.id, c.index), kPropertyUnknown) << c.id;
        EXPECT_EQ(c.field(action), c.stored) << c.id;
    }
    // Reading undoes what storing did: the record now holds "SUM(price)", and the getter returns
    // the argument alone.
    CText got;
    action.GetProperty(got, 140, 1);
    EXPECT_EQ(S(got), "price");

    // Outside the arrays: the same answer and nothing changes.
    const CText text("zzz");
    // Each position is just outside its list or further: index 3 of two select columns, index 0
    // below the first order entry, index 2 of one having entry and index 9 of one criterion.
    for (const Position& p : {Position{140, 3}, Position{141, 0}, Position{150, 2}, Position{55, 9}})
        EXPECT_EQ(action.SetProperty(&text, p.first, p.second), kPropertyUnknown) << p.first;
    // A null text is accepted and leaves MaxRows at the 200 characters stored by the loop.
    EXPECT_EQ(action.SetProperty(nullptr, 160, 0), kPropertyUnknown);
    EXPECT_EQ(S(action.MaxRows), long200);
    // The name belongs to the base properties, and there a successful set does answer kPropertyOk.
    EXPECT_EQ(action.SetProperty(&text, kPropertyName, 0), kPropertyOk);
    EXPECT_EQ(S(action.GetNameText()), "zzz");
}

TEST_F(FilledSearch, ValidPositions)
{
    // Valid means that the position exists, not that it can be read. {140, 0} and {141, 2} are
    // valid here, yet GetProperty refuses both: the first names no column and the second holds
    // "x", which is no column number.
    const struct {
        int32_t id;
        int32_t index;
        bool valid;
    } cases[] = {
        {140, 0, true}, {140, 2, true},  {140, 3, false}, {141, 2, true},  {142, 1, true},
        {142, 2, false}, {155, 1, true}, {150, 2, false}, {55, 1, true},   {50, 2, false},
        {160, 9, true}, {161, 1, true},  {1, 0, true},    {24, 0, true},   {99, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(action.IsValidProperty(c.id, c.index), c.valid) << c.id << "," << c.index;
    // StartRow is valid even in an action without any content, because the id stands for a single
    // text and not a list entry.
    TSearchSpecification empty;
    EXPECT_TRUE(empty.IsValidProperty(161, 1));
}

TEST(SearchProperties, EditableColumnsAreLookedUpWithTheFirstTable)
{
    TSearchSpecification action;
    action.Tables = {CText("sales.orders"), CText("items")};
    AddColumn(action, "qty", "items", "long");
    AddColumn(action, "PRICE", "Orders", "deci");
    AddColumn(action, "tax", "orders", "!VAR");
    AddColumn(action, "rate", "orders", "!CST");
    for (const char* column : {"qty", "price", "tax", "rate", "unknown"})
        AddCriterion(action.Criteria, column);
    // The owner is cut from "sales.orders", so the lookup uses "orders" and ignores letter case:
    // "price" finds "PRICE" in "Orders", and its "deci" type makes it not editable. "qty" is only
    // known in "items", the second table, so it is not found and stays editable.
    const bool editable[] = {true, false, true, true, true};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(action.IsEditableColumnProperty(51, i + 1), editable[i]) << i;
    // Five criteria exist, so 6 and 0 are outside the list. The answer is then false, unlike for
    // an unknown column at a valid index, which gives true.
    EXPECT_FALSE(action.IsEditableColumnProperty(51, 6));
    EXPECT_FALSE(action.IsEditableColumnProperty(51, 0));

    // A dot at the start or end is not an owner's: the name stays whole
    // and finds nothing, so the column counts as free text.
    action.Tables = {CText(".orders")};
    EXPECT_TRUE(action.IsEditableColumnProperty(51, 2));
    action.Tables.clear();  // no table: any table matches
    EXPECT_FALSE(action.IsEditableColumnProperty(51, 2));
}

TEST(SearchProperties, SplitFunctionCall)
{
    // The outer pair of brackets is used and text after it is dropped, so " AS n" disappears while
    // the inner "DISTINCT(id)" stays whole. A call needs a name before the bracket, but its
    // argument may be empty.
    const struct {
        const char* text;
        bool split;
        const char* name;
        const char* rest;
    } cases[] = {
        {"SUM(amount)", true, "SUM", "amount"},
        {"COUNT(DISTINCT(id)) AS n", true, "COUNT", "DISTINCT(id)"},
        {"(amount)", false, "", "(amount)"},
        {"f)(x", false, "", "f)(x"},
        {"f(x", false, "", "f(x"},
        {"plain", false, "", "plain"},
        {"f()", true, "f", ""},
    };
    for (const auto& c : cases) {
        CText text(c.text);
        // The old content shows that a failed split clears the name, while the text keeps its
        // value. On success the text is replaced by the argument.
        CText name("old");
        EXPECT_EQ(SplitFunctionCall(text, name), c.split) << c.text;
        EXPECT_EQ(S(name), c.name) << c.text;
        EXPECT_EQ(S(text), c.rest) << c.text;
    }
}

}  // namespace
