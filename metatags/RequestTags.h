// The request, cookie and visitor tags: @CGIPATH, @CGINAME, @CGI,
// @USERREFERENCE, @USERREFERENCEARGUMENT, @SETCOOKIES, @VISITORID and the
// argument-name arrays @ARGNAMES, @SEARCHARGNAMES and @POSTARGNAMES.
//
// @SETCOOKIES turns the cookie-scope variables the request assigned (after
// its own cookies were read, TQueryThread::storeSequence) into
// "Set-cookie: " header lines, one per scalar cookie variable that is not
// transient, in the store's order. Names and values are escaped
// (CCookie::AppendEscaped) so that no value can end its pair, add
// attributes or split the header; the request's cookies are unescaped where
// they are read. CR and LF are dropped from the path, expires and domain
// texts.
//
// The name arrays are array results (metatags/ArrayResult.h) in the order of
// the request's argument maps; @ARGNAMES tells each name's origin ("search"
// or "post") in column 2. They decline restricted mode; the other tags run
// in either mode. None keeps state; all run on the request's thread holding
// the process-wide lock.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool CgiPathTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool CgiNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool CgiTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool UserReferenceTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool UserReferenceArgumentTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool SetCookiesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool VisitorIdTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool ArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool SearchArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                       bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool PostArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
