// Variable values: the base class Variable (name, scope key, flags,
// attributes, release callback), Scalar (one byte string) and Array (a grid
// of byte strings whose row 0 and column 0 hold the column and row names).
//
// The bytes of a scalar and of every array cell live in a counted DataCell.
// Copying a value shares its cells; writing through one holder first gives
// that holder a private copy (copy on write), so a copy never sees a later
// write to its source and the source never sees a write to the copy.
//
// Objects, DOM documents and script contexts are scalars whose bytes are a
// handle text of the process-wide handle registry (base/HandleRegistry.h),
// never a raw address; the flags say what the handle names.
//
// No locking of its own: a value is used by one thread at a time (a stored
// one under the process-wide lock, a copy by the request that made it).
// Copies of one value may live on different threads: the counts of shared
// cells, grids and attribute parts are atomic, and a shared cell is copied
// before it is written (variables/CopyOnWrite.h).
#pragma once

#include "base/ByteCopy.h"
#include "base/SmallStrings.h"
#include "variables/CopyOnWrite.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class VariableStore;       // the owning store (variables/VariableStore.h)
class VariableAttributes;  // variables/VariableAttributes.h
class BlockFile;           // the dump file's block stream

// Variable flags.
constexpr uint32_t VAR_NO_REPLACE = 0x01;      // may not be stored over an existing variable
constexpr uint32_t VAR_TRANSIENT = 0x02;       // never dumped, purged when the server stops
constexpr uint32_t VAR_DOM_DOCUMENT = 0x04;    // the bytes name a DOM document
constexpr uint32_t VAR_OBJECT = 0x08;          // the bytes name an object
constexpr uint32_t VAR_SCRIPT_CONTEXT = 0x10;  // the bytes name a script context
constexpr uint32_t VAR_NULL_OBJECT = 0x20;     // a null object reference, bytes "NULL"

// GetType answers.
constexpr uint32_t VARIABLE_TYPE_NONE = 0;
constexpr uint32_t VARIABLE_TYPE_SCALAR = 1;
constexpr uint32_t VARIABLE_TYPE_ARRAY = 2;

// Array operation results.
constexpr int32_t ARRAY_RESULT_DONE = 1;
constexpr int32_t ARRAY_RESULT_OUTSIDE = 3;  // outside the grid, or shapes differ

class Variable;

// Called by the store just before it deletes a stored variable.
using VariableReleaseCallback = void (*)(void* context, Variable* variable, VariableStore* store);

// A counted byte string. A non-empty value lives in length + 1 bytes, the
// last one a NUL that consumers need not rely on: they use the length. A
// value of up to kInlineBytes bytes is kept inside the cell itself, so the
// short cells of a typical array (numbers, names) cost no allocation of
// their own; a longer one lives in a buffer the cell owns. Either way the
// bytes stay put until the cell is assigned, cleared or destroyed.
class DataCell {
public:
    static constexpr uint32_t kInlineBytes = 11;

    DataCell() = default;
    DataCell(const char* bytes, uint32_t length);
    DataCell(const DataCell& other);
    DataCell& operator=(const DataCell&) = delete;
    ~DataCell();

    // Frees the old buffer; null bytes or length 0 leave the value empty.
    void Assign(const char* bytes, uint32_t length);
    // Assign for a cell known empty whose bytes lie elsewhere (a new row's
    // cells): inline, and a short value is copied in a few fixed-size moves
    // instead of through a call to memmove.
    void AssignToEmpty(const char* bytes, uint32_t length)
    {
        if (bytes == nullptr || length == 0)
            return;
        if (length > kInlineBytes) {
            Assign(bytes, length);
            return;
        }
        CopyBytes(m_store, bytes, length);
        m_store[length] = '\0';
        m_length = length;
    }
    void Clear();

    // Null for an empty value.
    const char* GetData() const
    {
        if (m_length == 0)
            return nullptr;
        return m_length <= kInlineBytes ? m_store : Heap();
    }
    uint32_t GetLength() const { return m_length; }

private:
    // A longer value's buffer address is kept in the first bytes of
    // m_store (copied, since the store is not aligned for a pointer): the
    // cell stays 16 bytes.
    char* Heap() const
    {
        char* heap;
        std::memcpy(&heap, m_store, sizeof heap);
        return heap;
    }
    void SetHeap(char* heap) { std::memcpy(m_store, &heap, sizeof heap); }
    void FreeHeap()
    {
        if (m_length > kInlineBytes)
            delete[] Heap();
    }

    uint32_t m_length = 0;
    // The value itself (NUL-terminated) up to kInlineBytes bytes, else the
    // buffer's address.
    char m_store[kInlineBytes + 1];
};
static_assert(sizeof(char*) <= DataCell::kInlineBytes + 1);

// One holder of a DataCell: copying a holder shares the cell; writing makes
// it private first. A holder without a cell reads as an empty value.
using DataCellHolder = CopyOnWrite<DataCell>;

// A growable container of T split into blocks of 2^s elements, s chosen
// from the element count (s = 1 for up to 4 elements, else the smallest
// s >= 2 with 4^s >= n). Copying copies the elements.
template <typename T>
class SegmentedArray {
public:
    SegmentedArray() = default;
    SegmentedArray(const SegmentedArray& other) { CopyFrom(other); }
    SegmentedArray(SegmentedArray&& other) noexcept { Take(other); }
    SegmentedArray& operator=(SegmentedArray&& other) noexcept
    {
        if (this != &other) {
            Clear();
            Take(other);
        }
        return *this;
    }
    SegmentedArray& operator=(const SegmentedArray& other)
    {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }

    uint32_t GetCount() const { return m_count; }
    uint32_t GetShift() const { return m_shift; }

    T& operator[](uint32_t i) { return m_blocks[i >> m_shift][i & m_mask]; }
    const T& operator[](uint32_t i) const { return m_blocks[i >> m_shift][i & m_mask]; }

    // Grows with new default elements or shrinks dropping the last ones.
    void SetCount(uint32_t n);
    void Clear();

    static uint32_t ShiftFor(uint32_t n);

private:
    void CopyFrom(const SegmentedArray& other);
    void Take(SegmentedArray& other) noexcept;
    // Moves the live elements into blocks of 2^shift elements.
    void Reblock(uint32_t shift);

    std::vector<std::unique_ptr<T[]>> m_blocks;  // block table
    uint32_t m_shift = 1;
    uint32_t m_mask = 1;
    uint32_t m_count = 0;
};

// One row of an array's grid: its cells' holders in one block, so that a
// row costs one allocation whatever its width. Copying copies the holders
// (the cells stay shared). A row that grows keeps room for half as many
// cells again, so adding columns one at a time stays linear. A row of up to
// kSmallCells cells (nearly every table's) keeps them in a block of that
// many from the thread's cache (base/RecycledBlocks.h), so a fetch that
// adds a row per result row and a grid dropped at the request's end cost no
// call to the general allocator; the cache takes a row freed on any thread
// or after its thread ended.
class CellRow {
public:
    CellRow() = default;
    // A row of n cells whose cells [1, count] (count < n) each get a new
    // cell of their own holding values[i - 1]'s bytes, an empty view an
    // empty cell, as SetCount(n) and a write of each would.
    CellRow(uint32_t n, const std::string_view* values, uint32_t count);
    CellRow(const CellRow& other) { *this = other; }
    CellRow(CellRow&& other) noexcept { Take(other); }
    ~CellRow() { FreeCells(); }
    CellRow& operator=(const CellRow& other);
    CellRow& operator=(CellRow&& other) noexcept
    {
        if (this != &other) {
            FreeCells();
            Take(other);
        }
        return *this;
    }

    uint32_t GetCount() const { return m_count; }
    DataCellHolder& operator[](uint32_t i) { return m_cells[i]; }
    const DataCellHolder& operator[](uint32_t i) const { return m_cells[i]; }
    // Grows with empty cells or shrinks dropping the last ones.
    void SetCount(uint32_t n);

    static constexpr uint32_t kSmallCells = 8;

    // Ends rows [0, n) as their destructors would, the blocks of all their
    // cells and of the small rows handed back together (a grid's end); the
    // rows are left empty.
    static void FreeAll(CellRow* rows, size_t n) noexcept;

private:
    using SmallBlocks = RecycledBlocks<kSmallCells * sizeof(DataCellHolder)>;

    // A block of empty holders for at least n cells; *capacity says how
    // many: kSmallCells for n up to it, else more than kSmallCells, so that
    // the capacity tells which allocator a block came from.
    static DataCellHolder* NewCells(uint32_t n, uint32_t* capacity);
    // Ends the cells and their block, the blocks that go to the thread's
    // cache gathered into cells and blocks (handed back when those end);
    // the members are left as they were.
    void FreeCellsInto(DataCellHolder::Freed& cells, SmallBlocks::Batch& blocks) noexcept
    {
        if (m_cells == nullptr)
            return;
        // Cells past the count are empty holders: only the counted ones
        // can hold a share, and they drop theirs together. A holder left
        // without a value has nothing to end, as the ones past the count.
        DataCellHolder::ResetAll(m_cells, m_count, cells);
        if (m_capacity == kSmallCells)
            blocks.Add(m_cells);
        else
            ::operator delete(static_cast<void*>(m_cells));
    }
    void FreeCells() noexcept
    {
        // Rows a grid's end left empty come here too, on the quick way.
        if (m_cells == nullptr)
            return;
        DataCellHolder::Freed cells;
        SmallBlocks::Batch blocks;
        FreeCellsInto(cells, blocks);
    }
    void Take(CellRow& other) noexcept
    {
        m_cells = std::exchange(other.m_cells, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }

    DataCellHolder* m_cells = nullptr;  // m_capacity holders, past m_count empty
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

class Variable {
public:
    Variable(const char* name, const char* userRef, VariableStore* store);
    // Copies flags, name, userRef, store, stamp and the callback; holds a
    // clone of the source's attributes.
    Variable(const Variable& other);
    Variable& operator=(const Variable&) = delete;

    virtual uint32_t GetType() const { return VARIABLE_TYPE_NONE; }
    virtual ~Variable();
    // Copy into buffer, cut to size - 1 characters and terminated; true.
    virtual bool GetName(char* buffer, uint32_t size) const;
    virtual bool GetUserRef(char* buffer, uint32_t size) const;
    virtual void DebugPrint() const = 0;
    // The dump record (defined in Variable.cpp, over BlockFile of
    // variables/VariableDump.h): the base writes the head (type line and
    // name line), Scalar and Array the rest; reading starts after the head.
    // The base reads nothing and answers true. A VAR_TRANSIENT variable, or
    // one whose name holds a line feed, writes only the skipped record "3".
    virtual void WriteToDump(BlockFile& file) const;
    virtual bool ReadFromDump(BlockFile& file);
    virtual uint32_t GetDataSize() const = 0;
    // Takes flags, attributes and callback of source (name, userRef, store
    // and stamp stay).
    virtual Variable& Assign(const Variable& source);
    virtual bool SetName(const char* text);
    virtual bool SetUserRef(const char* text);

    // Null keeps the own attributes; otherwise holds a clone of attributes.
    void SetAttributes(const VariableAttributes* attributes);
    VariableAttributes* GetAttributes() const { return m_attributes; }

    const CIStrings& Name() const { return m_name; }
    const CIStrings& UserRef() const { return m_userRef; }

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    VariableStore* GetStore() const { return m_store; }
    void SetStore(VariableStore* store) { m_store = store; }
    uint32_t GetStamp() const { return m_stamp; }
    void SetStamp(uint32_t stamp) { m_stamp = stamp; }

    VariableReleaseCallback GetReleaseCallback() const { return m_releaseCallback; }
    void* GetReleaseContext() const { return m_releaseContext; }
    void SetReleaseCallback(VariableReleaseCallback callback, void* context)
    {
        m_releaseCallback = callback;
        m_releaseContext = context;
    }

private:
    uint32_t m_flags = 0;
    CIStrings m_name;
    CIStrings m_userRef;
    VariableStore* m_store = nullptr;
    uint32_t m_stamp = 0;
    VariableAttributes* m_attributes = nullptr;  // owned
    VariableReleaseCallback m_releaseCallback = nullptr;
    void* m_releaseContext = nullptr;
};

class Array;

class Scalar : public Variable {
public:
    Scalar(const char* name, const char* userRef, VariableStore* store);
    Scalar(const char* name, const char* userRef, VariableStore* store, const char* bytes,
           uint32_t length);
    // Shares the source's cell.
    Scalar(const Scalar& other);
    // The value of another scalar under a name, key and store: what
    // constructing an empty scalar and assigning value to it gives, the
    // cell shared instead of copied (copy on write).
    Scalar(const char* name, const char* userRef, VariableStore* store, const Scalar& value);
    // The cell copy: name, userRef and store of the array, flags 0, no
    // attributes or callback; a private copy of cell [row, column], or an
    // empty value when that lies outside the grid.
    Scalar(const Array& array, int32_t row, int32_t column);
    ~Scalar() override = default;

    uint32_t GetType() const override { return VARIABLE_TYPE_SCALAR; }
    void DebugPrint() const override;
    void WriteToDump(BlockFile& file) const override;
    bool ReadFromDump(BlockFile& file) override;
    uint32_t GetDataSize() const override;
    // Variable::Assign, then the bytes of a Scalar source are copied.
    Variable& Assign(const Variable& source) override;

    // Null for an empty value.
    virtual const char* GetData() const;
    virtual bool SetFromScalar(const Scalar& scalar);
    virtual bool SetFromArrayCell(int32_t row, int32_t column, const Array& array);
    virtual bool SetData(const char* bytes, uint32_t length);

    // The cell, shared with every copy until one of them writes, and the
    // number of values sharing it.
    const DataCell* PeekCell() const { return m_cell.Peek(); }
    uint32_t CellShareCount() const { return m_cell.ShareCount(); }

private:
    DataCellHolder m_cell;
};

class Array : public Variable {
public:
    // A grid of lastRow + 1 rows and lastCol + 1 columns, every cell empty.
    Array(const char* name, const char* userRef, VariableStore* store, int32_t lastRow,
          int32_t lastCol);
    // The whole array, sharing every cell (and the grid, until either
    // writes).
    Array(const Array& other) : Array(other, -1, -1) {}
    // The value of another array under a name, key and store: what
    // constructing an array of value's shape and assigning value to it
    // gives, without building a grid that sharing value's would replace.
    Array(const char* name, const char* userRef, VariableStore* store, const Array& value);
    // The selection copy: (-1, -1) all, (-1, c) column c with the row
    // names, (r, -1) row r with the column names; anything else gives an
    // empty grid of that shape. Cells are shared.
    Array(const Array& source, int32_t row, int32_t column);
    ~Array() override = default;

    uint32_t GetType() const override { return VARIABLE_TYPE_ARRAY; }
    void DebugPrint() const override;
    void WriteToDump(BlockFile& file) const override;
    bool ReadFromDump(BlockFile& file) override;
    // Sum of every cell's length, name row and name column included.
    uint32_t GetDataSize() const override;
    Variable& Assign(const Variable& source) override;

    // Outside the grid: null and 0. A cell never touched is created empty.
    virtual const char* GetCellData(int32_t row, int32_t column) const;
    virtual uint32_t GetCellLength(int32_t row, int32_t column) const;
    // Takes every cell of source: 1, or 3 when the shapes differ (nothing
    // changes). Only the selectors (-1, -1) are accepted; others give 3.
    virtual int32_t MergeArray(const Array& source, int32_t row, int32_t column);
    virtual int32_t SetCellFromVariable(int32_t row, int32_t column,
                                        const Scalar& scalar);
    virtual int32_t SetCellData(int32_t row, int32_t column, const char* bytes,
                                uint32_t length);
    // Writes cells [row, 1] to [row, count] from cells, as SetCellData
    // would one by one (an array being filled row by row finds its row
    // once). False, nothing written, outside the grid.
    bool SetRowData(int32_t row, const std::string_view* cells, uint32_t count);
    // AddRow, then SetRowData of the new row, its cells made at once (a
    // fetch's next row). False, nothing added, for count 0 or beyond
    // lastCol.
    bool AddRowData(const std::string_view* cells, uint32_t count);
    virtual bool AddRow();
    virtual bool AddColumn();
    // Sizes the grid to lastRow + 1 by lastCol + 1; surviving cells keep
    // their values, new ones are empty.
    virtual void Resize();

    // -1 for no name; 0 when no row matches (or lastRow is 0); else the
    // first row r >= 1 whose name equals name ignoring ASCII case.
    int32_t FindRowByName(const char* name) const;
    int32_t FindColumnByName(const char* name) const;

    // Renders the data cells [1..lastRow, 1..lastCol]; a missing prefix or
    // suffix counts as empty. out receives length + 1 bytes, NUL-terminated;
    // false when the text cannot be allocated.
    bool FormatAsText(std::unique_ptr<char[]>& out, uint32_t& outLength, const char* rowPrefix,
                      const char* rowSuffix, const char* cellPrefix,
                      const char* cellSuffix) const;

    int32_t GetLastRow() const { return m_lastRow; }
    int32_t GetLastCol() const { return m_lastCol; }
    // Take effect with the next Resize.
    void SetLastRow(int32_t lastRow) { m_lastRow = lastRow; }
    void SetLastCol(int32_t lastCol) { m_lastCol = lastCol; }

    // The cell without creating it; null outside the grid or when untouched.
    const DataCell* PeekCell(int32_t row, int32_t column) const;
    // Row row's holders (indexed by column, 0 to lastCol), for a reader
    // of many cells of one row; null outside the grid. Valid until the
    // array changes.
    const CellRow* PeekRow(int32_t row) const
    {
        return InGrid(row, 0) ? &Rows()[static_cast<uint32_t>(row)] : nullptr;
    }

private:
    bool InGrid(int32_t row, int32_t column) const
    {
        return static_cast<uint32_t>(row) <= static_cast<uint32_t>(m_lastRow) &&
               static_cast<uint32_t>(column) <= static_cast<uint32_t>(m_lastCol);
    }
    // The rows in one block that grows geometrically, so that a fetch
    // adding rows one at a time moves each row about once. The grid's end
    // (its last holder's, ordered after every other holder's last use by
    // the share count) ends all rows together.
    struct Grid : std::vector<CellRow> {
        Grid() = default;
        Grid(const Grid&) = default;
        Grid& operator=(const Grid&) = delete;
        ~Grid() { CellRow::FreeAll(data(), size()); }
    };
    // Whether the grid has exactly lastRow + 1 rows of lastCol + 1 cells
    // (it may lag behind SetLastRow/SetLastCol until the next Resize).
    bool GridMatchesShape() const;
    // Sharing and copying cells read the same thanks to copy on write;
    // sharing is kept to arrays of stores of one kind, whose cells live
    // alike.
    bool SharesCellsWith(const Array& source) const;
    // Takes source's shape: true when that shared source's grid, and with
    // it every cell; false when the own grid was resized to it instead, for
    // the caller to fill.
    bool TakeShapeOf(const Array& source);
    const Grid& Rows() const { return *m_grid; }
    // The grid for writing: a grid still shared with a copy is copied first
    // (its cells stay shared, each copied on its own first write).
    Grid& MutableRows()
    {
        if (m_grid.use_count() > 1)
            UnshareRows();
        return *m_grid;
    }
    void UnshareRows();
    DataCellHolder& Cell(int32_t row, int32_t column) { return MutableRows()[row][column]; }
    const DataCellHolder& Cell(int32_t row, int32_t column) const { return Rows()[row][column]; }

    // Shared by whole copies until one of them writes: copying an array
    // (into a store, out of it for a loop) costs no walk of its cells.
    std::shared_ptr<Grid> m_grid = std::make_shared<Grid>();
    int32_t m_lastRow = 0;
    int32_t m_lastCol = 0;
};

// Type tests that accept null.
inline bool IsScalar(const Variable* variable)
{
    return variable != nullptr && variable->GetType() == VARIABLE_TYPE_SCALAR;
}

inline bool IsArray(const Variable* variable)
{
    return variable != nullptr && variable->GetType() == VARIABLE_TYPE_ARRAY;
}

// ---- SegmentedArray ------------------------------------------------------

template <typename T>
uint32_t SegmentedArray<T>::ShiftFor(uint32_t n)
{
    if (n <= 4)
        return 1;
    // 4^s >= n exactly when 2s >= bit_width(n - 1), the smallest power of
    // two's exponent that reaches n; at most 16 for a 32-bit count.
    const auto s = static_cast<uint32_t>(std::bit_width(n - 1) + 1) / 2;
    return s < 2 ? 2 : s;
}

template <typename T>
void SegmentedArray<T>::Clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_shift = 1;
    m_mask = 1;
    m_count = 0;
}

template <typename T>
void SegmentedArray<T>::Take(SegmentedArray& other) noexcept
{
    m_blocks = std::move(other.m_blocks);
    m_shift = other.m_shift;
    m_mask = other.m_mask;
    m_count = other.m_count;
    other.m_blocks.clear();
    other.m_shift = 1;
    other.m_mask = 1;
    other.m_count = 0;
}

template <typename T>
void SegmentedArray<T>::CopyFrom(const SegmentedArray& other)
{
    SetCount(other.m_count);
    for (uint32_t i = 0; i < m_count; ++i)
        (*this)[i] = other[i];
}

template <typename T>
void SegmentedArray<T>::Reblock(uint32_t shift)
{
    const uint32_t size = uint32_t{1} << shift;
    const uint32_t blocks = m_count == 0 ? 0 : ((m_count - 1) >> shift) + 1;
    std::vector<std::unique_ptr<T[]>> table;
    // The table grows a block's worth of entries at a time.
    table.reserve(blocks == 0 ? 0 : ((blocks + size - 1) / size) * size);
    for (uint32_t b = 0; b < blocks; ++b)
        table.push_back(std::make_unique<T[]>(size));
    for (uint32_t i = 0; i < m_count; ++i)
        table[i >> shift][i & (size - 1)] = std::move((*this)[i]);
    m_blocks = std::move(table);
    m_shift = shift;
    m_mask = size - 1;
}

template <typename T>
void SegmentedArray<T>::SetCount(uint32_t n)
{
    if (n == m_count)
        return;
    if (n < m_count) {
        // Dropped positions go back to the empty state so that a later
        // growth finds them empty.
        for (uint32_t i = n; i < m_count; ++i)
            (*this)[i] = T();
        const uint64_t square = uint64_t{m_mask + 1} * (m_mask + 1);
        m_count = n;
        if (uint64_t{n} >= 2 * square || 2 * uint64_t{n} <= square)
            Reblock(ShiftFor(n));
        return;
    }
    const uint32_t shift = ShiftFor(n);
    if (shift != m_shift)
        Reblock(shift);
    const uint32_t size = m_mask + 1;
    while (m_count < n) {
        const uint32_t block = m_count >> m_shift;
        if (block >= m_blocks.size()) {
            if (m_blocks.size() == m_blocks.capacity())
                m_blocks.reserve(m_blocks.size() + size);
            m_blocks.push_back(std::make_unique<T[]>(size));
        }
        ++m_count;
    }
}
