// The status tables of the connection cache: one row per data source and
// login (@DATASOURCESTATUS) and one row per open connection (@CONNECTIONS).
// Each is stored as a temporary array in the request's local scope, column
// names in row 0 from the keyword table.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Keywords.h"
#include "datasources/DataSource.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// Both column counts must equal the number of cells in the row literals below: StoreTable indexes
// each row up to this count without a bounds check.
constexpr int32_t kStatusColumns = 16;
constexpr int32_t kConnectionColumns = 10;
// At 60 ticks a second.
constexpr int64_t kTicksPerMinute = 3600;

using TableRow = std::vector<CText>;

CText Unsigned(uint64_t value)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    return CText(digits);
}

// Whole minutes from since to now; 0 when since is 0 (never).
uint64_t MinutesSince(int64_t since, int64_t now)
{
    // A since later than now also gives 0; the negative difference would otherwise turn into a
    // huge unsigned number. With since 1000 and now 10000, the 9000 ticks give 2 minutes.
    if (since == 0 || now <= since)
        return 0;
    return static_cast<uint64_t>((now - since) / kTicksPerMinute);
}

bool Passes(const CText& filter, const CText& value)
{
    // An empty filter lets everything through; any other must equal the whole value, not just a
    // part of it.
    return filter.IsEmpty() || value.IsEqualText(filter);
}

// Stores rows under a new temporary name in the request's local scope, with
// the column names of the keyword category in row 0; the stored copy.
std::unique_ptr<Variable> StoreTable(TQueryApplication& app, TQueryThread& thread,
                                     int16_t category, int32_t columns,
                                     const std::vector<TableRow>& rows) REQUIRES(GetGlobalLock())
{
    const CText name = thread.MakeTempVariableName();
    VariableHeapStore& local = *app.LocalStore(&thread);
    // The row count covers data rows only; the headings go to row 0 on top of it. With no rows the
    // table still gets its headings.
    Array table(name.GetString(), thread.localKey.GetString(), &local,
                static_cast<int32_t>(rows.size()), columns);
    for (int32_t column = 1; column <= columns; ++column) {
        const char* heading = nullptr;
        LookupKeywordText(category, static_cast<int16_t>(column), &heading);
        // A column without a keyword entry keeps an unset heading, and its data is still stored.
        if (heading != nullptr)
            table.SetCellData(0, column, heading, static_cast<uint32_t>(std::strlen(heading)));
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int32_t column = 1; column <= columns; ++column) {
            // Table columns count from 1 and the vector from 0; likewise rows[0] lands in table
            // row 1.
            const CText& cell = rows[r][static_cast<size_t>(column - 1)];
            table.SetCellData(static_cast<int32_t>(r + 1), column, cell.GetString(),
                              cell.GetCharCount());
        }
    }
    std::unique_ptr<Variable> copy;
    // SetVariable fills copy through the pointer; any result other than kStoreDone drops it and
    // the caller gets null.
    if (local.SetVariable(&copy, name.GetString(), thread.localKey.GetString(), &table) !=
        kStoreDone)
        return nullptr;
    return copy;
}

}  // namespace

std::unique_ptr<Variable> TQueryApplication::BuildDataSourceStatus(const CText& nameFilter,
                                                                   const CText& dbmsFilter,
                                                                   TQueryThread* thread)
{
    // No records at all gives null, whereas records that all fail the filters give a table with
    // headings only.
    if (thread == nullptr || dataSourceStatistics.IsEmpty())
        return nullptr;
    std::vector<TableRow> rows;
    for (uint32_t i = 0; i < dataSourceStatistics.Count(); ++i) {
        const TDataSourceStatistics& record = dataSourceStatistics.At(i);
        if (!Passes(nameFilter, record.name) || !Passes(dbmsFilter, record.dbmsName))
            continue;
        // Read once because it is the divisor of both averages below, which show 0 when no
        // statement has run.
        const uint32_t statements = record.statementCount;
        // The cells follow the keyword table's column order, so a new or moved cell needs the same
        // change there. Statement times are scaled by 60/1000, from milliseconds to ticks: 2500
        // becomes 150. The average divides first and drops the fraction: a total of 1000 over 3
        // statements is 333, which becomes 19.
        rows.push_back(TableRow{
            CText("1"),
            record.name,
            record.dbmsName,
            record.dbmsInfo,
            Unsigned(record.threadSafe),
            record.user,
            Unsigned(record.maxConnections),
            Unsigned(record.currentConnections),
            Unsigned(record.expiredConnections),
            Unsigned(record.TicksSinceLastUse()),
            Unsigned(statements),
            Unsigned(uint64_t(record.longestStatement) * 60 / 1000),
            Unsigned(statements == 0 ? 0 : uint64_t(record.totalStatementTime / statements) * 60 / 1000),
            Unsigned(record.largestFetch),
            Unsigned(statements == 0 ? 0 : record.totalFetch / statements),
            Unsigned(record.errorsGenerated),
        });
    }
    return StoreTable(*this, *thread, kKeywordDataSourceStatus, kStatusColumns, rows);
}

std::unique_ptr<Variable> TQueryApplication::BuildConnectionList(const CText& nameFilter,
                                                                 const CText& dbmsFilter,
                                                                 TQueryThread* thread)
{
    if (thread == nullptr || connections.IsEmpty())
        return nullptr;
    // Taken once, so the ages in all rows are measured from the same moment.
    const int64_t now = TThread::Now();
    std::vector<TableRow> rows;
    for (uint32_t i = 0; i < connections.Count(); ++i) {
        TDataSource* source = connections.At(i);
        // Sources with statistics switched off are left out, so the table can have fewer rows than
        // there are open connections.
        if (!source->IsStatisticsEnabled())
            continue;
        CText name, dbms;
        source->GetExpandedName(name);
        source->GetDBMSName(dbms);
        // The filters compare the expanded name, the same text that the row shows.
        if (!Passes(nameFilter, name) || !Passes(dbmsFilter, dbms))
            continue;
        CText info, host, user, password, lastUser;
        source->GetServerInfo(info);
        source->GetExpandedHost(host);
        if (!host.IsEmpty())
            info.AppendString(", ").AppendText(host);
        // GetLogin hands out the password along with the user name; only the user goes into the
        // row, and the password must stay out of it.
        source->GetLogin(user, password);
        source->GetLastUser(lastUser);
        // Both ages pass through MinutesSince, so a 0 can mean either never or less than a minute
        // ago.
        rows.push_back(TableRow{
            CText("1"),
            name,
            dbms,
            info,
            user,
            Unsigned(static_cast<uint32_t>(source->CountPooledHandles())),
            Unsigned(MinutesSince(source->GetBusySince(), now)),
            Unsigned(MinutesSince(source->GetLastExecuteEnd(), now)),
            lastUser,
            Unsigned(source->errors),
        });
    }
    // As with the status table, filters that match nothing still store a table with its headings.
    return StoreTable(*this, *thread, kKeywordConnectionStatus, kConnectionColumns, rows);
}
