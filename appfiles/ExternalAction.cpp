// The external actions' base: element, legacy sections, properties, copy
// and comparison. See ExternalAction.h.

#include "appfiles/ExternalAction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"

namespace {

// Layout of a legacy parameter section.
constexpr uint32_t kHeaderSize = 76;
// The two event codes fill bytes 0 to 7 in little-endian order, the command bytes 8 to 71, and the
// big-endian entry count bytes 72 to 75. The entries start right after, at byte 76.
constexpr uint32_t kCommandOffset = 8;
constexpr uint32_t kCommandField = 64;
constexpr uint32_t kCountOffset = 72;

// Field widths of one stored parameter, whose value directly follows its name. The widths depend
// on the section's tag, so one parameter list has several stored forms.
struct EntryLayout {
    uint32_t nameSize;   // 4: raw characters without terminator
    uint32_t valueSize;  // NUL-terminated within the field
    uint32_t Size() const { return nameSize + valueSize; }
};

// Two parameters make sections of 76 + 2 * 1056 = 2188, 76 + 2 * 1028 = 2132 and 76 + 2 * 260 =
// 596 bytes in these layouts.
constexpr EntryLayout kDllLayout{32, 1024};
constexpr EntryLayout kCommandLayout{4, 1024};
constexpr EntryLayout kEventLayout{4, 256};

// A tag that is neither of the two tested gets the narrow event layout, so a further kind of
// section needs its own test here.
EntryLayout LayoutOf(uint32_t tag)
{
    if (tag == kSectionExternalDll)
        return kDllLayout;
    if (tag == kSectionExternalCommand)
        return kCommandLayout;
    return kEventLayout;
}

// Overwrites four bytes in place and never grows the buffer: the caller must have sized it to at
// least at + 4 bytes.
void PutLittleEndian(std::string& bytes, uint32_t at, uint32_t word)
{
    for (uint32_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

uint32_t GetLittleEndian(const std::string& bytes, uint32_t at)
{
    uint32_t word = 0;
    // The cast through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and set all the higher bits of the word.
    for (uint32_t i = 0; i < 4; ++i)
        word |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return word;
}

void PutBigEndian(std::string& bytes, uint32_t at, uint32_t word)
{
    for (uint32_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((word >> (8 * (3 - i))) & 0xFF);
}

uint32_t GetBigEndian(const std::string& bytes, uint32_t at)
{
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i)
        word = (word << 8) | static_cast<unsigned char>(bytes[at + i]);
    return word;
}

// Text into a field of size bytes at at: cut to size - 1 characters (size
// characters for the unterminated 4-byte names), zeros after it.
void PutField(std::string& bytes, uint32_t at, uint32_t size, const CText& text, bool terminated)
{
    // Only the characters are written; the zeros behind them must already be in the buffer. The
    // 64-byte command field therefore takes at most 63 characters and keeps its last byte as the
    // NUL.
    const uint32_t room = terminated ? size - 1 : size;
    const uint32_t n = std::min(text.GetCharCount(), room);
    if (n > 0)
        std::memcpy(&bytes[at], text.GetString(), n);
}

// Element names and the text element of each kind; null for a kind
// outside the table.
const char* ElementNameOf(uint32_t kind)
{
    // The two kinds that share AppleEventAction cannot be told apart in XML: ReadXML turns that
    // element into kExternalKindAppleEvent.
    switch (kind) {
    case kExternalKindCommandLine: return "CommandLineAction";
    case kExternalKindAppleEvent:
    case kExternalKindMac: return "AppleEventAction";
    case kExternalKindDll: return "ExternalDLLAction";
    default: return nullptr;
    }
}

bool HasEventCodes(uint32_t kind)
{
    return kind == kExternalKindAppleEvent || kind == kExternalKindMac;
}

// An unsigned decimal number at the start of text (blanks skipped); 0 when
// there is none.
uint32_t ParseCode(const CText& text)
{
    // The number is read into a wider type and then cut to its low 32 bits, so 4294967297 becomes
    // 1.
    unsigned long long value = 0;
    if (std::sscanf(text.GetString(), "%llu", &value) != 1)
        return 0;
    return static_cast<uint32_t>(value);
}

CText CodeNumberText(uint32_t code)
{
    // The largest 32-bit value, 4294967295, has ten digits, so the text and its NUL fit.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(code));
    return CText(buffer);
}

// The editor shows a code as its bytes, least significant first.
CText CodeCharacters(uint32_t code)
{
    // The code 0x64636261 becomes the text abcd. XML holds the same code as the decimal number
    // 1684234849 instead.
    char bytes[4];
    for (uint32_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    CText text;
    text.AssignBytes(bytes, 4);
    return text;
}

// Inverse of CodeCharacters. Characters after the fourth are ignored and missing ones count as
// blanks, so ab gives 0x20206261 and an empty text gives 0x20202020, not 0.
uint32_t CodeFromCharacters(const CText& text)
{
    uint32_t code = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const char c = i < text.GetCharCount() ? text.GetString()[i] : ' ';
        code |= static_cast<uint32_t>(static_cast<unsigned char>(c)) << (8 * i);
    }
    return code;
}

}  // namespace

TExternalQuerySpecification::TExternalQuerySpecification(uint32_t typeCode, uint32_t recordSize)
    : TQuerySpecification(typeCode, recordSize)
{
}

TExternalQuerySpecification::~TExternalQuerySpecification()
{
    Parameters.RemoveAll();
}

TQuerySpecification* TExternalQuerySpecification::Clone(TQuerySpecification* target) const
{
    // A caller that needs a more derived object passes its own target; without one, a plain object
    // of this class is created and handed to the caller.
    if (target == nullptr)
        target = new TExternalQuerySpecification();
    // A target of an unrelated class skips this block and receives only what the base class
    // copies.
    if (auto* copy = dynamic_cast<TExternalQuerySpecification*>(target)) {
        copy->EventClass = EventClass;
        copy->EventCode = EventCode;
        copy->Command.AssignText(Command);
        copy->Kind = Kind;
        // Parameters are appended, not replaced, so a target that already has some keeps them in
        // front of the copies.
        for (uint32_t i = 0; i < Parameters.GetCount(); ++i)
            copy->Parameters.Append(Parameters.GetAt(i).Name, Parameters.GetAt(i).Value);
    }
    return TQuerySpecification::Clone(target);
}

bool TExternalQuerySpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TExternalQuerySpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr)
        return false;
    if (Kind != o->Kind && Kind == kExternalKindAppleEvent && o->Kind != kExternalKindMac)
        return false;
    if (!SameBytes(Command, o->Command))
        return false;
    if (Kind == kExternalKindAppleEvent && (EventClass != o->EventClass || EventCode != o->EventCode))
        return false;
    if (Parameters.GetCount() != o->Parameters.GetCount())
        return false;
    // Parameters are compared by position: the same ones in another order make the actions
    // unequal.
    for (uint32_t i = 0; i < Parameters.GetCount(); ++i) {
        const CExternalParameter& mine = Parameters.GetAt(i);
        const CExternalParameter& theirs = o->Parameters.GetAt(i);
        // Names do not count for a DLL action. Its XML form carries values only, so names that
        // came from a legacy section would otherwise make it differ from the same action read from
        // XML.
        if (Kind != kExternalKindDll && !SameBytes(mine.Name, theirs.Name))
            return false;
        if (!SameBytes(mine.Value, theirs.Value))
            return false;
    }
    return true;
}

// ---- Legacy record ---------------------------------------------------------------

int16_t TExternalQuerySpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                       uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kSectionExternalDll || tag == kSectionExternalCommand || tag == kSectionExternalEvent)
        return ReadParameterSection(stream, tag, offset, length);
    if (tag == kSectionExternalKind) {
        uint32_t kind = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, kind);
        // Kind changes only after a successful read; a failed one leaves the earlier value in
        // place.
        if (status == 0)
            Kind = kind;
        return status;
    }
    return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
}

int16_t TExternalQuerySpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                         std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // The same parameters are written in all three layouts, whatever Kind is, and offset advances
    // after each so that the sections lie back to back. The DLL layout goes first because a
    // four-byte name field would cut a name such as Result to Resu.
    for (uint32_t tag : {kSectionExternalDll, kSectionExternalCommand, kSectionExternalEvent}) {
        uint32_t length = 0;
        WriteParameterSection(stream, tag, offset, length);
        AddSectionMapEntry(*map, tag, offset, length);
        offset += length;
    }
    WriteWordSection(stream, offset, *map, kSectionExternalKind, Kind);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

int16_t TExternalQuerySpecification::ReadParameterSection(TDiskFile* stream, uint32_t tag,
                                                          uint32_t offset, uint32_t length)
{
    // The first non-empty section fills the list; the writer puts the one
    // with the longest names and values first.
    if (Parameters.GetCount() > 0)
        return 0;
    std::string bytes;
    const int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != 0)
        return status;
    // A section shorter than the header is padded with zeros, so the fixed offsets below stay
    // inside the buffer and an absent count reads as 0.
    if (bytes.size() < kHeaderSize)
        bytes.resize(kHeaderSize, '\0');
    // As long as the list stays empty, each later parameter section is read too and overwrites the
    // event codes and the command set here.
    EventClass = GetLittleEndian(bytes, 0);
    EventCode = GetLittleEndian(bytes, 4);
    AssignField(Command, &bytes[kCommandOffset], kCommandField);

    EntryLayout layout = LayoutOf(tag);
    // Records of that version stored event entries in the wide layout.
    if (tag == kSectionExternalEvent && RecordVersion == kLegacyRecordVersion3)
        layout = kCommandLayout;
    // The stored count is not relied on: zero or a negative value means no entries, and a larger
    // one is capped at the whole entries that fit. A DLL section of 2188 bytes with a count of 5
    // yields (2188 - 76) / 1056 = 2 entries.
    const int32_t stored = static_cast<int32_t>(GetBigEndian(bytes, kCountOffset));
    const uint32_t fitting = (length > kHeaderSize ? length - kHeaderSize : 0) / layout.Size();
    const uint32_t count = stored <= 0 ? 0 : std::min(static_cast<uint32_t>(stored), fitting);
    for (uint32_t i = 0; i < count; ++i) {
        const char* entry = &bytes[kHeaderSize + i * layout.Size()];
        CText name;
        CText value;
        // The field size is passed along because a four-byte name has no terminator and its value
        // follows immediately.
        AssignField(name, entry, layout.nameSize);
        AssignField(value, entry + layout.nameSize, layout.valueSize);
        Parameters.Append(name, value);
    }
    return 0;
}

int16_t TExternalQuerySpecification::WriteParameterSection(TDiskFile* stream, uint32_t tag,
                                                           uint32_t offset, uint32_t& length)
{
    const EntryLayout layout = LayoutOf(tag);
    // The zero fill supplies the padding and terminators that PutField leaves to its caller.
    std::string bytes(kHeaderSize + Parameters.GetCount() * layout.Size(), '\0');
    PutLittleEndian(bytes, 0, EventClass);
    PutLittleEndian(bytes, 4, EventCode);
    PutField(bytes, kCommandOffset, kCommandField, Command, true);
    PutBigEndian(bytes, kCountOffset, Parameters.GetCount());
    for (uint32_t i = 0; i < Parameters.GetCount(); ++i) {
        const uint32_t at = kHeaderSize + i * layout.Size();
        const CExternalParameter& item = Parameters.GetAt(i);
        // A 32-byte name keeps its last byte for the NUL and so holds 31 characters, while a
        // four-byte name uses all four.
        PutField(bytes, at, layout.nameSize, item.Name, layout.nameSize != 4);
        PutField(bytes, at + layout.nameSize, layout.valueSize, item.Value, true);
    }
    // The length is set before the stream is looked at, so a call with a null stream still reports
    // the section's size.
    length = static_cast<uint32_t>(bytes.size());
    if (stream != nullptr)
        stream->SeekAndWrite(tag, offset, length, bytes.data());
    return 0;
}

bool TExternalQuerySpecification::AcceptsDataSource(TDataSource*, TQueryThread*)
{
    return false;
}

void TExternalQuerySpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[External Action] ");
    detail.Empty();
}

// ---- Properties ------------------------------------------------------------------

int32_t TExternalQuerySpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The id and index form a cursor that each call moves one property on. A command line with two
    // parameters goes from the command to name 1, value 1, name 2 and value 2, then gets
    // kPropertyEnd.
    const int32_t count = static_cast<int32_t>(Parameters.GetCount());
    // The first list id: a DLL action lists values only.
    const int32_t firstListId = Kind == kExternalKindDll ? kPropertyExternalValue
                                                          : kPropertyExternalName;
    switch (id) {
    // The walk passes here from the base class's properties to this class's own, starting with the
    // command.
    case kPropertyErrorOutput:
        id = kPropertyExternalCommand;
        index = 0;
        return kPropertyOk;
    case kPropertyExternalCommand:
    case kPropertyExternalEventClass:
        if (Kind == kExternalKindAppleEvent) {
            // One increment serves both steps, from command to event class and from event class to
            // event code, so these three ids must stay consecutive.
            ++id;
            index = 0;
        } else {
            id = Kind == kExternalKindCommandLine ? kPropertyExternalName : kPropertyExternalValue;
            index = 1;
        }
        return kPropertyOk;
    case kPropertyExternalEventCode:
        id = kPropertyExternalName;
        index = 1;
        return kPropertyOk;
    case kPropertyExternalName:
        // A name is followed by the value of the same index, so the walk may go on even at the
        // last parameter. The value case below ends there instead, hence its >= test.
        if (index > count)
            return kPropertyEnd;
        id = kPropertyExternalValue;
        return kPropertyOk;
    case kPropertyExternalValue:
        if (index >= count)
            return kPropertyEnd;
        id = firstListId;
        ++index;
        return kPropertyOk;
    default:
        if (id >= 0 && id < kPropertyErrorOutput)
            return TQuerySpecification::NextProperty(id, index);
        return kPropertyUnknown;
    }
}

bool TExternalQuerySpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The event ids are valid for every kind, although NextProperty leads to them only for an
    // Apple event. List indexes count from 1, so 0 is rejected.
    switch (id) {
    case kPropertyExternalCommand:
    case kPropertyExternalEventClass:
    case kPropertyExternalEventCode: return true;
    case kPropertyExternalName:
    case kPropertyExternalValue:
        return index >= 1 && index <= static_cast<int32_t>(Parameters.GetCount());
    default: return TQuerySpecification::IsValidProperty(id, index);
    }
}

int32_t TExternalQuerySpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    switch (id) {
    case kPropertyExternalCommand: text.AssignText(Command); return kPropertyOk;
    case kPropertyExternalEventClass: text = CodeCharacters(EventClass); return kPropertyOk;
    case kPropertyExternalEventCode: text = CodeCharacters(EventCode); return kPropertyOk;
    case kPropertyExternalName:
    case kPropertyExternalValue: {
        // This check must come before the conversion below: index 1 is element 0, and an index of
        // 0 would wrap to a huge unsigned number.
        if (!IsValidProperty(id, index))
            return kPropertyUnknown;
        const CExternalParameter& item = Parameters.GetAt(static_cast<uint32_t>(index - 1));
        text.AssignText(id == kPropertyExternalName ? item.Name : item.Value);
        return kPropertyOk;
    }
    default: return TQuerySpecification::GetProperty(text, id, index);
    }
}

int32_t TExternalQuerySpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    // The range test relies on the ids from command to value being contiguous; an id inserted
    // among them would be handled here and not by the base class.
    if (id < kPropertyExternalCommand || id > kPropertyExternalValue)
        return TQuerySpecification::SetProperty(text, id, index);
    if (id >= kPropertyExternalName && !IsValidProperty(id, index))
        return kPropertyUnknown;
    // A null text changes nothing, but the id and index have been checked by now, so such a call
    // tells whether one of these properties exists.
    if (text == nullptr)
        return kPropertyOk;
    switch (id) {
    case kPropertyExternalCommand: Command.AssignText(*text); break;
    case kPropertyExternalEventClass: EventClass = CodeFromCharacters(*text); break;
    case kPropertyExternalEventCode: EventCode = CodeFromCharacters(*text); break;
    default: {
        CExternalParameter& item = Parameters.GetAt(static_cast<uint32_t>(index - 1));
        (id == kPropertyExternalName ? item.Name : item.Value).AssignText(*text);
        break;
    }
    }
    return kPropertyOk;
}

// ---- XML element -----------------------------------------------------------------

dom::Element TExternalQuerySpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // An element passed in is filled as it stands, whatever its name. Only when there is none does
    // Kind choose the name, and a kind without a name gives a null element with nothing written.
    if (element.IsNull()) {
        const char* name = ElementNameOf(Kind);
        if (name == nullptr)
            return dom::Element();
        element = OwnActionElement(context, element, name);
        if (element.IsNull())
            return element;
    }
    dom::Document& document = context.document;
    WriteTextElement(document, element, Kind == kExternalKindCommandLine ? "Command" : "Target",
                     Command);
    if (HasEventCodes(Kind)) {
        WriteTextElement(document, element, "EventClass", CodeNumberText(EventClass));
        WriteTextElement(document, element, "EventCode", CodeNumberText(EventCode));
    }
    // A DLL action's list holds bare values and drops the names; the other kinds write name and
    // value pairs. The list element is added even when there are no parameters.
    if (Kind == kExternalKindDll) {
        dom::Element list = document.createElement("ParameterList");
        element.appendChild(list);
        for (uint32_t i = 0; i < Parameters.GetCount(); ++i)
            WriteTextElement(document, list, "ParameterItem", Parameters.GetAt(i).Value);
    } else {
        dom::Element list = document.createElement("VariableList");
        element.appendChild(list);
        for (uint32_t i = 0; i < Parameters.GetCount(); ++i) {
            dom::Element item = document.createElement("VariableItem");
            list.appendChild(item);
            WriteTextElement(document, item, "Name", Parameters.GetAt(i).Name);
            WriteTextElement(document, item, "Value", Parameters.GetAt(i).Value);
        }
    }
    // The base class adds its share to the same element, after the children written here.
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TExternalQuerySpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    const CText tagText = element.getTagName();
    // The view borrows the characters of tagText, which must therefore stay alive and unchanged
    // while tag is used.
    const std::string_view tag(tagText.GetString(), tagText.GetCharCount());
    // The tag alone decides Kind, which then selects the children to read. An unknown tag returns
    // before any member has changed.
    if (tag == "ExternalDLLAction")
        Kind = kExternalKindDll;
    else if (tag == "AppleEventAction")
        Kind = kExternalKindAppleEvent;
    else if (tag == "CommandLineAction")
        Kind = kExternalKindCommandLine;
    else
        return kErrorCorruptStructure;

    ReadChildElementText(element, Kind == kExternalKindCommandLine ? "Command" : "Target", Command);
    if (Kind == kExternalKindAppleEvent) {
        CText code;
        ReadChildElementText(element, "EventClass", code);
        EventClass = ParseCode(code);
        ReadChildElementText(element, "EventCode", code);
        EventCode = ParseCode(code);
    }
    if (Kind == kExternalKindDll) {
        dom::Element list = FindChildElement(element, "ParameterList");
        // A missing list is not an error; it just adds no parameters.
        if (!list.IsNull()) {
            CChildElementIterator items(list, "ParameterItem");
            for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
                CText value;
                GetElementText(item, value);
                // The empty name keeps the pair structure of the list; IsEqual ignores names for
                // this kind.
                Parameters.Append(CText(), value);
            }
        }
    } else {
        dom::Element list = FindChildElement(element, "VariableList");
        if (!list.IsNull()) {
            CChildElementIterator items(list, "VariableItem");
            for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
                // Both texts are created anew for each item, so nothing carries over from the item
                // before.
                CText name;
                CText value;
                ReadChildElementText(item, "Name", name);
                ReadChildElementText(item, "Value", value);
                Parameters.Append(name, value);
            }
        }
    }
    // The base class reads its share from the same element last, and its status becomes the result
    // of the whole read.
    return TQuerySpecification::ReadXML(context, element);
}
