// References between tags: making, recognising, following and rewriting the
// "<@__REF name=... userref=...>" texts, and the request's temporary names.

#include "variables/VariableReferences.h"

#include <cstring>

#include "base/Keywords.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"

namespace {

constexpr int32_t kReferenceKeywordIndex = 1;
constexpr const char kTempNamePrefix[] = "__t";

const CText& ReferenceKeyword()
{
    return KeywordText(kKeywordReference, kReferenceKeywordIndex);
}

// A reference is a tag, and every tag holds an '@': most names and values
// hold none and need no scan.
bool MayHoldReference(const CText& text)
{
    // The empty test comes first, so memchr is not handed the pointer of an empty text.
    return !text.IsEmpty() && std::memchr(text.GetString(), '@', text.GetCharCount()) != nullptr;
}

// The scanner reads the text and never changes it.
CText* ScannedText(const CText& text)
{
    return const_cast<CText*>(&text);
}

void ReadAttribute(const CTagIterator& tag, int32_t keyword, int32_t position, bool unquote,
                   CText& out)
{
    // Emptied before the read, so text left in a reused VariableReference cannot pass for an
    // attribute of this tag.
    out.Empty();
    tag.GetAttribute(&AttributeKeyword(keyword), position, &out, unquote);
}

}  // namespace

void MakeVariableReference(CText& out, const Variable& variable)
{
    // One byte more than the limit leaves room for the terminator: sizeof is 63, for at most 62
    // characters of text.
    char name[kReferencePartMax + 1];
    char key[kReferencePartMax + 1];
    variable.GetName(name, sizeof name);
    variable.GetUserRef(key, sizeof key);
    // The order name, then userref matches the positions 1 and 2 that ReadVariableReference passes
    // for these attributes; change both together.
    out = "<";
    out.AppendText(ReferenceKeyword());
    out.AppendString(" name=");
    out.AppendString(name);
    out.AppendString(" userref=");
    out.AppendString(key);
    out.AppendChar('>');
}

bool IsVariableReference(const CText& text)
{
    const CText& keyword = ReferenceKeyword();
    if (keyword.IsEmpty() || !MayHoldReference(text))
        return false;
    CTagIterator tag(ScannedText(text));
    return tag.FindTag(&keyword);
}

bool ReadVariableReference(const CText& text, VariableReference& reference)
{
    const CText& keyword = ReferenceKeyword();
    if (keyword.IsEmpty() || !MayHoldReference(text))
        return false;
    CTagIterator tag(ScannedText(text));
    // reference is still untouched here, so on false the caller's struct keeps what it held
    // before.
    if (!tag.FindTag(&keyword))
        return false;
    // Both attributes are read twice: the unquoted forms serve the permission check and the store
    // lookup, the raw forms let ConvertReferenceToScopedName put back exactly what was written.
    ReadAttribute(tag, kAttrNAME, 1, true, reference.name);
    ReadAttribute(tag, kAttrUSERREF, 2, true, reference.userRef);
    ReadAttribute(tag, kAttrNAME, 1, false, reference.rawName);
    ReadAttribute(tag, kAttrUSERREF, 2, false, reference.rawUserRef);
    ReadAttribute(tag, kAttrELEMENT, 0, true, reference.element);
    reference.tagStart = tag.GetPosition();
    reference.tagLength = tag.tagLength;
    return true;
}

bool MayFollowReference(TQueryThread* thread, const CText& name, const CText& key)
{
    if (key.IsEmpty())
        return false;
    // Decided before the null test on thread, because the system key is the one key that can be
    // followed without a request.
    if (key.IsEqualString(kSystemScopeKey))
        return !IsSecretVariableName(name.GetString());
    if (thread == nullptr)
        return false;
    const int32_t scopeId = thread->ScopeOfKey(key);
    if (scopeId == SCOPE_OTHER)
        return false;
    // The password test applies to the application scope alone; without a server to ask for the
    // privilege, the answer is no.
    if (scopeId == SCOPE_APPLICATION && IsConfigPasswordName(name.GetString())) {
        TQueryApplication* server = thread->Server();
        return server != nullptr && server->HasConfigPrivilege(thread);
    }
    return true;
}

std::unique_ptr<Variable> FollowVariableReference(TQueryThread* thread,
                                                  const VariableReference& reference)
{
    if (!MayFollowReference(thread, reference.name, reference.userRef))
        return nullptr;
    // A null thread gets this far only with the system key, and then the global application
    // supplies the stores.
    TQueryApplication* server = thread != nullptr ? thread->Server() : g_QueryApplication;
    if (server == nullptr)
        return nullptr;
    const char* name = reference.name.GetString();
    const char* key = reference.userRef.GetString();
    std::unique_ptr<Variable> copy;
    // MayFollowReference let only the request's own keys through: its local
    // scope is its own store.
    if (thread != nullptr && !thread->localKey.IsEmpty() &&
        reference.userRef.IsEqualText(thread->localKey)) {
        // The result is returned even when nothing was found: a name missing from the local scope
        // is not searched for in the shared stores.
        server->LocalStore(thread)->GetVariable(name, key, &copy);
        return copy;
    }
    if (server->permanentStore.GetVariable(name, key, &copy))
        return copy;
    // The return value can be ignored, since copy stays null when this store has no such variable
    // either.
    server->expiringStore.GetVariable(name, key, &copy);
    return copy;
}

bool ConvertReferenceToScopedName(TQueryThread* thread, CText& text)
{
    VariableReference reference;
    if (!ReadVariableReference(text, reference))
        return false;
    if (!MayFollowReference(thread, reference.name, reference.userRef))
        return false;
    // With name cart and key K this builds K$cart. If the tag starts at offset 1 and is 28
    // characters long, those 28 characters are replaced by these 6, and the text on both sides
    // stays.
    CText scoped(reference.rawUserRef);
    scoped.AppendChar('$');
    scoped.AppendText(reference.rawName);
    text.ReplaceWithText(reference.tagStart, reference.tagLength, scoped);
    return true;
}

// ---- Request-context members ---------------------------------------------

std::unique_ptr<Variable> TQueryThread::ParseVariableReference(const CText& text)
{
    VariableReference reference;
    if (!ReadVariableReference(text, reference))
        return nullptr;
    // Passing this request makes its own keys decide what may be followed; the element attribute
    // plays no part in the lookup.
    return FollowVariableReference(this, reference);
}

CText TQueryThread::MakeTempVariableName()
{
    CText name(kTempNamePrefix);
    // The number is appended before the counter moves on, so a counter at 4 gives __t4 now and
    // __t5 on the next call.
    name.AppendULong(tempVariableCounter);
    ++tempVariableCounter;
    return name;
}
