// The six fixed-size records through which a Search action and the actions
// derived from it (Delete, Insert, Update) describe their SQL, the arrays
// that hold them, and their two stored forms:
//
//   ColumnInfoRecord      (524 bytes)  the data dictionary        "Column"           'cols'
//   SearchColumnRecord    (384 bytes)  the columns to select      "ColumnReference"  'slct'
//   CriteriaRecord        (1024 bytes) WHERE and HAVING criteria  "CriteriaItem"     'crit' 'have'
//   JoinCriteriaRecord    (648 bytes)  join conditions            "JoinItem"         'join'
//   OrderInfoRecord       (384 bytes)  ORDER BY columns           "OrderColumn"      'ordr'
//   ColumnReferenceRecord (256 bytes)  GROUP BY columns           "GroupColumn"      'grup'
//
// In memory a record is plain data held by value; every text field is a
// 128-byte field holding a NUL-terminated text of at most 127 characters
// (longer texts are cut when stored). The legacy binary images are a file
// format: they are written and read field by field with explicit byte order
// (numbers big-endian), never by copying a record, so the layout does not
// depend on the compiler. Each XML item is one element whose text fields are
// child elements (a few fields are attributes, see the functions below).
//
// Ownership: an array owns its records; ElementAt pointers stay valid until
// the array is next changed. The arrays belong to their action, which is
// only read by requests once loaded (see dbactions/SearchAction.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "dom/Dom.h"

// One fixed text field of a record.
struct TRecordText {
    static constexpr uint32_t kSize = 128;
    char bytes[kSize] = {};

    // Stores text up to its first NUL, cut to 127 characters.
    void Set(const CText& text);
    void Set(const char* text);
    CText Get() const { return CText(bytes); }
    const char* c_str() const { return bytes; }
    uint32_t Length() const;
    bool IsEmpty() const { return bytes[0] == '\0'; }
    // Byte-for-byte equality of the texts.
    bool SameAs(const TRecordText& other) const;
};

// Join type codes.
inline constexpr uint32_t kJoinEqual = 0x69736571u;       // 'iseq'
inline constexpr uint32_t kJoinLeftOuter = 0x202A3D20u;   // ' *= '
inline constexpr uint32_t kJoinRightOuter = 0x203D2A20u;  // ' =* '

struct ColumnInfoRecord {
    TRecordText ColumnName;
    TRecordText TableName;
    uint32_t DataType = 0;        // four-character column kind
    uint8_t LegacyFlags[4] = {};  // carried from the binary form, unused
    uint32_t ColumnType = 0;      // for the development tool, unused here
    TRecordText RefColumn;
    TRecordText RefTable;
};

struct SearchColumnRecord {
    TRecordText ColumnName;  // a column, or an aggregate NAME(argument)
    TRecordText TableName;
    TRecordText ColumnAlias;
};

// A record whose ColumnName and TableName are both empty is a conjunction
// item: it closes a group of criteria and only its Conjunction counts.
struct CriteriaRecord {
    TRecordText Conjunction;
    TRecordText Operator;
    TRecordText ColumnName;
    TRecordText TableName;
    TRecordText Value;
    TRecordText NullValue;
    TRecordText IncludeIfEmpty;
    TRecordText QuoteValue;

    bool IsConjunctionItem() const { return ColumnName.IsEmpty() && TableName.IsEmpty(); }
};

struct JoinCriteriaRecord {
    TRecordText FirstColumn;
    TRecordText FirstTable;
    TRecordText SecondColumn;
    TRecordText SecondTable;
    uint32_t JoinType = 0;
    TRecordText LegacyText;   // carried from the binary form, unused
    uint8_t LegacyFlag = 0;   // set on joins converted from old binary records: left out
    uint8_t Padding[3] = {};
};

struct OrderInfoRecord {
    TRecordText ColumnName;
    TRecordText TableName;  // owner "." table when an owner was given
    TRecordText Ascending;  // flag text
};

struct ColumnReferenceRecord {
    TRecordText ColumnName;
    TRecordText TableName;
};

// An array of records held by value.
template <typename Record>
class TRecordArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_records.size()); }
    // Record i, null beyond the count.
    Record* ElementAt(uint32_t i) { return i < m_records.size() ? &m_records[i] : nullptr; }
    const Record* ElementAt(uint32_t i) const
    {
        return i < m_records.size() ? &m_records[i] : nullptr;
    }
    void Append(const Record& record) { m_records.push_back(record); }
    void RemoveAll() { m_records.clear(); }

private:
    std::vector<Record> m_records;
};

class CColumnInfoArray : public TRecordArray<ColumnInfoRecord> {
public:
    // The first record whose ColumnName equals column and, when table is
    // not empty, whose TableName equals table (letter case ignored), copied
    // into out (which may be null); false, out untouched, when none.
    bool FindColumn(const CText& table, const CText& column, ColumnInfoRecord* out) const;
};
class CSearchColumnArray : public TRecordArray<SearchColumnRecord> {};
class CCriteriaArray : public TRecordArray<CriteriaRecord> {};
class CJoinCriteriaArray : public TRecordArray<JoinCriteriaRecord> {};
class COrderInfoArray : public TRecordArray<OrderInfoRecord> {};
class CColumnReferenceArray : public TRecordArray<ColumnReferenceRecord> {};

// ---- Legacy binary images ----

// Image sizes of the current layout. A join image lacks the record's last
// two padding bytes.
inline constexpr uint32_t kColumnInfoImageSize = 524;
inline constexpr uint32_t kSearchColumnImageSize = 384;
inline constexpr uint32_t kCriteriaImageSize = 1024;
inline constexpr uint32_t kJoinCriteriaImageSize = 646;
inline constexpr uint32_t kOrderInfoImageSize = 384;
inline constexpr uint32_t kColumnReferenceImageSize = 256;

// Section tags.
inline constexpr uint32_t kSectionColumns = 0x636F6C73u;   // 'cols'
inline constexpr uint32_t kSectionSelect = 0x736C6374u;    // 'slct'
inline constexpr uint32_t kSectionCriteria = 0x63726974u;  // 'crit'
inline constexpr uint32_t kSectionHaving = 0x68617665u;    // 'have'
inline constexpr uint32_t kSectionJoins = 0x6A6F696Eu;     // 'join'
inline constexpr uint32_t kSectionOrder = 0x6F726472u;     // 'ordr'
inline constexpr uint32_t kSectionGroup = 0x67727570u;     // 'grup'

// Appends the image of one record to out.
void AppendImage(const ColumnInfoRecord& record, std::vector<uint8_t>& out);
void AppendImage(const SearchColumnRecord& record, std::vector<uint8_t>& out);
void AppendImage(const CriteriaRecord& record, std::vector<uint8_t>& out);
void AppendImage(const JoinCriteriaRecord& record, std::vector<uint8_t>& out);
void AppendImage(const OrderInfoRecord& record, std::vector<uint8_t>& out);
void AppendImage(const ColumnReferenceRecord& record, std::vector<uint8_t>& out);

// Reads one record from an image of exactly the record's image size. A text
// field whose 128 bytes hold no NUL keeps its first 127.
void ReadImage(const uint8_t* image, ColumnInfoRecord& record);
void ReadImage(const uint8_t* image, SearchColumnRecord& record);
void ReadImage(const uint8_t* image, CriteriaRecord& record);
void ReadImage(const uint8_t* image, JoinCriteriaRecord& record);
void ReadImage(const uint8_t* image, OrderInfoRecord& record);
void ReadImage(const uint8_t* image, ColumnReferenceRecord& record);

// A section body: the big-endian record count, then the images.
template <typename Record>
void AppendSection(const TRecordArray<Record>& records, std::vector<uint8_t>& out);
// Appends the records of a section body of length bytes whose images have
// the given size. False, nothing appended, when the body is too short for
// its count or the size is not the current one (older layouts are widened
// by the action's legacy conversion).
template <typename Record>
bool ReadSection(const uint8_t* body, size_t length, uint32_t imageSize,
                 TRecordArray<Record>& records);

// ---- XML items ----
//
// Each Read fills record from one item element (the record is reset first);
// each Write appends one item element to parent and gives it (null when it
// cannot be made). Reading a "JoinItem" fails with -510 for a "JoinType"
// other than absent, "", "Equal", "LeftOuter" or "RightOuter" (exact case).
int16_t ReadXmlItem(const dom::Element& item, ColumnInfoRecord& record);
int16_t ReadXmlItem(const dom::Element& item, SearchColumnRecord& record);
int16_t ReadXmlItem(const dom::Element& item, CriteriaRecord& record);
int16_t ReadXmlItem(const dom::Element& item, JoinCriteriaRecord& record);
int16_t ReadXmlItem(const dom::Element& item, OrderInfoRecord& record);
int16_t ReadXmlItem(const dom::Element& item, ColumnReferenceRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const ColumnInfoRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const SearchColumnRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const CriteriaRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const JoinCriteriaRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent, const OrderInfoRecord& record);
dom::Element WriteXmlItem(dom::Document& document, dom::Node parent,
                          const ColumnReferenceRecord& record);

// Item element names, in the order of the records above.
inline constexpr const char* kColumnItemName = "Column";
inline constexpr const char* kSearchColumnItemName = "ColumnReference";
inline constexpr const char* kCriteriaItemName = "CriteriaItem";
inline constexpr const char* kJoinItemName = "JoinItem";
inline constexpr const char* kOrderItemName = "OrderColumn";
inline constexpr const char* kGroupItemName = "GroupColumn";
