#include "metatags/BesideLockTags.h"

#include <cstring>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "metatags/VariableTags.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kVariableTimeoutName[] = "variableTimeout";

// The attribute's raw value; false when the tag does not have it.
bool RawAttribute(const CTagIterator& tag, int32_t attribute, int32_t position, CText& value)
{
    if (!tag.GetAttribute(&AttributeKeyword(attribute), position, &value, true)) {
        value.Empty();
        return false;
    }
    return true;
}

bool HasTagOpener(const CText& text)
{
    return std::memchr(text.GetString(), '@', text.GetCharCount()) != nullptr;
}

// A name every step of an assignment or a read takes as it stands: no
// tag, scope prefix, subscript, reference or quote to resolve, no cut, and
// none of the names the server treats apart (secrets, the debugging
// switches its logging level reads, the key time-out, the script bridge).
bool IsPlainOwnName(const CText& name)
{
    const uint32_t length = name.GetCharCount();
    if (length == 0 || length > kVariableNameMax)
        return false;
    if (std::strpbrk(name.GetString(), "@$[<\"'") != nullptr)
        return false;
    return !IsSecretVariableName(name.GetString()) &&
           !name.IsEqualString(TQueryApplication::kDebugModeSwitch) &&
           !name.IsEqualString(TQueryApplication::kLogToResultsSwitch) &&
           !name.IsEqualString(kVariableTimeoutName) &&
           !name.IsEqualString(kJavaScriptContextName);
}

// The request's local key record, when its store is set up for the
// request's server and the key exists.
KeyRecord* OwnLocalKey(TQueryThread& thread)
{
    if (thread.localKey.IsEmpty() || thread.localStoreServer == nullptr ||
        thread.localStoreServer != thread.Server())
        return nullptr;
    return thread.localStore.FindKey(thread.localKey.GetString());
}

// The local variable of the name: null when there is none, else whether it
// is a plain scalar (no handle, no release callback) in plain.
const Variable* OwnLocalVariable(TQueryThread& thread, KeyRecord& record, const CText& name,
                                 bool& plain)
{
    const VariableNode* node = thread.localStore.FindVariableNode(&record, name.GetString());
    plain = false;
    if (node == nullptr || node->variable == nullptr)
        return nullptr;
    const Variable& variable = *node->variable;
    plain = IsScalar(&variable) && variable.GetFlags() == 0 &&
            variable.GetReleaseCallback() == nullptr;
    return &variable;
}

// <@ASSIGN NAME=name SCOPE=local VALUE=text>: the value is stored in the
// request's local scope; a variable of the name it replaces is a plain
// scalar.
bool AssignmentStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagASSIGN)))
        return false;
    CText name, scope, value;
    RawAttribute(tag, kAttrNAME, 1, name);
    RawAttribute(tag, kAttrSCOPE, 0, scope);
    RawAttribute(tag, kAttrVALUE, 2, value);
    if (!IsPlainOwnName(name) || !scope.IsEqualString(kScopeLocal) || HasTagOpener(value))
        return false;
    KeyRecord* record = OwnLocalKey(thread);
    if (record == nullptr)
        return false;
    bool plain = false;
    return OwnLocalVariable(thread, *record, name, plain) == nullptr || plain;
}

// <@VAR name> or <@VAR NAME=name SCOPE=local>, without TYPE, ELEMENT or
// FORMAT: a plain scalar of the local scope, which an unscoped read
// reaches first while no method runs.
bool ReadStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagVAR)))
        return false;
    CText name, scope, other;
    RawAttribute(tag, kAttrNAME, 1, name);
    RawAttribute(tag, kAttrSCOPE, 0, scope);
    if (!IsPlainOwnName(name) || RawAttribute(tag, kAttrTYPE, 0, other) ||
        RawAttribute(tag, kAttrELEMENT, 0, other) || RawAttribute(tag, kAttrFORMAT, 0, other))
        return false;
    if (scope.IsEmpty()) {
        if (!thread.methodKey.IsEmpty() || !thread.instanceKey.IsEmpty())
            return false;
    } else if (!scope.IsEqualString(kScopeLocal)) {
        return false;
    }
    KeyRecord* record = OwnLocalKey(thread);
    if (record == nullptr)
        return false;
    bool plain = false;
    return OwnLocalVariable(thread, *record, name, plain) != nullptr && plain;
}

}  // namespace

bool TagRunsBesideLock(MetaTagHandler handler, uint8_t mode, const CTagIterator& tag,
                       TQueryThread& thread)
{
    if (mode != kExpandNormal || handler == nullptr || thread.Server() == nullptr)
        return false;
    if (handler == AssignTag)
        return AssignmentStaysLocal(tag, thread);
    if (handler == VarTag)
        return ReadStaysLocal(tag, thread);
    return false;
}
