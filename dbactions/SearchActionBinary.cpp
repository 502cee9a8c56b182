// The Search action in the legacy binary form: its items, the widening of
// records stored by older versions and the per-record byte-order hook.
//
// The record arrays travel through TSourceSpecification's ReadLegacyArray and
// WriteLegacyArray as raw records of the current layout with their numbers in
// host order (the form the conversion and swap hooks work on); here they are
// turned into and out of the action's typed records.
#include "dbactions/SearchAction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "base/Arrays.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"

namespace {

constexpr uint32_t kTagTables = FourCharCode("tabl");
constexpr uint32_t kTagMaxRows = FourCharCode("maxm");
constexpr uint32_t kTagTotalRows = FourCharCode("totr");
constexpr uint32_t kTagDistinctRows = FourCharCode("rdro");
constexpr uint32_t kTagStartRow = FourCharCode("strr");

// Sizes of the raw records in memory. Only the join record differs from its
// file image: two bytes of padding that are never stored.
constexpr uint32_t kJoinCriteriaRecordSize = 648;

// Stored sizes of criteria records: older versions wrote 448 (32-byte texts)
// and 896 (no quote-value field) bytes.
constexpr uint32_t kOldCriteriaSize = 448;
constexpr uint32_t kCriteriaWithoutQuoteSize = 896;
// Older join records: 32-byte texts, the operator and a skip flag.
constexpr uint32_t kOldJoinSize = 168;

constexpr uint32_t kMaxTextChars = TRecordText::kSize - 1;

// Offsets of the numbers in the raw records.
constexpr uint32_t kColumnDataTypeAt = 256;
constexpr uint32_t kColumnTypeAt = 264;
constexpr uint32_t kColumnFlagsAt = 260;
constexpr uint32_t kJoinOperatorAt = 512;
constexpr uint32_t kJoinTextAt = 516;
constexpr uint32_t kJoinSkipAt = 644;
constexpr uint32_t kQuoteValueAt = 896;

uint32_t HostWord(const uint8_t* at)
{
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

void PutHostWord(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

// Each record kind with its raw size and the offsets of its host-order
// numbers (those the typed image reader takes big-endian).
template <typename Record>
struct RawRecord;
template <>
struct RawRecord<ColumnInfoRecord> {
    static constexpr uint32_t kSize = kColumnInfoImageSize;
    static constexpr uint32_t kNumbers[] = {kColumnDataTypeAt, kColumnTypeAt};
};
template <>
struct RawRecord<SearchColumnRecord> {
    static constexpr uint32_t kSize = kSearchColumnImageSize;
};
template <>
struct RawRecord<CriteriaRecord> {
    static constexpr uint32_t kSize = kCriteriaImageSize;
};
template <>
struct RawRecord<JoinCriteriaRecord> {
    static constexpr uint32_t kSize = kJoinCriteriaRecordSize;
    static constexpr uint32_t kNumbers[] = {kJoinOperatorAt};
};
template <>
struct RawRecord<OrderInfoRecord> {
    static constexpr uint32_t kSize = kOrderInfoImageSize;
};
template <>
struct RawRecord<ColumnReferenceRecord> {
    static constexpr uint32_t kSize = kColumnReferenceImageSize;
};

template <typename Record>
constexpr bool HasNumbers()
{
    return requires { RawRecord<Record>::kNumbers; };
}

// The raw form of a typed record: its big-endian image with the numbers
// turned into host order, padded to the raw size.
template <typename Record>
void ToRaw(const Record& record, std::vector<uint8_t>& raw)
{
    raw.clear();
    AppendImage(record, raw);
    raw.resize(RawRecord<Record>::kSize, 0);
    if constexpr (HasNumbers<Record>()) {
        for (uint32_t at : RawRecord<Record>::kNumbers)
            PutHostWord(raw.data() + at, GetBigEndian(raw.data() + at));
    }
}

template <typename Record>
void FromRaw(const uint8_t* raw, Record& record)
{
    uint8_t image[RawRecord<Record>::kSize];
    std::memcpy(image, raw, sizeof image);
    if constexpr (HasNumbers<Record>()) {
        for (uint32_t at : RawRecord<Record>::kNumbers)
            PutBigEndian(HostWord(image + at), image + at);
    }
    ReadImage(image, record);
}

template <typename Record>
int16_t ReadRecordItem(TSearchSpecification& action, TDiskFile* stream, uint32_t tag,
                       uint32_t offset, uint32_t length, TRecordArray<Record>& records)
{
    constexpr uint32_t size = RawRecord<Record>::kSize;
    CDynamicArray raw(size);
    const int16_t status = action.ReadLegacyArray(stream, offset, length, tag, size, &raw);
    if (status != kDiskFileOk)
        return status;
    for (uint32_t i = 0; i < raw.GetCount(); ++i) {
        Record record;
        FromRaw(static_cast<const uint8_t*>(raw.ElementAt(i)), record);
        records.Append(record);
    }
    return kAppFileOk;
}

template <typename Record>
void WriteRecordItem(TSearchSpecification& action, TDiskFile* stream, uint32_t& offset,
                     TSectionMap& map, uint32_t tag, const TRecordArray<Record>& records)
{
    constexpr uint32_t size = RawRecord<Record>::kSize;
    CDynamicArray raw(size);
    std::vector<uint8_t> record;
    for (uint32_t i = 0; i < records.GetCount(); ++i) {
        ToRaw(*records.ElementAt(i), record);
        raw.Append(record.data());
    }
    uint32_t length = 0;
    action.WriteLegacyArray(stream, offset, length, tag, size, &raw);
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

// A criteria item whose records are of no size any version wrote would be
// read as empty records, and an empty record separates groups: the
// criterion would vanish and the statement match more rows. Such an item
// is refused as a corrupt structure.
int16_t CheckCriteriaItem(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length)
{
    uint32_t count = 0;
    const int16_t status = ReadWordSection(stream, tag, offset, length, count);
    if (status != kDiskFileOk || count == 0)
        return status;
    const uint32_t stored = (length - 4) / count;
    if (stored == 0 || stored == kOldCriteriaSize || stored == kCriteriaWithoutQuoteSize ||
        stored == kCriteriaImageSize)
        return kAppFileOk;  // a count too large is the array reader's to refuse
    return kErrorCorruptStructure;
}

int16_t ReadTables(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                   std::vector<CText>& tables)
{
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    CTextArray read;
    const int16_t status = stream->ReadTextArray(tag, offset, length, &read);
    if (status == kDiskFileOk) {
        tables.clear();
        for (uint32_t i = 0; i < read.GetCount(); ++i)
            tables.push_back(*read.GetObjectAt(i));
    }
    read.DeleteAll();
    return status;
}

void WriteTables(TDiskFile* stream, uint32_t& offset, TSectionMap& map,
                 std::vector<CText>& tables)
{
    CTextArray list;  // borrows the action's texts; never deletes them
    for (CText& table : tables)
        list.AppendObject(&table);
    uint32_t length = 0;
    stream->WriteTextArray(kTagTables, offset, &length, &list);
    list.RemoveAllObjects();
    AddSectionMapEntry(map, kTagTables, offset, length);
    offset += length;
}

}  // namespace

int16_t TSearchSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    switch (tag) {
    case kTagTables: return ReadTables(stream, tag, offset, length, Tables);
    case kTagTotalRows: return ReadWordSection(stream, tag, offset, length, TotalRows);
    case kTagDistinctRows: return ReadWordSection(stream, tag, offset, length, DistinctRows);
    case kTagStartRow: return ReadTextSection(stream, tag, offset, length, StartRow);
    case kTagMaxRows: return ReadTextSection(stream, tag, offset, length, MaxRows);
    case kSectionColumns:
        return ReadRecordItem(*this, stream, tag, offset, length, DataDictionary);
    case kSectionSelect: return ReadRecordItem(*this, stream, tag, offset, length, SearchColumns);
    case kSectionCriteria:
    case kSectionHaving: {
        const int16_t status = CheckCriteriaItem(stream, tag, offset, length);
        if (status != kAppFileOk)
            return status;
        return ReadRecordItem(*this, stream, tag, offset, length,
                              tag == kSectionCriteria ? Criteria : HavingCriteria);
    }
    case kSectionJoins: return ReadRecordItem(*this, stream, tag, offset, length, JoinCriteria);
    case kSectionOrder: return ReadRecordItem(*this, stream, tag, offset, length, OrderColumns);
    case kSectionGroup: return ReadRecordItem(*this, stream, tag, offset, length, GroupColumns);
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TSearchSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteTables(stream, offset, *map, Tables);
    WriteRecordItem(*this, stream, offset, *map, kSectionColumns, DataDictionary);
    WriteRecordItem(*this, stream, offset, *map, kSectionSelect, SearchColumns);
    WriteRecordItem(*this, stream, offset, *map, kSectionCriteria, Criteria);
    WriteRecordItem(*this, stream, offset, *map, kSectionJoins, JoinCriteria);
    WriteRecordItem(*this, stream, offset, *map, kSectionOrder, OrderColumns);
    WriteRecordItem(*this, stream, offset, *map, kSectionGroup, GroupColumns);
    WriteRecordItem(*this, stream, offset, *map, kSectionHaving, HavingCriteria);
    WriteTextSection(stream, offset, *map, kTagMaxRows, MaxRows);
    WriteWordSection(stream, offset, *map, kTagTotalRows, TotalRows);
    WriteWordSection(stream, offset, *map, kTagDistinctRows, DistinctRows);
    WriteTextSection(stream, offset, *map, kTagStartRow, StartRow);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

namespace {

// Copies bytes of an old record into a new one, never past either end.
class RecordWidener {
public:
    RecordWidener(const void* stored, uint32_t storedSize, void* record, uint32_t recordSize)
        : m_from(static_cast<const uint8_t*>(stored)),
          m_fromSize(storedSize),
          m_to(static_cast<uint8_t*>(record)),
          m_toSize(recordSize)
    {
    }
    // A text up to its NUL, at most 127 characters (its field is 128).
    void Text(uint32_t from, uint32_t to)
    {
        if (from >= m_fromSize || to + TRecordText::kSize > m_toSize)
            return;
        const uint32_t limit = std::min(kMaxTextChars, m_fromSize - from);
        uint32_t n = 0;
        while (n < limit && m_from[from + n] != 0)
            ++n;
        std::memcpy(m_to + to, m_from + from, n);
        m_to[to + n] = 0;
    }
    // count bytes as they are, when the old record holds them.
    void Bytes(uint32_t from, uint32_t to, uint32_t count)
    {
        if (uint64_t(from) + count <= m_fromSize && uint64_t(to) + count <= m_toSize)
            std::memcpy(m_to + to, m_from + from, count);
    }
    void SetText(uint32_t to, const char* text)
    {
        if (to + TRecordText::kSize <= m_toSize)
            std::strncpy(reinterpret_cast<char*>(m_to + to), text, TRecordText::kSize);
    }

private:
    const uint8_t* m_from;
    uint32_t m_fromSize;
    uint8_t* m_to;
    uint32_t m_toSize;
};

}  // namespace

void TSearchSpecification::ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize,
                                               const void* oldItem, uint32_t newItemSize,
                                               void* newItem)
{
    if (oldItem == nullptr || newItem == nullptr)
        return;
    RecordWidener widen(oldItem, oldItemSize, newItem, newItemSize);
    switch (tag) {
    case kSectionSelect:
    case kSectionOrder:
        widen.Text(0, 0);
        widen.Text(32, 128);
        widen.Text(64, 256);
        return;
    case kSectionGroup:
        widen.Text(0, 0);
        widen.Text(32, 128);
        return;
    case kSectionColumns:
        widen.Text(0, 0);
        widen.Text(32, 128);
        widen.Bytes(64, kColumnDataTypeAt, 4);
        widen.Bytes(68, kColumnFlagsAt, 3);
        widen.Bytes(72, kColumnTypeAt, 4);
        widen.Text(76, 268);
        widen.Text(108, 396);
        return;
    case kSectionCriteria:
    case kSectionHaving:
        if (oldItemSize == kOldCriteriaSize) {
            const uint32_t from[] = {0, 32, 64, 96, 128, 384, 416};
            for (uint32_t i = 0; i < 7; ++i)
                widen.Text(from[i], i * TRecordText::kSize);
        } else if (oldItemSize == kCriteriaWithoutQuoteSize) {
            widen.Bytes(0, 0, kCriteriaWithoutQuoteSize);
        } else {
            return;  // left empty; ReadBinarySection refuses such items
        }
        // Older versions always quoted the value.
        widen.SetText(kQuoteValueAt, "true");
        return;
    case kSectionJoins:
        if (oldItemSize == kOldJoinSize) {
            widen.Text(0, 0);
            widen.Text(32, 128);
            widen.Text(64, 256);
            widen.Text(96, 384);
            widen.Bytes(128, kJoinOperatorAt, 4);
            widen.Text(132, kJoinTextAt);
            widen.Bytes(164, kJoinSkipAt, 1);
            // Older versions stored the operator in reading order, which the
            // host reads with the two outer-join codes exchanged. Records of
            // the current layout hold it in host order and keep it as it is,
            // so a file written and read again keeps its join direction.
            if (newItemSize >= kJoinOperatorAt + 4) {
                uint8_t* op = static_cast<uint8_t*>(newItem) + kJoinOperatorAt;
                const uint32_t code = HostWord(op);
                if (code == kJoinLeftOuter)
                    PutHostWord(op, kJoinRightOuter);
                else if (code == kJoinRightOuter)
                    PutHostWord(op, kJoinLeftOuter);
            }
        } else if (oldItemSize == kJoinCriteriaImageSize) {
            widen.Bytes(0, 0, kJoinCriteriaImageSize);
        }
        return;
    default:
        TQuerySpecification::ConvertLegacyRecord(tag, oldItemSize, oldItem, newItemSize, newItem);
        return;
    }
}

void TSearchSpecification::SwapLegacyRecord(uint32_t tag, void* record)
{
    if (record == nullptr)
        return;
    uint8_t* bytes = static_cast<uint8_t*>(record);
    if (tag == kSectionColumns) {
        // The file holds the numbers most significant byte first.
        for (uint32_t at : {kColumnDataTypeAt, kColumnTypeAt})
            PutHostWord(bytes + at, GetBigEndian(bytes + at));
    } else if (tag == kSectionJoins) {
        if (std::memcmp(bytes + kJoinOperatorAt, "iseq", 4) == 0)
            PutHostWord(bytes + kJoinOperatorAt, kJoinEqual);
    }
}
