// Variable lookup and reading: the server object's members that turn a name
// and a scope into a store and a key, search the request's scopes, and read
// a variable as text or as raw data; the configuration privilege and the
// custom-scope check; the request context's scope keys.

#include "variables/VariableLookup.h"

#include <array>

#include <atomic>
#include <cstring>
#include <string_view>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableNames.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

// The request time-out in seconds. Written by the configuration, read by
// the reaper and the shutdown wait, which do not all hold the global lock.
std::atomic<uint32_t> g_queryTimeoutSeconds{0};

constexpr const char kDefaultScopeName[] = "DefaultScope";
constexpr const char kCustomScopeSwitchName[] = "CustomScopeSwitch";
constexpr const char kCustomScopeOn[] = "on";
constexpr const char kDataSourceLifeName[] = "dataSourceLife";
constexpr const char kDateFormatName[] = "dateFormat";
constexpr const char kTimeFormatName[] = "timeFormat";
constexpr const char kInsufficientPrivileges[] = "Insufficient security privileges";

// Longest name a debug listing shows.
constexpr uint32_t kDescribedNameMax = 62;

bool EqualIgnoringCase(const char* a, uint32_t aLength, const char* b, uint32_t bLength)
{
    if (aLength != bLength)
        return false;
    for (uint32_t i = 0; i < aLength; ++i)
        if (UpperCaseChar(a[i]) != UpperCaseChar(b[i]))
            return false;
    return true;
}

// Length of the base name: the text before the first '[' when the text
// holds both a '[' and a ']' (as the store splits it), else all of it.
uint32_t BaseNameLength(const char* name)
{
    const size_t length = std::strlen(name);
    const char* open = std::strchr(name, '[');
    if (open != nullptr && std::strchr(name, ']') != nullptr)
        return static_cast<uint32_t>(open - name);
    return static_cast<uint32_t>(length);
}

void Report(TQueryThread* thread, int32_t error, const CText* detail) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr)
        thread->ReportError(error, detail);
}

}  // namespace

// ---- Helpers -------------------------------------------------------------

void AssignScalarText(const Scalar& scalar, CText& text)
{
    const uint32_t length = scalar.GetDataSize();
    const char* data = scalar.GetData();
    if (data == nullptr || length == 0)
        text.Empty();
    else
        text.AssignBytes(data, length);
}

bool TQueryApplication::GetSystemText(const char* name, CText& text)
{
    // Read in place: the debugging switches come here several times per
    // tag, and copying the variable out first cost more than the read.
    std::unique_ptr<Variable> cell;
    const Variable* value = permanentStore.ReadVariable(name, kSystemScopeKey, cell);
    if (!IsScalar(value)) {
        text.Empty();
        return false;
    }
    AssignScalarText(static_cast<const Scalar&>(*value), text);
    return true;
}

bool IsSecretVariableName(const char* name)
{
    if (name == nullptr)
        return false;
    name = SkipScopePrefix(name);
    // Asked on most variable accesses: the base name is measured once.
    return IsSecretBaseName(name, BaseNameLength(name));
}

bool IsSecretBaseName(const char* name, uint32_t length)
{
    const auto is = [&](std::string_view word) {
        return EqualIgnoringCase(name, length, word.data(), static_cast<uint32_t>(word.size()));
    };
    const auto endsWith = [&](std::string_view suffix) {
        const auto n = static_cast<uint32_t>(suffix.size());
        return length >= n && EqualIgnoringCase(name + length - n, n, suffix.data(), n);
    };
    return is(kConfigPasswordName) || is(kLoginKeyName) || endsWith("passwd") ||
           endsWith("password") || endsWith("pwd");
}

bool IsConfigPasswordName(const char* name)
{
    if (name == nullptr)
        return false;
    return EqualIgnoringCase(name, BaseNameLength(name), kConfigPasswordName,
                             static_cast<uint32_t>(std::strlen(kConfigPasswordName)));
}

bool IsLoginKeyName(const char* name)
{
    if (name == nullptr)
        return false;
    return EqualIgnoringCase(name, BaseNameLength(name), kLoginKeyName,
                             static_cast<uint32_t>(std::strlen(kLoginKeyName)));
}

void DescribeVariableValue(const Variable& variable, CText& value)
{
    value.Empty();
    if (IsArray(&variable)) {
        value = "[Array]";
        return;
    }
    if (!IsScalar(&variable)) {
        value = "[Unknown Variable Type]";
        return;
    }
    const auto& scalar = static_cast<const Scalar&>(variable);
    const uint32_t flags = scalar.GetFlags();
    if ((flags & VAR_DOM_DOCUMENT) != 0) {
        value = "[DOM]";
    } else if ((flags & VAR_NULL_OBJECT) != 0) {
        value = "[Object: NULL]";
    } else if ((flags & VAR_OBJECT) != 0) {
        CText bytes;
        AssignScalarText(scalar, bytes);
        value = "[Object: ";
        value.AppendText(bytes);
        value.AppendChar(']');
    } else if (IsSecretVariableName(scalar.Name().GetString())) {
        value = kMaskedValue;
    } else {
        AssignScalarText(scalar, value);
    }
}

bool SecretTextsEqual(const char* a, uint32_t aLength, const char* b, uint32_t bLength)
{
    // Every byte of a is compared, whatever differs first; the only
    // branches depend on the lengths.
    uint32_t difference = aLength ^ bLength;
    for (uint32_t i = 0; i < aLength; ++i) {
        const char other = i < bLength ? b[i] : '\0';
        difference |= static_cast<uint8_t>(UpperCaseChar(a[i]) ^ UpperCaseChar(other));
    }
    return difference == 0;
}

uint32_t ParseUnsignedDecimal(const char* bytes, uint32_t length)
{
    if (bytes == nullptr)
        return 0;
    uint32_t i = 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    if (i < length && bytes[i] == '+')
        ++i;
    uint64_t value = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(bytes[i] - '0');
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// ---- Scope keys of the request -------------------------------------------

TQueryApplication* TQueryThread::Server() const
{
    return server != nullptr ? server : g_QueryApplication;
}

void TQueryThread::GetUserKey(CText& key) REQUIRES(GetGlobalLock())
{
    key = ScopeKeyText(SCOPE_USER);
}

void TQueryThread::GetScopeKey(int32_t scopeId, CText& key) REQUIRES(GetGlobalLock())
{
    key = ScopeKeyText(scopeId);
}

const CText& TQueryThread::ScopeKeyText(int32_t scopeId) REQUIRES(GetGlobalLock())
{
    static const CText kNoKey;
    switch (scopeId) {
    case SCOPE_USER:
        // The built-in setting is the request's user reference alone (a
        // built-in tag, which no custom one overrides, and nothing logged
        // while it is expanded): it is taken as it stands.
        if (userKeyCache.IsEmpty() && !userReference.IsEmpty() && GetLoggingLevel() == 0 &&
            userKeySetting.IsEqualString(kBuiltInUserKey))
            userKeyCache = userReference;
        if (userKeyCache.IsEmpty()) {
            // The tag handlers see that they expand the user key.
            expansionState = 0;
            expansionWord = 1;
            CText expanded(userKeySetting);
            ExpandMetaTags(&expanded, kExpandToEnd, kExpandNormal, false, true, false);
            if (expanded.IsEmpty()) {
                expanded = altuserKeySetting;
                ExpandMetaTags(&expanded, kExpandToEnd, kExpandNormal, false, true, false);
            }
            expansionState = 0;
            expansionWord = 0;
            userKeyCache = expanded;
        }
        return userKeyCache;
    case SCOPE_LOCAL:
        return localKey;
    case SCOPE_DOMAIN:
        return domainKey;
    case SCOPE_APPLICATION:
        return applicationKey;
    case SCOPE_COOKIE:
        return cookieKey;
    case SCOPE_INSTANCE:
        return instanceKey;
    case SCOPE_METHOD:
        return methodKey;
    default:
        return kNoKey;
    }
}

int32_t TQueryThread::ScopeOfKey(const CText& text) REQUIRES(GetGlobalLock())
{
    if (text.IsEmpty())
        return SCOPE_OTHER;
    const struct {
        const CText* key;
        int32_t id;
    } keys[] = {
        {&localKey, SCOPE_LOCAL},         {&methodKey, SCOPE_METHOD},
        {&instanceKey, SCOPE_INSTANCE},   {&applicationKey, SCOPE_APPLICATION},
        {&cookieKey, SCOPE_COOKIE},       {&domainKey, SCOPE_DOMAIN},
    };
    for (const auto& candidate : keys)
        if (text.IsEqualText(*candidate.key))
            return candidate.id;
    CText userKey;
    GetUserKey(userKey);
    if (text.IsEqualText(userKey))
        return SCOPE_USER;
    return SCOPE_OTHER;
}

// ---- Resolving scopes ----------------------------------------------------

VariableStore* TQueryApplication::ResolveScopeStore(TQueryThread* thread, const CText& name,
                                                    CText& scope, int32_t& scopeId)
{
    scopeId = GetScopeId(scope.GetString(), name.GetString());
    switch (scopeId) {
    case SCOPE_NONE:
        return nullptr;
    case SCOPE_OTHER:
        // A request key written as a scope text reaches that scope; any
        // other text is a custom scope.
        if (thread == nullptr)
            return &expiringStore;
        scopeId = thread->ScopeOfKey(scope);
        if (scopeId == SCOPE_LOCAL)
            return LocalStore(thread);
        if (scopeId == SCOPE_COOKIE || scopeId == SCOPE_METHOD)
            return &permanentStore;
        return &expiringStore;
    case SCOPE_SYSTEM:
        // However the scope was written (system, sys, SYSTEM), its
        // variables are those under the system key.
        scope = kSystemScopeKey;
        return &permanentStore;
    default:
        break;
    }

    if (thread == nullptr)
        return nullptr;
    thread->GetScopeKey(scopeId, scope);
    switch (scopeId) {
    case SCOPE_USER:
        return &expiringStore;
    case SCOPE_LOCAL:
        return LocalStore(thread);
    case SCOPE_COOKIE:
        return &permanentStore;
    case SCOPE_DOMAIN:
        if (scope.IsEmpty()) {
            thread->ReportError(errnum::kNoDomainScope, &name);
            return nullptr;
        }
        return &expiringStore;
    case SCOPE_APPLICATION:
        if (scope.IsEmpty()) {
            thread->ReportError(errnum::kNoApplicationScope, &name);
            return nullptr;
        }
        return &expiringStore;
    case SCOPE_INSTANCE:
        if (scope.IsEmpty()) {
            thread->ReportError(errnum::kMethodScopeOnly, &name);
            return nullptr;
        }
        return &expiringStore;
    case SCOPE_METHOD:
        if (scope.IsEmpty()) {
            thread->ReportError(errnum::kMethodScopeOnly, &name);
            return nullptr;
        }
        return &permanentStore;
    case SCOPE_IMMEDIATE:
        scopeId = SCOPE_OTHER;
        return &expiringStore;
    default:
        return nullptr;
    }
}

VariableHeapStore* TQueryApplication::LocalStore(TQueryThread* thread)
{
    if (thread == nullptr)
        return nullptr;
    VariableHeapStore& store = thread->localStore;
    if (thread->localStoreServer != this) {
        // The switches are watched in the order the shared stores watch
        // them, so that one index names each in all three.
        if (thread->localStoreServer == nullptr) {
            store.WatchName(kDebugModeSwitch);
            store.WatchName(kLogToResultsSwitch);
        }
        // A new local key reads the setting the request read at its start.
        if (permanentStore.keyCreatedCallback != nullptr) {
            store.keyCreatedCallback = &TQueryApplication::OnLocalKeyCreated;
            store.keyCreatedContext = thread;
        }
        store.keyExpiredCallback = permanentStore.keyExpiredCallback;
        store.keyExpiredContext = permanentStore.keyExpiredContext;
        thread->localStoreServer = this;
    }
    return &store;
}

bool TQueryApplication::RequestKeysMayHold(TQueryThread* thread, uint64_t nameHash)
{
    return permanentStore.MayHaveNameOutside(nameHash) ||
           expiringStore.MayHaveNameOutside(nameHash) ||
           (thread != nullptr && LocalStore(thread)->MayHaveNameOutside(nameHash));
}

bool TQueryApplication::MayHaveVariableNamed(TQueryThread* thread, int32_t watch)
{
    return permanentStore.HasNamed(watch) || expiringStore.HasNamed(watch) ||
           (thread != nullptr && LocalStore(thread)->HasNamed(watch));
}

std::array<TQueryApplication::SearchStep, 7> TQueryApplication::SearchSteps(TQueryThread* thread)
{
    return {{
        {SCOPE_METHOD, &permanentStore},     {SCOPE_INSTANCE, &expiringStore},
        {SCOPE_LOCAL, LocalStore(thread)},   {SCOPE_USER, &expiringStore},
        {SCOPE_COOKIE, &permanentStore},     {SCOPE_APPLICATION, &expiringStore},
        {SCOPE_DOMAIN, &expiringStore},
    }};
}

VariableStore* TQueryApplication::SearchScopesForVariable(TQueryThread* thread,
                                                          const CText& name, CText& key,
                                                          VariableCopyOut copy)
{
    if (copy != nullptr)
        copy->reset();
    if (thread != nullptr) {
        const char* varName = name.GetString();
        // Read in place: the search runs for every unscoped name.
        auto holds = [&](VariableHeapStore& store, const char* keyText) {
            return copy != nullptr ? store.GetVariable(varName, keyText, copy)
                                   : store.VariableExists(varName, keyText);
        };
        const uint64_t nameHash = VariableHeapStore::NameHash(varName);
        if (VariableHeapStore* local = LocalStoreFirstInSearch(thread, varName, nameHash);
            local != nullptr && holds(*local, thread->localKey.GetString())) {
            key = thread->localKey;
            return local;
        }
        // A name no request key can hold (a setting's, mostly) needs no walk
        // of the request's keys.
        if (RequestKeysMayHold(thread, nameHash)) {
            for (const SearchStep& step : SearchSteps(thread)) {
                const CText& stepKey = thread->ScopeKeyText(step.scopeId);
                if (!stepKey.IsEmpty() && holds(*step.store, stepKey.GetString())) {
                    key = stepKey;
                    return step.store;
                }
            }
        }
    }
    // Only a read ends in the system scope: an unscoped assignment of a
    // setting's name goes to the request's own scopes.
    if (copy != nullptr && permanentStore.GetVariable(name.GetString(), kSystemScopeKey, copy)) {
        key = kSystemScopeKey;
        return &permanentStore;
    }
    key.Empty();
    return nullptr;
}

VariableHeapStore* TQueryApplication::LocalStoreFirstInSearch(TQueryThread* thread,
                                                             const char* name, uint64_t nameHash)
{
    if (!thread->methodKey.IsEmpty() || !thread->instanceKey.IsEmpty() || thread->localKey.IsEmpty())
        return nullptr;
    // The name count first: most unscoped names (the settings a request
    // reads) are not local, and it is cheaper than the secret-name match.
    VariableHeapStore* local = LocalStore(thread);
    if (local == nullptr || !local->MayHaveNameOutside(nameHash) || IsSecretVariableName(name))
        return nullptr;
    return local;
}

const Variable* TQueryApplication::ReadFromScopes(TQueryThread* thread, const CText& name,
                                                  std::unique_ptr<Variable>& cell)
{
    if (thread != nullptr && RequestKeysMayHold(thread, VariableHeapStore::NameHash(name.GetString()))) {
        for (const SearchStep& step : SearchSteps(thread)) {
            const CText& stepKey = thread->ScopeKeyText(step.scopeId);
            if (stepKey.IsEmpty())
                continue;
            if (const Variable* found = step.store->ReadVariable(name.GetString(), stepKey.GetString(), cell))
                return found;
        }
    }
    return permanentStore.ReadVariable(name.GetString(), kSystemScopeKey, cell);
}

VariableStore* TQueryApplication::ResolveDefaultScope(TQueryThread* thread, CText& scope,
                                                      int32_t& scopeId)
{
    scopeId = SCOPE_OTHER;
    CText text;
    GetVariableTextWithScopeId(thread, kDefaultScopeName, kScopeLocal, text, scopeId);
    if (text.IsEmpty())
        GetVariableTextWithScopeId(thread, kDefaultScopeName, kScopeSystem, text, scopeId);
    if (text.IsEmpty())
        text = kScopeUser;
    scope = text;
    VariableStore* store = ResolveScopeStore(thread, CText(), scope, scopeId);
    return store != nullptr ? store : &expiringStore;
}

// ---- Finding and reading -------------------------------------------------

int32_t TQueryApplication::FindVariable(TQueryThread* thread, CText& name, CText& scope,
                                        std::unique_ptr<Variable>& copy, VariableStore*& store)
{
    int32_t scopeId = SCOPE_OTHER;
    return FindVariableWithScopeId(thread, name, scope, copy, store, scopeId);
}

int32_t TQueryApplication::FindVariableWithScopeId(TQueryThread* thread, CText& name,
                                                   CText& scope, std::unique_ptr<Variable>& copy,
                                                   VariableStore*& store, int32_t& scopeId)
{
    copy.reset();
    int32_t result = 0;
    if (!ResolveRead(thread, name, scope, store, scopeId, result))
        return result;
    if (!scope.IsEmpty()) {
        store->GetVariable(name.GetString(), scope.GetString(), &copy);
        return 0;
    }
    store = SearchScopesForVariable(thread, name, scope, &copy);
    return 0;
}

bool TQueryApplication::ResolveRead(TQueryThread* thread, CText& name, CText& scope,
                                    VariableStore*& store, int32_t& scopeId, int32_t& result)
{
    store = nullptr;
    result = 0;
    if (scope.IsEmpty())
        SplitScopedName(name, scope, name);
    if (name.IsEmpty() && scope.IsEmpty())
        return false;
    store = ResolveScopeStore(thread, name, scope, scopeId);
    if (store == nullptr && scopeId != SCOPE_NONE) {
        result = errnum::kBadVariableKey;
        return false;
    }
    return !name.IsEmpty();
}

int32_t RefuseSecretRead(TQueryApplication& app, TQueryThread* thread, const CText& baseName,
                         const CText& key, int32_t scopeId)
{
    if (thread == nullptr)
        return 0;
    // Every setting of the system scope whose name reads as a secret (the
    // configuration password, the login key, the monitor's password).
    if (key.IsEqualString(kSystemScopeKey) && IsSecretVariableName(baseName.GetString())) {
        thread->ReportError(errnum::kPasswordRead, &baseName);
        return errnum::kPasswordRead;
    }
    if (!IsConfigPasswordName(baseName.GetString()))
        return 0;
    // The application's password, whether named by its scope or found under
    // the application key by an unscoped read.
    const bool applicationScope = scopeId == SCOPE_APPLICATION ||
                                  (!key.IsEmpty() && thread->ScopeOfKey(key) == SCOPE_APPLICATION);
    if (!applicationScope || app.HasConfigPrivilege(thread))
        return 0;
    const CText detail(kInsufficientPrivileges);
    thread->ReportError(errnum::kInvalidPassword, &detail);
    return errnum::kInvalidPassword;
}

int32_t TQueryApplication::GetVariableText(TQueryThread* thread, const CText& name,
                                           const CText& scope, CText& text, uint32_t* flags)
{
    int32_t scopeId = SCOPE_OTHER;
    return GetVariableTextWithScopeId(thread, name, scope, text, scopeId, flags);
}

int32_t TQueryApplication::GetVariableTextWithScopeId(TQueryThread* thread, const CText& name,
                                                      const CText& scope, CText& text,
                                                      int32_t& scopeId, uint32_t* flags)
{
    text.Empty();
    if (name.IsEmpty()) {
        Report(thread, errnum::kBadVariableName, nullptr);
        return errnum::kBadVariableName;
    }

    if (thread != nullptr && scope.IsEmpty() && std::strpbrk(name.GetString(), "$[") == nullptr) {
        int32_t result = 0;
        if (ReadUnscopedPlainName(thread, name, VariableHeapStore::NameHash(name.GetString()), text,
                                  scopeId, flags, result))
            return result;
    }
    return ReadVariableText(thread, name, scope, text, scopeId, flags);
}

int32_t TQueryApplication::GetSettingText(TQueryThread* thread, const SettingName& setting,
                                          CText& text, uint32_t* flags)
{
    int32_t scopeId = SCOPE_OTHER;
    if (thread == nullptr)
        return GetVariableTextWithScopeId(thread, setting.name, CText(), text, scopeId, flags);
    text.Empty();
    int32_t result = 0;
    if (ReadUnscopedPlainName(thread, setting.name, setting.hash, text, scopeId, flags, result))
        return result;
    return ReadVariableText(thread, setting.name, CText(), text, scopeId, flags);
}

bool TQueryApplication::ReadUnscopedPlainName(TQueryThread* thread, const CText& name,
                                              uint64_t nameHash, CText& text, int32_t& scopeId,
                                              uint32_t* flags, int32_t& result)
{
    // An unscoped plain name that no request key can hold (a setting's) is
    // what the search would end in: the system scope's variable, read in
    // place. The refusals and the text are those of the search's result.
    //
    // While no method runs the search reaches the request's local scope
    // before any shared one: a variable found there is the answer, read
    // without a look at the shared stores (so that a page's own variables
    // are read beside the lock). Secrets take the search.
    if (VariableHeapStore* localStore = LocalStoreFirstInSearch(thread, name.GetString(), nameHash)) {
        std::unique_ptr<Variable> cell;
        if (const Variable* local = localStore->ReadVariable(
                name.GetString(), thread->localKey.GetString(), cell)) {
            scopeId = SCOPE_NONE;
            result = VariableTextOf(thread, name, CText(), local, text, scopeId, flags);
            return true;
        }
    }
    if (RequestKeysMayHold(thread, nameHash))
        return false;
    scopeId = SCOPE_NONE;
    if (const SettingReading* reading = ReadSetting(name.GetString())) {
        if (!reading->found) {
            result = errnum::kObjectNotFound;
            return true;
        }
        if (flags != nullptr)
            *flags = reading->flags;
        text = reading->text;
        result = 0;
        return true;
    }
    std::unique_ptr<Variable> cell;
    const Variable* value = permanentStore.ReadVariable(name.GetString(), kSystemScopeKey, cell);
    const CText key(value != nullptr ? kSystemScopeKey : "");
    result = VariableTextOf(thread, name, key, value, text, scopeId, flags);
    return true;
}

int32_t TQueryApplication::ReadVariableText(TQueryThread* thread, const CText& name,
                                            const CText& scope, CText& text, int32_t& scopeId,
                                            uint32_t* flags)
{
    CText baseName(name);
    CText key(scope);
    std::unique_ptr<Variable> copy;
    const Variable* found = nullptr;
    int32_t result = 0;
    // A name that is no secret is refused nothing whatever its key, so
    // nothing runs between the read and the copy of its text: it is read
    // where it is stored, and an unscoped one without its key. The refusal
    // of a secret reads the key and may expand the user key, which could
    // change the store: a secret is read as a copy.
    // (The configuration password is one of the secret names.)
    if (!IsSecretVariableName(name.GetString())) {
        result = ReadVariableWithScopeId(thread, baseName, key, found, copy, scopeId);
    } else {
        VariableStore* store = nullptr;
        result = FindVariableWithScopeId(thread, baseName, key, copy, store, scopeId);
        found = copy.get();
    }
    if (result != 0) {
        const int32_t refused = RefuseSecretRead(*this, thread, baseName, key, scopeId);
        if (refused == errnum::kInvalidPassword)
            return 0;  // reads as empty
        return refused != 0 ? refused : result;
    }
    return VariableTextOf(thread, baseName, key, found, text, scopeId, flags);
}

int32_t TQueryApplication::ReadVariableWithScopeId(TQueryThread* thread, CText& name, CText& scope,
                                                   const Variable*& found,
                                                   std::unique_ptr<Variable>& cell, int32_t& scopeId)
{
    found = nullptr;
    cell.reset();
    VariableStore* resolved = nullptr;
    int32_t result = 0;
    if (!ResolveRead(thread, name, scope, resolved, scopeId, result))
        return result;
    if (!scope.IsEmpty()) {
        found = HeapStoreOf(resolved)->ReadVariable(name.GetString(), scope.GetString(), cell);
        return 0;
    }
    found = ReadFromScopes(thread, name, cell);
    return 0;
}

namespace {

// Where the reading of a name is looked for first: any spread of the names a
// request reads will do, as the hint is checked by the name.
size_t ReadingHintOf(std::string_view name)
{
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
    return (name.size() * 7 + byte(0) * 3 + byte(name.size() / 2) + byte(name.size() - 1)) %
           TQueryApplication::kSettingReadingHints;
}

}  // namespace

const TQueryApplication::SettingReading* TQueryApplication::ReadSetting(const char* name)
{
    const uint64_t changes = permanentStore.UncountedKeyChanges();
    const std::string_view asked(name);
    SettingReading* reading = nullptr;
    // A name has at most one reading (one is made only for a name none
    // holds), so the hinted one, when it holds the name, is the one a walk
    // would find. The empty name, which readings not yet made hold too,
    // takes the walk.
    uint8_t* hint = asked.empty() ? nullptr : &settingReadingHints_[ReadingHintOf(asked)];
    if (hint != nullptr && settingReadings_[*hint].name == asked) {
        reading = &settingReadings_[*hint];
    } else {
        for (size_t i = 0; i < kSettingReadings; ++i)
            if (settingReadings_[i].name == asked) {
                reading = &settingReadings_[i];
                if (hint != nullptr)
                    *hint = static_cast<uint8_t>(i);
                break;
            }
    }
    if (reading != nullptr && reading->changes == changes)
        return reading;
    // A secret is refused on every read, and refusals are reported: it is
    // never kept (so a kept name needs no such check).
    if (IsSecretVariableName(name) || IsConfigPasswordName(name))
        return nullptr;

    std::unique_ptr<Variable> cell;
    const Variable* value = permanentStore.ReadVariable(name, kSystemScopeKey, cell);
    // Arrays, documents and objects read as references: those are made each
    // time.
    if (value != nullptr &&
        (!IsScalar(value) || (value->GetFlags() & (VAR_DOM_DOCUMENT | VAR_OBJECT | VAR_NULL_OBJECT)) != 0))
        return nullptr;
    if (reading == nullptr) {
        if (hint != nullptr)
            *hint = static_cast<uint8_t>(nextSettingReading_);
        reading = &settingReadings_[nextSettingReading_];
        nextSettingReading_ = (nextSettingReading_ + 1) % kSettingReadings;
        reading->name.assign(asked);
    }
    reading->changes = changes;
    reading->found = value != nullptr;
    reading->flags = value != nullptr ? value->GetFlags() : 0;
    if (value != nullptr)
        AssignScalarText(static_cast<const Scalar&>(*value), reading->text);
    else
        reading->text.Empty();
    return reading;
}

void TQueryApplication::ReadSystemSettingText(TQueryThread* thread, const char* name, CText& out)
{
    if (const SettingReading* reading = ReadSetting(name)) {
        if (reading->found)
            out = reading->text;
        else
            out.Empty();
        return;
    }
    // The read empties out first.
    GetVariableText(thread, CText(name), CText(kSystemScopeKey), out);
}

int32_t TQueryApplication::VariableTextOf(TQueryThread* thread, const CText& baseName,
                                          const CText& key, const Variable* found, CText& text,
                                          int32_t scopeId, uint32_t* flags)
{
    const int32_t refused = RefuseSecretRead(*this, thread, baseName, key, scopeId);
    if (refused == errnum::kInvalidPassword)
        return 0;  // reads as empty
    if (refused != 0)
        return refused;
    if (found == nullptr)
        return errnum::kObjectNotFound;
    if (flags != nullptr)
        *flags = found->GetFlags();

    if (IsArray(found)) {
        MakeVariableReference(text, *found);
    } else if (IsScalar(found)) {
        if ((found->GetFlags() & (VAR_DOM_DOCUMENT | VAR_OBJECT | VAR_NULL_OBJECT)) != 0)
            MakeVariableReference(text, *found);
        else
            AssignScalarText(static_cast<const Scalar&>(*found), text);
    }
    return 0;
}

int32_t TQueryApplication::GetVariableData(TQueryThread* thread, const CText& name,
                                           const CText& scope, const char*& data,
                                           uint32_t& length, uint32_t* flags)
{
    data = nullptr;
    length = 0;
    if (name.IsEmpty()) {
        Report(thread, errnum::kBadVariableName, nullptr);
        return errnum::kBadVariableName;
    }

    CText baseName(name);
    CText key(scope);
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    const int32_t result = FindVariable(thread, baseName, key, copy, store);
    if (result != 0)
        return result;
    if (copy == nullptr)
        return errnum::kObjectNotFound;
    if (flags != nullptr)
        *flags = copy->GetFlags();
    if (!IsScalar(copy.get()))
        return errnum::kObjectNotFound;

    // The bytes must outlive the copy. A scalar's copy shares the stored
    // cell; a cell read out of an array is a private copy, so its bytes are
    // taken from the stored array's own cell instead.
    char base[kVariableNameBufferSize];
    char subscript[kVariableNameBufferSize];
    SplitVariableName(baseName.GetString(), base, sizeof base, subscript, sizeof subscript);
    Variable* stored = nullptr;
    if (subscript[0] != '\0' && store != nullptr)
        stored = HeapStoreOf(store)->Find(base, key.GetString());
    if (IsArray(stored)) {
        const auto* array = static_cast<const Array*>(stored);
        int32_t row = -1;
        int32_t column = -1;
        ParseSubscript(subscript, array, row, column);
        data = array->GetCellData(row, column);
        length = array->GetCellLength(row, column);
        return 0;
    }
    const auto& scalar = static_cast<const Scalar&>(*copy);
    data = scalar.GetData();
    length = scalar.GetDataSize();
    return 0;
}

// ---- Privilege and custom scopes ------------------------------------------

bool TQueryApplication::HasConfigPrivilege(TQueryThread* thread)
{
    if (thread == nullptr)
        return false;

    // Both are read straight from their own keys: with an empty user key an
    // unscoped search would find the system password itself.
    std::unique_ptr<Variable> system;
    permanentStore.GetVariable(kConfigPasswordName, kSystemScopeKey, &system);
    if (!IsScalar(system.get()))
        return false;
    const auto& systemPassword = static_cast<const Scalar&>(*system);
    if (systemPassword.GetDataSize() == 0 || systemPassword.GetData() == nullptr)
        return false;

    CText userKey;
    thread->GetScopeKey(SCOPE_USER, userKey);
    if (userKey.IsEmpty())
        return false;
    std::unique_ptr<Variable> user;
    expiringStore.GetVariable(kConfigPasswordName, userKey.GetString(), &user);
    if (!IsScalar(user.get()))
        return false;
    const auto& userPassword = static_cast<const Scalar&>(*user);
    const char* userData = userPassword.GetData();
    const uint32_t userLength = userData != nullptr ? userPassword.GetDataSize() : 0;
    return SecretTextsEqual(systemPassword.GetData(), systemPassword.GetDataSize(), userData,
                            userLength);
}

int32_t TQueryApplication::CheckCustomScopeAllowed(TQueryThread* thread, CText& scope,
                                                   const CText& name)
{
    scope.ToLower();
    CText value;
    GetVariableText(thread, kCustomScopeSwitchName, kScopeSystem, value);
    if (thread != nullptr)
        thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, true, false);
    value.ToLower();
    if (value.IsEqualString(kCustomScopeOn))
        return 0;
    Report(thread, errnum::kScopeRestricted, scope.IsEmpty() ? &name : &scope);
    return errnum::kScopeRestricted;
}

int32_t TQueryApplication::DescribeUserVariable(TQueryThread* thread, uint32_t index,
                                                CText& name, CText& value, const CText* key)
{
    name.Empty();
    value.Empty();
    CText userKey;
    if (key != nullptr)
        userKey = *key;
    else if (thread != nullptr)
        thread->GetUserKey(userKey);
    // No key: nothing to list (the empty key is shared by every request).
    if (userKey.IsEmpty())
        return errnum::kObjectNotFound;

    std::unique_ptr<Variable> copy;
    if (!expiringStore.GetVariableByIndex(index, userKey.GetString(), &copy) || copy == nullptr)
        return errnum::kObjectNotFound;
    char buffer[kDescribedNameMax + 1];
    copy->GetName(buffer, sizeof buffer);
    name = buffer;
    DescribeVariableValue(*copy, value);
    return 0;
}

// ---- Configuration accessors ---------------------------------------------

uint32_t TQueryApplication::GetDataSourceLife()
{
    CText text;
    GetVariableText(nullptr, kDataSourceLifeName, kScopeSystem, text);
    return ParseUnsignedDecimal(text.GetString(), text.GetCharCount());
}

void TQueryApplication::GetDateFormat(CText& text)
{
    GetVariableText(nullptr, kDateFormatName, kScopeSystem, text);
}

void TQueryApplication::GetTimeFormat(CText& text)
{
    GetVariableText(nullptr, kTimeFormatName, kScopeSystem, text);
}

void TQueryApplication::SetVariableTimeout(uint32_t minutes)
{
    const uint64_t seconds = uint64_t{minutes} * 60;
    expiringStore.defaultTimeout =
        seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

void TQueryApplication::SetQueryTimeout(uint32_t seconds)
{
    g_queryTimeoutSeconds.store(seconds);
}

uint32_t TQueryApplication::GetQueryTimeout()
{
    return g_queryTimeoutSeconds.load();
}
