// The result, paging and data-source tags over a real search served end to
// end: the server program runs a Search action over a table of five people,
// a page at a time, and its results text shows where each page stands and
// which pages the buttons ask for. Runs against SQLite and, when its
// cluster is up, PostgreSQL.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbactions/ServedSearch.h"

namespace {

using servedsearch::SearchPage;

class ResultTagsServed : public servedsearch::SearchServed {
protected:
    // The page of rows from start, two at a time; each row shows its
    // absolute number and the Name column found by name.
    std::string PageAt(const std::string& results, int start)
    {
        const std::string window = "<StartRow>&lt;@ARG start&gt;</StartRow>"
                                   "<MaxRows>2</MaxRows>";
        return Serve(SearchPage(db, table, window, results, true),
                     "start=" + std::to_string(start));
    }
    // The form a paging button writes for the page served last.
    std::string Button(const std::string& label, int first) const
    {
        return "<FORM METHOD=POST ACTION=\"/app/find" + std::to_string(served) +
               ".zaf?start=" + std::to_string(first) + "\"><INPUT TYPE=SUBMIT VALUE=\"" + label +
               "\"></FORM>";
    }
};

TEST_P(ResultTagsServed, PagingValuesAndButtonsFollowThePageShown)
{
    const std::string results =
        "<@STARTROW>/<@MAXROWS>/<@TOTALROWS>:"
        "<@ROWS>(<@ABSROW>=<@CURROW>,<@COLUMN name>,<@COLUMN " + table + ".ID>)</@ROWS>"
        "|<@NEXT ENCODING=NONE>|<@PREV ENCODING=NONE>";
    struct Case {
        int start;
        const char* values;
        const char* next;
        int nextFirst;
        const char* previous;
        int previousFirst;
    };
    const Case cases[] = {
        // The first page: nothing before it.
        {1, "1/2/5:(1=1,Ada,1)(2=2,Grace,2)", "Next 2 Matches", 3, "Previous 0 Matches", 1},
        {3, "3/2/5:(3=1,Alan,3)(4=2,Edsger,4)", "Next 1 Matches", 5, "Previous 2 Matches", 1},
        // The last page: nothing after it.
        {5, "5/2/5:(5=1,Barbara,5)", "Next 0 Matches", 7, "Previous 2 Matches", 3},
    };
    for (const Case& c : cases) {
        const std::string body = PageAt(results, c.start);
        EXPECT_EQ(std::string(c.values) + "|" + Button(c.next, c.nextFirst) + "|" +
                      Button(c.previous, c.previousFirst),
                  body)
            << c.start;
    }
}

TEST_P(ResultTagsServed, ColumnAndColReadTheFirstRowOutsideTheLoops)
{
    const std::string results = "[<@COL 2>][<@COLUMN Name>][<@COLUMN " + table +
                                ".name FORMAT=case:upper>][<@COLUMN nosuch>]"
                                "[<@COLUMN owner." + table + ".name>]";
    // An owner the action's table does not name is no obstacle.
    EXPECT_EQ("[Alan][Alan][ALAN][][Alan]", PageAt(results, 3));
}

TEST_P(ResultTagsServed, DataSourceTagsSpeakTheConnectionsDialect)
{
    const std::string results =
        "<@DSTYPE>|<@DSDATE DATE=12/31/1999>|<@DSTIME TIME=23:59:58>"
        "|<@DSTIMESTAMP TS='1999-12-31 23:59:58' INFORMAT='at %Y-%m-%d %H:%M:%S'>"
        "|<@DSNUM NUM='$1,234.5'>|<@NUMAFFECTED>|<@DBMS>";
    const std::string body = PageAt(results, 1);
    const std::string fixed = "ODBC|{ d '1999-12-31' }|{ t '23:59:58' }"
                              "|{ ts '1999-12-31 23:59:58' }|1234.5|-1|";
    ASSERT_EQ(fixed, body.substr(0, fixed.size()));
    // The DBMS as the driver names it, and its version after a slash.
    const std::string dbms = body.substr(fixed.size());
    EXPECT_NE(std::string::npos, dbms.find('/')) << dbms;
    EXPECT_NE(0u, dbms.find('/')) << dbms;
}

INSTANTIATE_TEST_SUITE_P(Databases, ResultTagsServed, ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<odbctest::Database>& info) {
                             return info.param.label;
                         });

}  // namespace
