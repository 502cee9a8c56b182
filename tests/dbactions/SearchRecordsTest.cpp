// The Search element records: lookup, the binary images (a file format,
// checked byte by byte), and the XML items.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "dbactions/SearchRecords.h"
#include "dom/Dom.h"

namespace {

// Exercises the search records without a server or database: lookup in a column dictionary,
// fixed-size binary images and the counted sections built from them, and XML items. The binary
// tests append a record to a byte vector and look at chosen offsets, or read a section back into a
// fresh array. The XML tests parse a string through Item, fill a record with ReadXmlItem and turn
// it back into text with Written, so reading and writing check one another. No state passes from
// one test to the next.
ColumnInfoRecord Column(const char* table, const char* column, uint32_t type)
{
    ColumnInfoRecord record;
    record.TableName.Set(table);
    record.ColumnName.Set(column);
    record.DataType = type;
    return record;
}

TEST(SearchRecords, FindColumnIgnoresCaseAndFiltersByTable)
{
    CColumnInfoArray dictionary;
    ColumnInfoRecord found;
    EXPECT_FALSE(dictionary.FindColumn(CText(), CText("Id"), &found));
    dictionary.Append(Column("Orders", "Id", 1));
    dictionary.Append(Column("Customers", "Id", 2));
    dictionary.Append(Column("Customers", "Name", 3));

    struct Case {
        const char* table;
        const char* column;
        bool found;
        uint32_t type;
    };
    const Case cases[] = {
        {"", "ID", true, 1},            // any table: the first one
        {"customers", "id", true, 2},   // same name in another table skipped
        {"Customers", "nAmE", true, 3},
        {"Orders", "Name", false, 0},
        {"", "City", false, 0},
    };
    for (const Case& c : cases) {
        // Type 99 belongs to no dictionary entry, so the second check shows that a failed lookup
        // leaves the caller's record alone. Orders with Name is such a case: the column exists,
        // but under Customers, so DataType must still be 99.
        ColumnInfoRecord out = Column("untouched", "x", 99);
        EXPECT_EQ(dictionary.FindColumn(CText(c.table), CText(c.column), &out), c.found)
            << c.table << "." << c.column;
        EXPECT_EQ(out.DataType, c.found ? c.type : 99u) << c.table << "." << c.column;
    }
}

TEST(SearchRecords, LongTextKeepsFirst127Characters)
{
    TRecordText field;
    field.Set(CText(std::string(200, 'x').c_str()));
    EXPECT_EQ(field.Length(), 127u);
    EXPECT_EQ(field.bytes[127], '\0');
}

TEST(SearchRecords, ImagesHaveTheFileLayout)
{
    ColumnInfoRecord column = Column("T", "C", 0x76636861u);  // 'vcha'
    // Four different bytes make the byte order visible: big-endian puts 0x01 first, so image[264]
    // is 1 and image[267] is 4.
    column.ColumnType = 0x01020304u;
    column.LegacyFlags[0] = 7;
    column.RefTable.Set("R");
    std::vector<uint8_t> image;
    AppendImage(column, image);
    // Asserted, not just expected, because the lines below index as far as 396 and would run past
    // the end of a shorter image.
    ASSERT_EQ(image.size(), kColumnInfoImageSize);
    EXPECT_EQ(image[0], 'C');
    EXPECT_EQ(image[128], 'T');
    EXPECT_EQ(std::string(image.begin() + 256, image.begin() + 260), "vcha");
    EXPECT_EQ(image[260], 7);
    EXPECT_EQ(image[264], 1);
    EXPECT_EQ(image[267], 4);
    // ColumnType ends at 268, and 268 + 128 = 396, so exactly one text field's width lies between
    // it and RefTable.
    EXPECT_EQ(image[396], 'R');

    JoinCriteriaRecord join;
    join.FirstColumn.Set("Id");
    join.JoinType = kJoinLeftOuter;
    join.LegacyFlag = 1;
    // The vector is reused, and the offsets below count from the start of this record's image, so
    // the previous one has to go first.
    image.clear();
    AppendImage(join, image);
    ASSERT_EQ(image.size(), kJoinCriteriaImageSize);
    // The join type is stored as four characters at 4 * 128 = 512. From its end, 516 + 128 = 644
    // gives the place of the flag checked next.
    EXPECT_EQ(std::string(image.begin() + 512, image.begin() + 516), " *= ");
    EXPECT_EQ(image[644], 1);

    CriteriaRecord criterion;
    criterion.QuoteValue.Set("true");
    image.clear();
    AppendImage(criterion, image);
    ASSERT_EQ(image.size(), kCriteriaImageSize);
    EXPECT_EQ(image[896], 't');
}

TEST(SearchRecords, SectionsRoundTripAndRefuseShortOrOldBodies)
{
    CJoinCriteriaArray joins;
    JoinCriteriaRecord join;
    join.FirstTable.Set("Customers");
    join.JoinType = kJoinRightOuter;
    join.LegacyText.Set("old");
    join.LegacyFlag = 1;
    joins.Append(join);
    join.FirstTable.Set("Orders");
    joins.Append(join);
    std::vector<uint8_t> body;
    AppendSection(joins, body);
    // A section is a four-byte count followed by the images back to back, with no padding and
    // nothing after them.
    ASSERT_EQ(body.size(), 4 + 2 * kJoinCriteriaImageSize);
    EXPECT_EQ(body[3], 2);  // big-endian count

    CJoinCriteriaArray back;
    ASSERT_TRUE(ReadSection(body.data(), body.size(), kJoinCriteriaImageSize, back));
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_STREQ(back.ElementAt(1)->FirstTable.c_str(), "Orders");
    EXPECT_EQ(back.ElementAt(0)->JoinType, kJoinRightOuter);
    EXPECT_STREQ(back.ElementAt(0)->LegacyText.c_str(), "old");
    EXPECT_EQ(back.ElementAt(0)->LegacyFlag, 1);

    CJoinCriteriaArray refused;
    // One byte short of the two records the count promises: the whole section is refused, although
    // the first record is complete.
    EXPECT_FALSE(ReadSection(body.data(), body.size() - 1, kJoinCriteriaImageSize, refused));
    // Two records of 130 bytes would fit in this body, so it is the record size itself that is
    // refused here, not a lack of bytes.
    EXPECT_FALSE(ReadSection(body.data(), body.size(), 130u, refused));
    // The count becomes 0xFF000002. Multiplied by the image size it no longer fits in 32 bits, so
    // a size check that wrapped around could let it through.
    body[0] = 0xFF;  // a count far beyond the body
    EXPECT_FALSE(ReadSection(body.data(), body.size(), kJoinCriteriaImageSize, refused));
    EXPECT_EQ(refused.GetCount(), 0u);

    // A text field without a NUL in a hostile file stays a bounded text.
    CColumnReferenceArray group;
    std::vector<uint8_t> raw = {0, 0, 0, 1};
    // resize keeps the four count bytes and fills just the new space, so the single record
    // consists of 'A' from its first byte to its last.
    raw.resize(4 + kColumnReferenceImageSize, 'A');
    ASSERT_TRUE(ReadSection(raw.data(), raw.size(), kColumnReferenceImageSize, group));
    EXPECT_EQ(group.ElementAt(0)->ColumnName.Length(), 127u);
}

// One item element parsed from xml.
struct Item {
    // Must stay declared before element: members are initialized in this order, and element is
    // taken from the document. It also keeps the document alive while the element is in use.
    std::unique_ptr<dom::Document> document;
    dom::Element element;
    explicit Item(const std::string& xml)
        : document(dom::Document::Parse(xml.data(), uint32_t(xml.size()), true)),
          element(document ? document->getDocumentElement() : dom::Element())
    {
    }
};

// Writes record under a fresh root and gives the item's XML.
template <typename Record>
std::string Written(const Record& record)
{
    dom::Document document;
    dom::Element root = document.createElement("List");
    document.setDocumentElement(root);
    // The item alone is serialized, so the List root does not appear in the expected strings.
    dom::Element item = WriteXmlItem(document, root, record);
    CText text;
    document.SerializeNode(item, text);
    return text.GetString();
}

TEST(SearchRecords, CriteriaItemConjunctionOnly)
{
    Item item("<CriteriaItem><Conjunction>or</Conjunction><Value>x</Value></CriteriaItem>");
    CriteriaRecord record;
    ASSERT_EQ(ReadXmlItem(item.element, record), 0);
    EXPECT_TRUE(record.IsConjunctionItem());
    EXPECT_STREQ(record.Conjunction.c_str(), "or");
    EXPECT_TRUE(record.Value.IsEmpty());
    EXPECT_EQ(Written(record), "<CriteriaItem><Conjunction>or</Conjunction></CriteriaItem>");

    Item full("<CriteriaItem><Conjunction>and </Conjunction><Operator>iseq</Operator>"
              "<ColumnName>City</ColumnName><TableName>Customers</TableName>"
              "<Value>Paris</Value><QuoteValue>true</QuoteValue></CriteriaItem>");
    ASSERT_EQ(ReadXmlItem(full.element, record), 0);
    EXPECT_STREQ(record.Value.c_str(), "Paris");
    EXPECT_STREQ(record.QuoteValue.c_str(), "true");
    Item again(Written(record));
    CriteriaRecord reread;
    ASSERT_EQ(ReadXmlItem(again.element, reread), 0);
    // Compares all bytes, including the unused tails of the text fields. record held the
    // conjunction item before and reread was fresh, so reading must leave no trace of earlier
    // contents.
    EXPECT_EQ(0, std::memcmp(&record, &reread, sizeof record));
}

TEST(SearchRecords, JoinItemTypes)
{
    struct Case {
        const char* attribute;  // null: absent
        int16_t result;
        uint32_t type;
        const char* written;
    };
    // An absent and an empty attribute both mean Equal. Names are matched in their exact case, so
    // leftouter is refused just like the unknown Cross.
    const Case cases[] = {
        {nullptr, 0, kJoinEqual, "Equal"},
        {"", 0, kJoinEqual, "Equal"},
        {"Equal", 0, kJoinEqual, "Equal"},
        {"LeftOuter", 0, kJoinLeftOuter, "LeftOuter"},
        {"RightOuter", 0, kJoinRightOuter, "RightOuter"},
        {"leftouter", int16_t(errnum::kFileStructureCorrupt), 0, nullptr},
        {"Cross", int16_t(errnum::kFileStructureCorrupt), 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string xml = "<JoinItem";
        if (c.attribute != nullptr)
            xml += std::string(" JoinType=\"") + c.attribute + "\"";
        xml += "><FirstColumn>Id</FirstColumn><SecondTable>Orders</SecondTable></JoinItem>";
        Item item(xml);
        JoinCriteriaRecord record;
        ASSERT_EQ(ReadXmlItem(item.element, record), c.result) << xml;
        // The refused cases have a null written, which must not reach the string concatenation
        // below.
        if (c.result != 0)
            continue;
        EXPECT_EQ(record.JoinType, c.type) << xml;
        EXPECT_NE(Written(record).find(std::string("JoinType=\"") + c.written + "\""),
                  std::string::npos);
    }
    // A record that was never given a join type is still written with the attribute, as Equal.
    JoinCriteriaRecord zero;
    EXPECT_NE(Written(zero).find("JoinType=\"Equal\""), std::string::npos);
}

TEST(SearchRecords, OrderColumnAscendingAndOwner)
{
    OrderInfoRecord record;
    Item plain("<OrderColumn><TableName>Orders</TableName><ColumnName>Total</ColumnName>"
               "</OrderColumn>");
    ASSERT_EQ(ReadXmlItem(plain.element, record), 0);
    // A missing Ascending element reads as false, and false is not written back: the output below
    // begins with TableOwner, which is present even when empty.
    EXPECT_STREQ(record.Ascending.c_str(), "false");
    EXPECT_EQ(Written(record), "<OrderColumn><TableOwner/><TableName>Orders</TableName>"
                               "<ColumnName>Total</ColumnName></OrderColumn>");

    Item owned("<OrderColumn><Ascending>TRUE</Ascending><TableOwner>dbo</TableOwner>"
               "<TableName>Orders</TableName><ColumnName>Total</ColumnName></OrderColumn>");
    ASSERT_EQ(ReadXmlItem(owned.element, record), 0);
    EXPECT_STREQ(record.Ascending.c_str(), "true");
    // The owner is folded into the table name, dbo and Orders giving dbo.Orders.
    EXPECT_STREQ(record.TableName.c_str(), "dbo.Orders");
    // rfind from position 0 can match only at the very start, so this checks how the item begins.
    // The flag is lower case in the record but written as True.
    EXPECT_EQ(Written(record).rfind("<OrderColumn><Ascending>True</Ascending>", 0), 0u);
}

TEST(SearchRecords, ColumnItemAttributesAndOptionalReferences)
{
    Item item("<Column DataType=\"deci\" ColumnType=\"4294967295\"><ColumnName>Total</ColumnName>"
              "<TableName>Orders</TableName></Column>");
    ColumnInfoRecord record;
    ASSERT_EQ(ReadXmlItem(item.element, record), 0);
    EXPECT_EQ(record.DataType, 0x64656369u);
    EXPECT_EQ(record.ColumnType, 0xFFFFFFFFu);
    const std::string xml = Written(record);
    // The number is read as unsigned and written as signed: 4294967295 is held as 0xFFFFFFFF and
    // comes out as -1.
    EXPECT_NE(xml.find("ColumnType=\"-1\""), std::string::npos);
    EXPECT_NE(xml.find("DataType=\"deci\""), std::string::npos);
    EXPECT_EQ(xml.find("RefColumn"), std::string::npos);
    record.RefColumn.Set("CustId");
    EXPECT_NE(Written(record).find("<RefColumn>CustId</RefColumn>"), std::string::npos);
}

}  // namespace
