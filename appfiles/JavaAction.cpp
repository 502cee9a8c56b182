// The Java action's record, element, comparison and editor properties. Its
// data source and executor, and the connection it accepts, are in
// datasources/JavaServerGenerator.cpp.

#include "appfiles/JavaAction.h"

#include <cstring>
#include <string>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"

namespace {

// Holds what a Java action says and moves it between memory, the binary sections, the XML element
// and the editor's numbered properties. The two readers fill the same fields that the writers, the
// comparison and Clone work from, and whatever is not the Java action's own goes on to
// TQuerySpecification. The five tags are shared by ReadBinarySection and WriteBinarySections, so
// changing one makes existing records lose that field. Parameters count from 1 as properties but
// from 0 in the vector. Both readers append to Parameters, so they expect an action whose list is
// still empty.
constexpr uint32_t kTagName = FourCharCode("name");
constexpr uint32_t kTagHost = FourCharCode("host");
constexpr uint32_t kTagPort = FourCharCode("port");
constexpr uint32_t kTagType = FourCharCode("type");
constexpr uint32_t kTagArguments = FourCharCode("argu");

// The texts of the properties 120 to 122.
CText TJavaQuerySpecification::*PropertyField(int32_t id)
{
    // The pointer to member lets reading, writing and validating a property share one mapping.
    // Null means the id is none of the three texts, and the callers then turn to the base class.
    switch (id) {
    case kPropertyJavaServer: return &TJavaQuerySpecification::JavaServer;
    case kPropertyJavaServerPort: return &TJavaQuerySpecification::JavaServerPort;
    case kPropertyJavaClassName: return &TJavaQuerySpecification::ClassName;
    default: return nullptr;
    }
}

// A list of texts as a legacy section stores it: a big-endian count, then
// that many NUL-terminated texts back to back.
std::string EncodeTextList(const std::vector<CText>& texts)
{
    std::string bytes;
    const uint32_t count = static_cast<uint32_t>(texts.size());
    // The highest byte goes first, with shifts of 24, 16, 8 and 0, so a count of 2 is stored as 00
    // 00 00 02 whatever the machine's byte order.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((count >> shift) & 0xFF);
    for (const CText& text : texts) {
        // An empty text still gets its NUL and so keeps its place in the list. The texts "a" and
        // "" give seven bytes: four for the count, then 'a', NUL, NUL.
        if (!text.IsEmpty())
            bytes.append(text.GetString(), text.GetCharCount());
        bytes += '\0';
    }
    return bytes;
}

// false when the bytes do not hold the count's texts; texts is then
// untouched. The count is checked against the bytes before anything is
// kept, so a damaged count cannot make the reader allocate.
bool DecodeTextList(const std::string& bytes, std::vector<CText>& texts)
{
    if (bytes.size() < 4)
        return false;
    uint32_t count = 0;
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set the
    // higher bits of count.
    for (size_t i = 0; i < 4; ++i)
        count = (count << 8) | static_cast<unsigned char>(bytes[i]);
    // Each text takes at least its NUL, so a count above the remaining bytes cannot be met; seven
    // bytes leave room for at most three texts. The subtraction cannot wrap, since input under
    // four bytes has already returned.
    if (count > bytes.size() - 4)
        return false;
    // Texts gather in a local list, so a failure halfway leaves the caller's list alone.
    std::vector<CText> read;
    read.reserve(count);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t end = bytes.find('\0', at);
        // This also catches a count that is too high once at has reached the end of bytes. Bytes
        // after the last counted text are ignored.
        if (end == std::string::npos)
            return false;
        CText text;
        text.AssignBytes(bytes.data() + at, static_cast<uint32_t>(end - at));
        read.push_back(text);
        at = end + 1;
    }
    // The decoded texts go behind those already in the list; nothing is replaced.
    texts.insert(texts.end(), read.begin(), read.end());
    return true;
}

}  // namespace

TJavaQuerySpecification::TJavaQuerySpecification()
    : TQuerySpecification(kActionJava, sizeof(TQuerySpecification))
{
}

TJavaQuerySpecification::~TJavaQuerySpecification() = default;

// Copies the Java fields first and leaves the base fields to the base class. A target that is not
// a Java action gets the base fields only.
TQuerySpecification* TJavaQuerySpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TJavaQuerySpecification();
    if (auto* copy = dynamic_cast<TJavaQuerySpecification*>(target)) {
        copy->Kind = Kind;
        copy->ClassName.AssignText(ClassName);
        copy->JavaServer.AssignText(JavaServer);
        copy->JavaServerPort.AssignText(JavaServerPort);
        copy->Parameters = Parameters;
    }
    return TQuerySpecification::Clone(target);
}

bool TJavaQuerySpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TJavaQuerySpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr)
        return false;
    // The sizes are compared before the loop below, which relies on it to index both lists with
    // the same i.
    if (Kind != o->Kind || !SameBytes(JavaServer, o->JavaServer) ||
        !SameBytes(JavaServerPort, o->JavaServerPort) || !SameBytes(ClassName, o->ClassName) ||
        Parameters.size() != o->Parameters.size())
        return false;
    for (size_t i = 0; i < Parameters.size(); ++i)
        if (!SameBytes(Parameters[i], o->Parameters[i]))
            return false;
    return true;
}

int16_t TJavaQuerySpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                   uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // The three text tags only choose a field here and share the read after the switch; every
    // other case returns from inside it.
    CText TJavaQuerySpecification::*field = nullptr;
    switch (tag) {
    case kTagName: field = &TJavaQuerySpecification::ClassName; break;
    case kTagHost: field = &TJavaQuerySpecification::JavaServer; break;
    case kTagPort: field = &TJavaQuerySpecification::JavaServerPort; break;
    case kTagType: {
        // The word is read into a local, so Kind changes only when the read succeeds.
        uint32_t word = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, word);
        if (status == 0)
            Kind = word;
        return status;
    }
    case kTagArguments: {
        std::string bytes;
        const int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
        if (status != 0)
            return status;
        // Bytes that were read but do not decode count as a file failure, and Parameters keeps its
        // content.
        return DecodeTextList(bytes, Parameters) ? 0 : kDiskFileFailure;
    }
    default: return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    }
    CText text;
    const int16_t status = ReadTextSection(stream, tag, offset, length, text);
    if (status == 0)
        (this->*field).AssignText(text);
    return status;
}

int16_t TJavaQuerySpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                     std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // Each helper gets the same offset by reference and the same map, so the sections follow one
    // another and the base class continues after the last one.
    WriteTextSection(stream, offset, *map, kTagName, ClassName);
    WriteTextSection(stream, offset, *map, kTagHost, JavaServer);
    WriteTextSection(stream, offset, *map, kTagPort, JavaServerPort);
    WriteWordSection(stream, offset, *map, kTagType, Kind);
    WriteBytesSection(stream, offset, *map, kTagArguments, EncodeTextList(Parameters));
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

void TJavaQuerySpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Java External Action] ");
    detail.Empty();
}

// Steps id and index to the next property in place. With two parameters the walk after the base's
// ids is 120, 121, 122, (123, 1), (123, 2), end.
int32_t TJavaQuerySpecification::NextProperty(int32_t& id, int32_t& index)
{
    if (id == kPropertyJavaServer || id == kPropertyJavaServerPort) {
        ++id;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyJavaClassName) {
        // Without parameters the walk ends at the class name, so id 123 is not offered.
        if (Parameters.empty())
            return kPropertyEnd;
        id = kPropertyJavaParameter;
        index = 1;
        return kPropertyOk;
    }
    if (id == kPropertyJavaParameter) {
        // The index counts from 1, so an index below the size still has a successor: with two
        // parameters, 1 moves to 2 and 2 ends the walk.
        if (index >= 0 && static_cast<size_t>(index) < Parameters.size()) {
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    }
    const int32_t result = TQuerySpecification::NextProperty(id, index);
    // The end of the base's properties is not the end here; it is turned into the first Java
    // property.
    if (result == kPropertyEnd) {
        id = kPropertyJavaServer;
        index = 0;
        return kPropertyOk;
    }
    return result;
}

bool TJavaQuerySpecification::IsValidProperty(int32_t id, int32_t index) const
{
    if (PropertyField(id) != nullptr)
        return true;
    // Unlike the three single texts, where index is ignored, a parameter is valid only from 1 up
    // to and including the size.
    if (id == kPropertyJavaParameter)
        return index >= 1 && static_cast<size_t>(index) <= Parameters.size();
    return TQuerySpecification::IsValidProperty(id, index);
}

int32_t TJavaQuerySpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id == kPropertyJavaParameter) {
        // The range is checked before the subtraction below, so index 0 or a negative one never
        // becomes a huge vector position.
        if (index < 1 || static_cast<size_t>(index) > Parameters.size())
            return kPropertyUnknown;
        text.AssignText(Parameters[static_cast<size_t>(index) - 1]);
        return kPropertyOk;
    }
    CText TJavaQuerySpecification::*field = PropertyField(id);
    if (field == nullptr)
        return TQuerySpecification::GetProperty(text, id, index);
    text.AssignText(this->*field);
    return kPropertyOk;
}

// Replaces existing values only: a parameter position past the end is refused, so the list cannot
// grow through here. A null text changes nothing and still answers kPropertyOk.
int32_t TJavaQuerySpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id == kPropertyJavaParameter) {
        if (index < 1 || static_cast<size_t>(index) > Parameters.size())
            return kPropertyUnknown;
        if (text != nullptr)
            Parameters[static_cast<size_t>(index) - 1].AssignText(*text);
        return kPropertyOk;
    }
    CText TJavaQuerySpecification::*field = PropertyField(id);
    if (field == nullptr)
        return TQuerySpecification::SetProperty(text, id, index);
    if (text != nullptr)
        (this->*field).AssignText(*text);
    return kPropertyOk;
}

dom::Element TJavaQuerySpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // The element to fill may differ from the one passed in, so the result replaces the parameter
    // before anything is added. A null element ends the writing at once.
    element = OwnActionElement(context, element, "JavaAction");
    if (element.IsNull())
        return element;
    // Every kind other than kBean is written as "Class", including a Kind that is still 0.
    element.setAttribute("Type", CText(Kind == kBean ? "Bean" : "Class"));
    WriteTextElement(context.document, element, "Class", ClassName);
    WriteTextElement(context.document, element, "JavaServer", JavaServer);
    WriteTextElement(context.document, element, "JavaServerPort", JavaServerPort);
    dom::Element list = context.document.createElement("ParameterList");
    element.appendChild(list);
    // Items are written in list order, which ReadXML keeps and IsEqual compares.
    for (const CText& item : Parameters)
        WriteTextElement(context.document, list, "ParameterItem", item);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TJavaQuerySpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // The type is checked before any other field is read, so a rejected element leaves the action
    // as it was.
    const CText type = element.getAttribute("Type");
    if (SameBytes(type, CText("Bean")))
        Kind = kBean;
    else if (SameBytes(type, CText("Class")))
        Kind = kClass;
    else
        return kErrorCorruptStructure;
    ReadChildElementText(element, "Class", ClassName);
    ReadChildElementText(element, "JavaServer", JavaServer);
    ReadChildElementText(element, "JavaServerPort", JavaServerPort);
    dom::Element list = FindChildElement(element, "ParameterList");
    // A missing list is accepted and adds no parameters.
    if (!list.IsNull()) {
        CChildElementIterator items(list, "ParameterItem");
        for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
            CText text;
            GetElementText(item, text);
            Parameters.push_back(text);
        }
    }
    return TQuerySpecification::ReadXML(context, element);
}
