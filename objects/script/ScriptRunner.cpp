// TQueryThread::RunJavaScript: the request's side of the JavaScript bridge.
// It chooses the script context of a run and keeps contexts in the
// variable "__javaScriptContext" of their scope, as a handle of the handle
// registry whose release callback deletes the context.

#include <memory>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "base/Log.h"
#include "objects/script/JavaScript.h"
#include "objects/script/ScriptHeap.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"

namespace {

// Release callback of a "__javaScriptContext" variable.
void DeleteScriptContext(void* context, Variable*, VariableStore*)
{
    HandleRegistry::Instance().Unregister(context);
    delete static_cast<JavaScriptContext*>(context);
}

bool IsImmediateScope(const CText& scope)
{
    return scope.IsEqualString("immediate") || scope.IsEqualString("immed");
}

// Keeps context in the scope's variable; false (nothing kept) when it
// cannot be stored, for instance because a request of the same scope
// stored its own context meanwhile.
bool KeepScriptContext(TQueryThread& request, const CText& scope, JavaScriptContext* context)
    REQUIRES(GetGlobalLock())
{
    char handle[HandleRegistry::kHandleTextLength + 1];
    if (!HandleRegistry::Instance().Register(context, kHandleKindScriptContext, handle))
        return false;
    const int32_t status = request.Server()->SetVariableData(
        &request, CText(kJavaScriptContextName), scope, handle, HandleRegistry::kHandleTextLength,
        nullptr, VAR_NO_REPLACE | VAR_TRANSIENT | VAR_SCRIPT_CONTEXT, DeleteScriptContext, context);
    if (status == 0)
        return true;
    HandleRegistry::Instance().Unregister(context);
    return false;
}

}  // namespace

void TQueryThread::RunJavaScript(CText& script, const CText& scope, CText& result)
{
    TQueryApplication* app = Server();
    if (script.IsEmpty() || app == nullptr)
        return;
    if (app->javaScriptRuntime == nullptr) {
        CText heapSize;
        app->GetVariableText(this, CText("scriptHeapSize"), CText(kScopeSystem), heapSize);
        SetScriptHeapBytes(ScriptHeapBytes(heapSize));
        std::unique_ptr<JavaScript, JavaScriptDeleter> runtime(new JavaScript);
        if (IsLoggingOn())
            LogMessage("INFO", "%s", JavaScript::GetImplementationVersion());
        if (!runtime->Initialize()) {
            ReportError(errnum::kScriptRuntimeInit);
            script.Empty();
            return;
        }
        app->javaScriptRuntime = std::move(runtime);
    }
    result.Empty();

    // made: a context of this run, deleted after it unless kept.
    std::unique_ptr<JavaScriptContext> made;
    JavaScriptContext* context = nullptr;
    bool keep = false;
    if (IsImmediateScope(scope)) {
        made.reset(app->javaScriptRuntime->CreateContext());
        context = made.get();
    } else {
        const char* data = nullptr;
        uint32_t length = 0;
        uint32_t flags = 0;
        const int32_t status = app->GetVariableData(this, CText(kJavaScriptContextName), scope,
                                                    data, length, &flags);
        if (status == errnum::kObjectNotFound) {
            made.reset(app->javaScriptRuntime->CreateContext());
            context = made.get();
            keep = true;
        } else {
            if (status == 0 && (flags & VAR_SCRIPT_CONTEXT) != 0)
                context = static_cast<JavaScriptContext*>(HandleRegistry::Instance().Lookup(
                    data, length, kHandleKindScriptContext));
            if (context == nullptr) {
                ReportError(errnum::kScriptRuntimeInit);
                return;
            }
        }
    }
    if (context != nullptr) {
        ::RunJavaScript(this, context, script, result);
        if (keep && KeepScriptContext(*this, scope, context))
            made.release();
    }
    script.AssignText(result);
}
