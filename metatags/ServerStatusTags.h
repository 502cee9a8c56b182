// @SERVERSTATUS reads the server's statistics block (server/
// ServerStatistics.h) after refreshing the words that are only computed on
// demand: one word by name, or the 36 readable words as an array result
// (metatags/ArrayResult.h). The last three words belong to the outside
// watcher and are not shown.
//
// @TIMER starts, sets and reads the request's named stopwatches
// (TQueryThread::timers, letter case of names ignored), in milliseconds;
// "ELAPSED" is started with the request. Ticks are 1/60 second of the
// server clock; differences are taken signed, so a reading is right across
// the wrap of the 32-bit tick word.
//
// Both decline restricted mode and run under the process-wide lock.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// VALUE: the word of that name (letter case ignored) as unsigned decimal, or
// "SERVERSTATUS: unknown category". No VALUE: the table of name and value.
bool ServerStatusTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
// NAME (default "ELAPSED"), VALUE: without VALUE the milliseconds since the
// timer's start (empty for a timer never set); with VALUE (even empty) the
// timer is made if need be and set to read VALUE milliseconds (a VALUE that
// is not a whole number restarts it at 0), and the output is empty.
bool TimerTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
