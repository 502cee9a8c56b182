// Fetching rows from SQLite: through the ODBC data source into a result
// array, beside the same query read with the bare driver calls (fetch and
// one read per column into a buffer), at 1e3, 1e4 and 1e5 rows. Without the
// date column every cell is text or a number, which the data source fetches
// into bound cells; the bare calls then read the same three columns.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "datasources/OdbcApi.h"
#include "datasources/OdbcDataSource.h"
#include "server/QueryThread.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "variables/Variable.h"

namespace {

// The row limit is appended as text, so both queries have to end right after the comparison. With
// 1000 appended the condition reads id <= 1000, and as ids run from 1 without gaps, the limit is
// also the number of rows returned.
const char* kQuery = "SELECT id, name, amount, day FROM bench_rows WHERE id <= ";
const char* kQueryWithoutDates = "SELECT id, name, amount FROM bench_rows WHERE id <= ";

// Fills the table once per process with 100000 rows.
void PrepareTable()
{
    static bool done = false;
    if (done)
        return;
    // Set before the connection is tried, so a failed attempt is not repeated; each benchmark then
    // meets the failure in its own connect and skips itself.
    done = true;
    odbctest::PrepareOdbcConfig();
    TQueryThread thread;
    TODBCDataSource source(&thread, "ZarvoSqlite", nullptr);
    if (source.Connect(0, 0) != kDsOk)
        return;
    source.ExecuteSQL(CText("DROP TABLE IF EXISTS bench_rows"));
    source.ExecuteSQL(
        CText("CREATE TABLE bench_rows (id integer, name varchar(40), amount double, day date)"));
    // SQLite commits every INSERT separately outside a transaction, which would make 100000 of
    // them very slow.
    source.BeginTransaction(0, 1);
    source.SetTransactionIsolation(0);
    for (int i = 1; i <= 100000; ++i) {
        // Row 40, for example, gets amount 40.25 and day 2024-03-13, since 1 + 40 % 28 is 13. The
        // day stays within 1 to 28.
        const std::string row = "INSERT INTO bench_rows VALUES (" + std::to_string(i) +
                                ", 'customer number " + std::to_string(i) + "', " +
                                std::to_string(i) + ".25, '2024-03-" +
                                std::to_string(1 + i % 28) + "')";
        source.ExecuteSQL(CText(row.c_str()));
    }
    source.EndTransaction(true);
    source.Disconnect(true);
}

void DataSourceFetch(benchmark::State& state, const char* query)
{
    PrepareTable();
    TQueryThread thread;
    TODBCDataSource source(&thread, "ZarvoSqlite", nullptr);
    source.SetInUse(true, &thread);
    if (source.Connect(0, 0) != kDsOk) {
        state.SkipWithError("no SQLite DSN");
        return;
    }
    const CText sql((std::string(query) + std::to_string(state.range(0))).c_str());
    for (auto _ : state) {
        // A fresh array each round keeps rows from piling up; making and destroying it is part of
        // the measured time. It is lent before the query runs and taken back before it leaves
        // scope, because the source outlives it.
        Array results("r", "", nullptr, 0, 0);
        source.LendResults(&results);
        source.ExecuteSQL(sql);
        source.FetchResults();
        source.TakeBackResults();
        benchmark::DoNotOptimize(results.GetLastRow());
    }
    // Counts rows, so the reported rate is rows per second: 5 iterations at 1000 rows give 5000
    // items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    source.SetInUse(false, nullptr);
    source.Disconnect(true);
}

void BM_DataSourceFetch(benchmark::State& state) { DataSourceFetch(state, kQuery); }
void BM_DataSourceFetchWithoutDates(benchmark::State& state)
{
    DataSourceFetch(state, kQueryWithoutDates);
}

// The column count must match the query's select list, 4 with the day column and 3 without, as
// columns are read by number starting at 1.
void DirectDriverFetch(benchmark::State& state, const char* query, uint16_t columns)
{
    PrepareTable();
    TOdbcEnvironment* environment = TOdbcEnvironment::Get();
    auto connection = environment != nullptr ? TOdbcConnection::Allocate(*environment) : nullptr;
    if (!connection || !odbc::Succeeded(connection->DriverConnect(CText("DSN=ZarvoSqlite;")))) {
        state.SkipWithError("no SQLite DSN");
        return;
    }
    auto statement = TOdbcStatement::Allocate(*connection);
    const CText sql((std::string(query) + std::to_string(state.range(0))).c_str());
    char buffer[32767];
    for (auto _ : state) {
        // The fetch loop leaves the cursor open after the last row, and ODBC refuses to execute
        // again on a statement with an open cursor.
        statement->Close();
        statement->ExecDirect(sql);
        int64_t rows = 0;
        while (odbc::Succeeded(statement->Fetch())) {
            for (uint16_t column = 1; column <= columns; ++column) {
                int64_t indicator = 0;
                // Every cell overwrites the same buffer, so this side bears no cost for storing
                // results.
                statement->GetData(column, odbc::CType::Char, buffer, sizeof buffer, indicator);
                benchmark::DoNotOptimize(indicator);
            }
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The statement belongs to the connection and has to be released before it.
    statement.reset();
}

void BM_DirectDriverFetch(benchmark::State& state) { DirectDriverFetch(state, kQuery, 4); }
void BM_DirectDriverFetchWithoutDates(benchmark::State& state)
{
    DirectDriverFetch(state, kQueryWithoutDates, 3);
}

BENCHMARK(BM_DataSourceFetch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDriverFetch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSourceFetchWithoutDates)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDriverFetchWithoutDates)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
