#include "metatags/BesideLockTags.h"

#include <algorithm>
#include <cstring>

#include "base/CaseFold.h"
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

// Whether the tag's own text (past its "<@" opener) holds no other tag (nor
// a reference, which is written as one): then every attribute the handler
// expands is left as it stands. Most tags that cannot run beside the lock
// are told by this scan alone.
bool IsPlainTagText(const CTagIterator& tag)
{
    const CText* text = tag.GetText();
    const uint32_t start = tag.GetPosition() + 2;
    if (text == nullptr || tag.tagLength < 3 || start >= text->GetCharCount())
        return false;
    const uint32_t length = std::min(tag.tagLength - 2, text->GetCharCount() - start);
    return std::memchr(text->GetString() + start, '@', length) == nullptr;
}

// Whether the tag has the attribute, by name only.
bool HasNamedAttribute(const CTagIterator& tag, int32_t attribute)
{
    const CText& keyword = AttributeKeyword(attribute);
    const char* value = nullptr;
    uint32_t length = 0;
    return tag.FindAttributeValue(keyword.GetString(), keyword.GetCharCount(), &value, &length);
}

// The tag's SCOPE, read by name only as the handlers read it.
enum class ScopeGiven { None, Local, Other };
ScopeGiven ScopeOf(const CTagIterator& tag)
{
    const CText& keyword = AttributeKeyword(kAttrSCOPE);
    const char* value = nullptr;
    uint32_t length = 0;
    if (!tag.FindAttributeValue(keyword.GetString(), keyword.GetCharCount(), &value, &length) ||
        length == 0)
        return ScopeGiven::None;
    return length == sizeof kScopeLocal - 1 && EqualFoldedAscii(value, kScopeLocal, length)
               ? ScopeGiven::Local
               : ScopeGiven::Other;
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
    return !name.IsEqualString(TQueryApplication::kDebugModeSwitch) &&
           !name.IsEqualString(TQueryApplication::kLogToResultsSwitch) &&
           !name.IsEqualString(kVariableTimeoutName) &&
           !name.IsEqualString(kJavaScriptContextName) && !IsSecretVariableName(name.GetString());
}

// The tag's NAME (by name, else its first attribute), when plain.
bool ReadPlainName(const CTagIterator& tag, CText& name)
{
    return tag.GetAttribute(&AttributeKeyword(kAttrNAME), 1, &name, true) && IsPlainOwnName(name);
}

// What the request's local scope holds under the tag's plain NAME.
enum class LocalName {
    Unusable,  // no plain name, or no local key of the request's server yet
    Absent,
    Plain,     // a plain scalar (no handle, no release callback)
    Other,
};
LocalName ReadLocalName(const CTagIterator& tag, TQueryThread& thread)
{
    CText name;
    // Set up for another server (or none yet), it would be set up anew.
    if (!ReadPlainName(tag, name) || thread.localKey.IsEmpty() ||
        thread.localStoreServer != thread.Server())
        return LocalName::Unusable;
    KeyRecord* record = thread.localStore.FindKey(thread.localKey.GetString());
    if (record == nullptr)
        return LocalName::Unusable;
    const VariableNode* node = thread.localStore.FindVariableNode(record, name.GetString());
    if (node == nullptr || node->variable == nullptr)
        return LocalName::Absent;
    const Variable& variable = *node->variable;
    return IsScalar(&variable) && variable.GetFlags() == 0 &&
                   variable.GetReleaseCallback() == nullptr
               ? LocalName::Plain
               : LocalName::Other;
}

// <@ASSIGN NAME=name SCOPE=local VALUE=text>: the value is stored in the
// request's local scope; a variable of the name it replaces is a plain
// scalar.
bool AssignmentStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    // A plain tag text leaves the value plain too.
    if (!tag.name.IsEqualText(TagKeyword(kTagASSIGN)) || !IsPlainTagText(tag) ||
        ScopeOf(tag) != ScopeGiven::Local)
        return false;
    const LocalName found = ReadLocalName(tag, thread);
    return found == LocalName::Absent || found == LocalName::Plain;
}

// <@VAR name> or <@VAR NAME=name SCOPE=local>, without TYPE, ELEMENT or
// FORMAT: a plain scalar of the local scope, which an unscoped read
// reaches first while no method runs.
bool ReadStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagVAR)) || !IsPlainTagText(tag) ||
        HasNamedAttribute(tag, kAttrTYPE) || HasNamedAttribute(tag, kAttrELEMENT) ||
        HasNamedAttribute(tag, kAttrFORMAT))
        return false;
    // Unscoped, the search reaches a running method's scopes first.
    const ScopeGiven scope = ScopeOf(tag);
    if (scope == ScopeGiven::Other ||
        (scope == ScopeGiven::None &&
         (!thread.methodKey.IsEmpty() || !thread.instanceKey.IsEmpty())))
        return false;
    return ReadLocalName(tag, thread) == LocalName::Plain;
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
