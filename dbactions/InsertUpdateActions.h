// The Insert action (type code 'insr', element "InsertAction") adds one row
// to a table; the Update action (type code 'updt', element "UpdateAction")
// changes the rows of its tables that satisfy its criteria. Both are Delete
// actions (AutoCommit and the Search state) with a value list: one record
// per column to set.
//
//   ValueRecord           one column to set (640 bytes, the legacy image)
//   CValueArray           the value list
//   TInsertSpecification  the Insert action, owner of the value list
//   TUpdateSpecification  the same data under another code, element and
//                         executor
//
// Ownership and threads: the action owns its value list; executors read a
// copy (GetValueList). Filled once when the file is read, then only read by
// requests under the process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Arrays.h"
#include "dbactions/DeleteAction.h"

// One column to set. Every field is a text of at most 127 characters; the
// three flag texts are true after meta-tag expansion when their first four
// characters are "true" in any letter case. The record is all text, so its
// bytes are its legacy image.
struct ValueRecord {
    TRecordText Name;            // column, plain or table "." column
    TRecordText Value;           // may hold meta tags
    TRecordText NullValue;       // write NULL whatever the value
    TRecordText IncludeIfEmpty;  // kept for the designer; every item is written
    TRecordText QuoteValue;      // quote a value that gets no typed form
};
static_assert(sizeof(ValueRecord) == 640, "the legacy image of a value record is 640 bytes");

// Value records held by value, back to back (CDynamicArray of 640-byte
// elements, so the legacy array readers and writers serve it as they are).
class CValueArray : public CDynamicArray {
public:
    CValueArray() : CDynamicArray(sizeof(ValueRecord)) {}
    // Record i, null beyond the count; valid until the array next changes.
    const ValueRecord* RecordAt(uint32_t i) const { return static_cast<const ValueRecord*>(ElementAt(i)); }
    ValueRecord* RecordAt(uint32_t i) { return static_cast<ValueRecord*>(ElementAt(i)); }
    void AppendRecord(const ValueRecord& record) { Append(&record); }
};

// Legacy section of the value list: a big-endian count, then the images.
inline constexpr uint32_t kSectionValues = 0x76616C75u;  // 'valu'
inline constexpr uint32_t kValueImageSize = 640;

// Property ids of the value list (index: the 1-based record).
enum : int32_t {
    kPropertyValueName = 70,
    kPropertyValueValue = 71,
    kPropertyValueQuote = 72,
};

class TInsertSpecification : public TDeleteSpecification {
public:
    TInsertSpecification();
    ~TInsertSpecification() override;

    // 'valu' images of the older layout (Name 32 characters at 0, Value 256
    // at 32, NullValue 32 at 288, IncludeIfEmpty 32 at 320; QuoteValue then
    // "true"); fields beyond oldSize stay empty. Other tags: the Search
    // conversion.
    void ConvertLegacyRecord(uint32_t tag, uint32_t oldSize, const void* oldImage, uint32_t newSize,
                             void* newImage) override;
    // target null: a new action of this class. The value list goes to a
    // target of the Insert family, then the Delete part follows.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The Delete comparison and the same value records in the same order,
    // every text equal byte for byte.
    bool IsEqual(const TQuerySpecification& other) const override;

    // 'valu' here (records appended after those already held); other tags
    // to the Delete part. -6 without stream.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length) override;
    // 'valu' first, then 'cmit' and the Search items.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset, std::vector<TSectionMapEntry>* map) override;

    // The INSERT executor; owned by the caller, null when none can be made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Insert Action] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;

    // After the Search ids: for each record (index 1..n) the ids 70, 71, 72,
    // where 70 is offered only when Name is no table column of the data
    // dictionary (or one of kind '!CST' or '!VAR').
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    // An index beyond the list: text untouched, 0.
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    // Stores the text cut to 127 characters; -2 for an index beyond the list.
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // Into element, or into a new "InsertAction": the Delete part, then
    // "ValueList" with one "ValueItem" per record.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // -510 without a "ValueList" child (nothing else read); otherwise its
    // "ValueItem"s are appended and the Delete part's status is the result.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // Replaces out with a copy of the value list.
    void GetValueList(CValueArray& out) const { out = ValueList; }
    const CValueArray& GetValues() const { return ValueList; }

    CValueArray ValueList;

protected:
    dom::Element WriteValueElement(TXmlActionContext& context, dom::Element element, std::string_view elementName);

private:
    // Whether property 70 is offered for record.
    bool OffersNameProperty(const ValueRecord& record) const;
    // The field of a property id in record, null for another id.
    static TRecordText* FieldOf(ValueRecord& record, int32_t id);
};

class TUpdateSpecification : public TInsertSpecification {
public:
    TUpdateSpecification();
    ~TUpdateSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The UPDATE executor.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Update Action] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;
    // As the Insert writer, into an "UpdateAction" element; the reader is
    // the Insert reader.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};
