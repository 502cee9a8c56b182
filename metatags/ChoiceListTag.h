// @CHOICELIST: a form control made from arrays of option texts, either a
// select element (TYPE empty or "select") or a table of radio buttons laid
// out in a grid (any other TYPE). OPTIONS, VALUES and SELECTED name arrays
// by their reference texts; only the data cells (from row 1 and column 1)
// are used, row by row.
//
// The select form submits the VALUES text and shows the OPTIONS text; the
// radio form submits the OPTIONS text and shows the VALUES text as the
// button's label. Each option text and value is written HTML-encoded (& < >
// " as entities), in the attribute and in the text alike; the markup around
// them is not encoded again unless ENCODING asks.
//
// Runs on the request's thread under the process-wide lock; the work is
// linear in the number of options and of grid cells, and a grid is held to
// TQueryThread::GetMaxInputArrayCells cells (COLUMNS and ROWS may come from
// request arguments).
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool ChoiceListTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
