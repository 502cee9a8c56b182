// ExtSrcVariadicCall: calls a target library's variadic ExtSrcExecuteQuery,
// int32 (context*, ...), with a number of string arguments known only at run
// time. libffi builds the call; no other file includes its header.
//
// Not thread-bound; the caller owns the function pointer's library and keeps
// it loaded during the call.
#pragma once

#include <cstdint>
#include <vector>

#include "datasources/ExternalDllWire.h"

// The function form of ExtSrcExecuteQuery.
using ExtSrcQueryFunction = int32_t (*)(ExtSrcContext*, ...);

// Calls function(context, values[0], values[1], ...) with every value as a
// char pointer (null pointers as they are); the function's result, or -1
// when the call could not be prepared.
int32_t CallExtSrcVariadic(ExtSrcQueryFunction function, ExtSrcContext* context,
                           const std::vector<const char*>& values);
