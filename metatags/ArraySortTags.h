// @SORT, @DISTINCT, @UNION and @INTERSECT: ordering the data rows of arrays
// by the sort keys of a COLS attribute, and the set operations built on that
// order.
//
// COLS lists keys separated by ","; a key is a column (a number from 1, or a
// name looked up in row 0 ignoring case) followed by words beginning with
// ASC, DESC, SMART, DICT, NUM or ALPHA. Without any column every column is
// a key, in column order, ascending. A row's identity for duplicates is
// equality on all keys.
//
// Sorting moves small row records (SortRowRef), never cells, with a stable
// sort, so rows equal on every key keep their order; numeric keys read each
// cell's number once per tag, not once per comparison. Duplicates are
// dropped by one walk over the sorted rows (equal rows are neighbours), and
// the set operations merge two sorted, distinct lists: the whole work is
// O(n log n) in the rows.
//
// Everything runs on the request's thread under the process-wide lock; the
// arrays compared are copies owned by the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "threads/Threads.h"

class Array;
class CCalcExpression;
class CTagIterator;
class TQueryThread;

// Comparison types of a key.
constexpr int32_t kSortAlpha = 1;  // bytes as unsigned values
constexpr int32_t kSortDict = 2;   // bytes after upper-case folding
constexpr int32_t kSortNum = 3;    // as numbers when both are numbers, else as text

struct SortKey {
    int32_t column = 0;     // 1 to the last column index
    int32_t direction = 0;  // 0 ascending, 1 descending
    int32_t type = 0;       // kSortAlpha, kSortDict or kSortNum
};

// The keys of COLS for an array with columnCount columns; keys receives at
// most columnCount of them. The number of keys, or -1 after error -618 was
// reported with tagWord followed by the reason (a COLS naming more keys than
// the array has columns is refused as an invalid column).
int32_t ParseSortKeys(TQueryThread* thread, const Array& array, int32_t columnCount,
                      const CText* cols, std::vector<SortKey>* keys, CCalcExpression& expression,
                      const char* tagWord) REQUIRES(GetGlobalLock());

// kSortNum when the cells of row 1, of the last row and of the middle row
// (last row / 2 + 1) of column are all numbers, else kSortDict.
int32_t DefaultSortType(const Array& array, int32_t column, CCalcExpression& expression) REQUIRES(GetGlobalLock());

// One array taking part in a sort: the array (owned by the caller, which
// keeps it alive and unchanged while the table is used) and, read once, the
// key cells of every data row side by side, with the numbers of the cells
// under numeric keys. Comparisons read this table, not the grid, so a sort
// of many rows touches little memory per comparison.
class TSortTable {
public:
    struct KeyCell {
        const char* bytes = nullptr;  // into the array's cell; null when empty
        uint32_t length = 0;
        bool isNumber = false;  // numeric keys: the cell reads whole as a number
        double value = 0;
    };

    TSortTable(const Array& array, const std::vector<SortKey>& keys,
               const CCalcExpression& expression);

    const Array& GetArray() const { return m_array; }
    const KeyCell& Cell(int32_t row, uint32_t k) const
    {
        return m_cells[static_cast<std::size_t>(row - 1) * m_keyCount + k];
    }

private:
    const Array& m_array;
    uint32_t m_keyCount;
    std::vector<KeyCell> m_cells;  // per data row, per key
};

// A data row of a table: what the sort moves.
struct SortRowRef {
    const TSortTable* table;
    int32_t row;  // from 1
};

// The order of the keys: SortRowLess true when a sorts before b; SortRowEqual
// true when every key compares equal (directions play no part). A row is
// never less than itself and always equal to itself.
class TSortRowOrder {
public:
    explicit TSortRowOrder(const std::vector<SortKey>& keys) : m_keys(keys) {}
    bool SortRowLess(const SortRowRef& a, const SortRowRef& b) const;
    bool SortRowEqual(const SortRowRef& a, const SortRowRef& b) const;
    bool operator()(const SortRowRef& a, const SortRowRef& b) const { return SortRowLess(a, b); }

private:
    // <0, 0 or >0 for key k, ascending.
    int CompareKey(const SortRowRef& a, const SortRowRef& b, uint32_t k) const;

    const std::vector<SortKey>& m_keys;
};

// Rows 1 to the last of the table, stably sorted; with distinct, only the
// first row of each group of equal rows remains.
std::vector<SortRowRef> SortTableRows(const TSortTable& table, const TSortRowOrder& order,
                                      bool distinct);

// Tag handlers. @SORT sorts ARRAY's data rows in place (empty output);
// @DISTINCT returns its sorted, distinct rows; @UNION and @INTERSECT return
// the rows in either or both of ARRAY1 and ARRAY2, once each. Results follow
// the array result convention (metatags/ArrayResult.h).
bool SortTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool DistinctTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool UnionTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IntersectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
