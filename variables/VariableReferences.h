// References between tags. Tags exchange values as text, and arrays,
// documents and objects cannot travel as text: reading one as text gives a
// small tag that names the variable and its key,
//
//     <@__REF name=cart userref=10.0.0.5C0FFEE...>
//
// and a tag or an assignment that receives that text finds the variable
// again through it. Nothing in the reference is quoted or encoded; name and
// key are cut to 62 characters.
//
// A reference is followed only to the request's own keys (local, user,
// cookie, domain, application, instance, method) and to the system key, and
// never to a configuration password the request may not read: any other
// reference text is plain text to the request, so a page cannot reach
// another visitor's variables by writing a reference with their key.
//
// The request-context members ParseVariableReference and
// MakeTempVariableName (server/QueryThread.h) are defined in
// VariableReferences.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "threads/Threads.h"

class TQueryThread;
class Variable;

// Name and key are written with at most this many characters.
constexpr uint32_t kReferencePartMax = 62;

// The first reference tag found in a text.
struct VariableReference {
    CText name;         // the name attribute, one pair of quotes removed
    CText userRef;      // the userref attribute, one pair of quotes removed
    CText element;      // the element attribute (a document reference's selection), unquoted
    CText rawName;      // the two attributes as written, quotes kept
    CText rawUserRef;
    uint32_t tagStart = 0;   // offset of the tag's "<" in the text
    uint32_t tagLength = 0;  // characters through its ">"
};

// out becomes the reference text of variable.
void MakeVariableReference(CText& out, const Variable& variable);

// True when text holds a reference tag anywhere.
bool IsVariableReference(const CText& text);

// Reads the first reference tag of text; false when there is none.
bool ReadVariableReference(const CText& text, VariableReference& reference);

// Whether the request may follow a reference to name under key: key is one
// of the request's own keys, or the system key; no secret
// (IsSecretVariableName) is reachable under the system key, and the
// configuration password under the application key
// only with the configuration privilege. Without a request only the system
// key is reachable.
bool MayFollowReference(TQueryThread* thread, const CText& name, const CText& key) REQUIRES(GetGlobalLock());

// A copy of the variable a reference names, looked up in the permanent
// store first, then in the expiring store; null when the request may not
// follow the reference or nothing is found. thread may be null.
std::unique_ptr<Variable> FollowVariableReference(TQueryThread* thread,
                                                  const VariableReference& reference) REQUIRES(GetGlobalLock());

// Replaces the first reference tag of text by key$name (the attributes as
// written) so that the normal lookup reads the variable; true when it did.
// A text without a reference, or with one the request may not follow, is
// left unchanged (false).
bool ConvertReferenceToScopedName(TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock());
