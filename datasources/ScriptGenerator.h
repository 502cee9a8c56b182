// TScriptQueryGenerator: the executor of a Script action. Generate expands
// the script's tags; Execute runs a JavaScript script through the request's
// script runner (TQueryThread::RunJavaScript) when javaScriptSwitch allows
// it; FetchResults makes the script's value the one cell of the results.
// It owns nothing (see TQueryGenerator).
#pragma once

#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TScriptSpecification;

class TScriptQueryGenerator : public TQueryGenerator {
public:
    TScriptQueryGenerator(TQueryThread* thread, TScriptSpecification* action, TDataSource* source);

    void Generate() override REQUIRES(GetGlobalLock());
    // 0; -401 for a script language other than JavaScript, and, reported
    // with "Javascript is not available", when javaScriptSwitch is not "on".
    int16_t Execute() override REQUIRES(GetGlobalLock());
    Array* FetchResults(Array* results) override REQUIRES(GetGlobalLock());

private:
    // The expanded script, and after Execute the script's value.
    CText scriptText;
    TScriptSpecification* script;
};
