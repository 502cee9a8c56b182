/*
 * Gives value items their behaviour: each kind turns its value into text and back, makes copies of
 * itself, and may carry a tag-style reference to a variable. Text is parsed leniently, so bad
 * input gives a zero or is ignored rather than reported. Containers own the items placed in them
 * and copy them deeply, while an object item shares its handler with its copies. Arrays store
 * their elements in one flat table, which ArrayIndexIterator and GetElement must number in the
 * same way. CreateMetaObjectItem picks the kind from a type description; an array made there has
 * no slots until SetupFromTypeDesc succeeds.
 */
#include "objects/metaobj/MetaObjectItem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "base/HandleRegistry.h"

namespace MetaObj {

namespace {

constexpr char16_t kVariableReferenceStart[] = u"<@VARPA";
// Must equal the number of characters in the literal above, without its terminator.
constexpr uint32_t kVariableReferenceStartLength = 7;

// The view points into the text's own buffer, so it must not outlive the text or a change to it.
std::u16string_view ViewOf(const CWideText& text)
{
    return text.IsEmpty() ? std::u16string_view() : std::u16string_view(text.GetWide(), text.Length());
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Where needle (upper case) first occurs in text, ignoring letter case.
size_t FindNoCase(std::u16string_view text, std::u16string_view needle)
{
    // Adding on the left, instead of subtracting the needle's size from the text's, keeps the
    // unsigned arithmetic from wrapping when the needle is the longer one.
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && FoldAscii(text[at + i]) == needle[i])
            ++i;
        if (i == needle.size())
            return at;
    }
    return std::u16string_view::npos;
}

// The value after the attribute key in a tag: up to the closing quote when
// quoted, else up to the next space or ">". False when the key is missing
// or the value has no end.
bool ReadAttributeValue(std::u16string_view tag, std::u16string_view key, CWideText& value)
{
    const size_t found = FindNoCase(tag, key);
    if (found == std::u16string_view::npos)
        return false;
    // With the key NAME= and the tag <@VARPARAM NAME="x" SCOPE="form">, rest starts at the quote
    // before x and the value becomes x.
    std::u16string_view rest = tag.substr(found + key.size());
    size_t end;
    if (!rest.empty() && rest.front() == u'"') {
        rest.remove_prefix(1);
        end = rest.find(u'"');
    } else {
        end = rest.find_first_of(u" >");
    }
    if (end == std::u16string_view::npos)
        return false;
    // The view has no terminator of its own, so a terminated copy is made for Assign. On the
    // failing paths above, value keeps what it held.
    value.Assign(std::u16string(rest.substr(0, end)).c_str());
    return true;
}

// The decimal number at the start of text after white space and a sign;
// 0 without digits. Values beyond 32 bits stop at the nearest limit.
int32_t ReadInteger(const CWideText& text)
{
    std::u16string_view s = ViewOf(text);
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    // The limit is 2147483648, one more than the largest int32_t, so that the smallest negative
    // number can be reached too. Clamping after each digit keeps the 64-bit product from
    // overflowing however many digits follow. "3000000000" therefore gives 2147483647,
    // "-3000000000" gives -2147483648, and " -12abc" gives -12.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        value = std::min(value * 10 + (s[i] - u'0'), kLimit);
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min(value, kLimit - 1));
}

// The floating-point number at the start of text; 0.0 when there is none.
// Only ASCII can belong to a number, so the text is read up to its first
// other character, which also keeps a text without a narrow form readable.
double ReadReal(const CWideText& text)
{
    std::string ascii;
    for (char16_t c : ViewOf(text)) {
        if (c >= 0x80)
            break;
        ascii.push_back(static_cast<char>(c));
    }
    return std::strtod(ascii.c_str(), nullptr);
}

// The value goes through variable arguments, so the format must match its type exactly. The
// largest negative double in "%f" takes 317 characters and a terminator, which fits the buffer.
void AssignFormatted(CWideText& out, const char* format, auto value)
{
    char buffer[400];  // room for the widest fixed-notation double
    std::snprintf(buffer, sizeof buffer, format, value);
    out.AssignNarrow(buffer);
}

}  // namespace

// --- CMetaObjectItem ---

bool CMetaObjectItem::IsVariableReference() const
{
    return m_reference.CompareNoCase(kVariableReferenceStart, kVariableReferenceStartLength) == 0;
}

// The name is required, the scope optional: without a SCOPE attribute the answer is still true and
// scope keeps the caller's earlier content.
bool CMetaObjectItem::GetVariableReference(CWideText& name, CWideText& scope) const
{
    if (!IsVariableReference())
        return false;
    const std::u16string_view reference = ViewOf(m_reference);
    if (!ReadAttributeValue(reference, u"NAME=", name))
        return false;
    ReadAttributeValue(reference, u"SCOPE=", scope);
    return true;
}

// Writes the form GetVariableReference reads back: name total and scope form give <@VARPARAM
// NAME="total" SCOPE="form">.
int CMetaObjectItem::SetVariableReference(const CWideText& name, const CWideText& scope)
{
    std::u16string reference = u"<@VARPARAM NAME=\"";
    reference.append(ViewOf(name));
    reference.append(u"\" SCOPE=\"");
    reference.append(ViewOf(scope));
    reference.append(u"\">");
    m_reference.Assign(reference.c_str());
    return 1;
}

// Copies the fields common to all kinds, not the value. A field added to the base class must be
// added here too, or clones lose it.
void CMetaObjectItem::CopyFieldsTo(CMetaObjectItem& clone) const
{
    clone.m_name = m_name;
    clone.m_reference = m_reference;
    clone.m_direction = m_direction;
    clone.m_type.Assign(m_type);
    clone.m_optional = m_optional;
    clone.m_omitted = m_omitted;
    clone.m_valueSet = m_valueSet;
    clone.m_variant = m_variant;
    clone.m_empty = m_empty;
    clone.m_format = m_format;
}

// --- Scalar items ---

CMetaObjectItem* CMetaObjectVoid::Clone() const { return NewCopyOf(*this); }

void CMetaObjectVoid::GetValueAsText(CWideText& out) const { out = CWideText(); }

void CMetaObjectVoid::SetValueFromText(const CWideText&) {}

// GetValueAsText prints with its own fixed pattern, so changing the format set here does not
// change that text.
CMetaObjectInt::CMetaObjectInt() : CMetaObjectItem(kTypeInt) { SetFormat("%d"); }

CMetaObjectItem* CMetaObjectInt::Clone() const { return CloneWithValue(*this); }

void CMetaObjectInt::GetValueAsText(CWideText& out) const { AssignFormatted(out, "%" PRId32, m_value); }

void CMetaObjectInt::SetValueFromText(const CWideText& text) { m_value = ReadInteger(text); }

CMetaObjectReal::CMetaObjectReal() : CMetaObjectItem(kTypeReal) { SetFormat("%f"); }

CMetaObjectItem* CMetaObjectReal::Clone() const { return CloneWithValue(*this); }

// Six decimals are printed, so going through text can lose precision: 0.1234567 becomes 0.123457.
void CMetaObjectReal::GetValueAsText(CWideText& out) const { AssignFormatted(out, "%f", m_value); }

void CMetaObjectReal::SetValueFromText(const CWideText& text) { m_value = ReadReal(text); }

CMetaObjectItem* CMetaObjectString::Clone() const { return CloneWithValue(*this); }

void CMetaObjectString::GetValueAsText(CWideText& out) const { out = m_value; }

void CMetaObjectString::SetValueFromText(const CWideText& text) { m_value = text; }

CMetaObjectItem* CMetaObjectDate::Clone() const { return CloneWithValue(*this); }

CMetaObjectItem* CMetaObjectCurrency::Clone() const { return CloneWithValue(*this); }

CMetaObjectItem* CMetaObjectChar::Clone() const { return CloneWithValue(*this); }

// A zero character gives an empty text, and SetValueFromText turns an empty text back into zero.
void CMetaObjectChar::GetValueAsText(CWideText& out) const
{
    const char16_t text[2] = {m_value, 0};
    out.Assign(text);
}

void CMetaObjectChar::SetValueFromText(const CWideText& text) { m_value = text.IsEmpty() ? 0 : text.GetWide()[0]; }

CMetaObjectItem* CMetaObjectBool::Clone() const { return CloneWithValue(*this); }

// Only the value 1 counts as true; any other number reads as "false".
void CMetaObjectBool::GetValueAsText(CWideText& out) const { out.AssignNarrow(m_value == 1 ? "true" : "false"); }

// The match is exact and case-sensitive: "TRUE" and "1" both store 0.
void CMetaObjectBool::SetValueFromText(const CWideText& text) { m_value = ViewOf(text) == u"true" ? 1 : 0; }

CMetaObjectItem* CMetaObjectEnum::Clone() const { return CloneWithValue(*this); }

void CMetaObjectEnum::GetValueAsText(CWideText& out) const { AssignFormatted(out, "%" PRId32, m_value); }

void CMetaObjectEnum::SetValueFromText(const CWideText& text) { m_value = ReadInteger(text); }

// --- Structure ---

CMetaObjectItem* CMetaObjectStruct::Clone() const
{
    auto* clone = NewCopyOf(*this);
    // Members are cloned in order, so an index means the same member in both structures. AddMember
    // keeps nulls out, which is why no check is needed here.
    for (const auto& member : m_members)
        clone->m_members.emplace_back(member->Clone());
    return clone;
}

void CMetaObjectStruct::GetValueAsText(CWideText& out) const { out.AssignNarrow("structure"); }

void CMetaObjectStruct::SetValueFromText(const CWideText&) {}

// The structure takes ownership of the member; the caller must not delete it afterwards. A null is
// ignored and takes up no index.
void CMetaObjectStruct::AddMember(CMetaObjectItem* member)
{
    if (member != nullptr)
        m_members.emplace_back(member);
}

CMetaObjectItem* CMetaObjectStruct::MemberAt(uint32_t index) const
{
    return index < m_members.size() ? m_members[index].get() : nullptr;
}

// --- Object ---

CMetaObjectItem* CMetaObjectObject::Clone() const
{
    // The copy refers to the same handler object and holds its own use of it, so a change made
    // through one item shows through the other. If sharing fails, the clone is still returned, but
    // without a handler.
    auto* clone = NewCopyOf(*this);
    clone->ShareHandler(*this);
    return clone;
}

void CMetaObjectObject::ReleaseValue() { Release(); }

// The text is a registry handle naming the object, not its content. It stays empty when there is
// no handler, no native object, or registration fails.
void CMetaObjectObject::GetValueAsText(CWideText& out) const
{
    out = CWideText();
    if (m_handler == nullptr || m_handler->GetNativeObject() == nullptr)
        return;
    char handle[HandleRegistry::kHandleTextLength + 1];
    if (HandleRegistry::Instance().Register(m_handler, kHandleKindObjectInstance, handle))
        out.AssignNarrow(handle);
}

void CMetaObjectObject::SetValueFromText(const CWideText&) {}

// --- Array ---

void ArrayIndexIterator::AddDimension(int32_t lower, int32_t upper)
{
    m_dimensions.push_back({lower, upper, lower});
    if (upper < lower)
        m_done = true;
}

// Counts like an odometer, the dimension added last moving fastest. With dimensions 0..1 and 0..2,
// the step after (0,2) wraps the last index and gives (1,0), as the position goes from 2 to 3.
void ArrayIndexIterator::Next()
{
    if (m_done)
        return;
    // The position also moves on the final step, ending at the number of tuples. A finished
    // iterator over the array's own bounds is thus refused by SetElementAt.
    ++m_position;
    for (size_t d = m_dimensions.size(); d-- > 0;) {
        Dimension& dimension = m_dimensions[d];
        if (dimension.index < dimension.upper) {
            ++dimension.index;
            return;
        }
        dimension.index = dimension.lower;
    }
    m_done = true;  // every dimension wrapped: the step past the last tuple
}

CMetaObjectItem* CMetaObjectArray::Clone() const
{
    auto* clone = NewCopyOf(*this);
    clone->m_text = m_text;
    // Sizing first keeps every element at its position; slots that were never filled stay null.
    clone->m_elements.resize(m_elements.size());
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i] != nullptr)
            clone->m_elements[i].reset(m_elements[i]->Clone());
    return clone;
}

void CMetaObjectArray::ReleaseValue() { ClearElements(); }

// This is the text stored in the array item, which the factory sets to the native type; the
// elements play no part in it.
void CMetaObjectArray::GetValueAsText(CWideText& out) const { out = m_text; }

void CMetaObjectArray::SetValueFromText(const CWideText& text) { m_text = text; }

bool CMetaObjectArray::SetupFromTypeDesc(const CTypeDesc& desc)
{
    if (!desc.IsArray())
        return false;
    // From here on the old type and elements are gone, even when the bounds are then refused and
    // the answer is false.
    GetTypeDesc().Assign(desc);
    ClearElements();
    // An array without dimensions, or with an empty one, holds nothing; a
    // table beyond 32-bit positions is refused rather than wrapped.
    uint64_t count = desc.BoundCount() == 0 ? 0 : 1;
    for (const CArrayBound& bound : *desc.ArrayBounds) {
        count *= bound.count > 0 ? static_cast<uint64_t>(bound.count) : 0;
        // Checked after each factor, before the product can grow further: 65536 by 65536 gives
        // 4294967296, one past the limit, and is refused.
        if (count > std::numeric_limits<uint32_t>::max())
            return false;
    }
    if (count == 0)
        return false;
    m_elements.resize(count);
    return true;
}

// On true the array owns the item and has destroyed the one it replaced. On false the item still
// belongs to the caller.
bool CMetaObjectArray::SetElementAt(CMetaObjectItem* item, const ArrayIndexIterator& iterator)
{
    if (iterator.Position() >= m_elements.size())
        return false;
    m_elements[iterator.Position()].reset(item);
    return true;
}

CMetaObjectItem* CMetaObjectArray::GetElementAt(const ArrayIndexIterator& iterator) const
{
    return ElementAt(iterator.Position());
}

CMetaObjectItem* CMetaObjectArray::GetElement(std::initializer_list<int32_t> indices) const
{
    const uint32_t dimensions = GetDimensionCount();
    if (indices.size() != dimensions)
        return nullptr;
    // The same layout an ArrayIndexIterator walks: the last dimension of
    // ArrayBounds fastest. Indices come last dimension first.
    uint64_t position = 0;
    // For dimensions of 2 and 3 elements with lower bounds 0, the tuple (1,2) is passed as {2, 1}.
    // The loop takes 1 first, giving position 1, then 2, giving 1 * 3 + 2 = 5.
    for (uint32_t d = 0; d < dimensions; ++d) {
        const int64_t index = indices.begin()[dimensions - 1 - d];
        const CArrayBound& bound = (*GetTypeDesc().ArrayBounds)[d];
        // The upper bound is computed in 64 bits so that a high lower bound plus the count cannot
        // overflow. A dimension with count 0 refuses every index.
        if (index < bound.lower || index > int64_t{bound.lower} + bound.count - 1)
            return nullptr;
        position = position * static_cast<uint64_t>(bound.count) + static_cast<uint64_t>(index - bound.lower);
        // Later dimensions can only raise the position, so stopping here is final and also keeps
        // the product small. It also covers an array whose slots were never set up.
        if (position >= m_elements.size())
            return nullptr;
    }
    return ElementAt(static_cast<uint32_t>(position));
}

CMetaObjectItem* CMetaObjectArray::ElementAt(uint32_t position) const
{
    return position < m_elements.size() ? m_elements[position].get() : nullptr;
}

void CMetaObjectArray::ClearElements()
{
    m_elements.clear();
    m_elements.shrink_to_fit();
}

// --- The factory ---

CMetaObjectItem* CreateMetaObjectItem(const CTypeDesc& desc)
{
    CMetaObjectItem* item = nullptr;
    // Any one of these signs makes an array, whatever TypeCode says. A description recognised only
    // by its wording may still be refused by SetupFromTypeDesc, which relies on IsArray alone.
    if (desc.IsArray() || desc.NativeType.Find(u"VT_ARRAY") >= 0 || desc.Description.Find(u"array") >= 0) {
        auto* array = new CMetaObjectArray();
        array->SetValueFromText(desc.NativeType);
        item = array;
    } else {
        switch (desc.TypeCode) {
        case kTypeVoid: item = new CMetaObjectVoid(); break;
        case kTypeInt: item = new CMetaObjectInt(); break;
        case kTypeReal: item = new CMetaObjectReal(); break;
        case kTypeString: item = new CMetaObjectString(); break;
        case kTypeChar: item = new CMetaObjectChar(); break;
        case kTypeBool: item = new CMetaObjectBool(); break;
        case kTypeDate: item = new CMetaObjectDate(); break;
        case kTypeCurrency: item = new CMetaObjectCurrency(); break;
        case kTypeStructure: item = new CMetaObjectStruct(); break;
        case kTypeEnumeration: item = new CMetaObjectEnum(); break;
        case kTypeObject: item = new CMetaObjectObject(); break;
        default: return nullptr;
        }
    }
    // Every kind receives the full description, replacing the bare type code its constructor may
    // have set.
    item->GetTypeDesc().Assign(desc);
    return item;
}

}  // namespace MetaObj
