// The conditional tags @IF, @IFEQUAL and @IFEMPTY. Each opens a block that
// ends with "/@IF", "@ENDIF" or "/@IFEQUAL" and may hold one top-level
// else word (@ELSE, or @ELSEIF, @ELSEIFEQUAL, @ELSEIFEMPTY starting a
// further test); @IF with TRUE and FALSE attributes is a one-line choice.
// The else and end words have no handlers: they are read only here.
//
// The block is resolved by TQueryThread::EvaluateConditional
// (server/QueryThread.h), which expands only the chosen branch.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// Declines restricted mode. A block without an end word stays as written
// (the scan goes on inside it).
bool IfTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
           bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
