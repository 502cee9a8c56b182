// Containers, groups, the For loop and Break: copies, comparison,
// properties, the XML elements and the legacy sections of For ('lsta',
// 'lsgn', 'linc', 'lend', 'lvar') and Break ('llbl').
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"

namespace {

// Reading and writing share these tags, so a changed value would leave sections of existing files
// unrecognised. 'lend' carries Stop and 'lsgn' carries Direction.
constexpr uint32_t kSectionLoopStart = FourCharCode("lsta");
constexpr uint32_t kSectionLoopSign = FourCharCode("lsgn");
constexpr uint32_t kSectionLoopIncrement = FourCharCode("linc");
constexpr uint32_t kSectionLoopEnd = FourCharCode("lend");
constexpr uint32_t kSectionLoopVariable = FourCharCode("lvar");
constexpr uint32_t kSectionLoopLabel = FourCharCode("llbl");

}  // namespace

// ---- Container and Group --------------------------------------------------------

TQuerySpecification* TContainerSpecification::Clone(TQuerySpecification* target) const
{
    // An object is allocated only when the caller brings none; a given target is filled in place.
    // The new object is handed to the caller and nothing here keeps it.
    return TQuerySpecification::Clone(target != nullptr ? target : new TContainerSpecification());
}

dom::Element TContainerSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // A null element from OwnActionElement ends the writing: it is returned as it is, and the base
    // never gets to add to it.
    element = OwnActionElement(context, element, "ContainerAction");
    return element.IsNull() ? element : TQuerySpecification::WriteXML(context, element);
}

TQuerySpecification* TGroupSpecification::Clone(TQuerySpecification* target) const
{
    return TQuerySpecification::Clone(target != nullptr ? target : new TGroupSpecification());
}

dom::Element TGroupSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "GroupAction");
    return element.IsNull() ? element : TQuerySpecification::WriteXML(context, element);
}

// ---- For ---------------------------------------------------------------------------

TQuerySpecification* TForSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TForSpecification();
    // The base part is copied first, with a target that is no longer null, so the base fills this
    // object instead of choosing one itself.
    TQuerySpecification::Clone(target);
    // The target arrives as a base pointer. If it is not a For action, the cast gives null and
    // only the base part has been copied.
    if (auto* copy = dynamic_cast<TForSpecification*>(target)) {
        copy->Start = Start;
        copy->Direction = Direction;
        copy->Increment = Increment;
        copy->Stop = Stop;
        copy->LoopVariable = LoopVariable;
    }
    return target;
}

bool TForSpecification::IsEqual(const TQuerySpecification& other) const
{
    // The cast gives null for any other kind of action, and o is tested before its fields are
    // read. The texts are compared as written, not as numbers: a Start of "1" differs from "01".
    const auto* o = dynamic_cast<const TForSpecification*>(&other);
    return TQuerySpecification::IsEqual(other) && o != nullptr && SameBytes(Start, o->Start) &&
           SameBytes(Stop, o->Stop) && SameBytes(Increment, o->Increment) &&
           SameBytes(LoopVariable, o->LoopVariable) && Direction == o->Direction;
}

void TForSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[For Loop Action] ";
    detail.Empty();
}

// The one table from property id to text, used by both GetProperty and SetProperty. Null means the
// id is not a loop property and the base must handle it.
CText* TForSpecification::PropertyField(int32_t id)
{
    switch (id) {
    case kPropertyLoopVariable: return &LoopVariable;
    case kPropertyLoopStart: return &Start;
    case kPropertyLoopStop: return &Stop;
    case kPropertyLoopIncrement: return &Increment;
    default: return nullptr;
    }
}

int32_t TForSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The loop properties follow directly after kPropertyErrorOutput. Stepping by id + 1 relies on
    // the ids from kPropertyLoopVariable to kPropertyLoopIncrement being consecutive, and each has
    // the single index 0.
    if (id == kPropertyErrorOutput || (id >= kPropertyLoopVariable && id < kPropertyLoopIncrement)) {
        id = id == kPropertyErrorOutput ? kPropertyLoopVariable : id + 1;
        index = 0;
        return kPropertyOk;
    }
    // The last loop property ends the enumeration, with id and index left unchanged. Without this
    // test the id would reach the base, which does not know it as its own.
    if (id == kPropertyLoopIncrement)
        return kPropertyEnd;
    return TQuerySpecification::NextProperty(id, index);
}

bool TForSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The index is not looked at for loop properties; only the base may judge it for its ids.
    return (id >= kPropertyLoopVariable && id <= kPropertyLoopIncrement) ||
           TQuerySpecification::IsValidProperty(id, index);
}

int32_t TForSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    // The cast lets the const getter share PropertyField; the field is only read through it.
    if (const CText* field = const_cast<TForSpecification*>(this)->PropertyField(id)) {
        text = *field;
        return kPropertyOk;
    }
    return TQuerySpecification::GetProperty(text, id, index);
}

int32_t TForSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (CText* field = PropertyField(id)) {
        // A null text leaves the field unchanged and still counts as success. To clear a field,
        // pass an empty text.
        if (text != nullptr)
            *field = *text;
        return kPropertyOk;
    }
    return TQuerySpecification::SetProperty(text, id, index);
}

dom::Element TForSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "ForAction");
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    WriteTextElement(document, element, "Start", Start);
    WriteTextElement(document, element, "Stop", Stop);
    WriteTextElement(document, element, "Increment", Increment);
    // An empty loop variable gets no element. ReadXML sets the text from its child, and a missing
    // child reads as empty, so the value survives the round trip.
    if (!LoopVariable.IsEmpty())
        WriteTextElement(document, element, "LoopVariable", LoopVariable);
    element = TQuerySpecification::WriteXML(context, element);
    // The base returns the element to go on with and may return a null one, so Direction is set
    // only after this check.
    if (!element.IsNull())
        element.setAttribute("Direction", CText(Direction > 0 ? "Up" : "Down"));
    return element;
}

int16_t TForSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadChildElementText(element, "LoopVariable", LoopVariable);
    ReadChildElementText(element, "Start", Start);
    ReadChildElementText(element, "Stop", Stop);
    ReadChildElementText(element, "Increment", Increment);
    // A missing attribute reads as empty and means counting up. The words are compared byte for
    // byte, so "up" or "DOWN" is refused with kErrorCorruptStructure. By then the four texts have
    // been replaced, but the base part has not been read.
    CText direction = element.getAttribute("Direction");
    if (direction.IsEmpty() || SameBytes(direction, CText("Up")))
        Direction = 1;
    else if (SameBytes(direction, CText("Down")))
        Direction = -1;
    else
        return kErrorCorruptStructure;
    return TQuerySpecification::ReadXML(context, element);
}

int16_t TForSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                             uint32_t length)
{
    switch (tag) {
    case kSectionLoopStart: return ReadTextSection(stream, tag, offset, length, Start);
    case kSectionLoopIncrement: return ReadTextSection(stream, tag, offset, length, Increment);
    case kSectionLoopEnd: return ReadTextSection(stream, tag, offset, length, Stop);
    case kSectionLoopVariable: return ReadTextSection(stream, tag, offset, length, LoopVariable);
    // The sign is stored as an unsigned word: -1 is written as 0xFFFFFFFF and the cast turns it
    // back into -1. A failed read leaves Direction as it was.
    case kSectionLoopSign: {
        uint32_t word = 0;
        int16_t status = ReadWordSection(stream, tag, offset, length, word);
        if (status == kDiskFileOk)
            Direction = static_cast<int32_t>(word);
        return status;
    }
    // A tag that is not one of the loop's own is passed on, so the base can read the sections
    // common to all actions.
    default: return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TForSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                               std::vector<TSectionMapEntry>* map)
{
    // Both pointers are checked before the first section, so a refused call writes nothing. The
    // map is dereferenced in every call below.
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteTextSection(stream, offset, *map, kSectionLoopStart, Start);
    WriteWordSection(stream, offset, *map, kSectionLoopSign, static_cast<uint32_t>(Direction));
    WriteTextSection(stream, offset, *map, kSectionLoopIncrement, Increment);
    WriteTextSection(stream, offset, *map, kSectionLoopEnd, Stop);
    WriteTextSection(stream, offset, *map, kSectionLoopVariable, LoopVariable);
    // The base continues with the same offset and map, so its sections come after the loop's.
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

// ---- Break -------------------------------------------------------------------------

TQuerySpecification* TBreakSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TBreakSpecification();
    TQuerySpecification::Clone(target);
    if (auto* copy = dynamic_cast<TBreakSpecification*>(target)) {
        copy->LoopLabel = LoopLabel;
        // The copy takes over the original's m_target along with the label.
        copy->m_target = m_target;
    }
    return target;
}

bool TBreakSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TBreakSpecification*>(&other);
    // m_target is left out: two Break actions with the same label and equal base parts are equal
    // whatever their m_target holds.
    return TQuerySpecification::IsEqual(other) && o != nullptr && SameBytes(LoopLabel, o->LoopLabel);
}

void TBreakSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[Break Action] ";
    detail.Empty();
}

dom::Element TBreakSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "BreakAction");
    if (element.IsNull())
        return element;
    // The label is written even when empty, and a missing attribute also reads back as an empty
    // label.
    element.setAttribute("LoopLabel", LoopLabel);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TBreakSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    LoopLabel = element.getAttribute("LoopLabel");
    return TQuerySpecification::ReadXML(context, element);
}

int16_t TBreakSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                               uint32_t length)
{
    if (tag == kSectionLoopLabel)
        return ReadTextSection(stream, tag, offset, length, LoopLabel);
    return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
}

int16_t TBreakSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                 std::vector<TSectionMapEntry>* map)
{
    // Checked first, because the map is dereferenced in the next call.
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteTextSection(stream, offset, *map, kSectionLoopLabel, LoopLabel);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
