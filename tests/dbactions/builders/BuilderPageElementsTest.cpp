// The page format and join criteria elements of the builders: written and
// read back, and read from hand-written pages with their faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "dbactions/builders/BuilderPageElements.h"

namespace {

using appfiletest::ActionDocument;

std::unique_ptr<dom::Document> Parse(const std::string& xml)
{
    return dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
}

std::string Texts(const PageFormatRecord& f)
{
    return std::string(f.Border.c_str()) + "|" + f.CellSpacing.c_str() + "|" +
           f.CellPadding.c_str() + "|" + f.BackgroundColor.c_str() + "|" + f.BorderColor.c_str();
}

TEST(BuilderPageFormat, WrittenWithEveryAttributeAndReadBack)
{
    ActionDocument doc;
    dom::Element page = doc.document.createElement("ListPageInfo");
    doc.actions.appendChild(page);
    PageFormatRecord format;
    format.Border.Set("0");
    format.BackgroundColor.Set("#FFFFFF");
    WritePageFormat(doc.document, page, format);
    EXPECT_EQ(doc.Print(page),
              "<ListPageInfo><PageFormat Border=\"0\" BorderColor=\"\" BackgroundColor=\"#FFFFFF\" "
              "CellPadding=\"\" CellSpacing=\"\"/></ListPageInfo>");
    PageFormatRecord back;
    back.CellPadding.Set("stale");
    ReadPageFormat(page, back);
    EXPECT_EQ(Texts(back), "0|||#FFFFFF|");

    // A page without the element keeps what the record held; a long value
    // keeps its first 127 characters.
    const std::string wide(200, 'w');
    auto document = Parse("<Page><PageFormat CellSpacing=\"" + wide + "\"/></Page>");
    auto bare = Parse("<Page/>");
    ReadPageFormat(bare->getDocumentElement(), back);
    EXPECT_EQ(Texts(back), "0|||#FFFFFF|");
    ReadPageFormat(document->getDocumentElement(), back);
    EXPECT_EQ(Texts(back), "|" + std::string(127, 'w') + "|||");
}

JoinInfoRecord Join(uint32_t type, uint32_t self)
{
    JoinInfoRecord join;
    join.FirstTable.Set("people");
    join.FirstColumn.Set("id");
    join.SecondTable.Set("pets");
    join.SecondColumn.Set("owner");
    join.JoinType = type;
    join.SelfJoin = self;
    join.LegacyText.Set("not written");
    return join;
}

TEST(BuilderJoinCriteria, JoinsAreWrittenAndReadBack)
{
    ActionDocument doc;
    dom::Element page = doc.document.createElement("DetailsPageInfo");
    doc.actions.appendChild(page);
    CJoinInfoArray joins;
    WriteJoinCriteria(doc.document, page, joins);
    EXPECT_EQ(doc.Print(page), "<DetailsPageInfo/>");
    joins.Append(Join(kJoinLeftOuter, 1));
    joins.Append(Join(kJoinRightOuter, 0));
    joins.Append(Join(FourCharCode("full"), 0));  // no such join: written as equal
    WriteJoinCriteria(doc.document, page, joins);
    const std::string names = "<FirstTable>people</FirstTable><FirstColumn>id</FirstColumn>"
                              "<SecondTable>pets</SecondTable><SecondColumn>owner</SecondColumn>";
    EXPECT_EQ(doc.Print(page), "<DetailsPageInfo><JoinCriteria>"
                               "<JoinItem JoinType=\"LeftOuter\" SelfJoin=\"True\">" + names +
                                   "</JoinItem><JoinItem JoinType=\"RightOuter\">" + names +
                                   "</JoinItem><JoinItem JoinType=\"Equal\">" + names +
                                   "</JoinItem></JoinCriteria></DetailsPageInfo>");
    CJoinInfoArray back;
    ASSERT_EQ(ReadJoinCriteria(page, back), kAppFileOk);
    ASSERT_EQ(back.GetCount(), 3u);
    EXPECT_TRUE(SameJoin(*back.ElementAt(0), *joins.ElementAt(0)));
    EXPECT_TRUE(SameJoin(*back.ElementAt(1), *joins.ElementAt(1)));
    EXPECT_EQ(back.ElementAt(2)->JoinType, kJoinEqual);
    EXPECT_STREQ(back.ElementAt(0)->LegacyText.c_str(), "");
}

TEST(BuilderJoinCriteria, HandWrittenItemsAndTheirFaults)
{
    const std::string names = "<FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
                              "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn>";
    const std::string good = "<JoinItem SelfJoin=\"TRUE\">" + names + "</JoinItem>";
    struct Case {
        std::string items;
        int16_t result;
        uint32_t count;  // records appended
    };
    const Case cases[] = {
        {good, kAppFileOk, 1},
        {good + "<JoinItem JoinType=\"FullOuter\">" + names + "</JoinItem>", kErrorCorruptStructure,
         1},
        {good + "<JoinItem JoinType=\"leftouter\">" + names + "</JoinItem>", kErrorCorruptStructure,
         1},
        {"<JoinItem><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn><SecondTable>c"
         "</SecondTable><SecondColumn></SecondColumn></JoinItem>" + good,
         kErrorCorruptStructure, 0},
        {"<JoinItem><FirstColumn>b</FirstColumn><SecondTable>c</SecondTable><SecondColumn>d"
         "</SecondColumn></JoinItem>",
         kErrorCorruptStructure, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        auto document = Parse("<Page><JoinCriteria>" + c.items + "</JoinCriteria></Page>");
        ASSERT_NE(document, nullptr);
        CJoinInfoArray joins;
        EXPECT_EQ(ReadJoinCriteria(document->getDocumentElement(), joins), c.result);
        ASSERT_EQ(joins.GetCount(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(joins.ElementAt(0)->JoinType, kJoinEqual);
            EXPECT_EQ(joins.ElementAt(0)->SelfJoin, 0u);  // "TRUE" is not the switch word
        }
    }
    auto bare = Parse("<Page/>");
    CJoinInfoArray none;
    EXPECT_EQ(ReadJoinCriteria(bare->getDocumentElement(), none), kAppFileOk);
    EXPECT_EQ(none.GetCount(), 0u);
}

}  // namespace
