// The server object's factories of executors and results generators.

#include <new>

#include "appfiles/QueryAction.h"
#include "datasources/QueryGenerator.h"
#include "server/QueryApplication.h"
#include "server/ResultsGenerator.h"

// The action picks its own executor, while the results generator is the same HTML one for all
// actions. Both factories pass ownership to the caller, who must test for null.
std::unique_ptr<TQueryGenerator> TQueryApplication::CreateGenerator(TQueryThread* thread,
                                                                    TQuerySpecification* action,
                                                                    TDataSource* source)
{
    if (action == nullptr)
        return nullptr;
    return std::unique_ptr<TQueryGenerator>(action->CreateGenerator(thread, source));
}

std::unique_ptr<TResultsGenerator> TQueryApplication::CreateResultsGenerator(
    TQueryThread* thread, TQuerySpecification* action, TDataSource* source)
{
    // With nothrow, a failed allocation comes back as a null pointer rather than as
    // std::bad_alloc.
    return std::unique_ptr<TResultsGenerator>(new (std::nothrow)
                                                  THTMLResultsGenerator(thread, action, source));
}
