// Names outside the tag table: a name that a custom tag package registers
// calls a method of the package's object, with the tag's attributes as the
// method's arguments; any other name stays in the text as written.
//
// The call may give the process-wide lock up, and another request may then
// reload the registry or drop the variable that holds the object. So the
// dispatcher copies what it needs of the definitions before anything is
// called, and calls the object through a facade of its own that holds one
// use of the handler object for the whole call.

#include <memory>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Lists.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "objects/actions/MethodInvocation.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/customtags/CustomTagRegistry.h"
#include "objects/customtags/CustomTagTags.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/VariableReferences.h"

namespace {

using MetaObj::CMetaObject;
using MetaObj::CMetaObjectItem;

constexpr int32_t kReferenceKeyword = 1;  // "@__REF"

struct AttributeUse {
    CText Name;
    bool Required = false;
    CText DefaultValue;
};

// One use of a tag, copied out of the registry so that a reload during the
// call cannot pull the definitions away.
struct TagUse {
    CText Method;
    uint32_t MethodKind = 0;
    CText Encoding;
    std::vector<AttributeUse> Attributes;
    TCreateObjectParams Creation;
    CText VarName;
    CText Scope;
};

uint32_t MethodKindOf(const CText& methodType)
{
    if (methodType.CompareNoCase("GET") == 0)
        return 1;
    if (methodType.CompareNoCase("SET") == 0)
        return 2;
    return 0;
}

TagUse CopyUse(const TTagDef& tag, const TObjectDef& object)
{
    TagUse use;
    use.Method = tag.Method;
    use.MethodKind = MethodKindOf(tag.MethodType);
    use.Encoding = tag.Encoding;
    for (uint32_t i = 0; i < tag.Attributes.Count(); ++i) {
        const TAttrDef& attribute = *tag.Attributes.At(i);
        use.Attributes.push_back(
            {attribute.Name, attribute.Required.CompareNoCase("TRUE") == 0, attribute.DefaultValue});
    }
    use.Creation.ObjectType = object.Type;
    use.Creation.ObjectName = object.Name;
    use.Creation.InitString = object.InitString;
    use.Creation.UserName = object.User;
    use.Creation.Password = object.Password;
    use.Creation.SystemObjectText = object.SystemObject;
    // A system object is attached to, not made anew.
    use.Creation.ConnectToExisting = object.SystemObject.CompareNoCase("FALSE") != 0;
    use.VarName = object.VarName;
    use.Scope = object.Scope;
    return use;
}

// The argument texts in the order of the attribute definitions, as written
// in the page (the method invocation expands them when it binds them).
// False, with -800 reported, when a required attribute is missing.
bool CollectArguments(const TagUse& use, CTagIterator* tag, TQueryThread* thread, Lists<CText>& texts) REQUIRES(GetGlobalLock())
{
    for (const AttributeUse& attribute : use.Attributes) {
        CText value;
        const bool given = tag->GetAttribute(&attribute.Name, 0, &value, true);
        if (!given && attribute.Required) {
            thread->ReportError(errnum::kMethodParameters, &attribute.Name);
            return false;
        }
        if (value.IsEmpty() && !attribute.DefaultValue.IsEmpty())
            value = attribute.DefaultValue;
        texts.Append(value);
    }
    return true;
}

CText Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return CText(narrow != nullptr ? narrow : "");
}

// "<@__REF NAME=name USERREF=key>" for the variable an item refers to.
void WriteItemReference(const CMetaObjectItem& item, TQueryThread* thread, CText& out, CText& name,
                        CText& key) REQUIRES(GetGlobalLock())
{
    CWideText wideName;
    CWideText wideScope;
    if (!item.GetVariableReference(wideName, wideScope))
        return;
    name = Narrow(wideName);
    const CText scope = Narrow(wideScope);
    const int32_t scopeId = GetScopeId(scope.GetString(), name.GetString());
    if (scopeId == SCOPE_OTHER)
        key = scope;
    else
        thread->GetScopeKey(scopeId, key);
    out = "<";
    out.AppendText(KeywordText(kKeywordReference, kReferenceKeyword));
    out.AppendChar(' ');
    out.AppendText(AttributeKeyword(kAttrNAME));
    out.AppendChar('=');
    out.AppendText(name);
    out.AppendChar(' ');
    out.AppendText(AttributeKeyword(kAttrUSERREF));
    out.AppendChar('=');
    out.AppendText(key);
    out.AppendChar('>');
}

// The object of the use: the one its variable holds, else a new one (kept
// in that variable when the use names one). target receives a facade that
// holds a use of the handler object for the call; temporary receives a
// new object that no variable holds. False, reported, when there is none.
bool BindObject(const TagUse& use, TQueryThread* thread, CMetaObject& target,
                std::unique_ptr<CMetaObject>& temporary) REQUIRES(GetGlobalLock())
{
    CText varName(use.VarName);
    CText scope(use.Scope);
    thread->ExpandMetaTags(&varName, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&scope, kExpandToEnd, kExpandNormal, false, false, false);

    CMetaObject* object = varName.IsEmpty() ? nullptr : FindObjectVariable(varName, scope, thread);
    if (object == nullptr) {
        TCreateObjectParams creation = use.Creation;
        object = CreateMetaObject(varName, scope, creation, thread);
        if (varName.IsEmpty())
            temporary.reset(object);
    }
    if (object == nullptr) {
        if (!use.VarName.IsEmpty())
            thread->ReportError(errnum::kObjectLocate, &use.VarName);
        else
            thread->ReportError(errnum::kObjectCreate, &use.Creation.ObjectName);
        return false;
    }
    target.ShareHandler(*object);
    return true;
}

// Calls the method and turns its result into the tag's output.
void CallTagMethod(const TagUse& use, CMetaObject& object, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, TQueryThread* thread, CText* out) REQUIRES(GetGlobalLock())
{
    Lists<CText> arguments;
    if (!CollectArguments(use, tag, thread, arguments))
        return;
    const Lists<CText> noTypes;
    const CWideText method = CWideText::ConstructFromNarrow(use.Method.GetString());
    CMetaObjectItem* result = nullptr;
    TCallMethodGenerator caller(thread, nullptr, nullptr);
    if (!caller.InvokeObjectMethod(&object, &method, &use.MethodKind, &arguments, &noTypes, &result,
                                   &tag->name)) {
        thread->ReportError(errnum::kNoMethodInvocation, &use.Creation.ObjectName);
        return;
    }
    if (result == nullptr)
        return;
    CWideText text;
    result->GetText(text);
    *out = Narrow(text);
    CText name;
    CText key;
    if (out->IsEmpty() && result->IsVariableReference())
        WriteItemReference(*result, thread, *out, name, key);
    object.FreeRecord(result);
    if (!*referencesAsText || !IsVariableReference(*out))
        return;
    // A method may also give back a reference as its text (an array it made).
    VariableReference reference;
    if (name.IsEmpty() && ReadVariableReference(*out, reference)) {
        name = reference.name;
        key = reference.userRef;
    }
    thread->WriteVariableAsText(tag, name, key, out);
    *htmlEncode = false;
}

}  // namespace

bool DispatchCustomTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                       bool* referencesAsText, bool*, CText* defaultEncoding,
                       TQueryThread* request)
{
    if (mode != kExpandNormal || tag->name.GetCharCount() < 2)
        return false;
    TQueryApplication* server = request->Server();
    if (server == nullptr)
        return false;
    const CText name(tag->name.GetString() + 1);
    TCustomTagRegistry* registry = server->FindCustomTagRegistry(name, request->applicationKey);
    const TTagDef* definition = registry != nullptr ? registry->FindTag(name.GetString()) : nullptr;
    if (definition == nullptr || definition->Object == nullptr)
        return false;
    const TagUse use = CopyUse(*definition, *definition->Object);

    CMetaObject target;
    std::unique_ptr<CMetaObject> temporary;
    if (!BindObject(use, request, target, temporary))
        return false;
    CallTagMethod(use, target, tag, htmlEncode, referencesAsText, request, out);
    if (temporary != nullptr)
        temporary->Detach();
    *defaultEncoding = use.Encoding;
    return true;
}
