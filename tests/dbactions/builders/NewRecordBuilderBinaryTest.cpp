// The New Record Builder in the legacy binary form: its items written byte
// for byte as the file layout has them (two numbers of a column least
// significant byte first) and read back, older columns widened, items of
// unknown record sizes refused, and a whole file saved and loaded again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "base/DiskFile.h"
#include "dbactions/LegacyItems.h"
#include "support/TempDir.h"
#include "tests/dbactions/builders/NewRecordBuilderFill.h"

namespace {

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::TreeBuilder;
using buildertest::FillInsertBuilder;
using dbactiontest::Array;
using dbactiontest::Item;

using Items = std::vector<std::pair<std::string, std::string>>;

std::string TagText(uint32_t tag)
{
    return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// The image of a column of FillInsertBuilder up to its input fields.
Item ColumnStart(const char* name, const char* fixedValue = "")
{
    return std::move(Item()
                         .Text(name, 128)
                         .Raw("vcha")
                         .Text("people", 128)
                         .Text("dbo", 128)
                         .Text(fixedValue, 128)
                         .Text("Title:", 128)
                         .Big(40));
}

// The text box of FillInsertBuilder: InputVisible, Required, FixedKind,
// InputKind, Scrolling, Width, MaxLength, Height, the two texts, Checked,
// Password.
std::string TextBoxImage()
{
    return ColumnStart("name")
        .Big(1)
        .Big(1)
        .Little(0)
        .Big(kInputText)
        .Big(1)
        .Big(20)       // Width: 00 00 00 14
        .Little(20)    // MaxLength: 14 00 00 00
        .Big(3)
        .Text("Ada", 128)
        .Zeros(128)
        .Big(0)
        .Big(1)
        .bytes;
}

std::string Nul(const std::string& text)
{
    return text + '\0';
}

Items ExpectedItems()
{
    const std::string pickList = ColumnStart("city")
                                     .Big(1)
                                     .Big(0)
                                     .Little(0)
                                     .Big(kInputPickList)
                                     .Zeros(16)
                                     .Zeros(256)
                                     .Zeros(8)
                                     .bytes;
    const std::string checkbox = ColumnStart("member")
                                     .Big(1)
                                     .Big(0)
                                     .Little(0)
                                     .Big(kInputCheckbox)
                                     .Zeros(16)
                                     .Zeros(128)
                                     .Text("Y", 128)
                                     .Big(1)
                                     .Big(0)
                                     .bytes;
    const std::string fixed = ColumnStart("source", "UPPER('web')")
                                  .Big(0)
                                  .Big(0)
                                  .Little(1)  // FixedKind: 01 00 00 00
                                  .Big(kInputText)
                                  .Zeros(16)
                                  .Zeros(256)
                                  .Zeros(8)
                                  .bytes;
    return {
        {"icol", Array({TextBoxImage(), pickList, checkbox, fixed})},
        {"fval", Array({Item().Text("city", 128).Text("Boston", 128).Text("BOS", 128).Big(1).bytes,
                        Item().Text("city", 128).Text("Austin", 128).Text("AUS", 128).Big(0).bytes})},
        {"frmt", Item().Text("1", 128).Zeros(384).Text("#FF0000", 128).bytes},
        {"head", Nul("<H1>New person</H1>")},
        {"foot", Nul("footer")},
        {"resp", Nul("Saved <@ARG name>")},
        {"sbtn", Nul("Save")},
        {"rbtn", Nul("Clear")},
    };
}

class NewRecordBuilderBinary : public dbactiontest::LegacyItemFile {
protected:
    // Writes the builder's items; the tag and bytes of each, in order.
    Items Write(TInsertGroupSpecification& builder)
    {
        end = 0x2000;  // past anything ReadItem wrote
        TSectionMap map;
        EXPECT_EQ(builder.WriteBinarySections(&stream, end, &map), kAppFileOk);
        Items items;
        for (const TSectionMapEntry& entry : map) {
            std::string bytes(entry.length, '\0');
            EXPECT_EQ(stream.SeekAndRead(0, entry.offset, entry.length, bytes.data()), kDiskFileOk);
            items.emplace_back(TagText(entry.tag), bytes);
        }
        written = map;
        return items;
    }
    void ReadWritten(TInsertGroupSpecification& builder)
    {
        for (const TSectionMapEntry& entry : written)
            ASSERT_EQ(builder.ReadBinarySection(&stream, entry.tag, entry.offset, entry.length),
                      kAppFileOk)
                << TagText(entry.tag);
    }

    TSectionMap written;
};

TEST_F(NewRecordBuilderBinary, ItemsAreWrittenInTheFileLayoutAndReadBackIdentical)
{
    TInsertGroupSpecification builder;
    FillInsertBuilder(builder);
    const Items items = Write(builder);
    const Items expected = ExpectedItems();
    ASSERT_GE(items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(items[i].first, expected[i].first) << i;
        EXPECT_EQ(items[i].second, expected[i].second) << expected[i].first;
    }

    TInsertGroupSpecification back;
    ReadWritten(back);
    EXPECT_TRUE(back.IsEqual(builder));
    EXPECT_TRUE(builder.IsEqual(back));
    const InsertColumnInfoRecord& box = *back.InsertColumns.ElementAt(0);
    EXPECT_EQ(box.MaxLength, 20u);
    EXPECT_EQ(box.Width, 20u);
    EXPECT_EQ(back.InsertColumns.ElementAt(3)->FixedKind, 1u);
    EXPECT_EQ(back.FieldValues.ElementAt(0)->Selected, 1u);
    EXPECT_EQ(Write(back), items);
}

TEST_F(NewRecordBuilderBinary, NewBuilderWritesEmptyArraysAZeroFormatAndNoTexts)
{
    TInsertGroupSpecification builder;
    const Items items = Write(builder);
    ASSERT_GE(items.size(), 3u);
    const Items own(items.begin(), items.begin() + 3);
    EXPECT_EQ(own, (Items{{"icol", Array({})}, {"fval", Array({})},
                          {"frmt", std::string(640, '\0')}}));
    for (size_t i = 3; i < items.size(); ++i)
        for (const char* text : {"head", "foot", "resp", "sbtn", "rbtn"})
            EXPECT_NE(items[i].first, text);
}

TEST_F(NewRecordBuilderBinary, ColumnsOfTheOlderLayoutReadWithPasswordZero)
{
    const std::string older = TextBoxImage().substr(0, 940);
    TInsertGroupSpecification builder;
    ASSERT_EQ(ReadItem(builder, "icol", Array({older, older})), kAppFileOk);
    ASSERT_EQ(builder.InsertColumns.GetCount(), 2u);
    const InsertColumnInfoRecord& r = *builder.InsertColumns.ElementAt(1);
    EXPECT_EQ(r.Password, 0u);
    EXPECT_EQ(r.Checked, 0u);
    EXPECT_EQ(r.MaxLength, 20u);
    EXPECT_EQ(r.Height, 3u);
    EXPECT_EQ(r.Required, 1u);
    EXPECT_STREQ(r.DefaultValue.c_str(), "Ada");
    EXPECT_STREQ(r.FieldTitle.c_str(), "Title:");
}

TEST_F(NewRecordBuilderBinary, BadItemsAndStreamsChangeNothing)
{
    TInsertGroupSpecification builder;
    builder.HeaderOutput = "kept";
    builder.PageFormat.CellPadding.Set("4");
    // Records of a size no version wrote would be columns nobody designed.
    EXPECT_EQ(ReadItem(builder, "icol", Array({std::string(900, 'x')})), kErrorCorruptStructure);
    EXPECT_EQ(ReadItem(builder, "fval", Array({std::string(390, 'x')})), kErrorCorruptStructure);
    EXPECT_NE(ReadItem(builder, "fval", Item().Big(5).Zeros(388).bytes), kAppFileOk);
    EXPECT_NE(builder.ReadBinarySection(&stream, FourCharCode("head"), end, 10), kAppFileOk);
    EXPECT_EQ(builder.InsertColumns.GetCount() + builder.FieldValues.GetCount(), 0u);
    EXPECT_STREQ(builder.HeaderOutput.GetString(), "kept");

    // A short page format replaces only its own bytes; texts stay bounded.
    ASSERT_EQ(ReadItem(builder, "frmt", std::string(130, 'b')), kAppFileOk);
    EXPECT_EQ(std::string(builder.PageFormat.Border.c_str()), std::string(127, 'b'));
    EXPECT_STREQ(builder.PageFormat.CellPadding.c_str(), "4");

    EXPECT_EQ(builder.ReadBinarySection(nullptr, FourCharCode("icol"), 0, 4), kErrorNoStream);
    TSectionMap map;
    uint32_t offset = 0;
    EXPECT_EQ(builder.WriteBinarySections(nullptr, offset, &map), kDiskFileFailure);
    EXPECT_TRUE(map.empty());
}

TEST(NewRecordBuilderBinaryFile, SaveAndReloadKeepTheBuilderAndItsContainer)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionNewRecordBuilder, "NewPerson");
    tree.Add(node, kActionContainer, "NewPersonBox");
    FillInsertBuilder(dynamic_cast<TInsertGroupSpecification&>(*node->Action));
    tree.GiveTo(original);
    const std::string path = dir.File("new.zaf");
    ASSERT_EQ(Save(original, path, false), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    TQuerySpecification* back = loaded->FindAction(CText("NewPerson"), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsEqual(*original.FindAction(CText("NewPerson"), nullptr)));
}

}  // namespace
