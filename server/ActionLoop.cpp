// The action loop of a request: each action gets its connection, executor
// and results generator, runs, adds its rendered text to the output, applies
// its assignments and may push the output to the client; the first error
// output shown ends the loop. Also the request state saved around a
// class-file method call and the object-handler status mapping.
#include "server/ActionLoop.h"

#include <iterator>
#include <memory>

#include "appfiles/QueryAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "datasources/QueryGenerator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ResultsGenerator.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kResultSetName[] = "resultSet";

// Gives a connection up: one that may not live on is closed, any other goes
// back for reuse. The transaction's connection stays with the request.
void GiveUp(TQueryThread& thread, TDataSource*& source) REQUIRES(GetGlobalLock())
{
    if (source == nullptr)
        return;
    if (source != thread.transactionSource) {
        TQueryApplication* app = thread.Server();
        if (source->GetLifetime() == 0)
            app->CloseDataSource(source, &thread);
        else
            app->ReleaseDataSource(source);
    }
    source = nullptr;
}

// "__" and the action's name, cut to the 39 characters of a variable name.
CText ResultRowName(const TQuerySpecification& action)
{
    CText name("__");
    name.AppendText(action.GetNameText());
    if (name.GetCharCount() > kVariableNameMax)
        name.KeepRange(0, kVariableNameMax);
    return name;
}

}  // namespace

void MetaStatusToErrorNumber(const uint32_t* status, int16_t* errorNumber)
{
    if (status == nullptr || errorNumber == nullptr)
        return;
    static constexpr int16_t kByStatus[] = {
        0,
        errnum::kMethodParameters,
        errnum::kHandlerAccess,
        errnum::kNativeCreate,
        errnum::kNativeBind,
        errnum::kIntrospection,
        errnum::kBufferTooSmall,
        errnum::kMethodCall,
        errnum::kObjectMemory,
        errnum::kBadStateTransition,
        errnum::kObjectIdentity,
        errnum::kObjectLocate,
        errnum::kDataNotAvailable,
        errnum::kNoOpenCollection,
        errnum::kObjectSecurity,
        errnum::kHandlerUnknownStatus,
    };
    const uint32_t code = *status;
    if (code < std::size(kByStatus))
        *errorNumber = kByStatus[code];
    else if (code == 0xFFE0)
        *errorNumber = errnum::kNativeReleased;
    else if (code == 0xFFF0)
        *errorNumber = errnum::kHandlerFeature;
    else if (code == 0xFFFF)
        *errorNumber = errnum::kUnspecified;
    else
        *errorNumber = errnum::kMethodInvoke;
}

// Fills the local resultSet and the "__<action>" row copy from the
// executor's rows; the results text becomes the no-results text when there
// are no rows and that text is set.
static void FetchActionRows(TQueryThread& thread, TQueryGenerator& executor,
                            TQuerySpecification& action, CText& results) REQUIRES(GetGlobalLock())
{
    VariableStore& store = *thread.Server()->LocalStore(&thread);
    const char* key = thread.localKey.GetString();
    store.DeleteVariable(kResultSetName, key);
    std::unique_ptr<Variable> fresh;
    if (!store.CreateArray(&fresh, kResultSetName, key, 0, 0) || !IsArray(fresh.get()))
        return;
    // Thread priorities are not lowered here: an unprivileged Linux thread
    // could not raise its priority back afterwards.
    Array* filled = executor.FetchResults(static_cast<Array*>(fresh.get()));
    if (filled == nullptr)
        return;
    store.SetVariable(nullptr, kResultSetName, key, filled);
    if (filled->GetLastRow() == 0 && !action.NoResultsOutput.IsEmpty())
        results = action.NoResultsOutput;

    const CText rowName = ResultRowName(action);
    store.DeleteVariable(rowName.GetString(), key);
    Array firstRow(*filled, 1, -1);
    firstRow.SetName(rowName.GetString());
    store.SetVariable(nullptr, rowName.GetString(), key, &firstRow);
    thread.TraceActionResults(&firstRow);
}

void TQueryThread::RunActions()
{
    TQueryApplication* app = Server();
    stopOnError = false;
    if (app == nullptr || callStack == nullptr || callStack->GetCurrentAction() == nullptr)
        return;

    bool shownError = false;
    TQuerySpecification* lastNext = nullptr;
    CText results;
    for (TQuerySpecification* action = callStack->GetCurrentAction(); action != nullptr;
         action = callStack->GetCurrentAction()) {
        if (shownError)
            break;
        ReadNumberSettings();
        currentAction = action;

        const uint32_t type = action->GetTypeCode();
        if (type == kActionBeginTransaction && inExplicitTransaction) {
            ReportError(errnum::kTransactionAlreadyOpen);
            shownError = true;
        } else if (type == kActionEndTransaction && !inExplicitTransaction) {
            ReportError(errnum::kNoOpenTransaction);
            shownError = true;
        }
        changedVariables.clear();
        TraceAction(action);

        // The connection: the transaction's while one is open and the action
        // takes it, the current one while the action takes it, else a new one.
        if (connection != nullptr && type == kActionBeginTransaction &&
            action->AcceptsDataSource(connection, this)) {
            SetInExplicitTransaction(true);
            transactionSource = connection;
        } else if (type == kActionEndTransaction) {
            if (connection != transactionSource)
                GiveUp(*this, connection);
            connection = transactionSource;
        } else if (inExplicitTransaction && ActionAcceptsTransaction(action) &&
                   !action->AcceptsDataSource(nullptr, this)) {
            if (connection != transactionSource)
                GiveUp(*this, connection);
            connection = transactionSource;
        } else if (connection != nullptr && action->AcceptsDataSource(connection, this)) {
            // It stays.
        } else {
            GiveUp(*this, connection);
            connection = app->ConnectDataSource(action, this);
            if (connection != nullptr) {
                app->LendDataSource(connection, this);
                action->AttachDataSource(connection, this);
            }
        }
        if (GetErrorCount() == 0)
            CheckPoint();

        std::unique_ptr<TResultsGenerator> generator =
            app->CreateResultsGenerator(this, action, connection);
        resultsGenerator = generator.get();
        action->GetResultsOutput(results);
        std::unique_ptr<TQueryGenerator> executor;
        currentGenerator = nullptr;

        if (!shownError) {
            if (connection == nullptr && !action->AcceptsDataSource(nullptr, this)) {
                ReportError(errnum::kDataSourceConnect);
            } else if ((executor = app->CreateGenerator(this, action, connection)) != nullptr) {
                currentGenerator = executor.get();
                executor->Generate();
                ClearLoopControl();
                // The statement text serves the "[Query]" row alone, shown
                // from logging level 3; below it the text is not even built.
                if (GetLoggingLevel() > 2) {
                    CText statement;
                    executor->GetText(statement);
                    if (connection != nullptr) {
                        // Bound values only at the highest level, secrets masked.
                        connection->AddQueryDebugRows(*this, statement);
                    } else {
                        CText row("[Query] ");
                        row.AppendText(statement);
                        AddDebugRow(row);
                    }
                }
                if (GetErrorCount() == 0) {
                    CheckPoint();
                    executor->Execute();
                    CheckPoint();
                    if (executor->YieldsRows())
                        FetchActionRows(*this, *executor, *action, results);
                }
            }
        }

        // The error output, once written, stands for the whole page.
        bool errorOutputWritten = false;
        if (generator == nullptr) {
            ReportError(errnum::kOutOfMemory);
            shownError = true;
        } else {
            if (!shownError) {
                stopOnError = GetErrorCount() == 0;
                shownError = generator->Generate(results) != 0;
                errorOutputWritten = shownError;
                stopOnError = false;
            }
            CheckPoint();
            if (shownError) {
                output = results;
            } else if (output.IsEmpty() && GetLoggingLevel() <= 3 && output.SwapWith(results)) {
                // The first results become the output as they stand (the
                // next action assigns results afresh): no copy of the page.
            } else {
                const uint32_t before = output.GetCharCount();
                output.AppendText(results);
                if (output.GetCharCount() != before + results.GetCharCount()) {
                    ReportError(errnum::kOutOfMemory);
                    generator->GenerateErrorOutput(output);
                    shownError = errorOutputWritten = true;
                }
            }
            if (GetLoggingLevel() > 3 && !results.IsEmpty()) {
                CText row("[HTML] ");
                row.AppendText(results);
                AddDebugRow(row);
            }
        }

        CGlobalAssignmentArray assignments;
        if (!shownError)
            action->GetAssignments(assignments);
        auto showErrors = [&]() REQUIRES(GetGlobalLock()) {
            if (generator != nullptr && GetErrorCount() > 0 && !errorOutputWritten) {
                generator->GenerateErrorOutput(output);
                shownError = errorOutputWritten = true;
            }
        };
        showErrors();

        if (canPushOutput && action->GetPushResults()) {
            SendHttpHeader();
            FlushOutput(output.GetString(), output.GetCharCount());
            output.Empty();
        }

        TQuerySpecification* next = lastNext;
        if (GetErrorCount() == 0) {
            next = callStack->NextAction();
            lastNext = next;
        }
        showErrors();
        // Assignments run after the next action was chosen: conditions
        // evaluated on the way do not see them.
        if (!shownError)
            ApplyAssignments(assignments);
        showErrors();

        resultsGenerator = nullptr;
        generator.reset();
        currentGenerator = nullptr;
        executor.reset();
        currentAction = nullptr;

        if (connection != nullptr &&
            !(next != nullptr && !shownError && next->AcceptsDataSource(connection, this))) {
            if (connection != transactionSource)
                GiveUp(*this, connection);
            connection = nullptr;
        }
        TraceChangedVariables();
        if (next != nullptr && !shownError)
            CheckPoint();
    }
    if (shownError && app->statistics != nullptr)
        app->statistics->Add(kStatNumQryErrors, 1);
}

MethodContext* TQueryThread::SaveMethodContext()
{
    auto* context = new MethodContext;
    context->instanceKey = instanceKey;
    context->methodKey = methodKey;
    context->output = output;
    context->executor = currentGenerator;
    context->action = currentAction;
    context->resultsGenerator = resultsGenerator;
    context->pushAllowed = canPushOutput;
    context->methodObject = methodObject;
    TQuerySpecification* running = GetCurrentAction();
    if (connection != nullptr && running != nullptr && running->AcceptsDataSource(nullptr, this))
        GiveUp(*this, connection);
    context->connection = connection;
    connection = nullptr;

    if (TQueryApplication* app = Server()) {
        CText name(kResultSetName);
        CText scope("local");
        VariableStore* store = nullptr;
        app->FindVariable(this, name, scope, context->resultSet, store);
    }
    // Moved whole, oldest first: taken one by one from the front, each step
    // would move every record behind it.
    context->errors.AssignData(errors);
    errors.RemoveAll();
    return context;
}

void TQueryThread::RestoreMethodContext(MethodContext* context)
{
    std::unique_ptr<MethodContext> owned(context);
    if (context == nullptr)
        return;
    instanceKey = context->instanceKey;
    methodKey = context->methodKey;
    output = context->output;
    currentGenerator = context->executor;
    currentAction = context->action;
    resultsGenerator = context->resultsGenerator;
    canPushOutput = context->pushAllowed;
    methodObject = context->methodObject;
    if (connection != transactionSource)
        GiveUp(*this, connection);
    connection = context->connection;
    if (context->resultSet != nullptr) {
        if (TQueryApplication* app = Server()) {
            CText name(kResultSetName);
            CText scope("local");
            app->StoreVariable(this, name, scope, context->resultSet.get());
        }
    }
    // The caller's records go back ahead of the method's own, in their order.
    CErrorArray merged;
    merged.AssignData(context->errors);
    for (uint32_t i = 0; i < errors.GetCount(); ++i)
        merged.AppendRecord(*errors.RecordAt(i));
    errors.AssignData(merged);
}

int32_t TQueryThread::GetValueKind(const CText& value)
{
    std::unique_ptr<Variable> variable = ParseVariableReference(value);
    if (variable == nullptr)
        return 1;
    const uint32_t flags = variable->GetFlags();
    if (flags & (VAR_OBJECT | VAR_NULL_OBJECT))
        return 3;
    if (flags & VAR_DOM_DOCUMENT)
        return 4;
    return IsArray(variable.get()) ? 2 : 1;
}
