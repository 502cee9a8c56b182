// The Search Builder in the legacy binary form: its items, the widening of
// records stored by older versions, and the per-record byte-order hook.
//
// The record arrays travel through TSourceSpecification's ReadLegacyArray
// and WriteLegacyArray as raw records: the builder's records themselves,
// whose structs are laid out as the file images, with their numbers in host
// order (BuilderRecords.h checks the layouts).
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

namespace {

constexpr uint32_t kTagListJoins = FourCharCode("join");
constexpr uint32_t kTagDetailJoins = FourCharCode("dltj");
constexpr uint32_t kTagSearchColumns = FourCharCode("scit");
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
constexpr uint32_t kOldDetailColumnSize = offsetof(DetailColumnInfoRecord, Password);
constexpr uint32_t kJoinImageSize = sizeof(JoinInfoRecord) - 2;
constexpr uint32_t kSelfJoinAt = offsetof(JoinInfoRecord, SelfJoin);

using Builder = TSearchGroupSpecification;

// The text items. Written in this order, the page texts before the page
// formats and the button titles after the switches.
struct TextItem {
    uint32_t tag;
    CText TSearchGroupSpecification::*field;
};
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
constexpr size_t kMaxRowsItem = 9;

const TextItem* FindTextItem(uint32_t tag)
{
    for (const TextItem& item : kTextItems)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

// Where the numbers and texts of each array's records lie.
struct RecordLayout {
    uint32_t tag;
    // Record sizes files hold: the current one, and an older one or 0.
    uint32_t size;
    uint32_t oldSize;
    std::vector<uint32_t> bigEndian;
    std::vector<uint32_t> littleEndian;
    std::vector<uint32_t> texts;  // 128-byte fields
    uint32_t decimalsAt;          // the 32-byte field, or 0
};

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

const std::vector<uint32_t> kFieldValueTexts = {0, 128, 256, 384, 512};
const std::vector<uint32_t> kJoinTexts = {0, 128, 256, 384, offsetof(JoinInfoRecord, LegacyText)};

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

const RecordLayout* FindLayout(uint32_t tag)
{
    for (const RecordLayout& layout : kLayouts)
        if (layout.tag == tag)
            return &layout;
    return nullptr;
}

void StoreHostWord(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

uint32_t GetLittleEndian(const uint8_t* at)
{
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

// A text field whose bytes hold no NUL keeps its first size - 1, so that
// nothing reads past it.
void TerminateTexts(const RecordLayout& layout, uint8_t* record)
{
    for (uint32_t at : layout.texts)
        record[at + TRecordText::kSize - 1] = 0;
    if (layout.decimalsAt != 0)
        record[layout.decimalsAt + TDecimalsText::kSize - 1] = 0;
}

// An array item whose records are of no size any version wrote would be
// taken as records of zeros or of shifted fields: columns and joins the
// designer never made. Such an item is refused as a corrupt structure.
int16_t CheckArrayItem(const RecordLayout& layout, TDiskFile* stream, uint32_t offset,
                       uint32_t length)
{
    uint32_t count = 0;
    const int16_t status = ReadWordSection(stream, layout.tag, offset, length, count);
    if (status != kDiskFileOk || count == 0)
        return status;
    const uint32_t stored = (length - 4) / count;
    if (stored == 0 || stored == layout.size || (layout.oldSize != 0 && stored == layout.oldSize))
        return kAppFileOk;  // a count too large is the array reader's to refuse
    return kErrorCorruptStructure;
}

template <typename Record>
int16_t ReadRecordItem(TSearchGroupSpecification& action, TDiskFile* stream, uint32_t tag,
                       uint32_t offset, uint32_t length, TRecordArray<Record>& records)
{
    const RecordLayout* layout = FindLayout(tag);
    const int16_t checked = CheckArrayItem(*layout, stream, offset, length);
    if (checked != kAppFileOk)
        return checked;
    CDynamicArray raw(sizeof(Record));
    const int16_t status = action.ReadLegacyArray(stream, offset, length, tag, sizeof(Record), &raw);
    if (status != kDiskFileOk)
        return status;
    for (uint32_t i = 0; i < raw.GetCount(); ++i) {
        auto* bytes = static_cast<uint8_t*>(raw.ElementAt(i));
        TerminateTexts(*layout, bytes);
        Record record;
        std::memcpy(&record, bytes, sizeof record);
        records.Append(record);
    }
    return kAppFileOk;
}

template <typename Record>
void WriteRecordItem(TSearchGroupSpecification& action, TDiskFile* stream, uint32_t& offset,
                     TSectionMap& map, uint32_t tag, const TRecordArray<Record>& records)
{
    CDynamicArray raw(sizeof(Record));
    for (uint32_t i = 0; i < records.GetCount(); ++i)
        raw.Append(records.ElementAt(i));
    uint32_t length = 0;
    action.WriteLegacyArray(stream, offset, length, tag, sizeof(Record), &raw);
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

int16_t ReadPageFormatItem(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                       PageFormatRecord& format)
{
    std::string bytes;
    const int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != kDiskFileOk)
        return status;
    auto* record = reinterpret_cast<uint8_t*>(&format);
    std::memcpy(record, bytes.data(), std::min<size_t>(bytes.size(), sizeof format));
    for (uint32_t at = 0; at < sizeof format; at += TRecordText::kSize)
        record[at + TRecordText::kSize - 1] = 0;
    return kAppFileOk;
}

void WritePageFormatItem(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                     const PageFormatRecord& format)
{
    WriteBytesSection(stream, offset, map, tag,
                      std::string(reinterpret_cast<const char*>(&format), sizeof format));
}

}  // namespace

int16_t TSearchGroupSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                     uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (const TextItem* item = FindTextItem(tag))
        return ReadTextSection(stream, tag, offset, length, this->*item->field);
    switch (tag) {
    case kTagListJoins: return ReadRecordItem(*this, stream, tag, offset, length, ListJoins);
    case kTagDetailJoins: return ReadRecordItem(*this, stream, tag, offset, length, DetailJoins);
    case kTagSearchColumns:
        return ReadRecordItem(*this, stream, tag, offset, length, SearchColumns);
    case kTagSearchFieldValues:
        return ReadRecordItem(*this, stream, tag, offset, length, SearchFieldValues);
    case kTagListColumns: return ReadRecordItem(*this, stream, tag, offset, length, ListColumns);
    case kTagSortColumns: return ReadRecordItem(*this, stream, tag, offset, length, SortColumns);
    case kTagDetailColumns:
        return ReadRecordItem(*this, stream, tag, offset, length, DetailColumns);
    case kTagDetailFieldValues:
        return ReadRecordItem(*this, stream, tag, offset, length, DetailFieldValues);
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
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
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
    if (layout == nullptr || layout->oldSize == 0 || oldItemSize != layout->oldSize ||
        newItemSize != layout->size) {
        TSourceSpecification::ConvertLegacyRecord(tag, oldItemSize, oldItem, newItemSize, newItem);
        return;
    }
    // The record starts zeroed: the fields the older image lacks stay 0.
    const bool join = tag == kTagListJoins || tag == kTagDetailJoins;
    std::memcpy(record, stored, join ? kSelfJoinAt : oldItemSize);
    if (join) {
        // SelfJoin is the byte at 644, put into the file order of the tag's
        // word so that the byte-order hook that follows reads it back.
        const uint8_t selfJoin = stored[kSelfJoinAt];
        if (tag == kTagDetailJoins)
            PutBigEndian(selfJoin, record + kSelfJoinAt);
        else
            record[kSelfJoinAt] = selfJoin;
    }
}

void TSearchGroupSpecification::SwapLegacyRecord(uint32_t tag, void* record)
{
    const RecordLayout* layout = FindLayout(tag);
    if (record == nullptr || layout == nullptr) {
        TSourceSpecification::SwapLegacyRecord(tag, record);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(record);
    for (uint32_t at : layout->bigEndian)
        StoreHostWord(bytes + at, GetBigEndian(bytes + at));
    for (uint32_t at : layout->littleEndian)
        StoreHostWord(bytes + at, GetLittleEndian(bytes + at));
}
