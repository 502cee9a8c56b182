// What the tests that serve a Search action end to end share: the
// application file written by hand in the file format (not by our writer),
// the served body of one request, and a server program started on a given
// ODBC configuration.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "datasources/OdbcDataSource.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcTestDatabases.h"

namespace servedsearch {

using odbctest::Database;
using testsupport::ServerProcess;

// Escapes the five markup characters of an attribute or text.
inline std::string Xml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The application file: one Search action over table, its data source, and
// its results text. extra goes inside the action element after the tables.
inline std::string SearchPage(const Database& db, const std::string& table, const std::string& extra,
                       const std::string& results, bool totalRows)
{
    std::string login;
    if (!db.user.empty())
        login = "<UserInfo><UserName>" + Xml(db.user) + "</UserName><Password>" +
                Xml(db.password) + "</Password></UserInfo>";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
           "<ZAF Version=\"0x02000002\" Title=\"Find\">\n<Comments/>\n"
           "<Program><ActionRef Ref=\"Find\"/></Program>\n"
           "<Actions><SearchAction ID=\"Find\" Sig=\"srch\"" +
           std::string(totalRows ? " TotalRows=\"True\"" : "") +
           " DSID=\"Test\" UseDevelopmentDataSource=\"TRUE\">"
           "<Tables><TableName>" + table + "</TableName></Tables>"
           "<SearchColumns>"
           "<ColumnReference><TableName>" + table + "</TableName><ColumnName>Id</ColumnName>"
           "</ColumnReference>"
           "<ColumnReference><TableName>" + table + "</TableName><ColumnName>Name</ColumnName>"
           "</ColumnReference></SearchColumns>"
           "<OrderColumns><OrderColumn><Ascending>True</Ascending><TableOwner/><TableName>" +
           table + "</TableName><ColumnName>Id</ColumnName></OrderColumn></OrderColumns>" +
           extra + "<ResultsOutput Ref=\"Find.Results\"/></SearchAction></Actions>\n"
           "<DataSources><DataSource ID=\"Test\"><DSType>ODBC</DSType><DSN>" + db.dsn +
           "</DSN><DBMS/><Host>" + db.dsn + "</Host><Database/>" + login +
           "</DataSource></DataSources>\n"
           "<Outputs><Output ID=\"Find.Results\" Type=\"HTML\">" + Xml(results) +
           "</Output></Outputs>\n</ZAF>\n";
}

// Serves page under path with the query through server; the body after the
// header.
inline std::string ServeBody(const ServerProcess& server, const std::string& path,
                      const std::string& page, const std::string& query)
{
    testsupport::WireClient client;
    client.AddPair("PATH_INFO", path);
    client.AddPair("QUERY_STRING", query);
    client.AddFile(path, page);
    const testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    const std::string output = response.Output();
    const size_t body = output.find("\r\n\r\n");
    return body == std::string::npos ? output : output.substr(body + 4);
}

// Starts server with a plain header and the ODBC configuration odbcIni;
// false when it did not come up.
inline bool StartServer(ServerProcess& server, const std::string& odbcIni)
{
    server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
    std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
    server.SetEnvironment("ODBCINI", odbcIni);
    // Where the drivers are registered, when the test run names a place.
    if (const char* drivers = odbctest::Env("ODBCSYSINI"))
        server.SetEnvironment("ODBCSYSINI", drivers);
    server.Start({"-u", "-c", "Test_Server", "-w", "no"});
    return server.WaitForLine("THREADS");
}

// A server program over the test database and a table of five people
// (Id, Name, City) made for the test; Serve hands it a page.
class SearchServed : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        if (IsSkipped())
            return;
        table = odbctest::TestTableName("zvs_", 16);
        source = odbctest::LentConnection(request, db);
        ASSERT_EQ(kDsOk, source->Connect(0, 0));
        Run("DROP TABLE IF EXISTS " + table);
        Run("CREATE TABLE " + table + " (Id integer, Name varchar(40), City varchar(40))");
        Run("INSERT INTO " + table +
            " VALUES (1, 'Ada', 'London'), (2, 'Grace', 'Arlington'), (3, 'Alan', 'London'),"
            " (4, 'Edsger', 'Austin'), (5, 'Barbara', 'London')");

        started = StartServer(server, std::getenv("ODBCINI"));
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
            // What the server logged tells a failure seen once under load.
            if (HasFailure())
                std::cout << "server log:\n" << server.Output();
        }
        if (source) {
            source->ExecuteSQL(CText(("DROP TABLE IF EXISTS " + table).c_str()));
            source->SetInUse(false, nullptr);
            source->Disconnect(true);
        }
    }
    void Run(const std::string& sql)
    {
        ASSERT_EQ(kDsOk, source->ExecuteSQL(CText(sql.c_str()))) << sql;
    }
    // Serves page under its own path with the query; the body after the
    // header.
    std::string Serve(const std::string& page, const std::string& query)
    {
        return ServeBody(server, "/app/find" + std::to_string(++served) + ".zaf", page, query);
    }

    std::string table;
    std::unique_ptr<TODBCDataSource> source;
    ServerProcess server;
    bool started = false;
    int served = 0;
};

}  // namespace servedsearch
