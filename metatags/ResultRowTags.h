// The row tags that read where the row loops stand: @CURROW and @CURCOL give
// the innermost loop frame's row and column, @COL a cell of the row the
// innermost @ROWS has reached (outside the loops, while an action runs, a
// cell of the first result row), @NUMROWS the number of rows of an array.
// The result tags describe the running action's result and its paging
// (@MAXROWS, @STARTROW, @ABSROW, @TOTALROWS), read a result column by name
// (@COLUMN) or another action's first row (@ACTIONRESULT), and reach the
// output that earlier actions left pending (@RESULTS, @PURGERESULTS).
//
// Every handler keeps the protocol of metatags/MetaTagHandler.h; the loop
// frames are the request's (metatags/TagLoopFrame.h), read only.
#pragma once

#include <cstdint>
#include "threads/Threads.h"
#include "variables/Variable.h"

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
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// What @COL gives for a column: cell column of the row the innermost @ROWS
// has reached, or, outside the row loops while an action is executed, of
// the first result row; then FORMAT (when given) under the tag word. A
// column outside the array gives empty output without FORMAT. False (the
// tag stays) when the result set cannot be read.
bool ReadRowCell(TQueryThread* thread, uint32_t column, const CText* format, const char* word,
                 CText* out) REQUIRES(GetGlobalLock());
// The unformatted cells ReadRowCell reads inside a loop that walks an
// array, in place, for the row the innermost such loop has reached: its
// frame and row are found once, so a pass reads many cells cheaply. Valid
// while the loop stays on that row and the array is unchanged.
class ArrayRowPeek {
public:
    explicit ArrayRowPeek(const TQueryThread* thread);
    // Moves to row of the same array, the frame's new row: for a loop whose
    // passes leave its frame the innermost row frame and its array as it is,
    // which then finds the frame once for all its passes.
    void MoveToRow(int32_t row)
    {
        if (array_ != nullptr)
            row_ = array_->PeekRow(row);
    }
    // Cell column: bytes and length (null and 0 when empty or outside the
    // array). False when no loop walks an array (the cell is then the
    // result set's: ReadRowCell reads it).
    // Inline: a row loop's pass reads every cell through it.
    bool Cell(uint32_t column, const char*& bytes, uint32_t& length) const
    {
        if (!walks_)
            return false;
        const DataCell* cell = row_ != nullptr && column != 0 && column <= lastColumn_
                                   ? (*row_)[column].Peek()
                                   : nullptr;
        bytes = cell != nullptr ? cell->GetData() : nullptr;
        length = cell != nullptr ? cell->GetLength() : 0;
        return true;
    }

private:
    bool walks_ = false;
    const Array* array_ = nullptr;  // the frame's array (null when no loop walks one)
    const CellRow* row_ = nullptr;  // null when the frame's row is outside the grid
    uint32_t lastColumn_ = 0;
};
// NUM (or the first attribute; default the current column), FORMAT.
bool ColTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The total row count of the current connection's last query (-1 when it
// is unknown or there is no connection). Acts in both modes, so that the
// pre-pass of an @ROWS body replaces it once for all rows.
bool TotalRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// NAME (or the first attribute): a result column named as column,
// table.column or owner.table.column (letter case ignored), else the current
// @COLS column; FORMAT. Outside any action the tag stays; in an action that
// is neither a Search nor a direct-SQL action the output is empty.
bool ColumnTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// NAME, NUM (or the first two attributes), FORMAT: column NUM of the first
// result row that action NAME left in the local array "__NAME".
bool ActionResultTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// ARRAY: the last column index, found as @NUMROWS finds the last row index.
bool NumColsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The innermost loop row counted from the first row of the whole result:
// row + start row - 1; 0 outside the loops.
bool AbsRowTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The page size (MaxRows) of the running Search or direct-SQL action; 0 for
// another action or none.
bool MaxRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// The first row of the last search's page; never below 1.
bool StartRowTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @RESULTS copies the request's pending output (what earlier actions wrote
// and was not sent yet); @PURGERESULTS empties it and writes nothing. Both
// act in both modes.
bool ResultsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool PurgeResultsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// The running action's MaxRows (tags expanded, read as unsigned; 0 when it
// is no number, or for an action that is neither a Search nor a direct-SQL
// action) and the last search's start row (tags expanded; 0 reads as 1).
// The paging buttons share them.
uint32_t CurrentMaxRows(TQueryThread* thread) REQUIRES(GetGlobalLock());
uint32_t CurrentStartRow(TQueryThread* thread) REQUIRES(GetGlobalLock());

// "resultSet": the name of the local array that holds the running action's
// result rows.
const CText& ResultSetName();

// out := cell (row, column) of the request's local "resultSet" array; empty
// for a cell outside it. False, with error -11, when there is no such array;
// false for row or column 0.
bool ReadResultSetCell(TQueryThread* thread, CText* out, int32_t row, int32_t column) REQUIRES(GetGlobalLock());
