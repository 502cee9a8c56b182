#include "objects/script/ScriptHostFunctions.h"

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"

ScriptLockProtocol::ScriptLockProtocol(TQueryThread* thread) NO_THREAD_SAFETY_ANALYSIS
    : thread_(thread)
{
    // TestAndClearStop answers false when it took the lock back.
    if (thread_ != nullptr)
        retaken_ = !thread_->TestAndClearStop();
}

ScriptLockProtocol::~ScriptLockProtocol() NO_THREAD_SAFETY_ANALYSIS
{
    if (retaken_)
        thread_->RequestStop();
}

void ScriptReportError(TQueryThread* thread, int32_t, int32_t, const char* message,
                       const char* sourceLine)
{
    if (thread == nullptr)
        return;
    ScriptLockProtocol lock(thread);
    thread->AddErrorRecord(kErrorClassJavaScript, 0, 0, message, sourceLine);
}

bool ScriptCheckStop(TQueryThread* thread)
{
    if (thread == nullptr)
        return true;
    ScriptLockProtocol lock(thread);
    if (!thread->IsKilled())
        return true;
    thread->ReportError(errnum::kScriptTimeout);
    return false;
}

int32_t ScriptFindVariable(TQueryThread* thread, const CText& name, const CText& scope,
                           std::unique_ptr<Variable>* out)
{
    if (thread == nullptr || out == nullptr || name.IsEmpty())
        return -1;
    ScriptLockProtocol lock(thread);
    out->reset();
    CText baseName(name);
    CText key(scope);
    VariableStore* store = nullptr;
    int32_t scopeId = SCOPE_OTHER;
    const int32_t status =
        thread->Server()->FindVariableWithScopeId(thread, baseName, key, *out, store, scopeId);
    // Secrets are never handed to a script, however the name reached them.
    if (const int32_t refused = RefuseSecretRead(*thread->Server(), thread, baseName, key, scopeId)) {
        out->reset();
        return refused;
    }
    return status;
}

bool ScriptIsScalar(TQueryThread* thread, const Variable* variable)
{
    return thread != nullptr && IsScalar(variable);
}

bool ScriptIsArray(TQueryThread* thread, const Variable* variable)
{
    return thread != nullptr && IsArray(variable);
}

int32_t ScriptGetScalarData(TQueryThread* thread, const Variable* variable, const char** data,
                            uint32_t* length)
{
    if (!ScriptIsScalar(thread, variable) || data == nullptr || length == nullptr)
        return -1;
    ScriptLockProtocol lock(thread);
    const auto* scalar = static_cast<const Scalar*>(variable);
    *data = scalar->GetData();
    *length = scalar->GetDataSize();
    return *data != nullptr ? 0 : -1;
}

int32_t ScriptGetArraySize(TQueryThread* thread, const Variable* variable, int32_t* rows,
                           int32_t* columns)
{
    if (!ScriptIsArray(thread, variable) || rows == nullptr || columns == nullptr)
        return -1;
    const auto* array = static_cast<const Array*>(variable);
    *rows = array->GetLastRow();
    *columns = array->GetLastCol();
    return 0;
}

int32_t ScriptGetArrayCell(TQueryThread* thread, const Variable* variable, int32_t row,
                           int32_t column, const char** data, uint32_t* length)
{
    if (!ScriptIsArray(thread, variable) || data == nullptr || length == nullptr)
        return -1;
    ScriptLockProtocol lock(thread);
    const auto* array = static_cast<const Array*>(variable);
    *data = array->GetCellData(row, column);
    *length = array->GetCellLength(row, column);
    return *data != nullptr ? 0 : -1;
}

int32_t ScriptCreateScalar(TQueryThread* thread, std::unique_ptr<Variable>* out)
{
    if (thread == nullptr || out == nullptr)
        return -1;
    ScriptLockProtocol lock(thread);
    const CText temporary = thread->MakeTempVariableName();
    out->reset(new Scalar(temporary.GetString(), thread->localKey.GetString(),
                          thread->Server()->LocalStore(thread)));
    return 0;
}

int32_t ScriptSetScalarData(TQueryThread* thread, Variable* variable, const char* text,
                            uint32_t length)
{
    if (!ScriptIsScalar(thread, variable))
        return -1;
    ScriptLockProtocol lock(thread);
    return static_cast<Scalar*>(variable)->SetData(text, length) ? 0 : -1;
}

int32_t ScriptCreateArray(TQueryThread* thread, std::unique_ptr<Variable>* out, int32_t rows,
                          int32_t columns)
{
    if (thread == nullptr || out == nullptr || rows < 0 || columns < 0)
        return -1;
    ScriptLockProtocol lock(thread);
    const CText temporary = thread->MakeTempVariableName();
    out->reset(new Array(temporary.GetString(), thread->localKey.GetString(),
                         thread->Server()->LocalStore(thread), rows, columns));
    return 0;
}

int32_t ScriptSetArrayCell(TQueryThread* thread, Variable* variable, int32_t row,
                           int32_t column, const char* text, uint32_t length)
{
    if (!ScriptIsArray(thread, variable))
        return -1;
    ScriptLockProtocol lock(thread);
    const int32_t result = static_cast<Array*>(variable)->SetCellData(row, column, text, length);
    if (result == ARRAY_RESULT_DONE)
        return 0;
    if (result == ARRAY_RESULT_OUTSIDE) {
        CText detail("row = ");
        detail.AppendLong(row);
        detail.AppendString(" col = ");
        detail.AppendLong(column);
        thread->ReportError(errnum::kSubscriptRange, &detail);
    }
    return -1;
}

int32_t ScriptStoreVariable(TQueryThread* thread, const CText& name, const CText& scope,
                            Variable* variable)
{
    if (thread == nullptr || variable == nullptr)
        return -1;
    ScriptLockProtocol lock(thread);
    TQueryApplication* app = thread->Server();
    if (IsArray(variable)) {
        // Stored whole, as an assignment of a reference to it would copy it.
        CText target(name);
        CText targetScope(scope);
        return app->StoreVariable(thread, target, targetScope, variable);
    }
    if (!IsScalar(variable))
        return -1;
    const auto* scalar = static_cast<const Scalar*>(variable);
    CText text;
    text.AssignBytes(scalar->GetData(), scalar->GetDataSize());
    return app->SetVariableText(thread, name, scope, text);
}

void ScriptFreeVariable(TQueryThread* thread, std::unique_ptr<Variable>* variable)
{
    if (thread == nullptr || variable == nullptr)
        return;
    ScriptLockProtocol lock(thread);
    variable->reset();
}
