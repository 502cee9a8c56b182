// The result and row tags, the paging buttons and the data-source tags
// through the real driver on a real request: arrays in the local scope, the
// loops over them, a call stack over an application file built in memory
// for the running action. Results of a real search are in
// ResultRowTagsServedTest.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/SearchAction.h"
#include "datasources/PageButtonTags.h"
#include "server/QueryCallStack.h"
#include "server/RequestRoadFixture.h"

namespace {

using tagrequest::Str;
using tagrequest::TagRequest;

struct PageCase {
    const char* page;
    const char* expected;
};

class ResultRowTags : public TagRequest {
protected:
    void SetUp() override
    {
        TagRequest::SetUp();
        // grid: 3 rows x 3 columns, "a" to "i" row by row.
        PutArray("grid", "3", "3", "a,b,c;d,e,f;g,h,i");
        PutLocal("scalar", "text");
    }
    void TearDown() override { request.callStack.reset(); }

    void PutArray(const char* name, const char* rows, const char* columns, const char* value)
    {
        Expand(std::string("<@ASSIGN NAME=") + name + " SCOPE=local VALUE=\"<@ARRAY ROWS=" + rows +
               " COLS=" + columns + " VALUE='" + value + "'>\">");
        ASSERT_EQ(std::vector<int32_t>{}, TakeErrors(request)) << name;
    }
    void ExpectPages(const std::vector<PageCase>& cases, unsigned mode = kExpandNormal)
    {
        for (const PageCase& c : cases) {
            EXPECT_EQ(c.expected, Expand(c.page, mode)) << c.page;
            EXPECT_EQ(std::vector<int32_t>{}, TakeErrors(request)) << c.page;
        }
    }
    // Makes action the running one: a call stack whose only frame stands on
    // it, running the file as "/app/list.zaf".
    void RunAction(TQuerySpecification* action)
    {
        request.callStack = std::make_unique<TQueryCallStack>(&request, 20, 0);
        CallFrame frame;
        frame.file = files.File();
        frame.fileName = "/app/list.zaf";
        frame.filePath = "/app/";
        frame.current = action->GetNode();
        frame.previous = files.Root();
        ASSERT_TRUE(request.callStack->PushFrame(frame));
    }
    TSearchSpecification* AddSearch(const char* maxRows)
    {
        auto* search = static_cast<TSearchSpecification*>(files.Add(kActionSearch, "Find"));
        const CText text(maxRows);
        search->SetMaxRows(&text);
        return search;
    }

    roadtest::FileBuilder files;
};

TEST_F(ResultRowTags, ResultsCopiesThePendingOutputAndPurgeResultsEmptiesIt)
{
    request.output = "earlier ";
    EXPECT_EQ("[earlier ][]", Expand("[<@RESULTS>]<@PURGERESULTS>[<@RESULTS>]"));
    EXPECT_EQ("", Str(request.output));
    // Both act in the pre-pass of a loop body too.
    request.output = "kept";
    EXPECT_EQ("kept", Expand("<@RESULTS>", kExpandRestricted));
    EXPECT_EQ("", Expand("<@PURGERESULTS>", kExpandRestricted));
    EXPECT_EQ("", Str(request.output));
}

TEST_F(ResultRowTags, RestrictedModeKeepsTheTagsThatReadTheRowOrTheRequest)
{
    ExpectPages({{"<@NUMCOLS>", "<@NUMCOLS>"},
                 {"<@ABSROW>", "<@ABSROW>"},
                 {"<@MAXROWS>", "<@MAXROWS>"},
                 {"<@STARTROW>", "<@STARTROW>"},
                 {"<@COLUMN name>", "<@COLUMN name>"},
                 {"<@ACTIONRESULT Find 1>", "<@ACTIONRESULT Find 1>"},
                 {"<@NUMAFFECTED>", "<@NUMAFFECTED>"},
                 {"<@NEXT>", "<@NEXT>"},
                 {"<@PREV FORMAT=x>", "<@PREV FORMAT=x>"},
                 // The connection tags act: the pre-pass replaces them once.
                 {"[<@DBMS>][<@DSTYPE>][<@DSNUM 7>]", "[][][7]"}},
                kExpandRestricted);
}

TEST_F(ResultRowTags, NumColsReadsTheNamedArrayTheResultSetOrTheInnermostLoop)
{
    PutArray("pair", "2", "2", "1,2;3,4");
    ExpectPages({
        {"<@NUMCOLS ARRAY=grid>", "3"},
        {"[<@NUMCOLS ARRAY=scalar>][<@NUMCOLS ARRAY=missing>]", "[][]"},
        {"<@NUMCOLS>", "0"},
        {"<@ROWS ARRAY=pair><@NUMCOLS>;</@ROWS>", "2;2;"},
    });
    PutArray("resultSet", "1", "4", "w,x,y,z");
    ExpectPages({{"<@NUMCOLS>|<@ROWS ARRAY=pair><@NUMCOLS>;</@ROWS>", "4|4;4;"}});
}

TEST_F(ResultRowTags, StartRowAndAbsRowCountFromTheLastSearchsFirstRow)
{
    struct Case {
        const char* start;
        const char* startRow;
        const char* absRows;  // @ABSROW in rows 1 to 3
    };
    const Case cases[] = {
        {"21", "21", "21,22,23,"},
        {"", "1", "1,2,3,"},  // no start row: the loop's own rows
        {"1", "1", "1,2,3,"},
        {"0", "1", "0,1,2,"},
        {"abc", "1", "0,1,2,"},
        {"<@VAR NAME=from>", "11", "11,12,13,"},  // the text's tags are expanded
    };
    PutLocal("from", "11");
    for (const Case& c : cases) {
        request.startRow = c.start;
        EXPECT_EQ(c.startRow, Expand("<@STARTROW>")) << c.start;
        EXPECT_EQ(c.absRows, Expand("<@ROWS ARRAY=grid><@ABSROW>,</@ROWS>")) << c.start;
        EXPECT_EQ("0", Expand("<@ABSROW>")) << c.start;
    }
    // A counting loop has a row too.
    request.startRow = "21";
    EXPECT_EQ("21 22 ", Expand("<@FOR START=1 STOP=2><@ABSROW> </@FOR>"));
}

TEST_F(ResultRowTags, ActionResultReadsTheFirstRowThatTheNamedActionLeft)
{
    PutArray("__Find", "2", "3", "1234.5,Ada,London;2,Grace,Boston");
    PutLocal("which", "Find");
    ExpectPages({
        {"<@ACTIONRESULT NAME=Find NUM=2>", "Ada"},
        {"<@ACTIONRESULT <@VAR which> 3>", "London"},
        {"<@ACTIONRESULT Find 1 FORMAT='num:US-accounting'>", "$ 1,234.50"},
        {"[<@ACTIONRESULT Find 0>][<@ACTIONRESULT Find 4 FORMAT='num:US-accounting'>]", "[][]"},
        {"[<@ACTIONRESULT Other 1>][<@ACTIONRESULT NAME=Find>][<@ACTIONRESULT NUM=1>]",
         "[][][]"},
    });
}

TEST_F(ResultRowTags, MaxRowsIsThePageSizeOfTheRunningSearchOrDirectSqlAction)
{
    EXPECT_EQ("0", Expand("<@MAXROWS>"));  // no action runs
    PutLocal("size", "25");
    struct Case {
        uint32_t kind;
        const char* maxRows;
        const char* expected;
    };
    const Case cases[] = {
        {kActionSearch, "10", "10"},
        {kActionSearch, "<@VAR NAME=size>", "25"},
        {kActionSearch, "abc", "0"},
        {kActionCustom, "7", "7"},
        {kActionGroup, "", "0"},
    };
    for (const Case& c : cases) {
        TQuerySpecification* action = files.Add(c.kind, "Act");
        const CText text(c.maxRows);
        if (auto* search = dynamic_cast<TSearchSpecification*>(action))
            search->SetMaxRows(&text);
        if (auto* direct = dynamic_cast<TCustomSpecification*>(action))
            direct->SetMaxRows(&text);
        RunAction(action);
        EXPECT_EQ(c.expected, Expand("<@MAXROWS>")) << c.maxRows;
    }
}

TEST_F(ResultRowTags, ColumnNeedsASearchOrDirectSqlActionAndReadsTheLoopRow)
{
    // Outside any action the tag stays; another kind of action gives nothing.
    EXPECT_EQ("<@COLUMN NAME=name>", Expand("<@COLUMN NAME=name>"));
    RunAction(files.Add(kActionGroup, "Group"));
    EXPECT_EQ("[]", Expand("[<@COLUMN NAME=name>]"));

    RunAction(AddSearch("5"));
    ExpectPages({
        // Without NAME the current @COLS column.
        {"<@ROWS ARRAY=grid><@COLS><@COLUMN></@COLS>;</@ROWS>", "abc;def;ghi;"},
        {"<@ROWS ARRAY=grid>[<@COLUMN>]</@ROWS>", "[][][]"},
        // No connection knows the name: no column.
        {"<@ROWS ARRAY=grid>[<@COLUMN name FORMAT='num:US-accounting'>]</@ROWS>", "[][][]"},
    });
}

TEST_F(ResultRowTags, NumAffectedIsTheLastCountAndStartsEachRequestUnknown)
{
    EXPECT_EQ("-1", Expand("<@NUMAFFECTED>"));
    request.affectedRows = 3;
    EXPECT_EQ("3", Expand("<@NUMAFFECTED>"));
    // A worker's request object serves the next request after Reset.
    request.Reset();
    EXPECT_EQ("-1", Expand("<@NUMAFFECTED>"));
}

TEST_F(ResultRowTags, LiteralTagsWithoutAConnectionPassTheirValuesThrough)
{
    PutLocal("amount", "$2,500");
    ExpectPages({
        {"[<@DBMS>][<@DSTYPE>]", "[][]"},
        // The date-like values are not even expanded.
        {"<@DSDATE DATE='<@VAR amount>'>", "<@VAR amount>"},
        {"<@DSTIME 10:20:30 '%H:%M:%S'>|<@DSTIMESTAMP TS=x>", "10:20:30|x"},
        // Numbers lose their currency and thousands characters; others stay.
        {"<@DSNUM NUM='$1,234.5'>|<@DSNUM <@VAR amount>>|<@DSNUM abc>", "1234.5|2500|abc"},
    });
}

TEST_F(ResultRowTags, PageButtonsWriteOneFormPostingBackToTheRunningFile)
{
    request.SetCGIField(16, "cgi:zarvo/", 10);  // ACTION_PATH
    RunAction(AddSearch("2"));
    PutArray("resultSet", "2", "1", "a;b");
    request.startRow = "3";
    ExpectPages({
        {"<@NEXT>",
         "<FORM METHOD=POST ACTION=\"/cgi/zarvo/app/list.zaf?start=5\">"
         "<INPUT TYPE=SUBMIT VALUE=\"Next 2 Matches\"></FORM>"},
        {"<@PREV>",
         "<FORM METHOD=POST ACTION=\"/cgi/zarvo/app/list.zaf?start=1\">"
         "<INPUT TYPE=SUBMIT VALUE=\"Previous 2 Matches\"></FORM>"},
        // NAME, SEARCH, POST and IMAGE by position, as written: unexpanded.
        {"<@NEXT from 'q=<@VAR x>' '<INPUT TYPE=HIDDEN NAME=k>' /img/n.gif FORMAT='%s %d %d'>",
         "<FORM METHOD=POST ACTION=\"/cgi/zarvo/app/list.zaf?from=5&q=&lt;@VAR x&gt;\">"
         "<INPUT TYPE=IMAGE SRC=\"/img/n.gif\" VALUE=\"%s 2 2\"><INPUT TYPE=HIDDEN NAME=k>"
         "</FORM>"},
        // Texts inside attribute values are HTML-encoded, the POST markup is
        // not; "%d" is replaced as text, never read as a format.
        {"<@NEXT NAME=a&b IMAGE=x&y POST='<I>' FORMAT='Go %d & %%d %s'>",
         "<FORM METHOD=POST ACTION=\"/cgi/zarvo/app/list.zaf?a&amp;b=5\">"
         "<INPUT TYPE=IMAGE SRC=\"x&amp;y\" VALUE=\"Go 2 &amp; %2 %s\"><I></FORM>"},
        // Empty values take the defaults.
        {"<@PREV NAME='' FORMAT=''>",
         "<FORM METHOD=POST ACTION=\"/cgi/zarvo/app/list.zaf?start=1\">"
         "<INPUT TYPE=SUBMIT VALUE=\"Previous 2 Matches\"></FORM>"},
    });
}

TEST(PageWindows, NextAndPreviousPagesStayInsideTheResult)
{
    struct Case {
        uint32_t start, pageSize, fetched;
        int32_t total;
        PageWindow next, previous;
    };
    const Case cases[] = {
        // Five rows two at a time: the first, a middle and the last page.
        {1, 2, 2, 5, {3, 2}, {1, 0}},
        {3, 2, 2, 5, {5, 1}, {1, 2}},
        {5, 2, 1, 5, {7, 0}, {3, 2}},
        // Uncounted: a full page promises another, a short one ends.
        {1, 10, 10, -1, {11, 10}, {1, 0}},
        {11, 10, 4, -1, {21, 0}, {1, 10}},
        // No page size: everything was shown.
        {1, 0, 7, 7, {8, 0}, {1, 0}},
        {1, 0, 0, -1, {1, 0}, {1, 0}},
        // A start beyond the result.
        {9, 2, 0, 5, {11, 0}, {7, 2}},
    };
    for (const Case& c : cases) {
        const PageWindow next = NextPageWindow(c.start, c.pageSize, c.fetched, c.total);
        const PageWindow previous = PreviousPageWindow(c.start, c.pageSize, c.fetched);
        EXPECT_EQ(c.next.firstRow, next.firstRow) << c.start << "/" << c.pageSize;
        EXPECT_EQ(c.next.rowCount, next.rowCount) << c.start << "/" << c.pageSize;
        EXPECT_EQ(c.previous.firstRow, previous.firstRow) << c.start << "/" << c.pageSize;
        EXPECT_EQ(c.previous.rowCount, previous.rowCount) << c.start << "/" << c.pageSize;
    }
}

}  // namespace
