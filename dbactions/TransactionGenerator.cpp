/*
 * Ends the request's transaction when run for an EndTransaction action and does nothing for any
 * other; the commit flag must be set before Execute, since it starts at 0, which rolls back.
 */
#include "dbactions/TransactionGenerator.h"

#include "appfiles/QueryAction.h"
#include "datasources/DataSource.h"
#include "server/QueryThread.h"

TSQLTransactionGenerator::TSQLTransactionGenerator(TQueryThread* thread,
                                                   TQuerySpecification* action,
                                                   TDataSource* source)
    : TSQLQueryGenerator(thread, action, source)
{
    yieldsRows = 0;
}

int16_t TSQLTransactionGenerator::Execute()
{
    if (action == nullptr || action->GetTypeCode() != kActionEndTransaction)
        return kDsOk;
    if (dataSource != nullptr)
        dataSource->EndTransaction(commit != 0);
    // The request's mark is cleared even when there was no connection to end.
    if (thread != nullptr)
        thread->SetInExplicitTransaction(false);
    return kDsOk;
}
