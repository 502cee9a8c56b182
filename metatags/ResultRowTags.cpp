/*
 * Turns the row, column, paging and pending-output tags into text from state kept on the request's
 * thread. Handlers that need a loop position or the running action return false outside
 * kExpandNormal; the pending-output and total-count handlers act whatever the mode. Cell reads
 * meet in ReadRowCell, which takes the array of the innermost row loop, else the first result row
 * while an action runs, and then applies FORMAT. The loop frames are pushed and dropped by the
 * loop code and only read here, so a handler's answer depends on which loop is expanding its text.
 */
#include "metatags/ResultRowTags.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/ErrorNumbers.h"
#include "base/Keywords.h"
#include "base/Text.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// The innermost frame that walks an array (a @FOR frame has none); null when
// no row loop runs.
const TagLoopFrame* InnermostRowFrame(const TQueryThread* thread)
{
    // Loops push their frames at the back, so the walk goes from the innermost outwards. The
    // result points into the vector and must not be kept across a push or a drop of frames.
    for (auto frame = thread->tagLoopFrames.rbegin(); frame != thread->tagLoopFrames.rend();
         ++frame)
        if (frame->array != nullptr)
            return &*frame;
    return nullptr;
}

// The last row (rows) or column index of the array ARRAY names; without
// ARRAY of the result set, else of the innermost loop's array, else 0. An
// ARRAY that names no array gives empty output.
void WriteLastIndex(CTagIterator* tag, TQueryThread* thread, bool rows, CText* out) REQUIRES(GetGlobalLock())
{
    auto lastIndex = [rows](const Array& array) {
        return rows ? array.GetLastRow() : array.GetLastCol();
    };
    CText name;
    // Whether ARRAY was given is remembered, because only its absence allows the fallback to a
    // loop's array below.
    const bool named = ReadExpandedAttribute(tag, thread, kAttrARRAY, 0, &name);
    if (!named)
        name.AssignText(ResultSetName());
    out->Empty();
    std::unique_ptr<Variable> found = thread->LookupVariable(name, CText());
    if (IsArray(found.get())) {
        out->AssignLong(lastIndex(static_cast<const Array&>(*found)));
    } else if (!named) {
        const std::vector<TagLoopFrame>& frames = thread->tagLoopFrames;
        // Only the very last frame counts here. In a @FOR inside an @ROWS the fallback is
        // therefore 0, although @COL would still find the outer array.
        const bool walks = !frames.empty() && frames.back().array != nullptr;
        out->AssignLong(walks ? lastIndex(*frames.back().array) : 0);
    }
}

// A text that may hold tags, expanded and read as an unsigned number (0
// when it is none).
uint32_t ExpandedNumber(TQueryThread* thread, CText text) REQUIRES(GetGlobalLock())
{
    // The parameter is this function's own copy, so expanding it leaves the caller's text as it
    // was.
    thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
    return text.ToULong();
}

// The column a @COLUMN name denotes in the running action's result: the
// action's own column list while it executes (a search keeps one), else
// the columns the connection fetched. name is lower-case.
int32_t FindNamedColumn(TQueryThread* thread, TQuerySpecification* action, const CText& name) REQUIRES(GetGlobalLock())
{
    // owner.table.column, table.column or column.
    const int32_t lastDot = name.Find(".", name.GetCharCount(), 0);
    CText owner, table, column;
    if (lastDot < 0) {
        column.AssignText(name);
    } else {
        // With shop.items.price and lastDot 10, the column is the last 16 - 10 - 1 = 5 characters,
        // price. The qualifier shop.items then splits at 4 into owner shop and table items.
        column = name.Right(name.GetCharCount() - static_cast<uint32_t>(lastDot) - 1);
        const CText qualifier = name.Left(static_cast<uint32_t>(lastDot));
        const int32_t firstDot = qualifier.Find(".", 0, 1);
        if (firstDot < 0) {
            table.AssignText(qualifier);
        } else {
            owner = qualifier.Left(static_cast<uint32_t>(firstDot));
            table = qualifier.Right(qualifier.GetCharCount() - static_cast<uint32_t>(firstDot) - 1);
        }
    }
    // A part the name does not give is no condition at all.
    const CText* ownerPart = owner.IsEmpty() ? nullptr : &owner;
    // The dot decides here, not the text: a name with a dot passes its table part even when that
    // part is empty.
    const CText* tablePart = lastDot < 0 ? nullptr : &table;
    if (thread->currentGenerator != nullptr) {
        // A result of 0 or more ends the search, so the connection's columns are asked only when
        // the action reports a negative index.
        const int32_t own = action->FindResultColumn(ownerPart, tablePart, &column, name, thread);
        if (own >= 0)
            return own;
    }
    return thread->ConnectionColumnIndex(ownerPart, tablePart, column);
}

}  // namespace

ArrayRowPeek::ArrayRowPeek(const TQueryThread* thread)
{
    // Without a row frame the members keep their defaults and Cell returns false, which sends
    // ReadRowCell to the result set.
    const TagLoopFrame* frame = InnermostRowFrame(thread);
    if (frame == nullptr)
        return;
    walks_ = true;
    // Borrowed from the frame, which owns the array: the peek must not outlive that frame.
    array_ = frame->array.get();
    row_ = array_->PeekRow(frame->row);
    // A negative last column would turn into a huge unsigned bound, -1 into 4294967295, and let
    // Cell index outside the row. Raised to 0, it makes Cell refuse every column.
    lastColumn_ = static_cast<uint32_t>(std::max(frame->array->GetLastCol(), 0));
}

bool ReadRowCell(TQueryThread* thread, uint32_t column, const CText* format, const char* word,
                 CText* out)
{
    out->Empty();
    const char* bytes = nullptr;
    uint32_t length = 0;
    // True means that a loop walks an array, not that the cell exists, so a column outside that
    // array never falls through to the result set.
    if (ArrayRowPeek(thread).Cell(column, bytes, length)) {
        // A column outside the array reads empty, and FORMAT leaves an
        // empty value as it is.
        if (bytes != nullptr)
            out->AssignBytes(bytes, length);
    } else if (thread->currentGenerator != nullptr) {
        // Column 0 or a missing result set fails here, before FORMAT is applied.
        if (!ReadResultSetCell(thread, out, 1, static_cast<int32_t>(column)))
            return false;
    }
    if (format != nullptr)
        ApplyFormatAttribute(thread, out, format, nullptr, word);
    return true;
}

uint32_t CurrentMaxRows(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText maxRows;
    // Without an action the text stays empty and reads as 0.
    if (const TQuerySpecification* action = thread->GetCurrentAction())
        action->GetMaxRows(maxRows);
    return ExpandedNumber(thread, maxRows);
}

uint32_t CurrentStartRow(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText start;
    thread->GetStartRow(start);
    const uint32_t row = ExpandedNumber(thread, start);
    return row == 0 ? 1 : row;
}

const CText& ResultSetName()
{
    // A position in the keyword table: reordering that table would change the name returned here.
    constexpr int32_t kResultSetKeyword = 41;  // among the configuration names
    return KeywordText(kKeywordConfigNames, kResultSetKeyword);
}

bool ReadResultSetCell(TQueryThread* thread, CText* out, int32_t row, int32_t column)
{
    out->Empty();
    // Tested before the store is asked, so a zero index fails without reporting an error.
    if (row == 0 || column == 0)
        return false;
    const CText& name = ResultSetName();
    const int32_t result = thread->Server()->LocalStore(thread)->GetArrayCellText(
        name.GetString(), thread->localKey.GetString(), row, column, out);
    // Both codes count as a completed read; every other one is reported as a bad array name.
    if (result == 1 || result == 3)
        return true;
    thread->ReportError(errnum::kBadArrayName, &name);
    return false;
}

bool CurRowTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    // This is the last frame of whatever kind. Inside a @FOR nested in an @ROWS it gives the @FOR
    // counter, while @COL still reads the outer loop's row.
    out->AssignLong(thread->tagLoopFrames.empty() ? 0 : thread->tagLoopFrames.back().row);
    return true;
}

bool CurColTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    // @COLS counts this up from 1 in the frame of the loop around it.
    out->AssignLong(thread->tagLoopFrames.empty() ? 0 : thread->tagLoopFrames.back().column);
    return true;
}

bool ColTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
            TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText number;
    // The default is itself a tag, which the expansion below turns into the current column's
    // number. PassPlan::Read fetches NUM with the same call, so a change to how the number is read
    // must be made in both places.
    if (!tag->GetAttribute(&AttributeKeyword(kAttrNUM), 1, &number, true))
        number = "<@CURCOL>";
    thread->ExpandMetaTags(&number, kExpandToEnd, kExpandNormal, false, false, false);
    const uint32_t column = number.ToULong();
    CText format;
    const bool formatted = ReadExpandedAttribute(tag, thread, kAttrFORMAT, 0, &format);
    return ReadRowCell(thread, column, formatted ? &format : nullptr, "COL", out);
}

bool NumRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    // The tag counts as handled even when ARRAY names no array; it is then replaced by nothing.
    WriteLastIndex(tag, thread, true, out);
    return true;
}

bool NumColsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    WriteLastIndex(tag, thread, false, out);
    return true;
}

bool ColumnTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText name, format;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    const bool formatted = ReadExpandedAttribute(tag, thread, kAttrFORMAT, 0, &format);
    TQuerySpecification* action = thread->GetCurrentAction();
    if (action == nullptr)
        return false;
    out->Empty();
    const uint32_t type = action->GetTypeCode();
    if (type != kActionSearch && type != kActionCustom)
        return true;
    int32_t column = 0;
    if (name.IsEmpty()) {
        column = static_cast<int32_t>(thread->GetCurrentColumn());
    } else {
        // FindNamedColumn expects a lower-case name, so this must come before the call.
        name.ToLower();
        column = FindNamedColumn(thread, action, name);
    }
    // An unknown column gives empty output instead of leaving the tag in place. The test also
    // keeps a negative index from becoming a huge unsigned column below.
    if (column < 1)
        return true;
    // The index found in the result is applied to whichever array the innermost row loop walks.
    return ReadRowCell(thread, static_cast<uint32_t>(column), formatted ? &format : nullptr,
                       "COLUMN", out);
}

bool ActionResultTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                     TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText name, number, format;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrNUM, 2, &number);
    const bool formatted = ReadExpandedAttribute(tag, thread, kAttrFORMAT, 0, &format);
    out->Empty();
    // Both parts are required; with either missing the tag is replaced by nothing and no result is
    // looked up.
    if (name.IsEmpty() || number.IsEmpty())
        return true;
    thread->GetActionResult(name, number.ToULong(), *out);
    // A missing result or a column outside it stays empty, unformatted.
    if (formatted && !out->IsEmpty())
        ApplyFormatAttribute(thread, out, &format, nullptr, "ACTIONRESULT");
    return true;
}

bool AbsRowTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText start;
    thread->GetStartRow(start);
    // Expanded before the frame test, so tags inside the start row run even outside the loops.
    thread->ExpandMetaTags(&start, kExpandToEnd, kExpandNormal, false, false, false);
    if (thread->tagLoopFrames.empty()) {
        out->AssignLong(0);
        return true;
    }
    // Summed in 64 bits because the start row is read as unsigned 32-bit. Both counts begin at 1,
    // so row 3 of a page starting at 21 gives 3 + 21 - 1 = 23; an empty start row leaves 3.
    int64_t row = thread->tagLoopFrames.back().row;
    if (!start.IsEmpty())
        row += static_cast<int64_t>(start.ToULong()) - 1;
    out->AssignLong(static_cast<int32_t>(row));
    return true;
}

bool MaxRowsTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    out->AssignULong(CurrentMaxRows(thread));
    return true;
}

bool StartRowTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                 TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    out->AssignULong(CurrentStartRow(thread));
    return true;
}

bool ResultsTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    // The pending output stays in place, so a later @RESULTS can read it again.
    out->AssignText(thread->output);
    return true;
}

bool PurgeResultsTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                     TQueryThread* thread)
{
    // A streaming loop begins its chunk with this same text, so what is purged before the chunk is
    // due is not sent.
    thread->output.Empty();
    out->Empty();
    return true;
}

bool TotalRowsTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    // Written as signed because an unknown count is -1.
    out->AssignLong(thread->ConnectionTotalRows());
    return true;
}
