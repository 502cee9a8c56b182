// Small readers and copiers of array cells shared by the array-editing tags
// (sorting and set operations, row insertion and removal, transpose, filter
// and map). They work on Array values held by the caller (copies from the
// stores or arrays being built), never on stored variables, so they need no
// lock of their own beyond the process-wide lock every tag handler holds.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "variables/Variable.h"

// The cell's bytes as a text; empty outside the grid.
inline CText ArrayCellText(const Array& array, int32_t row, int32_t column)
{
    CText text;
    if (const DataCell* cell = array.PeekCell(row, column))
        text.AssignBytes(cell->GetData(), cell->GetLength());
    return text;
}

// Copies cells (fromRow, firstCol..lastCol) of from into (toRow, toFirstCol..)
// of to. Cells never written stay empty in to; cells outside to are skipped.
inline void CopyArrayRowCells(const Array& from, int32_t fromRow, int32_t firstCol,
                              int32_t lastCol, Array& to, int32_t toRow, int32_t toFirstCol)
{
    for (int32_t c = firstCol; c <= lastCol; ++c) {
        const DataCell* cell = from.PeekCell(fromRow, c);
        if (cell != nullptr && cell->GetLength() > 0)
            to.SetCellData(toRow, toFirstCol + (c - firstCol), cell->GetData(), cell->GetLength());
    }
}
