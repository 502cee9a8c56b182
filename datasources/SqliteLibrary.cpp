#include "datasources/SqliteLibrary.h"

#include "platform/SharedLibrary.h"

namespace {

// From sqlite3.h; the library is not built against, only loaded.
constexpr int kSqliteOk = 0;
constexpr int kSqliteConfigMemStatus = 9;

bool TurnAllocationCountOff()
{
    // Kept loaded so that the setting holds until a driver loads it too.
    static SharedLibrary library("libsqlite3.so.0");
    using Config = int (*)(int, ...);
    const auto config = library.Find<Config>("sqlite3_config");
    return config != nullptr && config(kSqliteConfigMemStatus, 0) == kSqliteOk;
}

}  // namespace

bool PrepareSqliteForThreads()
{
    // SQLite's configuration is not safe against other threads: once, on
    // the first caller's thread.
    static const bool prepared = TurnAllocationCountOff();
    return prepared;
}
