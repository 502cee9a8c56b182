// @VAR, @GETPARAM, @ASSIGN, @SET, @SETPARAM, the text form of arrays,
// objects and documents, and the changed-variable list.

#include "metatags/VariableTags.h"

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "metatags/ArrayTags.h"
#include "metatags/BesideLockTags.h"
#include "metatags/DomTags.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableLookup.h"
#include "variables/VariableReferences.h"

namespace {

constexpr const char* kGatedSettings[] = {
    "javaSwitch",        "javaScriptSwitch", "mailSwitch",       "externalSwitch",
    "fileReadSwitch",    "fileWriteSwitch",  "fileDeleteSwitch", "docsSwitch",
    "passThroughSwitch", "CustomScopeSwitch", "objectConfigFile", "absolutePathPrefix",
    "ZCFSearchPath",
};

// The scope id of a scope text and/or a "scope$" prefix of name. A text
// that is one of the request's own keys (as a followed reference writes
// it) names that scope, not a custom one. prefix receives the scope text
// that decided when it is no scope name (a key or a custom scope: only then
// is it read); otherwise it is left empty.
int32_t ScopeIdOf(TQueryThread* thread, const CText& scope, const CText& name, CText& prefix) REQUIRES(GetGlobalLock())
{
    prefix.Empty();
    const int32_t id = GetScopeId(scope.GetString(), name.GetString());
    if (id != SCOPE_OTHER)
        return id;
    SplitScopeAndName(scope.GetString(), name.GetString(), prefix, nullptr);
    const int32_t keyScope = thread->ScopeOfKey(prefix);
    return keyScope != SCOPE_OTHER ? keyScope : SCOPE_OTHER;
}

// A custom scope is used only while the server allows custom scopes.
bool CustomScopeRefused(TQueryThread* thread, int32_t scopeId, const CText& prefix,
                        const CText& name) REQUIRES(GetGlobalLock())
{
    if (scopeId != SCOPE_OTHER)
        return false;
    CText scopeText(prefix);
    return thread->Server()->CheckCustomScopeAllowed(thread, scopeText, name) != 0;
}

// A name that is a reference text becomes key$name when the request may
// follow it; false for a reference it may not follow (such a name names
// nothing).
bool ResolveReferenceName(TQueryThread* thread, CText& name) REQUIRES(GetGlobalLock())
{
    if (!IsVariableReference(name))
        return true;
    return ConvertReferenceToScopedName(thread, name);
}

// The value text of a variable named by an unscoped search, overridden by
// the tag's attribute of the same keyword, expanded.
void ReadArrayDecoration(TQueryThread* thread, CTagIterator* tag, int32_t attribute,
                         const char* variableName, CText& text) REQUIRES(GetGlobalLock())
{
    text.Empty();
    TQueryApplication* app = thread->Server();
    if ((tag == nullptr || !tag->GetAttribute(&AttributeKeyword(attribute), 0, &text, true)) &&
        app != nullptr)
        app->GetVariableText(thread, CText(variableName), CText(), text);
    thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
}

void WriteDocumentAsText(TQueryThread* thread, const Scalar& scalar, CText* out) REQUIRES(GetGlobalLock())
{
    auto* document = static_cast<dom::Document*>(HandleRegistry::Instance().Lookup(
        scalar.GetData(), scalar.GetDataSize(), kHandleKindDomDocument));
    if (document == nullptr)
        return;
    VariableReference reference;
    CText element;
    if (ReadVariableReference(*out, reference))
        element = reference.element;

    std::vector<dom::Node> nodes;
    if (!element.IsEmpty()) {
        nodes = document->selectNodes(
            std::string_view(element.GetString(), element.GetCharCount()));
        if (nodes.empty()) {
            thread->ReportError(errnum::kElementNotFound, &element);
            return;
        }
    } else if (dom::Element root = document->getDocumentElement()) {
        nodes.push_back(root);
    }
    CText printed;
    CText node;
    for (const dom::Node& selected : nodes) {
        if (document->SerializeNode(selected, node))
            printed.AppendText(node);
    }
    *out = printed;
}

void WriteArrayAsText(TQueryThread* thread, CTagIterator* tag, const Array& array, CText* out) REQUIRES(GetGlobalLock())
{
    CText rowPrefix, rowSuffix, cellPrefix, cellSuffix;
    ReadArrayDecoration(thread, tag, kAttrRPREFIX, "RPREFIX", rowPrefix);
    ReadArrayDecoration(thread, tag, kAttrRSUFFIX, "RSUFFIX", rowSuffix);
    ReadArrayDecoration(thread, tag, kAttrCPREFIX, "CPREFIX", cellPrefix);
    ReadArrayDecoration(thread, tag, kAttrCSUFFIX, "CSUFFIX", cellSuffix);
    std::unique_ptr<char[]> grid;
    uint32_t gridLength = 0;
    if (!array.FormatAsText(grid, gridLength, rowPrefix.GetString(), rowSuffix.GetString(),
                            cellPrefix.GetString(), cellSuffix.GetString()))
        return;
    CText prefix, suffix;
    ReadArrayDecoration(thread, tag, kAttrAPREFIX, "APREFIX", prefix);
    ReadArrayDecoration(thread, tag, kAttrASUFFIX, "ASUFFIX", suffix);
    CText text;
    text.SetCapacity(prefix.GetCharCount() + gridLength + suffix.GetCharCount() + 1);
    text.AppendText(prefix);
    CText gridText;
    gridText.AssignBytes(grid.get(), gridLength);
    text.AppendText(gridText);
    text.AppendText(suffix);
    *out = text;
}

// Application-scope assignments may not create the gated settings.
bool GatedSettingRefused(TQueryThread* thread, int32_t scopeId, const CText& name) REQUIRES(GetGlobalLock())
{
    if (scopeId != SCOPE_APPLICATION || LookupGatedSetting(SkipScopePrefix(name.GetString())) < 0)
        return false;
    thread->ReportError(errnum::kNoReplace, &name);
    return true;
}

// <@ASSIGN NAME=name SCOPE=local VALUE=text> with no tag in its text and a
// plain name, the commonest assignment of a page, once the request's local
// store is set up and nothing is logged: its attributes are read where they
// stand (expanding them would change nothing) and the value is stored
// straight into that store under the local key. Every other step of the
// general road (scope checks, cookie attributes, expansion, references, the
// name's limit, the scope's store, the changed-variable list) is then a
// check that passes or does nothing. False when the assignment is not of
// that form, or was not stored: the general road takes it then.
bool StorePlainLocalAssignment(const CTagIterator& tag, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (!tag.name.IsEqualText(TagKeyword(kTagASSIGN)) || !IsPlainTagText(tag) ||
        thread->GetLoggingLevel() >= 3 || !NamesLocalScope(tag))
        return false;
    CheckedLocalName checked;
    const bool known = TakeCheckedLocalName(tag, *thread, checked);
    CTextLocal<kVariableNameMax + 1> name;
    VariableHeapStore* store = ReadyLocalStore(*thread);
    if (!ReadPlainOwnName(tag, name) || store == nullptr ||
        TQueryApplication::IsAppKey(thread->localKey))
        return false;
    const char* value = nullptr;
    uint32_t valueLength = 0;
    if (!tag.PeekAttribute(AttributeKeyword(kAttrVALUE), 2, &value, &valueLength)) {
        value = "";
        valueLength = 0;
    }
    // The check beside the lock found the key without the name: the new
    // variable goes where it looked.
    if (known && checked.record != nullptr && checked.node == nullptr &&
        store->AddNewScalar(*checked.record, name.GetString(), thread->localKey.GetString(), value,
                            valueLength, 0, nullptr))
        return true;
    return store->SetScalarData(nullptr, name.GetString(), thread->localKey.GetString(), value,
                                valueLength, 0, nullptr) == kStoreDone;
}

// <@VAR name> (or NAME=name) and nothing else, for a plain name the
// request's local scope holds as a plain scalar while no method runs: the
// search would end there, no attribute changes the read, and the text is
// the scalar's as it stands (none that may read as a reference). False for
// any other form or variable: the general road reads it then.
bool ReadPlainLocalScalar(const CTagIterator& tag, TQueryThread* thread, CText* out) REQUIRES(GetGlobalLock())
{
    if (tag.wordCount != 2 || !tag.name.IsEqualText(TagKeyword(kTagVAR)) ||
        !thread->methodKey.IsEmpty() || !thread->instanceKey.IsEmpty())
        return false;
    CheckedLocalName checked;
    const bool known = TakeCheckedLocalName(tag, *thread, checked);
    VariableHeapStore* store = ReadyLocalStore(*thread);
    if (store == nullptr)
        return false;
    std::unique_ptr<Variable> cell;
    const Variable* found = nullptr;
    if (known) {
        // What the check beside the lock found under the name.
        if (checked.node == nullptr || checked.node->variable == nullptr)
            return false;
        found = store->UseFoundNode(*checked.record, *checked.node);
    } else {
        CTextLocal<kVariableNameMax + 1> name;
        if (!ReadPlainOwnName(tag, name))
            return false;
        found = store->ReadVariable(name.GetString(), thread->localKey.GetString(), cell);
    }
    if (found == nullptr || !IsScalar(found) || found->GetFlags() != 0)
        return false;
    const auto& scalar = static_cast<const Scalar&>(*found);
    const char* data = scalar.GetData();
    if (data != nullptr && std::memchr(data, '@', scalar.GetDataSize()) != nullptr)
        return false;
    AssignScalarText(scalar, *out);
    return true;
}

}  // namespace

void LimitAssignedName(TQueryThread* thread, CText& name)
{
    if (name.GetCharCount() <= kAssignedNameMax)
        return;
    CText bare, scope;
    SplitScopedName(bare, scope, name);
    if (bare.GetCharCount() <= kAssignedNameMax)
        return;
    CText subscript;
    const int32_t open = bare.Find("[", 1, 1);
    if (open > 0 && bare.GetString()[bare.GetCharCount() - 1] == ']') {
        subscript = bare.Right(bare.GetCharCount() - static_cast<uint32_t>(open));
        bare = bare.Left(static_cast<uint32_t>(open));
    }
    if (bare.GetCharCount() <= kAssignedNameMax)
        return;
    if (thread->GetLoggingLevel() >= 1) {
        CText row("[Warning] Variable name will be truncated: ");
        row.AppendText(name);
        thread->AddDebugRow(row);
    }
    bare = bare.Left(kAssignedNameMax);
    CText rebuilt;
    if (!scope.IsEmpty()) {
        rebuilt = scope;
        rebuilt.AppendChar('$');
    }
    rebuilt.AppendText(bare);
    rebuilt.AppendText(subscript);
    name = rebuilt;
}

int32_t LookupGatedSetting(const char* name)
{
    if (name == nullptr)
        return -1;
    const CText text(name);
    for (int32_t row = 0; row < static_cast<int32_t>(std::size(kGatedSettings)); ++row) {
        if (text.IsEqualString(kGatedSettings[row]))
            return row;
    }
    return -1;
}

bool VarTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool*, TQueryThread* thread)
{
    // Without a server object there are no variables: the tag stays.
    if (mode != kExpandNormal || thread->Server() == nullptr)
        return false;
    if (ReadPlainLocalScalar(*tag, thread, out))
        return true;
    CTextSmall<16> name, type, element, scope;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrTYPE, 0, &type);
    ReadExpandedAttribute(tag, thread, kAttrELEMENT, 0, &element);

    if (tag->name.IsEqualText(TagKeyword(kTagGETPARAM))) {
        // Only an input parameter of the running class-file method.
        if (!thread->IsMethodInputParameter(name)) {
            const CText none;
            thread->ReportError(errnum::kInvalidValue, &none);
            return true;
        }
        scope = kScopeMethod;
    } else {
        ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
        CTextSmall<16> prefix;
        if (CustomScopeRefused(thread, ScopeIdOf(thread, scope, name, prefix), prefix, name))
            return false;
    }
    if (name.IsEmpty() || !ResolveReferenceName(thread, name))
        return true;
    if (type.IsEqualString("TEXT"))
        *referencesAsText = true;

    uint32_t flags = 0;
    if (thread->Server()->GetVariableText(thread, name, scope, *out, &flags) != 0)
        flags = 0;
    if ((flags & VAR_SCRIPT_CONTEXT) != 0) {
        out->Empty();
        return true;
    }
    VariableReference reference;
    const bool isReference = ReadVariableReference(*out, reference);
    if (isReference && !element.IsEmpty()) {
        // The reference carries the selection to whoever renders it.
        CText attribute(" element=");
        attribute.AppendText(element);
        out->Replace(reference.tagStart + reference.tagLength - 1, 0, attribute.GetString(),
                     attribute.GetCharCount());
    }
    if (isReference && *referencesAsText) {
        thread->WriteVariableAsText(tag, name, scope, out);
        *htmlEncode = false;
    }
    CText format;
    if (tag->GetAttribute(&AttributeKeyword(kAttrFORMAT), 0, &format, true)) {
        thread->ExpandMetaTags(&format, kExpandToEnd, kExpandNormal, false, false, false);
        ApplyFormatAttribute(thread, out, &format, nullptr, "VAR");
    }
    return true;
}

std::unique_ptr<CookieVariableAttributes> MakeCookieAttributes(uint8_t mode, CTagIterator* tag,
                                                               int32_t scopeId,
                                                               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (scopeId != SCOPE_COOKIE)
        return nullptr;
    auto read = [&](int32_t attribute, CText& value) REQUIRES(GetGlobalLock()) {
        if (!tag->GetAttribute(&AttributeKeyword(attribute), 0, &value, true))
            value.Empty();
        thread->ExpandMetaTags(&value, kExpandToEnd, mode, false, false, false);
    };
    CText expires, domain, secure, path;
    read(kAttrEXPIRES, expires);
    read(kAttrDOMAIN, domain);
    read(kAttrSECURE, secure);
    read(kAttrPATH, path);
    auto attributes = std::make_unique<CookieVariableAttributes>();
    attributes->SetExpires(expires.GetString());
    attributes->SetPath(path.GetString());
    attributes->SetDomain(domain.GetString());
    // Only the exact word: browsers and older pages rely on "TRUE" not
    // making a cookie secure.
    attributes->SetSecure(secure.IsEqualBytesCase("true", 4, true));
    return attributes;
}

bool TryObjectAssignment(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                         const CText& name, const CText& scope,
                         const VariableAttributes* attributes)
{
    // The assignment forms store the variable themselves, so that the value
    // is built once, under the assigned name.
    // The object forms (<@CREATEOBJECT>, <@OBJECTAT>, <@NULLOBJECT>,
    // <@CALLMETHOD>) are registered by the object framework.
    if (AssignmentForm form = FindAssignmentForm(valueTag->name))
        return form(mode, out, valueTag, thread, name, scope, attributes);
    if (valueTag->name.IsEqualText(TagKeyword(kTagARRAY)))
        return BuildArrayFromAttributes(mode, out, valueTag, thread, name, scope, attributes);
    if (valueTag->name.IsEqualText(TagKeyword(kTagDOM)))
        return AssignDomDocument(mode, out, valueTag, thread, name, scope, attributes);
    return false;
}

bool AssignTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal || thread->Server() == nullptr)
        return false;
    tag->DropLineEndAfterTag();
    if (StorePlainLocalAssignment(*tag, thread))
        return true;

    // Short texts: most names, scopes and values fit in the objects.
    CTextSmall<16> name, scope;
    CTextSmall<32> value;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    if (!tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 2, &value, true))
        value.Empty();
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    if (name.IsEmpty())
        return true;

    CTextSmall<16> prefix;
    const int32_t scopeId = ScopeIdOf(thread, scope, name, prefix);
    if (CustomScopeRefused(thread, scopeId, prefix, name) ||
        GatedSettingRefused(thread, scopeId, name))
        return false;
    if (CTextSmall<16>(SkipScopePrefix(name.GetString())).IsEqualString(kJavaScriptContextName)) {
        thread->ReportError(errnum::kBadVariableName, &name);
        return false;
    }
    std::unique_ptr<CookieVariableAttributes> cookie;
    if (tag->name.IsEqualText(TagKeyword(kTagSETPARAM))) {
        // Only an output parameter of the running class-file method.
        if (!thread->IsMethodOutputParameter(name)) {
            thread->ReportError(errnum::kInvalidValue, &name);
            return true;
        }
        scope = kScopeMethod;
    } else {
        cookie = MakeCookieAttributes(mode, tag, scopeId, thread);
    }

    // Every tag holds an '@': a plain value (the usual one) is not scanned.
    bool assigned = false;
    if (std::memchr(value.GetString(), '@', value.GetCharCount()) != nullptr) {
        CTagIterator valueTags(&value);
        assigned = valueTags.NextTag() &&
                   TryObjectAssignment(mode, nullptr, &valueTags, thread, name, scope, cookie.get());
    }
    if (!assigned) {
        thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, false, false);
        // A value that names a variable is followed to it, which may be
        // shared.
        if (IsVariableReference(value))
            TakeLockBackFromRun(*thread);
        if (IsVariableReference(name)) {
            // A reference the request may not follow names nothing.
            if (!ConvertReferenceToScopedName(thread, name)) {
                thread->ReportError(errnum::kBadVariableName, &name);
                return true;
            }
            SplitScopedName(name, scope, name);
            // The reference may name the application scope the checks above
            // did not see.
            CText ignored;
            if (GatedSettingRefused(thread, ScopeIdOf(thread, scope, name, ignored), name))
                return false;
        }
        LimitAssignedName(thread, name);
        if (thread->Server()->SetVariableText(thread, name, scope, value, cookie.get()) != 0)
            return true;
    }
    RecordChangedVariable(scope, name, value, thread);
    return true;
}

void RecordChangedVariable(const CText& scope, const CText& name, const CText& value,
                           TQueryThread* thread)
{
    if (thread->GetLoggingLevel() < 3)
        return;
    CText key;
    if (!scope.IsEmpty()) {
        thread->ResolveScopeName(scope, key);
        key.AppendChar('$');
    }
    key.AppendText(name);

    CText description;
    CText findName(name), findScope(scope);
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    thread->Server()->FindVariable(thread, findName, findScope, copy, store);
    if (copy != nullptr)
        DescribeVariableValue(*copy, description);
    else if (IsSecretVariableName(SkipScopePrefix(name.GetString())))
        description = kMaskedValue;
    else
        description = value;

    auto& list = thread->changedVariables;
    auto at = list.begin();
    while (at != list.end() && at->first.IsLessNoCase(key))
        ++at;
    if (at != list.end() && at->first.IsEqualText(key))
        at->second = description;
    else
        list.emplace(at, key, description);
}

void TQueryThread::WriteVariableAsText(CTagIterator* tag, const CText& name, const CText& scope,
                                       CText* out)
{
    std::unique_ptr<Variable> variable = LookupVariable(name, scope);
    if (variable == nullptr)
        return;
    if (variable->GetType() == VARIABLE_TYPE_SCALAR) {
        const auto& scalar = static_cast<const Scalar&>(*variable);
        const uint32_t flags = scalar.GetFlags();
        if (scalar.GetData() == nullptr || scalar.GetDataSize() == 0) {
            out->Empty();
        } else if ((flags & VAR_DOM_DOCUMENT) != 0) {
            WriteDocumentAsText(this, scalar, out);
        } else if ((flags & (VAR_OBJECT | VAR_NULL_OBJECT)) != 0) {
            CText handle;
            handle.AssignBytes(scalar.GetData(), scalar.GetDataSize());
            CText text("[Object: ");
            if ((flags & VAR_NULL_OBJECT) != 0)
                text.AppendString("NULL");
            else
                text.AppendText(handle);
            text.AppendChar(']');
            *out = text;
        } else {
            out->AssignBytes(scalar.GetData(), scalar.GetDataSize());
        }
        return;
    }
    if (variable->GetType() == VARIABLE_TYPE_ARRAY)
        WriteArrayAsText(this, tag, static_cast<const Array&>(*variable), out);
}
