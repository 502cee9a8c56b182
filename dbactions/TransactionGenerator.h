// TSQLTransactionGenerator: the executor of the BeginTransaction and
// EndTransaction actions (dbactions/TransactionActions.h). The transaction
// begins when the action loop hands the BeginTransaction action its
// connection, so that action's run does nothing; the EndTransaction action's
// run commits (forced past the skipped commits of the statements inside) or
// rolls back on the transaction's connection and tells the request that no
// transaction is open any more. Neither produces SQL text or rows.
//
// Ownership and threads: as every executor: one per run, borrowing the
// thread, the action and the connection, under the process-wide lock.
#pragma once

#include <cstdint>

#include "dbactions/SqlGenerator.h"

class TSQLTransactionGenerator : public TSQLQueryGenerator {
public:
    // source: the connection given to a BeginTransaction, or the request's
    // transaction connection for an EndTransaction.
    TSQLTransactionGenerator(TQueryThread* thread, TQuerySpecification* action,
                             TDataSource* source);

    void SetCommit(bool flag) { commit = flag ? 1 : 0; }
    // Always 0: a failed commit or rollback shows through the driver's
    // messages in the request's errors.
    int16_t Execute() override REQUIRES(GetGlobalLock());

private:
    uint8_t commit = 0;
};
