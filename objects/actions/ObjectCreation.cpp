#include "objects/actions/ObjectCreation.h"

#include <exception>
#include <memory>

#include "base/ErrorNumbers.h"
#include "metatags/MetaTagHandler.h"
#include "objects/actions/CreateObjectAction.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/ObjectContext.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"

using MetaObj::CMetaObject;

namespace {

constexpr char kHandlerSeparator[] = "://";

// Gives an object no variable owns back to its handler and deletes it.
void EndObject(CMetaObject* object)
{
    object->Detach();
    delete object;
}

CWideText Wide(const CText& text) { return CWideText::ConstructFromNarrow(text.GetString()); }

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
    const MetaObj::Status status = object->CreateObject(identity.GetString(), &context);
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
    if (info != nullptr && !info->ExpiryUrl.IsEmpty()) {
        // The expiry thread is a request thread too; other threads fetch
        // nothing. What the fetch brings back is not used.
        if (auto* request = dynamic_cast<TQueryThread*>(TThread::Current())) {
            // The fetch reads the server's settings under the global lock;
            // a store may let go of its variables without it (when the
            // server object goes), so it is taken here (once more when the
            // caller holds it already).
            GlobalLockHolder hold;
            request->FetchUrlText(info->ExpiryUrl, CText(), CText(), CText());
        }
    }
    if (object == nullptr)
        return;
    UnregisterObjectHandle(object);
    try {
        EndObject(object);
    } catch (const std::exception&) {
        // A handler failing while it lets go leaves nothing to undo.
    }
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
