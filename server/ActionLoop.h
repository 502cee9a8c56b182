// What the action loop hands to the object framework: the request state
// saved around a class-file method call, and the mapping of object-handler
// statuses to error numbers. The loop itself is TQueryThread::RunActions
// (server/ActionLoop.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "server/ErrorRecords.h"

class TDataSource;
class TQueryGenerator;
class TQuerySpecification;
class TResultsGenerator;
class TZCFObject;
class Variable;

// Made by TQueryThread::SaveMethodContext, consumed and freed by
// TQueryThread::RestoreMethodContext. Owns the resultSet copy and the saved
// error records; the pointers are borrowed (they are the request's again
// once restored).
struct MethodContext {
    CText instanceKey;
    CText methodKey;
    CText output;
    TQueryGenerator* executor = nullptr;
    TQuerySpecification* action = nullptr;
    TResultsGenerator* resultsGenerator = nullptr;
    // Null when the connection was given up at the save.
    TDataSource* connection = nullptr;
    bool pushAllowed = true;
    TZCFObject* methodObject = nullptr;
    std::unique_ptr<Variable> resultSet;
    // The request's pending records, oldest first.
    CErrorArray errors;
};

// The error number of an object-handler status (0 for status 0).
void MetaStatusToErrorNumber(const uint32_t* status, int16_t* errorNumber);
