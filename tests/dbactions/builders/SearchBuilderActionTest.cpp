// The Search Builder as an action: what its comparison counts and passes
// over, copies, the property protocol, the load-time check and its road
// through the action tree.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/TreeBuilder.h"
#include "dbactions/builders/SearchBuilderAction.h"

namespace {

using appfiletest::TreeBuilder;

// A builder with one record in each array whose options make every field
// of the comparison count somewhere.
void Fill(TSearchGroupSpecification& b)
{
    SearchColumnInfoRecord search;
    search.Column.ColumnName.Set("name");
    search.Column.DataType = FourCharCode("vcha");
    // A visible text input is what makes DefaultValue count; for a checkbox the same field is
    // passed over.
    search.InputVisible = 1;
    search.InputKind = kInputText;
    search.Operator = FourCharCode("iseq");
    search.DefaultValue.Set("x");
    b.SearchColumns.Append(search);
    ListColumnInfoRecord list;
    list.Column.ColumnName.Set("price");
    list.DisplayKind = FourCharCode("ntxt");
    // This format makes Decimals count, so 2 against 3 is a difference; under 'date' the decimals
    // are ignored.
    list.DisplayFormat = FourCharCode("ncom");
    list.Decimals.Set(CText("2"));
    b.ListColumns.Append(list);
    DetailColumnInfoRecord detail;
    detail.Column.ColumnName.Set("notes");
    // Editable decides which half of a details column is compared: with 1 the input options count
    // and the display options do not.
    detail.Editable = 1;
    detail.InputKind = kInputText;
    b.DetailColumns.Append(detail);
    SortColumnInfoRecord sort;
    sort.ColumnName.Set("name");
    sort.Direction = 1;
    b.SortColumns.Append(sort);
    FieldValueInfoRecord value;
    value.ColumnName.Set("city");
    value.Name.Set("Boston");
    b.SearchFieldValues.Append(value);
    // The same join goes into both arrays, and later cases change it in just one of them, which
    // shows that each array is compared by itself.
    JoinInfoRecord join;
    join.FirstTable.Set("people");
    join.SecondTable.Set("pets");
    join.JoinType = kJoinEqual;
    b.ListJoins.Append(join);
    b.DetailJoins.Append(join);
    b.SearchHeader = "Find";
    b.ListPageFormat.Border.Set("1");
}

TEST(SearchBuilderAction, ComparisonCountsWhatThePagesUseAndNothingElse)
{
    using Change = std::function<void(TSearchGroupSpecification&)>;
    // The change is made to one of two builders filled alike, and equal is the answer expected
    // from comparing them.
    struct Case {
        const char* what;
        Change change;
        bool equal;
    };
    // Some values stand for the same thing: operator 1 equals 'iseq', and sort direction 0 equals
    // 1 while 2 does not. The other cases expecting true touch fields that these settings leave
    // out of the comparison.
    const Case cases[] = {
        {"operator 1 for 'iseq'", [](auto& b) { b.SearchColumns.ElementAt(0)->Operator = 1; },
         true},
        {"another operator",
         [](auto& b) { b.SearchColumns.ElementAt(0)->Operator = FourCharCode("cont"); }, false},
        {"default of a text input",
         [](auto& b) { b.SearchColumns.ElementAt(0)->DefaultValue.Set("y"); }, false},
        {"input control", [](auto& b) { b.SearchColumns.ElementAt(0)->InputKind = kInputPickList; },
         false},
        {"input visible", [](auto& b) { b.SearchColumns.ElementAt(0)->InputVisible = 0; }, false},
        {"sort direction 0 for 1", [](auto& b) { b.SortColumns.ElementAt(0)->Direction = 0; }, true},
        {"sort direction 2 for 1", [](auto& b) { b.SortColumns.ElementAt(0)->Direction = 2; },
         false},
        {"details join", [](auto& b) { b.DetailJoins.ElementAt(0)->SecondTable.Set("toys"); },
         false},
        {"self join", [](auto& b) { b.ListJoins.ElementAt(0)->SelfJoin = 1; }, false},
        {"legacy text of a join", [](auto& b) { b.ListJoins.ElementAt(0)->LegacyText.Set("x"); },
         true},
        {"selected list item", [](auto& b) { b.SearchFieldValues.ElementAt(0)->Selected = 1; },
         true},
        {"decimals of a number format",
         [](auto& b) { b.ListColumns.ElementAt(0)->Decimals.Set(CText("3")); }, false},
        {"display format", [](auto& b) { b.ListColumns.ElementAt(0)->DisplayFormat = 0; }, false},
        {"image path of a text display",
         [](auto& b) { b.ListColumns.ElementAt(0)->ImagePath.Set("/x/"); }, true},
        {"display options of an input field",
         [](auto& b) { b.DetailColumns.ElementAt(0)->DisplayKind = FourCharCode("html"); }, true},
        {"input options of an input field",
         [](auto& b) { b.DetailColumns.ElementAt(0)->Width = 9; }, false},
        {"letter case of a header", [](auto& b) { b.SearchHeader = "FIND"; }, false},
        {"page format", [](auto& b) { b.ListPageFormat.Border.Set("2"); }, false},
        {"multi-page switch", [](auto& b) { b.MultiPage = 1; }, false},
        {"button title", [](auto& b) { b.DeleteButtonTitle = "Remove"; }, false},
        {"one more search column",
         [](auto& b) { b.SearchColumns.Append(*b.SearchColumns.ElementAt(0)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both builders are made anew for each case, so no earlier change can hide or cause a
        // difference.
        TSearchGroupSpecification original;
        Fill(original);
        TSearchGroupSpecification changed;
        Fill(changed);
        c.change(changed);
        EXPECT_EQ(original.IsEqual(changed), c.equal);
        // Asked the other way round too, because the answer must not depend on which builder does
        // the comparing.
        EXPECT_EQ(changed.IsEqual(original), c.equal);
    }
}

TEST(SearchBuilderAction, FieldsThatAnOptionSwitchesOffAreNotCompared)
{
    // The first function sets the same option on both builders; the second then changes a field on
    // one of them. Every case here expects the two to stay equal.
    struct Case {
        const char* what;
        std::function<void(TSearchGroupSpecification&)> both;
        std::function<void(TSearchGroupSpecification&)> one;
    };
    const Case cases[] = {
        {"primary key 2 for 1",
         [](auto& b) { b.SearchColumns.ElementAt(0)->Column.PrimaryKey = 1; },
         [](auto& b) { b.SearchColumns.ElementAt(0)->Column.PrimaryKey = 2; }},
        {"fixed value of a fixed kind above 2",
         [](auto& b) {
             // With the input hidden and a fixed kind of 3, a fixed value set on only one builder
             // makes no difference.
             b.SearchColumns.ElementAt(0)->InputVisible = 0;
             b.SearchColumns.ElementAt(0)->FixedKind = 3;
         },
         [](auto& b) { b.SearchColumns.ElementAt(0)->FixedValue.Set("other"); }},
        {"text default of a checkbox",
         [](auto& b) { b.SearchColumns.ElementAt(0)->InputKind = kInputCheckbox; },
         [](auto& b) { b.SearchColumns.ElementAt(0)->DefaultValue.Set("other"); }},
        {"decimals of a date format",
         [](auto& b) { b.ListColumns.ElementAt(0)->DisplayFormat = FourCharCode("date"); },
         [](auto& b) { b.ListColumns.ElementAt(0)->Decimals.Set(CText("5")); }},
        {"input options of a display field",
         [](auto& b) { b.DetailColumns.ElementAt(0)->Editable = 0; },
         [](auto& b) { b.DetailColumns.ElementAt(0)->Width = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSearchGroupSpecification a;
        TSearchGroupSpecification b;
        Fill(a);
        Fill(b);
        // The shared setting must come before the single change. In the primary key case the
        // reverse order would turn the second builder's 2 back into 1, and the case would compare
        // two identical builders.
        c.both(a);
        c.both(b);
        c.one(b);
        EXPECT_TRUE(a.IsEqual(b));
    }
    // A Search action of the same data source is no builder.
    TSearchGroupSpecification builder;
    // It is given the builder's own action kind, so the kind cannot tell the two apart and the
    // comparison has to notice the different class.
    TSourceSpecification plain(kActionSearchBuilder);
    EXPECT_FALSE(builder.IsEqual(plain));
}

TEST(SearchBuilderAction, CloneIsAnIndependentEqualCopy)
{
    TSearchGroupSpecification original;
    Fill(original);
    original.SetName(CText("People"));
    original.GetReference().Host = "dsn";
    // Clone returns a bare pointer that the caller must delete, so it goes straight into an owner.
    std::unique_ptr<TQuerySpecification> copy(original.Clone(nullptr));
    auto* clone = dynamic_cast<TSearchGroupSpecification*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->IsEqual(original));
    EXPECT_STREQ(clone->GetReference().Host.GetString(), "dsn");
    // One change is inside an array record and one is a plain text; if the copy shared its records
    // with the original, the name there would change as well.
    clone->SearchColumns.ElementAt(0)->Column.ColumnName.Set("changed");
    clone->SearchHeader = "changed";
    EXPECT_STREQ(original.SearchColumns.ElementAt(0)->Column.ColumnName.c_str(), "name");
    EXPECT_STREQ(original.SearchHeader.GetString(), "Find");
}

// ---- Properties ----

std::vector<std::pair<int32_t, int32_t>> Enumerate(TQuerySpecification& action)
{
    std::vector<std::pair<int32_t, int32_t>> ids;
    int32_t id = 0;
    int32_t index = 0;
    // Each call moves the id and index on in place, starting from the pair the last call left. The
    // first answer other than kPropertyOk ends the list.
    for (int32_t r = action.FirstProperty(id, index); r == kPropertyOk;
         r = action.NextProperty(id, index))
        ids.emplace_back(id, index);
    return ids;
}

TEST(SearchBuilderAction, PropertiesFollowTheDataSourcePartPageByPage)
{
    TSearchGroupSpecification builder;
    Fill(builder);
    // The mix is deliberate: no search columns, one list column and two details columns show how a
    // group of column properties is skipped, listed once and repeated.
    builder.SearchColumns.RemoveAll();
    builder.DetailColumns.Append(*builder.DetailColumns.ElementAt(0));
    TSourceSpecification plain;
    // The inherited properties come first and are taken from a plain source action, so the test
    // need not spell them out.
    std::vector<std::pair<int32_t, int32_t>> expected = Enumerate(plain);
    // Properties of the page itself have index 0, those of a column count from 1. The columns are
    // walked one at a time: 5024 to 5026 for the first details column, then the same three for the
    // second.
    const std::vector<std::pair<int32_t, int32_t>> own = {
        {5000, 0}, {5001, 0}, {5002, 0},  // no search columns: on to the list page
        {5010, 0}, {5011, 0}, {5012, 0}, {5013, 1}, {5014, 1}, {5015, 1},
        {5016, 0}, {5020, 0}, {5021, 0}, {5022, 0}, {5023, 0},
        {5024, 1}, {5025, 1}, {5026, 1}, {5024, 2}, {5025, 2}, {5026, 2}};
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(Enumerate(builder), expected);

    // Without details columns the enumeration ends after 5023.
    TSearchGroupSpecification empty;
    const auto ids = Enumerate(empty);
    // Taking the last element of an empty vector is undefined, so an empty list must stop the test
    // first.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), std::make_pair(5023, 0));
    // An id that is not in the sequence has no successor, so the answer is an error and not a
    // fresh start.
    int32_t id = 9999;
    int32_t index = 0;
    EXPECT_EQ(empty.NextProperty(id, index), kPropertyUnknown);
}

TEST(SearchBuilderAction, PropertyIndexesAddressColumnsFromOne)
{
    TSearchGroupSpecification builder;
    Fill(builder);
    // With two search columns, index 2 is the last valid one for 5003; 0 and 3 lie just outside.
    builder.SearchColumns.Append(*builder.SearchColumns.ElementAt(0));
    // There is one list column and one details column, so 5015 accepts 1 while 5026 refuses 2. A
    // property of the page is not tied to a column, and 5016 is valid even with index 7.
    for (const auto& [id, index, valid] : std::vector<std::tuple<int32_t, int32_t, bool>>{
             {5003, 0, false}, {5003, 2, true}, {5003, 3, false}, {5015, 1, true},
             {5026, 2, false}, {5012, 0, true}, {5016, 7, true}, {5004, 0, false},
             {kPropertyName, 0, true}})
        EXPECT_EQ(builder.IsValidProperty(id, index), valid) << id << "/" << index;

    CText text("untouched");
    // A refused read must leave the caller's text as it was, which the starting value makes
    // visible.
    EXPECT_EQ(builder.GetProperty(text, 5003, 3), kPropertyUnknown);
    EXPECT_EQ(builder.GetProperty(text, 5024, 0), kPropertyUnknown);
    EXPECT_STREQ(text.GetString(), "untouched");
    EXPECT_EQ(builder.GetProperty(text, 5000, 0), kPropertyOk);
    EXPECT_STREQ(text.GetString(), "Find");
    // This is the Decimals field of the first list column, which Fill set to 2.
    EXPECT_EQ(builder.GetProperty(text, 5015, 1), kPropertyOk);
    EXPECT_STREQ(text.GetString(), "2");

    // Setting stores the text, cut to its field, and answers 0; -2 only
    // where nothing holds it.
    const CText forty(std::string(40, 'd').c_str());
    const CText long200(std::string(200, 't').c_str());
    // Too long a text is no error: of 40 characters the decimals field keeps 31, and of 200 the
    // field title keeps 127, yet both calls answer kPropertyOk.
    EXPECT_EQ(builder.SetProperty(&forty, 5015, 1), kPropertyOk);
    EXPECT_EQ(builder.SetProperty(&long200, 5024, 1), kPropertyOk);
    EXPECT_EQ(builder.SetProperty(&long200, 5003, 5), kPropertyUnknown);
    // A property can be valid to read and still have nothing to store into: 5012 passes
    // IsValidProperty above, refuses to be set here, and reads back as empty below.
    EXPECT_EQ(builder.SetProperty(&forty, 5012, 0), kPropertyUnknown);
    EXPECT_EQ(builder.SetProperty(&forty, 5023, 0), kPropertyOk);
    EXPECT_EQ(std::string(builder.ListColumns.ElementAt(0)->Decimals.bytes), std::string(31, 'd'));
    EXPECT_EQ(std::string(builder.DetailColumns.ElementAt(0)->Column.FieldTitle.c_str()),
              std::string(127, 't'));
    EXPECT_EQ(builder.GetProperty(text, 5012, 0), kPropertyOk);
    EXPECT_TRUE(text.IsEmpty());
    // This response is a text of free length, not a fixed field, so all 40 characters stay.
    EXPECT_EQ(builder.UpdateResponse.GetCharCount(), 40u);
}

// ---- The tree ----

TEST(SearchBuilderAction, LinkWantsAContainerFirstAndTheRoadPassesThroughIt)
{
    // Three shapes are tried: a builder directly over a container, one over an If that has
    // containers only a level further down, and one without children. Only the first may link.
    TreeBuilder tree;
    TActionNode* good = tree.Add(tree.Root(), kActionSearchBuilder, "Good");
    TActionNode* box = tree.Add(good, kActionContainer, "GoodBox");
    TActionNode* bad = tree.Add(tree.Root(), kActionSearchBuilder, "Bad");
    TActionNode* ifNode = tree.Add(bad, kActionIf, "NotABox");
    // These containers are grandchildren of the builder, so a check that searched the whole branch
    // would wrongly accept it.
    tree.Add(ifNode, kActionContainer, "Then");
    tree.Add(ifNode, kActionContainer, "Else");
    TActionNode* bare = tree.Add(tree.Root(), kActionSearchBuilder, "Bare");
    EXPECT_TRUE(good->Action->Link(nullptr));
    EXPECT_FALSE(bad->Action->Link(nullptr));
    EXPECT_FALSE(bare->Action->Link(nullptr));
    EXPECT_TRUE(good->Action->IsGroup());
    // A builder has children, which makes it a group, but it is neither a container nor a loop
    // itself.
    EXPECT_FALSE(good->Action->IsContainer());
    EXPECT_FALSE(good->Action->IsLoop());

    bool call = false;
    CText file, target;
    // The first argument is the node control arrives from. Coming from the parent, the road leads
    // down into the container; coming back from the container, it leads up to the parent again, so
    // the box runs once.
    EXPECT_EQ(good->Action->NextNode(tree.Root(), nullptr, call, file, target), box);
    EXPECT_EQ(good->Action->NextNode(box, nullptr, call, file, target), tree.Root());
    // The flag was false before both steps, so neither of them asked for a call into another file.
    EXPECT_FALSE(call);
}

}  // namespace
