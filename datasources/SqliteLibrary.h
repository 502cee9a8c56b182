// The SQLite library under the embedded default data source's ODBC driver.
//
// The server runs statements beside the process-wide lock, on several
// workers at once, each on a connection of its own, and two settings of
// SQLite's serialized default then cost more than the statements' own work:
//
// - SQLite counts every allocation it makes in process-wide figures kept
//   under one mutex, and a statement allocates hundreds of times (the driver
//   prepares each statement anew), so that one mutex was contended on nearly
//   every allocation. Nothing in the process reads those figures
//   (sqlite3_memory_used, sqlite3_status, the soft heap limit): the count is
//   turned off.
// - Each connection takes a recursive mutex of its own in every call (the
//   driver makes about a thousand a statement of 100 rows). The library is
//   put in its multi-thread mode, which drops that mutex: a connection may
//   then be used by one thread at a time only. The data sources keep that
//   rule: a pooled handle is neither lent nor closed through a second data
//   source while one has it in use (TDataSource::SharedHandleIsBusy), and a
//   statement is cancelled from another thread without touching it
//   (TODBCDataSource::RunStatement).
//
// The library is found by its runtime name, "libsqlite3.so.0": the one a
// driver that runs on SQLite loads, so both share one copy and one setting.
// Without it (no SQLite driver installed) nothing changes.
#pragma once

// Loads the library (it stays loaded for the process), puts it in its
// multi-thread mode and turns the allocation count off. Call before the
// process's first ODBC connection: SQLite takes no settings once a
// connection has started it, and they are then left as they are. True when
// both settings hold.
bool PrepareSqliteForThreads();
