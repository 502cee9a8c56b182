// The size of the script engine's heap. The engine's garbage-collected
// heap, shared by every script context of the server, is limited to a number
// of bytes fixed when the engine is made: the server makes its engine when
// its first script runs, after setting the limit from the system setting
// scriptHeapSize (megabytes; stanza key SCRIPTHEAPSIZE). A script that
// needs more ends with an "out of memory" script error; its time is bounded
// by its request's time-out, not by the heap.
#pragma once

#include <cstdint>

class CText;

// The default of scriptHeapSize, and the most it may ask for (the engine
// takes its limit in 32 bits of bytes).
inline constexpr uint32_t kScriptHeapDefaultMegabytes = 64;
inline constexpr uint32_t kScriptHeapMaxMegabytes = 4095;

// The heap limit in bytes for a scriptHeapSize text: a whole number of
// megabytes from 1 (larger ones are cut to kScriptHeapMaxMegabytes);
// anything else, an empty text included, gives the default.
uint32_t ScriptHeapBytes(const CText& megabytes);

// The heap limit of the engines made from now on (any thread); engines
// already made keep theirs.
void SetScriptHeapBytes(uint32_t bytes);
