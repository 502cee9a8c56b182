#include "metatags/BesideLockTags.h"

#include <algorithm>
#include <cstring>

#include "base/CaseFold.h"
#include "base/Text.h"
#include "metatags/ArgumentTags.h"
#include "metatags/IfTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/ResultRowTags.h"
#include "metatags/RowLoopTags.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "metatags/VariableTags.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

namespace {

// Whether the tag has the attribute, by name only.
bool HasNamedAttribute(const CTagIterator& tag, int32_t attribute)
{
    const CText& keyword = AttributeKeyword(attribute);
    const char* value = nullptr;
    uint32_t length = 0;
    return tag.FindAttributeValue(keyword.GetString(), keyword.GetCharCount(), &value, &length);
}

// What the last tag read on this thread said of its NAME and SCOPE, kept
// under its serial (CTagIterator::GetTagSerial): the run beside the lock
// checks a tag before the tag's handler runs, and the handler's own quick
// road reads the same words again. An expansion scans its text on its own
// thread, so a tag's serial is that thread's. Made at compile time, with
// nothing to destroy, so that the thread's copies cost no set-up.
struct TagReading {
    const CTagIterator* tag = nullptr;
    uint64_t serial = 0;
    bool Holds(const CTagIterator& of) const
    {
        return serial != 0 && serial == of.GetTagSerial() && tag == &of;
    }
    void Take(const CTagIterator& of)
    {
        tag = &of;
        serial = of.GetTagSerial();
    }
};
enum class ScopeGiven { None, Local, Other };
struct ScopeReading : TagReading {
    ScopeGiven scope = ScopeGiven::None;
};
struct NameReading : TagReading {
    bool plain = false;
    uint32_t length = 0;
    char bytes[kVariableNameMax + 1] = {};
};
// What the check found in the request's local store under the tag's name
// (a plain scalar, or nothing), for the tag's handler, once.
struct LocalNameReading : TagReading {
    const TQueryThread* thread = nullptr;
    CheckedLocalName found;
};
thread_local ScopeReading t_scopeRead;
thread_local NameReading t_ownNameRead;
thread_local LocalNameReading t_localNameRead;

// The tag's SCOPE, read by name only as the handlers read it.
ScopeGiven ScopeOf(const CTagIterator& tag)
{
    ScopeReading& kept = t_scopeRead;
    if (kept.Holds(tag))
        return kept.scope;
    const CText& keyword = AttributeKeyword(kAttrSCOPE);
    const char* value = nullptr;
    uint32_t length = 0;
    ScopeGiven scope = ScopeGiven::None;
    if (tag.FindAttributeValue(keyword.GetString(), keyword.GetCharCount(), &value, &length) &&
        length > 0)
        scope = length == sizeof kScopeLocal - 1 && EqualFoldedAscii(value, kScopeLocal, length)
                    ? ScopeGiven::Local
                    : ScopeGiven::Other;
    kept.Take(tag);
    kept.scope = scope;
    return scope;
}

// Whether a read by the tag reaches the local scope: SCOPE=local, or
// unscoped while no method runs (the search reaches a running method's
// scopes first).
bool ReadsLocalScope(const CTagIterator& tag, const TQueryThread& thread)
{
    const ScopeGiven scope = ScopeOf(tag);
    return scope == ScopeGiven::Local ||
           (scope == ScopeGiven::None && thread.methodKey.IsEmpty() && thread.instanceKey.IsEmpty());
}

// Whether name is word (ignoring case), the length compared first.
template <size_t N>
bool IsNamed(const CText& name, const char (&word)[N])
{
    return name.GetCharCount() == N - 1 && name.IsEqualBytes(word, N - 1);
}

// A name read for the checks: no longer than a variable name can be, so
// that it is never allocated.
using PlainName = CTextLocal<kVariableNameMax + 1>;

// The tag's attribute (by name, else at the position) into name, when it
// is plain; a tag without it reads absent (when given).
bool ReadPlainName(const CTagIterator& tag, int32_t attribute, int32_t position, CText& name,
                   const CText* absent = nullptr)
{
    const char* value = nullptr;
    uint32_t length = 0;
    if (!tag.PeekAttribute(AttributeKeyword(attribute), position, &value, &length)) {
        if (absent == nullptr || !name.AssignBytes(absent->GetString(), absent->GetCharCount()))
            return false;
    } else if (length > kVariableNameMax || !name.AssignBytes(value, length)) {
        return false;
    }
    return IsPlainOwnName(name);
}

// What the request's local scope holds under the tag's plain NAME.
enum class LocalName {
    Unusable,  // no plain name, or no local key of the request's server yet
    Absent,
    Plain,     // a plain scalar (no handle, no release callback)
    Array,     // an array without flags or a release callback
    Other,
};
LocalName ReadLocalName(const CText& name, TQueryThread& thread, CheckedLocalName* found = nullptr)
{
    if (ReadyLocalStore(thread) == nullptr)
        return LocalName::Unusable;
    KeyRecord* record = thread.localStore.FindKey(thread.localKey.GetString());
    if (found != nullptr)
        found->record = record;
    // A new key needs the lock for its callback unless the request read
    // the setting that callback uses when it started.
    if (record == nullptr)
        return thread.localKeySettingRead ? LocalName::Absent : LocalName::Unusable;
    VariableNode* node = thread.localStore.FindVariableNode(record, name.GetString());
    if (found != nullptr)
        found->node = node;
    if (node == nullptr || node->variable == nullptr)
        return LocalName::Absent;
    const Variable& variable = *node->variable;
    if (variable.GetFlags() != 0 || variable.GetReleaseCallback() != nullptr)
        return LocalName::Other;
    if (IsScalar(&variable))
        return LocalName::Plain;
    return IsArray(&variable) ? LocalName::Array : LocalName::Other;
}

// The tag's NAME (else its first attribute) into name, when it is a plain
// own name.
bool ReadOwnName(const CTagIterator& tag, CText& name)
{
    NameReading& kept = t_ownNameRead;
    if (kept.Holds(tag))
        return kept.plain && name.AssignBytes(kept.bytes, kept.length);
    const bool plain = ReadPlainName(tag, kAttrNAME, 1, name);
    kept.Take(tag);
    kept.plain = plain;
    if (plain) {
        // A plain name is never longer than a variable name (IsPlainOwnName).
        kept.length = name.GetCharCount();
        std::memcpy(kept.bytes, name.GetString(), kept.length);
    }
    return plain;
}

// What the local scope holds under the tag's NAME (else its first
// attribute). What was found is kept for the tag's handler
// (TakeCheckedLocalName).
LocalName ReadLocalName(const CTagIterator& tag, TQueryThread& thread)
{
    PlainName name;
    if (!ReadOwnName(tag, name))
        return LocalName::Unusable;
    LocalNameReading& kept = t_localNameRead;
    kept.serial = 0;
    CheckedLocalName found;
    const LocalName what = ReadLocalName(name, thread, &found);
    if (what == LocalName::Absent || what == LocalName::Plain) {
        kept.Take(tag);
        kept.thread = &thread;
        kept.found = found;
    }
    return what;
}

// Whether a tag name makes an assignment build the variable itself.
bool BuildsVariable(const CText& name)
{
    return FindAssignmentForm(name) != nullptr || name.IsEqualText(TagKeyword(kTagARRAY)) ||
           name.IsEqualText(TagKeyword(kTagDOM));
}

// What an assignment's value makes it build: the forms named by the value's
// first tag build the variable themselves (an object, an array, a
// document), and those read settings and shared state. Only the name of the
// first tag is read, in place (an @ARRAY's value may be long), found as the
// expansion finds it: at the first '@' that opens a tag. A tag whose name
// is not plainly a word (a reference inside "<@", say) counts as building
// something else: the assignment then stays under the lock. An @ARRAY that
// opens with the value's only '@' is plain: every attribute of it is plain
// text, and building it reads only its delimiter and size settings from
// shared state, under a short hold of the lock (BuildArrayFromText).
enum class ValueBuilds { Nothing, PlainArray, Other };
ValueBuilds WhatValueBuilds(const CTagIterator& tag)
{
    const char* value = nullptr;
    uint32_t length = 0;
    if (!tag.PeekAttribute(AttributeKeyword(kAttrVALUE), 2, &value, &length))
        return ValueBuilds::Nothing;
    // Character classes of the "C" locale, as the tag scanner's.
    const auto isWordChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (uint32_t k = 0; k < length;) {
        const void* hit = std::memchr(value + k, '@', length - k);
        if (hit == nullptr)
            return ValueBuilds::Nothing;
        const uint32_t at = static_cast<uint32_t>(static_cast<const char*>(hit) - value);
        // "<@name" or "</@name".
        const bool opens = at >= 1 && value[at - 1] == '<';
        if (opens || (at >= 2 && value[at - 2] == '<' && value[at - 1] == '/')) {
            uint32_t end = at + 1;
            while (end < length && isWordChar(value[end]))
                ++end;
            const uint32_t nameLength = end - at - 1;
            if (nameLength == 0 || (end < length && value[end] != '>' && !isSpace(value[end])))
                return ValueBuilds::Other;
            // The name as the tag table holds it, from its '@'; no building
            // form has a name this long.
            CTextLocal<32> name;
            if (nameLength >= 31 || !name.AssignBytes(value + at, nameLength + 1) ||
                !BuildsVariable(name))
                return ValueBuilds::Nothing;
            const bool plainArray = opens && name.IsEqualText(TagKeyword(kTagARRAY)) &&
                                    std::memchr(value, '@', at) == nullptr &&
                                    std::memchr(value + end, '@', length - end) == nullptr;
            return plainArray ? ValueBuilds::PlainArray : ValueBuilds::Other;
        }
        // A reference ("@@name") reads a variable: no building form.
        if (at + 1 < length && value[at + 1] == '@')
            return ValueBuilds::Nothing;
        k = at + 1;
    }
    return ValueBuilds::Nothing;
}

// <@ASSIGN NAME=name SCOPE=local VALUE=text>: the value is stored in the
// request's local scope; a variable of the name it replaces is a plain
// scalar. The name and the scope are plain (as read below); the tags of the
// value are checked as it is expanded, and a value that may then name a
// variable takes the lock back (AssignTag). Of the forms that build the
// variable only a plain @ARRAY is vouched for.
bool AssignmentStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagASSIGN)) || ScopeOf(tag) != ScopeGiven::Local)
        return false;
    if (!IsPlainTagText(tag) && WhatValueBuilds(tag) == ValueBuilds::Other)
        return false;
    const LocalName found = ReadLocalName(tag, thread);
    return found == LocalName::Absent || found == LocalName::Plain;
}

// <@VAR name> or <@VAR NAME=name SCOPE=local>, without TYPE, ELEMENT or
// FORMAT: a plain scalar of the local scope, which an unscoped read
// reaches first while no method runs.
bool ReadStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagVAR)) || !IsPlainTagText(tag))
        return false;
    // The name alone (the usual form): no other attribute to look for, and
    // no scope.
    if (tag.wordCount == 2)
        return thread.methodKey.IsEmpty() && thread.instanceKey.IsEmpty() &&
               ReadLocalName(tag, thread) == LocalName::Plain;
    if (HasNamedAttribute(tag, kAttrTYPE) || HasNamedAttribute(tag, kAttrELEMENT) ||
        HasNamedAttribute(tag, kAttrFORMAT))
        return false;
    return ReadsLocalScope(tag, thread) && ReadLocalName(tag, thread) == LocalName::Plain;
}

// <@ARG name>, <@SEARCHARG name>, <@POSTARG name> without TYPE or FORMAT:
// the first value of the request's own argument.
bool ArgumentReadIsPlain(const CTagIterator& tag)
{
    return IsPlainTagText(tag) && !HasNamedAttribute(tag, kAttrTYPE) &&
           !HasNamedAttribute(tag, kAttrFORMAT);
}

// <@ROWS> or <@ROWS ARRAY=name>, unscoped while no method runs or
// SCOPE=local, without PUSH (a streaming loop sends output): a walk of the
// request's own copy of a local array. A body that does more than read its
// row takes the lock back (TagLoop::Run).
bool RowLoopStaysLocal(const CTagIterator& tag, TQueryThread& thread)
{
    if (!tag.name.IsEqualText(TagKeyword(kTagROWS)) || !IsPlainTagText(tag) ||
        HasNamedAttribute(tag, kAttrPUSH))
        return false;
    if (!ReadsLocalScope(tag, thread))
        return false;
    PlainName name;
    return ReadPlainName(tag, kAttrARRAY, 0, name, &ResultSetName()) &&
           ReadLocalName(name, thread) == LocalName::Array;
}

// The handlers that decline a restricted expansion (a loop body's first
// pass) at once, leaving their tag as it stands and reading nothing.
bool DeclinesWhenRestricted(MetaTagHandler handler)
{
    return handler == AssignTag || handler == VarTag || handler == ArgTag ||
           handler == SearchArgTag || handler == PostArgTag || handler == IfTag ||
           handler == RowsTag || handler == ColTag || handler == CurRowTag ||
           handler == CurColTag;
}

}  // namespace

VariableHeapStore* ReadyLocalStore(TQueryThread& thread)
{
    // Set up for another server (or none yet), it would be set up anew.
    if (thread.localKey.IsEmpty() || thread.localStoreServer != thread.Server())
        return nullptr;
    return &thread.localStore;
}

bool ReadPlainOwnName(const CTagIterator& tag, CText& name)
{
    return ReadOwnName(tag, name);
}

bool TakeCheckedLocalName(const CTagIterator& tag, const TQueryThread& thread,
                          CheckedLocalName& found)
{
    LocalNameReading& kept = t_localNameRead;
    if (!kept.Holds(tag) || kept.thread != &thread)
        return false;
    kept.serial = 0;
    found = kept.found;
    return true;
}

bool NamesLocalScope(const CTagIterator& tag)
{
    return ScopeOf(tag) == ScopeGiven::Local;
}

bool IsPlainTagText(const CTagIterator& tag)
{
    const CText* text = tag.GetText();
    const uint32_t start = tag.GetPosition() + 2;
    if (text == nullptr || tag.tagLength < 3 || start >= text->GetCharCount())
        return false;
    const uint32_t length = std::min(tag.tagLength - 2, text->GetCharCount() - start);
    return std::memchr(text->GetString() + start, '@', length) == nullptr;
}

bool IsPlainOwnName(const CText& name)
{
    const uint32_t length = name.GetCharCount();
    if (length == 0 || length > kVariableNameMax)
        return false;
    // A NUL inside would end the name that the store is searched for.
    if (std::strpbrk(name.GetString(), "@$[<\"'") != nullptr || std::strlen(name.GetString()) != length)
        return false;
    // Without '$' or '[', the name is its own base name.
    return !IsNamed(name, TQueryApplication::kDebugModeSwitch) &&
           !IsNamed(name, TQueryApplication::kLogToResultsSwitch) &&
           !IsNamed(name, kVariableTimeoutName) && !IsNamed(name, kJavaScriptContextName) &&
           !IsSecretBaseName(name.GetString(), length);
}

bool TagRunsBesideLock(MetaTagHandler handler, uint8_t mode, const CTagIterator& tag,
                       TQueryThread& thread)
{
    if (handler == nullptr || thread.Server() == nullptr)
        return false;
    if (mode != kExpandNormal)
        return DeclinesWhenRestricted(handler);
    if (handler == AssignTag)
        return AssignmentStaysLocal(tag, thread);
    if (handler == VarTag)
        return ReadStaysLocal(tag, thread);
    if (handler == ArgTag || handler == SearchArgTag || handler == PostArgTag)
        return ArgumentReadIsPlain(tag);
    // The request's own fields, by a plain name.
    if (handler == CgiParamTag)
        return IsPlainTagText(tag);
    // Its test and its branches are texts of the request's own, checked as
    // they are expanded; the other conditionals compute.
    if (handler == IfTag)
        return tag.name.IsEqualText(TagKeyword(kTagIFEMPTY));
    if (handler == RowsTag)
        return RowLoopStaysLocal(tag, thread);
    return false;
}

BesideLockRun::BesideLockRun(TQueryThread& thread, bool allowed)
    : thread_(thread), allowed_(allowed), enclosing_(thread.besideLockRun)
{
    if (allowed_)
        thread_.besideLockRun = this;
}

BesideLockRun::~BesideLockRun()
{
    Close();
    if (allowed_)
        thread_.besideLockRun = enclosing_;
}

void BesideLockRun::Before(MetaTagHandler handler, unsigned mode, const CTagIterator& tag)
{
    if (!allowed_)
        return;
    const bool local = TagRunsBesideLock(handler, static_cast<uint8_t>(mode), tag, thread_);
    if (!local) {
        Close();
        return;
    }
    if (gap_.has_value() || thread_.GetLoggingLevel() != 0)
        return;
    gap_.emplace();
    if (!gap_->IsOpen()) {
        gap_.reset();
        return;
    }
    thread_.besideLockLoggingLevel = 0;
}

void BesideLockRun::BeforeNested(MetaTagHandler handler, unsigned mode, const CTagIterator& tag)
{
    if (gap_.has_value() && !TagRunsBesideLock(handler, static_cast<uint8_t>(mode), tag, thread_))
        Close();
}

void BesideLockRun::Close()
{
    if (!gap_.has_value())
        return;
    thread_.besideLockLoggingLevel = -1;
    gap_.reset();
}

bool RunsBesideLock(const TQueryThread& thread)
{
    return thread.besideLockRun != nullptr && thread.besideLockRun->IsOpen();
}

SharedReadHold::SharedReadHold(const TQueryThread& thread)
{
    if (RunsBesideLock(thread)) {
        AcquireGlobalLock();
        taken_ = true;
    }
}

SharedReadHold::~SharedReadHold()
{
    if (taken_)
        ReleaseGlobalLock();
}

void TakeLockBackFromRun(TQueryThread& thread)
{
    if (thread.besideLockRun != nullptr)
        thread.besideLockRun->Close();
}

