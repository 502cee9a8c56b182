// The Search action in the legacy binary form: items laid out byte by byte
// as files of the current and of older versions hold them, read into the
// model; refused criteria items; and whole files saved and read again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "base/DiskFile.h"
#include "dbactions/LegacyItems.h"
#include "dbactions/SearchAction.h"
#include "support/TempDir.h"

namespace {

using dbactiontest::Array;
using dbactiontest::Item;
using appfiletest::Load;
using appfiletest::Save;
using appfiletest::TreeBuilder;

// Reads up to the first NUL, so the padding of a fixed-width field does not show in comparisons.
std::string S(const TRecordText& field)
{
    return field.c_str();
}

// Takes the counted length instead, so a NUL inside the text would be kept and would show up in a
// comparison.
std::string S(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// Eight texts of 128 bytes make 1024. The table, null value and include-if-empty texts are fixed,
// and the quote text comes last, so cutting the record to 896 bytes removes exactly that one.
std::string Criterion1024(const char* conjunction, const char* op, const char* column,
                          const char* value, const char* quote)
{
    return Item()
        .Text(conjunction, 128)
        .Text(op, 128)
        .Text(column, 128)
        .Text("orders", 128)
        .Text(value, 128)
        .Text("none", 128)
        .Text("false", 128)
        .Text(quote, 128)
        .bytes;
}

// A join record of the current version: four texts, the operator as the
// writer held it in memory (least significant byte first), a text, the skip
// flag and one padding byte.
std::string Join646(const char* first, const char* second, const std::string& op)
{
    // 4 x 128 + 4 + 128 + 2 = 646 bytes. Raw adds no padding, so op must be exactly four bytes or
    // everything after it shifts.
    return Item()
        .Text(first, 128)
        .Text("orders", 128)
        .Text(second, 128)
        .Text("items", 128)
        .Raw(op)
        .Text("", 128)
        .Zeros(2)
        .bytes;
}

// Reverses the reading order of a four-character code: a code spelled "abcd" is laid out as
// "dcba".
std::string LittleEndian(uint32_t code)
{
    return Item().Little(code).bytes;
}

// orders.id joined to items.order_id: left outer, right outer, equal.
void AppendJoinsOfEveryType(TSearchSpecification& action)
{
    // The order matters: the tests compare these joins by position with the records they lay out
    // or load.
    for (uint32_t type : {kJoinLeftOuter, kJoinRightOuter, kJoinEqual}) {
        JoinCriteriaRecord join;
        join.FirstColumn.Set("id");
        join.FirstTable.Set("orders");
        join.SecondColumn.Set("order_id");
        join.SecondTable.Set("items");
        join.JoinType = type;
        action.JoinCriteria.Append(join);
    }
}

using SearchBinary = dbactiontest::LegacyItemFile;

// Feeds one item per tag into a single action, builds the same model by hand and compares the two.
TEST_F(SearchBinary, CurrentItemsOfEveryTagReadIntoTheModel)
{
    TSearchSpecification read;
    // Lists of texts and row texts end in NULs, so their lengths are given explicitly:
    // "sales.orders" and "items" with their NULs take 13 + 6 = 19 bytes. The second criterion
    // holds only a conjunction. The third join has its operator in reading order, unlike the two
    // before it, and must still come out as an equal join.
    const std::vector<std::pair<const char*, std::string>> items = {
        {"tabl", Item().Big(2).Raw(std::string("sales.orders\0items\0", 19)).bytes},
        {"cols", Array({Item()
                            .Text("amount", 128)
                            .Text("orders", 128)
                            .Raw("vcha")
                            .Raw("\1\2\3\0")
                            .Big(7)
                            .Text("id", 128)
                            .Text("items", 128)
                            .bytes})},
        {"slct",
         Array({Item().Text("SUM(amount)", 128).Text("orders", 128).Text("total", 128).bytes})},
        {"crit", Array({Criterion1024("and ", "gthn", "amount", "[arg:min]", "false"),
                        Item().Text("or  ", 128).Zeros(896).bytes})},
        {"join", Array({Join646("id", "order_id", LittleEndian(kJoinLeftOuter)),
                        Join646("id", "order_id", LittleEndian(kJoinRightOuter)),
                        Join646("id", "order_id", "iseq")})},
        {"ordr", Array({Item().Text("1", 128).Text("sales.orders", 128).Text("true", 128).bytes})},
        {"grup", Array({Item().Text("region", 128).Text("orders", 128).bytes})},
        {"have", Array({Criterion1024("and ", "lteq", "SUM(amount)", "100", "true")})},
        {"maxm", std::string("50\0", 3)},
        {"totr", Item().Big(1).bytes},
        {"rdro", Item().Big(1).bytes},
        {"strr", std::string("[arg:start]\0", 12)},
    };
    // The items land one after another in the same scratch file, so each is read from its own
    // offset. The first failure ends the test and names its tag.
    for (const auto& [tag, bytes] : items)
        ASSERT_EQ(ReadItem(read, tag, bytes), kAppFileOk) << tag;

    TSearchSpecification expected;
    expected.Tables = {CText("sales.orders"), CText("items")};
    ColumnInfoRecord column;
    column.ColumnName.Set("amount");
    column.TableName.Set("orders");
    column.DataType = FourCharCode("vcha");
    // Big(7) in the item, most significant byte first.
    column.ColumnType = 7;
    column.RefColumn.Set("id");
    column.RefTable.Set("items");
    expected.DataDictionary.Append(column);
    SearchColumnRecord select;
    select.ColumnName.Set("SUM(amount)");
    select.TableName.Set("orders");
    select.ColumnAlias.Set("total");
    expected.SearchColumns.Append(select);
    // Filled once here and changed further down for the having criterion.
    CriteriaRecord criterion;
    // The first pair is spelled out to give the list its element type. All eight texts are set, in
    // the order the record holds them.
    for (auto [field, text] :
         {std::pair{&criterion.Conjunction, "and "}, {&criterion.Operator, "gthn"},
          {&criterion.ColumnName, "amount"}, {&criterion.TableName, "orders"},
          {&criterion.Value, "[arg:min]"}, {&criterion.NullValue, "none"},
          {&criterion.IncludeIfEmpty, "false"}, {&criterion.QuoteValue, "false"}})
        field->Set(text);
    expected.Criteria.Append(criterion);
    // Stands for the record of "or  " followed by 896 zero bytes: all texts but the conjunction
    // stay empty.
    CriteriaRecord separator;
    separator.Conjunction.Set("or  ");
    expected.Criteria.Append(separator);
    AppendJoinsOfEveryType(expected);
    OrderInfoRecord order;
    order.ColumnName.Set("1");
    order.TableName.Set("sales.orders");
    order.Ascending.Set("true");
    expected.OrderColumns.Append(order);
    ColumnReferenceRecord group;
    group.ColumnName.Set("region");
    group.TableName.Set("orders");
    expected.GroupColumns.Append(group);
    // Only the four texts that differ are set again; conjunction, table, null value and
    // include-if-empty carry over. This relies on Append having stored a copy, or the criterion
    // appended earlier would change as well.
    criterion.Operator.Set("lteq");
    criterion.ColumnName.Set("SUM(amount)");
    criterion.Value.Set("100");
    criterion.QuoteValue.Set("true");
    expected.HavingCriteria.Append(criterion);
    expected.MaxRows = "50";
    expected.StartRow = "[arg:start]";
    // The totr and rdro items each hold the number one in four bytes.
    expected.TotalRows = 1;
    expected.DistinctRows = 1;

    EXPECT_TRUE(expected.IsEqual(read));
    // What the comparison passes over.
    const ColumnInfoRecord& readColumn = *read.DataDictionary.ElementAt(0);
    // These are the raw bytes that follow the data type in the column record, kept in file order.
    EXPECT_EQ(std::memcmp(readColumn.LegacyFlags, "\1\2\3", 3), 0);
    // The join records end in two zero bytes, so the flag must read as unset.
    EXPECT_EQ(read.JoinCriteria.ElementAt(0)->LegacyFlag, 0);
}

// Records of older versions, each alone in an item, and what they become.
TEST_F(SearchBinary, OlderRecordsAreWidenedToTheCurrentLayout)
{
    // Longer than the 32 bytes of the other old text fields but well within the value's 256, so a
    // reader that took the value for a 32-byte field would cut it. One check refers to this
    // string, so it must outlive the cases.
    const std::string value40(40, 'v');
    // The tag picks the reader, the record is the item's only one, and check looks at the first
    // element of the array it fills.
    struct Case {
        const char* what;
        const char* tag;
        std::string record;
        std::function<void(const TSearchSpecification&)> check;
    };
    // An item stores a count but no record size, so the size has to follow from the item's length:
    // a 448-byte criterion arrives as 452 bytes, 4 for the count and 448 for one record. The field
    // widths must therefore add up to the size named in each case, such as 6 x 32 + 256 = 448 for
    // the criterion and 4 x 32 + 4 + 32 + 4 = 168 for a join.
    const Case cases[] = {
        {"select, 96 bytes", "slct", Item().Text("price", 32).Text("items", 32).Text("p", 32).bytes,
         [](const TSearchSpecification& a) {
             // Joined into one string, the three texts show at once whether any of them ran into
             // its neighbour.
             const SearchColumnRecord& r = *a.SearchColumns.ElementAt(0);
             EXPECT_EQ(S(r.ColumnName) + S(r.TableName) + S(r.ColumnAlias), "priceitemsp");
         }},
        {"select, shorter than its three texts", "slct",
         Item().Text("price", 32).Raw("items").bytes,
         [](const TSearchSpecification& a) {
             // The record is 32 + 5 = 37 bytes long: the second text starts at 32 and ends with
             // the record, and the third would start at 64, past the end, so it must be empty.
             const SearchColumnRecord& r = *a.SearchColumns.ElementAt(0);
             EXPECT_EQ(S(r.ColumnName), "price");
             EXPECT_EQ(S(r.TableName), "items");  // cut at the record's end
             EXPECT_EQ(S(r.ColumnAlias), "");
         }},
        {"order, 96 bytes", "ordr", Item().Text("2", 32).Text("items", 32).Text("false", 32).bytes,
         [](const TSearchSpecification& a) {
             // The last of three 32-byte texts, so a wrong width for either text before it would
             // show here.
             EXPECT_EQ(S(a.OrderColumns.ElementAt(0)->Ascending), "false");
         }},
        {"group, 64 bytes", "grup", Item().Text("region", 32).Text("orders", 32).bytes,
         [](const TSearchSpecification& a) {
             EXPECT_EQ(S(a.GroupColumns.ElementAt(0)->TableName), "orders");
         }},
        {"column, 140 bytes", "cols",
         Item()
             .Text("price", 32)
             .Text("items", 32)
             .Raw("deci")
             .Raw("\7\0\0\0")
             .Big(9)
             .Text("ref", 32)
             .Text("refs", 32)
             .bytes,
         [](const TSearchSpecification& a) {
             // 32 + 32 + 4 + 4 + 4 + 32 + 32 = 140 bytes. The type, flags and number sit between
             // the texts at the same sizes as in the current record; only the texts are narrower.
             const ColumnInfoRecord& r = *a.DataDictionary.ElementAt(0);
             EXPECT_EQ(r.DataType, FourCharCode("deci"));
             EXPECT_EQ(r.ColumnType, 9u);
             EXPECT_EQ(r.LegacyFlags[0], 7);
             EXPECT_EQ(S(r.RefColumn) + "/" + S(r.RefTable), "ref/refs");
         }},
        {"criterion, 448 bytes", "crit",
         Item().Text("and ", 32).Text("cont", 32).Text("name", 32).Text("people", 32)
             .Text(value40, 256).Text("nil", 32).Text("true", 32).bytes,
         [&](const TSearchSpecification& a) {
             const CriteriaRecord& r = *a.Criteria.ElementAt(0);
             EXPECT_EQ(S(r.Operator), "cont");
             // All 40 characters have to survive, and the texts after the value are found only if
             // its full 256 bytes are stepped over.
             EXPECT_EQ(S(r.Value), value40);
             EXPECT_EQ(S(r.NullValue), "nil");
             EXPECT_EQ(S(r.IncludeIfEmpty), "true");
             // The old record has seven texts and none for quoting. A criterion without that text
             // counts as quoted.
             EXPECT_EQ(S(r.QuoteValue), "true");
         }},
        {"having, 896 bytes", "have", Criterion1024("or  ", "iseq", "n", "5", "x").substr(0, 896),
         [](const TSearchSpecification& a) {
             // Seven texts of 128 bytes. The "x" given for quoting lies in the part cut off, so
             // "true" must be the default and not something read from the record.
             const CriteriaRecord& r = *a.HavingCriteria.ElementAt(0);
             EXPECT_EQ(S(r.Conjunction) + S(r.ColumnName) + S(r.Value), "or  n5");
             EXPECT_EQ(S(r.QuoteValue), "true");
         }},
        {"outer join, 168 bytes", "join",
         Item().Text("id", 32).Text("orders", 32).Text("oid", 32).Text("items", 32).Raw(" *= ")
             .Text("old", 32).Raw("\1\0\0\0").bytes,
         [](const TSearchSpecification& a) {
             // Here the operator is stored in reading order, unlike the reversed form in the
             // 646-byte records, and must give the same join type.
             const JoinCriteriaRecord& r = *a.JoinCriteria.ElementAt(0);
             EXPECT_EQ(r.JoinType, kJoinLeftOuter);
             EXPECT_EQ(S(r.SecondTable), "items");
             EXPECT_EQ(S(r.LegacyText), "old");
             EXPECT_EQ(r.LegacyFlag, 1);  // left out of the statement
         }},
        {"right join, 168 bytes", "join",
         Item().Zeros(128).Raw(" =* ").Zeros(36).bytes,
         [](const TSearchSpecification& a) {
             // The 128 zero bytes are four empty names, and the 36 after the operator are the
             // empty text of 32 and the flag of 4, so only the operator decides the result.
             EXPECT_EQ(a.JoinCriteria.ElementAt(0)->JoinType, kJoinRightOuter);
         }},
        {"equal join, 168 bytes", "join", Item().Zeros(128).Raw("iseq").Zeros(36).bytes,
         [](const TSearchSpecification& a) {
             EXPECT_EQ(a.JoinCriteria.ElementAt(0)->JoinType, kJoinEqual);
         }},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, including those raised inside its check.
        SCOPED_TRACE(c.what);
        // A fresh action for each case, so that element 0 is the record just read and not one from
        // an earlier case.
        TSearchSpecification action;
        ASSERT_EQ(ReadItem(action, c.tag, Array({c.record})), kAppFileOk);
        c.check(action);
    }
}

// Each refused item must report an error and also leave what the action already holds as it was.
TEST_F(SearchBinary, FailedItemsLeaveTheModelAlone)
{
    TSearchSpecification action;
    // One good criterion goes in first, so a reader that emptied the array before checking the new
    // item would be noticed.
    ASSERT_EQ(ReadItem(action, "crit", Array({Criterion1024("and ", "iseq", "a", "1", "true")})),
              kAppFileOk);
    // A criterion of a size no version wrote would read as an empty record,
    // which separates groups: the criterion would vanish.
    for (const char* tag : {"crit", "have"}) {
        // 500 bytes fits none of the criterion sizes 448, 896 and 1024.
        EXPECT_EQ(ReadItem(action, tag, Array({std::string(500, 'x')})), kErrorCorruptStructure)
            << tag;
        // Two records of 1000 bytes each, a size between 896 and 1024. This checks that the size
        // is worked out per record and not from the whole item.
        EXPECT_EQ(ReadItem(action, tag, Array({std::string(1000, 'x'), std::string(1000, 'x')})),
                  kErrorCorruptStructure)
            << tag;
    }
    // The criterion read at the start is still the only one, and the having list, empty before,
    // has gained nothing.
    EXPECT_EQ(action.Criteria.GetCount(), 1u);
    EXPECT_EQ(action.HavingCriteria.GetCount(), 0u);

    // A count the item cannot hold, a list whose texts run out, a short number.
    EXPECT_NE(ReadItem(action, "ordr", Item().Big(9).Zeros(8).bytes), kAppFileOk);
    // The count promises two texts, but the three bytes hold no NUL to end even the first.
    EXPECT_NE(ReadItem(action, "tabl", Item().Big(2).Raw("abc").bytes), kAppFileOk);
    // A single byte where the number takes four.
    EXPECT_NE(ReadItem(action, "totr", "\1"), kAppFileOk);
    // Nothing is kept from a partly readable item: no order columns, no "abc" table and no number
    // made from the one byte.
    EXPECT_EQ(action.OrderColumns.GetCount(), 0u);
    EXPECT_TRUE(action.Tables.empty());
    EXPECT_EQ(action.TotalRows, 0u);

    // Without a stream, reading and writing must both return an error, each with its own code.
    EXPECT_EQ(action.ReadBinarySection(nullptr, FourCharCode("tabl"), 0, 4), kErrorNoStream);
    TSectionMap map;
    uint32_t offset = 0;
    EXPECT_EQ(action.WriteBinarySections(nullptr, offset, &map), kDiskFileFailure);
}

// The items an action writes, in order, with their lengths.
TEST_F(SearchBinary, EmptyActionWritesTablesAndEmptyArraysButNoRowTexts)
{
    // Left untouched, so whatever appears in the map is what the writer puts out for an empty
    // model.
    TSearchSpecification action;
    uint32_t offset = 0;
    TSectionMap map;
    ASSERT_EQ(action.WriteBinarySections(&stream, offset, &map), kAppFileOk);
    std::vector<std::pair<std::string, uint32_t>> written;
    for (const TSectionMapEntry& entry : map) {
        // Takes the tag apart from its top byte down, which gives its letters in reading order.
        // The array has no closing NUL, hence the explicit length of 4 below.
        const char tag[4] = {char(entry.tag >> 24), char(entry.tag >> 16), char(entry.tag >> 8),
                             char(entry.tag)};
        written.emplace_back(std::string(tag, 4), entry.length);
    }
    // If fewer than ten items were written, this pads the list with empty entries and the
    // comparison below fails.
    written.resize(10);  // the data-source items follow
    // Four bytes is an array's count with no records after it, or one number. The row texts maxm
    // and strr, which the reader knows, must not appear among these items.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"tabl", 4}, {"cols", 4}, {"slct", 4}, {"crit", 4}, {"join", 4},
        {"ordr", 4}, {"grup", 4}, {"have", 4}, {"totr", 4}, {"rdro", 4}};
    EXPECT_EQ(written, expected);

    // Reads back everything in the map, the data-source items included, using the offsets and
    // lengths the writer recorded.
    TSearchSpecification back;
    for (const TSectionMapEntry& entry : map)
        ASSERT_EQ(back.ReadBinarySection(&stream, entry.tag, entry.offset, entry.length),
                  kAppFileOk);
    // With no item written for them, nothing sets these two texts on reading.
    EXPECT_TRUE(back.MaxRows.IsEmpty());
    EXPECT_TRUE(back.StartRow.IsEmpty());
    EXPECT_TRUE(back.IsEqual(action));
}

// A whole application file saved and loaded again keeps the Search model,
// the direction of its outer joins included.
TEST(SearchBinaryFile, SaveAndReloadKeepsTheModelAndEveryJoinDirection)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    TreeBuilder tree;
    // The cast is unchecked and relies on kActionSearch creating a TSearchSpecification. The
    // pointer is used only to fill the action before the tree is given to the file.
    auto* search = static_cast<TSearchSpecification*>(
        tree.Add(tree.Root(), kActionSearch, "Find")->Action);
    search->Tables = {CText("orders"), CText("items")};
    AppendJoinsOfEveryType(*search);
    ColumnInfoRecord column;
    column.ColumnName.Set("total");
    column.TableName.Set("orders");
    // A code containing a non-letter, which has to come back unchanged.
    column.DataType = FourCharCode("!CST");
    column.ColumnType = 3;
    search->DataDictionary.Append(column);
    // Only three of the eight texts are set; the empty ones must also compare equal after the
    // reload.
    CriteriaRecord criterion;
    criterion.ColumnName.Set("total");
    criterion.Operator.Set("gteq");
    criterion.Value.Set("10");
    search->Criteria.Append(criterion);
    SearchColumnRecord select;
    select.ColumnName.Set("MAX(total)");
    search->SearchColumns.Append(select);
    search->MaxRows = "20";
    search->DistinctRows = 1;
    // The action has to be complete by now, because the file is saved from what it is given here.
    // Later the action is looked up through the file.
    tree.GiveTo(original);

    const std::string path = dir.File("joins.zaf");
    ASSERT_EQ(Save(original, path, false), kAppFileOk);
    // Collects the errors of loading. The count is checked as well, since a file object could come
    // back with errors noted beside it.
    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    // Null both when no action is called "Find" and when it came back as another class, so the
    // assertion after it covers both.
    auto* back = dynamic_cast<TSearchSpecification*>(loaded->FindAction(CText("Find"), nullptr));
    ASSERT_NE(back, nullptr);
    // The saved side of the comparison is fetched by name from the original file, in the same way
    // as the loaded one.
    TQuerySpecification* again = original.FindAction(CText("Find"), nullptr);
    EXPECT_TRUE(again->IsEqual(*back));
    // Stops the test before elements 0 to 2 are read if a join was lost.
    ASSERT_EQ(back->JoinCriteria.GetCount(), 3u);
    // Checked against the constants as well as through IsEqual, so a failure shows which position
    // lost its direction.
    EXPECT_EQ(back->JoinCriteria.ElementAt(0)->JoinType, kJoinLeftOuter);
    EXPECT_EQ(back->JoinCriteria.ElementAt(1)->JoinType, kJoinRightOuter);
    EXPECT_EQ(back->JoinCriteria.ElementAt(2)->JoinType, kJoinEqual);
    EXPECT_EQ(back->DataDictionary.ElementAt(0)->DataType, FourCharCode("!CST"));
    EXPECT_EQ(S(back->MaxRows), "20");
}

}  // namespace
