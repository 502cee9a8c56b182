// TZCFObject: instances, calls and the description records of the
// class-file handler. Loading is in ClassFileLoaders.cpp.
#include "objects/classfiles/ZCFObject.h"

#include <functional>
#include <iterator>
#include <new>
#include <string_view>

#include "appfiles/ClassDef.h"
#include "objects/StandInRequest.h"
#include "objects/classfiles/ClassFileLoaders.h"
#include "objects/classfiles/ZCFEntryPoints.h"
#include "objects/classfiles/ZCFObjectInfo.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/ObjectContext.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/UniqueKeys.h"
#include "variables/VariableLookup.h"

using namespace MetaObj;

namespace {

constexpr char kInstanceScope[] = "instance";

TQueryThread* CurrentRequest() { return dynamic_cast<TQueryThread*>(TThread::Current()); }

// The type a class file's data type is reported as; false above 4.
bool TypeOfDataType(uint32_t dataType, bool forParameter, CTypeDesc& type)
{
    // The data type is used directly as the row index, so the rows must keep their order: 0 is
    // "Any", 1 is "Text", 4 is "DOM".
    static const struct {
        uint32_t parameterCode;
        const char* description;
        const char* nativeType;
    } kTypes[] = {
        {kTypeVoid, "Any", "_ANY"},
        {kTypeString, "Text", "_STR"},
        {kTypeVoid, "Array", "_ARR"},
        {kTypeVoid, "Object Reference", "_OBJ"},
        {kTypeVoid, "DOM", "_DOM"},
    };
    if (dataType >= std::size(kTypes))
        return false;
    // The code differs just for row 1: for a parameter, data type 1 gives kTypeString with "Text"
    // and "_STR", otherwise kTypeVoid with the same two texts. A data type of 5 has already been
    // refused, with type left untouched.
    const auto& row = kTypes[dataType];
    type = CTypeDesc(forParameter ? row.parameterCode : kTypeVoid,
                     CWideText::ConstructFromNarrow(row.description),
                     CWideText::ConstructFromNarrow(row.nativeType));
    return true;
}

// Runs work with the request's instance key standing for key.
template <class Work>
void WithInstanceKey(TQueryThread* thread, const CText& key, Work work)
{
    // The old key is put back afterwards because the request may itself be running a method of
    // another instance, which relies on the same field.
    const CText saved(thread->instanceKey);
    thread->instanceKey = key;
    work();
    thread->instanceKey = saved;
}

CObjectProperty* NewProperty(const char* name, const CText& value)
{
    auto* property = new CObjectProperty;
    property->name.AssignNarrow(name);
    property->value.AssignNarrow(value.GetString());
    property->flag = 1;
    return property;
}

}  // namespace

TZCFObject::TZCFObject() = default;

// Defined here, where ClassFileLoaders.h has made the loader type complete; code that sees just
// its forward declaration could not destroy the loader m_loader owns.
TZCFObject::~TZCFObject() = default;

// ----- Identity and security -----

void TZCFObject::SetIdentity(const char* text)
{
    m_identityText.AssignString(text);
    m_identity.Clear();
    if (text != nullptr)
        m_identity.SetText(text);
}

void TZCFObject::ClearIdentity()
{
    m_identityText.Empty();
    m_identity.Clear();
}

bool TZCFObject::CreationAllowed(const char* text) const
{
    // CreateObject asks this before it sets the identity or loads a file, so a refusal leaves the
    // object unchanged and unbound. Without a callback in the handler's environment creation is
    // allowed. The callback is told the handler's short name and the file path, not the class
    // name.
    const ObjectSecurityCallback callback = ZCFSecurityCallback();
    if (callback == nullptr)
        return true;
    const CObjectIdentity identity(text);
    CMetaObjectSecurityInfo info;
    info.handler = kClassFileHandlerShortName;
    info.object = identity.GetPath();
    return callback(&info);
}

// ----- Instances -----

MetaObj::Status TZCFObject::CreateObject(const char* identity, CObjectContext* context)
{
    if (m_state != kUnbound)
        return kStatusBadState;
    TQueryApplication* app = g_QueryApplication;
    if (app == nullptr)
        return kStatusCannotCreate;
    if (!CreationAllowed(identity))
        return kStatusNotAllowed;
    SetIdentity(identity);
    if (!m_identity.IsComplete())
        return kStatusBadIdentity;
    const Status loaded = LoadClass();
    if (loaded != kStatusOk)
        return loaded;

    CText unique;
    // The key names the instance's own variable scope. It has to exist before the timeout is
    // stored under it below, and a living instance keeps it until ReleaseInstance has purged that
    // scope.
    GenerateUniqueKey(unique);
    m_instanceKey = "__";
    m_instanceKey.AppendText(unique);
    // The instance's variables live as long as the instance, however idle.
    const CText name(kVariableTimeoutName);
    const CText zero("0");
    if (TQueryThread* request = CurrentRequest()) {
        WithInstanceKey(request, m_instanceKey, [&] {
            // The lock is taken once more: the request holds it unless it
            // gave it up around a call to this object.
            GlobalLockHolder hold;
            app->SetVariableText(request, name, CText(kInstanceScope), zero);
        });
    } else {
        // Off any request (a handler used in-process) nobody holds the lock.
        GlobalLockHolder hold;
        // Without a request there is no instanceKey to lend, so the value goes into the store
        // directly under the instance's key, and the key's timeout is set beside it.
        app->expiringStore.SetScalarData(nullptr, kVariableTimeoutName, m_instanceKey.GetString(),
                                         "0", 1, 0, nullptr);
        app->expiringStore.SetKeyTimeout(m_instanceKey.GetString(), 0);
    }
    // BeginCall refuses an unbound object, so the state and the first reference must be in place
    // before On_Create can run. Up to here each early return for a fresh object leaves it
    // kUnbound, and CreateObject may be called on it again.
    m_state = kInstance;
    m_refCount = 1;

    // FindMethod answers On_Create from the class definition itself, without a search, so what can
    // fail here is the allocation of the call frame.
    if (BeginCall(CWideText::ConstructFromNarrow("On_Create")) != kStatusOk) {
        m_instanceKey.Empty();
        UnloadClass();
        m_state = kUnbound;
        m_refCount = 0;
        return kStatusCannotCreate;
    }
    // What the constructor did does not decide whether the object exists.
    CMethodInvokeStatus status;
    // No result slot is passed, since nobody receives a constructor's return value. EndCall must
    // follow whatever the outcome, or the object would stay in the call state with one reference
    // too many.
    InvokeMethod(&status, nullptr);
    EndCall();
    if (context != nullptr) {
        context->State = 1;
        context->NativeObject = this;
    }
    return kStatusOk;
}

MetaObj::Status TZCFObject::AddRef()
{
    if (m_state == kUnbound || m_state == kClassBound)
        return kStatusBadState;
    ++m_refCount;
    return kStatusOk;
}

MetaObj::Status TZCFObject::ReleaseInstance()
{
    if (m_state == kUnbound || m_state == kClassBound)
        return kStatusBadState;
    // An open call holds a reference too, taken in BeginCall. With one call open and a count of 2,
    // this release leaves 1 and the instance lives on.
    if (m_refCount > 0)
        --m_refCount;
    if (m_refCount > 0)
        return kStatusOk;

    // The last reference: open calls are abandoned, the destructor runs.
    while (m_state == kCallBegun || m_state == kCallDone)
        EndCall();
    Status result = kStatusUnspecified;
    TQueryApplication* app = g_QueryApplication;
    // The destructor's actions and the instance scope's removal need a
    // request; released off one (the expiry thread ending a scope), the
    // object gets a stand-in.
    const std::function<void(TQueryThread&)> destroy = [&](TQueryThread& request) {
        // The count is 0 here; BeginCall raises it to 1 and EndCall lowers it to 0 again. EndCall
        // just counts down and does not itself release the instance, so ending the destructor's
        // call starts no second release.
        if (BeginCall(CWideText::ConstructFromNarrow("On_Destroy")) == kStatusOk) {
            CMethodInvokeStatus status;
            InvokeMethod(&status, nullptr);
            EndCall();
            result = kStatusReleased;
        }
        WithInstanceKey(&request, m_instanceKey, [&] {
            // Reached through the handler interface, maybe with the lock
            // given up around a call to this object.
            GlobalLockHolder hold;
            app->PurgeVariable(&request, CText(), CText(kInstanceScope));
        });
    };
    if (TQueryThread* request = app != nullptr ? CurrentRequest() : nullptr) {
        destroy(*request);
    } else if (!RunOnStandInRequest(app, destroy) &&
               BeginCall(CWideText::ConstructFromNarrow("On_Destroy")) == kStatusOk) {
        // No server, or no stand-in: the call is begun and ended, but no
        // action can run.
        EndCall();
        result = kStatusReleased;
    }
    // The key is emptied only now because the purge above works through it. The class is unloaded
    // after On_Destroy because the method's definition lives in the class file.
    m_instanceKey.Empty();
    UnloadClass();
    ClearIdentity();
    m_state = kUnbound;
    return result;
}

MetaObj::Status TZCFObject::Release()
{
    if (m_state == kClassBound) {
        UnbindClass();
    } else if (m_state != kUnbound) {
        const Status released = ReleaseInstance();
        if (m_state != kUnbound)
            return released;
    }
    // The object must have come from new, as in ZCFGetHandlerObject, and the caller must not touch
    // it after this answer. IsCreatable's probe lives on the stack, which is why it is unbound
    // with UnbindClass and not released.
    delete this;
    return kStatusReleased;
}

bool TZCFObject::IsCreatable(const char* identity)
{
    // Loading the class is the whole test: no instance is made and On_Create does not run. A
    // separate probe is used so that the object being asked keeps its own state and class.
    TZCFObject probe;
    if (probe.BindClass(identity) != kStatusOk || probe.m_state != kClassBound)
        return false;
    probe.UnbindClass();
    return true;
}

MetaObj::Status TZCFObject::BindObject(const char* identity, uint32_t)
{
    return BindClass(identity);
}

MetaObj::Status TZCFObject::BindClass(const char* identity)
{
    // An object that is already bound answers kStatusOk without looking at the new identity, so
    // the first class stays. To bind another one, UnbindClass has to come first.
    if (m_state != kUnbound)
        return kStatusOk;
    SetIdentity(identity);
    if (!m_identity.IsComplete())
        return kStatusBadIdentity;
    const Status loaded = LoadClass();
    if (loaded == kStatusOk)
        m_state = kClassBound;
    return loaded;
}

MetaObj::Status TZCFObject::UnbindClass()
{
    if (m_state == kUnbound)
        return kStatusBadState;
    // An instance is left alone, because its class must stay loaded for its calls and for
    // On_Destroy; kStatusOk here means that nothing was done.
    if (m_state != kClassBound)
        return kStatusOk;
    UnloadClass();
    ClearIdentity();
    m_state = kUnbound;
    return kStatusOk;
}

// ----- Description records -----

MetaObj::Status TZCFObject::GetMethodNames(CWideTextList*& names)
{
    if (m_class == nullptr)
        return kStatusBadState;
    names = new (std::nothrow) CWideTextList;
    if (names == nullptr)
        return kStatusOutOfMemory;
    for (const TMethodDef& method : m_class->Methods)
        names->push_back(CWideText::ConstructFromNarrow(method.Name.GetString()));
    return kStatusOk;
}

uint32_t TZCFObject::GetObjectFlags()
{
    if (m_class == nullptr)
        return kStatusBadState;
    return static_cast<uint32_t>(m_class->Methods.size());
}

MetaObj::Status TZCFObject::GetMethodInfo(const CWideText& method, uint32_t mask,
                                          CMethodInfo*& info, uint32_t callerValue)
{
    if (m_class == nullptr)
        return kStatusBadState;
    TMethodDef* found = FindMethod(method);
    if (found == nullptr)
        return kStatusIntrospection;
    // The unique_ptr frees the record when a later step returns early. info is set at the very
    // end, so a failed call leaves it as it was.
    auto record = std::unique_ptr<CMethodInfo>(new (std::nothrow) CMethodInfo);
    if (record == nullptr)
        return kStatusOutOfMemory;
    record->callerValue = callerValue;
    record->methodName = method;
    if (mask & kMethodInfoDescription)
        record->description.AssignNarrow(found->Name.GetString());
    if (mask & kMethodInfoReturnType) {
        // A method with UseReturnValue is reported with the text type and its parameter code.
        // Otherwise the declared type supplies the two texts, and the code is kTypeVoid whatever
        // the type.
        if (found->UseReturnValue)
            TypeOfDataType(kDataTypeText, true, record->returnType);
        else if (!TypeOfDataType(found->ReturnValueType, false, record->returnType))
            return kStatusIntrospection;
    }
    if (mask & kMethodInfoParamCount)
        record->paramCount = found->GetParameterCount();
    if (mask & kMethodInfoKind)
        record->methodKind = 0;
    info = record.release();
    return kStatusOk;
}

MetaObj::Status TZCFObject::GetParamInfo(const CWideText& method, uint32_t index, uint32_t mask,
                                         CParamInfo*& info, uint32_t callerValue)
{
    if (m_class == nullptr)
        return kStatusBadState;
    TMethodDef* found = FindMethod(method);
    TParameterDef* parameter = found != nullptr ? found->GetParameter(index) : nullptr;
    if (parameter == nullptr)
        return kStatusIntrospection;
    auto record = std::unique_ptr<CParamInfo>(new (std::nothrow) CParamInfo);
    if (record == nullptr)
        return kStatusOutOfMemory;
    record->callerValue = callerValue;
    record->methodName = method;
    record->index = index;
    if ((mask & 0x1) && !TypeOfDataType(parameter->DataType, true, record->type))
        return kStatusIntrospection;
    if (mask & 0x2)
        record->name.AssignNarrow(parameter->Name.GetString());
    if (mask & 0x4) {
        if (parameter->Direction > CParamInfo::kInOut)
            return kStatusIntrospection;
        record->direction = parameter->Direction;
    }
    if (mask & kParamInfoClearOptional)
        record->optional = 0;
    if (mask & kParamInfoClearVariant)
        record->variant = 0;
    info = record.release();
    return kStatusOk;
}

MetaObj::Status TZCFObject::GetObjectInfo(CObjectInfo*& info, const char*, bool withProperties)
{
    auto* record = new CObjectInfo;
    // Calls keep the process-wide lock: methods run as the request's actions.
    record->ThreadingModel = 0;
    if (m_loader != nullptr)
        record->objectText.AssignNarrow(m_loader->GetCandidatePath().GetString());
    record->flag1 = 1;
    record->withProperties = withProperties ? 1 : 0;
    if (withProperties && m_class != nullptr) {
        record->properties = std::make_unique<std::vector<std::unique_ptr<CObjectProperty>>>();
        CText count;
        record->properties->emplace_back(NewProperty("Zarvo Class", m_class->Name));
        count.AssignULong(static_cast<uint32_t>(m_class->Methods.size()));
        record->properties->emplace_back(NewProperty("Method Count", count));
        count.AssignULong(static_cast<uint32_t>(m_class->Variables.size()));
        record->properties->emplace_back(NewProperty("Variable Count", count));
    }
    info = record;
    return kStatusOk;
}

MetaObj::Status TZCFObject::ResolveName(const CWideText& name, const char*, CWideText& resolved,
                                        uint32_t)
{
    resolved = name;
    return kStatusOk;
}

MetaObj::Status TZCFObject::ResolveMethod(const CWideText& method, uint32_t, const CPointerList*,
                                          CWideText& resolved, uint32_t)
{
    resolved = method;
    return kStatusOk;
}

MetaObj::Status TZCFObject::ResolveDataType(const CWideText&, CTypeDesc&, uint32_t)
{
    return kStatusNotImplemented;
}

MetaObj::Status TZCFObject::CopyWideText(const CWideText& from, CWideText& to)
{
    to = from;
    return kStatusOk;
}

CMetaObjectHandlerInfo* TZCFObject::GetHandlerInfo()
{
    // Made once and shared by all objects, so the caller must not delete it; ZCFGetHandlerInfo, by
    // contrast, makes a new one on each call.
    static auto* const shared = new TZCFObjectInfo;
    return shared;
}

// ----- Calls -----

MetaObj::Status TZCFObject::BeginCall(const CWideText& method)
{
    if (m_state == kUnbound || m_state == kClassBound)
        return kStatusBadState;
    TMethodDef* found = FindMethod(method);
    if (found == nullptr)
        return kStatusCallFailed;
    auto frame = std::unique_ptr<CallFrame>(new (std::nothrow) CallFrame);
    if (frame == nullptr)
        return kStatusOutOfMemory;
    frame->method = found;
    frame->argumentCount = found->GetParameterCount();
    // The slots start out null, and InvokeMethod refuses the call while one of them is null. A
    // method with parameters therefore needs SetArguments first; one without parameters can be
    // invoked at once.
    frame->arguments.assign(frame->argumentCount, nullptr);
    for (const TParameterDef& parameter : found->Parameters)
        frame->directions.push_back(parameter.Direction);
    // Calls nest, and each frame keeps the state it interrupted. A call made on this object from
    // its own running method saves kCallBegun, and EndCall brings that back, so the outer call
    // goes on as before. The current frame must move into previous before m_frame is replaced, or
    // the outer call would be lost.
    frame->savedState = m_state;
    frame->previous = std::move(m_frame);
    m_frame = std::move(frame);
    ++m_refCount;
    m_state = kCallBegun;
    return kStatusOk;
}

MetaObj::Status TZCFObject::SetArguments(const CItemList& arguments)
{
    if (m_state != kCallBegun)
        return kStatusBadState;
    uint32_t slot = 0;
    for (CMetaObjectItem* item : arguments) {
        // Surplus items are dropped and missing ones leave their slots as they were. For two
        // parameters, three items fill slots 0 and 1; a single item leaves slot 1 null, and
        // InvokeMethod then fails.
        if (slot >= m_frame->argumentCount)
            break;
        m_frame->arguments[slot++] = item;
    }
    return kStatusOk;
}

MetaObj::Status TZCFObject::SetReturnItem(const CTypeDesc&) { return kStatusOk; }

MetaObj::Status TZCFObject::Invoke(CMethodInvokeStatus* status, CMetaObjectItem*& result)
{
    return InvokeMethod(status, &result);
}

MetaObj::Status TZCFObject::InvokeMethod(CMethodInvokeStatus* status, CMetaObjectItem** result)
{
    if (m_state != kCallBegun)
        return kStatusBadState;
    for (CMetaObjectItem* item : m_frame->arguments) {
        if (item == nullptr)
            return kStatusCallFailed;
    }
    // A method runs as actions of a request, so the call fails on other threads. The state stays
    // kCallBegun in that case, and the caller still has to end the call.
    TQueryThread* request = CurrentRequest();
    if (request == nullptr) {
        if (status != nullptr)
            status->status = kStatusUnspecified;
        return kStatusCallFailed;
    }
    // The method's actions run under the global lock, also when the caller
    // gave the lock up around the call.
    GlobalLockHolder hold;
    // Saving the context lets a method run inside another one: the request gets its outer context
    // back after the call. The errors are counted before the restore, while the method's context
    // is still in place.
    MethodContext* context = request->SaveMethodContext();
    request->InvokeClassMethod(this, result);
    const uint32_t errors = request->GetErrorCount();
    request->RestoreMethodContext(context);
    // The call counts as done even when there were errors, so its returned arguments can still be
    // read.
    m_state = kCallDone;
    if (status != nullptr)
        status->status = errors == 0 ? 1 : kStatusUnspecified;
    return errors == 0 ? kStatusOk : kStatusCallFailed;
}

MetaObj::Status TZCFObject::GetReturnedArgument(uint32_t index, CMetaObjectItem*& item)
{
    if (m_state != kCallDone)
        return kStatusBadState;
    if (index >= m_frame->argumentCount)
        return kStatusBadParameters;
    item = m_frame->directions[index] != CParamInfo::kIn ? m_frame->arguments[index] : nullptr;
    return kStatusOk;
}

MetaObj::Status TZCFObject::GetResults(CItemList*& results)
{
    if (m_state != kCallDone)
        return kStatusBadState;
    // The list keeps one place per parameter so that positions match: the directions in, out and
    // in-out give null, item 1 and item 2. The items are the very pointers given to SetArguments,
    // while the list itself is new and passes to the caller.
    results = new CItemList;
    for (uint32_t i = 0; i < m_frame->argumentCount; ++i)
        results->push_back(m_frame->directions[i] != CParamInfo::kIn ? m_frame->arguments[i] : nullptr);
    return kStatusOk;
}

MetaObj::Status TZCFObject::EndCall()
{
    // The answer is the reference count, not a status code, also when no call is open.
    // CreateObject and ReleaseInstance ignore it.
    if (m_state != kCallBegun && m_state != kCallDone)
        return static_cast<Status>(m_refCount);
    // The saved state has to be read first, because the next line destroys the frame that holds
    // it.
    m_state = m_frame->savedState;
    m_frame = std::move(m_frame->previous);
    if (m_refCount > 0)
        --m_refCount;
    return static_cast<Status>(m_refCount);
}

// ----- What the running call offers the request -----

TZarvoFile* TZCFObject::GetClassFile() const
{
    return m_loader != nullptr ? m_loader->GetFile() : nullptr;
}

const CText& TZCFObject::GetClassFileName() const
{
    static const CText none;
    // The reference leads into the loader and ends with UnloadClass, so it must not be kept beyond
    // that. The static empty text gives an object without a loader something lasting to refer to.
    return m_loader != nullptr ? m_loader->GetCandidatePath() : none;
}

const CText& TZCFObject::GetClassFileDirectory() const
{
    static const CText none;
    return m_loader != nullptr ? m_loader->GetFileDirectory() : none;
}

TMethodDef* TZCFObject::GetCurrentMethod() const
{
    return m_frame != nullptr ? m_frame->method : nullptr;
}

uint32_t TZCFObject::GetArgumentCount() const
{
    return m_frame != nullptr ? m_frame->argumentCount : 0;
}

CMetaObjectItem* TZCFObject::ArgumentIf(uint32_t index, uint32_t refusedDirection) const
{
    if ((m_state != kCallBegun && m_state != kCallDone) || index >= m_frame->argumentCount)
        return nullptr;
    return m_frame->directions[index] != refusedDirection ? m_frame->arguments[index] : nullptr;
}

CMetaObjectItem* TZCFObject::GetInputArgument(uint32_t index) const
{
    // Refusing one direction leaves the other two: here kOut is refused, so kIn and kInOut pass,
    // while GetOutputArgument refuses kIn and lets kOut and kInOut through.
    return ArgumentIf(index, CParamInfo::kOut);
}

CMetaObjectItem* TZCFObject::GetOutputArgument(uint32_t index) const
{
    return ArgumentIf(index, CParamInfo::kIn);
}

bool TZCFObject::HasInputParameter(const CText& name) const
{
    return HasParameter(name, CParamInfo::kOut);
}

bool TZCFObject::HasOutputParameter(const CText& name) const
{
    return HasParameter(name, CParamInfo::kIn);
}

bool TZCFObject::HasParameter(const CText& name, uint32_t refusedDirection) const
{
    if (m_frame == nullptr)
        return false;
    const std::string_view wanted(name.GetString(), name.GetCharCount());
    for (uint32_t i = 0; i < m_frame->argumentCount; ++i) {
        const CMetaObjectItem* item = m_frame->arguments[i];
        if (item == nullptr || m_frame->directions[i] == refusedDirection)
            continue;
        // The names compared are those the caller's items carry, not the ones in the method's
        // definition, and case counts. Until SetArguments has filled the slots they are null and
        // are skipped, so the answer is false.
        const char* narrow = item->GetName().GetNarrow();
        if (narrow != nullptr && wanted == narrow)
            return true;
    }
    return false;
}

void TZCFObject::FreeRecord(CMetaObjectItem* item) { delete item; }
