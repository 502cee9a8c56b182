// TSQLCustomGenerator: the executor of the DirectDBMS action
// (dbactions/DirectDBMSAction.h). It sends the author's SQL text to the
// connection as written, with the results of its meta tags encoded for SQL
// string literals, applies the action's row window, runs the statement,
// lets the action loop fetch its rows like a Search's, and afterwards copies
// the values of output parameters back into the variables they came from.
//
// Parameters come from @BIND tags in the SQL text (dbactions/BindTag.h):
// while the text is expanded each tag appends one descriptor here and binds
// one parameter at the connection, so descriptor i belongs to bound
// parameter i.
//
// Tag results are encoded unless the system setting noSQLEncoding (read from
// the system scope only, never a page's variable of that name) is
// "true": apostrophes are doubled, and backslashes too on a connection that
// reads them as escapes; a tag's ENCODING attribute cannot switch this off.
// With noSQLEncoding "true" tag results reach the statement as they are, so
// a value from the request can change what the statement does.
//
// Ownership and threads: one generator per run, made by the action for one
// request and one lent connection; the thread, action and connection are
// borrowed. It owns its descriptors. Everything runs on the request's thread
// under the process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "dbactions/SqlGenerator.h"
#include "threads/Threads.h"

class TCustomSpecification;

class TSQLCustomGenerator : public TSQLQueryGenerator {
public:
    // One bound parameter's variable: where its output value goes.
    struct TVarDesc {
        CText name;
        CText scope;  // empty: the default scope rules
        CText value;  // the bound value; the output value after the run
    };

    TSQLCustomGenerator(TQueryThread* thread, TCustomSpecification* action, TDataSource* source);
    ~TSQLCustomGenerator() override;

    // The action's SQL text with its tags expanded (without a request the
    // text as stored); the expanded start row becomes the request's.
    void Generate() override REQUIRES(GetGlobalLock());
    // The row window, then the statement; output parameters are copied to
    // their variables whatever the result. -101 without a connection.
    int16_t Execute() override REQUIRES(GetGlobalLock());

    // Called by @BIND while the SQL text is expanded.
    void AddBoundVariable(const CText& name, const CText& scope, const CText& value)
    {
        outputVariables.push_back(TVarDesc{name, scope, value});
    }

private:
    void SetRowRange() REQUIRES(GetGlobalLock());
    void StoreOutputParameters() REQUIRES(GetGlobalLock());

    TCustomSpecification* customAction;
    // In binding order: descriptor i belongs to bound parameter i.
    std::vector<TVarDesc> outputVariables;
};
