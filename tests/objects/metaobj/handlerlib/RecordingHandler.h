#pragma once
// A handler that counts its uses and writes down every operation it is
// asked, so tests can follow what the object facade does to a handler
// object. Served by the recording handler library; the tests reach the
// journal of the library they loaded through its exported
// RecordingJournal.
//
// The handler object starts with one use; AddRef adds one, Release takes
// one and, at the last, deletes the object and answers kStatusReleased.
// Any operation can be made to answer a chosen status through the
// journal's answers. Like any handler library it links nothing of the
// server, so it only uses what the interface headers define inline.

#include <map>
#include <string>
#include <vector>

#include "TestHandler.h"

namespace testhandler {

struct Journal {
    std::vector<std::string> calls;
    // Status answered by the named operation instead of 0.
    std::map<std::string, Status> answers;
    int liveHandlers = 0;
    // Items are classes of the server, which the library does not link:
    // the test hands in how to delete one.
    void (*deleteItem)(CMetaObjectItem*) = nullptr;
    // When set, Invoke hands back an item made by it.
    CMetaObjectItem* (*makeResult)() = nullptr;
    // The feature bits the library's handler description grants.
    uint32_t features = 0;
    // When set, Invoke first hands it the arguments of the last
    // SetArguments (null when none) and its status record.
    void (*onInvoke)(const CItemList* arguments, CMethodInvokeStatus* status) = nullptr;
    const CItemList* arguments = nullptr;
    // The collection's size, and, when set, how its item at a position is
    // made: GetCollectionItem then hands out the item at the current
    // position (0 after OpenCollection, moved by SelectCollectionItem) and
    // moves on by one.
    uint32_t collectionCount = 3;
    CMetaObjectItem* (*makeCollectionItem)(uint32_t position) = nullptr;

    void Reset()
    {
        collectionCount = 3;
        makeCollectionItem = nullptr;
        calls.clear();
        answers.clear();
        makeResult = nullptr;
        features = 0;
        onInvoke = nullptr;
        arguments = nullptr;
    }
    Status Answer(const std::string& operation) const
    {
        const auto found = answers.find(operation);
        return found == answers.end() ? kStatusOk : found->second;
    }
};

class RecordingHandler : public CMetaObjectHandler {
public:
    explicit RecordingHandler(Journal& journal) : m_journal(journal), m_info("REC") { ++m_journal.liveHandlers; }
    ~RecordingHandler() override { --m_journal.liveHandlers; }

    Status CreateObject(const char* identity, CObjectContext*) override { return Note("CreateObject", identity); }
    Status AddRef() override
    {
        const Status status = Note("AddRef");
        if (status == kStatusOk)
            ++m_uses;
        return status;
    }
    Status ReleaseInstance() override { return Note("ReleaseInstance"); }
    void* GetNativeObject() override { return m_journal.answers.count("NoNative") ? nullptr : &m_native; }
    void FreeObjectInfo(CObjectInfo* info) override { Note("FreeObjectInfo"), delete info; }
    void FreePointerList(CPointerList* list) override { Note("FreePointerList"), delete list; }
    void FreeRecord(CMetaObjectItem* item) override;
    void FreePointerList2(CPointerList* list) override { Note("FreePointerList2"), delete list; }
    void FreeParamInfo(CParamInfo* info) override { Note("FreeParamInfo"), delete info; }
    void FreePointerList3(CPointerList* list) override { Note("FreePointerList3"), delete list; }
    void FreeMethodInfo(CMethodInfo* info) override { Note("FreeMethodInfo"), delete info; }
    void FreeTextList(CWideTextList* list) override { Note("FreeTextList"), delete list; }
    Status Release() override
    {
        m_journal.calls.push_back("Release");
        if (--m_uses > 0)
            return kStatusOk;
        delete this;
        return kStatusReleased;
    }
    bool IsCreatable(const char* identity) override { return Note("IsCreatable", identity) == kStatusOk; }
    Status BindObject(const char* identity, uint32_t value) override
    {
        return Note("BindObject", identity, std::to_string(value));
    }
    Status BindClass(const char* identity) override { return Note("BindClass", identity); }
    Status UnbindClass() override { return Note("UnbindClass"); }
    Status GetMethodNames(CWideTextList*& names) override
    {
        names = new CWideTextList();
        return Note("GetMethodNames");
    }
    uint32_t GetObjectFlags() override { return 0x42; }
    Status GetMethodInfo(const CWideText& method, uint32_t mask, CMethodInfo*& info, uint32_t value) override
    {
        info = new CMethodInfo();
        info->callerValue = value;
        return Note("GetMethodInfo", Narrow(method).c_str(), std::to_string(mask));
    }
    Status GetParamInfo(const CWideText& method, uint32_t index, uint32_t, CParamInfo*& info, uint32_t) override
    {
        info = new CParamInfo();
        info->index = index;
        return Note("GetParamInfo", Narrow(method).c_str(), std::to_string(index));
    }
    Status GetObjectInfo(CObjectInfo*& info, const char* identity, bool withProperties) override
    {
        info = new CObjectInfo();
        info->withProperties = withProperties;
        return Note("GetObjectInfo", identity, withProperties ? "1" : "0");
    }
    Status ResolveName(const CWideText&, const char* identity, CWideText&, uint32_t) override
    {
        return Note("ResolveName", identity);
    }
    Status ResolveMethod(const CWideText& method, uint32_t kind, const CPointerList*, CWideText&, uint32_t) override
    {
        return Note("ResolveMethod", Narrow(method).c_str(), std::to_string(kind));
    }
    Status ResolveDataType(const CWideText& keyword, CTypeDesc&, uint32_t) override
    {
        return Note("ResolveDataType", Narrow(keyword).c_str());
    }
    Status BeginCall(const CWideText& method) override { return Note("BeginCall", Narrow(method).c_str()); }
    Status SetArguments(const CItemList& arguments) override
    {
        m_journal.arguments = &arguments;
        return Note("SetArguments", std::to_string(arguments.size()).c_str());
    }
    Status SetReturnItem(const CTypeDesc& type) override
    {
        return Note("SetReturnItem", std::to_string(type.TypeCode).c_str());
    }
    Status Invoke(CMethodInvokeStatus* status, CMetaObjectItem*& result) override
    {
        if (m_journal.onInvoke != nullptr)
            m_journal.onInvoke(m_journal.arguments, status);
        result = m_journal.makeResult != nullptr ? m_journal.makeResult() : nullptr;
        return Note("Invoke");
    }
    Status GetReturnedArgument(uint32_t index, CMetaObjectItem*& item) override
    {
        item = nullptr;
        return Note("GetReturnedArgument", std::to_string(index).c_str());
    }
    Status GetResults(CItemList*& results) override
    {
        results = nullptr;
        return Note("GetResults");
    }
    Status EndCall() override { return Note("EndCall"); }
    bool IsCollection() override { return Note("IsCollection") == kStatusOk; }
    Status OpenCollection() override
    {
        m_position = 0;
        return Note("OpenCollection");
    }
    Status ResetCollection() override { return Note("ResetCollection"); }
    Status GetCollectionItem(uint32_t index, CMetaObjectItem*& item, uint32_t) override
    {
        item = nullptr;
        const Status status = Note("GetCollectionItem", std::to_string(index).c_str());
        if (status == kStatusOk && m_journal.makeCollectionItem != nullptr &&
            m_position < m_journal.collectionCount)
            item = m_journal.makeCollectionItem(m_position++);
        return status;
    }
    Status SelectCollectionItem(uint32_t index) override
    {
        const Status status = Note("SelectCollectionItem", std::to_string(index).c_str());
        if (status == kStatusOk)
            m_position = index;
        return status;
    }
    Status GetCollectionCount(uint32_t& count) override
    {
        count = m_journal.collectionCount;
        return Note("GetCollectionCount");
    }
    Status CloseCollection() override { return Note("CloseCollection"); }
    const CWideText& GetErrorText() override { return m_error; }
    CMetaObjectHandlerInfo* GetHandlerInfo() override { return &m_info; }

    int Uses() const { return m_uses; }

private:
    static std::string Narrow(const CWideText& text)
    {
        std::string narrow;
        for (const char16_t* c = text.GetWide(); c != nullptr && *c != 0; ++c)
            narrow.push_back(static_cast<char>(*c));
        return narrow;
    }
    // Writes "operation[ argument]..." down; the answer chosen for it.
    Status Note(const char* operation, const char* argument = nullptr, const std::string& more = std::string())
    {
        std::string line = operation;
        if (argument != nullptr)
            line += std::string(" ") + argument;
        if (!more.empty())
            line += " " + more;
        m_journal.calls.push_back(line);
        return m_journal.Answer(operation);
    }

    Journal& m_journal;
    int m_uses = 1;
    int m_native = 0;
    uint32_t m_position = 0;
    CWideText m_error;
    TestHandlerInfo m_info;
};

inline void RecordingHandler::FreeRecord(CMetaObjectItem* item)
{
    Note("FreeRecord");
    if (m_journal.deleteItem != nullptr)
        m_journal.deleteItem(item);
}

}  // namespace testhandler
