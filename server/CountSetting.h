// Reading a count setting of the system scope: a whole number that caps
// something per request (argument values, array cells).
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class TQueryApplication;

// The system variable name as an unsigned number; byDefault when there is
// no server object, no such variable, or it reads as 0. Called under the
// process-wide lock like every variable read.
uint32_t ReadCountSetting(TQueryApplication* app, const char* name, uint32_t byDefault) REQUIRES(GetGlobalLock());
