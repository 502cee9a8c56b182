/*
 * Holds one file operation as a mode character and a set of texts, and moves it between memory,
 * XML and the legacy sections. The mode decides which texts count: comparison, property
 * enumeration and XML each branch on it, while the legacy form passes on every field in any mode.
 * In XML the three write modes share one element and are told apart by an attribute. Each method
 * adds its own part and leaves the rest to the base class, which finishes both XML directions and
 * the section writing.
 */
#include "appfiles/FileAction.h"

#include <algorithm>
#include <iterator>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"

namespace {

// These tags identify the sections in existing files, so changing a value would make the matching
// sections unreadable. The argument tag can occur several times in one action, once for each
// argument.
constexpr uint32_t kSectionFileName = FourCharCode("flnm");
constexpr uint32_t kSectionMode = FourCharCode("flmd");
constexpr uint32_t kSectionArgument = FourCharCode("vbls");
constexpr uint32_t kSectionContent = FourCharCode("acsg");
constexpr uint32_t kSectionFileNameVariable = FourCharCode("fnvr");
constexpr uint32_t kSectionMacType = FourCharCode("mctp");
constexpr uint32_t kSectionMacCreator = FourCharCode("mccr");

// The property ids each mode offers, in enumeration order.
constexpr int32_t kReadProperties[] = {kPropertyFileName, kPropertyFileContent,
                                       kPropertyFirstArgument};
// NextProperty searches these tables with a binary search, so the ids in each must stay in
// ascending order.
constexpr int32_t kWriteProperties[] = {kPropertyFileName, kPropertyFileContent,
                                        kPropertyMacFileType, kPropertyMacFileCreator,
                                        kPropertyFileNameVariable};
constexpr int32_t kDeleteProperties[] = {kPropertyFileName};

struct ExistsRule {
    char mode;
    const char* word;
};
// ReadXML looks words up here, but WriteXML spells the same three words itself, so a new or
// changed rule must be made in both places.
constexpr ExistsRule kExistsRules[] = {
    {kFileModeWrite, "Overwrite"},
    {kFileModeAppend, "Append"},
    {kFileModeWriteNew, "Error"},
};

}  // namespace

// Each text is allocated separately, so a pointer to one stays good when the container grows. The
// result is the index of the new text: 0 for the first, 1 for the second.
uint32_t CArgumentArray::Append(const CText& text)
{
    m_texts.push_back(std::make_unique<CText>(text));
    return static_cast<uint32_t>(m_texts.size() - 1);
}

// ---- Copies and comparison ------------------------------------------------------

TQuerySpecification* TFileQuerySpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TFileQuerySpecification();
    // A target of another class skips this block and receives the base fields only.
    if (auto* copy = dynamic_cast<TFileQuerySpecification*>(target)) {
        copy->FileName = FileName;
        copy->Mode = Mode;
        copy->Content = Content;
        copy->FileNameVariable = FileNameVariable;
        copy->MacFileType = MacFileType;
        copy->MacFileCreator = MacFileCreator;
        // Arguments are appended, not replaced, so the target should arrive with none: one that
        // already holds one argument and is cloned from an action with two ends up with three.
        for (uint32_t i = 0; i < Arguments.GetCount(); ++i)
            if (const CText* argument = Arguments.GetAt(i))
                copy->Arguments.Append(*argument);
    }
    return TQuerySpecification::Clone(target);
}

bool TFileQuerySpecification::IsEqual(const TQuerySpecification& other) const
{
    // The pointer form of the cast gives null for an action of another class, which then compares
    // as unequal instead of throwing.
    const auto* o = dynamic_cast<const TFileQuerySpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr || Mode != o->Mode)
        return false;
    if (!SameBytes(FileName, o->FileName))
        return false;
    // From here on only the fields that the mode uses are compared. Two delete actions with the
    // same file name are equal even if leftover contents differ.
    if (Mode == kFileModeDelete)
        return true;
    if (!SameBytes(Content, o->Content))
        return false;
    if (Mode == kFileModeRead) {
        if (Arguments.GetCount() != o->Arguments.GetCount())
            return false;
        for (uint32_t i = 0; i < Arguments.GetCount(); ++i) {
            const CText* a = Arguments.GetAt(i);
            const CText* b = o->Arguments.GetAt(i);
            // A null entry matches only another null entry. The first test also guarantees that b
            // is not null when both texts are compared.
            if ((a == nullptr) != (b == nullptr) || (a != nullptr && !SameBytes(*a, *b)))
                return false;
        }
        return true;
    }
    // Reached by the write modes, where arguments play no part and are not compared.
    return SameBytes(MacFileType, o->MacFileType) && SameBytes(MacFileCreator, o->MacFileCreator) &&
           SameBytes(FileNameVariable, o->FileNameVariable);
}

bool TFileQuerySpecification::AcceptsDataSource(TDataSource* connection, TQueryThread*)
{
    // The action works without a data source, so the only match is having none.
    return connection == nullptr;
}

void TFileQuerySpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[File Action] ");
    detail.Empty();
}

// ---- Properties ------------------------------------------------------------------

int32_t TFileQuerySpecification::NextProperty(int32_t& id, int32_t& index)
{
    // This is the highest of the file ids, so it ends the walk in every mode.
    if (id == kPropertyFileNameVariable)
        return kPropertyEnd;
    if (id >= kPropertyFileName && id < kPropertyFileNameVariable) {
        // The write table is the default and serves every mode other than read and delete.
        const int32_t* first = kWriteProperties;
        const int32_t* last = std::end(kWriteProperties);
        if (Mode == kFileModeRead) {
            first = kReadProperties;
            last = std::end(kReadProperties);
        } else if (Mode == kFileModeDelete) {
            first = kDeleteProperties;
            last = std::end(kDeleteProperties);
        }
        // Finds the first id greater than the current one, so the walk goes on correctly even from
        // an id that this mode's table lacks. In delete mode the table holds only the file name,
        // so the step after it is the end.
        const int32_t* next = std::upper_bound(first, last, id);
        if (next == last)
            return kPropertyEnd;
        id = *next;
        return kPropertyOk;
    }
    const int32_t result = TQuerySpecification::NextProperty(id, index);
    if (result != kPropertyEnd)
        return result;
    // The base's end becomes the step to the first file property. The index is set to 0 and stays
    // there, since none of the file properties is a list.
    id = kPropertyFileName;
    index = 0;
    return kPropertyOk;
}

bool TFileQuerySpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // Mode is not consulted, so an id that NextProperty skips in the current mode still counts as
    // valid, with any index.
    return (id >= kPropertyFileName && id <= kPropertyFileNameVariable) ||
           TQuerySpecification::IsValidProperty(id, index);
}

int32_t TFileQuerySpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    switch (id) {
    case kPropertyFileName: text = FileName; break;
    case kPropertyFileContent: text = Content; break;
    case kPropertyMacFileType: text = MacFileType; break;
    case kPropertyMacFileCreator: text = MacFileCreator; break;
    case kPropertyFileNameVariable: text = FileNameVariable; break;
    case kPropertyFirstArgument:
        // Only a read action exposes an argument, and only its first; further ones are not
        // reachable through properties.
        if (Mode == kFileModeRead && Arguments.GetCount() > 0) {
            const CText* first = Arguments.GetAt(0);
            if (first != nullptr)
                text = *first;
            else
                text.Empty();
        }
        break;
    default: return TQuerySpecification::GetProperty(text, id, index);
    }
    return kPropertyOk;
}

int32_t TFileQuerySpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    // A null text goes to the base and changes no file field, which is also what allows the
    // dereferences below.
    if (text == nullptr)
        return TQuerySpecification::SetProperty(text, id, index);
    switch (id) {
    case kPropertyFileName: FileName = *text; break;
    case kPropertyFileContent: Content = *text; break;
    case kPropertyMacFileType: MacFileType = *text; break;
    case kPropertyMacFileCreator: MacFileCreator = *text; break;
    case kPropertyFileNameVariable: FileNameVariable = *text; break;
    case kPropertyFirstArgument:
        if (Mode != kFileModeRead)
            break;
        // The first argument is created when there is none and overwritten otherwise. Arguments
        // after it stay as they are.
        if (Arguments.GetCount() == 0)
            Arguments.Append(*text);
        else if (CText* first = Arguments.GetAt(0))
            *first = *text;
        break;
    default: return TQuerySpecification::SetProperty(text, id, index);
    }
    return kPropertyUnknown;
}

// ---- XML ---------------------------------------------------------------------------

int16_t TFileQuerySpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // The operations are tried in a fixed order and the first one found wins, so an element
    // holding both ReadFile and DeleteFile is taken as a read.
    dom::Element operation = FindChildElement(element, "ReadFile");
    if (!operation.IsNull()) {
        Mode = kFileModeRead;
    } else if (!(operation = FindChildElement(element, "WriteFile")).IsNull()) {
        // Provisional: the FileExistsRule attribute below decides which of the three write modes
        // it becomes.
        Mode = kFileModeWrite;
    } else if (!(operation = FindChildElement(element, "DeleteFile")).IsNull()) {
        Mode = kFileModeDelete;
    } else {
        return kErrorCorruptStructure;
    }
    // Clearing makes a second read replace the argument of the first instead of adding to it.
    Arguments.DeleteAll();
    if (Mode == kFileModeDelete) {
        ReadChildElementText(operation, "Name", FileName);
    } else if (Mode == kFileModeRead) {
        ReadChildElementText(operation, "Name", FileName);
        ReadChildElementText(operation, "Range", Content);
        // WriteXML leaves out a range equal to this template, so an empty range has to be turned
        // back into it here.
        if (Content.IsEmpty())
            Content.AssignString(kWholeFileTemplate);
        CText variable;
        ReadChildElementText(operation, "Variable", variable);
        // An empty variable is not stored, so a count above zero after this branch means that a
        // variable was named.
        if (!variable.IsEmpty())
            Arguments.Append(variable);
    } else {
        const CText rule = operation.getAttribute("FileExistsRule");
        const ExistsRule* found = nullptr;
        for (const ExistsRule& candidate : kExistsRules)
            if (SameBytes(rule, CText(candidate.word)))
                found = &candidate;
        // There is no default rule: a missing attribute or an unknown word fails the read.
        if (found == nullptr)
            return kErrorCorruptStructure;
        Mode = found->mode;
        ReadChildElementText(operation, "Name", FileName);
        ReadChildElementText(operation, "Data", Content);
        ReadChildElementText(operation, "MacFileType", MacFileType);
        ReadChildElementText(operation, "MacFileCreator", MacFileCreator);
        ReadChildElementText(operation, "FilenameVariable", FileNameVariable);
    }
    return TQuerySpecification::ReadXML(context, element);
}

dom::Element TFileQuerySpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "FileAction");
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    // Any mode that is neither delete nor a write mode is written as a read, and the branches
    // below divide the modes the same way.
    const char* name = Mode == kFileModeDelete ? "DeleteFile" : IsWriteMode() ? "WriteFile" : "ReadFile";
    dom::Element operation = document.createElement(name);
    if (operation.IsNull())
        return operation;
    element.appendChild(operation);
    WriteTextElement(document, operation, "Name", FileName);
    if (IsWriteMode()) {
        // Within the write modes, whatever is neither overwrite nor append becomes "Error", the
        // word that ReadXML maps to kFileModeWriteNew.
        const char* rule = Mode == kFileModeWrite ? "Overwrite" : Mode == kFileModeAppend ? "Append" : "Error";
        operation.setAttribute("FileExistsRule", CText(rule));
        WriteTextElement(document, operation, "Data", Content);
        // The optional texts get an element only when they hold something, whereas Name and Data
        // are written even when empty.
        if (!MacFileType.IsEmpty())
            WriteTextElement(document, operation, "MacFileType", MacFileType);
        if (!MacFileCreator.IsEmpty())
            WriteTextElement(document, operation, "MacFileCreator", MacFileCreator);
        if (!FileNameVariable.IsEmpty())
            WriteTextElement(document, operation, "FilenameVariable", FileNameVariable);
    } else if (Mode != kFileModeDelete) {
        if (!Content.IsEmpty() && !SameBytes(Content, CText(kWholeFileTemplate)))
            WriteTextElement(document, operation, "Range", Content);
        // Only one variable has an element; further ones stay in the legacy form.
        if (Arguments.GetCount() > 0 && Arguments.GetAt(0) != nullptr && !Arguments.GetAt(0)->IsEmpty())
            WriteTextElement(document, operation, "Variable", *Arguments.GetAt(0));
    }
    return TQuerySpecification::WriteXML(context, element);
}

// ---- Legacy sections ------------------------------------------------------------------

int16_t TFileQuerySpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                   uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    switch (tag) {
    case kSectionFileName: return ReadTextSection(stream, tag, offset, length, FileName);
    case kSectionContent: return ReadTextSection(stream, tag, offset, length, Content);
    case kSectionFileNameVariable: return ReadTextSection(stream, tag, offset, length, FileNameVariable);
    case kSectionMacType: return ReadTextSection(stream, tag, offset, length, MacFileType);
    case kSectionMacCreator: return ReadTextSection(stream, tag, offset, length, MacFileCreator);
    case kSectionMode: {
        // The mode is stored as a whole word, of which only the low byte counts: 0x0141 would give
        // the character 0x41. A failed read leaves Mode as it was.
        uint32_t word = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, word);
        if (status == kDiskFileOk)
            Mode = static_cast<char>(word & 0xFF);
        return status;
    }
    case kSectionArgument: {
        // Each section of this tag adds one argument, so the order of the sections becomes the
        // order of the arguments. Reading into a local text means that a failed read adds nothing.
        CText argument;
        const int16_t status = ReadTextSection(stream, tag, offset, length, argument);
        if (status == kDiskFileOk)
            Arguments.Append(argument);
        return status;
    }
    default: return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TFileQuerySpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                     std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // The map is dereferenced without a test, so unlike the stream it must not be null.
    TSectionMap& sections = *map;
    WriteTextSection(stream, offset, sections, kSectionFileName, FileName);
    // Going through unsigned char prevents sign extension where char is signed: 0xE9 is stored as
    // 0x000000E9, not 0xFFFFFFE9.
    WriteWordSection(stream, offset, sections, kSectionMode, static_cast<unsigned char>(Mode));
    // One section is written for each argument, in list order, which is what lets the reader
    // rebuild the list by appending. Null entries get no section.
    for (uint32_t i = 0; i < Arguments.GetCount(); ++i)
        if (const CText* argument = Arguments.GetAt(i))
            WriteTextSection(stream, offset, sections, kSectionArgument, *argument);
    WriteTextSection(stream, offset, sections, kSectionContent, Content);
    WriteTextSection(stream, offset, sections, kSectionFileNameVariable, FileNameVariable);
    WriteTextSection(stream, offset, sections, kSectionMacType, MacFileType);
    WriteTextSection(stream, offset, sections, kSectionMacCreator, MacFileCreator);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
