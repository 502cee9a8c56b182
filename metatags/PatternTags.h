// The pattern, cipher and SQL-text tags: @REGEX, @CIPHER and @SQL.
//
// @REGEX matches a POSIX regular expression (basic with TYPE=B, else
// extended; always in the "C" locale) against a text and hands back the
// match as an array result (metatags/ArrayResult.h): one row per group, then
// a row for the whole match, each with the matched text, its 1-based start
// and its length. It answers in its output instead of reporting errors:
// "REGEX: no ..." for missing attributes, "C" when the expression does not
// compile, "M" when it does not match.
//
// @CIPHER runs one method of the cipher method table (base/CipherText.h) on
// STR; ACTION=hash always means MD5. Failures give an empty output and, when
// logging is on, a "[Warning] CIPHER: ..." debug row; nothing is reported on
// the request.
//
// @SQL gives the SQL text the request sent last (TQueryThread::lastSqlText).
//
// @REGEX and @CIPHER decline restricted mode; @SQL runs in either mode. All
// run on the request's thread holding the process-wide lock.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool RegexTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool CipherTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool SqlTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
