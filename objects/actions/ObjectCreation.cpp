#include "objects/actions/ObjectCreation.h"

#include <exception>
#include <functional>
#include <memory>

#include "base/ErrorNumbers.h"
#include "metatags/MetaTagHandler.h"
#include "objects/StandInRequest.h"
#include "objects/actions/CreateObjectAction.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/ObjectContext.h"
#include "objects/metaobj/ObjectIdentity.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"

using MetaObj::CMetaObject;

namespace {

constexpr char kHandlerSeparator[] = "://";

// Gives an object no variable owns back to its handler and deletes it. A
// handler failing while it lets go leaves nothing to undo.
void EndObject(CMetaObject* object)
{
    try {
        object->Detach();
    } catch (const std::exception&) {
    }
    delete object;
}

CWideText Wide(const CText& text) { return CWideText::ConstructFromNarrow(text.GetString()); }

// Whether the object security lists let the request create the object the
// identity names: its handler's entry decides for its path, resolved as the
// lists compare it. An identity without a handler part loads no handler,
// so there is nothing to ask.
bool CreationAllowed(const CText& text, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    const CObjectIdentity identity(text.GetString());
    if (identity.GetHandlerName().IsEmpty())
        return true;
    TQueryApplication* server = thread->Server();
    return server != nullptr && server->IsObjectCreationAllowed(thread, identity.GetHandlerName(), identity.GetPath());
}

}  // namespace

CMetaObject* CreateMetaObject(const CText& name, const CText& scope, TCreateObjectParams& params,
                              TQueryThread* thread)
{
    CText identity(params.IdentityText);
    if (identity.IsEmpty()) {
        identity.AssignText(params.ObjectType);
        identity.AppendString(kHandlerSeparator).AppendText(params.ObjectName);
    }
    std::unique_ptr<CMetaObject> object(new (std::nothrow) CMetaObject);
    if (object == nullptr)
        return nullptr;

    MetaObj::CObjectContext context;
    context.InitString = Wide(params.InitString);
    context.UserName = Wide(params.UserName);
    context.Password = Wide(params.Password);
    context.ConnectToExisting = params.ConnectToExisting ? 1 : 0;
    // The lists decide here, whatever the handler does about them itself.
    const MetaObj::Status status = CreationAllowed(identity, thread)
                                       ? object->CreateObject(identity.GetString(), &context)
                                       : MetaObj::kStatusNotAllowed;
    if (status != MetaObj::kStatusOk) {
        const uint32_t word = status;
        int16_t number = 0;
        MetaStatusToErrorNumber(&word, &number);
        thread->ReportError(number, &name);
        object->Detach();
        return nullptr;
    }
    if (name.IsEmpty())
        return object.release();

    CText handle;
    if (!RegisterObjectHandle(object.get(), handle)) {
        object->Detach();
        return nullptr;
    }
    TQueryApplication* server = thread->Server();
    // The old object goes before the new one takes its name.
    server->PurgeVariable(thread, name, scope);
    TCreateObjectVariableInfo attributes;
    attributes.ExpiryUrl.AssignText(params.ExpiryUrl);
    const int32_t stored =
        server->SetVariableData(thread, name, scope, handle.GetString(), handle.GetCharCount(), &attributes,
                                VAR_OBJECT | VAR_TRANSIENT, ReleaseObjectVariable, nullptr);
    if (stored != 0) {
        UnregisterObjectHandle(object.get());
        object->Detach();
        return nullptr;
    }
    return object.release();
}

void ReleaseObjectVariable(void* /*value*/, Variable* variable, VariableStore* /*store*/)
{
    CMetaObject* object = ObjectPointerFromVariable(variable);
    const auto* info = variable != nullptr ? dynamic_cast<const TCreateObjectVariableInfo*>(variable->GetAttributes())
                                           : nullptr;
    const CText url = info != nullptr ? info->ExpiryUrl : CText();
    // From here on nothing finds the object through its handle.
    if (object != nullptr)
        UnregisterObjectHandle(object);
    if (object == nullptr && url.IsEmpty())
        return;
    // The URL first, then the object; what the fetch brings back is not
    // used. A class-file object's destructor needs the request as much as
    // the fetch, so off a request both happen on a stand-in.
    const std::function<void(TQueryThread&)> release = [&](TQueryThread& request) {
        if (!url.IsEmpty()) {
            // The fetch reads the server's settings under the global lock;
            // a store may let go of its variables without it, so it is
            // taken here (once more when the caller holds it already).
            GlobalLockHolder hold;
            request.FetchUrlText(url, CText(), CText(), CText());
        }
        if (object != nullptr)
            EndObject(object);
    };
    if (auto* request = dynamic_cast<TQueryThread*>(TThread::Current())) {
        release(*request);
        return;
    }
    // Without a server (it is going) or a thread for the stand-in, the
    // object still ends, without its URL.
    if (!RunOnStandInRequest(g_QueryApplication, release) && object != nullptr)
        EndObject(object);
}

CMetaObject* FindObjectVariable(const CText& name, const CText& scope, TQueryThread* thread)
{
    if (name.IsEmpty() || thread == nullptr)
        return nullptr;
    std::unique_ptr<Variable> copy = thread->LookupVariable(name, scope);
    if (copy == nullptr)
        return nullptr;
    return ObjectPointerFromVariable(copy.get());
}

TCreateObjectGenerator::TCreateObjectGenerator(TQueryThread* thread, TCreateObjectSpecification* action,
                                               TDataSource* source)
    : TQueryGenerator(thread, action, source), Action(action)
{
    yieldsRows = 0;
}

int16_t TCreateObjectGenerator::Execute()
{
    CText name(Action->InstanceName);
    CText scope(Action->InstanceScope);
    thread->ExpandMetaTags(&name, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&scope, kExpandToEnd, kExpandNormal, false, false, false);

    TCreateObjectParams params;
    params.IdentityText.AssignText(Action->GetObjectIdentity().GetText());
    params.InitString.AssignText(Action->InitString);
    params.UserName.AssignText(Action->UserName);
    params.Password.AssignText(Action->Password);
    params.ExpiryUrl.AssignText(Action->Expiry);
    params.ConnectToExisting = Action->ConnectToExisting;

    if (name.IsEmpty()) {
        thread->ReportError(errnum::kBadVariableName);
        return 0;
    }
    CMetaObject* object = nullptr;
    try {
        object = CreateMetaObject(name, scope, params, thread);
    } catch (const std::exception&) {
        object = nullptr;
    }
    if (object != nullptr)
        return 0;
    thread->ReportError(errnum::kObjectCreate, &name);
    return static_cast<int16_t>(errnum::kObjectCreate);
}

void TCreateObjectGenerator::GetText(CText& text)
{
    text.AssignString("(object creation of object ");
    text.AppendText(Action->GetObjectIdentity().GetText()).AppendString(":");
    text.AppendText(Action->InstanceScope).AppendString("$").AppendText(Action->InstanceName);
}
