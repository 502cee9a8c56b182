// @ARRAY, BuildArrayFromAttributes and @TOKENIZE.

#include "metatags/ArrayTags.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/BesideLockTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/BuiltArrays.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

namespace {

constexpr size_t kNotFound = std::string_view::npos;
// From this many cells on, an array is made and filled without the
// process-wide lock: below it, giving the lock up and taking it back would
// cost more than the other requests gain.
constexpr int64_t kCellsBuiltOutsideTheLock = 256;

std::string_view View(const CText& text)
{
    return std::string_view(text.GetString(), text.GetCharCount());
}

// A report of a build that ran beside the lock takes it back first.
void Report(TQueryThread* thread, int32_t error, const CText* detail) REQUIRES(GetGlobalLock())
{
    TakeLockBackFromRun(*thread);
    thread->ReportError(error, detail);
}

void ReportWithText(TQueryThread* thread, int32_t error, const char* text) REQUIRES(GetGlobalLock())
{
    CText detail(text);
    Report(thread, error, &detail);
}

// Arrays built here are refused past the cap: their dimensions and texts
// often come straight from request arguments. The check comes before any
// cell is made, and keeps the indexes within what an array can address.
bool WithinInputArrayCap(TQueryThread* thread, uint64_t cap, int64_t rows, int64_t cols)
    REQUIRES(GetGlobalLock())
{
    if (rows < INT32_MAX && cols < INT32_MAX &&
        static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) <= cap)
        return true;
    char detail[64];
    std::snprintf(detail, sizeof detail, "%" PRId64 " x %" PRId64, rows, cols);
    ReportWithText(thread, errnum::kArrayTooLarge, detail);
    return false;
}

bool WithinInputArrayCap(TQueryThread* thread, int64_t rows, int64_t cols) REQUIRES(GetGlobalLock())
{
    return WithinInputArrayCap(thread, thread->GetMaxInputArrayCells(), rows, cols);
}

// A dimension the way "%ld" reads it; 0 when absent or nothing converts.
int64_t ReadDimension(const CText& text)
{
    return std::strtoll(text.GetString(), nullptr, 10);
}

// The first occurrence of delimiter at or after a position that only moves
// forward. A remembered match still ahead of the position is still the
// first one, and once none is left none comes back, so the walk over the
// initialisation text searches each part of it once.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view delimiter)
        : text_(text), delimiter_(delimiter)
    {
    }
    size_t From(size_t position)
    {
        if (!searched_ || (match_ != kNotFound && match_ < position)) {
            // Delimiters are mostly one character: a plain scan for it.
            match_ = delimiter_.size() == 1 ? text_.find(delimiter_[0], position)
                                            : text_.find(delimiter_, position);
            searched_ = true;
        }
        return match_;
    }

private:
    std::string_view text_;
    std::string_view delimiter_;
    size_t match_ = kNotFound;
    bool searched_ = false;
};

// Occurrences of delimiter in text, each search starting after the
// previous match; with notAtEnd, one that ends exactly at the end of the
// text does not count.
int64_t CountOccurrences(std::string_view text, std::string_view delimiter, bool notAtEnd)
{
    int64_t count = 0;
    auto next = [&](size_t from) {
        return delimiter.size() == 1 ? text.find(delimiter[0], from) : text.find(delimiter, from);
    };
    for (size_t at = next(0); at != kNotFound; at = next(at + delimiter.size())) {
        if (notAtEnd && at + delimiter.size() == text.size())
            break;
        ++count;
    }
    return count;
}

// FillCells for two different one-character delimiters (the usual "," and
// ";"), a row at a time: the same cells and the same refusals, each row's
// cells found within it and written in one go.
bool FillCellsByRow(Array& array, std::string_view value, char rowMark, char cellMark,
                    int64_t rows, int64_t cols)
{
    std::vector<std::string_view> cells(static_cast<size_t>(cols));
    const char* const text = value.data();
    const size_t size = value.size();
    size_t position = 0;
    int64_t row = 1;
    while (position < size) {
        if (row > rows)
            return false;
        const void* rowHit = std::memchr(text + position, rowMark, size - position);
        const size_t rowEnd = rowHit != nullptr ? static_cast<size_t>(static_cast<const char*>(rowHit) - text) : size;
        if (rowHit == nullptr && row < rows)
            return false;
        size_t start = position;
        for (int64_t column = 1; column < cols; ++column) {
            const void* cellHit = std::memchr(text + start, cellMark, rowEnd - start);
            if (cellHit == nullptr)
                return false;
            const size_t cellEnd = static_cast<size_t>(static_cast<const char*>(cellHit) - text);
            cells[static_cast<size_t>(column - 1)] = value.substr(start, cellEnd - start);
            start = cellEnd + 1;
        }
        if (std::memchr(text + start, cellMark, rowEnd - start) != nullptr)
            return false;
        // A cell delimiter that ends the text closes the last row's last
        // but one cell; its last stays as it was made.
        uint32_t count = static_cast<uint32_t>(cols);
        if (rowHit == nullptr && start == size && cols > 1)
            --count;
        else
            cells[static_cast<size_t>(cols - 1)] = value.substr(start, rowEnd - start);
        if (!array.SetRowData(static_cast<int32_t>(row), cells.data(), count))
            return false;
        position = rowHit != nullptr ? rowEnd + 1 : size;
        ++row;
    }
    return row == rows + 1;
}

// Puts the cells of value, row by row, into rows x cols data cells. False
// when the delimiters do not give exactly that many cells; one row
// delimiter at the very end is accepted. An empty cell counts at either end
// of the text as it does anywhere else: a delimiter at the very start opens
// the first cell, and a cell delimiter at the very end closes the last but
// one, so that the counted dimensions and the cells always agree.
bool FillCells(Array& array, std::string_view value, std::string_view rowDelimiter,
               std::string_view cellDelimiter, int64_t rows, int64_t cols)
{
    if (rowDelimiter.size() == 1 && cellDelimiter.size() == 1 && rowDelimiter[0] != cellDelimiter[0])
        return FillCellsByRow(array, value, rowDelimiter[0], cellDelimiter[0], rows, cols);
    ForwardFinder nextRow(value, rowDelimiter);
    ForwardFinder nextCell(value, cellDelimiter);
    size_t position = 0;
    int64_t row = 1;
    int64_t column = 1;
    bool endsWithCellDelimiter = false;
    while (position < value.size()) {
        const size_t rowAt = nextRow.From(position);
        const size_t cellAt = nextCell.From(position);
        const bool rowFound = rowAt != kNotFound;
        const bool cellFound = cellAt != kNotFound;
        if (row > rows)
            return false;
        // The row ends before it has all its cells, or has one too many.
        if (rowFound && cellFound && rowAt < cellAt && column < cols)
            return false;
        if (rowFound && cellFound && cellAt < rowAt && column == cols)
            return false;
        // Rows or cells are missing.
        if ((!rowFound && row < rows) || (!cellFound && column < cols))
            return false;

        const size_t start = position;
        size_t end = value.size();
        if (!rowFound && !cellFound) {
            position = end;
        } else if (column < cols) {
            end = cellAt;
            position = cellAt + cellDelimiter.size();
            endsWithCellDelimiter = position == value.size();
        } else {
            if (!rowFound)
                return false;
            end = rowAt;
            position = rowAt + rowDelimiter.size();
        }
        array.SetCellData(static_cast<int32_t>(row), static_cast<int32_t>(column),
                          value.data() + start, static_cast<uint32_t>(end - start));
        if (++column > cols) {
            ++row;
            column = 1;
        }
    }
    if (endsWithCellDelimiter && row == rows && column == cols)
        ++row;
    return row == rows + 1;
}

// An empty delimiter of a text to split takes the variable's value (the
// configuration sets CDelim and RDelim), else the built-in one.
void DefaultDelimiter(TQueryThread* thread, const char* variable, const char* builtIn,
                      CText& delimiter) REQUIRES(GetGlobalLock())
{
    if (!delimiter.IsEmpty())
        return;
    thread->Server()->GetVariableText(thread, CText(variable), CText(), delimiter);
    if (delimiter.IsEmpty())
        delimiter = builtIn;
}

}  // namespace

bool BuildArrayFromAttributes(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                              const CText& name, const CText& scopeOrKey,
                              const VariableAttributes* attributes)
{
    if (mode != kExpandNormal || (name.IsEmpty() && scopeOrKey.IsEmpty()))
        return false;
    CText rowsText, colsText, value, rowDelimiter, cellDelimiter;
    ReadExpandedAttribute(tag, thread, kAttrROWS, 1, &rowsText);
    ReadExpandedAttribute(tag, thread, kAttrCOLS, 2, &colsText);
    ReadExpandedAttribute(tag, thread, kAttrVALUE, 0, &value);
    ReadExpandedAttribute(tag, thread, kAttrRDELIM, 0, &rowDelimiter);
    ReadExpandedAttribute(tag, thread, kAttrCDELIM, 0, &cellDelimiter);
    return BuildArrayFromText(out, thread, name, scopeOrKey, attributes, ReadDimension(rowsText),
                              ReadDimension(colsText), value, rowDelimiter, cellDelimiter);
}

bool BuildArrayFromText(CText* out, TQueryThread* thread, const CText& name, const CText& scopeOrKey,
                        const VariableAttributes* attributes, int64_t rows, int64_t cols,
                        const CText& value, CText rowDelimiter, CText cellDelimiter)
{
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return false;
    if (out != nullptr)
        out->Empty();
    if (name.IsEmpty() && scopeOrKey.IsEmpty())
        return false;
    // Only the settings are shared: a build the page's run vouched for
    // (a local array from plain text) takes the lock for them alone, and
    // makes, fills and stores its grid in the request's own store.
    uint64_t cap = 0;
    {
        const SharedReadHold settings(*thread);
        if (!value.IsEmpty()) {
            DefaultDelimiter(thread, "CDelim", ",", cellDelimiter);
            DefaultDelimiter(thread, "RDelim", ";", rowDelimiter);
        }
        cap = thread->GetMaxInputArrayCells();
    }
    const std::string_view text = View(value);
    const std::string_view rowMark = View(rowDelimiter);
    const std::string_view cellMark = View(cellDelimiter);
    if (!value.IsEmpty() && (rows == 0 || cols == 0)) {
        // A dimension is counted: the delimiters must not be mistaken for
        // each other.
        if (cellMark.find(rowMark) != kNotFound || rowMark.find(cellMark) != kNotFound) {
            CText detail("Row: ");
            detail.AppendText(rowDelimiter);
            detail.AppendString(" Column: ");
            detail.AppendText(cellDelimiter);
            Report(thread, errnum::kArrayDelimiters, &detail);
            return false;
        }
        if (rows == 0)
            rows = 1 + CountOccurrences(text, rowMark, true);
        if (cols == 0)
            cols = 1 + CountOccurrences(text.substr(0, text.find(rowMark)), cellMark, false);
    }
    for (const int64_t dimension : {rows, cols}) {
        if (dimension < 1) {
            char detail[32];
            std::snprintf(detail, sizeof detail, "%" PRId64, dimension);
            ReportWithText(thread, errnum::kArrayDimensions, detail);
            return false;
        }
    }
    if (!WithinInputArrayCap(thread, cap, rows, cols))
        return false;

    // The store and key: a "scope$" prefix of the name wins over the scope
    // the caller names; without either the default assignment scope.
    CText bare(name), scope;
    const int32_t dollar = name.Find("$", 0, 1);
    if (dollar >= 0) {
        scope = name.Left(static_cast<uint32_t>(dollar));
        bare.AssignString(name.GetString() + dollar + 1);
    } else {
        scope = scopeOrKey;
    }
    const CText scopeText(scope);
    int32_t scopeId = 0;
    VariableStore* store = dollar < 0 && scope.IsEmpty()
                               ? app->ResolveDefaultScope(thread, scope, scopeId)
                               : app->ResolveScopeStore(thread, bare, scope, scopeId);
    if (store == nullptr) {
        Report(thread, errnum::kBadVariableKey, scopeText.IsEmpty() ? &name : &scopeText);
        return false;
    }
    if (bare.IsEmpty()) {
        Report(thread, errnum::kBadVariableName, &name);
        return false;
    }

    std::unique_ptr<Array> array;
    bool filled = true;
    // A text split before into the request's local scope builds by sharing
    // the grid the worker kept of it.
    const BuiltArrays::Inputs inputs{text, rowMark, cellMark, rows, cols};
    BuiltArrays* kept =
        store == &thread->localStore && BuiltArrays::IsKept(inputs) ? &thread->builtArrays : nullptr;
    if (const Array* built = kept != nullptr ? kept->Find(inputs) : nullptr) {
        array = std::make_unique<Array>(bare.GetString(), scope.GetString(), store, *built);
    } else {
        // Making and filling the grid touches nothing but the request's own
        // texts and the new array, so a large one is built while the other
        // requests run (when a processor is spare for it); the store is
        // written under the lock again. A build the page's run vouched for
        // has the lock given up already, and stores beside it too.
        std::optional<SpareProcessorGap> gap;
        if (rows * cols >= kCellsBuiltOutsideTheLock && !RunsBesideLock(*thread))
            gap.emplace();
        array = std::make_unique<Array>(bare.GetString(), scope.GetString(), store,
                                        static_cast<int32_t>(rows), static_cast<int32_t>(cols));
        if (!value.IsEmpty())
            filled = FillCells(*array, text, rowMark, cellMark, rows, cols);
        if (filled && kept != nullptr)
            kept->Keep(inputs, *array);
    }
    if (!filled) {
        Report(thread, errnum::kArrayInitMismatch, &value);
        return false;
    }
    array->SetAttributes(attributes);
    std::unique_ptr<Variable> stored;
    if (app->StoreVariable(thread, bare, scope, array.get(), &stored) != 0 || stored == nullptr)
        return false;
    if (out != nullptr)
        MakeVariableReference(*out, *stored);
    return true;
}

bool ArrayTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    const CText name = thread->MakeTempVariableName();
    if (!BuildArrayFromAttributes(mode, out, tag, thread, name, thread->localKey, nullptr))
        return false;
    if (*referencesAsText && IsVariableReference(*out)) {
        thread->WriteVariableAsText(tag, name, thread->localKey, out);
        *htmlEncode = false;
    }
    return true;
}

bool TokenizeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText value;
    if (!ReadExpandedAttribute(tag, thread, kAttrVALUE, 1, &value, true) || value.IsEmpty())
        return true;
    CText chars;
    ReadExpandedAttribute(tag, thread, kAttrCHARS, 2, &chars);

    bool delimiter[256] = {};
    for (const char c : View(chars))
        delimiter[static_cast<unsigned char>(c)] = true;
    const std::string_view text = View(value);
    auto isDelimiter = [&](size_t i) { return delimiter[static_cast<unsigned char>(text[i])]; };

    int64_t tokens = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isDelimiter(i) && (i == 0 || isDelimiter(i - 1)))
            ++tokens;
    }
    if (!WithinInputArrayCap(thread, 1, tokens))
        return false;

    Array array("", "", nullptr, 1, static_cast<int32_t>(tokens > 0 ? tokens : 1));
    int32_t column = 0;
    for (size_t i = 0; i < text.size();) {
        if (isDelimiter(i)) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && !isDelimiter(i))
            ++i;
        array.SetCellData(1, ++column, text.data() + start, static_cast<uint32_t>(i - start));
    }
    return StoreArrayResult(thread, tag, array, out, htmlEncode, *referencesAsText);
}
