// The Script action's element, legacy record, comparison, editor property
// and trace label. Its executor lives with the other executors
// (datasources/ScriptGenerator.cpp).

#include "appfiles/ActionRecord.h"
#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/ErrorNumbers.h"

namespace {

// Pairs the stored language code with its "Type" attribute text. WriteXML searches by code and
// ReadXML by name in the same table, so an entry added to it serves both directions.
struct ScriptLanguage {
    uint32_t code;
    const char* name;
};

constexpr ScriptLanguage kLanguages[] = {
    {TScriptSpecification::kJavaScript, "JavaScript"},
    {TScriptSpecification::kVBScript, "VBScript"},
    {TScriptSpecification::kAppleScript, "AppleScript"},
};

// These tags are part of the stored record format and are shared by the reader and the writer. If
// one changed, sections already stored under the old tag would no longer be recognised here and
// would go to the base reader.
constexpr uint32_t kSectionLanguage = FourCharCode("flav");
constexpr uint32_t kSectionScript = FourCharCode("scrp");
constexpr uint32_t kSectionScope = FourCharCode("scop");
constexpr uint32_t kSectionBlock = FourCharCode("blok");

}  // namespace

TQuerySpecification* TScriptSpecification::Clone(TQuerySpecification* target) const
{
    // A target passed in is filled as it is, so its own class is kept; only a null target makes a
    // new action here.
    if (target == nullptr)
        target = new TScriptSpecification();
    // A target of another class skips the script fields but still receives the base fields below.
    if (auto* copy = dynamic_cast<TScriptSpecification*>(target)) {
        copy->Script.AssignText(Script);
        copy->ScriptType = ScriptType;
        copy->Block = Block;
        copy->Scope.AssignText(Scope);
    }
    return TQuerySpecification::Clone(target);
}

bool TScriptSpecification::IsEqual(const TQuerySpecification& other) const
{
    // The pointer form of the cast gives null for another class instead of throwing, and the null
    // test stands before the first use of the pointer.
    const auto* o = dynamic_cast<const TScriptSpecification*>(&other);
    return TQuerySpecification::IsEqual(other) && o != nullptr && ScriptType == o->ScriptType &&
           Block == o->Block && SameBytes(Script, o->Script) && SameBytes(Scope, o->Scope);
}

int16_t TScriptSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kSectionScope || tag == kSectionScript) {
        // The section is read into a local text, so a failed read leaves the script or scope as it
        // was.
        CText text;
        const int16_t status = ReadTextSection(stream, tag, offset, length, text);
        if (status != 0)
            return status;
        if (tag == kSectionScope) {
            Scope.AssignText(text);
        } else {
            // Legacy scripts end their lines with a lone CR.
            ConvertLegacyLineEnds(text);
            Script.AssignText(text);
        }
        return 0;
    }
    if (tag == kSectionLanguage || tag == kSectionBlock) {
        uint32_t word = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, word);
        if (status != 0)
            return status;
        // The language code is stored as read, without a look at kLanguages, while any non-zero
        // block word counts as true.
        if (tag == kSectionLanguage)
            ScriptType = word;
        else
            Block = word != 0;
        return 0;
    }
    return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
}

int16_t TScriptSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // Each helper moves offset past what it wrote, so the sections follow one another and the base
    // goes on where these end. An empty script or scope gets no section, whereas the language and
    // block words are written in every case.
    WriteWordSection(stream, offset, *map, kSectionLanguage, ScriptType);
    WriteTextSection(stream, offset, *map, kSectionScript, Script);
    WriteTextSection(stream, offset, *map, kSectionScope, Scope);
    WriteWordSection(stream, offset, *map, kSectionBlock, Block ? 1 : 0);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

int32_t TScriptSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The script is slotted in after the error output, the point where this class takes over the
    // walk. The next call, made with kPropertyScript, ends it.
    if (id == kPropertyErrorOutput) {
        id = kPropertyScript;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyScript)
        return kPropertyEnd;
    return TQuerySpecification::NextProperty(id, index);
}

bool TScriptSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The script is a single value, so its index is not checked, here or in the two accessors
    // below.
    return id == kPropertyScript || TQuerySpecification::IsValidProperty(id, index);
}

int32_t TScriptSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id != kPropertyScript)
        return TQuerySpecification::GetProperty(text, id, index);
    text.AssignText(Script);
    return kPropertyOk;
}

int32_t TScriptSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id != kPropertyScript)
        return TQuerySpecification::SetProperty(text, id, index);
    // As the base: a null text changes nothing, and a stored value is Ok.
    if (text != nullptr)
        Script.AssignText(*text);
    return kPropertyOk;
}

void TScriptSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Script Action] ");
    detail.Empty();
}

dom::Element TScriptSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // A null element ends the write at once and is handed back, so the caller can tell that
    // nothing was written.
    element = OwnActionElement(context, element, "ScriptAction");
    if (element.IsNull())
        return element;
    // A code that matches no entry leaves the "Type" attribute out.
    for (const ScriptLanguage& language : kLanguages)
        if (language.code == ScriptType)
            element.setAttribute("Type", CText(language.name));
    if (Block)
        element.setAttribute("Block", CText("True"));
    WriteTextElement(context.document, element, "Script", Script);
    // "Default" and no scope are the same scope; it is written as none.
    if (Scope.IsEqualString("Default"))
        Scope.Empty();
    // The scope was emptied in the action itself, not in a copy. After an XML write, a comparison
    // or a legacy record made from this action therefore sees no scope either.
    WriteTextElement(context.document, element, "Scope", Scope);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TScriptSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // A missing "Type" means JavaScript, but a name outside the table is an error. That return
    // comes before the first assignment, so a rejected element leaves the action's fields
    // unchanged.
    const CText type = element.getAttribute("Type");
    if (type.IsEmpty()) {
        ScriptType = kJavaScript;
    } else {
        const ScriptLanguage* found = nullptr;
        for (const ScriptLanguage& language : kLanguages)
            if (SameBytes(type, CText(language.name)))
                found = &language;
        if (found == nullptr)
            return errnum::kFileStructureCorrupt;
        ScriptType = found->code;
    }
    Block = IsTrueAttribute(element, "Block");
    ReadChildElementText(element, "Script", Script);
    ReadChildElementText(element, "Scope", Scope);
    return TQuerySpecification::ReadXML(context, element);
}
