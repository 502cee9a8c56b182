// @NEXTVAL: a counter kept in a variable. NAME (or the first attribute),
// SCOPE, STEP (or the second attribute; default 1). The variable's value, a
// whole number, is increased by STEP in place, in the variable's own store,
// and the new value is the output; a NAME with a subscript counts in that
// array cell. Problems (no name, no such variable, an array, a value or step
// that is no whole number) leave the variable as it was, give empty output
// and are "[Warning] NEXTVAL: " debug rows, never request errors. Declines
// restricted mode. Runs under the process-wide lock, so the read, increment
// and store are one step for every other request.
// Handler of the tag table (MetaTagHandler.h).
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool NextValTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
