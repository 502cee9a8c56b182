// The databases the ODBC data-source tests run against, and the ODBC
// configuration that names them.
//
// SQLite needs no server: every test process gets its own database file in
// a temporary directory and a DSN for it. PostgreSQL is the throwaway cluster
// that scripts/pg-test-cluster.sh starts (scripts/test.sh always does); its
// exports name the DSN and the logins. The process's odbc.ini holds the
// SQLite DSNs and, when the cluster runs, the cluster's DSN as well.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datasources/OdbcDataSource.h"
#include "support/TempDir.h"

namespace odbctest {

struct Database {
    std::string label;     // names the test case
    std::string dsn;
    std::string user;
    std::string password;
    // A login or set-up the driver refuses (a wrong password, a database file
    // that cannot be created).
    std::string refusedDsn;
    std::string refusedUser;
    std::string refusedPassword;
    bool isPostgres = false;
};

inline const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

inline bool HavePostgres()
{
    return Env("ZARVO_TEST_PG_DSN") != nullptr;
}

inline const char* kPostgresSkipReason =
    "PostgreSQL is not running: start it with scripts/pg-test-cluster.sh (scripts/test.sh does)";

// Writes the process's odbc.ini once and points the driver manager at it;
// call before the first ODBC call of the process.
inline void PrepareOdbcConfig()
{
    static testsupport::TempDir* dir = nullptr;
    if (dir != nullptr)
        return;
    dir = new testsupport::TempDir();  // lives until the process ends
    // The SQLite driver reads its settings through unixODBC's ini library,
    // which keeps what it read for as long as it is loaded. When the driver
    // manager unloads the driver, that library goes too and the leak checker
    // reports its cache as lost; keeping it loaded keeps the cache reachable.
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    std::ostringstream ini;
    ini << "[ZarvoSqlite]\nDriver=SQLite3\nDatabase=" << dir->File("zarvo.db")
        << "\nTimeout=5000\n\n"
        << "[ZarvoSqliteBroken]\nDriver=SQLite3\nDatabase=" << dir->File("missing/dir/x.db")
        << "\n\n";
    if (const char* clusterIni = Env("ODBCINI")) {
        std::ifstream in(clusterIni);
        ini << in.rdbuf();
    }
    const std::string path = dir->Write("odbc.ini", ini.str());
    ::setenv("ODBCINI", path.c_str(), 1);
}

// A table name of the running test's own: prefix and the first length
// characters of the test's name, lower-cased, other characters as '_'.
inline std::string TestTableName(const std::string& prefix, size_t length)
{
    std::string name = std::string(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, length);
    for (char& c : name)
        c = static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_');
    return prefix + name;
}

// A connection of the test process to db, lent to request and logged in;
// the caller connects it.
inline std::unique_ptr<TODBCDataSource> LentConnection(TQueryThread& request, const Database& db)
{
    auto source = std::make_unique<TODBCDataSource>(&request, db.dsn.c_str(), nullptr);
    source->SetLogin(CText(db.user.c_str()), CText(db.password.c_str()));
    source->SetInUse(true, &request);
    return source;
}

inline std::vector<Database> Databases()
{
    std::vector<Database> all;
    Database sqlite;
    sqlite.label = "SQLite";
    sqlite.dsn = "ZarvoSqlite";
    sqlite.refusedDsn = "ZarvoSqliteBroken";
    all.push_back(sqlite);

    Database pg;
    pg.label = "PostgreSQL";
    pg.isPostgres = true;
    if (HavePostgres()) {
        pg.dsn = Env("ZARVO_TEST_PG_DSN");
        pg.user = Env("ZARVO_TEST_PG_USER") ? Env("ZARVO_TEST_PG_USER") : "";
        pg.password = Env("ZARVO_TEST_PG_PASSWORD") ? Env("ZARVO_TEST_PG_PASSWORD") : "";
        pg.refusedDsn = pg.dsn;
        pg.refusedUser = pg.user;
        pg.refusedPassword = pg.password + "-wrong";
    }
    all.push_back(pg);
    return all;
}

}  // namespace odbctest
