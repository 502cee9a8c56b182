/*
 * Holds a list of assignments and converts it between XML child elements, one big-endian binary
 * section and the tag text that performs them. Both readers build an item locally and pass it to
 * Append, which cuts the fixed-size fields. ReadXML then has BuildAssignText turn the whole list
 * into the results text before the base class reads its share. The overrides handle the items and
 * pass the common part to TQuerySpecification; Describe alone answers without it.
 */
#include "appfiles/AssignAction.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"
#include "metatags/FlowTags.h"

namespace {

constexpr uint32_t kSectionAssignItems = FourCharCode("agit");
// Value length word, then the fixed fields and the secure word.
constexpr uint32_t kFixedItemSize =
    kAssignNameSize + kAssignScopeSize + kAssignExpirySize + kAssignPathSize + kAssignDomainSize + 4;

const CText kTrue("True");

// Keeps at most fieldSize - 1 characters to leave room for the NUL: with a field of 256, a text of
// 255 stays as it is and one of 256 loses its last character.
void CutTo(CText& text, uint32_t fieldSize)
{
    if (text.GetCharCount() >= fieldSize)
        text.AssignBytes(text.GetString(), fieldSize - 1);
}

// Works on a copy because QuoteTagValue changes its argument in place, and the item must keep its
// unquoted text for the writers.
std::string Quoted(const CText& value)
{
    CText quoted(value);
    QuoteTagValue(&quoted);
    return std::string(quoted.GetString(), quoted.GetCharCount());
}

std::string Chars(const CText& text)
{
    return std::string(text.GetString() != nullptr ? text.GetString() : "", text.GetCharCount());
}

// Appends exactly size bytes whatever the text's length, since ReadBinarySection finds the next
// field by stepping over that many bytes.
void PutField(std::string& out, const CText& text, uint32_t size)
{
    std::string field(size, '\0');
    SetFixedField(field.data(), size, text);
    out += field;
}

}  // namespace

bool TAssignItem::IsCookie() const
{
    return Scope.IsEqualString("cookie");
}

// Takes the item by value, so the cuts do not touch the caller's object. Value is not cut: the
// binary section stores it with its own length, not in a fixed field.
void TAssignItemArray::Append(TAssignItem item)
{
    CutTo(item.Name, kAssignNameSize);
    CutTo(item.Scope, kAssignScopeSize);
    CutTo(item.Expiry, kAssignExpirySize);
    CutTo(item.Path, kAssignPathSize);
    CutTo(item.Domain, kAssignDomainSize);
    m_items.push_back(std::move(item));
}

// Three shapes come out: name and value alone for the scope Default, SCOPE, NAME and VALUE for
// other scopes, and the same with cookie attributes for the scope Cookie.
void TAssignSpecification::BuildAssignText(CText& text) const
{
    std::string out;
    for (uint32_t i = 0; i < AssignItems.GetCount(); ++i) {
        const TAssignItem& item = AssignItems.GetAt(i);
        if (SameBytes(item.Scope, CText("Default"))) {
            out += "<@ASSIGN " + Quoted(item.Name) + " " + Quoted(item.Value) + ">";
            continue;
        }
        out += "<@ASSIGN SCOPE=" + Chars(item.Scope) + " NAME=" + Quoted(item.Name) +
               " VALUE=" + Quoted(item.Value);
        if (SameBytes(item.Scope, CText("Cookie"))) {
            std::string attributes;
            if (!item.Expiry.IsEmpty()) {
                // Minutes become seconds added to the time of the request.
                char expires[160];
                // An Expiry of 30 adds 30 * 60 = 1800 seconds. The cast comes before the
                // multiplication, so the product is computed as long long. The fixed text takes
                // about 100 characters and a 64-bit number at most 20, which fits the 160 bytes.
                std::snprintf(expires, sizeof expires,
                              " EXPIRES=\"<@TOGMT <@SECSTOTS <@CALC EXPR=\"<@TSTOSECS "
                              "<@CURRENTTIMESTAMP>>+%lld\" >> FORMAT=datetime:http>\"",
                              static_cast<long long>(ReadLeadingNumber(item.Expiry)) * 60);
                attributes += expires;
            }
            if (!item.Domain.IsEmpty())
                attributes += " DOMAIN=\"" + Chars(item.Domain) + "\" ";
            attributes += " PATH=\"" + Chars(item.Path) + "\" ";
            // @ASSIGN makes a cookie secure only for the text "true".
            attributes += std::string(" SECURE=\"") + (item.Secure != 0 ? "true" : "false") + "\" ";
            out += " " + attributes;
        }
        out += ">";
    }
    text.Empty();
    if (!out.empty())
        text.AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
}

// ---- Copies and comparison ------------------------------------------------------

TQuerySpecification* TAssignSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TAssignSpecification();
    // A target of another class receives only the base fields. Items go behind those the target
    // already holds, so the lists match only when it starts without items.
    if (auto* copy = dynamic_cast<TAssignSpecification*>(target))
        for (uint32_t i = 0; i < AssignItems.GetCount(); ++i)
            copy->AssignItems.Append(AssignItems.GetAt(i));
    return TQuerySpecification::Clone(target);
}

bool TAssignSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TAssignSpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr ||
        AssignItems.GetCount() != o->AssignItems.GetCount())
        return false;
    // Items are compared by position, so the same items in another order are not equal.
    for (uint32_t i = 0; i < AssignItems.GetCount(); ++i) {
        const TAssignItem& a = AssignItems.GetAt(i);
        const TAssignItem& b = o->AssignItems.GetAt(i);
        if (!SameBytes(a.Name, b.Name) || !SameBytes(a.Value, b.Value) || !SameBytes(a.Scope, b.Scope))
            return false;
        // The cookie fields count only for cookies, because the tag text and the XML leave them
        // out otherwise. The scopes already matched byte for byte, so asking one side is enough.
        if (a.IsCookie() && (!SameBytes(a.Expiry, b.Expiry) || !SameBytes(a.Path, b.Path) ||
                             !SameBytes(a.Domain, b.Domain) || a.Secure != b.Secure))
            return false;
    }
    return true;
}

void TAssignSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[Assign Action] ";
    detail.Empty();
}

// ---- Properties ------------------------------------------------------------------

int32_t TAssignSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // Steps to the next property by rewriting id and index. After the error output, names and
    // values alternate: with two items the steps are name 1, value 1, name 2, value 2, and there
    // the test 2 < 2 fails and the walk ends.
    uint32_t count = AssignItems.GetCount();
    switch (id) {
    case kPropertyComments:
        // The results text is made from the items: not offered.
        id = kPropertyNoResultsOutput;
        index = 0;
        return kPropertyOk;
    case kPropertyErrorOutput:
        if (count == 0)
            return kPropertyEnd;
        id = kPropertyAssignName;
        index = 1;
        return kPropertyOk;
    case kPropertyAssignName: id = kPropertyAssignValue; return kPropertyOk;
    case kPropertyAssignValue:
        if (index >= 1 && static_cast<uint32_t>(index) < count) {
            id = kPropertyAssignName;
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    default: return TQuerySpecification::NextProperty(id, index);
    }
}

bool TAssignSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return id == kPropertyAssignName || id == kPropertyAssignValue ||
           TQuerySpecification::IsValidProperty(id, index);
}

int32_t TAssignSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id != kPropertyAssignName && id != kPropertyAssignValue)
        return TQuerySpecification::GetProperty(text, id, index);
    text.Empty();
    // index counts from 1 and the array from 0, so index 3 reads item 2. An index outside the list
    // gives an empty text and still kPropertyOk.
    if (index >= 1 && static_cast<uint32_t>(index) <= AssignItems.GetCount()) {
        const TAssignItem& item = AssignItems.GetAt(static_cast<uint32_t>(index - 1));
        text = id == kPropertyAssignName ? item.Name : item.Value;
    }
    return kPropertyOk;
}

int32_t TAssignSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id != kPropertyAssignName && id != kPropertyAssignValue)
        return TQuerySpecification::SetProperty(text, id, index);
    // A null text or an index outside the list changes nothing and still answers kPropertyOk. An
    // edit touches the item alone; a results text made earlier stays as it was.
    if (text != nullptr && index >= 1 && static_cast<uint32_t>(index) <= AssignItems.GetCount()) {
        TAssignItem& item = AssignItems.GetAt(static_cast<uint32_t>(index - 1));
        if (id == kPropertyAssignName) {
            item.Name = *text;
            CutTo(item.Name, 128);
        } else {
            item.Value = *text;
        }
    }
    return kPropertyOk;
}

// ---- XML ---------------------------------------------------------------------------

int16_t TAssignSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    CChildElementIterator children(element, "*");
    for (dom::Element child = children.First(); !child.IsNull(); child = children.Next()) {
        CText tag = child.getTagName();
        bool cookie = SameBytes(tag, CText("Cookie"));
        if (!cookie && !SameBytes(tag, CText("AssignItem")))
            continue;
        TAssignItem item;
        ReadChildElementText(child, "Name", item.Name);
        ReadChildElementText(child, "Value", item.Value);
        if (cookie) {
            // The element name stands for the scope, so the item gets exactly the spelling that
            // BuildAssignText compares byte for byte.
            item.Scope = "Cookie";
            ReadChildElementText(child, "Expiry", item.Expiry);
            ReadChildElementText(child, "Path", item.Path);
            ReadChildElementText(child, "Domain", item.Domain);
            item.Secure = IsTrueAttribute(child, "Secure") ? 1 : 0;
        } else {
            ReadChildElementText(child, "Scope", item.Scope);
        }
        AssignItems.Append(std::move(item));
    }
    CText text;
    BuildAssignText(text);
    SetResultsOutput(&text);
    return TQuerySpecification::ReadXML(context, element);
}

dom::Element TAssignSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    dom::Document& document = context.document;
    if (element.IsNull()) {
        element = document.createElement("AssignAction");
        if (element.IsNull())
            return element;
        context.actions.appendChild(element);
    }
    for (uint32_t i = 0; i < AssignItems.GetCount(); ++i) {
        const TAssignItem& item = AssignItems.GetAt(i);
        // A Cookie element gets no Scope child, since its name says it; a scope spelled COOKIE
        // therefore comes back from ReadXML as Cookie.
        dom::Element child = document.createElement(item.IsCookie() ? "Cookie" : "AssignItem");
        if (child.IsNull())
            return child;
        element.appendChild(child);
        WriteTextElement(document, child, "Name", item.Name);
        WriteTextElement(document, child, "Value", item.Value);
        if (item.IsCookie()) {
            WriteTextElement(document, child, "Expiry", item.Expiry);
            WriteTextElement(document, child, "Path", item.Path);
            WriteTextElement(document, child, "Domain", item.Domain);
            if (item.Secure != 0)
                child.setAttribute("Secure", kTrue);
        } else {
            // The default scope is written as no scope.
            WriteTextElement(document, child, "Scope",
                             item.Scope.IsEqualString("Default") ? CText() : item.Scope);
        }
    }
    // The results text comes from the items: it is not written.
    CText results;
    // The text is set aside for the base call alone and put back afterwards, so the action in
    // memory keeps it. The early returns above come before this point and have nothing to restore.
    results.AssignText(ResultsOutput);
    ResultsOutput.Empty();
    element = TQuerySpecification::WriteXML(context, element);
    ResultsOutput.AssignText(results);
    return element;
}

// ---- Legacy section 'agit' ----------------------------------------------------------

int16_t TAssignSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag != kSectionAssignItems)
        return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    // The item count takes four bytes. From here on at never exceeds length, which keeps each
    // length - at below from wrapping around.
    if (length < 4)
        return kDiskFileFailure;
    std::string bytes;
    int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != kDiskFileOk)
        return status;
    // Every length and count is checked against what the section holds.
    uint32_t count = GetBigEndian(bytes.data());
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 4)
            return kErrorCorruptStructure;
        uint32_t valueLength = GetBigEndian(bytes.data() + at);
        at += 4;
        // Subtracting avoids a sum that could overflow for a huge valueLength. kFixedItemSize is
        // 256 + 128 + 128 + 256 + 256 + 4 = 1028: in a section of 1040 bytes the first value
        // begins at 8, leaving 1032, so a length of 4 just fits and 5 is refused.
        if (valueLength > length - at || kFixedItemSize > length - at - valueLength)
            return kErrorCorruptStructure;
        TAssignItem item;
        item.Value.AssignBytes(bytes.data() + at, valueLength);
        ConvertLegacyLineEnds(item.Value);
        // Moves by the stored length, not by that of item.Value, which the line-end conversion may
        // have changed.
        at += valueLength;
        const char* p = bytes.data() + at;
        item.Name = FixedFieldText(p, kAssignNameSize);
        p += kAssignNameSize;
        item.Scope = FixedFieldText(p, kAssignScopeSize);
        p += kAssignScopeSize;
        item.Expiry = FixedFieldText(p, kAssignExpirySize);
        p += kAssignExpirySize;
        item.Path = FixedFieldText(p, kAssignPathSize);
        p += kAssignPathSize;
        item.Domain = FixedFieldText(p, kAssignDomainSize);
        p += kAssignDomainSize;
        // p has now passed the 1024 bytes of text fields and stands on the last four of the item's
        // 1028.
        item.Secure = static_cast<int32_t>(GetBigEndian(p));
        at += kFixedItemSize;
        AssignItems.Append(std::move(item));
    }
    return kAppFileOk;
}

int16_t TAssignSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    std::string out;
    // The layout must match ReadBinarySection field for field, as nothing in the section names the
    // fields. One item with the value abc takes 4 + 4 + 3 + 1028 = 1039 bytes; an empty list takes
    // just the four bytes of the count.
    AppendBigEndian(out, AssignItems.GetCount());
    for (uint32_t i = 0; i < AssignItems.GetCount(); ++i) {
        const TAssignItem& item = AssignItems.GetAt(i);
        AppendBigEndian(out, item.Value.GetCharCount());
        out += Chars(item.Value);
        PutField(out, item.Name, kAssignNameSize);
        PutField(out, item.Scope, kAssignScopeSize);
        PutField(out, item.Expiry, kAssignExpirySize);
        PutField(out, item.Path, kAssignPathSize);
        PutField(out, item.Domain, kAssignDomainSize);
        AppendBigEndian(out, static_cast<uint32_t>(item.Secure));
    }
    WriteBytesSection(stream, offset, *map, kSectionAssignItems, out);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
