// The Search action model: construction, copies, comparison and the lookup
// of result columns by name.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbactions/SearchAction.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/metatags/TagRequest.h"

namespace {

using searchtest::SearchBuilder;

// Takes the length from the text itself, so a NUL inside it does not cut the comparison short.
std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

TEST(SearchAction, NewActionAndDescribe)
{
    TSearchSpecification action;
    // The getter has to overwrite this content: an unset limit gives an empty text and does not
    // leave the caller's value in place.
    CText text("x");
    action.GetMaxRows(text);
    EXPECT_TRUE(text.IsEmpty());
    action.GetStartRow(text);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(action.GetTotalRows());
    EXPECT_FALSE(action.GetDistinctRows());
    EXPECT_EQ(action.GetTypeCode(), kActionSearch);
    CText kind;
    CText detail("x");
    action.Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[Search Action] ");
    EXPECT_TRUE(detail.IsEmpty());

    // GetTables replaces the caller's list instead of adding to it, so "old" is gone and exactly
    // two names remain.
    std::vector<CText> tables = {CText("old")};
    SearchBuilder(action).Table("Customers").Table("Orders");
    action.GetTables(tables);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(Str(tables[0]), "Customers");
}

TEST(SearchAction, CloneAppendsTablesAndCopiesTheRest)
{
    TSearchSpecification source;
    SearchBuilder(source).Table("Customers").Select("Name", "Customers")
        .Where({.column = "City", .value = "Paris"}).Order("Name", "Customers", "true");
    source.MaxRows = "10";
    source.TotalRows = 1;

    TSearchSpecification target;
    // The target starts with its own table and select column to show the difference: tables become
    // 1 + 1 = 2 with "Kept" first, while the select list is replaced and "Other" is lost.
    SearchBuilder(target).Table("Kept").Select("Other");
    ASSERT_EQ(source.Clone(&target), &target);
    ASSERT_EQ(target.Tables.size(), 2u);
    EXPECT_EQ(Str(target.Tables[0]), "Kept");
    EXPECT_EQ(Str(target.Tables[1]), "Customers");
    EXPECT_EQ(target.SearchColumns.GetCount(), 1u);
    EXPECT_STREQ(target.SearchColumns.ElementAt(0)->ColumnName.c_str(), "Name");

    // Without a target, Clone creates a new action of the same type and the caller owns it.
    // Nothing was there before to append to, so this copy is equal to its source.
    std::unique_ptr<TQuerySpecification> fresh(source.Clone(nullptr));
    ASSERT_NE(dynamic_cast<TSearchSpecification*>(fresh.get()), nullptr);
    EXPECT_TRUE(source.IsEqual(*fresh));
}

TEST(SearchAction, IsEqual)
{
    // Every call builds the same action and applies the edit last, so a case differs from the base
    // only by its own edit. The edit may rely on one dictionary record, one table and two
    // criteria.
    auto make = [](auto edit) {
        auto action = std::make_unique<TSearchSpecification>();
        SearchBuilder(*action).Table("Customers").Select("Name")
            .Dictionary("Customers", "Name", "vcha")
            .Where({.column = "City", .value = "Paris"});
        // A record with only a conjunction is a separator between criteria. It becomes entry 1,
        // after the City criterion, and the cases below edit it by that index.
        CriteriaRecord separator;
        separator.Conjunction.Set("or");
        action->Criteria.Append(separator);
        action->StartRow = "<@ARG start>";
        edit(*action);
        return action;
    };
    const auto base = make([](TSearchSpecification&) {});
    struct Case {
        const char* name;
        std::function<void(TSearchSpecification&)> edit;
        bool equal;
    };
    // Dictionary records without content are passed over, and further records at the end of the
    // other action's dictionary do not matter, but a matching record must have the same type.
    // Texts are compared with regard to letter case.
    const Case cases[] = {
        {"same", [](TSearchSpecification&) {}, true},
        {"dictionary with blank records",
         [](TSearchSpecification& a) {
             // The one real record now sits at index 1 instead of 0, so a plain comparison by
             // index would find a difference.
             CColumnInfoArray dictionary;
             dictionary.Append(ColumnInfoRecord());
             dictionary.Append(*a.DataDictionary.ElementAt(0));
             dictionary.Append(ColumnInfoRecord());
             a.DataDictionary = dictionary;
         },
         true},
        {"dictionary with more records at its end",
         [](TSearchSpecification& a) { SearchBuilder(a).Dictionary("Orders", "Id", "long"); },
         true},
        {"dictionary type differs",
         [](TSearchSpecification& a) { a.DataDictionary.ElementAt(0)->DataType = 1; }, false},
        {"start row letter case",
         [](TSearchSpecification& a) { a.StartRow = "<@arg start>"; }, false},
        {"table letter case",
         [](TSearchSpecification& a) { a.Tables[0] = "customers"; }, false},
        {"separator value is not compared",
         [](TSearchSpecification& a) { a.Criteria.ElementAt(1)->Value.Set("x"); }, true},
        {"criterion value is compared",
         [](TSearchSpecification& a) { a.Criteria.ElementAt(0)->Value.Set("paris"); }, false},
        {"distinct flag", [](TSearchSpecification& a) { a.DistinctRows = 1; }, false},
        {"one join more",
         [](TSearchSpecification& a) {
             // The base has no joins, so the differing count is enough to make the actions
             // unequal.
             JoinCriteriaRecord join;
             join.LegacyText.Set("x");
             a.JoinCriteria.Append(join);
         },
         false},
    };
    for (const Case& c : cases) {
        const auto other = make(c.edit);
        EXPECT_EQ(base->IsEqual(*other), c.equal) << c.name;
    }
    // Join records differing only in what is not compared.
    auto a = make([](TSearchSpecification& s) {
        SearchBuilder(s).Join("Customers", "Id", kJoinEqual, "Orders", "CustId");
    });
    auto b = make([](TSearchSpecification& s) {
        SearchBuilder(s).Join("Customers", "Id", kJoinEqual, "Orders", "CustId", true);
        s.JoinCriteria.ElementAt(0)->LegacyText.Set("old");
    });
    EXPECT_TRUE(a->IsEqual(*b));
}

class FindResultColumnTest : public tagrequest::TagRequest {
protected:
    // A null owner or table is passed on as a null pointer, so "not given" stays distinct from an
    // empty name. The result is the position in the select list counted from 1, and 0 means not
    // found.
    int32_t Find(const char* owner, const char* table, const char* column, const char* whole)
    {
        CText o(owner ? owner : "");
        CText t(table ? table : "");
        CText c(column);
        return action.FindResultColumn(owner ? &o : nullptr, table ? &t : nullptr, &c,
                                       CText(whole), &request);
    }
    TSearchSpecification action;
};

TEST_F(FindResultColumnTest, Passes)
{
    // The positions are 1 Customers.Name, 2 orders.total, 3 items.total and 4 sum(price). Giving
    // the table picks one of the two totals, and "name" finds "Name" whatever its letter case.
    SearchBuilder(action).Select("Name", "Customers").Select("total", "orders")
        .Select("total", "items").Select("sum(price)");
    EXPECT_EQ(Find(nullptr, nullptr, "name", "name"), 1);
    // Two literal matches cancel out, and "total" is not "orders.total".
    EXPECT_EQ(Find(nullptr, nullptr, "total", "total"), 0);
    EXPECT_EQ(Find(nullptr, "orders", "total", "orders.total"), 2);
    EXPECT_EQ(Find(nullptr, nullptr, "sum(price)", "sum(price)"), 4);
    // A third match makes the count odd: the last one wins.
    SearchBuilder(action).Select("total", "x");
    EXPECT_EQ(Find(nullptr, nullptr, "total", "total"), 5);
}

TEST_F(FindResultColumnTest, CancelledEntriesFoundByTheSecondPass)
{
    // These entries have no table, so their full name is just "total". The two matches at 2 and 3
    // cancel out as before, but here the comparison with the whole name then finds the first of
    // them.
    SearchBuilder(action).Select("other").Select("total").Select("total");
    EXPECT_EQ(Find(nullptr, nullptr, "total", "total"), 2);
}

TEST_F(FindResultColumnTest, OwnersAndExpandedEntries)
{
    // Entry 1 has its owner inside the table name. It is found with the right owner or with none,
    // and by the column alone, but a different owner rules it out.
    SearchBuilder(action).Select("total", "dbo.orders").Select("<@VAR c>", "<@VAR t>");
    EXPECT_EQ(Find("dbo", "orders", "total", "dbo.orders.total"), 1);
    EXPECT_EQ(Find(nullptr, "orders", "total", "orders.total"), 1);
    EXPECT_EQ(Find(nullptr, nullptr, "total", "total"), 1);
    EXPECT_EQ(Find("other", "orders", "total", "other.orders.total"), 0);
    // Tags in an entry are expanded with the request's variables during the lookup, so these must
    // be set before the call. Entry 2 then reads "Sales.Amount" and matches "sales.amount".
    PutLocal("c", "Amount");
    PutLocal("t", "Sales");
    EXPECT_EQ(Find(nullptr, "sales", "amount", "sales.amount"), 2);
}

TEST(SearchAction, SetMaxRows)
{
    TSearchSpecification action;
    CText ten("10");
    action.SetMaxRows(&ten);
    // Null means no change and keeps "10", while the empty text passed further down clears the
    // limit.
    action.SetMaxRows(nullptr);
    CText text;
    action.GetMaxRows(text);
    EXPECT_EQ(Str(text), "10");
    CText none;
    action.SetMaxRows(&none);
    action.GetMaxRows(text);
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
