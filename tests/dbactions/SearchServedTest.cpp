// A Search action served end to end: the server program runs, the wire
// client hands it an application file written by hand in the file format
// (not by our writer), and the page lists the rows of a real table through
// @ROWS, with the row window from request arguments and the total count.
// Runs against SQLite and, when its cluster is up, PostgreSQL.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "datasources/OdbcDataSource.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/metatags/TagRequest.h"

namespace {

using odbctest::Database;
using testsupport::ServerProcess;

// Escapes the five markup characters of an attribute or text.
std::string Xml(const std::string& text)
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
std::string SearchPage(const Database& db, const std::string& table, const std::string& extra,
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
std::string ServeBody(const ServerProcess& server, const std::string& path,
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
bool StartServer(ServerProcess& server, const std::string& odbcIni)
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

TEST_P(SearchServed, RowsPagingAndTotalRows)
{
    const std::string rows = "[<@TOTALROWS>]<@ROWS>(<@COL 1>,<@COL 2>)</@ROWS>";
    const std::string window = "<StartRow>&lt;@ARG start&gt;</StartRow>"
                               "<MaxRows>&lt;@ARG max&gt;</MaxRows>";
    const std::string paged = SearchPage(db, table, window, rows, true);
    struct Case {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"", "[5](1,Ada)(2,Grace)(3,Alan)(4,Edsger)(5,Barbara)"},
        {"max=2", "[5](1,Ada)(2,Grace)"},
        {"start=3&max=2", "[5](3,Alan)(4,Edsger)"},
        {"start=5&max=2", "[5](5,Barbara)"},
        {"start=9", "[5]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Serve(paged, c.query), c.body) << c.query;

    // Criteria from a request argument; without TotalRows no count is known.
    const std::string city =
        "<Criteria><CriteriaItem><TableName>" + table + "</TableName><ColumnName>City"
        "</ColumnName><Operator>iseq</Operator><Value>&lt;@ARG city&gt;</Value>"
        "<QuoteValue>true</QuoteValue><IncludeIfEmpty>false</IncludeIfEmpty></CriteriaItem>"
        "</Criteria>";
    EXPECT_EQ(Serve(SearchPage(db, table, city, rows, false), "city=London"),
              "[-1](1,Ada)(3,Alan)(5,Barbara)");
    EXPECT_EQ(Serve(SearchPage(db, table, city, rows, true), "city=London"),
              "[3](1,Ada)(3,Alan)(5,Barbara)");
    // A hostile value is only a value.
    EXPECT_EQ(Serve(SearchPage(db, table, city, rows, true), "city=x'+OR+'1'='1"), "[0]");
}

INSTANTIATE_TEST_SUITE_P(Databases, SearchServed, ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return info.param.label;
                         });

// The sample installation's search page and database, made by the very
// script that scripts/run-server.sh calls, in a fresh directory.
TEST(SampleSearchPage, ListsThePeopleAPageAtATime)
{
    const char* sourceDir = std::getenv("ZARVO_TEST_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    testsupport::TempDir home;
    const std::string command = "bash '" + std::string(sourceDir) + "/scripts/sample-search.sh' '" +
                                home.Path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string odbcIni = home.Write(
        "odbc.ini", "[ZarvoSample]\nDriver=SQLite3\nDatabase=" + home.File("sample.db") +
                        "\nTimeout=5000\n");
    const std::string page = testsupport::TempDir::ReadPath(home.File("apps/sample/search.zaf"));

    ServerProcess server;
    ASSERT_TRUE(StartServer(server, odbcIni)) << server.Output();
    struct Case {
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"", "<P>7 people found.</P>\r\n<UL><LI>1. Ada (London)</LI><LI>2. Grace (Arlington)</LI>"
             "<LI>3. Alan (London)</LI><LI>4. Edsger (Austin)</LI><LI>5. Barbara (Boston)</LI>"
             "</UL>\r\n"},
        {"start=3&max=2", "<P>7 people found.</P>\r\n<UL><LI>3. Alan (London)</LI>"
                          "<LI>4. Edsger (Austin)</LI></UL>\r\n"},
        {"city=Boston", "<P>2 people found.</P>\r\n<UL><LI>5. Barbara (Boston)</LI>"
                        "<LI>7. Frances (Boston)</LI></UL>\r\n"},
        {"city=Paris", "<P>Nobody found.</P>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServeBody(server, "/sample/search.zaf", page, c.query), c.body) << c.query;
    server.Signal(SIGTERM);
    server.Wait();
}

}  // namespace
