// TUnixQueryGenerator: the executor of one run of a command-line action.
// Generate builds the run request (datasources/CommandLineDataSource.h):
// the command with its meta tags expanded and resolved below the program
// directory (ConfineProgramName (datasources/FileRoots.h); a name that leaves it
// is reported as -302 and nothing runs), the
// request's document directory, and per parameter an argument (its name)
// and an environment entry (name=expanded value). Execute hands the request
// to the stream data source, whose rows FetchResults then reads.
//
// Ownership: it owns the run request; the thread, the action and the data
// source outlive it (see TQueryGenerator). Deleting it deletes the request,
// which closes and removes the output file, with the process-wide lock
// given up meanwhile.
#pragma once

#include <memory>

#include "datasources/CommandLineDataSource.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TExternalQuerySpecification;

class TUnixQueryGenerator : public TQueryGenerator {
public:
    TUnixQueryGenerator(TQueryThread* thread, TExternalQuerySpecification* action, TDataSource* source);
    ~TUnixQueryGenerator() override;

    // Reports -401 (the external switch is "off"), -302 (a program outside
    // the program directory) or -1030 (a value without a name) on the
    // request, which then does not run the action.
    void Generate() override REQUIRES(GetGlobalLock());
    // -101 without a data source, else its ExecuteSQL with the request.
    int16_t Execute() override REQUIRES(GetGlobalLock());

    // The run request; null before Generate or after a refused one.
    const UnixStreamEvent* GetRequest() const { return request.get(); }

private:
    CText Expanded(const CText& text) const REQUIRES(GetGlobalLock());

    TExternalQuerySpecification* external;
    std::unique_ptr<UnixStreamEvent> request;
};
