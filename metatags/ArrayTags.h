// The array construction tags: @ARRAY builds an array from dimensions and an
// initialisation text with row and column delimiters, @TOKENIZE splits a text
// into a one-row array of tokens. Both hand the new array back by the array
// result convention (metatags/ArrayResult.h): a temporary local array whose
// reference is the output, or whose table is when the output is shown.
//
// Arrays are refused past TQueryThread::GetMaxInputArrayCells cells (error
// -625): their dimensions and texts often come from request arguments.
// Row 0 and column 0 of the arrays built here stay empty.
//
// Like every handler these run on the request's thread under the
// process-wide lock; the work is linear in the initialisation text.
#pragma once

#include <cstdint>

#include "base/Text.h"

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;
class VariableAttributes;

bool ArrayTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool TokenizeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// Builds the array the tag's ROWS (position 1), COLS (position 2), VALUE,
// RDELIM and CDELIM describe and stores it under name: a "scope$name" text,
// or a plain name in the scope scopeOrKey names (a scope name or one of the
// request's keys), or else in the default assignment scope. attributes
// (may be null; the caller keeps it) are given to the stored variable. out
// (may be null) receives the reference text of the stored variable. False
// when nothing was stored (restricted mode, or a failure reported on the
// request). A dimension left out (or 0) is counted from VALUE, whose empty
// delimiters default to the CDelim and RDelim variables, else "," and ";".
bool BuildArrayFromAttributes(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                              const CText& name, const CText& scopeOrKey,
                              const VariableAttributes* attributes) REQUIRES(GetGlobalLock());
// The same from values already in hand: nothing in value or the delimiters
// is read as a tag (text read from a file or a peer is data). rows and
// cols as the tag's dimensions (0: counted from value).
bool BuildArrayFromText(CText* out, TQueryThread* thread, const CText& name, const CText& scopeOrKey,
                        const VariableAttributes* attributes, int64_t rows, int64_t cols,
                        const CText& value, CText rowDelimiter, CText cellDelimiter)
    REQUIRES(GetGlobalLock());
