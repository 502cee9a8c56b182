// The SQLite library under the embedded default data source's ODBC driver.
//
// SQLite counts every allocation it makes in process-wide figures kept under
// one mutex. The server runs statements beside the process-wide lock, on
// several workers at once, and a statement allocates hundreds of times (the
// driver prepares each statement anew), so that one mutex was contended on
// nearly every allocation: the waits and wake-ups took more processor time
// than the statements. Nothing in the process reads those figures
// (sqlite3_memory_used, sqlite3_status, the soft heap limit), so the count
// is turned off before SQLite starts.
//
// The library is found by its runtime name, "libsqlite3.so.0": the one a
// driver that runs on SQLite loads, so both share one copy and one setting.
// Without it (no SQLite driver installed) nothing changes.
#pragma once

// Loads the library (it stays loaded for the process) and turns the
// allocation count off. Call before the process's first ODBC connection:
// SQLite takes no settings once a connection has started it, and the
// setting is then left as it is. True when the count is off.
bool PrepareSqliteForThreads();
