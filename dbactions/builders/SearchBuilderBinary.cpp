// The Search Builder in the legacy binary form: its items, the widening of
// records stored by older versions, and the per-record byte-order hook
// (the arrays travel as BuilderBinaryItems.h describes).
#include "dbactions/builders/SearchBuilderAction.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "base/Arrays.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"
#include "dbactions/builders/BuilderBinaryItems.h"

namespace {

// Moves the builder's fields between memory and tagged items of a legacy stream. ReadBinarySection
// takes one item at a time and picks the target from its tag: first the text table, then a switch,
// then the inherited part. WriteBinarySections emits the same items in a fixed order. The two
// record hooks work from kLayouts, which holds one entry per array tag: ConvertLegacyRecord widens
// an older image and leaves it in file order, because SwapLegacyRecord runs after it and turns the
// numbers into host order.
constexpr uint32_t kTagListJoins = FourCharCode("join");
constexpr uint32_t kTagDetailJoins = FourCharCode("dltj");
constexpr uint32_t kTagSearchColumns = FourCharCode("scit");
// Search and details field values share one record type, as do the two kinds of joins. The tag
// alone tells which array an item belongs to, so each array needs its own.
constexpr uint32_t kTagSearchFieldValues = FourCharCode("sfvt");
constexpr uint32_t kTagListColumns = FourCharCode("lcit");
constexpr uint32_t kTagSortColumns = FourCharCode("lsrt");
constexpr uint32_t kTagDetailColumns = FourCharCode("dcit");
constexpr uint32_t kTagDetailFieldValues = FourCharCode("dfvt");
constexpr uint32_t kTagSearchPageFormat = FourCharCode("spgf");
constexpr uint32_t kTagListPageFormat = FourCharCode("lpgf");
constexpr uint32_t kTagDetailsPageFormat = FourCharCode("dpgf");
constexpr uint32_t kTagMultiPage = FourCharCode("mpgs");
constexpr uint32_t kTagAllowDelete = FourCharCode("adel");

// Older record images: search columns before Password, details columns
// before Password and Required, and the join image without its last two
// bytes, whose byte 644 holds SelfJoin.
constexpr uint32_t kOldSearchColumnSize = offsetof(SearchColumnInfoRecord, Password);
// The offset of Password serves as the size of the older image, which holds only while Password is
// the first field that image lacks. A field inserted before it, or a move of Password, would
// change the size by which old files are recognised.
constexpr uint32_t kOldDetailColumnSize = offsetof(DetailColumnInfoRecord, Password);
// The full record has 648 bytes and the older image 646, so the cut runs through the four-byte
// SelfJoin at 644: only its first two bytes are stored. That is why joins cannot be widened by a
// plain copy.
constexpr uint32_t kJoinImageSize = sizeof(JoinInfoRecord) - 2;
constexpr uint32_t kSelfJoinAt = offsetof(JoinInfoRecord, SelfJoin);

using Builder = TSearchGroupSpecification;

// The text items. Written in this order, the page texts before the page
// formats and the button titles after the switches.
struct TextItem {
    uint32_t tag;
    // A pointer to member lets one table serve both directions: the reader stores through it and
    // the writer reads through it.
    CText TSearchGroupSpecification::*field;
};
// The positions matter as well as the tags, since the writer walks this table by index. Entries 0
// to 8 are the page texts, 9 is MaxRows and 10 to 15 are DeleteFromTable and the five button
// titles. An entry added among the first ten needs the two constants below changed with it.
constexpr TextItem kTextItems[] = {
    {FourCharCode("schd"), &Builder::SearchHeader},
    {FourCharCode("scft"), &Builder::SearchFooter},
    {FourCharCode("snre"), &Builder::ListNoResults},
    {FourCharCode("lchd"), &Builder::ListHeader},
    {FourCharCode("lcft"), &Builder::ListFooter},
    {FourCharCode("dchd"), &Builder::DetailsHeader},
    {FourCharCode("dcft"), &Builder::DetailsFooter},
    {FourCharCode("delh"), &Builder::DeleteResponse},
    {FourCharCode("updh"), &Builder::UpdateResponse},
    {FourCharCode("mrow"), &Builder::MaxRows},
    {FourCharCode("dtbl"), &Builder::DeleteFromTable},
    {FourCharCode("fbtn"), &Builder::FindButtonTitle},
    {FourCharCode("srbn"), &Builder::SearchResetButtonTitle},
    {FourCharCode("sbtn"), &Builder::SaveButtonTitle},
    {FourCharCode("drbn"), &Builder::DetailsResetButtonTitle},
    {FourCharCode("dbtn"), &Builder::DeleteButtonTitle},
};
constexpr size_t kPageTextCount = 9;  // then MaxRows, then the button titles
// MaxRows has an index of its own because it is written alone, after the page formats and before
// the two switches; the second text loop starts one past it.
constexpr size_t kMaxRowsItem = 9;

// Null means that the tag is no text item, not that it is an error; ReadBinarySection then goes on
// to its switch.
const TextItem* FindTextItem(uint32_t tag)
{
    for (const TextItem& item : kTextItems)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

using RecordLayout = TBuilderRecordLayout;

// Builds an offset list from the fields of the common column description and those in more. With
// numbers true it starts with the three numeric fields, otherwise with the four texts. The offsets
// are taken within BuilderColumnInfo but used within the whole record, so they fit only records
// that begin with that description.
std::vector<uint32_t> ColumnAnd(bool numbers, std::initializer_list<uint32_t> more)
{
    std::vector<uint32_t> offsets;
    if (numbers)
        offsets = {offsetof(BuilderColumnInfo, DataType), offsetof(BuilderColumnInfo, Length),
                   offsetof(BuilderColumnInfo, PrimaryKey)};
    else
        offsets = {offsetof(BuilderColumnInfo, ColumnName), offsetof(BuilderColumnInfo, TableName),
                   offsetof(BuilderColumnInfo, TableOwner), offsetof(BuilderColumnInfo, FieldTitle)};
    offsets.insert(offsets.end(), more);
    return offsets;
}

// These two lists must stay above kLayouts. Objects of one source file are initialised from top to
// bottom, and the table takes its contents from them, so below it they would still be
// unconstructed when used.
const std::vector<uint32_t> kFieldValueTexts = {0, 128, 256, 384, 512};
const std::vector<uint32_t> kJoinTexts = {0, 128, 256, 384, offsetof(JoinInfoRecord, LegacyText)};

// Each entry gives the tag, the present record size, the older size (0 when there is none), the
// offsets of the big-endian numbers, of the numbers stored least significant byte first and of the
// texts, and last the offset of the decimals text, or 0. A number added to a record needs its
// offset here, or it will not be converted between file and host order.
const RecordLayout kLayouts[] = {
    {kTagSearchColumns, sizeof(SearchColumnInfoRecord), kOldSearchColumnSize,
     ColumnAnd(true,
               {offsetof(SearchColumnInfoRecord, InputVisible),
                offsetof(SearchColumnInfoRecord, FixedKind),
                offsetof(SearchColumnInfoRecord, InputKind),
                offsetof(SearchColumnInfoRecord, Scrolling), offsetof(SearchColumnInfoRecord, Width),
                offsetof(SearchColumnInfoRecord, Height), offsetof(SearchColumnInfoRecord, Checked),
                offsetof(SearchColumnInfoRecord, AllowMultiple),
                offsetof(SearchColumnInfoRecord, Operator),
                offsetof(SearchColumnInfoRecord, Required),
                offsetof(SearchColumnInfoRecord, Password)}),
     {offsetof(SearchColumnInfoRecord, MaxLength)},
     ColumnAnd(false,
               {offsetof(SearchColumnInfoRecord, FixedValue),
                offsetof(SearchColumnInfoRecord, DefaultValue),
                offsetof(SearchColumnInfoRecord, CheckedValue)}),
     0},
    {kTagListColumns, sizeof(ListColumnInfoRecord), 0,
     ColumnAnd(true,
               {offsetof(ListColumnInfoRecord, DisplayKind),
                offsetof(ListColumnInfoRecord, DisplayFormat),
                offsetof(ListColumnInfoRecord, LineBreaks)}),
     {},
     ColumnAnd(false, {offsetof(ListColumnInfoRecord, ImagePath)}),
     offsetof(ListColumnInfoRecord, Decimals)},
    {kTagDetailColumns, sizeof(DetailColumnInfoRecord), kOldDetailColumnSize,
     ColumnAnd(true,
               {offsetof(DetailColumnInfoRecord, Editable),
                offsetof(DetailColumnInfoRecord, InputKind),
                offsetof(DetailColumnInfoRecord, Scrolling), offsetof(DetailColumnInfoRecord, Width),
                offsetof(DetailColumnInfoRecord, Height), offsetof(DetailColumnInfoRecord, Checked),
                offsetof(DetailColumnInfoRecord, AllowMultiple),
                offsetof(DetailColumnInfoRecord, DisplayKind),
                offsetof(DetailColumnInfoRecord, DisplayFormat),
                offsetof(DetailColumnInfoRecord, LineBreaks),
                offsetof(DetailColumnInfoRecord, Password),
                offsetof(DetailColumnInfoRecord, Required)}),
     {offsetof(DetailColumnInfoRecord, MaxLength)},
     ColumnAnd(false,
               {offsetof(DetailColumnInfoRecord, DefaultValue),
                offsetof(DetailColumnInfoRecord, CheckedValue),
                offsetof(DetailColumnInfoRecord, ImagePath)}),
     offsetof(DetailColumnInfoRecord, Decimals)},
    {kTagSortColumns, sizeof(SortColumnInfoRecord), 0,
     {offsetof(SortColumnInfoRecord, Direction)}, {}, {0, 128, 256}, 0},
    {kTagSearchFieldValues, sizeof(FieldValueInfoRecord), 0,
     {offsetof(FieldValueInfoRecord, Selected)}, {}, kFieldValueTexts, 0},
    {kTagDetailFieldValues, sizeof(FieldValueInfoRecord), 0,
     {offsetof(FieldValueInfoRecord, Selected)}, {}, kFieldValueTexts, 0},
    {kTagDetailJoins, sizeof(JoinInfoRecord), kJoinImageSize,
     {offsetof(JoinInfoRecord, JoinType), kSelfJoinAt}, {}, kJoinTexts, 0},
    // The list joins are written in the older image only: SelfJoin is the
    // single byte at 644, which as a little-endian word keeps its place.
    {kTagListJoins, sizeof(JoinInfoRecord), kJoinImageSize,
     {offsetof(JoinInfoRecord, JoinType)}, {kSelfJoinAt}, kJoinTexts, 0},
};

// Null for a tag that is not one of the eight arrays; both record hooks then hand the call to the
// inherited class.
const RecordLayout* FindLayout(uint32_t tag)
{
    for (const RecordLayout& layout : kLayouts)
        if (layout.tag == tag)
            return &layout;
    return nullptr;
}

template <typename Record>
int16_t ReadItem(TSearchGroupSpecification& action, TDiskFile* stream, uint32_t tag,
                 uint32_t offset, uint32_t length, TRecordArray<Record>& records)
{
    // The lookup result is used without a test, so a tag passed here must have an entry in
    // kLayouts. The eight array cases of ReadBinarySection do; a new array needs its entry before
    // its case is added.
    return ReadRecordItem(action, *FindLayout(tag), stream, offset, length, records);
}

}  // namespace

int16_t TSearchGroupSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                     uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // Texts are looked up before the switch, so a tag in the text table never reaches the switch
    // or the inherited part.
    if (const TextItem* item = FindTextItem(tag))
        return ReadTextSection(stream, tag, offset, length, this->*item->field);
    switch (tag) {
    case kTagListJoins: return ReadItem(*this, stream, tag, offset, length, ListJoins);
    case kTagDetailJoins: return ReadItem(*this, stream, tag, offset, length, DetailJoins);
    case kTagSearchColumns:
        return ReadItem(*this, stream, tag, offset, length, SearchColumns);
    case kTagSearchFieldValues:
        return ReadItem(*this, stream, tag, offset, length, SearchFieldValues);
    case kTagListColumns: return ReadItem(*this, stream, tag, offset, length, ListColumns);
    case kTagSortColumns: return ReadItem(*this, stream, tag, offset, length, SortColumns);
    case kTagDetailColumns:
        return ReadItem(*this, stream, tag, offset, length, DetailColumns);
    case kTagDetailFieldValues:
        return ReadItem(*this, stream, tag, offset, length, DetailFieldValues);
    case kTagSearchPageFormat:
        return ReadPageFormatItem(stream, tag, offset, length, SearchPageFormat);
    case kTagListPageFormat: return ReadPageFormatItem(stream, tag, offset, length, ListPageFormat);
    case kTagDetailsPageFormat:
        return ReadPageFormatItem(stream, tag, offset, length, DetailsPageFormat);
    case kTagMultiPage: return ReadWordSection(stream, tag, offset, length, MultiPage);
    case kTagAllowDelete: return ReadWordSection(stream, tag, offset, length, AllowDelete);
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TSearchGroupSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                       std::vector<TSectionMapEntry>* map)
{
    // A missing map is refused like a missing stream, before the first item, because the calls
    // below dereference it.
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    // The offset is passed by reference through all calls, and the inherited part continues from
    // the value they leave, so the order of the calls is the order of the items in the stream.
    WriteRecordItem(*this, stream, offset, *map, kTagListJoins, ListJoins);
    WriteRecordItem(*this, stream, offset, *map, kTagDetailJoins, DetailJoins);
    WriteRecordItem(*this, stream, offset, *map, kTagSearchColumns, SearchColumns);
    WriteRecordItem(*this, stream, offset, *map, kTagSearchFieldValues, SearchFieldValues);
    WriteRecordItem(*this, stream, offset, *map, kTagListColumns, ListColumns);
    WriteRecordItem(*this, stream, offset, *map, kTagSortColumns, SortColumns);
    WriteRecordItem(*this, stream, offset, *map, kTagDetailColumns, DetailColumns);
    WriteRecordItem(*this, stream, offset, *map, kTagDetailFieldValues, DetailFieldValues);
    for (size_t i = 0; i < kPageTextCount; ++i)
        WriteTextSection(stream, offset, *map, kTextItems[i].tag, this->*kTextItems[i].field);
    WritePageFormatItem(stream, offset, *map, kTagSearchPageFormat, SearchPageFormat);
    WritePageFormatItem(stream, offset, *map, kTagListPageFormat, ListPageFormat);
    WritePageFormatItem(stream, offset, *map, kTagDetailsPageFormat, DetailsPageFormat);
    WriteTextSection(stream, offset, *map, kTextItems[kMaxRowsItem].tag, MaxRows);
    WriteWordSection(stream, offset, *map, kTagMultiPage, MultiPage);
    WriteWordSection(stream, offset, *map, kTagAllowDelete, AllowDelete);
    // Starts at entry 10, DeleteFromTable, and ends with the title of the delete button at entry
    // 15.
    for (size_t i = kMaxRowsItem + 1; i < std::size(kTextItems); ++i)
        WriteTextSection(stream, offset, *map, kTextItems[i].tag, this->*kTextItems[i].field);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

void TSearchGroupSpecification::ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize,
                                                    const void* oldItem, uint32_t newItemSize,
                                                    void* newItem)
{
    if (oldItem == nullptr || newItem == nullptr)
        return;
    const auto* stored = static_cast<const uint8_t*>(oldItem);
    auto* record = static_cast<uint8_t*>(newItem);
    const RecordLayout* layout = FindLayout(tag);
    // Only an exact pair of older and present size is widened here. The test for 0 keeps an old
    // size of 0 from matching a layout that has no older image.
    if (layout == nullptr || layout->oldSize == 0 || oldItemSize != layout->oldSize ||
        newItemSize != layout->size) {
        TSourceSpecification::ConvertLegacyRecord(tag, oldItemSize, oldItem, newItemSize, newItem);
        return;
    }
    // The record starts zeroed: the fields the older image lacks stay 0.
    const bool join = tag == kTagListJoins || tag == kTagDetailJoins;
    // For a join the copy stops at byte 644, before the truncated SelfJoin; for a column the whole
    // older image is copied, as it is a plain prefix of the present record.
    std::memcpy(record, stored, join ? kSelfJoinAt : oldItemSize);
    if (join) {
        // SelfJoin is the byte at 644, put into the file order of the tag's
        // word so that the byte-order hook that follows reads it back.
        const uint8_t selfJoin = stored[kSelfJoinAt];
        // A stored 1 becomes 00 00 00 01 in a details join and 01 00 00 00 in a list join. Each is
        // the order kLayouts names for that tag, so both come out as 1 after the swap.
        if (tag == kTagDetailJoins)
            PutBigEndian(selfJoin, record + kSelfJoinAt);
        else
            record[kSelfJoinAt] = selfJoin;
    }
}

void TSearchGroupSpecification::SwapLegacyRecord(uint32_t tag, void* record)
{
    // The layout is chosen by tag, not by record type: the two joins have the same fields, but
    // SelfJoin is big-endian in one and least significant byte first in the other.
    const RecordLayout* layout = FindLayout(tag);
    if (record == nullptr || layout == nullptr) {
        TSourceSpecification::SwapLegacyRecord(tag, record);
        return;
    }
    SwapBuilderRecord(*layout, record);
}
