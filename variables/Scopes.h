// Scopes and scope names. Every variable belongs to a scope: user, local,
// system, domain, application, cookie, instance, method, immediate, or a
// custom scope named by the page. Pages write the scope as a prefix of the
// name ("scope$name", user$cart) or as a separate scope text; the "$" of a
// name wins over a separate scope text.
//
// Scope ids: 0 none given, 1 user, 2 local, 3 system, 4 domain,
// 5 application, 6 cookie, 7 instance, 8 method, 9 immediate, 100 any other
// text (a custom scope, or a request key written as a scope text).
#pragma once

#include <cstdint>

class CText;

constexpr int32_t SCOPE_NONE = 0;
constexpr int32_t SCOPE_USER = 1;
constexpr int32_t SCOPE_LOCAL = 2;
constexpr int32_t SCOPE_SYSTEM = 3;
constexpr int32_t SCOPE_DOMAIN = 4;
constexpr int32_t SCOPE_APPLICATION = 5;
constexpr int32_t SCOPE_COOKIE = 6;
constexpr int32_t SCOPE_INSTANCE = 7;
constexpr int32_t SCOPE_METHOD = 8;
constexpr int32_t SCOPE_IMMEDIATE = 9;
constexpr int32_t SCOPE_OTHER = 100;

// The scope texts the rest of the server compares with (never with
// literals of its own).
inline constexpr const char kScopeUser[] = "user";
inline constexpr const char kScopeUsr[] = "usr";
inline constexpr const char kScopeLocal[] = "local";
inline constexpr const char kScopeSystem[] = "system";
inline constexpr const char kScopeSys[] = "sys";
inline constexpr const char kScopeDomain[] = "domain";
inline constexpr const char kScopeApplication[] = "application";
inline constexpr const char kScopeApp[] = "app";
inline constexpr const char kScopeCookie[] = "cookie";
inline constexpr const char kScopeInstance[] = "instance";
inline constexpr const char kScopeMethod[] = "method";
inline constexpr const char kScopeImmediate[] = "immediate";
inline constexpr const char kScopeImmed[] = "immed";

// The variable in which the script bridge keeps a scope's script context.
inline constexpr const char kJavaScriptContextName[] = "__javaScriptContext";

// Keys a request makes for itself (local, cookie and method keys) begin
// with this prefix; they are never dumped and never logged on expiry.
inline constexpr const char kRequestKeyPrefix[] = "__";
constexpr uint32_t kRequestKeyPrefixLength = 2;

struct ScopeEntry {
    int32_t id;
    const char* name;       // null for none
    const char* shortName;  // null for none
};

constexpr uint32_t kScopeTableRows = 12;
// Searched in order; the first row of an id names it.
extern const ScopeEntry ScopeTable[kScopeTableRows];

// The id of the scope given by a separate scope text and/or a "scope$"
// prefix of name; letter case is ignored. 0 when neither gives one, 100
// for a text that no row names.
int32_t GetScopeId(const char* scope, const char* name);

// The name of the first row with that id; null for 0, 100 and unknown ids.
const char* GetScopeName(int32_t id);

// The first row with that id, or null.
const ScopeEntry* FindScopeRow(int32_t id);

// A "$" in name: scopeOut gets the text before the first "$" (possibly
// empty) and nameOut (when given) the text after it. Otherwise a non-empty
// scope goes to scopeOut and name (when given) to nameOut. False, nothing
// changed, when neither gives a scope.
bool SplitScopeAndName(const char* scope, const char* name, CText& scopeOut, CText* nameOut);

// The position just behind the first "$" of text, or text itself when it
// has none (also for null or empty text).
const char* SkipScopePrefix(const char* text);

// Splits source at its first "$" into scopeOut and nameOut; without "$"
// nameOut receives source and scopeOut stays. Then sys, usr and app in
// scopeOut become system, user and application (ignoring case). source and
// nameOut may be the same object. Always true.
bool SplitScopedName(CText& nameOut, CText& scopeOut, const CText& source);
