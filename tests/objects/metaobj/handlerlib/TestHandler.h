/*
 * Gives the handler interface and its description an implementation that does nothing useful but
 * is complete, so tests can create, register and release a handler with no object behind it.
 * Everything is defined inline, so including the header is enough. Operations that hand back a
 * pointer set it to null before they answer a failure, so a caller does not read an old value. The
 * two classes do not refer to each other: TestHandler answers no description, and a
 * TestHandlerInfo is made separately, as the recording handler and its library do.
 */
#pragma once
// A handler that serves no objects: every operation answers "not
// implemented", Release deletes it. Built into the test handler library and
// registered as a built-in by the tests, so both roads to a handler can be
// followed without the server linking anything of the library.

#include <cstring>

#include "objects/metaobj/MetaObjectHandler.h"

namespace testhandler {

using namespace MetaObj;

// Keeps no use count, so it has one owner, and the first Release ends it.
class TestHandler : public CMetaObjectHandler {
public:
    Status CreateObject(const char*, CObjectContext*) override { return kStatusNotImplemented; }
    Status AddRef() override { return kStatusBadState; }
    Status ReleaseInstance() override { return kStatusBadState; }
    void* GetNativeObject() override { return nullptr; }
    // The Free operations delete inside the handler's own code, so memory is given back by the
    // side that allocated it. This handler hands out none of these objects itself, and deleting
    // null does nothing.
    void FreeObjectInfo(CObjectInfo* info) override { delete info; }
    void FreePointerList(CPointerList* list) override { delete list; }
    // Left empty because items are classes of the server, which the library does not link, so they
    // cannot be deleted from here.
    void FreeRecord(CMetaObjectItem*) override {}
    void FreePointerList2(CPointerList* list) override { delete list; }
    void FreeParamInfo(CParamInfo* info) override { delete info; }
    void FreePointerList3(CPointerList* list) override { delete list; }
    void FreeMethodInfo(CMethodInfo* info) override { delete info; }
    void FreeTextList(CWideTextList* list) override { delete list; }
    Status Release() override
    {
        // Needs an object made with new. No member may be touched after this line, and
        // kStatusReleased tells the caller that its pointer is no longer valid.
        delete this;
        return kStatusReleased;
    }
    bool IsCreatable(const char*) override { return false; }
    Status BindObject(const char*, uint32_t) override { return kStatusNotImplemented; }
    Status BindClass(const char*) override { return kStatusNotImplemented; }
    Status UnbindClass() override { return kStatusNotImplemented; }
    Status GetMethodNames(CWideTextList*& names) override
    {
        names = nullptr;
        return kStatusNotImplemented;
    }
    uint32_t GetObjectFlags() override { return 0; }
    Status GetMethodInfo(const CWideText&, uint32_t, CMethodInfo*& info, uint32_t) override
    {
        // The two introspection queries answer kStatusIntrospection, so callers can tell them from
        // the operations that are simply not implemented.
        info = nullptr;
        return kStatusIntrospection;
    }
    Status GetParamInfo(const CWideText&, uint32_t, uint32_t, CParamInfo*& info, uint32_t) override
    {
        info = nullptr;
        return kStatusIntrospection;
    }
    Status GetObjectInfo(CObjectInfo*& info, const char*, bool) override
    {
        info = nullptr;
        return kStatusNotImplemented;
    }
    Status ResolveName(const CWideText&, const char*, CWideText&, uint32_t) override { return kStatusNotImplemented; }
    Status ResolveMethod(const CWideText&, uint32_t, const CPointerList*, CWideText&, uint32_t) override
    {
        return kStatusNotImplemented;
    }
    Status ResolveDataType(const CWideText&, CTypeDesc&, uint32_t) override { return kStatusNotImplemented; }
    // A method call already fails at its first step. The later steps answer kStatusBadState, or
    // kStatusBadParameters for a returned argument, to callers that go on regardless.
    Status BeginCall(const CWideText&) override { return kStatusCallFailed; }
    Status SetArguments(const CItemList&) override { return kStatusBadState; }
    Status SetReturnItem(const CTypeDesc&) override { return kStatusBadState; }
    Status Invoke(CMethodInvokeStatus*, CMetaObjectItem*& result) override
    {
        result = nullptr;
        return kStatusBadState;
    }
    Status GetReturnedArgument(uint32_t, CMetaObjectItem*& item) override
    {
        item = nullptr;
        return kStatusBadParameters;
    }
    Status GetResults(CItemList*& results) override
    {
        results = nullptr;
        return kStatusBadState;
    }
    Status EndCall() override { return kStatusBadState; }
    // Agrees with the operations below, which answer kStatusNoCollection, so a caller that asks
    // first does not reach them.
    bool IsCollection() override { return false; }
    Status OpenCollection() override { return kStatusNoCollection; }
    Status ResetCollection() override { return kStatusNoCollection; }
    Status GetCollectionItem(uint32_t, CMetaObjectItem*& item, uint32_t) override
    {
        item = nullptr;
        return kStatusNoCollection;
    }
    Status SelectCollectionItem(uint32_t) override { return kStatusNoCollection; }
    // Leaves the caller's count unwritten, so it may be read only after checking the status.
    Status GetCollectionCount(uint32_t&) override { return kStatusNoCollection; }
    Status CloseCollection() override { return kStatusNoCollection; }
    // Answers a reference to a member, valid only until Release deletes the handler.
    const CWideText& GetErrorText() override { return m_error; }
    CMetaObjectHandlerInfo* GetHandlerInfo() override { return nullptr; }

private:
    CWideText m_error;
};

// Describes a handler under a short name chosen by its maker, so the same class can stand for
// several handlers; the other texts and numbers are fixed.
class TestHandlerInfo : public CMetaObjectHandlerInfo {
public:
    // features: the bits SupportsFeatures grants.
    explicit TestHandlerInfo(const char* shortName, uint32_t features = 0) : m_features(features)
    {
        // Copies at most 9 characters and relies on the array being zeroed beforehand for the
        // terminator. "REC" is kept whole, while a name of 12 characters is cut to its first 9.
        // The name must not be null.
        std::strncpy(m_shortName, shortName, sizeof m_shortName - 1);
    }
    const char* GetName() override { return "Test Handler"; }
    const char* GetShortName() override { return m_shortName; }
    const char* GetDescription() override { return "A handler for the tests"; }
    const char* GetAuxText1() override { return "."; }
    const char* GetAuxText2() override { return "."; }
    uint32_t GetAuxWord1() override { return 0; }
    uint32_t GetAuxWord2() override { return 0; }
    Status BrowseForObject(uint32_t, CObjectRecordList*& found) override
    {
        // Both searches report no list together with the failure, so there is nothing for the
        // caller to pass to FreeObjectList.
        found = nullptr;
        return kStatusNotImplemented;
    }
    Status ScanForObjects(const char*, CObjectRecordList*& found) override
    {
        found = nullptr;
        return kStatusNotImplemented;
    }
    uint32_t GetAuxWord3() override { return 0; }
    Status SelectObject(uint32_t, CWideText&) override { return kStatusNotImplemented; }
    uint32_t GetAuxWord4() override { return 0; }
    void FreeList(CPointerList* list) override { delete list; }
    void FreeTextBufferList(CTextBufferList* list) override { delete list; }
    void FreeObjectList(CObjectRecordList* list) override { delete list; }
    // Answers the part of the asked bits that is granted: with features 3, a mask of 6 gives 2.
    // With the default of 0 nothing is supported.
    uint32_t SupportsFeatures(uint32_t mask) override { return mask & m_features; }

private:
    uint32_t m_features = 0;
    char m_shortName[10] = {};
};

}  // namespace testhandler
