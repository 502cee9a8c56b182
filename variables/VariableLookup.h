// Variable lookup and reading: how a name and a scope become one of the
// server's two stores and a key in it, the order in which the request's
// scopes are searched for an unscoped name, reading a variable as text or
// as raw data, the configuration password's protection and the privilege
// built on it. The operations are members of TQueryApplication
// (server/QueryApplication.h); this header holds the helpers they share
// with the assignment, the references and the debug output.
//
// Which store and key each scope uses:
//   user         expiring   the request's user key
//   local        permanent  the request's local key
//   system       permanent  "system"
//   domain       expiring   the request's domain key
//   application  expiring   the request's application key
//   cookie       permanent  the request's cookie key
//   instance     expiring   the running method's instance key
//   method       permanent  the running method's own key
//   immediate    expiring   the empty key (a read searches every scope)
//   other text   the request's scope when the text is one of its keys,
//                else a custom scope: the text is a key of the expiring store
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class Scalar;
class TQueryApplication;
class TQueryThread;
class Variable;

// The name of the configuration password variable.
inline constexpr const char kConfigPasswordName[] = "configPasswd";
// The name of the variable whose value (minutes) is its key's idle time-out.
inline constexpr const char kVariableTimeoutName[] = "variableTimeout";
// The name of the setting that holds the key of stored data-source logins.
inline constexpr const char kLoginKeyName[] = "dataSourceLoginKey";
// The built-in userKey setting: the request's user reference.
inline constexpr const char kBuiltInUserKey[] = "<@USERREFERENCE>";

// True for configPasswd, dataSourceLoginKey and for every name that ends in "passwd",
// "password" or "pwd", letter case ignored; a subscript ("pwd[1,1]") is
// not part of the name. Debug and log descriptions of such variables show
// kMaskedValue instead of the value.
bool IsSecretVariableName(const char* name);
// The same for a base name already known to have no scope prefix and no
// subscript: its first length bytes.
bool IsSecretBaseName(const char* name, uint32_t length);
inline constexpr const char kMaskedValue[] = "****";

// Whether a request may read the variable baseName that a lookup of app found
// under key (scopeId: the scope's id as the lookup left it). 0 when it may;
// otherwise the refusal, reported on the request: -607 for a setting of the
// system scope whose name reads as a secret (IsSecretVariableName: the
// configuration password, the login key, the monitor's password), -27 for
// the application's configuration password without the configuration
// privilege. Every road that hands a variable's value to a page, a script or
// an object handler asks here (GetVariableText, TQueryThread::LookupVariable,
// the scripts' lookup, the arguments of method calls). Without a request
// (the server's own reads) nothing is refused.
int32_t RefuseSecretRead(TQueryApplication& app, TQueryThread* thread, const CText& baseName,
                         const CText& key, int32_t scopeId) REQUIRES(GetGlobalLock());

// True when name, without a subscript, is configPasswd (letter case ignored).
bool IsConfigPasswordName(const char* name);
// True when name, without a subscript, is dataSourceLoginKey (letter case
// ignored): the system scope's copy is never read by a page.
bool IsLoginKeyName(const char* name);

// The description of a variable's value for debug listings:
//   document "[DOM]", null object "[Object: NULL]", object "[Object: " and
//   its handle text "]", other scalar its bytes, array "[Array]", anything
//   else "[Unknown Variable Type]";
// a scalar under a secret name (IsSecretVariableName) shows "****".
void DescribeVariableValue(const Variable& variable, CText& value);

// Whether the two texts are equal ignoring letter case, in a time that
// depends on the lengths only, never on where they differ.
bool SecretTextsEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength);

// A scalar's bytes as text; empty for no bytes.
void AssignScalarText(const Scalar& scalar, CText& text);

// The bytes read as an unsigned decimal number: blanks, then an optional
// '+', then digits up to the first other character; 0 when there are no
// digits; numbers past 32 bits give 4294967295.
uint32_t ParseUnsignedDecimal(const char* bytes, uint32_t length);
