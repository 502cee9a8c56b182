// TNTQueryGenerator: the executor of one run of an External DLL action.
// Generate checks externalSwitch and copies the action's parameters with
// their meta tags expanded (substituted values HTML-escaped by default);
// Execute hands that list to the DLL data source
// (datasources/ExternalDllDataSource.h), whose rows the ordinary fetch then
// copies into the action's results.
//
// Ownership: the executor owns its parameter list; the thread, the action
// and the data source outlive it (see TQueryGenerator).
#pragma once

#include "appfiles/ExternalDllAction.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TNTQueryGenerator : public TQueryGenerator {
public:
    TNTQueryGenerator(TQueryThread* thread, TNTQuerySpecification* action, TDataSource* source)
        : TQueryGenerator(thread, action, source), dllAction(action)
    {
    }

    // Reports -401 when externalSwitch forbids the action.
    void Generate() override REQUIRES(GetGlobalLock());
    // -101 without a data source, else its ExecuteSQL with the own list.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    // Each parameter value followed by "; ".
    void GetText(CText& text) override;

    const TNTParameterList& GetParameterList() const { return parameterList; }

private:
    TNTQuerySpecification* dllAction;
    TNTParameterList parameterList;
};
