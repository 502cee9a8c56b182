// What the JavaScript bridge (objects/script/JavaScript.h) asks of the
// request: finding, making and storing variables, reading array cells,
// reporting script errors and telling a script that its request ran out of
// time. The bridge never touches variables or the request any other way.
//
// Threads and the lock. Scripts run on the engine's own thread while the
// request thread that asked for the run waits with the process-wide lock
// given up (TQueryThread::RequestStop). Every function here therefore
// brackets its body with ScriptLockProtocol: when the request has given the
// lock up, the lock is taken for the body and given up again afterwards, so
// each function leaves the lock as it found it and touches server state only
// under it. A request inside a blocking transaction keeps the lock while its
// script runs; the functions then work under that hold.
//
// Ownership. A variable handed out by ScriptFindVariable, ScriptCreateScalar
// or ScriptCreateArray belongs to the caller, who frees it with
// ScriptFreeVariable. Made variables are values of the caller alone until
// ScriptStoreVariable stores a copy of them.
//
// Results: 0 for success and -1 for failure unless said otherwise; every
// function fails at once without a request.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ThreadAnnotations.h"
#include "threads/Threads.h"

class CText;
class TQueryThread;
class Variable;

// Takes the process-wide lock back for the life of the object when the
// request had given it up, and gives it up again at the end. Nests: an
// inner protocol inside an outer one changes nothing.
class SCOPED_CAPABILITY ScriptLockProtocol {
public:
    explicit ScriptLockProtocol(TQueryThread* thread) ACQUIRE(GetGlobalLock());
    ~ScriptLockProtocol() RELEASE();
    ScriptLockProtocol(const ScriptLockProtocol&) = delete;
    ScriptLockProtocol& operator=(const ScriptLockProtocol&) = delete;

private:
    TQueryThread* thread_;
    bool retaken_ = false;
};

// Adds the error record of a script error: class JavaScript, the engine's
// message and the source line it reports (null: none). The two numbers are
// ignored.
void ScriptReportError(TQueryThread* thread, int32_t number1, int32_t number2,
                       const char* message, const char* sourceLine);
// False, after reporting -15, once the request has been marked as running
// past its time-out; true otherwise and without a request.
bool ScriptCheckStop(TQueryThread* thread);
// The variable name and scope find (a copy, the caller's). -1 for a null out
// pointer or an empty name; the lookup's status otherwise. A secret is
// refused as RefuseSecretRead (variables/VariableLookup.h) says (-607 or -27,
// reported), with no variable handed out.
int32_t ScriptFindVariable(TQueryThread* thread, const CText& name, const CText& scope,
                           std::unique_ptr<Variable>* out);
bool ScriptIsScalar(TQueryThread* thread, const Variable* variable);
bool ScriptIsArray(TQueryThread* thread, const Variable* variable);
// A scalar's bytes; valid while the variable lives and is not changed. -1
// when the scalar holds none.
int32_t ScriptGetScalarData(TQueryThread* thread, const Variable* variable, const char** data,
                            uint32_t* length);
// An array's last row and last column numbers.
int32_t ScriptGetArraySize(TQueryThread* thread, const Variable* variable, int32_t* rows,
                           int32_t* columns);
// One cell's bytes; -1 when the cell holds none or lies outside the grid.
int32_t ScriptGetArrayCell(TQueryThread* thread, const Variable* variable, int32_t row,
                           int32_t column, const char** data, uint32_t* length);
// A new empty scalar, and a new array of rows by columns, under a temporary
// name of the request's local key.
int32_t ScriptCreateScalar(TQueryThread* thread, std::unique_ptr<Variable>* out);
int32_t ScriptSetScalarData(TQueryThread* thread, Variable* variable, const char* text,
                            uint32_t length);
int32_t ScriptCreateArray(TQueryThread* thread, std::unique_ptr<Variable>* out, int32_t rows,
                          int32_t columns);
// -1, after reporting -603 with "row = R col = C", for a cell outside the
// grid.
int32_t ScriptSetArrayCell(TQueryThread* thread, Variable* variable, int32_t row,
                           int32_t column, const char* text, uint32_t length);
// Stores the variable under name and scope: a scalar as its text (exactly
// its bytes), an array whole. The store's status.
int32_t ScriptStoreVariable(TQueryThread* thread, const CText& name, const CText& scope,
                            Variable* variable);
void ScriptFreeVariable(TQueryThread* thread, std::unique_ptr<Variable>* variable);
