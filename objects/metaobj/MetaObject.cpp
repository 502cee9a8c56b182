/*
 * Gives callers one object through which to reach a reference-counted handler, whether attached,
 * shared or loaded by the name in an identity. The proxy holds at most one handler and one use of
 * its own, which Release gives back; the facade forwards calls to that handler and answers a
 * status when there is none. Method calls run from BeginCall through SetArguments and Invoke to
 * EndCall, and collections from OpenCollection to CloseCollection. Both spans hold an extra use,
 * so their ends must be paired with a successful start.
 */
#include "objects/metaobj/MetaObject.h"

#include <utility>

#include "base/HandleRegistry.h"

#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/ObjectIdentity.h"

namespace MetaObj {

namespace {

// The handler part of an identity: empty for a null identity or one
// without "://".
CText HandlerNameOf(const char* identity)
{
    if (identity == nullptr)
        return CText();
    const CObjectIdentity parsed(identity);
    return parsed.GetHandlerName();
}

}  // namespace

// --- CMetaProxy ---

CMetaProxy::~CMetaProxy() { Release(); }

// Takes over the use the caller holds; no use is added. A null handler is refused before the
// present one is released.
Status CMetaProxy::AttachHandler(CMetaObjectHandler* handler)
{
    if (handler == nullptr)
        return kStatusBadParameters;
    Release();
    m_handler = handler;
    return kStatusOk;
}

Status CMetaProxy::CreateObject(const char* identity, CObjectContext* context)
{
    if (identity == nullptr)
        return kStatusBadParameters;
    // The name is a temporary that lives until the end of this statement, long enough for the
    // load. Any handler held before is released, and the pointer tested next tells whether the
    // load worked.
    LoadHandler(HandlerNameOf(identity).GetString());
    if (m_handler == nullptr)
        return kStatusNoHandler;
    // The handler stays attached even when it fails to create the object, so its error text can
    // still be read.
    return m_handler->CreateObject(identity, context);
}

// The present handler is released before the other's is read, so other must be a different proxy.
// Two proxies on the same handler are fine, as other's own use keeps it alive meanwhile.
Status CMetaProxy::ShareHandler(const CMetaProxy& other)
{
    Release();
    if (other.m_handler == nullptr)
        return kStatusNoHandler;
    const Status status = other.m_handler->AddRef();
    // Without the added use this proxy must not give one back later.
    if (status == kStatusOk)
        m_handler = other.m_handler;
    return status;
}

Status CMetaProxy::Detach() { return Release(); }

Status CMetaProxy::LoadHandler(const char* shortName)
{
    // A null name means there is nothing to load: the present handler, if any, stays. Success
    // therefore does not prove that a handler is attached.
    if (shortName == nullptr)
        return kStatusOk;
    Release();
    m_handler = LoadHandlerObject(shortName);
    return m_handler != nullptr ? kStatusOk : kStatusNoHandler;
}

// The pointer is cleared before the use is given back, so a second Release, or the destructor
// after a Detach, finds nothing and answers kStatusOk. The status kStatusReleased tells that this
// was the last use.
Status CMetaProxy::Release()
{
    CMetaObjectHandler* handler = std::exchange(m_handler, nullptr);
    return handler != nullptr ? ReleaseUse(handler) : kStatusOk;
}

Status CMetaProxy::ReleaseUse(CMetaObjectHandler* handler)
{
    const Status status = handler->Release();
    // The object is gone: its handle (given out as an object item's text)
    // must not name whatever is made at the same place next.
    if (status == kStatusReleased)
        HandleRegistry::Instance().Unregister(handler);
    return status;
}

// --- CMetaObject ---

namespace {

// Runs op on the facade's handler. Without one, the identity's handler is
// loaded first (1 for a null identity, 2 when none loads) and, unless
// keep, released again before returning.
template <class Op>
Status WithIdentityHandler(CMetaObject& object, const char* identity, bool keep, Op op)
{
    // An attached handler wins, even when the identity names a different one, and it stays
    // attached whatever keep says.
    if (object.HasHandler())
        return op(*object.GetHandler());
    if (identity == nullptr && !keep)
        return kStatusBadParameters;
    if (object.LoadHandler(HandlerNameOf(identity).GetString()) != kStatusOk)
        return kStatusNoHandler;
    // The status returned is that of op, not of the release after it. What op obtained can outlive
    // the handler's stay; HandBack can load the handler again by name to free it.
    const Status status = op(*object.GetHandler());
    if (!keep)
        object.Release();
    return status;
}

}  // namespace

const char* CMetaObject::GetPlatformName() const { return "Linux"; }

bool CMetaObject::IsCreatable(const char* identity)
{
    if (identity == nullptr)
        return false;
    bool creatable = false;
    // The status is not needed: when no handler loads, the lambda does not run and creatable stays
    // false.
    WithIdentityHandler(*this, identity, false, [&](CMetaObjectHandler& handler) {
        creatable = handler.IsCreatable(identity);
        return kStatusOk;
    });
    return creatable;
}

// Keeps the loaded handler, because the calls that follow work on the bound object. It remains
// attached when binding fails as well.
Status CMetaObject::BindObject(const char* identity, uint32_t contextValue)
{
    return WithIdentityHandler(*this, identity, true, [&](CMetaObjectHandler& handler) {
        return handler.BindObject(identity, contextValue);
    });
}

Status CMetaObject::BindClass(const char* identity)
{
    return WithIdentityHandler(*this, identity, true,
                               [&](CMetaObjectHandler& handler) { return handler.BindClass(identity); });
}

Status CMetaObject::UnbindClass() { return m_handler ? m_handler->UnbindClass() : kStatusNoHandler; }

// Without a handler the queries here answer kStatusUnspecified and leave the caller's output
// untouched, whereas the call methods answer kStatusCallFailed and the collection methods
// kStatusNoHandler.
Status CMetaObject::GetMethodNames(CWideTextList*& names)
{
    return m_handler ? m_handler->GetMethodNames(names) : kStatusUnspecified;
}

// Flags and status share one return value: without a handler the number is a status code, and
// HasHandler is what tells the two apart.
uint32_t CMetaObject::GetObjectFlags() { return m_handler ? m_handler->GetObjectFlags() : kStatusUnspecified; }

Status CMetaObject::GetMethodInfo(const CWideText& method, uint32_t mask, CMethodInfo*& info, uint32_t callerValue)
{
    return m_handler ? m_handler->GetMethodInfo(method, mask, info, callerValue) : kStatusUnspecified;
}

Status CMetaObject::GetParamInfo(const CWideText& method, uint32_t index, uint32_t mask, CParamInfo*& info,
                                 uint32_t callerValue)
{
    return m_handler ? m_handler->GetParamInfo(method, index, mask, info, callerValue) : kStatusUnspecified;
}

// The last parameter is ignored and the handler is passed true. A null identity is refused here
// only when no handler is attached.
Status CMetaObject::GetObjectInfo(CObjectInfo*& info, const char* identity, bool)
{
    return WithIdentityHandler(*this, identity, false, [&](CMetaObjectHandler& handler) {
        return handler.GetObjectInfo(info, identity, true);
    });
}

Status CMetaObject::ResolveName(const CWideText& name, const char* identity, CWideText& resolved, uint32_t flags)
{
    // Refused even with a handler attached, because the identity is passed on to it. ResolveMethod
    // and ResolveDataType use theirs just to find a handler and accept null when they have one.
    if (identity == nullptr)
        return kStatusBadParameters;
    return WithIdentityHandler(*this, identity, false, [&](CMetaObjectHandler& handler) {
        return handler.ResolveName(name, identity, resolved, flags);
    });
}

Status CMetaObject::ResolveMethod(const char* identity, const CWideText& method, uint32_t kind,
                                  const CPointerList* paramTypes, CWideText& resolved, uint32_t flags)
{
    return WithIdentityHandler(*this, identity, false, [&](CMetaObjectHandler& handler) {
        return handler.ResolveMethod(method, kind, paramTypes, resolved, flags);
    });
}

Status CMetaObject::ResolveDataType(const char* identity, const CWideText& keyword, CTypeDesc& type,
                                    uint32_t flags)
{
    return WithIdentityHandler(*this, identity, false, [&](CMetaObjectHandler& handler) {
        return handler.ResolveDataType(keyword, type, flags);
    });
}

// Adds a use for the length of the call: a handler held once goes to 2, and back to 1 at EndCall.
// When the handler refuses the call the use is dropped here, so EndCall must not follow.
Status CMetaObject::BeginCall(const CWideText& method)
{
    if (m_handler == nullptr)
        return kStatusCallFailed;
    const Status added = m_handler->AddRef();
    if (added != kStatusOk)
        return added;
    const Status status = m_handler->BeginCall(method);
    if (status != kStatusOk)
        DropUse();
    return status;
}

Status CMetaObject::SetArguments(const CItemList& arguments)
{
    return m_handler ? m_handler->SetArguments(arguments) : kStatusCallFailed;
}

Status CMetaObject::SetReturnItem(const CTypeDesc& type)
{
    return m_handler ? m_handler->SetReturnItem(type) : kStatusCallFailed;
}

Status CMetaObject::Invoke(CMethodInvokeStatus* status, CMetaObjectItem** result)
{
    // Cleared before the first return, so a caller's pointer is never left unset.
    if (result != nullptr)
        *result = nullptr;
    if (m_handler == nullptr)
        return kStatusCallFailed;
    CMetaObjectItem* made = nullptr;
    const Status answer = m_handler->Invoke(status, made);
    // Handed over whatever the status is, so a caller has to look at the item even after a failed
    // call.
    if (result != nullptr)
        *result = made;
    else if (made != nullptr)
        m_handler->FreeRecord(made);  // nobody asked for it
    return answer;
}

Status CMetaObject::GetReturnedArgument(uint32_t index, CMetaObjectItem*& item)
{
    return m_handler ? m_handler->GetReturnedArgument(index, item) : kStatusCallFailed;
}

Status CMetaObject::GetResults(CItemList*& results)
{
    return m_handler ? m_handler->GetResults(results) : kStatusCallFailed;
}

// Gives back the use BeginCall added. Called without a call in progress, it would take away the
// proxy's own use instead.
void CMetaObject::EndCall()
{
    if (m_handler == nullptr)
        return;
    m_handler->EndCall();
    DropUse();
}

bool CMetaObject::IsCollection() { return m_handler != nullptr && m_handler->IsCollection(); }

// Works like BeginCall: the added use lasts until CloseCollection, and a failed open has already
// given it back.
Status CMetaObject::OpenCollection()
{
    if (m_handler == nullptr)
        return kStatusNoHandler;
    const Status added = m_handler->AddRef();
    if (added != kStatusOk)
        return added;
    const Status status = m_handler->OpenCollection();
    if (status != kStatusOk)
        DropUse();
    return status;
}

Status CMetaObject::ResetCollection() { return m_handler ? m_handler->ResetCollection() : kStatusNoHandler; }

Status CMetaObject::GetCollectionItem(uint32_t index, CMetaObjectItem*& item, uint32_t flags)
{
    return m_handler ? m_handler->GetCollectionItem(index, item, flags) : kStatusNoHandler;
}

Status CMetaObject::SelectCollectionItem(uint32_t index)
{
    return m_handler ? m_handler->SelectCollectionItem(index) : kStatusNoHandler;
}

Status CMetaObject::GetCollectionCount(uint32_t& count)
{
    return m_handler ? m_handler->GetCollectionCount(count) : kStatusNoHandler;
}

Status CMetaObject::CloseCollection()
{
    if (m_handler == nullptr)
        return kStatusNoHandler;
    // The use is dropped even when the handler reports a failed close, so closing must not be
    // tried a second time.
    const Status status = m_handler->CloseCollection();
    DropUse();
    return status;
}

// Gives back one added use and, unlike Release, normally keeps the handler attached. The pointer
// is cleared when that was the last use, since it would then name a destroyed handler. Callers
// make sure a handler is present.
void CMetaObject::DropUse()
{
    if (ReleaseUse(m_handler) == kStatusReleased)
        m_handler = nullptr;
}

// Lets a handler free what a handler made. An attached one is used whatever shortName says;
// otherwise the named one is loaded for this single step and released again. With neither, nothing
// is freed and the answer is still kStatusOk.
template <class Free>
Status CMetaObject::HandBack(const char* shortName, Free free)
{
    if (m_handler != nullptr) {
        free(*m_handler);
        return kStatusOk;
    }
    if (shortName == nullptr)
        return kStatusOk;
    if (LoadHandler(shortName) != kStatusOk)
        return kStatusNoHandler;
    free(*m_handler);
    Release();
    return kStatusOk;
}

Status CMetaObject::FreeObjectInfo(CObjectInfo* info, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreeObjectInfo(info); });
}

// The three pointer list forms lead to three different handler functions, so a list must go back
// through the form that matches its origin.
Status CMetaObject::FreePointerList(CPointerList* list, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreePointerList(list); });
}

Status CMetaObject::FreeRecord(CMetaObjectItem* item, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreeRecord(item); });
}

Status CMetaObject::FreePointerList2(CPointerList* list, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreePointerList2(list); });
}

Status CMetaObject::FreeParamInfo(CParamInfo* info, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreeParamInfo(info); });
}

Status CMetaObject::FreePointerList3(CPointerList* list, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreePointerList3(list); });
}

Status CMetaObject::FreeMethodInfo(CMethodInfo* info, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreeMethodInfo(info); });
}

Status CMetaObject::FreeTextList(CWideTextList* list, const char* shortName)
{
    return HandBack(shortName, [&](CMetaObjectHandler& handler) { handler.FreeTextList(list); });
}

// The text may live inside the handler, so copy it before the handler is released or replaced.
const CWideText& CMetaObject::GetErrorText() { return m_handler ? m_handler->GetErrorText() : CWideText::Empty; }

CMetaObjectHandlerInfo* CMetaObject::GetHandlerInfo(const char* shortName)
{
    // A null name stands for the attached handler's own. The result comes from LoadHandlerInfo in
    // both cases, and is null when there is neither name nor handler.
    if (shortName == nullptr && m_handler != nullptr) {
        // The handler's own description is only read, never destroyed.
        if (CMetaObjectHandlerInfo* own = m_handler->GetHandlerInfo())
            shortName = own->GetShortName();
    }
    return shortName != nullptr ? LoadHandlerInfo(shortName) : nullptr;
}

// Does not involve the handler, so it works on a facade that has none.
CMetaObjectItem* CMetaObject::CreateItem(const CTypeDesc& desc) const { return CreateMetaObjectItem(desc); }

}  // namespace MetaObj
