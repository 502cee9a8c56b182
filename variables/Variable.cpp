/*
 * Holds named values as single byte strings (Scalar) or as grids of them (Array), and writes them
 * to and reads them from a dump. The bytes live in DataCells behind copy-on-write holders, so
 * copying a Scalar shares its cell until one side writes. An Array shares at two levels: the whole
 * grid when both grids match their shape, otherwise cell by cell, or by copying bytes between
 * stores of different types. Row 0 and column 0 hold names, and data starts at 1. A dump record
 * must be read in the order it was written, and ReadFromDump starts at the flags, after the type,
 * the name and an array's shape.
 */
#include "variables/Variable.h"

#include "variables/VariableAttributes.h"
#include "variables/VariableDump.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// The dash lines of the debug listing: 40 dashes, and a tab with 36.
const char kDashLine[] = "----------------------------------------\n";
const char kCellDashLine[] = "\t------------------------------------\n";

// Compares lengths first, so name needs no NUL and a prefix does not match: "id" differs from
// "idx". Letter case is folded for ASCII only; other bytes must be equal. A cell without data
// matches no name, not even an empty one.
bool SameNameIgnoringCase(const DataCell* cell, const char* name, uint32_t length)
{
    if (cell == nullptr || cell->GetData() == nullptr || cell->GetLength() != length)
        return false;
    const char* bytes = cell->GetData();
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(bytes[i]);
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// The record type of a variable that is not carried over: nothing follows it.
const char kSkippedRecord[] = "3\n";

// A name with a line feed would end its field early and make every later
// field of the dump misread, losing all keys after it; such a variable is
// written as a skipped record instead.
bool CanDumpName(const Strings& name)
{
    return std::memchr(name.GetString(), '\n', name.GetLength()) == nullptr;
}

bool WriteLine(BlockFile& file, const char* text, uint32_t length)
{
    return file.WriteBytes(text, static_cast<int32_t>(length)) != 0 && file.WriteBytes("\n", 1) != 0;
}

bool WriteNumberLine(BlockFile& file, int32_t value)
{
    return file.WriteLong(value) != 0 && file.WriteBytes("\n", 1) != 0;
}

bool WriteUNumberLine(BlockFile& file, uint32_t value)
{
    return file.WriteULong(value) != 0 && file.WriteBytes("\n", 1) != 0;
}

// A byte string: its length line, then the raw bytes.
void WriteByteString(BlockFile& file, const char* bytes, uint32_t length)
{
    // The length line lets the bytes themselves hold line feeds or NULs. A missing value is
    // written as length 0 with nothing after it, so bytes may be null then.
    WriteNumberLine(file, static_cast<int32_t>(length));
    if (length > 0)
        file.WriteBytes(bytes, static_cast<int32_t>(length));
}

// Reads a length line and that many bytes; false for a negative length or
// bytes the file does not hold (checked before anything is allocated).
bool ReadByteString(BlockFile& file, std::unique_ptr<char[]>& bytes, uint32_t& length)
{
    int32_t count = 0;
    if (file.ReadLong(&count, '\n') == 0 || count < 0)
        return false;
    length = static_cast<uint32_t>(count);
    // The caller reuses one buffer for many cells; dropping the old bytes here makes a zero length
    // come back as null with length 0, which Assign takes as a clear.
    bytes.reset();
    if (length == 0)
        return true;
    if (!file.HasBytes(length))
        return false;
    bytes.reset(new char[length]);
    return file.ReadBytes(bytes.get(), length) != 0;
}

// Copies as much as fits and ends it with a NUL: "cart1" into a buffer of 4 gives "car". The
// result is true even when the text was cut or there was no buffer, so it tells the caller nothing
// about truncation.
bool CopyTextOut(const Strings& text, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return true;
    uint32_t n = text.GetLength();
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buffer, text.GetString(), n);
    buffer[n] = '\0';
    return true;
}

}  // namespace

// ---------------------------------------------------------------- DataCell

DataCell::DataCell(const char* bytes, uint32_t length)
{
    Assign(bytes, length);
}

DataCell::DataCell(const DataCell& other)
{
    Assign(other.GetData(), other.m_length);
}

DataCell::~DataCell()
{
    FreeHeap();
}

// Replaces the cell's bytes with a NUL-terminated copy; null or zero length clears it. The old and
// the new length, each compared with kInlineBytes, choose one of three paths, and in each of them
// bytes may be part of the cell's present value.
void DataCell::Assign(const char* bytes, uint32_t length)
{
    if (bytes == nullptr || length == 0) {
        Clear();
        return;
    }
    // The new bytes are in place before the old ones go: bytes may lie in
    // them.
    if (length <= kInlineBytes && m_length <= kInlineBytes) {
        // Nothing to free; bytes may still lie in the cell itself.
        std::memmove(m_store, bytes, length);
        m_store[length] = '\0';
    } else if (length <= kInlineBytes) {
        // The old value is on the heap and bytes may point into it, so the new bytes wait in a
        // local copy while that block is freed.
        char copy[kInlineBytes + 1];
        std::memcpy(copy, bytes, length);
        FreeHeap();
        std::memcpy(m_store, copy, length);
        m_store[length] = '\0';
    } else {
        // Allocating before freeing also means that a failed allocation leaves the old value in
        // place. The length is widened before the 1 is added, so the largest 32-bit length does
        // not wrap to 0.
        char* buffer = new char[static_cast<size_t>(length) + 1];
        std::memcpy(buffer, bytes, length);
        buffer[length] = '\0';
        FreeHeap();
        SetHeap(buffer);
    }
    // Set last, because until here m_length still tells whether the old bytes were inline or on
    // the heap.
    m_length = length;
}

void DataCell::Clear()
{
    FreeHeap();
    m_length = 0;
}

// ---------------------------------------------------------------- Variable

Variable::Variable(const char* name, const char* userRef, VariableStore* store)
    : m_name(name), m_userRef(userRef), m_store(store)
{
}

// The copy stays bound to the same name, user reference and store and keeps the stamp. Attributes
// are cloned, since each variable deletes its own.
Variable::Variable(const Variable& other)
    : m_flags(other.m_flags),
      m_name(other.m_name),
      m_userRef(other.m_userRef),
      m_store(other.m_store),
      m_stamp(other.m_stamp),
      m_attributes(other.m_attributes != nullptr ? other.m_attributes->Clone() : nullptr),
      m_releaseCallback(other.m_releaseCallback),
      m_releaseContext(other.m_releaseContext)
{
}

Variable::~Variable()
{
    // The attributes are the one pointer owned here; the store and the release context are left
    // alone.
    delete m_attributes;
}

bool Variable::GetName(char* buffer, uint32_t size) const
{
    return CopyTextOut(m_name, buffer, size);
}

bool Variable::GetUserRef(char* buffer, uint32_t size) const
{
    return CopyTextOut(m_userRef, buffer, size);
}

bool Variable::SetName(const char* text)
{
    m_name = text;
    return true;
}

bool Variable::SetUserRef(const char* text)
{
    m_userRef = text;
    return true;
}

// Takes a clone, so the caller keeps its object. Null leaves the present attributes as they are,
// unlike Assign, where a source without attributes removes them. Passing the variable's own
// attributes changes nothing.
void Variable::SetAttributes(const VariableAttributes* attributes)
{
    if (attributes == nullptr || attributes == m_attributes)
        return;
    VariableAttributes* clone = attributes->Clone();
    delete m_attributes;
    m_attributes = clone;
}

// Takes over flags, attributes and the release callback with its context. Name, user reference,
// store and stamp stay, so the variable keeps its identity. Derived classes call this first and
// then copy their values.
Variable& Variable::Assign(const Variable& source)
{
    if (&source == this)
        return *this;
    // Cloned before the old attributes are deleted, so a clone that throws leaves the variable
    // unchanged.
    VariableAttributes* clone =
        source.m_attributes != nullptr ? source.m_attributes->Clone() : nullptr;
    delete m_attributes;
    m_attributes = clone;
    m_flags = source.m_flags;
    m_releaseCallback = source.m_releaseCallback;
    m_releaseContext = source.m_releaseContext;
    return *this;
}

// Writes the two lines that open every full record, type and name. The name has no length line,
// which is why derived classes check CanDumpName before they call this.
void Variable::WriteToDump(BlockFile& file) const
{
    char type[16];
    const int n = std::snprintf(type, sizeof type, "%lu", static_cast<unsigned long>(GetType()));
    WriteLine(file, type, static_cast<uint32_t>(n));
    WriteLine(file, m_name.GetString(), m_name.GetLength());
}

bool Variable::ReadFromDump(BlockFile&)
{
    return true;
}

// ------------------------------------------------------------------ Scalar

Scalar::Scalar(const char* name, const char* userRef, VariableStore* store)
    : Variable(name, userRef, store)
{
}

Scalar::Scalar(const char* name, const char* userRef, VariableStore* store, const char* bytes,
               uint32_t length)
    : Variable(name, userRef, store)
{
    m_cell.Write().Assign(bytes, length);
}

// Shares the cell instead of copying bytes; the first SetData on either side gives that side a
// private one.
Scalar::Scalar(const Scalar& other) : Variable(other), m_cell(other.m_cell)
{
}

Scalar::Scalar(const char* name, const char* userRef, VariableStore* store, const Scalar& value)
    : Variable(name, userRef, store), m_cell(value.m_cell)
{
    // Qualified on purpose: the base version brings flags, attributes and callback, while the
    // value is already shared through m_cell and needs no copying.
    Variable::Assign(value);
}

// Takes the array's name, user reference and store, but not its flags or attributes. The cell's
// bytes are copied. For a position outside the grid or a cell never written, the scalar gets no
// cell, and GetData returns null.
Scalar::Scalar(const Array& array, int32_t row, int32_t column)
    : Variable(array.Name().GetString(), array.UserRef().GetString(), array.GetStore())
{
    const DataCell* cell = array.PeekCell(row, column);
    if (cell != nullptr)
        m_cell.Write().Assign(cell->GetData(), cell->GetLength());
}

const char* Scalar::GetData() const
{
    const DataCell* cell = m_cell.Peek();
    return cell != nullptr ? cell->GetData() : nullptr;
}

uint32_t Scalar::GetDataSize() const
{
    const DataCell* cell = m_cell.Peek();
    return cell != nullptr ? cell->GetLength() : 0;
}

bool Scalar::SetData(const char* bytes, uint32_t length)
{
    m_cell.Write().Assign(bytes, length);
    return true;
}

bool Scalar::SetFromScalar(const Scalar& scalar)
{
    if (&scalar == this)
        return true;
    return SetData(scalar.GetData(), scalar.GetDataSize());
}

// A position outside the grid, or one without a cell, reads as null with length 0 and so clears
// this scalar.
bool Scalar::SetFromArrayCell(int32_t row, int32_t column, const Array& array)
{
    return SetData(array.GetCellData(row, column), array.GetCellLength(row, column));
}

// When source is not a Scalar, the base fields are still taken over and the present value stays.
Variable& Scalar::Assign(const Variable& source)
{
    Variable::Assign(source);
    if (const auto* scalar = dynamic_cast<const Scalar*>(&source))
        SetFromScalar(*scalar);
    return *this;
}

void Scalar::DebugPrint() const
{
    const uint32_t length = GetDataSize();
    const char* data = GetData();
    std::fputs(kDashLine, stdout);
    std::printf("Name: %s\n", Name().GetString());
    std::printf("UserRef: %s\n", UserRef().GetString());
    if (IsSecretVariableName(Name().GetString()))
        std::printf("Data: %s\n", kMaskedValue);
    else
        std::printf("Data: %.*s\n", static_cast<int>(length), data != nullptr ? data : "");
    std::printf("DataLen: %lu\n", static_cast<unsigned long>(length));
    std::fputs(kDashLine, stdout);
}

void Scalar::WriteToDump(BlockFile& file) const
{
    // A skipped variable still leaves one complete record, so the reader stays in step. The 2
    // counts "3" and the line feed, without the NUL.
    if ((GetFlags() & VAR_TRANSIENT) != 0 || !CanDumpName(Name())) {
        file.WriteBytes(kSkippedRecord, 2);
        return;
    }
    Variable::WriteToDump(file);
    WriteUNumberLine(file, GetFlags());
    if (GetAttributes() != nullptr)
        GetAttributes()->WriteToDump(file);
    WriteByteString(file, GetData(), GetDataSize());
}

// Expects type and name to have been consumed. Attributes are read only into an object already
// attached, so the variable must have attributes here exactly when the written one had them;
// otherwise their lines would be taken for the value's length.
bool Scalar::ReadFromDump(BlockFile& file)
{
    uint32_t flags = 0;
    if (file.ReadULong(&flags, '\n') == 0)
        return false;
    SetFlags(flags);
    if (GetAttributes() != nullptr && !GetAttributes()->ReadFromDump(file))
        return false;
    std::unique_ptr<char[]> bytes;
    uint32_t length = 0;
    if (!ReadByteString(file, bytes, length))
        return false;
    return SetData(bytes.get(), length);
}

// ------------------------------------------------------------------- Array

DataCellHolder* CellRow::NewCells(uint32_t n, uint32_t* capacity)
{
    // The loop below has no clean-up: a constructor that threw would leak the block.
    static_assert(std::is_nothrow_default_constructible_v<DataCellHolder>);
    auto emptyHolders = [](void* block, uint32_t count) {
        DataCellHolder* cells = static_cast<DataCellHolder*>(block);
        for (uint32_t i = 0; i < count; ++i)
            ::new (static_cast<void*>(cells + i)) DataCellHolder();
        return cells;
    };
    // A small block's holders are made by a count known here, a few
    // stores instead of a call to fill them.
    if (n <= kSmallCells) {
        *capacity = kSmallCells;
        return emptyHolders(SmallBlocks::Allocate(), kSmallCells);
    }
    *capacity = n;
    return emptyHolders(::operator new(static_cast<size_t>(n) * sizeof(DataCellHolder)), n);
}

// Builds a row of n cells with values placed from column 1 on, so count must be less than n. With
// n 4 and count 2, cells 1 and 2 are written while the name cell 0 and cell 3 stay empty.
CellRow::CellRow(uint32_t n, const std::string_view* values, uint32_t count)
{
    m_cells = NewCells(n, &m_capacity);
    m_count = n;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view& value = values[i];
        m_cells[i + 1].WriteNew().AssignToEmpty(value.data(), static_cast<uint32_t>(value.size()));
    }
}

// Ends many rows at once, gathering freed cells and small blocks into two batches that are handed
// back when this function returns. The fields are zeroed so that a row's own clean-up finds
// nothing to free twice.
void CellRow::FreeAll(CellRow* rows, size_t n) noexcept
{
    DataCellHolder::Freed cells;
    SmallBlocks::Batch blocks;
    for (size_t r = 0; r < n; ++r) {
        CellRow& row = rows[r];
        row.FreeCellsInto(cells, blocks);
        row.m_cells = nullptr;
        row.m_count = 0;
        row.m_capacity = 0;
    }
}

// Shares the other row's cells one by one and keeps this row's block when it is large enough.
// Holders past the new count are reset, since spare capacity must stay empty: assigning 4 cells to
// a row of 6 resets cells 4 and 5.
CellRow& CellRow::operator=(const CellRow& other)
{
    if (this == &other)
        return *this;
    if (m_capacity < other.m_count) {
        FreeCells();
        m_count = 0;
        m_cells = NewCells(other.m_count, &m_capacity);
    } else {
        for (uint32_t i = other.m_count; i < m_count; ++i)
            m_cells[i].Reset();
    }
    for (uint32_t i = 0; i < other.m_count; ++i)
        m_cells[i] = other.m_cells[i];
    m_count = other.m_count;
    return *this;
}

void CellRow::SetCount(uint32_t n)
{
    if (n <= m_capacity) {
        // Dropped cells go back to the empty state so that a later growth
        // finds them empty.
        for (uint32_t i = n; i < m_count; ++i)
            m_cells[i].Reset();
        m_count = n;
        return;
    }
    uint32_t capacity = 0;
    // A first allocation takes just n; later ones grow by at least half, so that adding columns
    // one at a time does not reallocate each time. From capacity 10, a count of 11 asks for 15.
    DataCellHolder* cells =
        NewCells(m_capacity == 0 ? n : std::max(n, m_capacity + m_capacity / 2), &capacity);
    // Moving leaves the old holders empty, so no share count changes and freeing the old block
    // drops no value.
    for (uint32_t i = 0; i < m_count; ++i)
        cells[i] = std::move(m_cells[i]);
    FreeCells();
    m_cells = cells;
    m_capacity = capacity;
    m_count = n;
}

Array::Array(const char* name, const char* userRef, VariableStore* store, int32_t lastRow,
             int32_t lastCol)
    : Variable(name, userRef, store), m_lastRow(lastRow), m_lastCol(lastCol)
{
    Resize();
}

Array::Array(const char* name, const char* userRef, VariableStore* store, const Array& value)
    : Variable(name, userRef, store)
{
    Variable::Assign(value);
    if (!TakeShapeOf(value))
        MergeArray(value, -1, -1);
}

// Takes the source's shape and, where allowed, its cells. True means the grid is now shared and
// the work is done; false means only the size was set and the caller still has to merge the cells.
bool Array::TakeShapeOf(const Array& source)
{
    m_lastRow = source.m_lastRow;
    m_lastCol = source.m_lastCol;
    // A grid that would only be built to have every cell shared is not
    // built: the source's grid is shared at once.
    if (SharesCellsWith(source) && source.GridMatchesShape()) {
        m_grid = source.m_grid;
        return true;
    }
    Resize();
    return false;
}

// Tells in constant time whether the grid has the size m_lastRow and m_lastCol ask for. Only the
// first and last rows are measured: Resize widens rows from front to back, so the last one gets
// its width last.
bool Array::GridMatchesShape() const
{
    const Grid& rows = Rows();
    if (m_lastRow < 0 || m_lastCol < 0 || rows.size() != static_cast<size_t>(m_lastRow) + 1)
        return false;
    const uint32_t columns = static_cast<uint32_t>(m_lastCol) + 1;
    return rows.front().GetCount() == columns && rows.back().GetCount() == columns;
}

void Array::UnshareRows()
{
    // The copy is complete before the pointer changes, so a failed allocation leaves this array on
    // the shared grid. Other arrays keep the old grid unchanged.
    m_grid = std::make_shared<Grid>(*m_grid);
}

// With row and column both -1 it copies the whole array, by sharing the grid if that matches its
// shape. With one of them given, it makes an array of that row or column together with the names.
Array::Array(const Array& source, int32_t row, int32_t column)
    : Variable(source),
      m_grid(row == -1 && column == -1 && source.GridMatchesShape() ? source.m_grid
                                                                    : std::make_shared<Grid>())
{
    // Equal pointers mean the initializer took the source's grid; a newly made one differs.
    if (m_grid == source.m_grid) {
        m_lastRow = source.m_lastRow;
        m_lastCol = source.m_lastCol;
        return;
    }
    // A picked dimension shrinks to index 0 for the names and index 1 for the pick; the other
    // keeps the source's size.
    m_lastRow = row < 0 ? source.m_lastRow : 1;
    m_lastCol = column < 0 ? source.m_lastCol : 1;
    Resize();
    // Source positions outside its grid (a single row or column picked from
    // an array without data rows or columns) stay empty here.
    auto share = [&](int32_t r, int32_t c, int32_t sr, int32_t sc) {
        if (source.InGrid(sr, sc))
            Cell(r, c) = source.Cell(sr, sc);
    };
    // Picking column 3 from an array with m_lastRow 5 gives 6 rows of 2 cells: column 0 repeats
    // the row names and column 1 holds the source's column 3, its name in row 0 included.
    if (column >= 0 && column <= source.m_lastCol) {
        for (int32_t r = 0; r <= m_lastRow; ++r) {
            share(r, 0, r, 0);
            share(r, 1, r, column);
        }
    } else if (row >= 0 && row <= source.m_lastRow) {
        for (int32_t c = 0; c <= m_lastCol; ++c) {
            share(0, c, 0, c);
            share(1, c, row, c);
        }
    } else if (row == -1 && column == -1) {
        // The source's grid did not match its shape, so it could not be shared whole; the cells it
        // does have are shared singly.
        for (int32_t r = 0; r <= m_lastRow; ++r)
            for (int32_t c = 0; c <= m_lastCol; ++c)
                share(r, c, r, c);
    }
}

// Null stands both for a position outside the grid and for a cell never written. The readers built
// on this need no range check of their own.
const DataCell* Array::PeekCell(int32_t row, int32_t column) const
{
    return InGrid(row, column) ? Cell(row, column).Peek() : nullptr;
}

const char* Array::GetCellData(int32_t row, int32_t column) const
{
    const DataCell* cell = PeekCell(row, column);
    return cell != nullptr ? cell->GetData() : nullptr;
}

uint32_t Array::GetCellLength(int32_t row, int32_t column) const
{
    const DataCell* cell = PeekCell(row, column);
    return cell != nullptr ? cell->GetLength() : 0;
}

int32_t Array::SetCellData(int32_t row, int32_t column, const char* bytes, uint32_t length)
{
    if (!InGrid(row, column))
        return ARRAY_RESULT_OUTSIDE;
    Cell(row, column).Write().Assign(bytes, length);
    return ARRAY_RESULT_DONE;
}

// Writes values into columns 1 to count of an existing row; the row name and any columns beyond
// stay as they are. The range check covers the last column written, so a row that is too short is
// refused before anything changes.
bool Array::SetRowData(int32_t row, const std::string_view* cells, uint32_t count)
{
    if (count == 0 || !InGrid(row, static_cast<int32_t>(count)))
        return false;
    CellRow& target = MutableRows()[static_cast<uint32_t>(row)];
    for (uint32_t column = 1; column <= count; ++column) {
        const std::string_view& cell = cells[column - 1];
        DataCellHolder& holder = target[column];
        // A holder without a cell (a row just added) gets a new one, empty
        // and its own.
        if (holder.Peek() == nullptr)
            holder.Write().AssignToEmpty(cell.data(), static_cast<uint32_t>(cell.size()));
        else
            holder.Write().Assign(cell.data(), static_cast<uint32_t>(cell.size()));
    }
    return true;
}

int32_t Array::SetCellFromVariable(int32_t row, int32_t column, const Scalar& scalar)
{
    if (!InGrid(row, column))
        return ARRAY_RESULT_OUTSIDE;
    Cell(row, column).Write().Assign(scalar.GetData(), scalar.GetDataSize());
    return ARRAY_RESULT_DONE;
}

bool Array::AddRow()
{
    // Only the new row needs its cells: the others already have theirs, so
    // a row is added in constant time and a fetch of n rows stays linear.
    const bool whole = m_lastRow >= 0 && m_lastCol >= 0 &&
                       Rows().size() == static_cast<size_t>(m_lastRow) + 1;
    ++m_lastRow;
    if (!whole) {
        Resize();
        return true;
    }
    Grid& rows = MutableRows();
    rows.emplace_back();
    rows.back().SetCount(static_cast<uint32_t>(m_lastCol) + 1);
    return true;
}

bool Array::AddRowData(const std::string_view* cells, uint32_t count)
{
    // A negative m_lastCol turns into a huge unsigned number and would pass the first comparison,
    // hence the separate test.
    if (count == 0 || count > static_cast<uint32_t>(m_lastCol) || m_lastCol < 0)
        return false;
    // As AddRow: a grid behind its shape is resized first, and the new row
    // then written as any other.
    if (m_lastRow < 0 || Rows().size() != static_cast<size_t>(m_lastRow) + 1) {
        AddRow();
        return SetRowData(m_lastRow, cells, count);
    }
    // The row is new and the grid private: every holder written is known
    // empty, and the row is built with its cells.
    Grid& rows = MutableRows();
    rows.emplace_back(static_cast<uint32_t>(m_lastCol) + 1, cells, count);
    // Raised after the row is in place, so if building the row throws, the shape still fits the
    // grid.
    ++m_lastRow;
    return true;
}

bool Array::AddColumn()
{
    // The width now differs from the grid's, so Resize visits every row; a column costs time in
    // proportion to the rows, unlike AddRow.
    ++m_lastCol;
    Resize();
    return true;
}

// Brings the grid to the size of m_lastRow and m_lastCol, at least one row and one column. Cells
// inside both the old and new shapes keep their values, and added ones are empty.
void Array::Resize()
{
    // An array always keeps its name row and name column.
    if (m_lastRow < 0)
        m_lastRow = 0;
    if (m_lastCol < 0)
        m_lastCol = 0;
    const uint32_t rows = static_cast<uint32_t>(m_lastRow) + 1;
    const uint32_t columns = static_cast<uint32_t>(m_lastCol) + 1;
    // Leaving before MutableRows keeps a grid that already fits shared with other arrays.
    if (GridMatchesShape())
        return;
    Grid& grid = MutableRows();
    grid.resize(rows);
    // A grid cut to a small part of its room gives the rest back.
    if (grid.capacity() / 4 > rows)
        grid.shrink_to_fit();
    for (uint32_t r = 0; r < rows; ++r)
        grid[r].SetCount(columns);
}

// Counts the names in row 0 and column 0 too, which FormatAsText leaves out.
uint32_t Array::GetDataSize() const
{
    uint32_t total = 0;
    for (int32_t r = 0; r <= m_lastRow; ++r)
        for (int32_t c = 0; c <= m_lastCol; ++c)
            total += GetCellLength(r, c);
    return total;
}

// Cells may be shared only between stores of the same type. If either array has no store the
// answer is false, and callers copy the bytes instead.
bool Array::SharesCellsWith(const Array& source) const
{
    return GetStore() != nullptr && source.GetStore() != nullptr &&
           GetStore()->GetStoreType() == source.GetStore()->GetStoreType();
}

// Accepts only a whole merge, row and column both -1, between arrays of the same shape; anything
// else is refused with no cell changed. Merging an array into itself counts as done.
int32_t Array::MergeArray(const Array& source, int32_t row, int32_t column)
{
    if (&source == this)
        return ARRAY_RESULT_DONE;
    if (row != -1 || column != -1)
        return ARRAY_RESULT_OUTSIDE;
    if (source.m_lastRow != m_lastRow || source.m_lastCol != m_lastCol)
        return ARRAY_RESULT_OUTSIDE;
    const bool share = SharesCellsWith(source);
    if (share && GridMatchesShape() && source.GridMatchesShape()) {
        // Every cell would be shared: share the grid itself.
        m_grid = source.m_grid;
        return ARRAY_RESULT_DONE;
    }
    for (int32_t r = 0; r <= m_lastRow; ++r) {
        for (int32_t c = 0; c <= m_lastCol; ++c) {
            if (share)
                Cell(r, c) = source.Cell(r, c);
            else
                SetCellData(r, c, source.GetCellData(r, c), source.GetCellLength(r, c));
        }
    }
    return ARRAY_RESULT_DONE;
}

Variable& Array::Assign(const Variable& source)
{
    Variable::Assign(source);
    const auto* array = dynamic_cast<const Array*>(&source);
    if (array == nullptr || array == this)
        return *this;
    // With a different shape, TakeShapeOf may finish the job by sharing the grid. If it only
    // resized, or the shapes were equal from the start, MergeArray fills in the cells.
    const bool otherShape = array->m_lastRow != m_lastRow || array->m_lastCol != m_lastCol;
    if (otherShape && TakeShapeOf(*array))
        return *this;
    MergeArray(*array, -1, -1);
    return *this;
}

// Searches column 0 from row 1 on and returns the first match, so of duplicate names the lowest
// row wins. 0, the name row itself, means not found, and -1 means no name was given.
int32_t Array::FindRowByName(const char* name) const
{
    if (name == nullptr)
        return -1;
    const uint32_t length = static_cast<uint32_t>(std::strlen(name));
    for (int32_t r = 1; r <= m_lastRow; ++r)
        if (SameNameIgnoringCase(PeekCell(r, 0), name, length))
            return r;
    return 0;
}

// The counterpart of FindRowByName along row 0, with the same results for a missing or null name.
int32_t Array::FindColumnByName(const char* name) const
{
    if (name == nullptr)
        return -1;
    const uint32_t length = static_cast<uint32_t>(std::strlen(name));
    for (int32_t c = 1; c <= m_lastCol; ++c)
        if (SameNameIgnoringCase(PeekCell(0, c), name, length))
            return c;
    return 0;
}

// Builds the data cells into one text in two passes, first measuring and then copying, so both
// loops must add the same pieces. Names are left out and null affixes count as empty. out and
// outLength change only on success.
bool Array::FormatAsText(std::unique_ptr<char[]>& out, uint32_t& outLength, const char* rowPrefix,
                         const char* rowSuffix, const char* cellPrefix,
                         const char* cellSuffix) const
{
    if (rowPrefix == nullptr)
        rowPrefix = "";
    if (rowSuffix == nullptr)
        rowSuffix = "";
    if (cellPrefix == nullptr)
        cellPrefix = "";
    if (cellSuffix == nullptr)
        cellSuffix = "";
    const uint64_t rowPrefixLength = std::strlen(rowPrefix);
    const uint64_t rowSuffixLength = std::strlen(rowSuffix);
    const uint64_t cellPrefixLength = std::strlen(cellPrefix);
    const uint64_t cellSuffixLength = std::strlen(cellSuffix);

    // Summed in 64 bits: a text that does not fit a 32-bit length is refused
    // like a failed allocation rather than written past its buffer.
    uint64_t length = 0;
    // For 2 rows of 3 one-byte cells, with row affixes of 4 and 5 bytes and cell affixes of the
    // same sizes, this gives 2 * 9 + 6 * 10 = 78, and 79 bytes are allocated.
    for (int32_t r = 1; r <= m_lastRow; ++r) {
        length += rowPrefixLength + rowSuffixLength;
        for (int32_t c = 1; c <= m_lastCol; ++c)
            length += cellPrefixLength + GetCellLength(r, c) + cellSuffixLength;
    }
    if (length >= UINT32_MAX)
        return false;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
    if (!buffer)
        return false;

    char* p = buffer.get();
    auto put = [&p](const char* bytes, uint64_t n) {
        if (n > 0) {
            std::memcpy(p, bytes, n);
            p += n;
        }
    };
    for (int32_t r = 1; r <= m_lastRow; ++r) {
        put(rowPrefix, rowPrefixLength);
        for (int32_t c = 1; c <= m_lastCol; ++c) {
            put(cellPrefix, cellPrefixLength);
            const uint32_t n = GetCellLength(r, c);
            if (n > 0)
                put(GetCellData(r, c), n);
            put(cellSuffix, cellSuffixLength);
        }
        put(rowSuffix, rowSuffixLength);
    }
    *p = '\0';
    out = std::move(buffer);
    outLength = static_cast<uint32_t>(length);
    return true;
}

void Array::DebugPrint() const
{
    std::fputs(kDashLine, stdout);
    std::printf("Name: %s\n", Name().GetString());
    std::printf("UserRef: %s\n", UserRef().GetString());
    const bool secret = IsSecretVariableName(Name().GetString());
    for (int32_t r = 1; r <= m_lastRow; ++r) {
        for (int32_t c = 1; c <= m_lastCol; ++c) {
            std::fputs(kCellDashLine, stdout);
            std::printf("\tArray Element: %lu, %lu\n", static_cast<unsigned long>(r),
                        static_cast<unsigned long>(c));
            const char* data = GetCellData(r, c);
            if (data != nullptr) {
                const uint32_t length = GetCellLength(r, c);
                if (secret)
                    std::printf("\tData: %s\n", kMaskedValue);
                else
                    std::printf("\tData: %.*s\n", static_cast<int>(length), data);
                std::printf("\tDataLen: %lu\n", static_cast<unsigned long>(length));
            } else {
                std::fputs("\tNULL Data!\n", stdout);
            }
        }
    }
    std::fputs(kDashLine, stdout);
}

void Array::WriteToDump(BlockFile& file) const
{
    if ((GetFlags() & VAR_TRANSIENT) != 0 || !CanDumpName(Name())) {
        file.WriteBytes(kSkippedRecord, 2);
        return;
    }
    Variable::WriteToDump(file);
    // The shape goes before the flags because the reader needs it to build the array before
    // ReadFromDump fills it.
    WriteNumberLine(file, m_lastRow);
    WriteNumberLine(file, m_lastCol);
    WriteUNumberLine(file, GetFlags());
    if (GetAttributes() != nullptr)
        GetAttributes()->WriteToDump(file);
    for (int32_t r = 0; r <= m_lastRow; ++r)
        for (int32_t c = 0; c <= m_lastCol; ++c)
            WriteByteString(file, GetCellData(r, c), GetCellLength(r, c));
}

// The array must already have the dumped shape, since m_lastRow and m_lastCol decide how many
// cells are read. Cells come row by row, names included, as WriteToDump wrote them. On failure,
// the flags and the cells read so far stay set.
bool Array::ReadFromDump(BlockFile& file)
{
    uint32_t flags = 0;
    if (file.ReadULong(&flags, '\n') == 0)
        return false;
    SetFlags(flags);
    if (GetAttributes() != nullptr && !GetAttributes()->ReadFromDump(file))
        return false;
    // A cell that does not read fails the whole record: reading on past a
    // damaged cell would take its bytes for the next cells.
    std::unique_ptr<char[]> bytes;
    uint32_t length = 0;
    for (int32_t r = 0; r <= m_lastRow; ++r) {
        for (int32_t c = 0; c <= m_lastCol; ++c) {
            if (!ReadByteString(file, bytes, length))
                return false;
            SetCellData(r, c, bytes.get(), length);
        }
    }
    return true;
}
