// MetaObj::CMetaProxy and MetaObj::CMetaObject: how the server holds and
// uses an object. Object variables, the object actions and tags, custom
// tags and object dependencies all go through a CMetaObject; nothing else
// calls a handler object.
//
// CMetaProxy holds at most one handler object and owns one use of it: the
// use is given back with the handler's Release when the proxy releases,
// detaches, loads another handler or is destroyed. A handler answering
// kStatusReleased to Release has deleted itself; the proxy then forgets it.
//
// CMetaObject forwards every operation to the attached handler. Around a
// call (BeginCall .. EndCall) and an open collection (OpenCollection ..
// CloseCollection) it holds one extra use of the handler object, so the
// object cannot vanish under a running call; EndCall must follow every
// successful BeginCall and CloseCollection every successful
// OpenCollection. Operations that take an identity load the handler named
// by the identity's handler part when none is attached: either only for
// the operation (released again before returning) or kept attached, as
// each operation says.
//
// Answers without a handler: 7 (kStatusCallFailed) for the call
// operations, 2 (kStatusNoHandler) for the collection and binding
// operations, 0xFFFF for the description operations, 1 for a missing
// identity.
//
// Ownership: records, lists and items a handler hands out belong to that
// handler and go back to it through the Free operations. Items made by
// CreateItem belong to the caller.
//
// Threads: no lock of its own; request threads use a facade under the
// process-wide lock (Invoke of a free-threaded object being the one call
// made with that lock given up).
#pragma once

#include <cstdint>

#include "objects/metaobj/MetaObjectHandler.h"
#include "objects/metaobj/TypeDesc.h"
#include "objects/metaobj/WideText.h"

namespace MetaObj {

class CMetaObjectItem;

// The handle-registry kind under which a handler object (one object
// instance, whatever number of proxies share it) is entered when an object
// item's text is asked for. Nothing looks such handles up: they only name
// the object to a page without giving its address. The entry goes when a
// proxy's Release ends the object.
inline constexpr char kHandleKindObjectInstance[] = "object-instance";

class CMetaProxy {
public:
    CMetaProxy() = default;
    CMetaProxy(const CMetaProxy&) = delete;
    CMetaProxy& operator=(const CMetaProxy&) = delete;
    // Gives back the held use (Release).
    virtual ~CMetaProxy();

    // Takes over handler and the use the caller holds of it (no use is
    // added). 1 for a null handler, else 0. Meant for a proxy that holds
    // no handler; one it held is released first.
    Status AttachHandler(CMetaObjectHandler* handler);
    // Loads the handler named by the identity and asks it to create the
    // object: 1 for a null identity, 2 when no handler loads, else the
    // handler's status. The handler stays attached whatever it answered.
    Status CreateObject(const char* identity, CObjectContext* context);
    // Releases the held handler, then shares other's: 2 when other holds
    // none, else the status of the handler's AddRef. When AddRef fails the
    // proxy keeps nothing, since it holds no use to give back.
    Status ShareHandler(const CMetaProxy& other);
    // The same as Release.
    Status Detach();
    // Releases the held handler and loads the one of the short name
    // (handler libraries first, then the built-in table): 0 when one
    // loaded, else 2. A null name changes nothing and answers 0.
    Status LoadHandler(const char* shortName);
    // Gives back the held use and forgets the handler, whatever its
    // Release answers; that answer is returned (0 when none was held).
    Status Release();

    bool HasHandler() const { return m_handler != nullptr; }
    // The held handler object, or null; valid while the proxy holds it.
    CMetaObjectHandler* GetHandler() const { return m_handler; }

protected:
    // Gives back one use of handler; when that ended the object, its
    // kHandleKindObjectInstance handle goes too. The handler's answer.
    static Status ReleaseUse(CMetaObjectHandler* handler);

    CMetaObjectHandler* m_handler = nullptr;
};

class CMetaObject : public CMetaProxy {
public:
    CMetaObject() = default;

    // The name of the platform the server runs on.
    const char* GetPlatformName() const;

    // False for a null identity. Without a handler, the identity's handler
    // is loaded for the question only (false when none loads).
    bool IsCreatable(const char* identity);
    // Without a handler, the identity's handler is loaded and kept (2 when
    // none loads), also when the handler's own answer is a failure.
    Status BindObject(const char* identity, uint32_t contextValue);
    Status BindClass(const char* identity);
    Status UnbindClass();

    // Description operations: 0xFFFF without a handler.
    Status GetMethodNames(CWideTextList*& names);
    uint32_t GetObjectFlags();
    Status GetMethodInfo(const CWideText& method, uint32_t mask, CMethodInfo*& info, uint32_t callerValue);
    Status GetParamInfo(const CWideText& method, uint32_t index, uint32_t mask, CParamInfo*& info,
                        uint32_t callerValue);

    // Identity operations: without a handler, the identity's handler is
    // loaded for the operation only; 1 for a null identity in that case,
    // 2 when none loads.
    // The handler is always asked for the properties, whatever the caller
    // passes as withProperties.
    Status GetObjectInfo(CObjectInfo*& info, const char* identity, bool withProperties);
    // 1 for a null identity also with a handler attached.
    Status ResolveName(const CWideText& name, const char* identity, CWideText& resolved, uint32_t flags);
    Status ResolveMethod(const char* identity, const CWideText& method, uint32_t kind,
                         const CPointerList* paramTypes, CWideText& resolved, uint32_t flags);
    Status ResolveDataType(const char* identity, const CWideText& keyword, CTypeDesc& type, uint32_t flags);

    // Call operations: 7 without a handler. BeginCall adds a use of the
    // handler object (an AddRef failure is answered and no call begins);
    // when the handler then refuses the call, that use is given back at
    // once, because no EndCall will follow a failed BeginCall.
    Status BeginCall(const CWideText& method);
    Status SetArguments(const CItemList& arguments);
    Status SetReturnItem(const CTypeDesc& type);
    // *result, when result is given, is set to null first, also without a
    // handler. A result item belongs to the handler (FreeRecord).
    Status Invoke(CMethodInvokeStatus* status, CMetaObjectItem** result);
    Status GetReturnedArgument(uint32_t index, CMetaObjectItem*& item);
    Status GetResults(CItemList*& results);
    // Ends the call and gives back the use BeginCall added; forgets the
    // handler when that was its last use.
    void EndCall();

    // Collection operations: false or 2 without a handler. OpenCollection
    // adds a use as BeginCall does (given back at once when the handler
    // refuses); CloseCollection answers the handler's CloseCollection and
    // gives that use back.
    bool IsCollection();
    Status OpenCollection();
    Status ResetCollection();
    Status GetCollectionItem(uint32_t index, CMetaObjectItem*& item, uint32_t flags);
    Status SelectCollectionItem(uint32_t index);
    Status GetCollectionCount(uint32_t& count);
    Status CloseCollection();

    // Hand a handler-made record or list back to its handler. Without an
    // attached handler, the handler of shortName is loaded for the purpose
    // (2 when none loads); without a name nothing is freed (0).
    Status FreeObjectInfo(CObjectInfo* info, const char* shortName = nullptr);
    Status FreePointerList(CPointerList* list, const char* shortName = nullptr);
    Status FreeRecord(CMetaObjectItem* item, const char* shortName = nullptr);
    Status FreePointerList2(CPointerList* list, const char* shortName = nullptr);
    Status FreeParamInfo(CParamInfo* info, const char* shortName = nullptr);
    Status FreePointerList3(CPointerList* list, const char* shortName = nullptr);
    Status FreeMethodInfo(CMethodInfo* info, const char* shortName = nullptr);
    Status FreeTextList(CWideTextList* list, const char* shortName = nullptr);

    // The handler's last message; empty without a handler.
    const CWideText& GetErrorText();
    // A new description of the handler of shortName (null: of the attached
    // handler), or null. The caller destroys it with its Destroy.
    CMetaObjectHandlerInfo* GetHandlerInfo(const char* shortName);
    // A new value item for the type, or null for a type no item holds;
    // the caller owns it (see MetaObjectItem.h).
    CMetaObjectItem* CreateItem(const CTypeDesc& desc) const;

private:
    // Gives back the use a call or collection added; forgets the handler
    // when it answers that it has gone.
    void DropUse();
    // Runs free on the handler that made a record: the attached one, else
    // the one of shortName loaded for the purpose.
    template <class Free>
    Status HandBack(const char* shortName, Free free);
};

}  // namespace MetaObj
