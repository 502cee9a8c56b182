// Debug output of a request: the trace rows (TQueryThread::AddDebugRow and
// the Trace/Dump members declared in server/QueryThread.h, implemented in
// server/DebugOutput.cpp) and the short descriptions of variables they use.
#pragma once

class CText;
class Variable;

// A scalar: "[DOM]", "[Object: <text>]", "[Object: NULL]" or its value; an
// array: "[Array:<last row>x<last column>]". False (out untouched) for
// other kinds.
bool FormatVariableForDebug(const Variable& variable, CText& out);
