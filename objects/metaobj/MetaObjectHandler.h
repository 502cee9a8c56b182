// The handler interface: how the server talks to a family of objects.
//
// A handler is served by code inside the server (a built-in registration)
// or by a handler library (HandlerRegistration.h). The server never touches
// a handler's objects: it calls one MetaObj::CMetaObjectHandler per bound
// object or class through the operations below, and asks a
// MetaObj::CMetaObjectHandlerInfo for the handler's names and services.
//
// Ownership: what a handler makes (records, lists, items) is given back to
// the same handler to be freed through its Free operations, because a
// handler library allocates from its own heap. A handler object deletes
// itself when Release answers kStatusReleased; the caller then forgets it.
//
// Everything here is header-only on purpose: a handler library derives from
// these classes without linking against the server.
//
// Threads: handler operations run on request threads under the
// process-wide lock, except Invoke on an object whose CObjectInfo says
// ThreadingModel 1, which runs with that lock given up; such a handler
// guards its own shared state.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "objects/metaobj/TypeDesc.h"
#include "objects/metaobj/WideText.h"

namespace MetaObj {

// The handler statuses every operation answers.
using Status = uint16_t;
inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusBadParameters = 1;
inline constexpr Status kStatusNoHandler = 2;
inline constexpr Status kStatusCannotCreate = 3;
inline constexpr Status kStatusCannotBind = 4;
inline constexpr Status kStatusIntrospection = 5;
inline constexpr Status kStatusBufferTooSmall = 6;
inline constexpr Status kStatusCallFailed = 7;
inline constexpr Status kStatusOutOfMemory = 8;
inline constexpr Status kStatusBadState = 9;
inline constexpr Status kStatusBadIdentity = 10;
inline constexpr Status kStatusNotFound = 11;
inline constexpr Status kStatusNoData = 12;
inline constexpr Status kStatusNoCollection = 13;
inline constexpr Status kStatusNotAllowed = 14;
inline constexpr Status kStatusReleased = 0xFFE0;
inline constexpr Status kStatusNotImplemented = 0xFFF0;
inline constexpr Status kStatusUnspecified = 0xFFFF;

// The feature bit of SupportsFeatures that means method invocation.
inline constexpr uint32_t kFeatureMethodInvocation = 0x2000;

// A loaded handler library, by number: 0 for a built-in handler. The
// loader (CMetaObjectServer) knows which library a number names.
using ModuleHandle = uint32_t;

class CMetaObjectItem;        // a value item
class CObjectContext;         // what CreateObject is handed
class CAddObjectInfo;         // a found-object record of ScanForObjects
class CMetaObjectHandlerInfo;

using CPointerList = std::list<void*>;
using CWideTextList = std::list<CWideText>;
using CItemList = std::list<CMetaObjectItem*>;
using CTextBufferList = std::list<char*>;
using CObjectRecordList = std::list<CAddObjectInfo*>;

class CMethodInvokeStatus {
public:
    virtual ~CMethodInvokeStatus() = default;

    // After a failed call: 1 the method is not implemented, else it failed.
    uint32_t status = 0;
    CWideText sourceText;
    CWideText messageText;
};

// Handed to the environment's object-security callback before an object
// is created.
class CMetaObjectSecurityInfo {
public:
    virtual ~CMetaObjectSecurityInfo() = default;

    CText handler;  // the handler's short name
    CText object;   // the object's path from its identity
};

// Field-mask bits of GetMethodInfo.
inline constexpr uint32_t kMethodInfoDescription = 0x1;
inline constexpr uint32_t kMethodInfoReturnType = 0x2;
inline constexpr uint32_t kMethodInfoParamCount = 0x4;
inline constexpr uint32_t kMethodInfoKind = 0x8;

class CMethodInfo {
public:
    virtual ~CMethodInfo() = default;

    uint32_t word = 0;
    uint32_t callerValue = 0;
    CWideText methodName;
    CWideText description;
    CTypeDesc returnType;
    uint32_t methodKind = 0;
    uint32_t paramCount = 0;
    CWideText extraText;
};

// Field-mask bits of GetParamInfo that clear the two flags.
inline constexpr uint32_t kParamInfoClearOptional = 0x8;
inline constexpr uint32_t kParamInfoClearVariant = 0x10;

class CParamInfo {
public:
    virtual ~CParamInfo() = default;

    enum Direction : uint32_t { kIn = 0, kOut = 1, kInOut = 2 };

    uint32_t word = 0;
    uint32_t callerValue = 0;
    CWideText methodName;
    uint32_t index = 0;
    CWideText name;
    CTypeDesc type;
    uint32_t direction = kIn;
    uint8_t optional = 0;
    uint8_t variant = 0;
};

class CObjectProperty {
public:
    virtual ~CObjectProperty() = default;

    CWideText name;
    uint32_t word1 = 1;
    CWideText value;
    uint32_t word2 = 0;
    uint8_t flag = 0;
};

// ThreadingModel 1: calls may run with the process-wide lock given up.
inline constexpr uint32_t kThreadingFree = 1;

class CObjectInfo {
public:
    virtual ~CObjectInfo() = default;

    uint32_t ThreadingModel = 2;
    CWideText objectText;
    uint8_t flag1 = 1;
    uint8_t flag2 = 0;
    CWideText secondText;
    uint8_t withProperties = 0;
    // Present when properties were asked for.
    std::unique_ptr<std::vector<std::unique_ptr<CObjectProperty>>> properties;
};

class CMetaObjectHandler {
public:
    virtual ~CMetaObjectHandler() = default;

    virtual Status CreateObject(const char* identity, CObjectContext* context) = 0;
    virtual Status AddRef() = 0;
    virtual Status ReleaseInstance() = 0;
    virtual void* GetNativeObject() = 0;
    virtual void FreeObjectInfo(CObjectInfo* info) = 0;
    virtual void FreePointerList(CPointerList* list) = 0;
    virtual void FreeRecord(CMetaObjectItem* item) = 0;
    virtual void FreePointerList2(CPointerList* list) = 0;
    virtual void FreeParamInfo(CParamInfo* info) = 0;
    virtual void FreePointerList3(CPointerList* list) = 0;
    virtual void FreeMethodInfo(CMethodInfo* info) = 0;
    virtual void FreeTextList(CWideTextList* list) = 0;
    virtual Status Release() = 0;
    virtual bool IsCreatable(const char* identity) = 0;
    virtual Status BindObject(const char* identity, uint32_t contextValue) = 0;
    virtual Status BindClass(const char* identity) = 0;
    virtual Status UnbindClass() = 0;
    virtual Status GetMethodNames(CWideTextList*& names) = 0;
    virtual uint32_t GetObjectFlags() = 0;
    virtual Status GetMethodInfo(const CWideText& method, uint32_t mask, CMethodInfo*& info,
                                 uint32_t callerValue) = 0;
    virtual Status GetParamInfo(const CWideText& method, uint32_t index, uint32_t mask,
                                CParamInfo*& info, uint32_t callerValue) = 0;
    virtual Status GetObjectInfo(CObjectInfo*& info, const char* identity, bool withProperties) = 0;
    virtual Status ResolveName(const CWideText& name, const char* identity, CWideText& resolved,
                               uint32_t flags) = 0;
    virtual Status ResolveMethod(const CWideText& method, uint32_t kind, const CPointerList* paramTypes,
                                 CWideText& resolved, uint32_t flags) = 0;
    virtual Status ResolveDataType(const CWideText& keyword, CTypeDesc& type, uint32_t flags) = 0;
    virtual Status BeginCall(const CWideText& method) = 0;
    virtual Status SetArguments(const CItemList& arguments) = 0;
    virtual Status SetReturnItem(const CTypeDesc& type) = 0;
    virtual Status Invoke(CMethodInvokeStatus* status, CMetaObjectItem*& result) = 0;
    virtual Status GetReturnedArgument(uint32_t index, CMetaObjectItem*& item) = 0;
    virtual Status GetResults(CItemList*& results) = 0;
    virtual Status EndCall() = 0;
    virtual bool IsCollection() = 0;
    virtual Status OpenCollection() = 0;
    virtual Status ResetCollection() = 0;
    virtual Status GetCollectionItem(uint32_t index, CMetaObjectItem*& item, uint32_t flags) = 0;
    virtual Status SelectCollectionItem(uint32_t index) = 0;
    virtual Status GetCollectionCount(uint32_t& count) = 0;
    virtual Status CloseCollection() = 0;
    virtual const CWideText& GetErrorText() = 0;
    virtual ModuleHandle GetModuleHandle() const { return m_module; }
    virtual void SetModuleHandle(ModuleHandle module) { m_module = module; }
    // Belongs to the handler and is only read by the caller.
    virtual CMetaObjectHandlerInfo* GetHandlerInfo() = 0;

private:
    ModuleHandle m_module = 0;
};

class CMetaObjectHandlerInfo {
public:
    virtual ~CMetaObjectHandlerInfo() = default;

    // Deletes the description with the heap of the code that made it.
    virtual void Destroy() { delete this; }
    virtual const char* GetName() = 0;
    virtual const char* GetShortName() = 0;
    virtual const char* GetDescription() = 0;
    virtual const char* GetAuxText1() = 0;
    virtual const char* GetAuxText2() = 0;
    virtual uint32_t GetAuxWord1() = 0;
    virtual uint32_t GetAuxWord2() = 0;
    // An interactive picker for development tools; the server never calls it.
    virtual Status BrowseForObject(uint32_t ownerWindow, CObjectRecordList*& found) = 0;
    // The objects found in a ";"-separated list of directories and files.
    virtual Status ScanForObjects(const char* places, CObjectRecordList*& found) = 0;
    virtual uint32_t GetAuxWord3() = 0;
    virtual Status SelectObject(uint32_t ownerWindow, CWideText& identity) = 0;
    virtual uint32_t GetAuxWord4() = 0;
    virtual void FreeList(CPointerList* list) = 0;
    virtual void FreeTextBufferList(CTextBufferList* list) = 0;
    virtual void FreeObjectList(CObjectRecordList* list) = 0;
    virtual ModuleHandle GetModuleHandle() const { return m_module; }
    virtual void SetModuleHandle(ModuleHandle module) { m_module = module; }
    virtual void SetClientValue(uint32_t value) { m_clientValue = value; }
    // The mask reduced to the bits the handler supports.
    virtual uint32_t SupportsFeatures(uint32_t mask) = 0;

    uint32_t GetClientValue() const { return m_clientValue; }

private:
    ModuleHandle m_module = 0;
    uint32_t m_clientValue = 0;
};

}  // namespace MetaObj
