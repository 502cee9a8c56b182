// Variable assignment and removal: the server object's StoreVariable with
// its refusals, the text and byte forms that build the value, the copies of
// variables passed by reference, and the removal of a variable, a key and a
// request's keys. Also the configuration-name test and the two steps that
// validate and apply a setting around a system-scope assignment.

#include "variables/VariableAssignment.h"

#include <algorithm>
#include <cstring>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "base/Keywords.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableLookup.h"
#include "variables/VariableNames.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

// Both hooks are null until InstallVariableCopyHooks runs. Until then, references to documents and
// objects are refused as invalid values.
VariableCopyHooks g_copyHooks;

constexpr const char kAppKeyPrefix[] = "APP@";

// Flags of scalars whose bytes name something rather than hold a value.
constexpr uint32_t kHandleFlags =
    VAR_DOM_DOCUMENT | VAR_OBJECT | VAR_SCRIPT_CONTEXT | VAR_NULL_OBJECT;

// Without a thread the error is not reported anywhere, so callers also return the code. The detail
// may be null.
void Report(TQueryThread* thread, int32_t error, const CText* detail) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr)
        thread->ReportError(error, detail);
}

// Null data and zero length both give an empty text, so text never keeps what it held before.
void ScalarText(const Scalar& scalar, CText& text)
{
    const char* data = scalar.GetData();
    const uint32_t length = scalar.GetDataSize();
    if (data == nullptr || length == 0)
        text.Empty();
    else
        text.AssignBytes(data, length);
}

// The key time-out for a number of minutes, in store seconds.
int32_t MinutesToTimeout(uint32_t minutes)
{
    // The product is formed in 64 bits because it can exceed 32. 20 minutes give 1200 seconds;
    // 35791394 minutes give 2147483640 and still fit, while one minute more is capped at
    // INT32_MAX.
    const uint64_t seconds = uint64_t{minutes} * 60;
    return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

// Runs the validation (or the apply step) of a setting on a value:
// check (thread, name, text) decides and may rewrite text.
template <typename Check>
bool CheckConfigValue(Variable* value, Check check) REQUIRES(GetGlobalLock())
{
    if (IsScalar(value)) {
        auto* scalar = static_cast<Scalar*>(value);
        // The bytes of such a scalar are a handle, which must neither be read as a setting nor be
        // overwritten by a rewritten text.
        if ((scalar->GetFlags() & kHandleFlags) != 0)
            return false;
        CText text;
        ScalarText(*scalar, text);
        if (!check(text))
            return false;
        // The check worked on a separate text, so its rewriting reaches the value only here, after
        // it has agreed. A refused value keeps its bytes.
        scalar->SetData(text.GetString(), text.GetCharCount());
        return true;
    }
    // An array has no single text, so the check decides on an empty one, and whatever it writes
    // there is dropped.
    if (IsArray(value)) {
        CText empty;
        return check(empty);
    }
    return false;
}

}  // namespace

// Copies the whole set, so a later call replaces both hooks and not just those it fills in.
void InstallVariableCopyHooks(const VariableCopyHooks& hooks)
{
    g_copyHooks = hooks;
}

const VariableCopyHooks& InstalledVariableCopyHooks()
{
    return g_copyHooks;
}

// ---- Configuration names and settings -----------------------------------

bool TQueryApplication::IsConfigVariable(const CText& name, const CText& scope) const
{
    // Setting names are special in the system scope alone; the same name in another scope is an
    // ordinary variable as far as this test goes.
    if (!scope.IsEqualString(kScopeSystem))
        return false;
    return FindConfigName(name) > 0 || IsDsConfigName(name);
}

// Must run before the value is stored, because the check may rewrite the value's text and the
// store should receive the rewritten form.
bool TQueryApplication::ValidateConfigAssignment(TQueryThread* thread, const CText& name,
                                                 Variable* value)
{
    return CheckConfigValue(value,
                            [&](CText& text) { return IsValidConfigValue(thread, name, text); });
}

// The counterpart of ValidateConfigAssignment for the time after storing: it goes through the same
// steps but changes the live setting.
bool TQueryApplication::ApplyConfigAssignment(TQueryThread* thread, const CText& name,
                                              Variable* value)
{
    return CheckConfigValue(value,
                            [&](CText& text) REQUIRES(GetGlobalLock()) { return SetConfigVariable(thread, name, text); });
}

bool TQueryApplication::IsAppKey(const CText& key)
{
    const uint32_t length = static_cast<uint32_t>(std::strlen(kAppKeyPrefix));
    return key.StartsWith(kAppKeyPrefix, length, false);
}

// ---- Storing -------------------------------------------------------------

int32_t TQueryApplication::StoreVariable(TQueryThread* thread, CText& name, CText& scope,
                                         Variable* value, VariableCopyOut copy)
{
    // Name and scope are changed for the caller as well: the name loses its quotes and scope part,
    // and the scope ends up as the key that the store is addressed with.
    name.Unquote();
    SplitScopedName(name, scope, name);
    if (name.IsEmpty()) {
        Report(thread, errnum::kBadVariableName, nullptr);
        return errnum::kBadVariableName;
    }
    if (value == nullptr) {
        Report(thread, errnum::kInvalidValue, nullptr);
        return errnum::kBadVariableName;
    }

    // An unscoped name goes where it already lives (never the system
    // scope); a scope that cannot be had, or a new unscoped name, goes to
    // the default scope.
    int32_t scopeId = SCOPE_OTHER;
    // The search does not set scopeId, so a variable found that way stays SCOPE_OTHER and skips
    // the cookie and system rules below.
    VariableStore* store = scope.IsEmpty() ? SearchScopesForVariable(thread, name, scope, nullptr)
                                           : ResolveScopeStore(thread, name, scope, scopeId);
    if (store == nullptr)
        store = ResolveDefaultScope(thread, scope, scopeId);

    // A setting's name is refused in the cookie scope, while the next test is its mirror: the
    // system scope takes nothing but settings.
    if (scopeId == SCOPE_COOKIE && IsConfigVariable(name, CText(kScopeSystem))) {
        Report(thread, errnum::kConfigInCookieScope, &name);
        return errnum::kConfigInCookieScope;
    }
    if (scopeId == SCOPE_SYSTEM && !IsConfigVariable(name, CText(kScopeSystem))) {
        Report(thread, errnum::kSystemScopeConfigOnly, &name);
        return errnum::kSystemScopeConfigOnly;
    }
    // The flag is read from the new value, not from the stored one: it asks to store only if the
    // name is free. The lookup ignores a subscript, so "a[1]" counts as taken once a exists.
    if ((value->GetFlags() & VAR_NO_REPLACE) != 0 &&
        store->GetVariableInfo(name.GetString(), scope.GetString(), nullptr, nullptr) == kStoreDone) {
        Report(thread, errnum::kNoReplace, &name);
        return errnum::kNoReplace;
    }
    // The privilege is tested before the value, so a caller without it learns nothing about which
    // values are valid.
    if (scopeId == SCOPE_SYSTEM) {
        if (!HasConfigPrivilege(thread)) {
            Report(thread, errnum::kSystemPassword, &name);
            return errnum::kSystemPassword;
        }
        if (!ValidateConfigAssignment(thread, name, value)) {
            Report(thread, errnum::kInvalidValue, &name);
            return errnum::kInvalidValue;
        }
    }

    // The refusals above return earlier and leave the caller's copy as it was; from here on it
    // holds only what this assignment produces.
    if (copy != nullptr)
        copy->reset();
    const int32_t code = store->SetVariable(copy, name.GetString(), scope.GetString(), value);
    switch (code) {
    case kStoreDone:
        break;
    case kStoreBadSubscript:
        Report(thread, errnum::kSubscriptRange, &name);
        return errnum::kSubscriptRange;
    case kStoreSubscriptOnScalar:
        Report(thread, errnum::kSubscriptOnScalar, &name);
        return errnum::kSubscriptOnScalar;
    // The detail names both sides of the mismatch: for the target "a[2]" and a value named b it
    // reads "a[2] and b".
    case kStoreShapeMismatch: {
        CText detail(name);
        detail.AppendString(" and ");
        detail.AppendString(value->Name().GetString());
        Report(thread, errnum::kSectionShape, &detail);
        return errnum::kSectionShape;
    }
    // Catches kStoreNothingStored and any other code a store returns, so an unknown failure cannot
    // pass as success.
    default:
        Report(thread, errnum::kBadVariableName, &name);
        return errnum::kBadVariableName;
    }

    // Comes after the switch, so an assignment that the store refused never changes the live
    // setting.
    if (scopeId == SCOPE_SYSTEM)
        ApplyConfigAssignment(thread, name, value);

    if (IsScalar(value)) {
        const auto* scalar = static_cast<const Scalar*>(value);
        // A key's own time-out follows its variableTimeout, in every scope;
        // text that is no number makes the key never expire.
        if (name.IsEqualString(kVariableTimeoutName)) {
            // A value of "20" becomes a key time-out of 1200 seconds.
            const uint32_t minutes = ParseUnsignedDecimal(scalar->GetData(), scalar->GetDataSize());
            // Must follow SetVariable, which may have created the key this time-out is set on.
            store->SetKeyTimeout(scope.GetString(), MinutesToTimeout(minutes));
        }
        // Application keys also pass the new text on to UpdateAppStanzaKey. Arrays do not get
        // here, as they have no text form.
        if (IsAppKey(scope)) {
            CText text;
            ScalarText(*scalar, text);
            UpdateAppStanzaKey(scope, name, text);
        }
    }
    return 0;
}

namespace {

// Stores value and, when it was not stored, ends the copy it names through
// its own release callback.
int32_t StoreOwnCopy(TQueryApplication& server, TQueryThread* thread, CText& name, CText& scope,
                     Scalar& value) REQUIRES(GetGlobalLock())
{
    // The value already holds a newly registered handle. On success the stored variable takes over
    // the duty to end it; on failure no variable would, which is why the callback runs here.
    const int32_t result = server.StoreVariable(thread, name, scope, &value);
    if (result != 0)
        CallReleaseCallback(&value, nullptr);
    return result;
}

// The new variable of a document or object copy: the referenced variable's
// flags, attributes and release callback, and the copy's own handle.
void TakeHandleVariable(Scalar& value, const Scalar& source, const char* handle)
{
    // The new handle replaces the source's, so the two variables refer to separate registrations
    // and each can be ended without the other's handle.
    value.SetData(handle, HandleRegistry::kHandleTextLength);
    value.SetFlags(source.GetFlags());
    // The callback travels with the copy because the copied document or shared object must be
    // ended in the same way as the one it came from.
    value.SetReleaseCallback(source.GetReleaseCallback(), source.GetReleaseContext());
    value.SetAttributes(source.GetAttributes());
}

// Looks up the document behind the source's handle, has the hook copy it or the part that the
// expression selects, registers the result under a new handle and stores that as a variable of its
// own.
int32_t StoreDocumentCopy(TQueryApplication& server, TQueryThread* thread, CText& name,
                          CText& scope, const Scalar& source, const CText& expression) REQUIRES(GetGlobalLock())
{
    const char* data = source.GetData();
    const uint32_t length = source.GetDataSize();
    if (data == nullptr || length == 0)
        return errnum::kInvalidValue;
    // The lookup asks for the document kind, so a handle registered for something else is not
    // taken for a document.
    void* document = HandleRegistry::Instance().Lookup(data, length, kHandleKindDomDocument);
    if (document == nullptr || g_copyHooks.copyDocument == nullptr)
        return errnum::kInvalidValue;

    uint32_t selected = 0;
    void* copied = g_copyHooks.copyDocument(document, expression, &selected);
    // An empty expression asks for the whole document, so the count matters only when something
    // was to be selected. An expression that matches nothing is an error and stores no variable.
    if (!expression.IsEmpty() && selected == 0) {
        Report(thread, errnum::kElementNotFound, &expression);
        return errnum::kElementNotFound;
    }
    char handle[HandleRegistry::kHandleTextLength + 1];
    if (copied == nullptr ||
        !HandleRegistry::Instance().Register(copied, kHandleKindDomDocument, handle))
        return errnum::kInvalidValue;

    // The value has no name yet; StoreVariable supplies name and key from the target.
    Scalar value("", "", nullptr);
    TakeHandleVariable(value, source, handle);
    return StoreOwnCopy(server, thread, name, scope, value);
}

// Unlike a document, an object is not duplicated: the hook shares the existing one, and only the
// handle that the new variable holds is new.
int32_t StoreObjectCopy(TQueryApplication& server, TQueryThread* thread, CText& name,
                        CText& scope, const Scalar& source) REQUIRES(GetGlobalLock())
{
    if ((source.GetFlags() & VAR_OBJECT) == 0)
        return errnum::kInvalidValue;
    // The handle must be registered as an object; the flag on the variable alone is not enough.
    void* proxy = HandleRegistry::Instance().Lookup(source.GetData(), source.GetDataSize(),
                                                    kHandleKindObject);
    if (proxy == nullptr || g_copyHooks.shareObject == nullptr)
        return errnum::kInvalidValue;
    void* shared = g_copyHooks.shareObject(proxy);
    char handle[HandleRegistry::kHandleTextLength + 1];
    if (shared == nullptr ||
        !HandleRegistry::Instance().Register(shared, kHandleKindObject, handle))
        return errnum::kInvalidValue;

    Scalar value("", "", nullptr);
    TakeHandleVariable(value, source, handle);
    return StoreOwnCopy(server, thread, name, scope, value);
}

}  // namespace

int32_t TQueryApplication::SetVariableText(TQueryThread* thread, const CText& name,
                                           const CText& scope, const CText& text,
                                           const VariableAttributes* attributes, uint32_t flags,
                                           VariableReleaseCallback callback,
                                           void* callbackContext, AssignedTextOrigin origin)
{
    // Short texts: a name, and a scope that becomes its key, mostly fit.
    CTextSmall<16> target(name);
    CTextSmall<32> targetScope(scope);
    target.Unquote();
    // Tested before any reference is followed, so that no document is copied or object shared for
    // a target without a name.
    if (target.IsEmpty()) {
        Report(thread, errnum::kBadVariableName, nullptr);
        return errnum::kBadVariableName;
    }

    VariableReference reference;
    // Only text from a page is read as a reference; from any other origin the same characters are
    // stored as plain text. A reference that may not be followed is stored as text too. When one
    // is followed, the caller's attributes, flags and callback are not used.
    if (origin == AssignedTextOrigin::Page && ReadVariableReference(text, reference) &&
        MayFollowReference(thread, reference.name, reference.userRef)) {
        // The source is owned here, so dropping its callback further down leaves the referenced
        // variable untouched.
        std::unique_ptr<Variable> source = FollowVariableReference(thread, reference);
        if (source == nullptr)
            return errnum::kObjectNotFound;
        const uint32_t sourceFlags = source->GetFlags();
        // Documents and objects need a handle of their own, so they go to their helpers before the
        // general copy below, which would repeat the handle's bytes.
        if (IsScalar(source.get()) && (sourceFlags & VAR_DOM_DOCUMENT) != 0)
            return StoreDocumentCopy(*this, thread, target, targetScope,
                                     static_cast<const Scalar&>(*source), reference.element);
        if (IsScalar(source.get()) && (sourceFlags & VAR_OBJECT) != 0)
            return StoreObjectCopy(*this, thread, target, targetScope,
                                   static_cast<const Scalar&>(*source));
        // A script context belongs to its scope alone: copying its handle
        // would let two variables end one context.
        if ((sourceFlags & VAR_SCRIPT_CONTEXT) != 0)
            return errnum::kInvalidValue;
        // An array or a plain value is copied as it is. Its release
        // callback, if any, ends what the referenced variable owns, so the
        // copy does not carry it.
        source->SetReleaseCallback(nullptr, nullptr);
        // Flags and attributes come along from the referenced variable, since its copy is stored
        // directly.
        return StoreVariable(thread, target, targetScope, source.get());
    }

    // The caller's callback is attached to the value but not run when storing fails, so the caller
    // still has to end what it passed in.
    Scalar value("", "", nullptr, text.GetString(), text.GetCharCount());
    value.SetAttributes(attributes);
    value.SetFlags(flags);
    value.SetReleaseCallback(callback, callbackContext);
    return StoreVariable(thread, target, targetScope, &value);
}

// The byte form never looks for a reference, so bytes that happen to look like one are stored
// unchanged. As in the text form, a failed store does not run the callback.
int32_t TQueryApplication::SetVariableData(TQueryThread* thread, const CText& name,
                                           const CText& scope, const char* data,
                                           uint32_t length, const VariableAttributes* attributes,
                                           uint32_t flags, VariableReleaseCallback callback,
                                           void* callbackContext)
{
    CText target(name);
    CText targetScope(scope);
    // Null data forces the length to 0, so a length passed by mistake cannot cause a read through
    // a null pointer.
    Scalar value("", "", nullptr, data, data != nullptr ? length : 0);
    value.SetAttributes(attributes);
    value.SetFlags(flags);
    value.SetReleaseCallback(callback, callbackContext);
    return StoreVariable(thread, target, targetScope, &value);
}

// ---- Removing ------------------------------------------------------------

int32_t TQueryApplication::PurgeVariable(TQueryThread* thread, CText name, CText scope)
{
    // FindVariable serves here to resolve name, scope and store; the copy it delivers is not
    // needed and is dropped before anything is deleted.
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    const int32_t result = FindVariable(thread, name, scope, copy, store);
    copy.reset();
    if (result != 0)
        return result;
    // Tested after the search because scope then holds the key, which is what kSystemScopeKey is
    // compared with. This also catches a system scope that was written as part of the name.
    if (scope.IsEqualString(kSystemScopeKey)) {
        Report(thread, errnum::kPurgeSystemScope, nullptr);
        return errnum::kPurgeSystemScope;
    }
    // Without a key or a store there is nothing to remove, and that counts as success.
    if (scope.IsEmpty() || store == nullptr)
        return 0;
    // A name removes that one variable, while an empty name, meaning a scope given alone, removes
    // the key with everything under it.
    if (!name.IsEmpty())
        store->DeleteVariable(name.GetString(), scope.GetString());
    else
        store->DeleteKey(scope.GetString());
    return 0;
}

// Works on the permanent store alone and expects a finished key, since no scope name is resolved
// here.
void TQueryApplication::PurgeScopeKey(const CText& key)
{
    permanentStore.DeleteKey(key.GetString());
}

void TQueryApplication::PurgeLocalScope(TQueryThread* thread)
{
    // A thread without a local store has nothing to purge, and its local key is read only when a
    // store was found.
    if (VariableHeapStore* store = LocalStore(thread))
        store->DeleteKey(thread->localKey.GetString());
}
