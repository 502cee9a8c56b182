// The ODBC data source's catalog: the columns of the current result, the
// database's tables and a table's columns with their primary key, and the
// column kinds of the ODBC SQL types.

#include <cstdlib>

#include "appfiles/QueryAction.h"
#include "datasources/OdbcApi.h"
#include "datasources/OdbcDataSource.h"
#include "variables/Variable.h"

namespace {

// Both listings run a catalog call on the data source's one statement handle, then read its rows
// back by way of the result array: FetchCatalogRows loads them, SetCurrentRow picks a row and
// GetColumnValue takes a cell by its ODBC column number. Handle and array are shared with ordinary
// queries, so a listing replaces the result that was open, and DescribeResult must run while its
// query's result is still current. SQL types become four-character kinds through one table,
// whether they arrive as numbers or as text.
constexpr uint32_t kNoKind = 0xFFFFFFFFu;

struct TypeKind {
    int16_t type;
    uint32_t kind;
};

// The mapping cannot be reversed: -5 and 4 both give "long", and 6 and 8 both give "dobl".
constexpr TypeKind kTypeKinds[] = {
    {odbc::kSqlBit, FourCharCode("bool")},           {odbc::kSqlTinyInt, FourCharCode("shor")},
    {odbc::kSqlBigInt, FourCharCode("long")},        {odbc::kSqlLongVarBinary, FourCharCode("lbin")},
    {odbc::kSqlVarBinary, FourCharCode("vbin")},     {odbc::kSqlBinary, FourCharCode("biny")},
    {odbc::kSqlLongVarChar, FourCharCode("lcha")},   {odbc::kSqlChar, FourCharCode("text")},
    {odbc::kSqlNumeric, FourCharCode("deci")},       {odbc::kSqlDecimal, FourCharCode("deci")},
    {odbc::kSqlInteger, FourCharCode("long")},       {odbc::kSqlSmallInt, FourCharCode("shor")},
    {odbc::kSqlFloat, FourCharCode("dobl")},         {odbc::kSqlReal, FourCharCode("floa")},
    {odbc::kSqlDouble, FourCharCode("dobl")},        {odbc::kSqlDate, FourCharCode("date")},
    {odbc::kSqlTime, FourCharCode("time")},          {odbc::kSqlTimestamp, FourCharCode("tims")},
    {odbc::kSqlVarChar, FourCharCode("vcha")},
    // The numbers ODBC 3 drivers give the date and time types.
    {odbc::kSqlTypeDate, FourCharCode("date")},      {odbc::kSqlTypeTime, FourCharCode("time")},
    {odbc::kSqlTypeTimestamp, FourCharCode("tims")},
};

// The parameter is a long so that a parsed number is compared unnarrowed: 65540 matches nothing,
// where an int16_t would wrap to 4.
uint32_t KindOfSqlType(long type)
{
    for (const TypeKind& entry : kTypeKinds) {
        if (entry.type == type)
            return entry.kind;
    }
    return kNoKind;
}

// A catalog name as a search pattern: the pattern characters "_" and "%",
// and the double quote, are preceded by the driver's escape character.
CText EscapePattern(const CText& name, char escape)
{
    CText out;
    const char* text = name.GetString();
    for (uint32_t i = 0; i < name.GetCharCount(); ++i) {
        // Unescaped, "_" matches any one character, so ORDER_ITEMS would also find ORDERXITEMS;
        // with a backslash it becomes ORDER\_ITEMS. The escape character is doubled too, or it
        // would swallow the character after it.
        if (text[i] == '"' || text[i] == '_' || text[i] == '%' || text[i] == escape)
            out.AppendChar(escape);
        out.AppendChar(text[i]);
    }
    return out;
}

}  // namespace

uint32_t TODBCDataSource::KindFromSQLType(const CText& sqlType)
{
    if (sqlType.IsEmpty())
        return kNoKind;
    char* end = nullptr;
    // Text without leading digits parses as 0, which the table lacks, so it ends as kNoKind like
    // empty text.
    return KindOfSqlType(std::strtol(sqlType.GetString(), &end, 10));
}

// Drops the oldest message of a failure the catalog tolerates. IsAlive answers false while the
// statement still has a message, so one left behind would make the connection look dead.
void TODBCDataSource::ConsumeMessage(TOdbcStatement& target)
{
    odbc::Message message;
    target.NextMessage(message);
}

int32_t TODBCDataSource::DescribeResult(std::vector<TColumnInfo>& catalog)
{
    if (!statement)
        return 0;
    // Descriptions saved by the first row's fetch spare a second round of driver calls; the driver
    // is asked only when they are incomplete.
    if (CatalogFromDescribedColumns(catalog))
        return columnCount;
    int16_t columns = 0;
    if (!odbc::Succeeded(statement->NumResultCols(columns))) {
        ConsumeMessage(*statement);
        return 0;
    }
    for (int16_t column = 1; column <= columns; ++column) {
        char name[255] = {};
        int16_t type = 0;
        uint64_t size = 0;
        int16_t nullable = 0;
        int16_t rc;
        while ((rc = statement->DescribeColumn(static_cast<uint16_t>(column), name, sizeof name,
                                               type, size, nullable)) == odbc::kStillExecuting) {
        }
        if (!odbc::Succeeded(rc)) {
            ConsumeMessage(*statement);
            continue;
        }
        TColumnInfo info;
        info.name.AssignString(name);
        info.kind = KindOfSqlType(type);
        info.length = static_cast<uint32_t>(size);
        info.nullable = nullable != 0 ? 1 : 0;
        catalog.push_back(std::move(info));
    }
    return columns;
}

bool TODBCDataSource::CatalogFromDescribedColumns(std::vector<TColumnInfo>& catalog) const
{
    // Only a result whose every column the driver described, with names the
    // driver would not have cut to fit DescribeResult's buffer (255 bytes,
    // DescribeColumns' 256).
    const auto columns = static_cast<size_t>(columnCount);
    // columnCount is -1 until a row has been fetched. The vectors can also be shorter than it,
    // because DescribeColumns stops early when the grid refuses a heading.
    if (columnCount < 0 || columnDescribed.size() != columns || columnTypes.size() != columns ||
        columnSizes.size() != columns || columnNullables.size() != columns ||
        resultColumnNames.size() != columns)
        return false;
    for (size_t i = 0; i < columns; ++i) {
        // A 255-byte buffer holds 254 characters and the NUL, so a name of 254 might have been
        // cut, while 253 surely was not.
        if (columnDescribed[i] == 0 || resultColumnNames[i].GetCharCount() >= 254)
            return false;
    }
    // Appending starts only after every column has passed, so a false answer leaves the catalog
    // untouched for DescribeResult to fill.
    for (size_t i = 0; i < columns; ++i) {
        TColumnInfo info;
        info.name = resultColumnNames[i];
        info.kind = KindOfSqlType(columnTypes[i]);
        info.length = static_cast<uint32_t>(columnSizes[i]);
        info.nullable = columnNullables[i] != 0 ? 1 : 0;
        catalog.push_back(std::move(info));
    }
    return true;
}

// Runs the statement cycle over the catalog result set the statement holds.
int32_t TODBCDataSource::FetchCatalogRows()
{
    // Drops the previous result's bindings and sets columnCount to -1, which makes the first fetch
    // describe the catalog's own columns instead of reusing the old types.
    ResetRowState();
    if (FetchResults() != kDsOk)
        return -1;
    return GetRowCount();
}

int32_t TODBCDataSource::ListTables(std::vector<TTableInfo>& catalog, const CText* selector)
{
    if (!statement || resultArray == nullptr)
        return 0;
    // Must come before statementOpen is set: it closes the old cursor and resets the parameters
    // only if that flag was already on.
    ReleaseStatement();
    statementOpen = 1;
    // SQLTables takes the types as one quoted, comma-separated list. USERTABLES thereby leaves out
    // system tables; any other selector lists every type.
    const CText userTypes("'TABLE','SYNONYM','VIEW'");
    const bool userTables = selector != nullptr && selector->IsEqualString("USERTABLES");
    int16_t rc;
    while ((rc = statement->Tables(nullptr, userTables ? &userTypes : nullptr)) ==
           odbc::kStillExecuting) {
    }
    if (!odbc::Succeeded(rc))
        return 0;

    const int32_t rows = FetchCatalogRows();
    if (rows < 0)
        return 0;
    for (int32_t row = 1; row <= rows; ++row) {
        SetCurrentRow(row);
        TTableInfo table;
        // In the SQLTables result, columns 2, 3 and 4 are schema, name and type; column 1, the
        // catalog, is not read.
        if (GetColumnValue(2, table.owner) != kDsOk || GetColumnValue(3, table.name) != kDsOk ||
            GetColumnValue(4, table.type) != kDsOk) {
            // All or nothing: one unreadable row empties the list, including entries the caller
            // passed in.
            catalog.clear();
            return 0;
        }
        catalog.push_back(std::move(table));
    }
    return rows;
}

int32_t TODBCDataSource::ListColumns(std::vector<TColumnInfo>& catalog, const TTableInfo& table)
{
    if (table.name.IsEmpty() || !statement || connection == nullptr || resultArray == nullptr)
        return 0;
    CText escapeText;
    // Used when the driver cannot name its escape character or answers with empty text.
    char escape = '\\';
    if (odbc::Succeeded(connection->GetInfoText(odbc::Info::SearchPatternEscape, escapeText)) &&
        !escapeText.IsEmpty())
        escape = escapeText.GetString()[0];
    const CText tablePattern = EscapePattern(table.name, escape);
    const CText ownerPattern = EscapePattern(table.owner, escape);
    // An empty owner is passed as null, since an empty pattern would ask for tables that have no
    // schema.
    const CText* owner = table.owner.IsEmpty() ? nullptr : &ownerPattern;

    if (statementOpen != 0 && !odbc::Succeeded(statement->Close()))
        ConsumeMessage(*statement);
    statementOpen = 1;
    int16_t rc;
    while ((rc = statement->Columns(owner, tablePattern)) == odbc::kStillExecuting) {
    }
    // Done on success as well, because a success with info leaves a message too.
    ConsumeMessage(*statement);

    if (odbc::Succeeded(rc)) {
        const int32_t rows = FetchCatalogRows();
        for (int32_t row = 1; row <= rows; ++row) {
            SetCurrentRow(row);
            TColumnInfo info;
            CText kind;
            CText precision;
            CText length;
            CText nullable;
            // SQLColumns numbering: 4 name, 5 data type, 7 column size, 8 buffer length, 11
            // nullability.
            if (GetColumnValue(4, info.name) != kDsOk || GetColumnValue(5, kind) != kDsOk ||
                GetColumnValue(7, precision) != kDsOk || GetColumnValue(8, length) != kDsOk ||
                GetColumnValue(11, nullable) != kDsOk) {
                catalog.clear();
                break;
            }
            info.tableName = table.name;
            info.kind = KindFromSQLType(kind);
            info.precision = precision.ToULong();
            info.length = length.ToULong();
            // ODBC answers 0 for no nulls, 1 for nullable and 2 for unknown, so unknown counts as
            // nullable.
            info.nullable = nullable.ToULong() != 0 ? 1 : 0;
            catalog.push_back(std::move(info));
        }
    }

    if (connection->HasPrimaryKeys()) {
        // The column listing's cursor is still open, and a new catalog call on it would fail with
        // an invalid cursor state.
        statement->Close();
        // Key lookups take names, not patterns.
        const CText* keyOwner = table.owner.IsEmpty() ? nullptr : &table.owner;
        while ((rc = statement->PrimaryKeys(keyOwner, table.name)) == odbc::kStillExecuting) {
        }
        if (odbc::Succeeded(rc)) {
            // The array still holds the column listing, so it is emptied before the key's rows are
            // loaded.
            resultArray->SetLastRow(0);
            resultArray->SetLastCol(0);
            resultArray->Resize();
            const int32_t rows = FetchCatalogRows();
            for (int32_t row = 1; row <= rows; ++row) {
                SetCurrentRow(row);
                CText key;
                if (GetColumnValue(4, key) != kDsOk)
                    continue;
                // Each row names one key column, so a key over two columns marks two entries.
                for (TColumnInfo& info : catalog) {
                    if (info.name.IsEqualText(key))
                        info.primaryKey = 1;
                }
            }
        } else {
            ConsumeMessage(*statement);
        }
    }
    return static_cast<int32_t>(catalog.size());
}
