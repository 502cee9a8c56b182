#include "datasources/SqliteLibrary.h"

#include "platform/SharedLibrary.h"

namespace {

// From sqlite3.h; the library is not built against, only loaded.
constexpr int kSqliteOk = 0;
constexpr int kSqliteConfigMultiThread = 2;
constexpr int kSqliteConfigMemStatus = 9;

bool Configure()
{
    // Kept loaded so that the settings hold until a driver loads it too.
    static SharedLibrary library("libsqlite3.so.0");
    using Config = int (*)(int, ...);
    const auto config = library.Find<Config>("sqlite3_config");
    if (config == nullptr)
        return false;
    const bool multiThread = config(kSqliteConfigMultiThread) == kSqliteOk;
    const bool uncounted = config(kSqliteConfigMemStatus, 0) == kSqliteOk;
    return multiThread && uncounted;
}

}  // namespace

bool PrepareSqliteForThreads()
{
    // SQLite's configuration is not safe against other threads: once, on
    // the first caller's thread.
    static const bool prepared = Configure();
    return prepared;
}
