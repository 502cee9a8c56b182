// A connection of the test process to one of the test databases with a
// scratch table of its own, for tests that change rows and check them with
// a query of their own.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "datasources/OdbcDataSource.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "variables/Variable.h"

namespace odbctest {

using Rows = std::vector<std::vector<std::string>>;

// The request's errors, one "number message" line each.
inline std::string Errors(TQueryThread& thread)
{
    std::string text;
    for (uint32_t i = 0; i < thread.GetErrorCount(); ++i) {
        const ErrorRecord* record = thread.errors.RecordAt(i);
        text += std::to_string(record->number1) + " " + record->message1.GetString() + "\n";
    }
    return text;
}

// The table prefix followed by the first letters of the running test's name.
inline std::string ScratchTableName(const char* prefix)
{
    return TestTableName(prefix, 14);
}

// Connects on request and makes the table (Id integer, Name varchar(60),
// City varchar(60)) holding (1, Smith, Paris) and (2, Jones, Rome); the
// destructor drops it and disconnects.
class ScratchTable {
public:
    ScratchTable(TQueryThread& request, const Database& db, const char* prefix)
        : request(request), name(ScratchTableName(prefix))
    {
        source = LentConnection(request, db);
        connected = source->Connect(0, 0) == kDsOk;
        EXPECT_TRUE(connected) << Errors(request);
        if (!connected)
            return;
        Run("DROP TABLE IF EXISTS " + name);
        Run("CREATE TABLE " + name + " (Id integer, Name varchar(60), City varchar(60))");
        Run("INSERT INTO " + name + " VALUES (1, 'Smith', 'Paris'), (2, 'Jones', 'Rome')");
    }
    ~ScratchTable()
    {
        source->SetDefaultIsolation();
        source->ExecuteSQL(CText(("DROP TABLE IF EXISTS " + name).c_str()));
        source->SetInUse(false, nullptr);
        source->Disconnect(true);
    }
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;

    void Run(const std::string& sql)
    {
        EXPECT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql << "\n" << Errors(request);
    }
    // The table's rows in Id order, read with a query of our own.
    Rows Read()
    {
        Rows rows;
        const std::string sql = "SELECT Id, Name, City FROM " + name + " ORDER BY Id";
        EXPECT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << Errors(request);
        Array results("r", "", nullptr, 0, 0);
        source->LendResults(&results);
        source->FetchResults();
        source->TakeBackResults();
        for (int32_t r = 1; r <= results.GetLastRow(); ++r) {
            rows.emplace_back();
            for (int32_t c = 1; c <= results.GetLastCol(); ++c)
                rows.back().emplace_back(results.GetCellData(r, c), results.GetCellLength(r, c));
        }
        return rows;
    }

    TQueryThread& request;
    const std::string name;
    std::unique_ptr<TODBCDataSource> source;
    bool connected = false;
};

}  // namespace odbctest
