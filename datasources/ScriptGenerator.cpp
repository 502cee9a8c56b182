/*
 * Runs the script of a Script action in three steps that share scriptText. Generate fills it with
 * the script and expands its tags, Execute passes it to the request's JavaScript runner if
 * language and feature switch permit, and FetchResults writes the text to the first cell of the
 * results. Generate has to come first, because an empty scriptText makes Execute skip the runner
 * and FetchResults leave the cell unset.
 */
#include "datasources/ScriptGenerator.h"

#include <new>

#include "appfiles/ActionSpecifications.h"
#include "base/ErrorNumbers.h"
#include "metatags/ScriptTextExpansion.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

TQueryGenerator* TScriptSpecification::CreateGenerator(TQueryThread* thread,
                                                       TDataSource* connection)
{
    // When memory runs out this gives null instead of throwing, so callers must test the result.
    return new (std::nothrow) TScriptQueryGenerator(thread, this, connection);
}

TScriptQueryGenerator::TScriptQueryGenerator(TQueryThread* thread, TScriptSpecification* action,
                                             TDataSource* source)
    : TQueryGenerator(thread, action, source), script(action)
{
}

void TScriptQueryGenerator::Generate() REQUIRES(GetGlobalLock())
{
    scriptText.Empty();
    if (script == nullptr)
        return;
    script->GetScript(scriptText);
    // Expansion needs the request's thread; without one the script keeps its tags as written.
    if (thread != nullptr)
        ExpandScriptText(*thread, &scriptText, true);
}

int16_t TScriptQueryGenerator::Execute()
{
    if (script == nullptr)
        return 0;
    // This refusal only returns its number, while the one for the switch below also reports an
    // error.
    if (script->GetScriptType() != TScriptSpecification::kJavaScript)
        return errnum::kFeatureDisabled;
    if (thread == nullptr)
        return 0;
    CText allowed;
    thread->GetFeatureSwitch(CText("javaScriptSwitch"), allowed);
    // An empty switch value permits the script; only a non-empty value other than "on" refuses it.
    if (!allowed.IsEmpty() && !allowed.IsEqualString("on")) {
        const CText detail("Javascript is not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return errnum::kFeatureDisabled;
    }
    if (!scriptText.IsEmpty()) {
        CText scope, result;
        script->GetScope(scope);
        // "Default" names no scope, as an empty scope does.
        if (scope.IsEqualString("Default"))
            scope.Empty();
        thread->RunJavaScript(scriptText, scope, result);
    }
    return 0;
}

Array* TScriptQueryGenerator::FetchResults(Array* results)
{
    if (results == nullptr)
        return nullptr;
    // The column and the row are added first so that cell 1, 1 exists when it is written.
    results->AddColumn();
    results->AddRow();
    if (!scriptText.IsEmpty() &&
        results->SetCellData(1, 1, scriptText.GetString(), scriptText.GetCharCount()) ==
            ARRAY_RESULT_OUTSIDE) {
        const CText detail("row = 1 col = 1");
        thread->ReportError(errnum::kSubscriptRange, &detail);
        return nullptr;
    }
    return results;
}
