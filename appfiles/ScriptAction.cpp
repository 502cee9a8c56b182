// The Script action's element and trace label. Its executor lives with the
// other executors (datasources/ScriptGenerator.cpp).

#include "appfiles/ActionSpecifications.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/ErrorNumbers.h"

namespace {

struct ScriptLanguage {
    uint32_t code;
    const char* name;
};

constexpr ScriptLanguage kLanguages[] = {
    {TScriptSpecification::kJavaScript, "JavaScript"},
    {TScriptSpecification::kVBScript, "VBScript"},
    {TScriptSpecification::kAppleScript, "AppleScript"},
};

}  // namespace

void TScriptSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Script Action] ");
    detail.Empty();
}

dom::Element TScriptSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "ScriptAction");
    if (element.IsNull())
        return element;
    for (const ScriptLanguage& language : kLanguages)
        if (language.code == ScriptType)
            element.setAttribute("Type", CText(language.name));
    if (Block)
        element.setAttribute("Block", CText("True"));
    WriteTextElement(context.document, element, "Script", Script);
    // "Default" and no scope are the same scope; it is written as none.
    if (Scope.IsEqualString("Default"))
        Scope.Empty();
    WriteTextElement(context.document, element, "Scope", Scope);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TScriptSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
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
