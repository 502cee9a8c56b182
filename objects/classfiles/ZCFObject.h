// TZCFObject: the built-in handler of class files (short name "ZCF"). One
// handler object serves one object or class of the object framework: it
// finds the class file an identity names (ClassFileLoaders.h), binds to a
// class in it, makes instances whose variables live in an instance scope
// of their own, and runs the class's methods as action trees on the
// calling request (TQueryThread::InvokeClassMethod).
//
// An identity names the file as its path and the class as the attribute
// "Class" (empty: the file's first class); "DevPath" names a directory to
// try first off request threads. Example: ZCF://shop/Cart.zcf?Class=Cart.
//
// States and what leaves them:
//   0 unbound      BindClass -> 1, CreateObject -> 2
//   1 class bound  UnbindClass -> 0
//   2 instance     BeginCall -> 3, last ReleaseInstance -> 0
//   3 call begun   Invoke -> 4, EndCall -> the state before the call
//   4 call done    EndCall -> the state before the call
// Operations in a state that does not allow them answer kStatusBadState
// and change nothing.
//
// Ownership: the object owns its loader (which holds the class file and
// with it the class and method definitions) and its call frames; argument
// items belong to the caller. The object deletes itself when Release finds
// it unbound (kStatusReleased); the caller forgets it then.
//
// Threads: an object is used by one thread at a time. On request threads
// that thread holds the process-wide lock, also around Invoke (the objects
// report ThreadingModel 0). The last ReleaseInstance off a request thread
// (the expiry thread ending a scope) runs the destructor and removes the
// instance scope on a stand-in request (objects/StandInRequest.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Text.h"
#include "objects/metaobj/MetaObjectHandler.h"
#include "objects/metaobj/ObjectIdentity.h"
#include "threads/Threads.h"

class TClassDef;
class TMethodDef;
class TZarvoFile;

class TZCFObject : public MetaObj::CMetaObjectHandler {
public:
    using Status = MetaObj::Status;

    enum State : uint32_t {
        kUnbound = 0,
        kClassBound = 1,
        kInstance = 2,
        kCallBegun = 3,
        kCallDone = 4,
    };

    // The loaders (ClassFileLoaders.h): the abstract base, the one of
    // request threads (search path "ZCFSearchPath", the request's document
    // cache) and the one of every other thread (the environment's class
    // search paths, files read from disk).
    class ClassFileLoader;
    class LoadFromQueryThread;
    class LoadManually;

    // One open call; the frames of an object form a stack through previous.
    struct CallFrame {
        TMethodDef* method = nullptr;
        uint32_t argumentCount = 0;
        // Not owned; null until SetArguments fills the slot.
        std::vector<MetaObj::CMetaObjectItem*> arguments;
        // MetaObj::CParamInfo::Direction of each parameter.
        std::vector<uint32_t> directions;
        uint32_t savedState = kUnbound;
        std::unique_ptr<CallFrame> previous;
    };

    TZCFObject();
    ~TZCFObject() override;
    TZCFObject(const TZCFObject&) = delete;
    TZCFObject& operator=(const TZCFObject&) = delete;

    // --- The handler interface ---
    Status CreateObject(const char* identity, MetaObj::CObjectContext* context) override;
    Status AddRef() override;
    Status ReleaseInstance() override;
    void* GetNativeObject() override { return this; }
    void FreeObjectInfo(MetaObj::CObjectInfo* info) override { delete info; }
    void FreePointerList(MetaObj::CPointerList* list) override { delete list; }
    void FreeRecord(MetaObj::CMetaObjectItem* item) override;
    void FreePointerList2(MetaObj::CPointerList* list) override { delete list; }
    void FreeParamInfo(MetaObj::CParamInfo* info) override { delete info; }
    void FreePointerList3(MetaObj::CPointerList* list) override { delete list; }
    void FreeMethodInfo(MetaObj::CMethodInfo* info) override { delete info; }
    void FreeTextList(MetaObj::CWideTextList* list) override { delete list; }
    Status Release() override REQUIRES(GetGlobalLock());
    bool IsCreatable(const char* identity) override;
    Status BindObject(const char* identity, uint32_t contextValue) override;
    Status BindClass(const char* identity) override;
    Status UnbindClass() override;
    Status GetMethodNames(MetaObj::CWideTextList*& names) override;
    // kStatusBadState when unbound, else the class's number of methods.
    uint32_t GetObjectFlags() override;
    Status GetMethodInfo(const CWideText& method, uint32_t mask, MetaObj::CMethodInfo*& info,
                         uint32_t callerValue) override;
    Status GetParamInfo(const CWideText& method, uint32_t index, uint32_t mask,
                        MetaObj::CParamInfo*& info, uint32_t callerValue) override;
    Status GetObjectInfo(MetaObj::CObjectInfo*& info, const char* identity,
                         bool withProperties) override;
    Status ResolveName(const CWideText& name, const char* identity, CWideText& resolved,
                       uint32_t flags) override;
    Status ResolveMethod(const CWideText& method, uint32_t kind,
                         const MetaObj::CPointerList* paramTypes, CWideText& resolved,
                         uint32_t flags) override;
    Status ResolveDataType(const CWideText& keyword, MetaObj::CTypeDesc& type,
                           uint32_t flags) override;
    Status BeginCall(const CWideText& method) override;
    Status SetArguments(const MetaObj::CItemList& arguments) override;
    Status SetReturnItem(const MetaObj::CTypeDesc& type) override;
    Status Invoke(MetaObj::CMethodInvokeStatus* status, MetaObj::CMetaObjectItem*& result) override;
    Status GetReturnedArgument(uint32_t index, MetaObj::CMetaObjectItem*& item) override;
    Status GetResults(MetaObj::CItemList*& results) override;
    // The references left; nothing happens without an open call.
    Status EndCall() override;
    bool IsCollection() override { return false; }
    Status OpenCollection() override { return MetaObj::kStatusNoCollection; }
    Status ResetCollection() override { return MetaObj::kStatusNoCollection; }
    Status GetCollectionItem(uint32_t, MetaObj::CMetaObjectItem*&, uint32_t) override
    {
        return MetaObj::kStatusNoCollection;
    }
    Status SelectCollectionItem(uint32_t) override { return MetaObj::kStatusNoCollection; }
    Status GetCollectionCount(uint32_t& count) override
    {
        count = 0;
        return MetaObj::kStatusNoCollection;
    }
    Status CloseCollection() override { return MetaObj::kStatusNoCollection; }
    // Always empty: the handler reports through the request's errors.
    const CWideText& GetErrorText() override { return m_message; }
    // The process's one description of this handler; it stays the
    // handler's and lives to the end of the process.
    MetaObj::CMetaObjectHandlerInfo* GetHandlerInfo() override;
    // Copies from into to; 0.
    virtual Status CopyWideText(const CWideText& from, CWideText& to);

    // --- Loading (ClassFileLoaders.cpp) ---

    // kStatusBadState unless unbound; kStatusNotFound (loader dropped) when
    // no candidate file holds the class; else 0 with the class bound.
    Status LoadClass();
    void UnloadClass();
    // The method of that name: "On_Create" and "On_Destroy" (exact case)
    // are the constructor and destructor; other names are looked up in the
    // class ignoring case. Null without a class.
    TMethodDef* FindMethod(const CWideText& name);

    // --- What the running call offers the request (InvokeClassMethod) ---

    uint32_t GetState() const { return m_state; }
    uint32_t GetReferenceCount() const { return m_refCount; }
    const CText& GetInstanceKey() const { return m_instanceKey; }
    const CText& GetIdentityText() const { return m_identityText; }
    TClassDef* GetClass() const { return m_class; }
    // The class file and its full name and directory; null and empty while
    // no class is bound.
    TZarvoFile* GetClassFile() const;
    const CText& GetClassFileName() const;
    const CText& GetClassFileDirectory() const;
    // The innermost open call's method; null without one.
    TMethodDef* GetCurrentMethod() const;
    uint32_t GetArgumentCount() const;
    // The call's argument at index, only while a call is open (states 3
    // and 4) and only when its direction lets it in (not Out), or out (not
    // In); null otherwise.
    MetaObj::CMetaObjectItem* GetInputArgument(uint32_t index) const;
    MetaObj::CMetaObjectItem* GetOutputArgument(uint32_t index) const;
    // Whether such an argument's item has exactly that name (letter case
    // counts).
    bool HasInputParameter(const CText& name) const;
    bool HasOutputParameter(const CText& name) const;

private:
    // Parses text into the identity (cleared for null).
    void SetIdentity(const char* text);
    void ClearIdentity();
    // Whether the environment's security callback lets the identity's
    // object be made; true without a callback.
    bool CreationAllowed(const char* text) const;
    // Runs the constructor or destructor without arguments or result.
    Status RunSpecialMethod(const char* name);
    // The Invoke of the interface, with the result pointer optional.
    Status InvokeMethod(MetaObj::CMethodInvokeStatus* status, MetaObj::CMetaObjectItem** result);
    MetaObj::CMetaObjectItem* ArgumentIf(uint32_t index, uint32_t refusedDirection) const;
    bool HasParameter(const CText& name, uint32_t refusedDirection) const;

    uint32_t m_state = kUnbound;
    uint32_t m_refCount = 0;
    CObjectIdentity m_identity;
    CWideText m_message;
    CText m_identityText;
    std::unique_ptr<ClassFileLoader> m_loader;
    // Lives in the loader's file.
    TClassDef* m_class = nullptr;
    CText m_instanceKey;
    std::unique_ptr<CallFrame> m_frame;
};
