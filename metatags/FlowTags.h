// The flow and text tags: tags that steer the expansion of a text rather
// than compute values. They produce characters that would otherwise read as
// tag syntax (@SQ, @DQ, @BS, @CRLF), drop or keep text (@!, @COMMENT,
// @LITERAL, @EXCLUDE, @DEBUG), stop the text or a loop pass (@EXIT, @BREAK,
// @CONTINUE), list the request's errors (@ERRORS, @ERROR), bring in files
// (@INCLUDE, @DOCS) and write to the server log (@DUMPDEBUG).
//
// Every handler keeps the protocol of metatags/MetaTagHandler.h. The flags
// they set (exitRequested, breakRequested, continueRequested) live on the
// request; the loops and the action loop read and clear them.
//
// QuoteTagValue and EscapeQuotesForTag serve code that writes tag texts:
// they turn a value into an attribute value that reads back unchanged.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// Characters: a single quote (its SQL doubling suppressed), a double quote,
// a backslash, a line feed.
bool SingleQuoteTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool DoubleQuoteTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool BackslashTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool LineFeedTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// @!: a one-tag comment; @COMMENT: the whole block disappears.
bool BangCommentTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool CommentTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// @LITERAL: VALUE as written; in restricted mode the tag itself stays.
bool LiteralTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// @EXIT drops the rest of the text; @BREAK and @CONTINUE drop the rest of a
// loop pass (only inside a tag loop).
bool ExitTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool BreakTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool ContinueTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// @EXCLUDE: the body runs for its effects only; @DEBUG: the body shows only
// in debug mode or with logToResults.
bool ExcludeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DebugTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @ERRORS repeats its body once per error record, consuming them; @ERROR
// reads a field of the first record.
bool ErrorsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ErrorTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// @INCLUDE: a file's text through the include cache, expanded unless
// LITERAL=true.
bool IncludeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @DOCS: the documentation page of an application file (docsSwitch).
bool DocsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @DUMPDEBUG: one "USER" line in the server log.
bool DumpDebugTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// value becomes an attribute value in single quotes that reads back as
// value: '' for an empty value, one pair of outer quotes replaced, quotes
// inside written as <@SQ> and <@DQ> unless the value holds a tag.
void QuoteTagValue(CText* value);
// Writes the quotes of value as <@SQ> and <@DQ> (keeping one pair of outer
// quotes); a value that holds a tag stays as it is. True when a quote was
// replaced.
bool EscapeQuotesForTag(CText* value);
