// The variable tags: @VAR (and its short form @@scope$name) and @GETPARAM
// write a variable's value into the text; @ASSIGN, @SET and @SETPARAM store
// a value. TQueryThread::WriteVariableAsText (server/QueryThread.h) renders
// arrays, objects and documents as text for these and other tags.
//
// Names and reference texts: a NAME that holds a variable reference is
// followed only to the request's own keys (variables/VariableReferences.h);
// any other reference names nothing, so text from outside never reaches
// another visitor's variables.
//
// Settings that pages may not create in the application scope (the gated
// settings) and the names of the script bridge are refused; names longer
// than 40 characters are cut to 40.
#pragma once

#include <cstdint>
#include <memory>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class CookieVariableAttributes;
class TQueryThread;
class VariableAttributes;

bool VarTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool AssignTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// Longest name part an assignment keeps.
constexpr uint32_t kAssignedNameMax = 40;

// Cuts a name part longer than kAssignedNameMax to that length (a scope
// prefix and a subscript kept), with a warning row from logging level 1.
void LimitAssignedName(TQueryThread* thread, CText& name) REQUIRES(GetGlobalLock());

// The row (0 to 12) of a setting an application-scope assignment may not
// create, letter case ignored; -1 for other names.
int32_t LookupGatedSetting(const char* name);

// Null unless scopeId is the cookie scope; otherwise attributes made from
// the tag's EXPIRES, DOMAIN, PATH and SECURE (exactly "true") attributes.
std::unique_ptr<CookieVariableAttributes> MakeCookieAttributes(uint8_t mode, CTagIterator* tag,
                                                               int32_t scopeId,
                                                               TQueryThread* thread) REQUIRES(GetGlobalLock());

// True when the first tag of value is one of the object- or array-making
// tags (@CREATEOBJECT, @OBJECTAT, @NULLOBJECT, @CALLMETHOD, @ARRAY, @DOM)
// and its assignment form stored the variable itself.
bool TryObjectAssignment(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                         const CText& name, const CText& scope,
                         const VariableAttributes* attributes) REQUIRES(GetGlobalLock());

// At logging level 3 and up, enters (or updates) the variable in the
// request's changed-variable list with a description of its value; secret
// values show masked.
void RecordChangedVariable(const CText& scope, const CText& name, const CText& value,
                           TQueryThread* thread) REQUIRES(GetGlobalLock());
