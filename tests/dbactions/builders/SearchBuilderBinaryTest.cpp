// The Search Builder in the legacy binary form: its items written byte for
// byte as the file layout has them and read back, records of older
// versions widened, items of unknown record sizes refused, and a whole file
// saved and loaded again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "base/DiskFile.h"
#include "dbactions/LegacyItems.h"
#include "dbactions/builders/SearchBuilderAction.h"
#include "support/TempDir.h"
#include "tests/dbactions/builders/SearchBuilderFill.h"

namespace {

using dbactiontest::Array;
using dbactiontest::Item;
using appfiletest::Load;
using appfiletest::Save;
using appfiletest::TreeBuilder;
using buildertest::FillBuilder;

// The first letter of a tag sits in its highest byte, so shifting by 24, 16, 8 and 0 gives the
// letters in reading order: 0x6A6F696E becomes "join". The expected lists can then name tags as
// plain text.
std::string TagText(uint32_t tag)
{
    return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// ---- The builder of the round trip and the images it must give ----

Item DescriptionImage(const char* name)
{
    // The description that opens the search, list and details column records alike. Four texts of
    // 128 bytes and three values of four make 524 bytes, so the fields peculiar to each record
    // begin at offset 524. The values repeat those Describe sets in SearchBuilderFill.h and have
    // to change together with them.
    return std::move(Item()
                         .Text(name, 128)
                         .Raw("vcha")
                         .Text("people", 128)
                         .Text("dbo", 128)
                         .Text("Name:", 128)
                         .Big(40)
                         .Big(1));
}

// The image is 640 bytes: the border at 0, the spacing at 128, then 256 bytes that FillBuilder
// leaves zero, and the color at 512.
std::string PageFormat(const char* border, const char* spacing, const char* color)
{
    return Item().Text(border, 128).Text(spacing, 128).Zeros(256).Text(color, 128).bytes;
}

// The closing NUL belongs to the item and counts in its length, so "sf" takes three bytes.
std::string Nul(const std::string& text)
{
    return text + '\0';
}

// The builder's own items of FillBuilder, in the order they are written.
std::vector<std::pair<std::string, std::string>> ExpectedItems()
{
    // Both joins share these 512 bytes of names. The join type follows at 512 and LegacyText at
    // 516, and only the end differs: one byte for SelfJoin and one of padding in the list join, a
    // four-byte number in the details join.
    const std::string joinNames =
        Item().Text("id", 128).Text("people", 128).Text("person", 128).Text("pets", 128).bytes;
    // Five texts and Selected come to 5 x 128 + 4 = 644 bytes.
    const std::string fieldValue = Item()
                                       .Text("city", 128)
                                       .Text("people", 128)
                                       .Text("dbo", 128)
                                       .Text("Boston", 128)
                                       .Text("BOS", 128)
                                       .Big(1)
                                       .bytes;
    std::string detailValue = fieldValue;
    // Name is the fourth text, so it starts at 3 x 128 = 384. Both names have six letters, which
    // leaves the padding and every later offset as they were.
    detailValue.replace(384, 6, "Austin");
    // The order is part of what is tested, and the older-record test picks its records out by
    // position (1, 2 and 6). An array item is a four-byte count followed by the records; no record
    // size is stored. Numbers go high byte first except MaxLength, which goes low byte first.
    return {
        // The list joins in the 646-byte image, SelfJoin the byte at 644.
        {"join", Array({Item().Raw(joinNames).Raw(" *= ").Text("kept", 128).Raw("\1").Zeros(1)
                            .bytes})},
        {"dltj", Array({Item().Raw(joinNames).Raw("iseq").Text("kept", 128).Big(1).bytes})},
        {"scit", Array({DescriptionImage("name")
                            .Big(1)
                            .Big(2)
                            .Text("fixed", 128)
                            .Big(kInputText)
                            .Big(1)
                            .Big(20)
                            .Little(20)  // MaxLength: 14 00 00 00
                            .Big(3)
                            .Text("Ada", 128)
                            .Text("Y", 128)
                            .Big(1)
                            .Big(1)
                            .Raw("swth")
                            .Big(1)
                            .Big(1)
                            .bytes})},
        {"sfvt", Array({fieldValue})},
        {"lcit", Array({DescriptionImage("photo")
                            .Raw("imgf")
                            .Text("/img/", 128)
                            .Raw("ncom")
                            .Text("2", 32)
                            .Big(1)
                            .bytes})},
        {"lsrt", Array({Item().Text("name", 128).Text("people", 128).Text("dbo", 128).Big(2)
                            .bytes})},
        {"dcit", Array({DescriptionImage("notes")
                            .Big(1)
                            .Big(kInputText)
                            .Big(1)
                            .Big(60)
                            .Little(0x01020304)
                            .Big(5)
                            .Text("none", 128)
                            .Text("on", 128)
                            .Big(1)
                            .Big(1)
                            .Raw("ntxt")
                            .Text("/i/", 128)
                            .Raw("cnco")
                            .Text("3", 32)
                            .Big(1)
                            .Big(1)
                            .Big(1)
                            .bytes})},
        {"dfvt", Array({detailValue})},
        {"schd", Nul("<H1>Find</H1>")},
        {"scft", Nul("sf")},
        {"snre", Nul("none found")},
        {"lchd", Nul("lh")},
        {"lcft", Nul("lf")},
        {"dchd", Nul("dh")},
        {"dcft", Nul("df")},
        {"delh", Nul("gone")},
        {"updh", Nul("saved")},
        {"spgf", PageFormat("1", "", "")},
        {"lpgf", PageFormat("", "2", "")},
        {"dpgf", PageFormat("", "", "#FF0000")},
        {"mrow", Nul("[arg:max]")},
        {"mpgs", Item().Big(1).bytes},
        {"adel", Item().Big(1).bytes},
        {"dtbl", Nul("people")},
        {"fbtn", Nul("Find")},
        {"srbn", Nul("Clear")},
        {"sbtn", Nul("Save")},
        {"drbn", Nul("Undo")},
        {"dbtn", Nul("Delete")},
    };
}

// Write keeps the section map of its items and ReadWritten goes by that map, so a test has to
// write before it reads back. The stream and its end position come from the base fixture and are
// shared with ReadItem.
class SearchBuilderBinary : public dbactiontest::LegacyItemFile {
protected:
    // Writes the builder's items; the tag and bytes of each, in order.
    std::vector<std::pair<std::string, std::string>> Write(TSearchGroupSpecification& builder)
    {
        // Setting the same start each time also makes the offsets of a second Write independent of
        // the first.
        end = 0x1000;  // past anything ReadItem wrote
        TSectionMap map;
        EXPECT_EQ(builder.WriteBinarySections(&stream, end, &map), kAppFileOk);
        std::vector<std::pair<std::string, std::string>> items;
        for (const TSectionMapEntry& entry : map) {
            // The buffer takes the full length the map gives, including a text's closing NUL, so a
            // wrong length in the map shows up as a difference in the bytes.
            std::string bytes(entry.length, '\0');
            EXPECT_EQ(stream.SeekAndRead(0, entry.offset, entry.length, bytes.data()), kDiskFileOk);
            items.emplace_back(TagText(entry.tag), bytes);
        }
        written = map;
        return items;
    }

    // Reads back every item Write wrote.
    void ReadWritten(TSearchGroupSpecification& builder)
    {
        // A failed assertion leaves only this helper, not the test that called it; the tag in the
        // message tells which item was refused, and the test's own comparisons still run.
        for (const TSectionMapEntry& entry : written)
            ASSERT_EQ(builder.ReadBinarySection(&stream, entry.tag, entry.offset, entry.length),
                      kAppFileOk)
                << TagText(entry.tag);
    }

    // The map of the latest Write, with offsets counted from the start of the stream; empty until
    // Write has run.
    TSectionMap written;
};

TEST_F(SearchBuilderBinary, ItemsAreWrittenInTheFileLayoutAndReadBackIdentical)
{
    TSearchGroupSpecification builder;
    FillBuilder(builder);
    auto items = Write(builder);
    const auto expected = ExpectedItems();
    // More items than expected are allowed because the base parts write theirs after the builder's
    // own. Fewer must stop the test here, since the loop indexes items by the length of the
    // expected list.
    ASSERT_GE(items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(items[i].first, expected[i].first) << i;
        EXPECT_EQ(items[i].second, expected[i].second) << expected[i].first;
    }

    TSearchGroupSpecification back;
    ReadWritten(back);
    // Asked from both sides, so that a comparison which overlooks a difference in one direction is
    // caught by the other.
    EXPECT_TRUE(back.IsEqual(builder));
    EXPECT_TRUE(builder.IsEqual(back));
    // What the comparison passes over survives as well.
    EXPECT_STREQ(back.ListJoins.ElementAt(0)->LegacyText.c_str(), "kept");
    EXPECT_EQ(back.SearchFieldValues.ElementAt(0)->Selected, 1u);
    EXPECT_EQ(back.SearchColumns.ElementAt(0)->MaxLength, 20u);
    EXPECT_EQ(back.DetailColumns.ElementAt(0)->MaxLength, 0x01020304u);
    EXPECT_EQ(back.ListJoins.ElementAt(0)->SelfJoin, 1u);
    EXPECT_EQ(back.DetailJoins.ElementAt(0)->SelfJoin, 1u);
    // Written again, the bytes are the same.
    auto again = Write(back);
    // Comparing bytes, tags and order also covers fields that IsEqual passes over and that are not
    // checked one by one above.
    EXPECT_EQ(again, items);
}

TEST_F(SearchBuilderBinary, NewBuilderWritesEmptyArraysZeroFormatsAndNoTexts)
{
    TSearchGroupSpecification builder;
    auto items = Write(builder);
    // Thirteen items come without any text set: eight arrays, three page formats and the two
    // numbers mpgs and adel.
    std::vector<std::pair<std::string, std::string>> own(items.begin(), items.begin() + 13);
    // Four zero bytes serve twice below: as the count of an array without records and as the
    // number zero.
    const std::string empty = Item().Big(0).bytes;
    const std::string zeroFormat(640, '\0');
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"join", empty},      {"dltj", empty},      {"scit", empty},      {"sfvt", empty},
        {"lcit", empty},      {"lsrt", empty},      {"dcit", empty},      {"dfvt", empty},
        {"spgf", zeroFormat}, {"lpgf", zeroFormat}, {"dpgf", zeroFormat}, {"mpgs", empty},
        {"adel", empty}};
    EXPECT_EQ(own, expected);
    // What follows belongs to the data-source part and the action base.
    for (size_t i = own.size(); i < items.size(); ++i)
        for (const auto& [tag, bytes] : ExpectedItems())
            EXPECT_NE(items[i].first, tag);

    TSearchGroupSpecification back;
    ReadWritten(back);
    EXPECT_TRUE(back.IsEqual(builder));
}

// Records of older versions, each alone in an item, and what they become.
TEST_F(SearchBuilderBinary, OlderRecordsAreWidenedToTheCurrentLayout)
{
    // A case holds one bare record without the count, and the check to run on the builder that has
    // read it.
    struct Case {
        const char* what;
        const char* tag;
        std::string record;
        std::function<void(const TSearchGroupSpecification&)> check;
    };
    // Skipping four bytes drops the array count and leaves the single record. The numbers in the
    // names are the record sizes: 956 is 524 for the description and 432 for the search fields.
    const std::string search956 = ExpectedItems()[2].second.substr(4);
    const std::string detail992 = ExpectedItems()[6].second.substr(4);
    const std::string join648 = ExpectedItems()[1].second.substr(4);
    // Older records are made by cutting current ones. The first 952 bytes of a search column lack
    // Password; the first 984 of a details column lack Password and Required, four bytes each. A
    // join of 646 bytes ends in one byte of SelfJoin and one of padding. Its two closing bytes are
    // built with an explicit length, as a plain literal would end at the NUL.
    const Case cases[] = {
        {"search column without Password", "scit", search956.substr(0, 952),
         [](const TSearchGroupSpecification& b) {
             const SearchColumnInfoRecord& r = *b.SearchColumns.ElementAt(0);
             EXPECT_EQ(r.Password, 0u);
             EXPECT_EQ(r.Required, 1u);
             EXPECT_EQ(r.Operator, FourCharCode("swth"));
             EXPECT_EQ(r.MaxLength, 20u);
             EXPECT_STREQ(r.Column.FieldTitle.c_str(), "Name:");
         }},
        {"details column without Password and Required", "dcit", detail992.substr(0, 984),
         [](const TSearchGroupSpecification& b) {
             const DetailColumnInfoRecord& r = *b.DetailColumns.ElementAt(0);
             EXPECT_EQ(r.Password, 0u);
             EXPECT_EQ(r.Required, 0u);
             EXPECT_EQ(r.LineBreaks, 1u);
             EXPECT_EQ(r.DisplayFormat, FourCharCode("cnco"));
             EXPECT_STREQ(r.Decimals.bytes, "3");
         }},
        {"details join in the 646-byte image", "dltj",
         join648.substr(0, 644) + std::string("\1\0", 2),
         [](const TSearchGroupSpecification& b) {
             const JoinInfoRecord& r = *b.DetailJoins.ElementAt(0);
             EXPECT_EQ(r.SelfJoin, 1u);
             EXPECT_EQ(r.JoinType, kJoinEqual);
             EXPECT_STREQ(r.SecondTable.c_str(), "pets");
             EXPECT_STREQ(r.LegacyText.c_str(), "kept");
         }},
        {"list join without self join", "join",
         join648.substr(0, 512) + " =* " + join648.substr(516, 128) + std::string(2, '\0'),
         [](const TSearchGroupSpecification& b) {
             const JoinInfoRecord& r = *b.ListJoins.ElementAt(0);
             EXPECT_EQ(r.SelfJoin, 0u);
             EXPECT_EQ(r.JoinType, kJoinRightOuter);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSearchGroupSpecification builder;
        // Two copies make the reader work out the record size from length and count: an item of 4
        // + 2 x 952 = 1908 bytes holding two records gives 952. Taking the current 956 instead
        // would run past the end of the item.
        ASSERT_EQ(ReadItem(builder, c.tag, Array({c.record, c.record})), kAppFileOk);
        c.check(builder);
    }
}

// The refused sizes lie close to real ones. A details column of 988 bytes would have Password but
// no Required, which falls between the accepted 984 and 992; a sort record of 384 lacks its
// direction, 388 being the full size.
TEST_F(SearchBuilderBinary, ItemsOfUnknownRecordSizesAndFailedReadsChangeNothing)
{
    TSearchGroupSpecification builder;
    // Values other than the defaults, so that a failed read which clears or overwrites them is
    // noticed at the end.
    builder.MaxRows = "10";
    builder.MultiPage = 1;
    // Records of a size no version wrote would be read as columns and items
    // the designer never made.
    for (const auto& [tag, size] : std::vector<std::pair<const char*, size_t>>{
             {"scit", 950}, {"dcit", 988}, {"lcit", 690}, {"lsrt", 384}, {"sfvt", 640},
             {"dfvt", 648}, {"join", 600}, {"dltj", 700}})
        EXPECT_EQ(ReadItem(builder, tag, Array({std::string(size, 'x')})), kErrorCorruptStructure)
            << tag;
    // A count the item cannot hold; a short number; a text past the end.
    EXPECT_NE(ReadItem(builder, "lsrt", Item().Big(9).Zeros(388).bytes), kAppFileOk);
    EXPECT_NE(ReadItem(builder, "mpgs", "\0"), kAppFileOk);
    EXPECT_NE(builder.ReadBinarySection(&stream, FourCharCode("mrow"), end, 10), kAppFileOk);
    // The counts are unsigned, so a sum of zero means that each of the eight arrays is still
    // empty.
    EXPECT_EQ(builder.SearchColumns.GetCount() + builder.DetailColumns.GetCount() +
                  builder.ListColumns.GetCount() + builder.SortColumns.GetCount() +
                  builder.SearchFieldValues.GetCount() + builder.DetailFieldValues.GetCount() +
                  builder.ListJoins.GetCount() + builder.DetailJoins.GetCount(),
              0u);
    EXPECT_EQ(builder.MultiPage, 1u);
    EXPECT_STREQ(builder.MaxRows.GetString(), "10");

    // Without a stream the reader and the writer answer with different codes. The writer must also
    // leave map and offset alone, or the map would list items that were never written.
    EXPECT_EQ(builder.ReadBinarySection(nullptr, FourCharCode("scit"), 0, 4), kErrorNoStream);
    TSectionMap map;
    uint32_t offset = 0;
    EXPECT_EQ(builder.WriteBinarySections(nullptr, offset, &map), kDiskFileFailure);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(offset, 0u);
}

TEST_F(SearchBuilderBinary, RecordTextsWithoutTheirNulAndShortPageFormatsStayBounded)
{
    TSearchGroupSpecification builder;
    // BorderColor lies at offset 512, beyond the 200 bytes read below, so it has to keep this
    // value.
    builder.SearchPageFormat.BorderColor.Set("blue");
    // 200 bytes replace the first 200 of the record; the rest keeps its bytes.
    ASSERT_EQ(ReadItem(builder, "spgf", std::string(128, 'b') + Item().Text("7", 72).bytes),
              kAppFileOk);
    // All 128 bytes of the field were filled without a NUL. The last one is given up for the
    // terminator, which leaves 127 letters; otherwise the text would run on into CellSpacing.
    EXPECT_EQ(std::string(builder.SearchPageFormat.Border.c_str()), std::string(127, 'b'));
    EXPECT_STREQ(builder.SearchPageFormat.CellSpacing.c_str(), "7");
    EXPECT_STREQ(builder.SearchPageFormat.BorderColor.c_str(), "blue");

    // The 384 letters fill the three names of a sort record completely, with the direction right
    // behind them. An unterminated name would read on through its neighbours.
    std::string sort = Item().Raw(std::string(384, 's')).Big(2).bytes;
    ASSERT_EQ(ReadItem(builder, "lsrt", Array({sort})), kAppFileOk);
    const SortColumnInfoRecord& r = *builder.SortColumns.ElementAt(0);
    EXPECT_EQ(std::string(r.ColumnName.c_str()), std::string(127, 's'));
    EXPECT_EQ(std::string(r.TableOwner.c_str()), std::string(127, 's'));
    EXPECT_EQ(r.Direction, kSortDescending);
}

// A whole application file in the chunk form keeps the builder and its
// container.
TEST(SearchBuilderBinaryFile, SaveAndReloadKeepTheBuilder)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionSearchBuilder, "People");
    tree.Add(node, kActionContainer, "PeopleBox");
    // The cast to a reference throws if the tree made some other action, so the test cannot go on
    // with the wrong type.
    auto& builder = dynamic_cast<TSearchGroupSpecification&>(*node->Action);
    FillBuilder(builder);
    tree.GiveTo(original);
    const std::string path = dir.File("people.zaf");
    // The false selects the chunk form; the XML test leaves this argument out.
    ASSERT_EQ(Save(original, path, false), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    // Loading can hand back a file and still have recorded errors in the request, so both are
    // looked at.
    EXPECT_EQ(request.GetErrorCount(), 0u);
    TQuerySpecification* back = loaded->FindAction(CText("People"), nullptr);
    ASSERT_NE(back, nullptr);
    // The original is fetched from its file by name, the same way as the loaded action, since the
    // tree has been given over to the file.
    EXPECT_TRUE(back->IsEqual(*original.FindAction(CText("People"), nullptr)));
    ASSERT_NE(back->GetNode()->FirstChild, nullptr);
    EXPECT_TRUE(back->GetNode()->FirstChild->Action->IsContainer());
}

}  // namespace
