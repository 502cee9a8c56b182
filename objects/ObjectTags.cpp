#include "objects/ObjectTags.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "objects/MethodCallTags.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/customtags/CustomTagTags.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/ItemVariables.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/script/ScriptTag.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

using MetaObj::CMetaObject;
using MetaObj::CMetaObjectItem;
using MetaObj::Status;

namespace {

// The most items one fetch of @OBJECTS asks the handler for.
constexpr uint32_t kItemBatch = 8;

constexpr char kNullObjectText[] = "NULL";

// Reports a failing handler status (mapped to -800..-821) with detail;
// answers whether it failed.
bool ReportStatus(TQueryThread* thread, Status status, const CText& detail) REQUIRES(GetGlobalLock())
{
    if (status == MetaObj::kStatusOk)
        return false;
    const uint32_t word = status;
    int16_t number = 0;
    MetaStatusToErrorNumber(&word, &number);
    thread->ReportError(number, &detail);
    return true;
}

// The attribute (by name, or by position when position is not 0), one pair
// of quotes removed, expanded in mode; empty when the tag lacks it.
void ReadAttribute(CTagIterator* tag, TQueryThread* thread, int32_t attribute, int32_t position, uint8_t mode,
                   CText& out) REQUIRES(GetGlobalLock())
{
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, &out, true)) {
        out.Empty();
        return;
    }
    thread->ExpandMetaTags(&out, kExpandToEnd, mode, false, false, false);
}

// The attribute as written, one pair of quotes removed, not expanded.
CText RawAttribute(CTagIterator* tag, int32_t attribute, int32_t position)
{
    CText value;
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, &value, true))
        value.Empty();
    return value;
}

// An open collection of a borrowed object, closed when it goes out of scope
// (also when a time-out unwinds a loop over it); a failing close is
// reported with the detail text.
class OpenCollection {
public:
    OpenCollection(CMetaObject& object, TQueryThread* thread, const CText& detail)
        : m_object(object), m_thread(thread), m_detail(detail)
    {
    }
    OpenCollection(const OpenCollection&) = delete;
    OpenCollection& operator=(const OpenCollection&) = delete;
    ~OpenCollection()
    {
        if (m_open)
            ReportStatus(m_thread, m_object.CloseCollection(), m_detail);
    }

    // -817 for an object without collection; the handler's error when it
    // refuses to open. True when open.
    bool Open() REQUIRES(GetGlobalLock())
    {
        if (!m_object.IsCollection()) {
            m_thread->ReportError(errnum::kNoOpenCollection, &m_detail);
            return false;
        }
        m_open = !ReportStatus(m_thread, m_object.OpenCollection(), m_detail);
        return m_open;
    }
    // The status reported (when failing) with the detail text; true when
    // it succeeded.
    bool Check(Status status) REQUIRES(GetGlobalLock()) { return !ReportStatus(m_thread, status, m_detail); }

private:
    CMetaObject& m_object;
    TQueryThread* m_thread;
    const CText& m_detail;
    bool m_open = false;
};

// An item fetched from an object, freed through it when the holder goes
// (also when a time-out unwinds the pass that uses it).
class HeldItem {
public:
    HeldItem(CMetaObject& object, CMetaObjectItem* item) : m_object(object), m_item(item) {}
    HeldItem(const HeldItem&) = delete;
    HeldItem& operator=(const HeldItem&) = delete;
    ~HeldItem()
    {
        if (m_item != nullptr)
            m_object.FreeRecord(m_item);
    }
    CMetaObjectItem* Get() const { return m_item; }

private:
    CMetaObject& m_object;
    CMetaObjectItem* m_item;
};

// "<@__REF name=NAME userref=KEY>" for a variable just stored under name
// and scope: the key is the request's key of the scope, or the scope text
// itself for any other scope.
CText ReferenceTo(TQueryThread* thread, const CText& name, const CText& scope) REQUIRES(GetGlobalLock())
{
    CText key;
    const int32_t scopeId = GetScopeId(scope.GetString(), name.GetString());
    if (scopeId == SCOPE_OTHER)
        key = scope;
    else
        thread->GetScopeKey(scopeId, key);
    CText reference("<@__REF name=");
    reference.AppendText(name).AppendString(" userref=").AppendText(key).AppendChar('>');
    return reference;
}

}  // namespace

bool CreateObjectTag(uint8_t mode, CText*, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    // Objects are made only by assignments, which name the variable that
    // will own them; a tag in plain text has no such variable.
    return mode == kExpandNormal;
}

bool AssignNewObject(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread, const CText& name,
                     const CText& scope, const VariableAttributes*)
{
    if (out != nullptr)
        out->Empty();
    if (name.IsEmpty())
        return false;
    TCreateObjectParams params;
    ReadAttribute(valueTag, thread, kAttrTYPE, 1, mode, params.ObjectType);
    ReadAttribute(valueTag, thread, kAttrOBJECTID, 2, mode, params.ObjectName);
    ReadAttribute(valueTag, thread, kAttrINITSTRING, 0, mode, params.InitString);
    ReadAttribute(valueTag, thread, kAttrEXPIRYURL, 0, mode, params.ExpiryUrl);
    ReadAttribute(valueTag, thread, kAttrUSER, 0, mode, params.UserName);
    ReadAttribute(valueTag, thread, kAttrPASSWORD, 0, mode, params.Password);
    if (params.ObjectName.IsEmpty()) {
        thread->ReportError(errnum::kObjectIdentity, &name);
        return false;
    }
    params.ObjectType.ToUpper();
    CMetaObject* object = nullptr;
    try {
        object = CreateMetaObject(name, scope, params, thread);
    } catch (const std::exception&) {
        object = nullptr;
    }
    if (object == nullptr) {
        thread->ReportError(errnum::kObjectCreate, &params.ObjectName);
        return false;
    }
    return true;
}

bool AssignNullObject(uint8_t, CText* out, CTagIterator*, TQueryThread* thread, const CText& name,
                      const CText& scope, const VariableAttributes* attributes)
{
    if (out != nullptr)
        out->Empty();
    if (thread->Server()->SetVariableData(thread, name, scope, kNullObjectText, 4, attributes, VAR_NULL_OBJECT) !=
        0)
        return false;
    if (out != nullptr)
        *out = ReferenceTo(thread, name, scope);
    return true;
}

bool NullObjectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool* referencesAsText, bool*,
                   TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    if (thread->Server() == nullptr)
        return false;
    const CText name = thread->MakeTempVariableName();
    if (!AssignNullObject(mode, out, tag, thread, name, CText("local"), nullptr)) {
        const CText detail("NULL object couldn't be created.");
        thread->ReportError(errnum::kObjectCreate, &detail);
        return false;
    }
    if (*referencesAsText && IsVariableReference(*out)) {
        thread->WriteVariableAsText(tag, name, thread->localKey, out);
        *htmlEncode = false;
    }
    return true;
}

bool IsNullObjectTag(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    out->AssignString("0");
    if (thread->Server() == nullptr)
        return true;
    CText name = RawAttribute(tag, kAttrOBJECT, 1);
    CText scope = RawAttribute(tag, kAttrSCOPE, 2);
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    if (thread->Server()->FindVariable(thread, name, scope, copy, store) == 0 && copy != nullptr &&
        (copy->GetFlags() & VAR_NULL_OBJECT) != 0)
        out->AssignString("1");
    return true;
}

bool NumObjectsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
                   TQueryThread* thread)
{
    out->AssignString("0");
    CText name, scope;
    ReadAttribute(tag, thread, kAttrOBJECT, 1, mode, name);
    ReadAttribute(tag, thread, kAttrSCOPE, 0, mode, scope);
    CMetaObject* object = FindObjectVariable(name, scope, thread);
    if (object == nullptr)
        return true;
    {
        OpenCollection collection(*object, thread, name);
        if (!collection.Open())
            return false;
        uint32_t count = 0;
        if (collection.Check(object->GetCollectionCount(count))) {
            out->Empty();
            out->AppendLong(static_cast<int32_t>(count));
        }
    }
    *htmlEncode = false;
    return true;
}

CMetaObjectItem* GetCollectionItemAt(TQueryThread* thread, const CText& name, const CText& scope,
                                     const CText& number, CMetaObject** objectOut)
{
    *objectOut = nullptr;
    if (number.IsEmpty())
        return nullptr;
    const int32_t n = ReadDecimalOr(number, 0);
    CMetaObject* object = FindObjectVariable(name, scope, thread);
    if (object == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &name);
        return nullptr;
    }
    *objectOut = object;
    OpenCollection collection(*object, thread, name);
    if (!collection.Open())
        return nullptr;
    uint32_t count = 0;
    if (!collection.Check(object->GetCollectionCount(count)))
        return nullptr;
    if (n > 0 && static_cast<uint32_t>(n) > count)
        return nullptr;
    // Item 0 (or a negative number) is asked for as it stands, and the
    // handler answers for it.
    if (!collection.Check(object->SelectCollectionItem(static_cast<uint32_t>(n) - 1u)))
        return nullptr;
    CMetaObjectItem* item = nullptr;
    if (!collection.Check(object->GetCollectionItem(1, item, 0)) && item != nullptr) {
        object->FreeRecord(item);
        item = nullptr;
    }
    return item;
}

bool ObjectAtTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
                 TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText name, scope, number;
    ReadAttribute(tag, thread, kAttrOBJECT, 1, kExpandNormal, name);
    ReadAttribute(tag, thread, kAttrSCOPE, 0, kExpandNormal, scope);
    ReadAttribute(tag, thread, kAttrNUM, 0, kExpandNormal, number);
    CMetaObject* object = nullptr;
    CMetaObjectItem* item = GetCollectionItemAt(thread, name, scope, number, &object);
    if (item == nullptr)
        return thread->GetErrorCount() == 0;
    CWideText text;
    item->GetText(text);
    out->AssignString(text.GetNarrow() != nullptr ? text.GetNarrow() : "");
    object->FreeRecord(item);
    *htmlEncode = false;
    return true;
}

bool AssignCollectionItem(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                          const CText& name, const CText& scope, const VariableAttributes* attributes)
{
    if (out != nullptr)
        out->Empty();
    CText object, objectScope, number;
    ReadAttribute(valueTag, thread, kAttrOBJECT, 1, mode, object);
    ReadAttribute(valueTag, thread, kAttrSCOPE, 0, mode, objectScope);
    ReadAttribute(valueTag, thread, kAttrNUM, 0, mode, number);
    CMetaObject* holder = nullptr;
    CMetaObjectItem* item = GetCollectionItemAt(thread, object, objectScope, number, &holder);
    if (item == nullptr)
        return false;
    // Storing the item may replace the variable that owns holder (an item
    // assigned to the object's own variable); a facade holding a use of
    // the handler object keeps it there to take the item back.
    CMetaObject owner;
    if (ReportStatus(thread, owner.ShareHandler(*holder), object)) {
        holder->FreeRecord(item);
        return false;
    }
    const int32_t stored = AssignMetaItemToVariable(*item, thread, name, scope, attributes);
    owner.FreeRecord(item);
    if (stored != 0) {
        thread->ReportError(stored, &object);
        return false;
    }
    return true;
}

bool ObjectsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool* referencesAsText, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    const bool wasInLoop = thread->IsInTagLoop();
    out->Empty();
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;

    CText name, scope, itemName, itemScope;
    ReadAttribute(tag, thread, kAttrOBJECT, 1, kExpandNormal, name);
    ReadAttribute(tag, thread, kAttrSCOPE, 0, kExpandNormal, scope);
    ReadAttribute(tag, thread, kAttrITEMVAR, 2, kExpandNormal, itemName);
    ReadAttribute(tag, thread, kAttrITEMSCOPE, 0, kExpandNormal, itemScope);
    const int64_t start = ReadDecimalOr(RawAttribute(tag, kAttrSTART, 0), 0);
    const int64_t stop = ReadDecimalOr(RawAttribute(tag, kAttrSTOP, 0), 0);

    CMetaObject* found = FindObjectVariable(name, scope, thread);
    if (found == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &name);
        return false;
    }
    // The variable that owns the object may go while the loop runs: the
    // item variable may be that very variable, a pass may assign or purge
    // it, and a yield lets other requests and the expiry thread in. The
    // loop therefore works on a facade of its own that holds a use of the
    // handler object until the collection is closed. (A facade left
    // without a handler holds no collection and is refused below.)
    CMetaObject object;
    object.ShareHandler(*found);
    {
        OpenCollection collection(object, thread, name);
        if (!collection.Open())
            return false;
        uint32_t total = 0;
        if (collection.Check(object.GetCollectionCount(total))) {
            // The mark lets @BREAK and @CONTINUE act in the body; it is put
            // back (also on a time-out) only by the loop that set it.
            struct LoopMark {
                TQueryThread* thread;
                bool set;
                ~LoopMark()
                {
                    if (set)
                        thread->SetInTagLoop(false);
                }
            } mark{thread, !wasInLoop};
            thread->SetInTagLoop(true);

            int64_t count = total;
            if (stop != 0 && stop < count)
                count = stop;
            bool selected = true;
            if (start > 1) {
                selected = collection.Check(object.SelectCollectionItem(static_cast<uint32_t>(start - 1)));
                count = count + 1 - start;
            }
            uint32_t batch = kItemBatch;
            CText pass;
            for (int64_t delivered = 0; selected && delivered < count;) {
                batch = static_cast<uint32_t>(std::min<int64_t>(batch, count - delivered));
                thread->CheckPoint();
                // The handler hands out one item per fetch.
                CMetaObjectItem* fetched = nullptr;
                const Status status = object.GetCollectionItem(batch, fetched, 0);
                const HeldItem item(object, fetched);
                if (!collection.Check(status) || item.Get() == nullptr)
                    break;
                ++delivered;
                AssignMetaItemToVariable(*item.Get(), thread, itemName, itemScope);
                pass = body;
                thread->ExpandMetaTags(&pass, kExpandToEnd, kExpandNormal, *htmlEncode, *referencesAsText,
                                       false);
                out->AppendText(pass);
                // @BREAK and @CONTINUE cut only the rest of their own pass;
                // left set, they would cut the next pass and the text after
                // the loop as well.
                thread->breakRequested = false;
                thread->continueRequested = false;
            }
        }
    }
    *htmlEncode = false;
    return true;
}

bool MetaObjectHandlersTag(uint8_t, CText* out, CTagIterator* tag, bool* htmlEncode,
                           bool* referencesAsText, bool*, TQueryThread* thread)
{
    std::vector<std::array<std::string, 3>> rows{{"Name", "Type", "Path"}};
    MetaObj::CMetaObjectHandlerEnum handlers;
    for (const MetaObj::CMetaObjectHandlerEnumInfo* info = handlers.First(false); info != nullptr;
         info = handlers.Next())
        rows.push_back({info->name, info->shortName, info->serverPath});

    Array table("", "", nullptr, static_cast<int32_t>(rows.size()) - 1, 3);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int32_t c = 1; c <= 3; ++c) {
            const std::string& text = rows[r][static_cast<size_t>(c - 1)];
            table.SetCellData(static_cast<int32_t>(r), c, text.data(),
                              static_cast<uint32_t>(text.size()));
        }
    return StoreArrayResult(thread, tag, table, out, htmlEncode, *referencesAsText);
}

namespace {

// <@ASSIGN ... VALUE=<@CALLMETHOD ...>>: the method's result is the value.
bool AssignMethodResult(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                        const CText& name, const CText& scope, const VariableAttributes* attributes)
    REQUIRES(GetGlobalLock())
{
    return CallObjectMethod(mode, out, valueTag, thread, name, scope, true, attributes);
}

}  // namespace

void RegisterObjectTags()
{
    RegisterTagHandler(kTagSCRIPT, ScriptTag);
    RegisterTagHandler(kTagMETAOBJECTHANDLERS, MetaObjectHandlersTag);
    RegisterTagHandler(kTagOBJECTS, ObjectsTag);
    RegisterTagHandler(kTagNULLOBJECT, NullObjectTag);
    RegisterTagHandler(kTagISNULLOBJECT, IsNullObjectTag);
    RegisterTagHandler(kTagCREATEOBJECT, CreateObjectTag);
    RegisterTagHandler(kTagNUMOBJECTS, NumObjectsTag);
    RegisterTagHandler(kTagOBJECTAT, ObjectAtTag);
    RegisterTagHandler(kTagCALLMETHOD, CallMethodTag);
    RegisterTagHandler(kTagVARPARAM, VarParamTag);
    RegisterTagHandler(kTagRELOADCUSTOMTAGS, ReloadCustomTags);
    RegisterTagHandler(kTagCUSTOMTAGS, CustomTagsTag);
    RegisterAssignmentForm(kTagCREATEOBJECT, AssignNewObject);
    RegisterAssignmentForm(kTagOBJECTAT, AssignCollectionItem);
    RegisterAssignmentForm(kTagNULLOBJECT, AssignNullObject);
    RegisterAssignmentForm(kTagCALLMETHOD, AssignMethodResult);
    RegisterCustomTagDispatch(DispatchCustomTag);
}
