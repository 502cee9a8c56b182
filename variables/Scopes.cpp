#include "variables/Scopes.h"

#include "base/CaseFold.h"
#include "base/Text.h"

#include <cstring>

const ScopeEntry ScopeTable[kScopeTableRows] = {
    {SCOPE_USER, kScopeUser, kScopeUsr},
    {SCOPE_LOCAL, kScopeLocal, nullptr},
    {SCOPE_SYSTEM, kScopeSystem, kScopeSys},
    {SCOPE_SYSTEM, kScopeSys, nullptr},
    {SCOPE_DOMAIN, kScopeDomain, nullptr},
    {SCOPE_APPLICATION, kScopeApplication, kScopeApp},
    {SCOPE_COOKIE, kScopeCookie, nullptr},
    {SCOPE_INSTANCE, kScopeInstance, nullptr},
    {SCOPE_METHOD, kScopeMethod, nullptr},
    {SCOPE_IMMEDIATE, kScopeImmediate, kScopeImmed},
    {SCOPE_NONE, nullptr, nullptr},
    {SCOPE_OTHER, nullptr, nullptr},
};

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    return *a == *b;
}

}  // namespace

bool SplitScopeAndName(const char* scope, const char* name, CText& scopeOut, CText* nameOut)
{
    const char* dollar = name != nullptr ? std::strchr(name, '$') : nullptr;
    if (dollar != nullptr) {
        // nameOut may hold the very text name points into: take the part
        // after the "$" before the scope is written.
        CText after(dollar + 1);
        CText before;
        before.AssignBytes(name, static_cast<uint32_t>(dollar - name));
        scopeOut = before;
        if (nameOut != nullptr)
            *nameOut = after;
        return true;
    }
    if (scope != nullptr && scope[0] != '\0') {
        // Copies first: either output may hold the text the other input
        // points into.
        CText scopeCopy(scope);
        if (name != nullptr && nameOut != nullptr) {
            CText nameCopy(name);
            *nameOut = nameCopy;
        }
        scopeOut = scopeCopy;
        return true;
    }
    return false;
}

int32_t GetScopeId(const char* scope, const char* name)
{
    // The scope text as SplitScopeAndName gives it, read in place: asked on
    // every variable access, it should cost no copy.
    const char* dollar = name != nullptr ? std::strchr(name, '$') : nullptr;
    const char* text = nullptr;
    size_t length = 0;
    if (dollar != nullptr) {
        text = name;
        length = static_cast<size_t>(dollar - name);
    } else if (scope != nullptr && scope[0] != '\0') {
        text = scope;
        length = std::strlen(scope);
    } else {
        return SCOPE_NONE;
    }
    // The text holds no NUL, so a shorter word differs at its own NUL and
    // is read no further; a word that matches throughout must end there.
    auto is = [&](const char* word) {
        return word != nullptr && EqualFoldedAscii(word, text, static_cast<uint32_t>(length)) &&
               word[length] == '\0';
    };
    for (const ScopeEntry& row : ScopeTable) {
        if (is(row.name) || is(row.shortName))
            return row.id;
    }
    return SCOPE_OTHER;
}

const ScopeEntry* FindScopeRow(int32_t id)
{
    for (const ScopeEntry& row : ScopeTable)
        if (row.id == id)
            return &row;
    return nullptr;
}

const char* GetScopeName(int32_t id)
{
    const ScopeEntry* row = FindScopeRow(id);
    return row != nullptr ? row->name : nullptr;
}

const char* SkipScopePrefix(const char* text)
{
    if (text == nullptr)
        return text;
    const char* dollar = std::strchr(text, '$');
    return dollar != nullptr ? dollar + 1 : text;
}

bool SplitScopedName(CText& nameOut, CText& scopeOut, const CText& source)
{
    const char* text = source.GetString();
    const char* dollar = std::strchr(text, '$');
    if (dollar == nullptr) {
        if (&nameOut != &source)
            nameOut = source;
    } else {
        CText before;
        before.AssignBytes(text, static_cast<uint32_t>(dollar - text));
        CText after(dollar + 1);
        scopeOut = before;
        nameOut = after;
    }
    const char* scope = scopeOut.GetString();
    if (EqualsIgnoringCase(scope, kScopeSys))
        scopeOut = kScopeSystem;
    else if (EqualsIgnoringCase(scope, kScopeUsr))
        scopeOut = kScopeUser;
    else if (EqualsIgnoringCase(scope, kScopeApp))
        scopeOut = kScopeApplication;
    return true;
}
