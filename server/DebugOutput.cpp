// Stand-in: replaced when the debug output lands.

#include "server/QueryThread.h"

void TQueryThread::TraceRequestMarker(const char* /*marker*/, bool /*starting*/) {}
void TQueryThread::DumpUserVariables() {}
void TQueryThread::DumpLocalVariables() {}
void TQueryThread::EndDebugTable() {}
