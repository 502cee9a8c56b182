// The row tags that read where the row loops stand: @CURROW and @CURCOL give
// the innermost loop frame's row and column, @COL a cell of the row the
// innermost @ROWS has reached (outside the loops, while an action runs, a
// cell of the first result row), @NUMROWS the number of rows of an array.
//
// Every handler keeps the protocol of metatags/MetaTagHandler.h; the loop
// frames are the request's (metatags/TagLoopFrame.h), read only.
#pragma once

#include <cstdint>

class CText;
class CTagIterator;
class TQueryThread;

bool CurRowTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool CurColTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// ARRAY: the last row index of that array; without ARRAY of the result
// set, else of the innermost loop's array, else 0.
bool NumRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// NUM (or the first attribute; default the current column), FORMAT.
bool ColTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// The total row count of the current connection's last query (-1 when it
// is unknown or there is no connection). Acts in both modes, so that the
// pre-pass of an @ROWS body replaces it once for all rows.
bool TotalRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// "resultSet": the name of the local array that holds the running action's
// result rows.
const CText& ResultSetName();

// out := cell (row, column) of the request's local "resultSet" array; empty
// for a cell outside it. False, with error -11, when there is no such array;
// false for row or column 0.
bool ReadResultSetCell(TQueryThread* thread, CText* out, int32_t row, int32_t column);
