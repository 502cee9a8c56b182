// @TRANSPOSE, @FILTER and @MAP: tags that derive a new array from an array
// variable, which they leave unchanged. @FILTER and @MAP evaluate an
// expression once per data row; in it "#" followed by a column number or a
// column name (letters, digits and "_", looked up in row 0 ignoring case)
// stands for that row's cell, rewritten into a "@@name[row,column]"
// reference before the row's expression is expanded.
//
// Results follow the array result convention (metatags/ArrayResult.h) and
// are built at their final size. The handlers run on the request's thread
// under the process-wide lock; the arrays they read are copies they own.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class Array;
class CText;
class CTagIterator;
class TQueryThread;

// Rewrites the column shorthand of expression into references to the cells
// of row of array, which is reached as arrayName. False (expression
// unchanged) when a "#" name names no column.
bool RewriteRowExpression(CText* expression, const Array& array, int32_t row,
                          const CText& arrayName);

bool TransposeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The rows whose EXPR is true (evaluates without error to a text other than
// "0"), row 0 kept.
bool FilterTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// A one-column array of VALUE expanded for each data row.
bool MapTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
