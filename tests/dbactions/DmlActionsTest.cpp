// The Delete, Insert and Update actions as stored: the AutoCommit switch and
// the value list in the XML element and the legacy record, copies and
// comparison, the editable value texts, and the executor each one makes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "dbactions/DmlGenerators.h"
#include "dbactions/SourceSpecifications.h"
#include "support/TempDir.h"
#include "tests/appfiles/ActionDocument.h"
#include "tests/dbactions/ValueItems.h"

namespace {

using appfiletest::ActionDocument;
using dmltest::Item;
using dmltest::MakeValue;

// The text is copied by its count and not up to a NUL, so a comparison covers the full stored
// length.
std::string S(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// Names come back in list order, so one comparison checks the count and the order of the values
// together.
std::vector<std::string> Names(const CValueArray& list)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.emplace_back(list.RecordAt(i)->Name.c_str());
    return names;
}

// Reads the action element xml, the only action of a small file, into
// action.
int16_t ReadElement(const std::string& xml, TQuerySpecification& action)
{
    // The three child elements are the ones the read context is built from below. xml must be a
    // single action element, because only the first child of Actions is read.
    const std::string file = "<ZAF Version=\"0x02000002\"><Actions>" + xml + "</Actions><Outputs/><DataSources/></ZAF>";
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(file.data(), static_cast<uint32_t>(file.size()), true);
    // A gtest ASSERT cannot be used in a function that returns a value. The expectation therefore
    // only records the failure, and the test for null below leaves before document is
    // dereferenced.
    EXPECT_NE(document, nullptr) << file;
    if (document == nullptr)
        return kErrorCorruptStructure;
    const dom::Element root = document->getDocumentElement();
    const dom::Element actions = FindChildElement(root, "Actions");
    ApplicationMangler mangler;
    // The context is built on document, which stays owned by this function until the read is over.
    TXmlActionContext context(*document, actions, FindChildElement(root, "Outputs"),
                              FindChildElement(root, "DataSources"), mangler);
    // The caller chooses the class by the object it passes in; the element's name does not choose
    // it here. An InsertAction therefore has to be read into a TInsertSpecification.
    CChildElementIterator children(actions, "*");
    return action.ReadXML(context, children.First());
}

TEST(DmlActions, AutoCommitIsTrueOnlyWhenWrittenExactlyTrue)
{
    // A new action starts with the switch on. Each false below must therefore come from reading
    // the element, and a missing attribute counts as false instead of keeping the default.
    EXPECT_TRUE(TDeleteSpecification().IsAutoCommit());
    // The comparison is exact, letter case included: "true" reads as false and only "True" as
    // true.
    const std::pair<const char*, bool> cases[] = {
        {"<DeleteAction/>", false},
        {"<DeleteAction AutoCommit=\"\"/>", false},
        {"<DeleteAction AutoCommit=\"true\"/>", false},
        {"<DeleteAction AutoCommit=\"FALSE\"/>", false},
        {"<DeleteAction AutoCommit=\"True\"/>", true},
    };
    for (const auto& [xml, expected] : cases) {
        // Each case gets a new action, so a switch read in one case cannot carry over into the
        // next.
        TDeleteSpecification action;
        EXPECT_EQ(ReadElement(xml, action), kAppFileOk) << xml;
        EXPECT_EQ(action.IsAutoCommit(), expected) << xml;
    }
}

TEST(DmlActions, ElementsRoundTripWithTheirKindAndValues)
{
    TUpdateSpecification update;
    // False is the opposite of the default, so finding it again after the round trip shows that it
    // was both written and read.
    update.SetAutoCommit(false);
    update.Tables.emplace_back("Customers");
    update.ValueList.AppendRecord(MakeValue({.name = "City", .value = "<@ARG city>"}));
    // The value holds "]]>", which would end a CDATA section early, and the characters & and <,
    // which plain XML text must escape. It has to come back unchanged. The empty quote is set on
    // purpose, to show that an empty field stays empty and gains no default.
    update.ValueList.AppendRecord(
        MakeValue({.name = "Notes", .value = "a ]]> b & <c>", .quote = "", .include = "true"}));
    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(update, xml);
    EXPECT_NE(xml.find("<UpdateAction"), std::string::npos) << xml;
    // The three kinds share a base, so an update that wrote its element through inherited code
    // could carry another kind's name. These two searches rule that out.
    EXPECT_EQ(xml.find("<DeleteAction"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<InsertAction"), std::string::npos) << xml;
    EXPECT_NE(xml.find("AutoCommit=\"False\""), std::string::npos) << xml;
    // The action comes back through a base pointer. The cast gives null if another kind was made
    // from the element, and the assertion stops the test before read is used.
    auto* read = dynamic_cast<TUpdateSpecification*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->IsAutoCommit());
    CValueArray values;
    read->GetValueList(values);
    // The count is asserted before record 1 is used; a shorter list ends the test here instead of
    // giving a bad index.
    ASSERT_EQ(values.GetCount(), 2u);
    EXPECT_STREQ(values.RecordAt(1)->Value.c_str(), "a ]]> b & <c>");
    EXPECT_STREQ(values.RecordAt(1)->QuoteValue.c_str(), "");
    EXPECT_STREQ(values.RecordAt(1)->IncludeIfEmpty.c_str(), "true");

    // Every child is written, also when empty; an empty list is an empty
    // "ValueList".
    EXPECT_NE(xml.find("<QuoteValue/>"), std::string::npos) << xml;
    // An insert without values is a legal action: its empty list is written and read back, unlike
    // an element that has no ValueList at all, which is refused as corrupt.
    TInsertSpecification empty;
    std::unique_ptr<TQuerySpecification> emptyBack = doc.RoundTrip(empty, xml);
    EXPECT_NE(xml.find("<ValueList/>"), std::string::npos) << xml;
    EXPECT_NE(dynamic_cast<TInsertSpecification*>(emptyBack.get()), nullptr);
}

TEST(DmlActions, ValueListReading)
{
    // A ValueList element is required even if it has no items. Without it the read returns
    // kErrorCorruptStructure.
    TInsertSpecification noList;
    EXPECT_EQ(ReadElement("<InsertAction AutoCommit=\"True\"/>", noList), kErrorCorruptStructure);
    EXPECT_TRUE(noList.IsAutoCommit());  // nothing else of the element was read

    TInsertSpecification action;
    // A name of 200 characters is longer than the field holds. The first 127 are kept and the rest
    // is cut, without an error.
    const std::string longName(200, 'n');
    // The list mixes two usable items with a foreign element between them. Other is skipped and
    // takes no place in the list, so the item named B becomes record 1 and the count is 2.
    const std::string xml =
        "<InsertAction><ValueList>"
        "<ValueItem><Name>" +
        longName +
        "</Name><Value>1</Value></ValueItem>"
        "<Other/>"
        "<ValueItem><Name>B</Name></ValueItem>"
        "</ValueList></InsertAction>";
    EXPECT_EQ(ReadElement(xml, action), kAppFileOk);
    ASSERT_EQ(action.ValueList.GetCount(), 2u);
    EXPECT_EQ(std::string(action.ValueList.RecordAt(0)->Name.c_str()), longName.substr(0, 127));
    // B has only a Name. Its missing children leave empty fields, and QuoteValue is not filled
    // with "true" as it is when an older legacy image is read.
    const ValueRecord& second = *action.ValueList.RecordAt(1);
    EXPECT_TRUE(second.Value.IsEmpty());
    EXPECT_TRUE(second.QuoteValue.IsEmpty());
    EXPECT_TRUE(second.NullValue.IsEmpty());
}

TEST(DmlActions, CloneAndComparison)
{
    TUpdateSpecification update;
    update.SetAutoCommit(false);
    update.ValueList.AppendRecord(MakeValue({.name = "City", .value = "Paris"}));
    // Clone hands over a new object that the caller must delete, so the pointer goes straight into
    // a unique_ptr.
    std::unique_ptr<TQuerySpecification> copy(update.Clone(nullptr));
    // The copy is made through the base interface and has to keep the derived kind; a copy of the
    // base part alone would fail this cast.
    ASSERT_NE(dynamic_cast<TUpdateSpecification*>(copy.get()), nullptr);
    EXPECT_TRUE(copy->IsEqual(update));

    TInsertSpecification a, b;
    a.ValueList.AppendRecord(MakeValue({.name = "City", .value = "Paris"}));
    // The two lists differ only in the letter case of one value, which is enough to make the
    // actions unequal.
    b.ValueList.AppendRecord(MakeValue({.name = "City", .value = "PARIS"}));
    EXPECT_FALSE(a.IsEqual(b));       // letter case counts
    EXPECT_FALSE(a.IsEqual(update));  // another kind

    TDeleteSpecification deletion;
    deletion.SetAutoCommit(false);
    std::unique_ptr<TQuerySpecification> deletionCopy(deletion.Clone(nullptr));
    ASSERT_NE(dynamic_cast<TDeleteSpecification*>(deletionCopy.get()), nullptr);
    EXPECT_TRUE(deletionCopy->IsEqual(deletion));
    // Changing the original after the copy was made shows two things: the copy keeps its own
    // switch, and the comparison takes AutoCommit into account.
    deletion.SetAutoCommit(true);
    EXPECT_FALSE(deletionCopy->IsEqual(deletion));
}

TEST(DmlActions, KindsDescriptionsAndExecutors)
{
    TDeleteSpecification deletion;
    TInsertSpecification insert;
    TUpdateSpecification update;
    // The actions are held by base pointer, so the loop reaches each kind through its virtual
    // methods.
    struct Case {
        TSourceSpecification* action;
        uint32_t code;
        const char* label;
    };
    const Case cases[] = {{&deletion, kActionDelete, "[Delete Action] "},
                          {&insert, kActionInsert, "[Insert Action] "},
                          {&update, kActionUpdate, "[Update Action] "}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.action->GetTypeCode(), c.code);
        // detail starts with a text, so finding it empty afterwards shows that Describe clears it
        // and does not merely leave it alone. The space at the end of each label is part of the
        // expected text.
        CText label, detail("x");
        c.action->Describe(label, detail);
        EXPECT_EQ(S(label), c.label);
        EXPECT_TRUE(detail.IsEmpty());
        // No request or source is needed to make a generator and ask whether it yields rows.
        // Generate is not called on these.
        std::unique_ptr<TQueryGenerator> generator(c.action->CreateGenerator(nullptr, nullptr));
        ASSERT_NE(generator, nullptr) << c.label;
        EXPECT_FALSE(generator->YieldsRows());
    }
    // The loop only shows that some generator is made. The casts below show that each action makes
    // the one of its own kind.
    std::unique_ptr<TQueryGenerator> d(deletion.CreateGenerator(nullptr, nullptr));
    std::unique_ptr<TQueryGenerator> i(insert.CreateGenerator(nullptr, nullptr));
    std::unique_ptr<TQueryGenerator> u(update.CreateGenerator(nullptr, nullptr));
    EXPECT_NE(dynamic_cast<TSQLDeleteGenerator*>(d.get()), nullptr);
    EXPECT_NE(dynamic_cast<TSQLInsertGenerator*>(i.get()), nullptr);
    EXPECT_NE(dynamic_cast<TSQLUpdateGenerator*>(u.get()), nullptr);
}

TEST(DmlActions, ValuePropertiesFollowTheSearchIds)
{
    TInsertSpecification action;
    ColumnInfoRecord column;
    // The dictionary gets two entries for the table Customers: City as a character column, then
    // Total. The same record is filled again for the second, so TableName carries over.
    column.ColumnName.Set("City");
    column.TableName.Set("Customers");
    column.DataType = FourCharCode("vcha");
    action.DataDictionary.Append(column);
    column.ColumnName.Set("Total");
    // This kind marks Total as a computed column, which decides below whether the name of its
    // value can be edited.
    column.DataType = FourCharCode("!CST");
    action.DataDictionary.Append(column);
    dmltest::AddValue(action, {.name = "Customers.City", .value = "Paris"});  // a table column
    dmltest::AddValue(action, {.name = "Total", .value = "1"});               // a computed one
    dmltest::AddValue(action, {.name = "Other", .value = "2"});               // unknown

    // Each visit is kept as a pair of property id and index. The index counts the values from 1.
    std::vector<std::pair<int32_t, int32_t>> visited;
    int32_t id = 0, index = 0;
    // Both calls move id and index in place. The walk also passes the other properties of the
    // action, so only the ids of the value texts are collected.
    for (int32_t r = action.FirstProperty(id, index); r == kPropertyOk; r = action.NextProperty(id, index))
        if (id >= kPropertyValueName && id <= kPropertyValueQuote)
            visited.emplace_back(id, index);
    // The walk finishes one value before going to the next. Value 1 belongs to a table column and
    // is visited without id 70, its name. The computed column and the unknown one are visited with
    // all three ids.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{71, 1}, {72, 1}, {70, 2}, {71, 2},
                                                               {72, 2}, {70, 3}, {71, 3}, {72, 3}};
    EXPECT_EQ(visited, expected);

    CText text("untouched");
    // Index 4 lies past the three values. Reading it still returns kPropertyOk and leaves the text
    // as it was, so a caller cannot tell from the result that nothing was read. Writing to the
    // same index returns kPropertyUnknown.
    EXPECT_EQ(action.GetProperty(text, kPropertyValueValue, 4), kPropertyOk);
    EXPECT_EQ(S(text), "untouched");
    // Of these 150 characters 127 are stored. SetProperty cuts the text to the field and still
    // reports success.
    const CText longText(std::string(150, 'v').c_str());
    EXPECT_EQ(action.SetProperty(&longText, kPropertyValueValue, 2), kPropertyOk);
    EXPECT_EQ(action.GetProperty(text, kPropertyValueValue, 2), kPropertyOk);
    EXPECT_EQ(text.GetCharCount(), 127u);
    EXPECT_EQ(action.SetProperty(&longText, kPropertyValueQuote, 4), kPropertyUnknown);
    // With three values the valid indexes are 1 to 3.
    EXPECT_TRUE(action.IsValidProperty(kPropertyValueName, 3));
    EXPECT_FALSE(action.IsValidProperty(kPropertyValueName, 4));

    TInsertSpecification empty;  // an empty list ends with the Search ids
    // The step limit ends a walk that would otherwise never finish, and the last expectation then
    // reports it as a failure.
    int32_t steps = 0;
    bool valueIds = false;
    // id and index still hold the end of the former walk, so FirstProperty has to set both anew.
    for (int32_t r = empty.FirstProperty(id, index); r == kPropertyOk && steps < 1000;
         r = empty.NextProperty(id, index), ++steps)
        valueIds = valueIds || (id >= kPropertyValueName && id <= kPropertyValueQuote);
    EXPECT_FALSE(valueIds);
    EXPECT_LT(steps, 1000);
}

// ---- Legacy record -------------------------------------------------------

class DmlLegacy : public ::testing::Test {
protected:
    void SetUp() override
    {
        CText name(dir.File("record.bin").c_str());
        // A failed assertion in SetUp keeps the test body from running, so no test works on a
        // stream that did not open.
        ASSERT_EQ(stream.Open(&name, kOpenReadWrite), kDiskFileOk);
    }
    void TearDown() override { stream.Close(); }
    // Writes action's sections; each is read back into back.
    void RoundTrip(TSourceSpecification& action, TSourceSpecification& back)
    {
        uint32_t offset = 0;
        // Entries of an earlier call would otherwise be read again, with offsets that belong to
        // other data.
        map.clear();
        // Writing fills the map with the tag, offset and length of each section, and reading needs
        // nothing more. A failure here leaves only this helper; the calling test goes on.
        ASSERT_EQ(action.WriteBinarySections(&stream, offset, &map), kAppFileOk);
        for (const TSectionMapEntry& entry : map)
            EXPECT_EQ(back.ReadBinarySection(&stream, entry.tag, entry.offset, entry.length), kAppFileOk);
    }
    // Declared before stream and so destroyed after it: the file is closed by the time its
    // directory goes.
    testsupport::TempDir dir;
    TDataFile stream;
    TSectionMap map;
};

TEST_F(DmlLegacy, ValuesThenAutoCommitThenTheSearchItems)
{
    TUpdateSpecification action;
    action.SetAutoCommit(false);
    action.ValueList.AppendRecord(MakeValue({.name = "City", .value = "Paris"}));
    dmltest::AddValue(action, {.name = "Phone", .quote = "false", .null = "true", .include = "true"});
    TUpdateSpecification back;
    RoundTrip(action, back);
    // At least three sections are needed: values, AutoCommit, and one or more search items after
    // them. The assertion also guards the two map entries used below.
    ASSERT_GE(map.size(), 3u);
    EXPECT_EQ(map[0].tag, kSectionValues);
    // The section is a count of 4 bytes followed by one image of fixed size for each value, here
    // two.
    EXPECT_EQ(map[0].length, 4u + 2u * kValueImageSize);
    EXPECT_EQ(map[1].tag, kItemAutoCommit);
    EXPECT_EQ(map[1].length, 4u);
    EXPECT_FALSE(back.IsAutoCommit());
    EXPECT_EQ(Names(back.ValueList), (std::vector<std::string>{"City", "Phone"}));
    EXPECT_STREQ(back.ValueList.RecordAt(1)->NullValue.c_str(), "true");

    // A record without 'cmit' keeps AutoCommit true.
    TDeleteSpecification plain;
    EXPECT_TRUE(plain.IsAutoCommit());
    // Reading without a stream is refused with its own error code, before any data is looked at.
    EXPECT_EQ(plain.ReadBinarySection(nullptr, kItemAutoCommit, 0, 4), kErrorNoStream);
}

TEST_F(DmlLegacy, OlderValueImagesAreWidenedWithQuoteValueTrue)
{
    // Two images of 352 bytes: Name 32 at 0, Value 256 at 32, NullValue 32
    // at 288, IncludeIfEmpty 32 at 320.
    std::vector<unsigned char> item(4 + 2 * 352, 0);
    // The count takes the first 4 bytes with the highest byte first, so a 2 in the last of them
    // means two images.
    item[3] = 2;
    // The position is the count, then whole images, then the field. Field 0 of record 1 starts at
    // 4 + 352 = 356. No NUL is copied: the buffer is filled with zeros, and these end each text
    // shorter than its field.
    auto put = [&](int record, uint32_t at, const std::string& text) {
        std::memcpy(item.data() + 4 + record * 352 + at, text.data(), text.size());
    };
    put(0, 0, "City");
    // The older field has room for 200 characters, but the field it is read into keeps 127, so the
    // end is cut.
    put(0, 32, std::string(200, 'p'));
    put(0, 288, "false");
    put(0, 320, "true");
    put(1, 0, std::string(32, 'N'));  // a full field without its NUL
    CData data;
    data.AssignBytes(item.data(), static_cast<uint32_t>(item.size()));
    // written receives the section's length. It serves as the length to read back and then as the
    // offset of the next section.
    uint32_t written = 0;
    ASSERT_EQ(stream.WriteData(kSectionValues, 0, &written, &data), kDiskFileOk);

    TInsertSpecification action;
    ASSERT_EQ(action.ReadBinarySection(&stream, kSectionValues, 0, written), kAppFileOk);
    ASSERT_EQ(action.ValueList.GetCount(), 2u);
    const ValueRecord& first = *action.ValueList.RecordAt(0);
    EXPECT_STREQ(first.Name.c_str(), "City");
    EXPECT_EQ(std::string(first.Value.c_str()), std::string(127, 'p'));
    EXPECT_STREQ(first.NullValue.c_str(), "false");
    EXPECT_STREQ(first.IncludeIfEmpty.c_str(), "true");
    // The older image has no QuoteValue field, so reading supplies "true" for it.
    EXPECT_STREQ(first.QuoteValue.c_str(), "true");
    EXPECT_EQ(std::string(action.ValueList.RecordAt(1)->Name.c_str()), std::string(32, 'N'));

    // 'cmit' holding 0 reads as false.
    const uint32_t zero = 0;
    // The offset is kept in its own variable because WriteLong puts a new length into written.
    const uint32_t at = written;
    ASSERT_EQ(stream.WriteLong(kItemAutoCommit, at, &written, &zero), kDiskFileOk);
    EXPECT_EQ(action.ReadBinarySection(&stream, kItemAutoCommit, at, 4), kAppFileOk);
    EXPECT_FALSE(action.IsAutoCommit());
}

}  // namespace
