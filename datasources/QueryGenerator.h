// TQueryGenerator: the executor of one run of an action. Made by the
// action's CreateGenerator for one request and one lent connection, driven
// by the action loop (Generate, Execute, FetchResults when YieldsRows) and
// then deleted. It owns nothing: the thread, the action and the data source
// outlive it. Execute runs under the process-wide lock (REQUIRES), as it may
// store output parameters as variables.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "threads/Threads.h"

class Array;
class TDataSource;
class TQuerySpecification;
class TQueryThread;

class TQueryGenerator {
public:
    TQueryGenerator(TQueryThread* thread, TQuerySpecification* action, TDataSource* source)
        : thread(thread), action(action), dataSource(source)
    {
    }
    virtual ~TQueryGenerator() = default;
    TQueryGenerator(const TQueryGenerator&) = delete;
    TQueryGenerator& operator=(const TQueryGenerator&) = delete;

    // Builds the statement (nothing in the base).
    virtual void Generate() {}
    // Runs it: 0 or a negative error number; the base cannot run anything.
    virtual int16_t Execute() REQUIRES(GetGlobalLock());
    // The statement text for the request's debug output (empty in the base).
    virtual void GetText(CText& text) { text.Empty(); }
    virtual bool YieldsRows() { return yieldsRows != 0; }
    // Lends results to the data source for its fetch and takes it back;
    // returns results. Fetch failures reach the request's error list.
    virtual Array* FetchResults(Array* results) REQUIRES(GetGlobalLock());

    // Splits source at separator: from the left at the first one after the
    // first character, else from the right at the last one. Both outputs are
    // emptied first; without a split point the whole source goes to left
    // (from the left) or right (from the right).
    static void SplitText(const CText& source, CText& left, CText& right, char separator,
                          bool fromLeft);

    TQueryThread* GetThread() const { return thread; }
    TQuerySpecification* GetAction() const { return action; }
    TDataSource* GetDataSource() const { return dataSource; }

protected:
    TQueryThread* thread;
    TQuerySpecification* action;
    TDataSource* dataSource;
    // 0 for executors whose statement gives no rows.
    uint8_t yieldsRows = 1;
};
