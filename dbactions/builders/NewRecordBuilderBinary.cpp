// The New Record Builder in the legacy binary form: its items, the
// widening of columns stored by older versions, and the per-record
// byte-order hook (the arrays travel as BuilderBinaryItems.h describes).
#include "dbactions/builders/NewRecordBuilderAction.h"

#include <cstddef>
#include <cstring>

#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "base/DiskFile.h"
#include "dbactions/builders/BuilderBinaryItems.h"

namespace {

// Reads and writes the builder's fields as tagged items of the legacy binary form. Reading handles
// one item per call and picks the field by its tag, while writing puts out the arrays, the page
// format and the texts in a fixed order; both end in the inherited part. Two layout tables tell
// the shared helpers where the numbers and texts of a record lie. Two further methods work on
// single records: one widens an old column, the other changes the byte order by way of the same
// tables.
constexpr uint32_t kTagColumns = FourCharCode("icol");
constexpr uint32_t kTagFieldValues = FourCharCode("fval");
constexpr uint32_t kTagPageFormat = FourCharCode("frmt");

// Columns written before Password existed.
constexpr uint32_t kOldColumnSize = offsetof(InsertColumnInfoRecord, Password);

using Builder = TInsertGroupSpecification;

// The text items, in the order they are written.
struct TextItem {
    uint32_t tag;
    // A pointer to member lets one table drive both directions: reading and writing apply it to
    // the current builder, so a text added to the table is handled by both.
    CText TInsertGroupSpecification::*field;
};
constexpr TextItem kTextItems[] = {
    {FourCharCode("head"), &Builder::HeaderOutput},
    {FourCharCode("foot"), &Builder::FooterOutput},
    {FourCharCode("resp"), &Builder::InsertResponse},
    {FourCharCode("sbtn"), &Builder::SaveButtonTitle},
    {FourCharCode("rbtn"), &Builder::ResetButtonTitle},
};

using C = InsertColumnInfoRecord;
// The offsets are taken from the record itself, so they follow its declaration, but a number added
// to the record also needs an entry here to have its bytes swapped. The old size is the offset of
// Password, 940, which is how a column stored without that field is told apart.
const TBuilderRecordLayout kColumnLayout = {
    kTagColumns,
    sizeof(C),
    kOldColumnSize,
    {offsetof(C, DataType), offsetof(C, Length), offsetof(C, InputVisible), offsetof(C, Required),
     offsetof(C, InputKind), offsetof(C, Scrolling), offsetof(C, Width), offsetof(C, Height),
     offsetof(C, Checked), offsetof(C, Password)},
    // Older versions stored these two in the machine's own order.
    {offsetof(C, FixedKind), offsetof(C, MaxLength)},
    {offsetof(C, ColumnName), offsetof(C, TableName), offsetof(C, TableOwner),
     offsetof(C, FixedValue), offsetof(C, FieldTitle), offsetof(C, DefaultValue),
     offsetof(C, CheckedValue)},
    0,
};
// The list items have no older size, hence the 0 in third place. Their text offsets are plain
// numbers, 128 bytes apart, and must be changed by hand if the record changes.
const TBuilderRecordLayout kFieldValueLayout = {
    kTagFieldValues,
    sizeof(InsertFieldValueRecord),
    0,
    {offsetof(InsertFieldValueRecord, Selected)},
    {},
    {0, 128, 256},
    0,
};

const TBuilderRecordLayout* FindLayout(uint32_t tag)
{
    return tag == kTagColumns ? &kColumnLayout : tag == kTagFieldValues ? &kFieldValueLayout
                                                                        : nullptr;
}

}  // namespace

int16_t TInsertGroupSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                     uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // The text tags are tried first and return at once, so the switch below sees only the tags of
    // arrays, page format and inherited items.
    for (const TextItem& item : kTextItems)
        if (item.tag == tag)
            return ReadTextSection(stream, tag, offset, length, this->*item.field);
    switch (tag) {
    case kTagColumns:
        return ReadRecordItem(*this, kColumnLayout, stream, offset, length, InsertColumns);
    case kTagFieldValues:
        return ReadRecordItem(*this, kFieldValueLayout, stream, offset, length, FieldValues);
    case kTagPageFormat: return ReadPageFormatItem(stream, tag, offset, length, PageFormat);
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TInsertGroupSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                       std::vector<TSectionMapEntry>* map)
{
    // The map is tested as well as the stream because the calls below dereference it; on this
    // return the offset is still as the caller passed it.
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    // One offset and one map run through all these calls and on into the inherited part, so the
    // calls depend on their sequence and share the caller's position.
    WriteRecordItem(*this, stream, offset, *map, kTagColumns, InsertColumns);
    WriteRecordItem(*this, stream, offset, *map, kTagFieldValues, FieldValues);
    WritePageFormatItem(stream, offset, *map, kTagPageFormat, PageFormat);
    for (const TextItem& item : kTextItems)
        WriteTextSection(stream, offset, *map, item.tag, this->*item.field);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

void TInsertGroupSpecification::ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize,
                                                    const void* oldItem, uint32_t newItemSize,
                                                    void* newItem)
{
    // Only an 'icol' record of exactly 940 bytes going to the current size is widened here;
    // another tag, another size or a null pointer goes to the base.
    if (tag != kTagColumns || oldItem == nullptr || newItem == nullptr ||
        oldItemSize != kOldColumnSize || newItemSize != sizeof(InsertColumnInfoRecord)) {
        TSourceSpecification::ConvertLegacyRecord(tag, oldItemSize, oldItem, newItemSize, newItem);
        return;
    }
    // Every field keeps its offset; only Password is new.
    std::memset(newItem, 0, newItemSize);
    // The copy has to follow the clearing, which would otherwise wipe it out. It fills bytes 0 to
    // 939, and Password, which starts at 940, keeps its zero.
    std::memcpy(newItem, oldItem, oldItemSize);
}

void TInsertGroupSpecification::SwapLegacyRecord(uint32_t tag, void* record)
{
    const TBuilderRecordLayout* layout = FindLayout(tag);
    // FindLayout answers null for tags other than the two arrays, so the base gets those, and a
    // null record too.
    if (record == nullptr || layout == nullptr) {
        TSourceSpecification::SwapLegacyRecord(tag, record);
        return;
    }
    // Swapping a second time undoes the first, so each record must pass through here exactly once
    // per conversion.
    SwapBuilderRecord(*layout, record);
}
