/*
 * Keeps the column values of the insert and update actions and carries them through binary
 * sections, XML, copies, comparison and editable properties. The update action builds on the
 * insert action and replaces little more than the type code, the description, the element name and
 * the generator. One table of the record's five fields drives comparison, the closing of stored
 * fields and both XML directions, which keeps these in step. Each operation deals with the value
 * list itself and leaves the remaining parts to the base classes.
 */
#include "dbactions/InsertUpdateActions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "dbactions/DmlGenerators.h"

namespace {

// OffersNameProperty treats dictionary columns of these two types like columns the dictionary does
// not know.
constexpr uint32_t kKindComputed = 0x21435354u;  // '!CST'
constexpr uint32_t kKindVariable = 0x21564152u;  // '!VAR'

// The value item's children, in the order they are written.
struct ValueField {
    const char* element;
    TRecordText ValueRecord::*field;
};
// Used through member pointers as record.*f.field. A record field without an entry here would be
// missed by the comparison, by the NUL repair after a binary read and by both XML directions.
constexpr ValueField kValueFields[] = {
    {"Name", &ValueRecord::Name},
    {"Value", &ValueRecord::Value},
    {"QuoteValue", &ValueRecord::QuoteValue},
    {"IncludeIfEmpty", &ValueRecord::IncludeIfEmpty},
    {"NullValue", &ValueRecord::NullValue},
};

// A field of an older image: at most width bytes at offset, cut at the
// first NUL and at 127 characters; nothing when the image ends before it.
void CopyOldField(const char* image, uint32_t imageSize, uint32_t offset, uint32_t width, TRecordText& field)
{
    field.Set("");
    // Tested before the subtraction below, which is unsigned and would wrap for an offset past the
    // end.
    if (offset >= imageSize)
        return;
    // A 330-byte image read at offset 320 with width 32 leaves min(32, 10) = 10 bytes to look at.
    const uint32_t available = std::min(width, imageSize - offset);
    // strnlen stops at the available bytes when there is no NUL. A 200-character text in the
    // 256-byte Value field is cut to 127.
    const uint32_t length =
        std::min<uint32_t>(static_cast<uint32_t>(strnlen(image + offset, available)), TRecordText::kSize - 1);
    std::memcpy(field.bytes, image + offset, length);
}

// Order counts: the same items in another order are unequal, just as they would give a statement
// with its columns in another order. Equal counts are checked first, so that index i exists in
// both lists.
bool SameValueLists(const CValueArray& a, const CValueArray& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i) {
        const ValueRecord& x = *a.RecordAt(i);
        const ValueRecord& y = *b.RecordAt(i);
        for (const ValueField& f : kValueFields) {
            if (!(x.*f.field).SameAs(y.*f.field))
                return false;
        }
    }
    return true;
}

}  // namespace

// ---- TInsertSpecification ----

TInsertSpecification::TInsertSpecification()
{
    // These replace the values left by the base constructors, which have already run.
    TypeCode = kActionInsert;
    RecordSize = sizeof(TInsertSpecification);
}

TInsertSpecification::~TInsertSpecification() = default;

void TInsertSpecification::ConvertLegacyRecord(uint32_t tag, uint32_t oldSize, const void* oldImage, uint32_t newSize,
                                               void* newImage)
{
    if (tag != kSectionValues) {
        TSearchSpecification::ConvertLegacyRecord(tag, oldSize, oldImage, newSize, newImage);
        return;
    }
    // A whole ValueRecord is copied out at the end, so a smaller destination is left untouched. A
    // short old image is no obstacle, because fields beyond its end come out empty: one of 320
    // bytes gives an empty IncludeIfEmpty.
    if (oldImage == nullptr || newImage == nullptr || newSize < sizeof(ValueRecord))
        return;
    const auto* image = static_cast<const char*>(oldImage);
    ValueRecord record;
    // The old fields lie end to end, so each offset is the previous one plus its width: 0 + 32 =
    // 32, 32 + 256 = 288, 288 + 32 = 320, and 352 bytes in all.
    CopyOldField(image, oldSize, 0, 32, record.Name);
    CopyOldField(image, oldSize, 32, 256, record.Value);
    CopyOldField(image, oldSize, 288, 32, record.NullValue);
    CopyOldField(image, oldSize, 320, 32, record.IncludeIfEmpty);
    // The old layout has no field for quoting, so a converted item is always given "true".
    record.QuoteValue.Set("true");
    std::memcpy(newImage, &record, sizeof(record));
}

TQuerySpecification* TInsertSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr) {
        target = new (std::nothrow) TInsertSpecification();
        if (target == nullptr)
            return nullptr;
    }
    // An update action passes this cast as well, which lets TUpdateSpecification::Clone use this
    // method for the list.
    if (auto* insert = dynamic_cast<TInsertSpecification*>(target))
        insert->ValueList = ValueList;
    return TDeleteSpecification::Clone(target);
}

bool TInsertSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TDeleteSpecification::IsEqual(other))
        return false;
    const auto* insert = dynamic_cast<const TInsertSpecification*>(&other);
    return insert != nullptr && SameValueLists(ValueList, insert->ValueList);
}

int16_t TInsertSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag != kSectionValues)
        return TDeleteSpecification::ReadBinarySection(stream, tag, offset, length);
    // Marks where the records of this section begin, so the repair below leaves earlier ones
    // alone.
    const uint32_t before = ValueList.GetCount();
    const int16_t status = ReadLegacyArray(stream, offset, length, tag, kValueImageSize, &ValueList);
    // A stored field without its NUL keeps its first 127 characters.
    for (uint32_t i = before; i < ValueList.GetCount(); ++i) {
        // Done whatever the status is, so records taken in before a failure are closed too.
        // Without the final NUL, reading a field as a C string could run on into the next one.
        ValueRecord& record = *ValueList.RecordAt(i);
        for (const ValueField& f : kValueFields)
            (record.*f.field).bytes[TRecordText::kSize - 1] = '\0';
    }
    return status;
}

int16_t TInsertSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    uint32_t length = 0;
    const int16_t status = WriteLegacyArray(stream, offset, length, kSectionValues, kValueImageSize, &ValueList);
    // A failed write returns before the map is touched, so the map never names that section.
    if (status != kDiskFileOk)
        return status;
    // The entry needs the start of the section and is therefore added before the offset moves on.
    // With offset 100 and length 40 the entry is (100, 40) and the base continues at 140.
    AddSectionMapEntry(*map, kSectionValues, offset, length);
    offset += length;
    return TDeleteSpecification::WriteBinarySections(stream, offset, map);
}

TQueryGenerator* TInsertSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return MakeInsertGenerator(thread, connection);
}

void TInsertSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Insert Action] ");
    detail.Empty();
}

// ---- Properties of the value list ----

bool TInsertSpecification::OffersNameProperty(const ValueRecord& record) const
{
    CText left;
    CText right;
    // "orders.qty" is looked up as table orders and column qty.
    TQueryGenerator::SplitText(record.Name.Get(), left, right, '.', false);
    ColumnInfoRecord info;
    // A column the dictionary cannot find keeps its name property; for a known one the data type
    // decides.
    if (!DataDictionary.FindColumn(left, right, &info))
        return true;
    return info.DataType == kKindComputed || info.DataType == kKindVariable;
}

// The pointer leads into the record passed in, so it is valid only as long as that record, and
// writing through it changes the record. Callers check the id range first and use the result
// without a null test. IncludeIfEmpty and NullValue have no id here.
TRecordText* TInsertSpecification::FieldOf(ValueRecord& record, int32_t id)
{
    switch (id) {
        case kPropertyValueName:
            return &record.Name;
        case kPropertyValueValue:
            return &record.Value;
        case kPropertyValueQuote:
            return &record.QuoteValue;
        default:
            return nullptr;
    }
}

// After the base's ids, the walk visits the items one by one. For two items, the first having a
// name property, it gives name, value and quote at index 1, then starts index 2 at name or value,
// and ends after quote at index 2.
int32_t TInsertSpecification::NextProperty(int32_t& id, int32_t& index)
{
    const int32_t count = static_cast<int32_t>(ValueList.GetCount());
    if (id < kPropertyValueName || id > kPropertyValueQuote) {
        const int32_t result = TDeleteSpecification::NextProperty(id, index);
        if (result != kPropertyEnd)
            return result;
        // The Search ids are exhausted: the value list follows.
        id = kPropertyValueQuote;
        // Quote at index 0 stands for the end of an item before the first, so the step below moves
        // to item 1, or ends at once when the list is empty.
        index = 0;
    }
    if (id == kPropertyValueQuote) {
        if (index >= count)
            return kPropertyEnd;
        ++index;
        // Property indexes count from 1 and records from 0. An item without a name property starts
        // at its value.
        id = OffersNameProperty(*ValueList.RecordAt(uint32_t(index - 1))) ? kPropertyValueName : kPropertyValueValue;
        return kPropertyOk;
    }
    // Relies on the name, value and quote ids being consecutive.
    ++id;
    return kPropertyOk;
}

bool TInsertSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    if (id >= kPropertyValueName && id <= kPropertyValueQuote)
        return index <= static_cast<int32_t>(ValueList.GetCount());
    return TDeleteSpecification::IsValidProperty(id, index);
}

int32_t TInsertSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id < kPropertyValueName || id > kPropertyValueQuote)
        return TDeleteSpecification::GetProperty(text, id, index);
    // An index outside the list leaves text as it was and still returns kPropertyOk, while
    // SetProperty answers kPropertyUnknown.
    if (index < 1 || index > static_cast<int32_t>(ValueList.GetCount()))
        return kPropertyOk;
    // FieldOf needs a record it may change, which this const method cannot give it from the list,
    // so it works on a copy.
    ValueRecord record = *ValueList.RecordAt(uint32_t(index - 1));
    text = FieldOf(record, id)->Get();
    return kPropertyOk;
}

int32_t TInsertSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id < kPropertyValueName || id > kPropertyValueQuote)
        return TDeleteSpecification::SetProperty(text, id, index);
    if (index < 1 || index > static_cast<int32_t>(ValueList.GetCount()))
        return kPropertyUnknown;
    // Here FieldOf gets the record in the list itself, so the change takes effect in place. A null
    // text changes nothing and still succeeds.
    if (text != nullptr)
        FieldOf(*ValueList.RecordAt(uint32_t(index - 1)), id)->Set(*text);
    return kPropertyOk;
}

// ---- XML form ----

dom::Element TInsertSpecification::WriteValueElement(TXmlActionContext& context, dom::Element element,
                                                     std::string_view elementName)
{
    element = WriteDeleteElement(context, element, elementName);
    if (element.IsNull())
        return element;
    // Created even when there are no items, because ReadXML takes a missing list for a corrupt
    // structure.
    dom::Element list = context.document.createElement("ValueList");
    if (list.IsNull())
        return element;
    element.appendChild(list);
    for (uint32_t i = 0; i < ValueList.GetCount(); ++i) {
        const ValueRecord& record = *ValueList.RecordAt(i);
        dom::Element item = context.document.createElement("ValueItem");
        if (item.IsNull())
            break;
        list.appendChild(item);
        for (const ValueField& f : kValueFields)
            WriteTextElement(context.document, item, f.element, (record.*f.field).Get());
    }
    return element;
}

dom::Element TInsertSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    return WriteValueElement(context, element, "InsertAction");
}

int16_t TInsertSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // Without the list the read ends before the base part is read. A list with no items is
    // accepted and adds no records.
    const dom::Element list = FindChildElement(element, "ValueList");
    if (list.IsNull())
        return kErrorCorruptStructure;
    CChildElementIterator items(list, "ValueItem");
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
        ValueRecord record;
        CText text;
        for (const ValueField& f : kValueFields) {
            ReadChildElementText(item, f.element, text);
            (record.*f.field).Set(text);
        }
        // Records are added to those already in the list, which is not emptied here, so the action
        // should be a fresh one.
        ValueList.AppendRecord(record);
    }
    return TDeleteSpecification::ReadXML(context, element);
}

// ---- TUpdateSpecification ----

TUpdateSpecification::TUpdateSpecification()
{
    // Replaces the insert action's code and size, which its constructor has just set.
    TypeCode = kActionUpdate;
    RecordSize = sizeof(TUpdateSpecification);
}

TUpdateSpecification::~TUpdateSpecification() = default;

TQuerySpecification* TUpdateSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr) {
        // The object must be made here: given null, the insert action's Clone would make an insert
        // action instead.
        target = new (std::nothrow) TUpdateSpecification();
        if (target == nullptr)
            return nullptr;
    }
    return TInsertSpecification::Clone(target);
}

TQueryGenerator* TUpdateSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return MakeUpdateGenerator(thread, connection);
}

void TUpdateSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Update Action] ");
    detail.Empty();
}

dom::Element TUpdateSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // Only the element name differs from the insert form. The insert action's ReadXML looks for
    // ValueList without checking the name of the element around it, so the same reading code suits
    // both.
    return WriteValueElement(context, element, "UpdateAction");
}
