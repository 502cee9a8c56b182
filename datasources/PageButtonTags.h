// @NEXT and @PREV: a one-button form that asks the running application file
// for the next or the previous page of a paged result. The button's query
// argument (NAME, default "start") carries the first row of that page and
// its label (FORMAT, default "Next %d Matches" / "Previous %d Matches") the
// number of rows the page holds, both worked out from the running action's
// page size (MaxRows), the last search's start row and the result's total
// row count (when the search counted it; otherwise a full page is taken to
// promise another). SEARCH adds query text, POST text after the button
// (hidden fields), IMAGE makes an image button. Attribute values are used
// as written, unexpanded; the form builder HTML-encodes every text it puts
// inside an attribute value (the POST markup goes in as it is). Both tags
// stay in restricted mode.
// Handlers of the tag table (MetaTagHandler.h).
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool NextTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool PrevTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The page before or after the one shown: its first row and the number of
// rows it holds (0 when there is none). Pure, so the paging rules can be
// read and tested apart from a request.
struct PageWindow {
    uint32_t firstRow;
    uint32_t rowCount;
};
// startRow: first row shown (1-based); pageSize: MaxRows (0: unlimited);
// fetched: rows shown; totalRows: rows of the whole result, -1 unknown.
PageWindow NextPageWindow(uint32_t startRow, uint32_t pageSize, uint32_t fetched,
                          int32_t totalRows);
PageWindow PreviousPageWindow(uint32_t startRow, uint32_t pageSize, uint32_t fetched);
