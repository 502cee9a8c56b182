// The Mail action's record, element, comparison and editor properties. Its
// data source and executor, and the connection it accepts, are in
// datasources/MailExecutor.cpp.

#include "appfiles/MailAction.h"

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"

namespace {

// The twelve texts: their element names and legacy section tags, in the
// order they are written.
struct MailField {
    // A pointer to member names a field without an object; this->*field.member then gives that
    // text in a particular action.
    CText TEmailSpecification::*member;
    const char* element;
    uint32_t tag;
};

// Clone, IsEqual and the binary and XML methods all loop over this table, so a text added here is
// covered by all of them. The editor properties are not: they go through PropertyField and need
// their own id. Tags are four characters long, so "to", "cc" and "bcc" are padded with spaces,
// which are part of the tag. Reordering the rows changes the order of the written sections and
// elements.
constexpr MailField kMailFields[] = {
    {&TEmailSpecification::Server, "Server", FourCharCode("srvr")},
    {&TEmailSpecification::Port, "Port", FourCharCode("port")},
    {&TEmailSpecification::From, "From", FourCharCode("from")},
    {&TEmailSpecification::To, "To", FourCharCode("to  ")},
    {&TEmailSpecification::CC, "CC", FourCharCode("cc  ")},
    {&TEmailSpecification::BCC, "BCC", FourCharCode("bcc ")},
    {&TEmailSpecification::Subject, "Subject", FourCharCode("subj")},
    {&TEmailSpecification::Body, "Body", FourCharCode("body")},
    {&TEmailSpecification::ContentType, "ContentType", FourCharCode("ctyp")},
    {&TEmailSpecification::CharacterSet, "CharacterSet", FourCharCode("cset")},
    {&TEmailSpecification::Wrap, "Wrap", FourCharCode("wrap")},
    {&TEmailSpecification::CustomHeader, "CustomHeader", FourCharCode("chdr")},
};

constexpr uint32_t kMailRecordSize = 404;

// The texts of the properties 180 to 190 but the attachment items.
CText TEmailSpecification::*PropertyField(int32_t id)
{
    switch (id) {
    case kPropertyMailFrom: return &TEmailSpecification::From;
    case kPropertyMailTo: return &TEmailSpecification::To;
    case kPropertyMailCC: return &TEmailSpecification::CC;
    case kPropertyMailBCC: return &TEmailSpecification::BCC;
    case kPropertyMailSubject: return &TEmailSpecification::Subject;
    case kPropertyMailContentType: return &TEmailSpecification::ContentType;
    case kPropertyMailCharacterSet: return &TEmailSpecification::CharacterSet;
    case kPropertyMailWrap: return &TEmailSpecification::Wrap;
    case kPropertyMailCustomHeader: return &TEmailSpecification::CustomHeader;
    case kPropertyMailBody: return &TEmailSpecification::Body;
    default: return nullptr;
    }
}

bool IsOneOf(const CText& value, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (value.IsEqualString(word))
            return true;
    return false;
}

}  // namespace

TEmailSpecification::TEmailSpecification() : TQuerySpecification(kActionMail, kMailRecordSize)
{
    // These defaults hold for a new action only. ReadXML replaces them even when the elements are
    // missing, which leaves the texts empty.
    ContentType = "text/plain";
    CharacterSet = "iso-8859-1";
}

TEmailSpecification::~TEmailSpecification() = default;

TQuerySpecification* TEmailSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TEmailSpecification();
    // A target of another type skips the mail fields and gets just the base part, which is copied
    // last here.
    if (auto* copy = dynamic_cast<TEmailSpecification*>(target)) {
        for (const MailField& field : kMailFields)
            (copy->*field.member).AssignText(this->*field.member);
        copy->Attachments = Attachments;
    }
    return TQuerySpecification::Clone(target);
}

bool TEmailSpecification::IsEqual(const TQuerySpecification& other) const
{
    // The cast gives null for another kind of action, and that is ruled out before any field of o
    // is read.
    const auto* o = dynamic_cast<const TEmailSpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr)
        return false;
    for (const MailField& field : kMailFields)
        if (!SameBytes(this->*field.member, o->*field.member))
            return false;
    // The sizes must match before the loop, which indexes both lists with the same i. The order of
    // the items counts: the same paths in another order are not equal.
    if (Attachments.size() != o->Attachments.size())
        return false;
    for (size_t i = 0; i < Attachments.size(); ++i)
        if (!SameBytes(Attachments[i], o->Attachments[i]))
            return false;
    return true;
}

int16_t TEmailSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                               uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // The first row with the tag decides and the method returns from inside the loop, so the base
    // sees only tags that are not in the table.
    for (const MailField& field : kMailFields) {
        if (field.tag != tag)
            continue;
        // A failed read leaves the field as it was.
        CText text;
        const int16_t status = ReadTextSection(stream, tag, offset, length, text);
        if (status == 0)
            (this->*field.member).AssignText(text);
        return status;
    }
    return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
}

int16_t TEmailSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                 std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // Only the twelve texts are written; an action saved in this form and read back has lost its
    // attachment items.
    for (const MailField& field : kMailFields)
        WriteTextSection(stream, offset, *map, field.tag, this->*field.member);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

void TEmailSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Mail Action] ");
    detail.Empty();
}

int32_t TEmailSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The mail properties are linked in after the base's last id, kPropertyErrorOutput.
    if (id == kPropertyErrorOutput) {
        id = kPropertyMailFrom;
        index = 0;
        return kPropertyOk;
    }
    // Steps through 180 to 188; from 188 the id becomes 189 with index 0, the first attachment
    // position. This relies on the ids being consecutive.
    if (id >= kPropertyMailFrom && id < kPropertyMailAttachment) {
        ++id;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyMailAttachment) {
        // The items, then one index past them.
        if (index >= 0 && static_cast<size_t>(index) < Attachments.size()) {
            ++index;
            return kPropertyOk;
        }
        id = kPropertyMailBody;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyMailBody)
        return kPropertyEnd;
    return TQuerySpecification::NextProperty(id, index);
}

bool TEmailSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // For id 189 the index is not compared with the number of items, so the position past the last
    // one is valid as well.
    return (id >= kPropertyMailFrom && id <= kPropertyMailBody) ||
           TQuerySpecification::IsValidProperty(id, index);
}

int32_t TEmailSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id == kPropertyMailAttachment) {
        // At the index one past the items, which NextProperty also visits, the caller's text is
        // left untouched and the result is still kPropertyOk.
        if (index >= 0 && static_cast<size_t>(index) < Attachments.size())
            text.AssignText(Attachments[static_cast<size_t>(index)]);
        return kPropertyOk;
    }
    CText TEmailSpecification::*field = PropertyField(id);
    if (field == nullptr)
        return TQuerySpecification::GetProperty(text, id, index);
    const CText& value = this->*field;
    // The editor shows the common values as its own default (an empty text).
    if ((id == kPropertyMailContentType && IsOneOf(value, {"text/plain", "text/html"})) ||
        (id == kPropertyMailCharacterSet &&
         IsOneOf(value, {"us-ascii", "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4",
                         "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-9",
                         "iso-8859-10"})))
        text.Empty();
    else
        text.AssignText(value);
    return kPropertyOk;
}

int32_t TEmailSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    CText TEmailSpecification::*field = PropertyField(id);
    // PropertyField gives null for attachments too, so their id is excluded here. Ids of the base
    // leave before the null check below, which lets the base decide what a null text means for
    // them.
    if (field == nullptr && id != kPropertyMailAttachment)
        return TQuerySpecification::SetProperty(text, id, index);
    if (text == nullptr)
        return kPropertyOk;
    if (field != nullptr)
        (this->*field).AssignText(*text);
    else if (index >= 0 && static_cast<size_t>(index) < Attachments.size())
        Attachments[static_cast<size_t>(index)].AssignText(*text);
    return kPropertyOk;
}

dom::Element TEmailSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "MailAction");
    if (element.IsNull())
        return element;
    // Leaving out empty texts loses nothing, because ReadXML turns a missing child back into an
    // empty text.
    for (const MailField& field : kMailFields)
        if (!(this->*field.member).IsEmpty())
            WriteTextElement(context.document, element, field.element, this->*field.member);
    // The list element is added even when there are no attachments.
    dom::Element list = context.document.createElement("ParameterList");
    element.appendChild(list);
    for (const CText& item : Attachments)
        WriteTextElement(context.document, list, "ParameterItem", item);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TEmailSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    for (const MailField& field : kMailFields)
        ReadChildElementText(element, field.element, this->*field.member);
    // The old items go first; otherwise reading into an action that already has attachments would
    // append to them. Without a "ParameterList" the list stays empty.
    Attachments.clear();
    dom::Element list = FindChildElement(element, "ParameterList");
    if (!list.IsNull()) {
        CChildElementIterator items(list, "ParameterItem");
        for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
            CText text;
            GetElementText(item, text);
            Attachments.push_back(text);
        }
    }
    return TQuerySpecification::ReadXML(context, element);
}
