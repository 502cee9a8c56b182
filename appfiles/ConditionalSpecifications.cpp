// If, ElseIf and Else: copies, comparison, properties, the XML elements and
// the legacy sections 'ifex' (expression) and 'ifei' (condition items).
#include <algorithm>
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"

namespace {

constexpr uint32_t kSectionIfExpression = FourCharCode("ifex");
constexpr uint32_t kSectionIfItems = FourCharCode("ifei");
// This is the size of an item in memory, not of a stored record. ReadItem uses it as the upper
// limit of what it copies, so a stored record may be shorter or longer than this.
constexpr uint32_t kItemSize = sizeof(TExpressionInfo);

// The fields of an item by property id (40 to 43).
const char* ItemField(const TExpressionInfo& item, int32_t id)
{
    // Every id other than the first three falls through to ExpRight, so callers must check the
    // range first. GetProperty and SetProperty hand ids outside kPropertyConjunction to
    // kPropertyExpRight to the base class before they come here.
    switch (id) {
    case kPropertyConjunction: return item.Conjunction;
    case kPropertyExpLeft: return item.ExpLeft;
    case kPropertyOperator: return item.Operator;
    default: return item.ExpRight;
    }
}

char* ItemField(TExpressionInfo& item, int32_t id)
{
    // Casting the const away is allowed because the item came in as non-const. It keeps a single
    // switch for reading and writing.
    return const_cast<char*>(ItemField(static_cast<const TExpressionInfo&>(item), id));
}

bool SameField(const char* a, const char* b)
{
    // The comparison stops at the first NUL or at the field's end, so bytes left behind a
    // terminator do not make two fields differ. Letter case counts.
    return std::strncmp(a, b, kExpressionFieldSize) == 0;
}

// An item read from a record of any size: the bytes it has, NUL padding
// for the rest, and every field ending with a NUL.
void ReadItem(const char* bytes, uint32_t size, TExpressionInfo& item)
{
    item = TExpressionInfo();
    // The smaller size wins: a short record leaves the tail of the fresh item as it was
    // initialised, and the surplus of a long one is dropped instead of being written past the
    // item.
    std::memcpy(static_cast<void*>(&item), bytes, std::min(size, kItemSize));
    // A field stored without a terminator loses its last byte here, so later string reads stop
    // inside the field and do not run on into the next one.
    for (char* field : {item.Conjunction, item.ExpLeft, item.Operator, item.ExpRight})
        field[kExpressionFieldSize - 1] = '\0';
}

}  // namespace

// ---- Copies and comparison ------------------------------------------------------

TQuerySpecification* TIfSpecification::Clone(TQuerySpecification* target) const
{
    // Derived classes pass in an object of their own type, so a plain If is created only when
    // Clone is called on an If itself without a target.
    if (target == nullptr)
        target = new TIfSpecification();
    TQuerySpecification::Clone(target);
    // A target of an unrelated type gets only the base part. The flag about the empty else chain
    // stays behind because it describes the tree the original stands in; Link has to run on the
    // copy to set it.
    if (auto* copy = dynamic_cast<TIfSpecification*>(target)) {
        copy->Expression = Expression;
        copy->ExpressionInfo = ExpressionInfo;
    }
    return target;
}

TQuerySpecification* TElseifSpecification::Clone(TQuerySpecification* target) const
{
    // The new object must be made before the call. With a null target, the If's Clone would create
    // a plain If and the copy would lose its ElseIf type.
    return TIfSpecification::Clone(target != nullptr ? target : new TElseifSpecification());
}

TQuerySpecification* TElseSpecification::Clone(TQuerySpecification* target) const
{
    return TQuerySpecification::Clone(target != nullptr ? target : new TElseSpecification());
}

bool TIfSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TQuerySpecification::IsEqual(other))
        return false;
    // The cast also accepts an ElseIf, which derives from the If. It yields null for unrelated
    // types, which then compare as unequal.
    const auto* o = dynamic_cast<const TIfSpecification*>(&other);
    // The counts must match before the loop below, because it runs to this object's count and
    // reads the other array at the same index.
    if (o == nullptr || !SameBytes(Expression, o->Expression) ||
        ExpressionInfo.GetCount() != o->ExpressionInfo.GetCount())
        return false;
    for (uint32_t i = 0; i < ExpressionInfo.GetCount(); ++i) {
        const TExpressionInfo* a = ExpressionInfo.ElementAt(i);
        const TExpressionInfo* b = o->ExpressionInfo.ElementAt(i);
        // Only the four bytes of the operator code are compared, the same part that
        // ComparisonOperatorText reads, so differences behind the fourth byte do not count.
        if (!SameField(a->Conjunction, b->Conjunction) || !SameField(a->ExpLeft, b->ExpLeft) ||
            !SameField(a->ExpRight, b->ExpRight) || std::memcmp(a->Operator, b->Operator, 4) != 0)
            return false;
    }
    return true;
}

void TIfSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[If Action] ";
    detail.Empty();
}

void TElseifSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[ElseIf Action] ";
    detail.Empty();
}

void TElseSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[Else Action] ";
    detail.Empty();
}

// ---- Properties ------------------------------------------------------------------

int32_t TIfSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // Enumeration is a small state machine over id and index, where index is the one-based item
    // number. With two editable items it yields ExpLeft, Operator and ExpRight at index 1, then
    // Conjunction, ExpLeft, Operator and ExpRight at index 2, then the end. The first item's
    // Conjunction is passed over, as nothing stands before it to be joined.
    uint32_t count = ExpressionInfo.GetCount();
    switch (id) {
    case kPropertyErrorOutput:
        if (count == 0)
            return kPropertyEnd;
        // Items that no longer describe the expression cannot be edited:
        // only the expression is offered then.
        id = ConditionsToExpression(Expression, ExpressionInfo) ? kPropertyExpression
                                                                : kPropertyExpLeft;
        index = 1;
        return kPropertyOk;
    case kPropertyConjunction:
    case kPropertyExpLeft:
    case kPropertyOperator: ++id; return kPropertyOk;
    case kPropertyExpRight:
        // The test for at least 1 comes first, since a negative index would turn into a huge
        // number in the unsigned comparison. After the last item, index equals count and the
        // enumeration ends.
        if (index >= 1 && static_cast<uint32_t>(index) < count) {
            id = kPropertyConjunction;
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    case kPropertyExpression: return kPropertyEnd;
    default: return TQuerySpecification::NextProperty(id, index);
    }
}

bool TIfSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // Both sides are compared as signed 64-bit numbers. In 32-bit unsigned arithmetic an index of
    // -1 would become 4294967295.
    if (id >= kPropertyConjunction && id <= kPropertyExpRight)
        return index <= static_cast<int64_t>(ExpressionInfo.GetCount());
    return id == kPropertyExpression || TQuerySpecification::IsValidProperty(id, index);
}

int32_t TIfSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id == kPropertyExpression) {
        text = Expression;
        return kPropertyOk;
    }
    if (id < kPropertyConjunction || id > kPropertyExpRight)
        return TQuerySpecification::GetProperty(text, id, index);
    // Clearing first means that an index outside 1 to count gives an empty text with kPropertyOk,
    // not an error or the caller's old text.
    text.Empty();
    if (index < 1 || static_cast<uint32_t>(index) > ExpressionInfo.GetCount())
        return kPropertyOk;
    const TExpressionInfo& item = *ExpressionInfo.ElementAt(static_cast<uint32_t>(index - 1));
    CText field = FixedFieldText(ItemField(item, id), kExpressionFieldSize);
    // The operator is returned as its sign, so a stored 'iseq' reads as "=". A code that is not
    // known reads as an empty text.
    if (id == kPropertyOperator)
        text = ComparisonOperatorText(field);
    else
        text = field;
    return kPropertyOk;
}

int32_t TIfSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id == kPropertyExpression) {
        if (text != nullptr)
            Expression = *text;
        return kPropertyOk;
    }
    if (id < kPropertyConjunction || id > kPropertyExpRight)
        return TQuerySpecification::SetProperty(text, id, index);
    // A null text or an index without an item changes nothing and still returns kPropertyOk. Items
    // are never added here.
    if (text != nullptr && index >= 1 && static_cast<uint32_t>(index) <= ExpressionInfo.GetCount()) {
        TExpressionInfo& item = *ExpressionInfo.ElementAt(static_cast<uint32_t>(index - 1));
        // The text is stored as given, so for Operator it has to be the four-character code and
        // not the sign that GetProperty shows. Expression is not rebuilt from the changed item.
        SetFixedField(ItemField(item, id), kExpressionFieldSize, *text);
    }
    return kPropertyOk;
}

// ---- XML ---------------------------------------------------------------------------

dom::Element TIfSpecification::WriteConditionXML(TXmlActionContext& context, dom::Element element,
                                                 const char* elementName)
{
    dom::Document& document = context.document;
    // A null element means that no derived class has made one yet, so it is created and appended
    // here. Otherwise the caller's element is filled and elementName is not used.
    if (element.IsNull()) {
        element = document.createElement(elementName);
        if (element.IsNull())
            return element;
        context.actions.appendChild(element);
    }
    if (!Expression.IsEmpty())
        WriteTextElement(document, element, "Expression", Expression);
    for (uint32_t i = 0; i < ExpressionInfo.GetCount(); ++i) {
        const TExpressionInfo& item = *ExpressionInfo.ElementAt(i);
        dom::Element info = document.createElement("ExpressionInfo");
        // A null result tells the caller that writing failed, but the element and the items
        // appended so far stay in the document.
        if (info.IsNull())
            return dom::Element();
        element.appendChild(info);
        WriteTextElement(document, info, "ExpLeft", FixedFieldText(item.ExpLeft, kExpressionFieldSize));
        WriteTextElement(document, info, "ExpRight", FixedFieldText(item.ExpRight, kExpressionFieldSize));
        CText conjunction = FixedFieldText(item.Conjunction, kExpressionFieldSize);
        // Conjunction is left out when empty, as it can be for a first item, whereas ExpLeft,
        // ExpRight and Operator are written for every item.
        if (!conjunction.IsEmpty())
            WriteTextElement(document, info, "Conjunction", conjunction);
        WriteTextElement(document, info, "Operator", FixedFieldText(item.Operator, 4));
    }
    return TQuerySpecification::WriteXML(context, element);
}

dom::Element TIfSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    return WriteConditionXML(context, element, "IfAction");
}

dom::Element TElseifSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    return WriteConditionXML(context, element, "ElseIfAction");
}

dom::Element TElseSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    if (element.IsNull()) {
        element = context.document.createElement("ElseAction");
        if (element.IsNull())
            return element;
        context.actions.appendChild(element);
    }
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TIfSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadChildElementText(element, "Expression", Expression);
    CChildElementIterator infos(element, "ExpressionInfo");
    for (dom::Element info = infos.First(); !info.IsNull(); info = infos.Next()) {
        TExpressionInfo item;
        CText field;
        ReadChildElementText(info, "ExpLeft", field);
        SetFixedField(item.ExpLeft, kExpressionFieldSize, field);
        ReadChildElementText(info, "ExpRight", field);
        SetFixedField(item.ExpRight, kExpressionFieldSize, field);
        ReadChildElementText(info, "Conjunction", field);
        SetFixedField(item.Conjunction, kExpressionFieldSize, field);
        ReadChildElementText(info, "Operator", field);
        SetFixedField(item.Operator, kExpressionFieldSize, field);
        // Items are added behind those already present; nothing clears the array first, so a
        // repeated read into the same object would double them.
        ExpressionInfo.Append(item);
    }
    return TQuerySpecification::ReadXML(context, element);
}

// ---- Legacy sections ------------------------------------------------------------

int16_t TIfSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                            uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kSectionIfExpression)
        return ReadTextSection(stream, tag, offset, length, Expression);
    if (tag != kSectionIfItems)
        return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    // The section starts with a four-byte count. The check also keeps length - 4 below from
    // wrapping around to a huge unsigned value.
    if (length < 4)
        return kDiskFileFailure;
    std::string bytes;
    int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != kDiskFileOk)
        return status;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int32_t count = static_cast<int32_t>(GetBigEndian(p));
    // A count with its top bit set turns negative in the cast and is treated like zero: no items
    // and no error.
    if (count < 1)
        return kAppFileOk;
    // Items may be stored shorter than 512 bytes (they are padded), but
    // each takes at least one byte of the section.
    uint32_t stride = (length - 4) / static_cast<uint32_t>(count);
    // This happens when count is larger than the bytes that follow it. Refusing it also limits the
    // loop below to as many items as the section has bytes.
    if (stride == 0)
        return kErrorCorruptStructure;
    for (int32_t i = 0; i < count; ++i) {
        TExpressionInfo item;
        // The multiplication is done in size_t, and the 4 skips the count at the start of the
        // section.
        ReadItem(bytes.data() + 4 + static_cast<size_t>(stride) * i, stride, item);
        ExpressionInfo.Append(item);
    }
    return kAppFileOk;
}

int16_t TIfSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                              std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteTextSection(stream, offset, *map, kSectionIfExpression, Expression);
    // The same form as the While's condition records.
    uint32_t length = 0;
    WriteCountedRecords(stream, offset, length, kSectionIfItems, ExpressionInfo);
    // The map entry must be added before offset moves on, because it records where this section
    // begins. The base class then writes its sections from the advanced offset.
    AddSectionMapEntry(*map, kSectionIfItems, offset, length);
    offset += length;
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
