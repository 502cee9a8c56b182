/*
 * Orders and compares the rows of arrays by chosen key columns. ParseSortKeys turns COLS into
 * keys, TSortTable reads the key cells of one array, TSortRowOrder compares rows through such
 * tables, and SortTableRows returns sorted references to rows instead of copies. BuildArrayOfRows
 * then copies the referenced rows into a new array. A reference points to its table and a table
 * points into its array, so both must outlive the references. SortOrDistinct and UnionOrIntersect
 * run these steps for the tags; only a sort writes to the variable, the other tags return a new
 * array.
 */
#include "metatags/ArraySortTags.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/CaseFold.h"
#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayCells.h"
#include "metatags/ArrayResult.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

bool IsKeySeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsWord(char c) { return c == '\0' || c == ',' || IsKeySeparator(c); }

// One keyword of COLS and what it sets: isDirection tells whether value goes to the key's
// direction or to its type.
struct SortWord {
    int32_t keyword;
    bool isDirection;
    int32_t value;  // direction, or type (0: left open)
};

// Tested in this order: a word needs only to begin with the keyword.
constexpr SortWord kSortWords[] = {
    {kAttrASC, true, 0},         {kAttrDESC, true, 1},          {kAttrSMART, false, 0},
    {kAttrDICT, false, kSortDict}, {kAttrSortNUM, false, kSortNum}, {kAttrALPHA, false, kSortAlpha},
};

bool StartsWithNoCase(const char* s, const char* prefix, uint32_t n)
{
    // A NUL in s ends the match, so text shorter than the prefix is not read past its end.
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] == '\0' || FoldAsciiLower(static_cast<unsigned char>(s[i])) !=
                                 FoldAsciiLower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The keyword the text at s begins with, or null.
const SortWord* MatchSortWord(const char* s, uint32_t* length)
{
    for (const SortWord& word : kSortWords) {
        const CText& keyword = AttributeKeyword(word.keyword);
        const uint32_t n = keyword.GetCharCount();
        // An empty keyword would match any text, so it is passed over.
        if (n > 0 && StartsWithNoCase(s, keyword.GetString(), n)) {
            *length = n;
            return &word;
        }
    }
    return nullptr;
}

void ReportColsError(TQueryThread* thread, const char* tagWord, const char* message) REQUIRES(GetGlobalLock())
{
    CText detail(tagWord);
    detail.AppendString(message);
    thread->ReportError(errnum::kColsUnparsable, &detail);
}

// Upper-case folding as text equality folds.
unsigned char DictByte(const char* bytes, uint32_t i)
{
    return static_cast<unsigned char>(UpperCaseChar(bytes[i]));
}

// The first differing byte decides; otherwise the shorter text comes first, as "ab" before "abc".
// Bytes count as unsigned in both branches. When either side is empty, no byte is read.
int CompareBytes(const char* pa, uint32_t la, const char* pb, uint32_t lb, bool fold)
{
    const uint32_t n = std::min(la, lb);
    if (fold) {
        for (uint32_t i = 0; i < n; ++i) {
            const int d = DictByte(pa, i) - DictByte(pb, i);
            if (d != 0)
                return d;
        }
    } else if (n > 0) {
        const int d = std::memcmp(pa, pb, n);
        if (d != 0)
            return d;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

uint32_t CellLength(const DataCell* cell) { return cell != nullptr ? cell->GetLength() : 0; }

}  // namespace

// Judges a column by three rows only: first, last and middle, which for 10 rows are 1, 10 and 6. A
// column typed as numeric may therefore still hold text in other rows.
int32_t DefaultSortType(const Array& array, int32_t column, CCalcExpression& expression)
{
    const int32_t last = array.GetLastRow();
    for (int32_t row : {1, last, last / 2 + 1})
        if (!expression.IsNumber(ArrayCellText(array, row, column)))
            return kSortDict;
    return kSortNum;
}

// Reads COLS as keys parted by commas, each normally a column followed by type and direction
// words. Returns the number of keys, or -1 after reporting an error. For an array of three
// columns, "2 DESC, 1" gives two keys: column 2 with direction 1, then column 1; both get their
// type from DefaultSortType.
int32_t ParseSortKeys(TQueryThread* thread, const Array& array, int32_t columnCount,
                      const CText* cols, std::vector<SortKey>* keys, CCalcExpression& expression,
                      const char* tagWord)
{
    keys->clear();
    const char* s = cols != nullptr ? cols->GetString() : "";
    const bool sortTag = std::strcmp(tagWord, "@SORT") == 0;
    bool columnNamed = false;  // anywhere in COLS
    bool haveColumn = false;   // in the key being read
    SortKey key;

    auto finishKey = [&]() REQUIRES(GetGlobalLock()) -> bool {
        // The key array holds one key per column; more would run past it.
        if (static_cast<int32_t>(keys->size()) >= columnCount)
            return false;
        // The type is settled only now because a type word may follow the column.
        if (key.type == 0)
            key.type = DefaultSortType(array, key.column, expression);
        keys->push_back(key);
        key = SortKey{};
        haveColumn = false;
        return true;
    };

    uint32_t i = 0;
    while (s[i] != '\0') {
        const char c = s[i];
        if (IsKeySeparator(c)) {
            ++i;
            continue;
        }
        if (c == ',') {
            // An empty key, as in "1,,2", ends here too. A comma at the very end is accepted,
            // since no new key has begun when the text runs out.
            if (!haveColumn) {
                ReportColsError(thread, tagWord, ": Column name or number must be specified first");
                return -1;
            }
            if (!finishKey()) {
                ReportColsError(thread, tagWord, ": Invalid column specified");
                return -1;
            }
            ++i;
            continue;
        }
        if (!haveColumn) {
            uint32_t end = i;
            while (!EndsWord(s[end]))
                ++end;
            int32_t column = 0;
            if (c >= '0' && c <= '9') {
                uint32_t j = i;
                int64_t number = 0;
                while (s[j] >= '0' && s[j] <= '9') {
                    // Past INT32_MAX the value stops growing, so a long run of digits cannot
                    // overflow it, while j still moves on for the test against end.
                    if (number <= INT32_MAX)
                        number = number * 10 + (s[j] - '0');
                    ++j;
                }
                // A word such as "2x" fails because its digits stop before its end. Columns whose
                // names start with a digit can thus be given only by number.
                if (j == end && number >= 1 && number <= columnCount)
                    column = static_cast<int32_t>(number);
            } else {
                const std::string name(s + i, end - i);
                // The name is tried before the keywords, so a column named like a direction or
                // type word is taken as a column. The word stops at a blank or comma, so a name
                // containing one is not found whole.
                column = array.FindColumnByName(name.c_str());
                // A word that names no column may still be a direction or
                // type written before the column; the key then lacks its
                // column, which the "," reports.
                uint32_t length = 0;
                if (column <= 0 && MatchSortWord(s + i, &length) != nullptr)
                    column = -1;
            }
            if (column > 0) {
                key.column = column;
                haveColumn = true;
                columnNamed = true;
                i = end;
                continue;
            }
            // Unlike 0, the value -1 goes on to the keyword match below, which sets the direction
            // or type before a column is known.
            if (column == 0) {
                ReportColsError(thread, tagWord, ": Invalid column specified");
                return -1;
            }
        }
        uint32_t length = 0;
        // Once a key has its column, only keywords may follow: in "1 2" the 2 matches none and is
        // an error.
        const SortWord* word = MatchSortWord(s + i, &length);
        if (word == nullptr) {
            ReportColsError(thread, tagWord,
                            sortTag ? ": Invalid type or direction specified"
                                    : ": Invalid type specified");
            return -1;
        }
        if (word->isDirection)
            key.direction = word->value;
        else
            key.type = word->value;
        // Steps over the keyword alone, so whatever is left of the word is read as a further
        // keyword.
        i += length;
    }

    if (columnNamed) {
        // The last key has no comma to finish it, so that is done here.
        if (haveColumn && !finishKey()) {
            ReportColsError(thread, tagWord, ": Invalid column specified");
            return -1;
        }
        return static_cast<int32_t>(keys->size());
    }
    // No column was named, so each column becomes a key, left to right, with direction 0 and its
    // default type.
    keys->clear();
    for (int32_t column = 1; column <= columnCount; ++column)
        keys->push_back(SortKey{column, 0, DefaultSortType(array, column, expression)});
    return columnCount;
}

// Reads the key cells once, so that sorting parses no numbers. They lie row by row: with 3 keys, k
// 1 of row 2 is at index (2 - 1) * 3 + 1 = 4. The stored pointers lead into the array's own cells,
// so the array must not change or go away while the table is in use.
TSortTable::TSortTable(const Array& array, const std::vector<SortKey>& keys,
                       const CCalcExpression& expression)
    : m_array(array), m_keyCount(static_cast<uint32_t>(keys.size()))
{
    const int32_t rows = array.GetLastRow();
    if (rows < 1)
        return;
    m_cells.resize(static_cast<size_t>(rows) * m_keyCount);
    for (int32_t row = 1; row <= rows; ++row) {
        for (uint32_t k = 0; k < m_keyCount; ++k) {
            const DataCell* cell = array.PeekCell(row, keys[k].column);
            const uint32_t length = CellLength(cell);
            if (length == 0)
                continue;
            KeyCell& key = m_cells[static_cast<size_t>(row - 1) * m_keyCount + k];
            key.bytes = cell->GetData();
            key.length = length;
            uint32_t end = 0;
            // The scan must reach the end of the cell: "12abc" begins with a number but does not
            // count as one.
            if (keys[k].type == kSortNum)
                key.isNumber =
                    expression.ScanNumber(key.bytes, length, 0, &key.value, &end) && end == length;
        }
    }
}

// Gives a negative, zero or positive result for ascending order; SortRowLess applies the
// direction. The rows may come from different tables, but both tables must be built from the keys
// of this order, since k indexes all three.
int TSortRowOrder::CompareKey(const SortRowRef& a, const SortRowRef& b, uint32_t k) const
{
    const TSortTable::KeyCell& x = a.table->Cell(a.row, k);
    const TSortTable::KeyCell& y = b.table->Cell(b.row, k);
    const int32_t type = m_keys[k].type;
    // Dictionary keys are compared with case folded, other non-numeric keys by their raw bytes.
    if (type != kSortNum)
        return CompareBytes(x.bytes, x.length, y.bytes, y.length, type == kSortDict);
    // The order of CCalcExpression::CompareValues, with the numbers read
    // once per tag: empty first, numbers by value, anything else as text.
    if (x.length == 0)
        return y.length == 0 ? 0 : -1;
    if (y.length == 0)
        return 1;
    if (x.isNumber && y.isNumber)
        return x.value < y.value ? -1 : (x.value > y.value ? 1 : 0);
    return CompareCalcText({x.bytes, x.length}, {y.bytes, y.length});
}

// The first key that differs decides. A descending key turns the test round, which also puts its
// empty cells last, but rows equal in all keys give false either way.
bool TSortRowOrder::SortRowLess(const SortRowRef& a, const SortRowRef& b) const
{
    if (a.table == b.table && a.row == b.row)
        return false;
    for (uint32_t k = 0; k < m_keys.size(); ++k) {
        const int order = CompareKey(a, b, k);
        if (order != 0)
            return m_keys[k].direction == 0 ? order < 0 : order > 0;
    }
    return false;
}

// Looks at the key columns only, so rows that differ elsewhere still count as equal. Direction
// plays no part.
bool TSortRowOrder::SortRowEqual(const SortRowRef& a, const SortRowRef& b) const
{
    if (a.table == b.table && a.row == b.row)
        return true;
    for (uint32_t k = 0; k < m_keys.size(); ++k)
        if (CompareKey(a, b, k) != 0)
            return false;
    return true;
}

std::vector<SortRowRef> SortTableRows(const TSortTable& table, const TSortRowOrder& order,
                                      bool distinct)
{
    std::vector<SortRowRef> rows;
    const int32_t last = table.GetArray().GetLastRow();
    rows.reserve(last > 0 ? static_cast<size_t>(last) : 0);
    for (int32_t row = 1; row <= last; ++row)
        rows.push_back(SortRowRef{&table, row});
    // A stable sort keeps tied rows in array order, so a distinct run keeps the row that came
    // first in the array.
    std::stable_sort(rows.begin(), rows.end(), order);
    if (distinct && !rows.empty()) {
        // Equal rows are neighbours once sorted: keep the first of each run.
        size_t kept = 0;
        // Each row is compared with the last one kept. Keys 1, 1, 2, 2, 3 keep indexes 0, 2 and 4,
        // and kept ends at 2 for a size of 3.
        for (size_t i = 1; i < rows.size(); ++i)
            if (!order.SortRowEqual(rows[kept], rows[i]))
                rows[++kept] = rows[i];
        rows.resize(kept + 1);
    }
    return rows;
}

namespace {

// The request's number settings for the comparisons of one tag.
std::unique_ptr<CCalcExpression> MakeExpression(TQueryThread* thread)
{
    CText decimal, currency, thousands;
    thread->GetDecimalChar(decimal);
    thread->GetCurrencyChar(currency);
    thread->GetThousandsChar(thousands);
    return std::make_unique<CCalcExpression>(thread, decimal, currency, thousands);
}

void ReportArrayExpected(TQueryThread* thread, const char* tagWord, const char* attribute) REQUIRES(GetGlobalLock())
{
    CText detail("In ");
    detail.AppendString(tagWord);
    detail.AppendString(attribute);
    thread->ReportError(errnum::kArrayExpected, &detail);
}

// An array of the given rows (row 0 from names when rows is not empty),
// every row with its columns 0 to lastCol.
Array BuildArrayOfRows(const std::vector<SortRowRef>& rows, const Array* names, int32_t lastCol)
{
    Array result("", "", nullptr, static_cast<int32_t>(rows.size()), lastCol);
    if (!rows.empty() && names != nullptr)
        CopyArrayRowCells(*names, 0, 0, lastCol, result, 0, 0);
    int32_t to = 1;
    // Each reference leads to its own array, so rows of two arrays can be mixed. Starting at
    // column 0 takes the row names along.
    for (const SortRowRef& ref : rows)
        CopyArrayRowCells(ref.table->GetArray(), ref.row, 0, lastCol, result, to++, 0);
    return result;
}

bool SortOrDistinct(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool referencesAsText, TQueryThread* thread, const char* tagWord,
                    bool distinct) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText name, scope, cols;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    const bool haveCols = ReadExpandedAttribute(tag, thread, kAttrCOLS, 0, &cols);

    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    // The store is fetched along with the copy because a sort writes its cells back through it.
    thread->Server()->FindVariable(thread, name, scope, copy, store);
    if (copy == nullptr || store == nullptr || !IsArray(copy.get())) {
        ReportArrayExpected(thread, tagWord, ", ARRAY attribute.");
        return false;
    }
    const auto& array = static_cast<const Array&>(*copy);
    const int32_t lastCol = array.GetLastCol();

    std::unique_ptr<CCalcExpression> expression = MakeExpression(thread);
    std::vector<SortKey> keys;
    if (ParseSortKeys(thread, array, lastCol, haveCols ? &cols : nullptr, &keys, *expression,
                      tagWord) < 0)
        return false;
    const TSortTable table(array, keys, *expression);
    const TSortRowOrder order(keys);
    const std::vector<SortRowRef> rows = SortTableRows(table, order, distinct);

    out->Empty();
    if (distinct) {
        Array result = BuildArrayOfRows(rows, &array, lastCol);
        return StoreArrayResult(thread, tag, result, out, htmlEncode, referencesAsText);
    }
    // Row 0 stays; each data row goes back, row names included, in its new
    // place. The sorted cells are read from a snapshot because writing
    // through the copy changes it.
    const Array sorted = BuildArrayOfRows(rows, nullptr, lastCol);
    for (int32_t row = 1; row <= sorted.GetLastRow(); ++row)
        for (int32_t column = 0; column <= lastCol; ++column) {
            const DataCell* cell = sorted.PeekCell(row, column);
            // A missing cell is written with length 0, so that the value that stood in this place
            // before does not remain.
            store->SetArrayCell(copy.get(), row, column, cell != nullptr ? cell->GetData() : nullptr,
                                CellLength(cell));
        }
    return true;
}

// Merges two sorted row lists in one pass. Rows are matched by the key columns alone, but the
// whole row goes into the result.
bool UnionOrIntersect(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool referencesAsText, TQueryThread* thread, const char* tagWord,
                      bool isUnion) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText name1, scope1, name2, scope2, cols;
    ReadExpandedAttribute(tag, thread, kAttrARRAY1, 1, &name1);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE1, 0, &scope1);
    ReadExpandedAttribute(tag, thread, kAttrARRAY2, 2, &name2);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE2, 0, &scope2);
    const bool haveCols = ReadExpandedAttribute(tag, thread, kAttrCOLS, 0, &cols);

    const std::unique_ptr<Variable> first = thread->LookupVariable(name1, scope1);
    if (!IsArray(first.get())) {
        ReportArrayExpected(thread, tagWord, ", ARRAY1 attribute.");
        return false;
    }
    const std::unique_ptr<Variable> second = thread->LookupVariable(name2, scope2);
    if (!IsArray(second.get())) {
        ReportArrayExpected(thread, tagWord, ", ARRAY2 attribute.");
        return false;
    }
    const auto& array1 = static_cast<const Array&>(*first);
    const auto& array2 = static_cast<const Array&>(*second);
    const int32_t lastCol = array1.GetLastCol();
    // One set of column numbers and one lastCol serve both arrays, so their widths must agree.
    if (array2.GetLastCol() != lastCol) {
        CText detail("In ");
        detail.AppendString(tagWord);
        detail.AppendString(", ARRAY1 and ARRAY2 attribute.");
        thread->ReportError(errnum::kArrayColumnsDiffer, &detail);
        return false;
    }

    // Names and default types come from ARRAY1; both arrays are then
    // compared by column number.
    std::unique_ptr<CCalcExpression> expression = MakeExpression(thread);
    std::vector<SortKey> keys;
    if (ParseSortKeys(thread, array1, lastCol, haveCols ? &cols : nullptr, &keys, *expression,
                      tagWord) < 0)
        return false;
    const TSortTable table1(array1, keys, *expression);
    const TSortTable table2(array2, keys, *expression);
    const TSortRowOrder order(keys);
    // Duplicates are dropped within each array first, so a match in the merge needs just one step
    // on each side.
    const std::vector<SortRowRef> rows1 = SortTableRows(table1, order, true);
    const std::vector<SortRowRef> rows2 = SortTableRows(table2, order, true);

    std::vector<SortRowRef> taken;
    taken.reserve(isUnion ? rows1.size() + rows2.size() : std::min(rows1.size(), rows2.size()));
    size_t i = 0, j = 0;
    // With ascending keys 1, 3, 4 and 2, 3, 5, union takes 1, 2, 3, 4, 5 and intersect takes 3.
    // Both lists must be sorted by this same order, descending keys included.
    while (i < rows1.size() && j < rows2.size()) {
        if (order.SortRowLess(rows1[i], rows2[j])) {
            if (isUnion)
                taken.push_back(rows1[i]);
            ++i;
        } else if (order.SortRowLess(rows2[j], rows1[i])) {
            if (isUnion)
                taken.push_back(rows2[j]);
            ++j;
        } else {
            // Neither row is less, so they match, and the row of ARRAY1 stands for both.
            taken.push_back(rows1[i]);
            ++i;
            ++j;
        }
    }
    // At least one list has run out. What remains of the other has no partner, so only union takes
    // it.
    if (isUnion) {
        taken.insert(taken.end(), rows1.begin() + static_cast<std::ptrdiff_t>(i), rows1.end());
        taken.insert(taken.end(), rows2.begin() + static_cast<std::ptrdiff_t>(j), rows2.end());
    }

    // The column names come from the array that gave the first row taken, which in a union may be
    // ARRAY2. An empty result gets none.
    const Array* names = taken.empty() ? nullptr : &taken.front().table->GetArray();
    Array result = BuildArrayOfRows(taken, names, lastCol);
    out->Empty();
    return StoreArrayResult(thread, tag, result, out, htmlEncode, referencesAsText);
}

}  // namespace

// The reordered variable is the whole effect; out stays empty.
bool SortTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool*, TQueryThread* thread)
{
    return SortOrDistinct(mode, out, tag, htmlEncode, *referencesAsText, thread, "@SORT", false);
}

// Leaves the variable as it is and returns the first row of each group of equal keys as a new
// array.
bool DistinctTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool*, TQueryThread* thread)
{
    return SortOrDistinct(mode, out, tag, htmlEncode, *referencesAsText, thread, "@DISTINCT",
                          true);
}

bool UnionTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool*, TQueryThread* thread)
{
    return UnionOrIntersect(mode, out, tag, htmlEncode, *referencesAsText, thread, "@UNION",
                            true);
}

bool IntersectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool*, TQueryThread* thread)
{
    return UnionOrIntersect(mode, out, tag, htmlEncode, *referencesAsText, thread, "@INTERSECT",
                            false);
}
