// @PUSH, @UNSHIFT, @POP, @SHIFT, @ADDROWS and @DELROWS: the tags that change
// the rows of a named array variable in place.
//
// A value to add is either a variable-reference text, which stands for the
// referenced array with all its data rows, or any other text, which is one
// row of one cell. The stack and queue tags (@PUSH, @UNSHIFT, @POP, @SHIFT)
// rebuild the array without its row 0 and column 0; @ADDROWS and @DELROWS
// keep the column names in row 0 and the row names in column 0.
//
// The new contents are always built in a new array of the final size and
// then put in place of the old variable with one store operation, so one
// tag costs time linear in the cells of the arrays involved.
//
// The handlers run on the request's thread under the process-wide lock; the
// arrays they read are copies they own.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// Empty output; in normal mode always true.
bool PushTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool UnshiftTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The rows taken: one cell's text when one row of a one-column array is
// taken, else an array by the array result convention (metatags/ArrayResult.h).
bool PopTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ShiftTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// Empty output. False (the tag stays) only when the scope cannot be
// resolved.
bool AddRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DelRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
