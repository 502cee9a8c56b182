// The result side of the Oracle data source: output buffers by column type,
// fetching within the row range, column values as text, the total-row count
// of a count statement, and the catalog read from the dictionary views.

#include <algorithm>
#include <cstring>
#include <string>

#include "appfiles/QueryAction.h"
#include "datasources/OracleDataSource.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// Turns an executed Oracle select into text cells and reads the dictionary along the same path.
// DefineColumns describes the columns and gives the library a buffer for each; FetchNextRow fills
// those buffers, FetchRow applies the starting row around it, and GetColumnData takes the columns
// from left to right, advancing columnIndex. columnCount is -1 until a row has been fetched, and
// GetColumnData fails while it is. Catalog queries run on the same cursor, so they replace the
// columns and the position of the statement before them.
constexpr int kMaxColumns = 10000;
constexpr uint32_t kDefaultLongBuffer = 262144;
constexpr uint32_t kRawBuffer = 255;
constexpr uint32_t kRowIdLength = 18;
constexpr uint32_t kUnsizedVarChar = 2000;
constexpr uint32_t kCountTextSize = 255;
// What odescr reports and what odefin is asked for.
enum : int16_t {
    kTypeVarChar2 = 1,
    kTypeNumber = 2,
    kTypeFloat = 4,
    kTypeLong = 8,
    kTypeRowId = 11,
    kTypeDate = 12,
    kTypeVarRaw = 15,
    kTypeRaw = 23,
    kTypeLongRaw = 24,
    kTypeLongText = 94,
    kTypeLongRawText = 95,
};
constexpr int kExternalString = 5;
constexpr int kFetchNoMoreRows = 100;
constexpr const char kTooLarge[] = "ERROR Text too large";

// Columns whose buffer starts with a four-byte length word. DefineColumns lays that word out,
// FetchNextRow rewrites it before each fetch and CopyColumnValue reads it, so a type added here
// changes all three.
bool IsLongType(int16_t type)
{
    return type == kTypeLong || type == kTypeLongRaw || type == kTypeLongText ||
           type == kTypeLongRawText;
}

struct TypeNameKind {
    const char* name;
    uint32_t kind;
};

// Serves two callers: ListColumns passes the data_type text of the dictionary, and DescribeResult
// passes "CHAR", "DATE" or "VAR RAW", so those three entries must stay.
constexpr TypeNameKind kTypeNameKinds[] = {
    {"VARCHAR2", FourCharCode("vcha")}, {"NUMBER", FourCharCode("deci")},
    {"INTEGER", FourCharCode("long")},  {"FLOAT", FourCharCode("dobl")},
    {"STRING", FourCharCode("vcha")},   {"LONG", FourCharCode("lcha")},
    {"ROWID", FourCharCode("vcha")},    {"DATE", FourCharCode("tims")},
    {"VAR RAW", FourCharCode("vbin")},  {"RAW", FourCharCode("biny")},
    {"LONG RAW", FourCharCode("lbin")}, {"VARCHAR", FourCharCode("vcha")},
    {"CHAR", FourCharCode("text")},     {"MSLABEL", FourCharCode("vbin")},
};

// A name written between quotes in a dictionary query.
void AppendQuoted(std::string& sql, const CText& name)
{
    sql += '\'';
    const char* text = name.GetString();
    for (uint32_t i = 0; i < name.GetCharCount(); ++i) {
        sql += text[i];
        // A quote inside the name is doubled so that it stays part of the literal: O'NEIL becomes
        // 'O''NEIL'. Left single, it would end the literal there.
        if (text[i] == '\'')
            sql += '\'';
    }
    sql += '\'';
}

void EmptyArray(Array* array)
{
    if (array == nullptr)
        return;
    // Resize takes no arguments, so both bounds are set before it is called.
    array->SetLastRow(0);
    array->SetLastCol(0);
    array->Resize();
}

}  // namespace

uint32_t TOCIDataSource::MapOracleTypeName(const CText& typeName)
{
    for (const TypeNameKind& entry : kTypeNameKinds) {
        if (typeName.IsEqualString(entry.name))
            return entry.kind;
    }
    return FourCharCode("vcha");
}

uint32_t TOCIDataSource::LongBufferSize() const
{
    TQueryApplication* server = owner != nullptr ? owner->Server() : nullptr;
    const uint32_t size = server != nullptr ? server->itemBufferSize : 0;
    // A missing owner, a missing server and an itemBufferSize of 0 all lead to the default of
    // 262144 bytes. The size applies to each long column, so a select with two of them takes twice
    // as much.
    return size != 0 ? size : kDefaultLongBuffer;
}

// ---- Output buffers ------------------------------------------------------------------

void TOCIDataSource::ClearColumns()
{
    // DefineColumns appends to descriptions, so they must be empty before it runs. definedColumns
    // goes to 0 together with the vectors because GetColumnData and CopyColumnValue check their
    // index against it. The cursor may still hold addresses in the old buffers, so columns must be
    // defined again before the next fetch.
    descriptions.clear();
    buffers.clear();
    definedColumns = 0;
}

int16_t TOCIDataSource::DefineColumns()
{
    resultColumnNames.clear();
    // Positions count from 1. The number of columns is not known beforehand, so they are described
    // until the library answers that there is no such column.
    for (int position = 1;; ++position) {
        // The cap also keeps the count within the 16 bits of columnCount, which FetchNextRow fills
        // by the same walk.
        if (position > kMaxColumns)
            break;
        OCIColumnDescription description;
        const int16_t answer = DescribeColumn(position, description);
        if (answer == kOciNoSuchColumn) {
            // Past the last column is how the walk ends, not a fault.
            errorTextLength = 0;
            break;
        }
        if (answer != kDsOk)
            return kDsNoMemory;
        descriptions.push_back(description);
    }
    definedColumns = int32_t(descriptions.size());
    // The records are final from here on: the library keeps their addresses.
    buffers.resize(descriptions.size());

    for (size_t index = 0; index < descriptions.size(); ++index) {
        OCIColumnDescription& description = descriptions[index];
        OCIDefine& record = buffers[index];
        CText columnName;
        columnName.AssignBytes(description.name,
                               uint32_t(std::clamp<int32_t>(description.nameLength, 0, 200)));
        columnName.ToLower();
        resultColumnNames.push_back(columnName);

        unsigned char* buffer = nullptr;
        int length = 0;
        int external = kExternalString;
        const int16_t type = description.dataType;
        if (type == kTypeDate) {
            buffer = record.date;
            length = int(sizeof record.date);
            external = kTypeDate;
        } else if (type == kTypeRaw) {
            // The library is given one byte more than a RAW holds: the
            // buffer must have room for all it may write.
            record.longValue.assign(kRawBuffer + 1, '\0');
            buffer = reinterpret_cast<unsigned char*>(record.longValue.data());
            description.databaseSize = int32_t(kRawBuffer);
            length = int(kRawBuffer) + 1;
            external = kTypeRaw;
        } else if (IsLongType(type)) {
            const uint32_t size = LongBufferSize();
            record.longValue.assign(size + 4, '\0');
            std::memcpy(record.longValue.data(), &size, sizeof size);
            buffer = reinterpret_cast<unsigned char*>(record.longValue.data());
            // The description takes over the buffer's size, which DescribeResult later reports as
            // the column's length. The length argument is -1 because the room is stated in the
            // buffer's first four bytes instead.
            description.databaseSize = int32_t(size);
            length = -1;
            external = type;
            // Plain long columns are fetched in their length-prefixed form. dataType keeps the
            // described type, which is why IsLongType accepts both forms.
            if (type == kTypeLong)
                external = kTypeLongText;
            else if (type == kTypeLongRaw)
                external = kTypeLongRawText;
        } else {
            // All other types, numbers included, arrive as text. The library is told size + 1 so
            // that the closing NUL fits, and the buffer has one byte more: a VARCHAR2 of 30 gets
            // 32 bytes and a stated length of 31.
            uint32_t size = description.databaseSize > 0 ? uint32_t(description.databaseSize) : 0;
            if (type == kTypeRowId)
                size = kRowIdLength;
            else if (type == kTypeVarChar2 && size == 0)
                size = kUnsizedVarChar;
            record.text.assign(size + 2, '\0');
            buffer = reinterpret_cast<unsigned char*>(record.text.data());
            length = int(size) + 1;
        }
        if (!IsOCILoaded())
            return kDsNoClientLibrary;
        const int rc = RunUntilDone(
            [&] {
                return OCI().odefin(cursorArea, int(index + 1), buffer, length, external, -1,
                                    &record.indicator, nullptr, -1, -1, &record.returnedLength,
                                    &record.returnCode);
            },
            LogonArea());
        if (rc != 0) {
            FetchErrorText();
            return kDsNoMemory;
        }
    }
    return kDsOk;
}

// ---- Rows ----------------------------------------------------------------------------

void TOCIDataSource::SetRowRange(const CText& start, const CText& maximum)
{
    const uint32_t first = start.ToULong();
    const uint32_t most = maximum.ToULong();
    // lastRow is a row number counted from the start of the result, not an amount: start 11 and
    // maximum 10 give 10 + 11 - 1 = 20, so rows 11 to 20 are delivered. A maximum of 0 leaves
    // lastRow at 0, which FetchNextRow takes as no limit.
    lastRow = first > 1 && most != 0 ? most + first - 1 : most;
    firstRow = first;
}

void TOCIDataSource::ResetRowState()
{
    // The -1 makes the next successful fetch count the columns again. The row range is not touched
    // here.
    columnCount = -1;
    columnIndex = 0;
    TDataSource::ResetRowState();
}

int16_t TOCIDataSource::FetchNextRow()
{
    // The cursor's count includes the rows FetchRow skipped, so it compares directly with lastRow.
    // With lastRow 20 the twentieth row is still fetched, and the next call ends here without
    // asking the library.
    if (lastRow != 0 && CursorRowsProcessed() >= lastRow)
        return kFetchNoMoreRows;
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    // The length word of a long buffer tells the library how much it may
    // write, and the library leaves the length of the last value there:
    // each fetch, skipped rows included, gets the whole room again.
    for (size_t index = 0; index < buffers.size() && index < descriptions.size(); ++index) {
        std::vector<char>& value = buffers[index].longValue;
        if (IsLongType(descriptions[index].dataType) && value.size() >= 4) {
            const uint32_t room = uint32_t(value.size() - 4);
            std::memcpy(value.data(), &room, sizeof room);
        }
    }
    // The answer of the call is dropped: the cursor's return code is what tells an error from the
    // end of the rows.
    RunUntilDone([&] { return OCI().ofetch(cursorArea); }, LogonArea());
    const int16_t code = CursorReturnCode();
    if (IsOCIError(code)) {
        FetchErrorText();
        return kDsNoMemory;
    }
    CheckPointAfterCall();
    if (code == kOciNoMoreRows)
        return kFetchNoMoreRows;
    // Runs on the first row after ResetRowState. A result without rows returns before this point
    // and leaves columnCount at -1. The "no such column" answer ends the walk normally, so its
    // error text is discarded; any other failure makes the fetch fail although the row has
    // arrived.
    if (columnCount < 0) {
        int count = 0;
        for (int position = 1; position <= kMaxColumns; ++position) {
            OCIColumnDescription description;
            const int16_t answer = DescribeColumn(position, description);
            if (answer == kDsOk) {
                count = position;
                continue;
            }
            if (answer == kOciNoSuchColumn)
                errorTextLength = 0;
            else
                count = -1;
            break;
        }
        if (count < 0)
            return kDsGeneralError;
        columnCount = int16_t(count);
    }
    return kDsOk;
}

int16_t TOCIDataSource::FetchRow()
{
    int16_t answer = kDsOk;
    // A start of 3 fetches and drops two rows before the one that is returned. firstRow is then
    // cleared so that later calls do not skip again. If the rows run out while skipping, that
    // answer is kept and no further fetch is tried.
    if (firstRow > 1) {
        for (uint32_t skipped = 1; skipped < firstRow && answer == kDsOk; ++skipped)
            answer = FetchNextRow();
        firstRow = 0;
    }
    if (answer == kDsOk)
        answer = FetchNextRow();
    int16_t result;
    // The base class is called only when the buffers hold a new row. Of the other answers, the end
    // of the rows becomes kDsNoData and the rest, a missing library included, become
    // kDsGeneralError.
    if (answer == kDsOk)
        result = TDataSource::FetchRow();
    else
        result = answer == kFetchNoMoreRows ? kDsNoData : kDsGeneralError;
    columnIndex = 0;
    return result;
}

bool TOCIDataSource::IsEndOfRow()
{
    // Also true before the first row, so a loop over the columns does not start without one.
    return columnCount == -1 || columnIndex >= columnCount;
}

// Copies one column of the fetched row, position counting from 1. For text, long and raw values
// length is the number of bytes without a closing NUL, and -1 marks NULL. A date leaves as seven
// binary fields for FormatOracleDate. Long and raw bytes are zeroed in the record once copied, so
// each such column can be read only once per row.
int16_t TOCIDataSource::CopyColumnValue(int position, char* buffer, uint32_t size,
                                        int32_t& length)
{
    if (position < 1 || position > definedColumns)
        return kDsNoMemory;
    OCIDefine& record = buffers[size_t(position - 1)];
    const OCIColumnDescription& description = descriptions[size_t(position - 1)];
    length = record.returnedLength;
    if (record.indicator < 0) {
        // The buffer is emptied, so no length the library gave may stand:
        // the cell would take what earlier values left in it.
        if (size > 0)
            buffer[0] = '\0';
        // An indicator of -1 is passed on as length -1, which GetColumnData turns into 0. Any
        // other negative indicator gives length 0 here.
        length = record.indicator == -1 ? -1 : 0;
        return kDsOk;
    }
    const int16_t type = description.dataType;
    if (IsLongType(type)) {
        uint32_t stored = 0;
        std::memcpy(&stored, record.longValue.data(), sizeof stored);
        // The length word was written by the library, so it is held to the bytes that follow it
        // and then to the caller's size. A value of 100 bytes read with size 64 is cut to 64,
        // without the message that oversized text gets.
        stored = std::min<uint32_t>(stored, uint32_t(record.longValue.size() - 4));
        const uint32_t count = std::min(stored, size);
        std::memcpy(buffer, record.longValue.data() + 4, count);
        length = int32_t(count);
        std::fill(record.longValue.begin() + 4, record.longValue.end(), '\0');
    } else if (type == kTypeDate) {
        if (size < 7)
            return kDsNoMemory;
        // Century and year are kept with 100 added, the time fields with 1.
        const unsigned char* d = record.date;
        // For example, 29 February 2024 13:30:00 is stored as 120, 124, 2, 29, 14, 31, 1 and
        // leaves as 20, 24, 1, 29, 13, 30, 0. The month is counted from 0 here, and
        // FormatOracleDate adds the 1 back.
        buffer[0] = char(d[0] - 100);
        buffer[1] = char(d[1] - 100);
        buffer[2] = char(d[2] - 1);
        buffer[3] = char(d[3]);
        buffer[4] = char(d[4] - 1);
        buffer[5] = char(d[5] - 1);
        buffer[6] = char(d[6] - 1);
    } else if (type == kTypeRaw) {
        const uint32_t count = std::min<uint32_t>(
            {uint32_t(record.returnedLength), size, uint32_t(record.longValue.size())});
        std::memcpy(buffer, record.longValue.data(), count);
        length = int32_t(count);
        std::fill(record.longValue.begin(), record.longValue.begin() + count, '\0');
    } else {
        const size_t textLength = strnlen(record.text.data(), record.text.size());
        if (size > textLength) {
            std::memcpy(buffer, record.text.data(), textLength + 1);
            // The text ends at its NUL, whatever length the library gave:
            // bytes past it in the buffer are left from earlier values.
            length = int32_t(textLength);
        } else if (size > 0) {
            // Text that does not fit with its NUL is replaced as a whole, so a shortened value
            // cannot pass for a real one. The message is itself cut to the room: a size of 10
            // gives "ERROR Tex".
            const size_t cut = std::min<size_t>(sizeof kTooLarge - 1, size - 1);
            std::memcpy(buffer, kTooLarge, cut);
            buffer[cut] = '\0';
            length = int32_t(cut);
        }
    }
    return kDsOk;
}

// Works in place: buffer holds the seven fields from CopyColumnValue on entry and the formatted
// text on return. The fields are all read into stamp before stamp is copied over them, since the
// other order would destroy the input. Fields 20 and 24 give the year 20 * 100 + 24 = 2024. The
// answer is 0 when stamp does not fit into size, and the buffer then keeps the binary fields.
uint32_t TOCIDataSource::FormatOracleDate(char* buffer, uint32_t size, const CText& format) const
{
    // The calendar fields as the shared timestamp converter takes them.
    const auto* fields = reinterpret_cast<const unsigned char*>(buffer);
    TTimestampColumn stamp{};
    stamp.year = int16_t(int(fields[0]) * 100 + int(fields[1]));
    stamp.month = uint16_t(fields[2] + 1);
    stamp.day = fields[3];
    stamp.hour = fields[4];
    stamp.minute = fields[5];
    stamp.second = fields[6];
    if (size < sizeof stamp)
        return 0;
    std::memcpy(buffer, &stamp, sizeof stamp);
    return ConvertTimestampColumn(buffer, size, format);
}

// Delivers the next column of the row. For text and numbers length counts one closing byte, so
// "abc" gives 4 and an empty text 1, which leaves 0 to mean NULL. Callers that want the bare text
// subtract one, as ListColumns does.
int16_t TOCIDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    if (columnIndex < 0 || columnIndex > definedColumns - 1)
        return kDsGeneralError;
    length = 0;
    if (columnCount == -1)
        return kDsGeneralError;
    // Advanced before the copy, so a column that fails to copy is passed over and the next call
    // reads the one after it.
    ++columnIndex;
    const OCIColumnDescription& description = descriptions[size_t(columnIndex - 1)];
    if (CopyColumnValue(columnIndex, buffer, size, length) != kDsOk)
        return kDsGeneralError;

    const int16_t type = description.dataType;
    if ((type == kTypeNumber || type == kTypeFloat) && length != -1) {
        length = int32_t(strnlen(buffer, size)) + 1;
        if (owner != nullptr) {
            CText from;
            CText to;
            owner->GetDBDecimalChar(from);
            owner->GetDecimalChar(to);
            // With "." in the database and "," in the request, 12.5 becomes 12,5. An empty
            // database character leaves the number as it came, as there is nothing to search for.
            if (!from.IsEmpty() && !from.IsEqualDataCase(to, true)) {
                CText value(buffer);
                value.ReplaceAllExact(from.GetString(), to.GetString());
                length = int32_t(value.CopyOut(buffer, size)) + 1;
            }
        }
    } else if (type == kTypeDate && length != -1) {
        CText format;
        if (owner != nullptr)
            owner->GetTimestampFormat(format);
        length = int32_t(FormatOracleDate(buffer, size, format));
    } else if (length >= 0) {
        length += 1;
    }
    if (length == -1 || length == -4)
        length = 0;
    return kDsOk;
}

// ---- Counting --------------------------------------------------------------------------

int16_t TOCIDataSource::ExecuteCountStatement(const CText& sql)
{
    ResetRowState();
    // One row is enough for a count, so the range is set to row 1 alone. totalRows must be
    // negative here, or FetchTotalRows would return an earlier count without reading the cursor.
    firstRow = 1;
    lastRow = 1;
    totalRows = -1;
    int16_t result = ExecuteOCI(sql);
    if (result == kDsOk)
        result = FetchTotalRows();
    return result;
}

int16_t TOCIDataSource::FetchTotalRows()
{
    if (totalRows >= 0)
        return kDsOk;
    // FetchNextRow is called directly, so neither the skipping nor the base class part of FetchRow
    // takes place. The count is the first column, which relies on columnIndex being 0 as
    // ResetRowState leaves it.
    int16_t result = FetchNextRow();
    if (result == kDsOk) {
        char text[kCountTextSize + 1] = {};
        int32_t length = 0;
        result = GetColumnData(text, sizeof text, length);
        totalRows = result == kDsOk ? int32_t(CText(text).ToULong()) : -1;
    }
    // Becomes 1 only with a usable count; when the row is missing or cannot be read, totalRows
    // stays negative and this is 0.
    totalRowsWanted = totalRows >= 0 ? 1 : 0;
    return result;
}

// ---- Catalog ---------------------------------------------------------------------------

int32_t TOCIDataSource::FetchCatalogRows(const CText& sql)
{
    // Dictionary queries take no parameters; those of an earlier
    // statement would be bound to placeholders they do not have.
    ClearBoundParams();
    if (resultArray == nullptr || ExecuteOCI(sql) != kDsOk)
        return -1;
    // The position is reset and the array emptied only after the query has run, so this method
    // leaves the earlier rows in place when the query fails.
    ResetRowState();
    EmptyArray(resultArray);
    if (FetchResults() != kDsOk)
        return -1;
    return GetRowCount();
}

int32_t TOCIDataSource::DescribeResult(std::vector<TColumnInfo>& catalog)
{
    // Before a row has been fetched columnCount is -1: nothing is added and -1 is returned.
    for (int16_t index = 0; index < columnCount && size_t(index) < descriptions.size(); ++index) {
        const OCIColumnDescription& description = descriptions[size_t(index)];
        TColumnInfo info;
        info.name.AssignBytes(description.name,
                              uint32_t(std::clamp<int32_t>(description.nameLength, 0, 200)));
        const int16_t type = description.dataType;
        // The types are reduced to three names. Numbers count as CHAR because they are delivered
        // as text, and so do the character long types.
        const char* typeName = "CHAR";
        if (type == kTypeDate)
            typeName = "DATE";
        else if (type == kTypeVarRaw || type == kTypeRaw || type == kTypeLongRaw ||
                 type == kTypeLongRawText)
            typeName = "VAR RAW";
        info.kind = MapOracleTypeName(CText(typeName));
        info.length = uint32_t(std::max<int32_t>(description.databaseSize, 0));
        info.nullable = description.nullable != 0 ? 1 : 0;
        catalog.push_back(std::move(info));
    }
    return columnCount;
}

int32_t TOCIDataSource::ListTables(std::vector<TTableInfo>& catalog, const CText* selector)
{
    // A null selector, or one with any other text, lists every row of the view.
    const bool userTables =
        selector != nullptr && std::strcmp(selector->GetString(), "USERTABLES") == 0;
    const CText query(userTables ? "select table_name, owner, table_type from all_catalog where "
                                   "owner not in ('PUBLIC','SYS','SYSTEM','SYSMAN')"
                                 : "select table_name, owner, table_type from all_catalog");
    const int32_t rows = FetchCatalogRows(query);
    if (rows < 0) {
        catalog.clear();
        return 0;
    }
    for (int32_t row = 1; row <= rows; ++row) {
        SetCurrentRow(row);
        TTableInfo table;
        // The query selects the name before the owner, so column 2 is the owner and column 1 the
        // name. One unreadable cell gives up the whole list, including entries that were in
        // catalog before the call.
        if (GetColumnValue(2, table.owner) != kDsOk || GetColumnValue(1, table.name) != kDsOk ||
            GetColumnValue(3, table.type) != kDsOk) {
            catalog.clear();
            return 0;
        }
        catalog.push_back(std::move(table));
    }
    return rows;
}

int32_t TOCIDataSource::ListColumns(std::vector<TColumnInfo>& catalog, const TTableInfo& table)
{
    if (resultArray == nullptr)
        return 0;
    // Copies, because a synonym replaces them with the table it stands for. The local owner hides
    // the member of the same name for the rest of the method.
    CText owner = table.owner;
    CText name = table.name;
    if (table.type.IsEqualString("SYNONYM")) {
        // The synonym's own table and owner; its rows are read straight
        // from the cursor, so the lent results stay untouched.
        std::string sql = "select table_owner, table_name from all_synonyms where synonym_name = ";
        AppendQuoted(sql, name);
        ClearBoundParams();
        if (ExecuteOCI(CText(sql.c_str())) != kDsOk)
            return 0;
        ResetRowState();
        // Reads only the first matching row and bypasses the row skipping of FetchRow. The two
        // values are then taken in select order, owner before name.
        if (FetchNextRow() != kDsOk)
            return 0;
        char value[256];
        int32_t length = 0;
        for (CText* target : {&owner, &name}) {
            if (GetColumnData(value, sizeof value, length) != kDsOk)
                return 0;
            // The closing byte counted by GetColumnData is left out; a NULL, with length 0, gives
            // an empty name.
            target->AssignBytes(value, length > 0 ? uint32_t(length - 1) : 0);
        }
    }

    std::string sql = "select column_name, data_type, data_precision, data_length, nullable from "
                      "all_tab_columns where table_name = ";
    AppendQuoted(sql, name);
    sql += " and owner = ";
    AppendQuoted(sql, owner);
    const int32_t rows = FetchCatalogRows(CText(sql.c_str()));
    if (rows < 0)
        return 0;
    for (int32_t row = 1; row <= rows; ++row) {
        SetCurrentRow(row);
        TColumnInfo info;
        CText kind, precision, length, nullable;
        if (GetColumnValue(1, info.name) != kDsOk || GetColumnValue(2, kind) != kDsOk ||
            GetColumnValue(3, precision) != kDsOk || GetColumnValue(4, length) != kDsOk ||
            GetColumnValue(5, nullable) != kDsOk) {
            catalog.clear();
            return 0;
        }
        // For a synonym this is the name of the table behind it, not the synonym's own.
        info.tableName = name;
        info.kind = MapOracleTypeName(kind);
        info.precision = precision.ToULong();
        info.length = length.ToULong();
        info.nullable = nullable.IsEqualString("Y") ? 1 : 0;
        catalog.push_back(std::move(info));
    }

    sql = "select ucc.column_name from sys.user_constraints uc, sys.user_cons_columns ucc where "
          "uc.owner = ucc.owner and uc.table_name = ";
    AppendQuoted(sql, name);
    sql += " and uc.constraint_name = ucc.constraint_name and uc.table_name = ucc.table_name and "
           "uc.constraint_type = 'P'";
    // The key query comes last because it marks columns already in catalog, and a key of several
    // columns gives one row for each. A failed query answers -1, so the loop does not run and the
    // columns are returned without key marks.
    const int32_t keys = FetchCatalogRows(CText(sql.c_str()));
    for (int32_t row = 1; row <= keys; ++row) {
        SetCurrentRow(row);
        CText key;
        if (GetColumnValue(1, key) != kDsOk)
            continue;
        for (TColumnInfo& info : catalog) {
            if (info.name.IsEqualText(key)) {
                info.primaryKey = 1;
                break;
            }
        }
    }
    return rows;
}
