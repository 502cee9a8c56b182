// The date, time and type-test tags: @CURRENTDATE, @CURRENTTIME,
// @CURRENTTIMESTAMP, @DATEDIFF, @DAYS, @DATETOSECS, @TIMETOSECS, @TSTOSECS,
// @TOGMT, @SECSTODATE, @SECSTOTIME, @SECSTOTS, @ISDATE, @ISTIME,
// @ISTIMESTAMP and @ISNUM.
//
// Values are read with the request's dateFormat, timeFormat and
// timestampFormat settings and, failing those, the date recognisers.
// Seconds count from 1 January 1970, 00:00, on the calendar alone (no time
// zone), and are signed 32-bit numbers: a date or a number of seconds
// outside that range (before 13 December 1901 20:45:52 or after 19 January
// 2038 03:14:07) is answered as invalid input, never wrapped.
//
// The handlers never add request errors: invalid input is answered by a
// fixed text ("Invalid date!", ...), which becomes the tag's output. All of
// them decline restricted mode.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool CurrentDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool CurrentTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool CurrentTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                         bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DateDiffTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DaysTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DateToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool TimeToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool TsToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ToGmtTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool SecsToDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool SecsToTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool SecsToTsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IsDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IsTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IsTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IsNumTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
