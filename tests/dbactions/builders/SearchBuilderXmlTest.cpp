// The Search Builder's element: written, read back and written again
// unchanged; saved in an application file and loaded; what changes on the
// way (AllowDelete, operator 1, sort direction 0); hand-written elements
// it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/XmlHelpers.h"
#include "support/TempDir.h"
#include "tests/dbactions/builders/SearchBuilderFill.h"

namespace {

using appfiletest::ActionDocument;
using buildertest::Describe;
using buildertest::FillBuilder;

// FillBuilder with list columns for its list items, so that the XML form,
// which writes an item under its column, keeps every one.
void FillWithLists(TSearchGroupSpecification& b)
{
    // This goes first so that its records stay at index 0; the columns added below follow at 1 and
    // 2, where the tests look for them.
    FillBuilder(b);
    // Describe gives this column the same table and owner as the "city" list items, so all three
    // names agree and the items find their column.
    SearchColumnInfoRecord city;
    Describe(city.Column, "city");
    city.InputVisible = 1;
    city.InputKind = kInputPickList;
    city.AllowMultiple = 1;
    city.Operator = 1;  // older designs' equality
    b.SearchColumns.Append(city);
    DetailColumnInfoRecord detail;
    Describe(detail.Column, "city");
    detail.Editable = 1;
    detail.InputKind = kInputRadioCluster;
    b.DetailColumns.Append(detail);
    // Editable is left at zero, which makes this the column that is shown only; the two before it
    // are edited.
    DetailColumnInfoRecord shown;
    Describe(shown.Column, "born");
    shown.DisplayKind = kDisplayNormal;
    shown.DisplayFormat = FourCharCode("date");
    b.DetailColumns.Append(shown);
    // The name becomes the action's ID and the first part of its output references, such as
    // People.SearchHeader. It is also the name FindAction looks for after a file is loaded.
    b.SetName(CText("People"));
}

// Writes the builder, reads the element back and hands the new builder to the caller. Both the
// element and the output list come back as text, because the page texts are stored in the outputs
// and the element only refers to them.
std::unique_ptr<TSearchGroupSpecification> RoundTrip(TSearchGroupSpecification& builder,
                                                     std::string& xml, std::string& outputs)
{
    ActionDocument doc;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(builder, xml);
    // Printed after the round trip, since the list is filled while the action is written.
    outputs = doc.Print(doc.outputs);
    // The type is checked while back still owns the action, so an action of another type is
    // destroyed on the early return. Only after the check does ownership pass to the pointer of
    // the derived type, which leaves one owner at every step.
    auto* read = dynamic_cast<TSearchGroupSpecification*>(back.get());
    if (read == nullptr)
        return nullptr;
    back.release();
    return std::unique_ptr<TSearchGroupSpecification>(read);
}

TEST(SearchBuilderXml, WrittenReadAndWrittenAgainUnchanged)
{
    TSearchGroupSpecification builder;
    FillWithLists(builder);
    std::string xml, outputs;
    auto back = RoundTrip(builder, xml, outputs);
    ASSERT_NE(back, nullptr) << xml;
    // The older operator 1 comes back as the code for equality, yet both comparisons must hold, so
    // IsEqual has to treat the two as the same.
    EXPECT_TRUE(back->IsEqual(builder)) << xml;
    EXPECT_TRUE(builder.IsEqual(*back)) << xml;
    // One item in each list shows that the items written under the "city" columns were gathered
    // again, neither lost nor doubled.
    EXPECT_EQ(back->SearchFieldValues.GetCount(), 1u);
    EXPECT_EQ(back->DetailFieldValues.GetCount(), 1u);
    EXPECT_EQ(back->DetailColumns.ElementAt(1)->Editable, 1u);
    EXPECT_EQ(back->DetailColumns.ElementAt(2)->Editable, 0u);
    EXPECT_EQ(back->SearchColumns.ElementAt(1)->Operator, kJoinEqual);

    // The pages in order, the references under the action's ID, and the
    // texts in the output list in the order of the tree.
    for (const char* part :
         {"<SearchPageInfo><SearchPageColumns><SearchPageColumn DataType=\"vcha\" Length=\"40\" "
          "PrimaryKey=\"True\" Operator=\"swth\">",
          "Operator=\"iseq\"",
          "<HeaderOutput Ref=\"People.SearchHeader\"/><FooterOutput Ref=\"People.SearchFooter\"/>"
          "<FindButtonTitle>Find</FindButtonTitle><ResetButtonTitle>Clear</ResetButtonTitle>"
          "</SearchPageInfo><ListPageInfo MaxRows=\"[arg:max]\" MultiPage=\"True\">",
          "<OrderColumns><OrderColumn><TableOwner>dbo</TableOwner><TableName>people</TableName>"
          "<ColumnName>name</ColumnName></OrderColumn></OrderColumns><JoinCriteria>",
          "<NoResultsOutput Ref=\"People.ListNoResults\"/></ListPageInfo><DetailsPageInfo>",
          "<UpdateResponse Ref=\"People.DetailsUpdate\"/><SaveButtonTitle>Save</SaveButtonTitle>"
          "<ResetButtonTitle>Undo</ResetButtonTitle><DeleteButtonTitle>Delete</DeleteButtonTitle>"
          "<DeleteFromTable>people</DeleteFromTable></DetailsPageInfo>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    // Each search starts where the last ID was found, so an output that stands too early in the
    // list is missed and fails the test. The order is that of the pages: ListNoResults comes after
    // ListFooter, although FillBuilder sets it before ListHeader.
    size_t at = 0;
    for (const char* id : {"SearchHeader", "SearchFooter", "ListHeader", "ListFooter",
                           "ListNoResults", "DetailsHeader", "DetailsFooter", "DetailsDelete",
                           "DetailsUpdate"}) {
        const size_t found = outputs.find(std::string("ID=\"People.") + id + "\"", at);
        ASSERT_NE(found, std::string::npos) << id << "\n" << outputs;
        at = found;
    }

    // The second writing starts from the builder that was read, whose operator is already the
    // equality code. The text can only match because the first writing had put "iseq" for operator
    // 1 as well.
    std::string again, againOutputs;
    auto third = RoundTrip(*back, again, againOutputs);
    EXPECT_EQ(again, xml);
    EXPECT_EQ(againOutputs, outputs);
}

TEST(SearchBuilderXml, WhatTheFormDoesNotKeepAsItWas)
{
    // A case changes one thing in a filled builder, and its check states what the round trip makes
    // of it.
    struct Case {
        const char* what;
        std::function<void(TSearchGroupSpecification&)> change;
        std::function<void(const TSearchGroupSpecification&)> check;
    };
    // AllowDelete and its table survive only together: dropping either loses the flag, and a table
    // without the flag is lost too. Direction 0 comes back as ascending. A bare line feed returns
    // as carriage return and line feed, so "a\nb" grows from three characters to four.
    const Case cases[] = {
        {"delete table without AllowDelete",
         [](auto& b) { b.AllowDelete = 0; },
         [](const auto& b) {
             EXPECT_EQ(b.AllowDelete, 0u);
             EXPECT_TRUE(b.DeleteFromTable.IsEmpty());
         }},
        {"AllowDelete without a table",
         [](auto& b) { b.DeleteFromTable = ""; },
         [](const auto& b) { EXPECT_EQ(b.AllowDelete, 0u); }},
        {"sort direction 0",
         [](auto& b) { b.SortColumns.ElementAt(0)->Direction = 0; },
         [](const auto& b) { EXPECT_EQ(b.SortColumns.ElementAt(0)->Direction, kSortAscending); }},
        {"line ends of a page text",
         [](auto& b) { b.ListFooter = "a\nb"; },
         [](const auto& b) { EXPECT_STREQ(b.ListFooter.GetString(), "a\r\nb"); }},
        {"an empty page text",
         [](auto& b) { b.DetailsHeader = ""; },
         [](const auto& b) { EXPECT_TRUE(b.DetailsHeader.IsEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new builder for each case, so that no change carries over into the next.
        TSearchGroupSpecification builder;
        FillWithLists(builder);
        c.change(builder);
        std::string xml, outputs;
        auto back = RoundTrip(builder, xml, outputs);
        ASSERT_NE(back, nullptr);
        c.check(*back);
    }
}

TEST(SearchBuilderXml, AFileSavedAsXmlLoadsTheSameBuilder)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    appfiletest::TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionSearchBuilder, "People");
    tree.Add(node, kActionContainer, "PeopleBox");
    auto& builder = dynamic_cast<TSearchGroupSpecification&>(*node->Action);
    // The fill with list columns is needed here, as the items of FillBuilder alone would have no
    // column to be written under.
    FillWithLists(builder);
    tree.GiveTo(original);
    const std::string path = dir.File("people.zaf");
    ASSERT_EQ(appfiletest::Save(original, path), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    TQuerySpecification* back = loaded->FindAction(CText("People"), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsEqual(*original.FindAction(CText("People"), nullptr)));
}

// ---- Hand-written elements ----

struct Parsed {
    // Wraps the given pages in a whole document with the action ID "P" and reads the action at
    // once, so a test only looks at result and action. References in the pages therefore start
    // with "P.". Actions, DataSources and Outputs are all present, even when empty, because the
    // context is built from them.
    explicit Parsed(const std::string& pages, const std::string& outputs = "")
    {
        const std::string xml = "<ZAF Version=\"0x02000002\"><Actions><SearchBuilderAction ID=\"P\">" +
                                pages + "</SearchBuilderAction></Actions><DataSources/><Outputs>" +
                                outputs + "</Outputs></ZAF>";
        document = dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
        EXPECT_TRUE(document != nullptr) << xml;
        dom::Element root = document->getDocumentElement();
        context = std::make_unique<TXmlActionContext>(
            *document, FindChildElement(root, "Actions"), FindChildElement(root, "Outputs"),
            FindChildElement(root, "DataSources"), mangler);
        // The code is kept instead of being checked, since some tests expect a refusal. The action
        // keeps whatever it had read up to that point.
        result = action.ReadXML(*context, FindChildElement(context->actions, "SearchBuilderAction"));
    }
    // Members are destroyed in reverse order, so action and context go before the mangler and the
    // document they were set up with. Keep the document first.
    std::unique_ptr<dom::Document> document;
    ApplicationMangler mangler;
    std::unique_ptr<TXmlActionContext> context;
    TSearchGroupSpecification action;
    int16_t result = 0;
};

// Begins inside an open tag: the user puts the element name and a space in front, and the closing
// tag behind. That lets search and details columns share it.
const char kColumn[] = "DataType=\"vcha\"><ColumnName>name</ColumnName>";
// The smallest search page that is accepted: one column with input options and without an
// Operator.
const std::string kSearchPage = std::string("<SearchPageInfo><SearchPageColumns><SearchPageColumn ") +
                                kColumn + "<InputOptions><InputText/></InputOptions>"
                                "</SearchPageColumn></SearchPageColumns></SearchPageInfo>";
// The list of columns may be empty, but its element has to be there; a bare ListPageInfo is
// refused.
const std::string kListPage = "<ListPageInfo><ListPageColumns/></ListPageInfo>";

// The argument is what follows the column's name, either display or input options; with an empty
// text the column has neither and is refused.
std::string DetailsPage(const std::string& column)
{
    return "<DetailsPageInfo><DetailsPageColumns><DetailsPageColumn " + std::string(kColumn) +
           column + "</DetailsPageColumn></DetailsPageColumns></DetailsPageInfo>";
}

TEST(SearchBuilderXml, ADetailsColumnIsShownOrEditedAndAFixedSourceIsDropped)
{
    // A fixed value is no reason to refuse the details column: it is read and counts as edited,
    // because it came with input options.
    Parsed fixed(kSearchPage + kListPage +
                 DetailsPage("<InputOptions><InputFixed><Value>x</Value></InputFixed></InputOptions>"));
    ASSERT_EQ(fixed.result, kAppFileOk);
    ASSERT_EQ(fixed.action.DetailColumns.GetCount(), 1u);
    EXPECT_EQ(fixed.action.DetailColumns.ElementAt(0)->Editable, 1u);

    Parsed shown(kSearchPage + kListPage +
                 DetailsPage("<DisplayOptions><DisplayHTML LineBreaks=\"True\"/></DisplayOptions>"));
    ASSERT_EQ(shown.result, kAppFileOk);
    const DetailColumnInfoRecord& column = *shown.action.DetailColumns.ElementAt(0);
    EXPECT_EQ(column.Editable, 0u);
    EXPECT_EQ(column.DisplayKind, kDisplayHtml);
    EXPECT_EQ(column.LineBreaks, 1u);
    // The search column names no operator, and that stays zero instead of turning into equality.
    EXPECT_EQ(shown.action.SearchColumns.ElementAt(0)->Operator, 0u);
}

TEST(SearchBuilderXml, MalformedElementsAreRefused)
{
    struct Case {
        const char* what;
        std::string pages;
        // How many search columns the action holds after the refusal. One means the search page
        // was read before the error was met. It is zero for the missing details page although the
        // search page is good, so the pages are looked for before any column is read. A search
        // column without input options is not added either.
        uint32_t searchColumnsKept;
    };
    // A details page that is good in itself, so that each case fails for the reason it names and
    // not for its last page.
    const std::string details = DetailsPage("<DisplayOptions><DisplayURL/></DisplayOptions>");
    const Case cases[] = {
        {"no search page", kListPage + details, 0},
        {"no details page", kSearchPage + kListPage, 0},
        {"no list columns", kSearchPage + "<ListPageInfo/>" + details, 1},
        {"no search columns", "<SearchPageInfo/>" + kListPage + details, 0},
        {"an order column without a name",
         kSearchPage + "<ListPageInfo><ListPageColumns/><OrderColumns><OrderColumn>"
                       "<TableName>t</TableName></OrderColumn></OrderColumns></ListPageInfo>" +
             details,
         1},
        {"a details column neither shown nor edited", kSearchPage + kListPage + DetailsPage(""),
         1},
        {"a reference naming no output",
         "<SearchPageInfo><HeaderOutput Ref=\"P.None\"/><SearchPageColumns/></SearchPageInfo>" +
             kListPage + details,
         0},
        {"a join of an unknown type",
         kSearchPage + "<ListPageInfo><ListPageColumns/><JoinCriteria><JoinItem JoinType=\"Cross\">"
                       "<FirstTable>a</FirstTable><FirstColumn>b</FirstColumn><SecondTable>c"
                       "</SecondTable><SecondColumn>d</SecondColumn></JoinItem></JoinCriteria>"
                       "</ListPageInfo>" +
             details,
         1},
        {"a search column without input options",
         "<SearchPageInfo><SearchPageColumns><SearchPageColumn " + std::string(kColumn) +
             "</SearchPageColumn></SearchPageColumns></SearchPageInfo>" + kListPage + details,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed(c.pages);
        EXPECT_EQ(parsed.result, kErrorCorruptStructure);
        EXPECT_EQ(parsed.action.SearchColumns.GetCount(), c.searchColumnsKept);
    }
    // The same three pages unchanged are accepted, which shows that the refusals above come from
    // the altered parts.
    Parsed good(kSearchPage + kListPage + details);
    EXPECT_EQ(good.result, kAppFileOk);
}

}  // namespace
