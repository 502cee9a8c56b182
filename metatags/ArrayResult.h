// How every array-valued tag hands back its table. Tags exchange text, and a
// table cannot travel as text, so the result is a new array in the request's
// local scope under a temporary name ("__t<n>", TQueryThread::
// MakeTempVariableName), and the tag's output is the reference text of that
// array: an enclosing tag or assignment that receives the output reaches the
// array itself. When the output is shown (referencesAsText set) the reference
// is replaced by the table written as text, and the tag's HTML encoding is
// cleared since the table text carries its own markup.
//
// The temporary array lives until the request's local key is deleted at the
// end of the request. All functions run on the request's own thread while it
// holds the process-wide lock, like every tag handler.
#pragma once

#include <cstdint>
#include <memory>
#include "threads/Threads.h"

class Array;
class CTagIterator;
class CText;
class TQueryThread;
class Variable;

// Creates an empty result array with the given last row and column indexes
// (row 0 and column 0 hold names) in the local scope. copy receives a copy
// of the stored array, to be filled with SetResultCell. False when the store
// refuses the dimensions; nothing is made.
bool CreateResultArray(TQueryThread* thread, int32_t lastRow, int32_t lastCol,
                       std::unique_ptr<Variable>* copy) REQUIRES(GetGlobalLock());

// Writes one cell of a result array made by CreateResultArray. A cell outside
// the grid is reported as -603 with "row = <r> col = <c>" and gives false;
// the handler then returns false so that its tag stays in the text.
bool SetResultCell(TQueryThread* thread, Variable* copy, int32_t row, int32_t column,
                   const char* bytes, uint32_t length) REQUIRES(GetGlobalLock());

// Stores an array built in memory as a new result array (its name and key
// are replaced), then finishes as FinishArrayResult. One store operation
// whatever the size: the way for tags that compute a whole table at once.
// False when the store refuses it (reported by the store).
bool StoreArrayResult(TQueryThread* thread, CTagIterator* tag, Array& array, CText* out,
                      bool* htmlEncode, bool referencesAsText) REQUIRES(GetGlobalLock());

// out becomes the reference text of result; when referencesAsText is set it
// becomes the table text instead (the tag's APREFIX/ASUFFIX/RPREFIX/RSUFFIX/
// CPREFIX/CSUFFIX attributes apply) and *htmlEncode is cleared.
void FinishArrayResult(TQueryThread* thread, CTagIterator* tag, const Variable& result,
                       CText* out, bool* htmlEncode, bool referencesAsText) REQUIRES(GetGlobalLock());
