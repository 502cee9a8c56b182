// A Search action served end to end: the server program runs, the wire
// client hands it an application file written by hand in the file format
// (not by our writer), and the page lists the rows of a real table through
// @ROWS, with the row window from request arguments and the total count.
// Runs against SQLite and, when its cluster is up, PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datasources/OdbcDataSource.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/dbactions/ServedSearch.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/metatags/TagRequest.h"

namespace {

using odbctest::Database;
using servedsearch::SearchPage;
using servedsearch::SearchServed;
using servedsearch::ServeBody;
using servedsearch::StartServer;
using testsupport::ServerProcess;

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

// Rows after the first are read while other requests hold the lock: many
// searches at once each get exactly their own window of rows, in order.
TEST_P(SearchServed, ConcurrentSearchesGetTheirRowsWhole)
{
    constexpr int kRows = 400;
    std::string values;
    for (int id = 6; id <= kRows; ++id)
        values += (id > 6 ? ", (" : "(") + std::to_string(id) + ", 'n" + std::to_string(id) + "', 'x')";
    Run("INSERT INTO " + table + " VALUES " + values);
    const std::string window = "<StartRow>&lt;@ARG start&gt;</StartRow><MaxRows>200</MaxRows>";
    const std::string page = SearchPage(db, table, window, "<@ROWS><@COL 1>.<@COL 2>,</@ROWS>", false);
    const std::string names[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara"};
    constexpr int kClients = 6;
    constexpr int kRounds = 5;
    auto firstRow = [](int c, int r) { return 1 + (c * kRounds + r) * 13; };
    std::vector<std::vector<std::string>> seen(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string path = "/app/window" + std::to_string(c) + "-" + std::to_string(r) + ".zaf";
                seen[c].push_back(ServeBody(server, path, page, "start=" + std::to_string(firstRow(c, r))));
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(static_cast<size_t>(kRounds), seen[c].size());
        for (int r = 0; r < kRounds; ++r) {
            std::string expected;
            for (int id = firstRow(c, r); id <= std::min(kRows, firstRow(c, r) + 199); ++id)
                expected += std::to_string(id) + "." + (id <= 5 ? names[id - 1] : "n" + std::to_string(id)) + ",";
            EXPECT_EQ(expected, seen[c][r]) << c << " " << r;
        }
    }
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
