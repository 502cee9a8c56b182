// The tags that let a database action's texts speak the dialect of the
// connection that runs it: @DBMS and @DSTYPE name the DBMS and the kind of
// connection, @DSDATE, @DSTIME, @DSTIMESTAMP and @DSNUM turn values written
// in the request's own formats into the DBMS's literal syntax, and
// @NUMAFFECTED gives the row count of the last statement that was not a
// search. (@BIND is dbactions/BindTag.h, @CONNECTIONS and @DATASOURCESTATUS
// metatags/ConnectionTags.h.)
//
// The connection read is the request's current one (TQueryThread::
// connection), borrowed for the call; outside database actions there is none
// and the literal tags pass their values through. All but @NUMAFFECTED act
// in both modes and expand their attributes with the mode they were given.
// Handlers of the tag table (MetaTagHandler.h).
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// "DBMS name/version" as the connection reported it when it was opened;
// empty without a connection or for a kind that reports none.
bool DbmsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// "ODBC", "Oracle", or empty (another kind, or no connection).
bool DsTypeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// DATE, TIME or TS (or the first attribute) written in INFORMAT (or the
// second attribute; default the request's date, time or timestamp format),
// as the connection's literal. Without a connection the value is passed
// through as written, tags and all.
bool DsDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DsTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DsTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// NUM (or the first attribute), expanded: when it reads as a number in the
// request's number format, without its currency and thousands characters
// and, on a connection, as the connection's number literal. A value that is
// no number stays as written without a connection; on one it becomes NULL
// and -18 is reported, so that it never reaches a statement as SQL.
bool DsNumTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The rows the last statement other than a search changed; -1 when the
// driver gave no count or no statement ran. Declines restricted mode.
bool NumAffectedTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// Registers the tags above and the page-button tags (PageButtonTags.h) in
// the tag table (metatags/TagTable.h); called by RegisterAllSubsystems.
void RegisterDataSourceTags();
