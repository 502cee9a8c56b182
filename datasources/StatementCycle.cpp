// The statement cycle of every back end: execute with a busy poll, fetch
// every row into the lent result array, headings of a search in row 0,
// driver messages into the request's error list, and column lookups.

#include <cstring>
#include <string_view>

#include "appfiles/QueryAction.h"
#include "base/ScopedFlag.h"
#include "datasources/DataSource.h"
#include "datasources/QueryGenerator.h"
#include "metatags/MetaTagHandler.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"
#include "variables/Variable.h"

namespace {

// Array::SetCellData's answer for a cell outside the grid.
constexpr int32_t kCellOutsideGrid = 3;

bool IsCharacterColumn(uint32_t kind)
{
    return kind == kColumnLongChar || kind == kColumnText || kind == kColumnVarChar;
}

// Sixty ticks make a second. Both ends are converted before subtracting, so adjoining intervals
// add up: ticks 0 to 1 give 16 ms, 1 to 2 give 33 - 16 = 17 ms, and 0 to 2 give 33 ms.
uint32_t TicksToMilliseconds(int64_t start, int64_t end)
{
    return static_cast<uint32_t>(end * 1000 / 60 - start * 1000 / 60);
}

CText CellText(int32_t row, int32_t column)
{
    CText text("row = ");
    text.AppendLong(row);
    text.AppendString(" col = ");
    text.AppendLong(column);
    return text;
}

// A character column's cell without its trailing blanks.
std::string_view WithoutTrailingBlanks(std::string_view cell)
{
    while (!cell.empty() && cell.back() == ' ')
        cell.remove_suffix(1);
    return cell;
}

}  // namespace

// A check point that throws leaves while the driver still runs the statement, so the statement is
// abandoned before the exception goes on.
void TDataSource::CheckPointWhileExecuting()
{
    if (owner == nullptr)
        return;
    try {
        owner->CheckPoint();
    } catch (...) {
        AbandonStatement();
        throw;
    }
}

// Asks until the answer is something other than 1, still executing, and returns that answer. The
// first such answer costs no pause, which keeps quick statements quick; from the second on each
// round waits, in the owner's PollPause or for 1 ms.
int16_t TDataSource::PollUntilDone()
{
    uint32_t answers = 0;
    int16_t result = IsStillExecuting();
    while (result == 1) {
        ++answers;
        if (owner != nullptr) {
            if (answers >= 2)
                owner->PollPause();
            CheckPointWhileExecuting();
        } else if (answers >= 2) {
            SleepMilliseconds(1);
        }
        result = IsStillExecuting();
    }
    return result;
}

// The column descriptions and the heading state belong to one result: kept over to the next, they
// would make FetchRow strip the wrong columns and leave the headings out.
void TDataSource::ResetRowState()
{
    currentRow = 0;
    catalogFilled = 0;
    headingsDone = 0;
    columnCatalog.clear();
    strippedColumns.clear();
}

// Starts the statement, waits for it and does the accounting; rows are left to FetchResults. A
// statement without data is a success, so kDsNoData becomes kDsOk, for AfterExecute as well.
int16_t TDataSource::ExecuteSQL(const void* statement)
{
    if (clearParamsPending != 0)
        ClearBoundParams();
    ResetRowState();
    const int64_t start = TThread::Now();
    if (owner != nullptr)
        owner->GetUserKey(lastUser);

    int16_t result = ExecuteStatement(statement);
    if (result == kDsOk)
        result = PollUntilDone();
    lastExecuteEnd = TThread::Now();

    if (result != kDsOk && result != kDsNoData) {
        CountError(result);
        if (result != kDsTimedOut)
            CollectDriverMessages();
        if (owner != nullptr)
            owner->ReportError(result);
    } else {
        result = kDsOk;
    }
    ++statementsExecuted;
    if (statistics != nullptr)
        statistics->RecordQuery(TicksToMilliseconds(start, lastExecuteEnd));
    AfterExecute(result);
    return result;
}

// totalRows goes to -1 first, so that the total of an earlier statement cannot pass for this
// one's. Only general errors and timeouts are counted.
int16_t TDataSource::ExecuteCount(const CText& sql)
{
    totalRows = -1;
    const int64_t start = TThread::Now();
    const int16_t result = ExecuteCountStatement(sql);
    ++statementsExecuted;
    if (statistics != nullptr)
        statistics->RecordQuery(TicksToMilliseconds(start, TThread::Now()));
    if (result == kDsGeneralError || result == kDsTimedOut)
        CountError(result);
    return result;
}

// Fills resultArray from row 1 on until FetchRow gives something other than kDsOk. The array must
// exist and hold no rows, or the call is refused with kDsNoMemory. Rows not read beside the lock
// are read by the loop below under it, with a check point before each.
int16_t TDataSource::FetchResults()
{
    if (resultArray == nullptr || resultArray->GetLastRow() > 0) {
        CountError(kDsNoMemory);
        return kDsNoMemory;
    }
    if (owner != nullptr)
        stripBlanks = owner->GetStripCharsSetting() ? 1 : 0;

    currentRow = 1;
    int16_t result;
    if (owner != nullptr && MayFetchFirstRowBesideLock()) {
        result = FetchRowsBesideLock(true);
    } else {
        result = FetchRow();
        if (result == kDsOk && owner != nullptr && MayFetchBesideLock())
            result = FetchRowsBesideLock(false);
    }
    while (result == kDsOk) {
        if (owner != nullptr)
            owner->CheckPoint();
        ++currentRow;
        result = FetchRow();
    }
    if (statistics != nullptr)
        statistics->RecordFetch(static_cast<uint32_t>(resultArray->GetLastRow()));
    // After 3 rows currentRow stands at 4, where the end was met; readers start at row 1.
    if ((result == kDsOk || result == kDsNoData) && resultArray->GetLastRow() >= 1)
        SetCurrentRow(1);
    if (result == kDsNoData)
        result = kDsOk;
    catalogFilled = 0;
    columnCatalog.clear();
    strippedColumns.clear();
    if (result != kDsOk)
        CountError(kDsNoMemory);
    return result;
}

// Reads rows with the lock let go until the result ends, a row takes the lock back or a report is
// waiting. currentRow stays at the last row tried, so FetchResults carries on with the next.
int16_t TDataSource::FetchRowsBesideLock(bool firstRow)
{
    int16_t result = kDsOk;
    {
        SpareProcessorGap gap;
        // Without a gap the first row is still owed and is read here; for later rows kDsOk sends
        // the caller into its own loop.
        if (!gap.IsOpen())
            return firstRow ? FetchRow() : result;
        const ScopedFlag beside(besideLock, true);
        openGap = &gap;
        driverMessagesDue = false;
        outsideGridRow = -1;
        // A row that needs the lock takes it back (TakeLockBack): the rest
        // are read under it.
        while (result == kDsOk && besideLock && !driverMessagesDue && outsideGridRow < 0) {
            owner->StopWhenTimedOutInLoop();
            if (!firstRow)
                ++currentRow;
            firstRow = false;
            result = FetchRow();
        }
        if (besideLock && result == kDsNoData && !driverMessagesDue && outsideGridRow < 0)
            FinishStatementBesideLock();
        openGap = nullptr;
    }
    // Outside the block, where besideLock no longer holds the reports back.
    ReportKeptForRequest();
    return result;
}

// Closing the gap takes the lock again; only then is besideLock cleared, so that the reports reach
// the request. The cleared flag also ends the loop in FetchRowsBesideLock after this row.
void TDataSource::TakeLockBack()
{
    if (!besideLock || openGap == nullptr)
        return;
    openGap->Close();
    besideLock = false;
    ReportKeptForRequest();
}

// besideLock must be false here: otherwise the messages would be marked due once more, and the
// kept cell would be stored again and then wiped by the reset to -1.
void TDataSource::ReportKeptForRequest()
{
    if (driverMessagesDue) {
        driverMessagesDue = false;
        CollectDriverMessages();
    }
    if (outsideGridRow >= 0) {
        ReportOutsideGrid(outsideGridRow, outsideGridColumn);
        outsideGridRow = -1;
    }
}

void TDataSource::PassCheckPoint()
{
    if (owner == nullptr)
        return;
    if (besideLock)
        owner->StopWhenTimedOutInLoop();
    else
        owner->CheckPoint();
}

// Beside the lock only the cell's place is kept, with row -1 for none. One place is enough, as the
// fetch loop stops at the first.
void TDataSource::ReportOutsideGrid(int32_t row, int32_t column)
{
    if (besideLock) {
        outsideGridRow = row;
        outsideGridColumn = column;
        return;
    }
    if (owner != nullptr) {
        const CText detail = CellText(row, column);
        owner->ReportError(kDsArraySubscript, &detail);
    }
}

// Waits for the row, then stores its cells at currentRow, either from views the back end holds or
// one by one through rowBuffer. kDsOk means there may be more; kDsNoData is the end.
int16_t TDataSource::FetchRow()
{
    int16_t result = PollUntilDone();
    if (totalRowsWanted == 0) {
        totalRows = -1;
    } else if (result == kDsOk) {
        FetchTotalRows();
        result = PollUntilDone();
    }
    if (result != kDsOk) {
        if (result == kDsGeneralError)
            CollectDriverMessages();
        return result;
    }

    const bool strip = owner != nullptr && stripBlanks != 0;
    // The columns are described once per result, and only when blanks are to be stripped;
    // catalogFilled keeps later rows from asking again even when no column came back.
    if (strip && catalogFilled == 0) {
        columnCatalog.clear();
        DescribeResult(columnCatalog);
        catalogFilled = 1;
        strippedColumns.clear();
        for (size_t i = 0; i < columnCatalog.size(); ++i) {
            if (IsCharacterColumn(columnCatalog[i].kind))
                strippedColumns.push_back(static_cast<uint32_t>(i));
        }
    }
    if (headingsDone == 0) {
        // Headings expand the action's texts, which may read shared state.
        TakeLockBack();
        MatchSearchColumns();
    }
    if (resultArray == nullptr)
        return kDsNoMemory;

    if (ReadFetchedRow(rowCells)) {
        // Every cell as the back end keeps it, without a copy through the
        // row buffer.
        for (size_t k = 0; strip && k < strippedColumns.size(); ++k) {
            const uint32_t i = strippedColumns[k];
            if (i >= rowCells.size())
                break;
            rowCells[i] = WithoutTrailingBlanks(rowCells[i]);
        }
        StoreRow(rowCells);
        return kDsOk;
    }

    char* buffer = rowBuffer.GetBuffer();
    for (int32_t column = 1; !IsEndOfRow(); ++column) {
        const TColumnInfo* info = nullptr;
        if (!columnCatalog.empty() && size_t(column - 1) < columnCatalog.size())
            info = &columnCatalog[size_t(column - 1)];
        int32_t length = 0;
        result = GetColumnData(buffer, rowBufferSize, length);
        if (result != kDsOk) {
            if (result == kDsGeneralError)
                CollectDriverMessages();
            return result;
        }
        // The reported length is one more than the cell's bytes: 6 for a text of 5.
        if (length > 0)
            --length;
        const char* data = buffer;
        uint32_t room = rowBufferSize;
        // A value kept in longColumnValue stands in for the buffer for this column alone, so the
        // mark is cleared at once.
        if (longColumnReady != 0) {
            longColumnReady = 0;
            data = longColumnValue.GetBuffer();
            room = longColumnValue.GetLength();
        }
        // A driver never reports more than it was given room for; a length
        // beyond the buffer would read past it.
        if (uint32_t(length) > room)
            length = static_cast<int32_t>(room);
        if (strip && info != nullptr && IsCharacterColumn(info->kind)) {
            length = static_cast<int32_t>(WithoutTrailingBlanks({data, size_t(length)}).size());
            if (data == buffer && uint32_t(length) < rowBufferSize)
                buffer[length] = '\0';
        }
        // A cell outside the grid ends this row only; kDsOk lets the fetch go on.
        if (!StoreCell(column, data, uint32_t(length)))
            return kDsOk;
    }
    return kDsOk;
}

// Writes the row in one call where it fits and otherwise cell by cell. With 2 rows of 3 columns
// present, row 3 of 3 cells is added whole; a row of 4 cells goes through StoreCell, which adds
// the column.
void TDataSource::StoreRow(const std::vector<std::string_view>& cells)
{
    const auto count = static_cast<uint32_t>(cells.size());
    // The usual row: the array's next (or its last), with no more cells than
    // the columns the first row described; it is written at once.
    if (count > 0 && currentRow >= 1 && currentRow <= resultArray->GetLastRow() + 1 &&
        static_cast<int32_t>(count) <= resultArray->GetLastCol()) {
        if (resultArray->GetLastRow() < currentRow) {
            if (resultArray->AddRowData(cells.data(), count))
                return;
        } else if (resultArray->SetRowData(currentRow, cells.data(), count)) {
            return;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!StoreCell(static_cast<int32_t>(i + 1), cells[i].data(), uint32_t(cells[i].size())))
            return;
    }
}

// Grows the array by at most one row and one column a call; a cell still outside is reported and
// refused.
bool TDataSource::StoreCell(int32_t column, const char* data, uint32_t length)
{
    if (resultArray->GetLastRow() < currentRow)
        resultArray->AddRow();
    if (resultArray->GetLastCol() < column)
        resultArray->AddColumn();
    if (resultArray->SetCellData(currentRow, column, data, length) == kCellOutsideGrid) {
        ReportOutsideGrid(currentRow, column);
        return false;
    }
    return true;
}

// Puts the i-th search column, counted from 0, into row 0 at column i + 1, after expanding its
// texts. Without a search action there are no headings, and they are marked done so that later
// rows skip this.
void TDataSource::MatchSearchColumns()
{
    if (owner == nullptr || owner->currentAction == nullptr ||
        owner->currentAction->GetTypeCode() != kActionSearch || resultArray == nullptr) {
        headingsDone = 1;
        return;
    }
    const std::vector<TSearchColumn>* columns = owner->currentAction->GetSearchColumns();
    const size_t count = columns != nullptr ? columns->size() : 0;
    for (size_t i = 0; i < count; ++i) {
        CText column((*columns)[i].column);
        CText table((*columns)[i].table);
        if (!column.IsEmpty())
            owner->ExpandMetaTags(&column, kExpandToEnd, kExpandNormal, false, false, false);
        if (!table.IsEmpty())
            owner->ExpandMetaTags(&table, kExpandToEnd, kExpandNormal, false, false, false);

        CText heading(column);
        // With no table given, a text such as "customer.name" carries its own, and only "name"
        // becomes the heading.
        if (table.IsEmpty() && owner->currentGenerator != nullptr) {
            CText left;
            CText right;
            TQueryGenerator::SplitText(column, left, right, '.', false);
            if (!right.IsEmpty())
                heading = right;
        }
        const auto col = static_cast<int32_t>(i + 1);
        if (resultArray->GetLastCol() < col)
            resultArray->AddColumn();
        if (resultArray->SetCellData(0, col, heading.GetString(), heading.GetCharCount()) ==
            kCellOutsideGrid) {
            const CText detail = CellText(0, col);
            owner->ReportError(kDsArraySubscript, &detail);
            return;
        }
    }
    headingsDone = 1;
}

// With no current row (0) the text is empty and the result kDsOk. The column check also covers a
// missing array, whose column count is 0.
int16_t TDataSource::GetColumnValue(int32_t column, CText& text) const
{
    text.Empty();
    if (currentRow == 0)
        return kDsOk;
    if (column < 1 || column > GetColumnCount())
        return kDsBadColumn;
    text.AssignBytes(resultArray->GetCellData(currentRow, column),
                     resultArray->GetCellLength(currentRow, column));
    return kDsOk;
}

void TDataSource::CollectDriverMessages()
{
    if (owner == nullptr)
        return;
    if (besideLock) {
        driverMessagesDue = true;
        return;
    }
    ErrorRecord record;
    while (NextDriverMessage(record) == kDsOk) {
        owner->AddError(record);
        record = ErrorRecord();
    }
}

int16_t TDataSource::SetCurrentRow(int32_t row)
{
    if (resultArray == nullptr || row > resultArray->GetLastRow() || row < 0)
        return kDsNoData;
    currentRow = row;
    return kDsOk;
}

int32_t TDataSource::GetColumnCount() const
{
    return resultArray != nullptr ? resultArray->GetLastCol() : 0;
}

int32_t TDataSource::GetRowCount() const
{
    return resultArray != nullptr ? resultArray->GetLastRow() : -1;
}

namespace {

// Where key stands as one whole entry of the select list: only blanks
// between it and the commas (or the ends) around it. -1 when it never does.
int32_t FindSelectEntry(const std::string& list, const std::string& key)
{
    // A hit inside a longer name is passed over: in " a, t.b " the key "b" stands at 6 with "."
    // before it and does not count, while "t.b" at 4 does.
    for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + 1)) {
        size_t before = at;
        while (before > 0 && list[before - 1] == ' ')
            --before;
        size_t after = at + key.size();
        while (after < list.size() && list[after] == ' ')
            ++after;
        if ((before == 0 || list[before - 1] == ',') && (after == list.size() || list[after] == ','))
            return static_cast<int32_t>(at);
    }
    return -1;
}

std::string Lower(const char* text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

// Gives the column counted from 1, or 0 when unknown. A name that fits exactly one result column
// is taken without looking at the qualifiers; otherwise the qualified name is looked up in the
// select list of lastSQL.
int32_t TDataSource::FindColumnIndex(const CText* qualifier1, const CText* qualifier2,
                                     const CText& columnName) const
{
    if (resultColumnNames.empty() || columnName.IsEmpty())
        return 0;
    const std::string wanted = Lower(columnName.GetString());
    int32_t found = 0;
    bool ambiguous = false;
    for (size_t i = 0; i < resultColumnNames.size(); ++i) {
        if (Lower(resultColumnNames[i].GetString()) != wanted)
            continue;
        if (found == 0 && !ambiguous)
            found = static_cast<int32_t>(i + 1);
        else {
            // The flag keeps a third match from passing for the first: with "id" three times,
            // found goes 1, 0, 0.
            found = 0;
            ambiguous = true;
        }
    }
    if (found != 0)
        return found;
    if (lastSQL.IsEmpty())
        return 0;

    const std::string sql = Lower(lastSQL.GetString());
    const size_t select = sql.find("select");
    if (select == std::string::npos)
        return 0;
    const size_t from = sql.find("from", select + 6);
    const std::string list =
        sql.substr(select + 6, from == std::string::npos ? std::string::npos : from - select - 6);
    std::string key;
    if (qualifier1 != nullptr && !qualifier1->IsEmpty())
        key += Lower(qualifier1->GetString()) + ".";
    if (qualifier2 != nullptr && !qualifier2->IsEmpty())
        key += Lower(qualifier2->GetString()) + ".";
    key += wanted;
    const int32_t at = FindSelectEntry(list, key);
    if (at < 0)
        return 0;
    // Commas before the entry give its place: "t.b" in " a, t.b " has one before it and is column
    // 2.
    int32_t commas = 0;
    for (int32_t i = 0; i < at; ++i)
        commas += list[size_t(i)] == ',' ? 1 : 0;
    return 1 + commas;
}
