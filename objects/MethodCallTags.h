// The method call tags. @CALLMETHOD calls a method of (or reads or sets a
// property of) the object held in a variable and outputs the result; as the
// value of an @ASSIGN it stores the result in the assigned variable instead
// (CallObjectMethod with the assign flag). Arguments are written in METHOD
// as in a function call, "Name(a, 'b, c', <@VARPARAM NAME=x SCOPE=local>)";
// an argument written as a @VARPARAM tag passes the variable by reference:
// its value goes in and what the method hands back for Out and InOut
// parameters is written back. Only variables under the request's own keys
// are bound that way (objects/actions/MethodInvocation.h).
//
// @VARPARAM only rewrites its own tag into the fixed form NAME=... SCOPE=...
// (first and second) that the call machinery reads, and leaves that form in
// the text.
//
// The call itself is TCallMethodGenerator::InvokeObjectMethod, shared with
// the CallMethod action; it reports every failure of the call on the
// request. The object stays owned by its variable.
//
// Threads: the request's thread under the process-wide lock (a handler
// whose objects ask for it is called with the lock given up).
#pragma once

#include <cstdint>

#include "base/Lists.h"
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;
class VariableAttributes;

bool CallMethodTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool* referencesAsText,
                   bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool VarParamTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool* referencesAsText,
                 bool* sqlEncode, TQueryThread* thread);

// The body of both forms of @CALLMETHOD. False in restricted mode and when
// OBJECT names no object (-2 reported); true otherwise, also when the call
// failed. With assign set the result goes to name/scope (with attributes,
// borrowed, may be null) and out (may be null) stays empty; otherwise out
// receives the result's text (none for void, structure, unknown,
// enumeration and object results).
bool CallObjectMethod(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread, const CText& name,
                      const CText& scope, bool assign, const VariableAttributes* attributes)
    REQUIRES(GetGlobalLock());

// Appends the comma-separated pieces of text to list: a comma inside single
// or double quotes does not split; empty pieces count; a comma that ends the
// text belongs to the last piece. With trim, spaces go at both ends of each
// piece; with unquote, then one outer pair of matching quotes.
void SplitArgumentList(const CText& text, Lists<CText>& list, bool unquote, bool trim);
