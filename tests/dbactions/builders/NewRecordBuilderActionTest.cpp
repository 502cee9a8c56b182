// The New Record Builder as an action: what its comparison counts and
// passes over, copies, the property protocol, the load-time check and its
// road through the action tree.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/TreeBuilder.h"
#include "tests/dbactions/builders/NewRecordBuilderFill.h"

namespace {

using appfiletest::TreeBuilder;
using buildertest::FillInsertBuilder;

using Change = std::function<void(TInsertGroupSpecification&)>;

// Column 0 is the text box, 1 the pick list, 2 the checkbox, 3 the fixed
// value of an SQL expression.
InsertColumnInfoRecord& Column(TInsertGroupSpecification& b, uint32_t i)
{
    return *b.InsertColumns.ElementAt(i);
}

TEST(NewRecordBuilderAction, ComparisonCountsWhatTheColumnsUseAndNothingElse)
{
    struct Case {
        const char* what;
        Change change;
        bool equal;
    };
    const Case cases[] = {
        {"selected item", [](auto& b) { b.FieldValues.ElementAt(1)->Selected = 1; }, true},
        {"item value", [](auto& b) { b.FieldValues.ElementAt(1)->Value.Set("X"); }, false},
        {"width of a pick list", [](auto& b) { Column(b, 1).Width = 9; }, true},
        {"width of a text box", [](auto& b) { Column(b, 0).Width = 9; }, false},
        {"default of a checkbox", [](auto& b) { Column(b, 2).DefaultValue.Set("d"); }, true},
        {"checked value", [](auto& b) { Column(b, 2).CheckedValue.Set("N"); }, false},
        {"fixed value of an expression", [](auto& b) { Column(b, 3).FixedValue.Set("1"); }, false},
        {"fixed value of a fixed kind 3",
         [](auto& b) {
             Column(b, 3).FixedKind = 3;
             Column(b, 3).FixedValue.Set("1");
         },
         false},  // the kind differs, not the value
        {"input kind of a fixed column", [](auto& b) { Column(b, 3).InputKind = 4; }, true},
        {"letter case of the header", [](auto& b) { b.HeaderOutput = "<h1>New person</h1>"; },
         false},
        {"reset title", [](auto& b) { b.ResetButtonTitle = "Undo"; }, false},
        {"page format", [](auto& b) { b.PageFormat.CellPadding.Set("2"); }, false},
        {"title of a column", [](auto& b) { Column(b, 1).FieldTitle.Set("City:"); }, false},
        {"one column less", [](auto& b) { b.InsertColumns.RemoveAll(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInsertGroupSpecification original;
        FillInsertBuilder(original);
        TInsertGroupSpecification changed;
        FillInsertBuilder(changed);
        c.change(changed);
        EXPECT_EQ(original.IsEqual(changed), c.equal);
        EXPECT_EQ(changed.IsEqual(original), c.equal);
    }
    // The fixed value of a source that holds none is not compared.
    TInsertGroupSpecification a, b;
    FillInsertBuilder(a);
    FillInsertBuilder(b);
    Column(a, 3).FixedKind = Column(b, 3).FixedKind = 3;
    Column(b, 3).FixedValue.Set("other");
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(TInsertGroupSpecification().IsEqual(TInsertGroupSpecification()));
    EXPECT_FALSE(a.IsEqual(TSourceSpecification(kActionNewRecordBuilder)));
}

TEST(NewRecordBuilderAction, CloneIsAnIndependentEqualCopy)
{
    TInsertGroupSpecification original;
    FillInsertBuilder(original);
    original.GetReference().Host = "dsn";
    std::unique_ptr<TQuerySpecification> copy(original.Clone(nullptr));
    auto* clone = dynamic_cast<TInsertGroupSpecification*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->IsEqual(original));
    EXPECT_STREQ(clone->GetReference().Host.GetString(), "dsn");
    Column(*clone, 0).ColumnName.Set("changed");
    clone->FieldValues.RemoveAll();
    clone->InsertResponse = "changed";
    EXPECT_STREQ(Column(original, 0).ColumnName.c_str(), "name");
    EXPECT_EQ(original.FieldValues.GetCount(), 2u);
    EXPECT_STREQ(original.InsertResponse.GetString(), "Saved <@ARG name>");
}

std::vector<std::pair<int32_t, int32_t>> Enumerate(TQuerySpecification& action)
{
    std::vector<std::pair<int32_t, int32_t>> ids;
    int32_t id = 0;
    int32_t index = 0;
    for (int32_t r = action.FirstProperty(id, index); r == kPropertyOk;
         r = action.NextProperty(id, index))
        ids.emplace_back(id, index);
    return ids;
}

TEST(NewRecordBuilderAction, PropertiesFollowTheDataSourcePart)
{
    TSourceSpecification plain;
    const auto base = Enumerate(plain);
    for (const uint32_t columns : {0u, 2u}) {
        SCOPED_TRACE(columns);
        TInsertGroupSpecification builder;
        for (uint32_t i = 0; i < columns; ++i)
            builder.InsertColumns.Append(buildertest::InsertColumn("c", kInputText));
        auto expected = base;
        for (uint32_t i = 1; i <= columns; ++i)
            expected.emplace_back(5100, int32_t(i));
        expected.insert(expected.end(), {{5101, 0}, {5102, 0}, {5103, 0}});
        EXPECT_EQ(Enumerate(builder), expected);
    }
    TInsertGroupSpecification builder;
    int32_t id = 9999;
    int32_t index = 0;
    EXPECT_EQ(builder.NextProperty(id, index), kPropertyUnknown);
}

TEST(NewRecordBuilderAction, PropertyIndexesAddressColumnsFromOne)
{
    TInsertGroupSpecification builder;
    FillInsertBuilder(builder);
    for (const auto& [id, index, valid] : std::vector<std::tuple<int32_t, int32_t, bool>>{
             {5100, 0, false}, {5100, 1, true}, {5100, 4, true}, {5100, 5, false},
             {5103, 0, true}, {5104, 0, false}, {kPropertyName, 0, true}})
        EXPECT_EQ(builder.IsValidProperty(id, index), valid) << id << "/" << index;

    CText text("untouched");
    EXPECT_EQ(builder.GetProperty(text, 5100, 0), kPropertyUnknown);
    EXPECT_EQ(builder.GetProperty(text, 5100, 5), kPropertyUnknown);
    EXPECT_STREQ(text.GetString(), "untouched");
    EXPECT_EQ(builder.GetProperty(text, 5100, 2), kPropertyOk);
    EXPECT_STREQ(text.GetString(), "Title:");
    EXPECT_EQ(builder.GetProperty(text, 5102, 0), kPropertyOk);
    EXPECT_STREQ(text.GetString(), "footer");

    const CText long200(std::string(200, 't').c_str());
    EXPECT_EQ(builder.SetProperty(&long200, 5100, 1), kPropertyOk);
    EXPECT_EQ(builder.SetProperty(&long200, 5100, 0), kPropertyUnknown);
    EXPECT_EQ(builder.SetProperty(&long200, 5103, 0), kPropertyOk);
    EXPECT_EQ(std::string(Column(builder, 0).FieldTitle.c_str()), std::string(127, 't'));
    EXPECT_STREQ(Column(builder, 1).FieldTitle.c_str(), "Title:");
    EXPECT_EQ(builder.InsertResponse.GetCharCount(), 200u);
}

TEST(NewRecordBuilderAction, LinkWantsAContainerFirstAndTheRoadPassesThroughIt)
{
    TreeBuilder tree;
    TActionNode* good = tree.Add(tree.Root(), kActionNewRecordBuilder, "Good");
    TActionNode* box = tree.Add(good, kActionContainer, "GoodBox");
    TActionNode* bad = tree.Add(tree.Root(), kActionNewRecordBuilder, "Bad");
    tree.Add(bad, kActionNull, "NotABox");
    EXPECT_TRUE(good->Action->Link(nullptr));
    EXPECT_FALSE(bad->Action->Link(nullptr));
    EXPECT_TRUE(good->Action->IsGroup());
    EXPECT_FALSE(good->Action->IsContainer());
    EXPECT_FALSE(good->Action->IsLoop());
    EXPECT_EQ(good->Action->CreateGenerator(nullptr, nullptr), nullptr);

    bool call = false;
    CText file, target;
    EXPECT_EQ(good->Action->NextNode(tree.Root(), nullptr, call, file, target), box);
    EXPECT_EQ(good->Action->NextNode(box, nullptr, call, file, target), tree.Root());
    EXPECT_FALSE(call);
}

}  // namespace
