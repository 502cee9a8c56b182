// The tags that put the request's own data into a text: the first value of
// a URL query argument (@SEARCHARG), a form post argument (@POSTARG) or
// either (@ARG), or with TYPE=ARRAY all of its values as a one-column array;
// a CGI field the forwarding program passed (@CGIPARAM); the header line
// that gives a new visitor the user-reference cookie
// (@USERREFERENCECOOKIE); and the counting loop @FOR, which shares the loop
// machinery of @ROWS (metatags/RowLoopTags.h).
//
// Every handler keeps the protocol of metatags/MetaTagHandler.h. The
// argument lists are the request's (TQueryThread::searchArguments,
// postArguments, arguments), read only.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// NAME (or the first attribute), TYPE, FORMAT. An absent argument gives an
// empty text; TYPE=ARRAY gives the array result (metatags/ArrayResult.h) of
// the argument's values; more values than GetMaxInputArrayCells are refused
// with -625 and an empty output.
bool SearchArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool PostArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// NAME (or the first attribute): one of the 24 CGI field names, letter case
// ignored; any other name gives nothing.
bool CgiParamTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The "Set-Cookie: Zarvo_UserReference=..." line when the request made a new
// user reference; nothing otherwise.
bool UserReferenceCookieTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @FOR START STOP STEP PUSH ... /@FOR: one pass per counter value; @CURROW
// shows the counter. An error reported inside the loop ends it after that
// pass and drops the text after the block.
bool ForTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
