// A server program over the test database and a table of four names (Id,
// Name) made for the test: a test builds a page of DirectDBMS, assignment
// and plain actions, Serve hands it to the server with a query string, and
// the body (or "ERR[number message detail]" rows of the error page) comes
// back. Runs against SQLite and, when its cluster is up, PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "appfiles/AssignAction.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/WhileAction.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/TransactionActions.h"
#include "server/ErrorRecords.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"
#include "variables/Variable.h"

namespace directserved {

using appfiletest::TreeBuilder;
using odbctest::Database;
using testsupport::ServerProcess;

// The cast is to a reference, so a node that holds another kind of action throws std::bad_cast and
// fails the test there, where a pointer cast would give null.
template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

// Two routes lead to the same table: the actions of a page reach it through the server process,
// while Run and Query use the test's own connection. What Query returns after Serve is therefore
// what the server really left in the database.
class DirectServed : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before anything connects.
        if (IsSkipped())
            return;
        table = odbctest::TestTableName("zvd_", 14);
        source = odbctest::LentConnection(request, db);
        ASSERT_EQ(kDsOk, source->Connect(0, 0));
        // A table left under this name by an earlier run would make the CREATE fail.
        Run("DROP TABLE IF EXISTS " + table);
        Run("CREATE TABLE " + table + " (Id integer, Name varchar(40))");
        // The doubled quote stores O'Brien and the C++ escape stores one backslash, giving two
        // names whose characters matter to SQL quoting.
        Run("INSERT INTO " + table +
            " VALUES (1, 'Smith'), (2, 'O''Brien'), (3, 'Jones'), (4, 'Back\\slash')");

        // The server starts with the first Serve, not here, so a test can still set keys of its
        // own before that call.
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        // The temporary stream closes at the end of the statement, so the file is complete on
        // disk. Its blank line is what Serve looks for to find the body.
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        server.SetKey("DEFAULTERRORFILE", server.ConfigPath() + "/error.htx");
        std::ofstream(server.ConfigPath() + "/error.htx") << "ERR<@ERRORS>[<@ERROR NUMBER1> <@ERROR MESSAGE1> <@ERROR MESSAGE2>]</@ERRORS>";
        // One worker: a request is wholly finished, rollback included,
        // before the next one starts.
        server.SetKey("THREADPOOLSIZE", "1");
        // The server is a separate process and has to find the same ODBC definitions as the test.
        // A variable the test does not have is not set.
        for (const char* name : {"ODBCINI", "ODBCSYSINI"}) {
            if (const char* value = odbctest::Env(name))
                server.SetEnvironment(name, value);
        }
    }
    void TearDown() override
    {
        // The server is stopped before the table is dropped, so none of its connections can still
        // be holding the table.
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
        // Null when SetUp stopped at a skip.
        if (source) {
            source->ExecuteSQL(CText(("DROP TABLE IF EXISTS " + table).c_str()));
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }
    void Run(const std::string& sql)
    {
        // A failed ASSERT leaves Run but not its caller; the test goes on with a recorded failure.
        ASSERT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
    }
    // The first column of every row the statement yields, joined by '|'.
    std::string Query(const std::string& sql)
    {
        // ASSERT_EQ needs a void function, hence EXPECT_EQ here.
        EXPECT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
        Array results("r", "", nullptr, 0, 0);
        // The source is lent the address of a local array, so the array is taken back before the
        // function returns.
        source->LendResults(&results);
        source->FetchResults();
        source->TakeBackResults();
        std::string rows;
        // Rows count from 1. No rows give an empty string, which the tests read as "not there".
        for (int32_t r = 1; r <= results.GetLastRow(); ++r)
            rows += (r > 1 ? "|" : "") + std::string(results.GetCellData(r, 1));
        return rows;
    }
    std::string Names() { return Query("SELECT Name FROM " + table + " ORDER BY Id"); }

    // Actions of the page.
    void UseDataSource(TActionNode* node)
    {
        DataSourceRef& reference = As<TSourceSpecification>(node).GetReference();
        reference.Kind = kSourceKindOdbc;
        reference.DataSourceName = db.label.c_str();
        reference.Host = db.dsn.c_str();
        reference.UserName = db.user.c_str();
        reference.Password = db.password.c_str();
    }
    // The SQL is stored with its tags unresolved. The node is returned so that a caller can add a
    // row window.
    TActionNode* Direct(const char* name, const std::string& sql, const char* results = "")
    {
        TActionNode* node = tree().Add(tree().Root(), kActionCustom, name);
        UseDataSource(node);
        As<TCustomSpecification>(node).Custom = sql.c_str();
        node->Action->ResultsOutput = results;
        return node;
    }
    void Begin(const char* name = "Begin")
    {
        UseDataSource(tree().Add(tree().Root(), kActionBeginTransaction, name));
    }
    void End(uint32_t endType, const char* name = "End")
    {
        // No data source is set, unlike in Begin: the end works on the connection of the open
        // transaction.
        As<TTransCloseSpecification>(tree().Add(tree().Root(), kActionEndTransaction, name))
            .SetEndType(endType);
    }
    void Assign(const char* name, const char* value, const char* scope = "local")
    {
        auto& assign = As<TAssignSpecification>(
            tree().Add(tree().Root(), kActionAssign, ("Set" + std::string(name)).c_str()));
        TAssignItem item;
        item.Scope = scope;
        item.Name = name;
        item.Value = value;
        assign.AssignItems.Append(item);
        // The text is built from the items, so this has to follow the Append.
        assign.BuildAssignText(assign.ResultsOutput);
    }
    void Show(const char* text)
    {
        tree().Add(tree().Root(), kActionNull, "Show")->Action->ResultsOutput = text;
    }

    // Serves the page built so far (and starts afresh); the response body.
    std::string Serve(const std::string& query = "")
    {
        if (!started) {
            started = server.StartServing();
            EXPECT_TRUE(started) << server.Output();
        }
        TZarvoFile file(kFileKindApplication);
        tree().GiveTo(file);
        // The finished tree now belongs to the page being served. A test that serves in a loop
        // must add its actions again on each turn.
        page = std::make_unique<TreeBuilder>();
        // The counter goes up here and is reused for the URL below, so both name the same page:
        // page1.zaf, then page2.zaf.
        const std::string path = dir.File("page" + std::to_string(++pages) + ".zaf");
        EXPECT_EQ(appfiletest::Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        const std::string url = "/app/page" + std::to_string(pages) + ".zaf";
        client.AddPair("PATH_INFO", url);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(url, testsupport::TempDir::ReadPath(path));
        const std::string output = client.Run(server.Port()).Output();
        const size_t body = output.find("\n\n");
        // Without a blank line the whole output comes back, so a failed comparison shows what
        // arrived.
        return body == std::string::npos ? output : output.substr(body + 2);
    }

    std::string table;
    std::unique_ptr<TODBCDataSource> source;
    ServerProcess server;
    bool started = false;
    // Serve replaces this object, so go through tree() and keep no reference to it across a Serve.
    std::unique_ptr<TreeBuilder> page = std::make_unique<TreeBuilder>();
    TreeBuilder& tree() { return *page; }
    testsupport::TempDir dir;
    int pages = 0;
};

}  // namespace directserved
