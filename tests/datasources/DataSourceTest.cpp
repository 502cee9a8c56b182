// The data-source base against a back end that plays a driver from a script
// and records what the base asks of it.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <algorithm>
#include <string>
#include <vector>

#include "appfiles/QueryAction.h"
#include "datasources/DataSource.h"
#include "datasources/QueryGenerator.h"
#include "server/ConfigFixture.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "variables/Variable.h"

namespace {

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

std::string Str(const ErrorText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// A request that records its waits instead of sleeping.
class RecordingThread : public TQueryThread {
public:
    void SleepTicks(uint32_t ticks) override
    {
        sleeps.push_back(ticks);
        errorsAtSleep.push_back(GetErrorCount());
    }
    void PollPause() override { ++pauses; }
    void CheckPoint() override { ++checkPoints; }

    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> errorsAtSleep;
    uint32_t pauses = 0;
    uint32_t checkPoints = 0;

    std::vector<int32_t> ErrorNumbers()
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < GetErrorCount(); ++i)
            numbers.push_back(errors.RecordAt(i)->number1);
        return numbers;
    }
};

struct Column {
    std::string value;
};

// The test back end: OpenConnection answers from a list, every
// asynchronous call is followed by `busyAnswers` answers of 1, rows come
// from a table, and driver messages wait in a queue.
class TestBackEnd : public TDataSource {
public:
    using TDataSource::TDataSource;

    // Once the scripted list is used up, or when none was given, an open succeeds. A failure is
    // also reported to the owner under its own number, which is what Connect has to clear up
    // between attempts.
    int16_t OpenConnection(bool) override
    {
        ++opens;
        const int16_t result = openResults.empty() ? kDsOk : openResults.front();
        if (!openResults.empty())
            openResults.pop_front();
        if (result != kDsOk && owner != nullptr)
            owner->ReportError(result);
        return result;
    }
    bool IsKnownDataSource(const CText& dsName) override { return !Str(dsName).empty() && Str(dsName) != "nowhere"; }
    // The pointer must be to a CText, as it is when the call comes through ExecuteSQL. Each
    // statement loads a new run of busy answers for the polls that follow.
    int16_t ExecuteStatement(const void* statement) override
    {
        executed.push_back(Str(*static_cast<const CText*>(statement)));
        pendingBusy = busyAnswers;
        return executeResult;
    }
    int16_t CommitWork() override
    {
        ++commits;
        pendingBusy = busyAnswers;
        return kDsOk;
    }
    int16_t RollbackWork() override
    {
        ++rollbacks;
        return kDsOk;
    }
    // With three busy answers loaded the polls give 1, 1, 1 and then finalPoll; that last one
    // stands for the outcome of the call.
    int16_t IsStillExecuting() override
    {
        ++polls;
        if (pendingBusy > 0) {
            --pendingBusy;
            return 1;
        }
        return finalPoll;
    }
    // The row index moves on before the base class is called, so from here on the current row is
    // rows[nextRow - 1]. IsEndOfRow and GetColumnData rely on that and need a successful fetch
    // first; before it the index would wrap below zero.
    int16_t FetchRow() override
    {
        if (nextRow >= rows.size())
            return kDsNoData;
        column = 0;
        ++nextRow;
        return TDataSource::FetchRow();
    }
    bool IsEndOfRow() override { return column >= rows[nextRow - 1].size(); }
    // The length reported counts a terminating NUL, so ab gives 3, although only the characters
    // themselves are copied. Two marker values stand for a failing column and for a driver that
    // claims more bytes than the buffer holds.
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override
    {
        const std::string& value = rows[nextRow - 1][column++];
        if (value == "<fail>")
            return kDsGeneralError;
        if (value == "<overlong>") {
            std::memset(buffer, 'z', size);
            length = 1000000;
            return kDsOk;
        }
        std::memcpy(buffer, value.data(), std::min<size_t>(value.size(), size));
        length = static_cast<int32_t>(value.size() + 1);
        return kDsOk;
    }
    int32_t DescribeResult(std::vector<TColumnInfo>& catalog) override
    {
        ++describes;
        for (uint32_t kind : kinds) {
            TColumnInfo info;
            info.kind = kind;
            catalog.push_back(info);
        }
        return static_cast<int32_t>(catalog.size());
    }
    int16_t NextDriverMessage(ErrorRecord& record) override
    {
        if (messages.empty())
            return kDsGeneralError;
        record.number1 = messages.front();
        record.message1 = "driver says no";
        messages.pop_front();
        return kDsOk;
    }

    std::deque<int16_t> openResults;
    std::deque<int32_t> messages;
    std::vector<std::vector<std::string>> rows;
    std::vector<uint32_t> kinds;
    std::vector<std::string> executed;
    int16_t executeResult = kDsOk;
    int16_t finalPoll = kDsOk;
    uint32_t busyAnswers = 0;
    uint32_t pendingBusy = 0;
    uint32_t opens = 0, commits = 0, rollbacks = 0, polls = 0, describes = 0;
    size_t nextRow = 0;
    size_t column = 0;

    void SetCatalogState(bool strip) { stripBlanks = strip ? 1 : 0; }
    void OpenTransaction() { transaction.Begin(0, 2); }
};

class DataSourceTest : public ::testing::Test {
protected:
    // Declared before source, which is built with a pointer to it and is destroyed first.
    RecordingThread thread;
    TestBackEnd source{&thread, "Sales", "db.example"};
};

TEST_F(DataSourceTest, ConnectRetriesThroughTheOwnerAndDropsTheFailedAttemptsMessages)
{
    TDataSourceStatistics stats(CText("Sales"), CText(), CText(), CText());
    source.SetStatistics(&stats);
    source.openResults = {kDsCannotConnect, kDsCannotOpenDatabase};

    // The arguments are the number of retries and the wait in ticks between attempts: 1 and 60
    // give two opens and one wait.
    EXPECT_EQ(kDsCannotOpenDatabase, source.Connect(1, 60));
    EXPECT_EQ(2u, source.opens);
    EXPECT_EQ(std::vector<uint32_t>{60}, thread.sleeps);
    // Only the last attempt's message is left; it is counted once.
    EXPECT_EQ(std::vector<int32_t>{kDsCannotOpenDatabase}, thread.ErrorNumbers());
    EXPECT_EQ(1u, source.errors);
    EXPECT_EQ(1u, stats.errorsGenerated);

    // One failure is scripted and the next attempt finds the list empty, so two more opens make 4
    // and the last retry is not needed.
    source.openResults = {kDsCannotConnect};
    EXPECT_EQ(kDsOk, source.Connect(2, 30));
    EXPECT_EQ(4u, source.opens);
    EXPECT_EQ("db.example", Str(stats.dbmsInfo).substr(2));
}

TEST_F(DataSourceTest, ConnectToAnUnknownNameTriesNothing)
{
    TestBackEnd unknown(&thread, "nowhere", nullptr);
    // The name is checked before the first open, so nothing is tried and even the error counter
    // stays at 0.
    EXPECT_EQ(kDsUnknownDataSource, unknown.Connect(1, 60));
    EXPECT_EQ(0u, unknown.opens);
    EXPECT_EQ(0u, unknown.errors);
}

TEST_F(DataSourceTest, BusyPollPausesFromTheSecondAnswerAndPassesTheCheckPointEachTime)
{
    // Three busy answers and the final one make 4 polls. The first busy answer is followed by
    // another poll without a pause, leaving 2 pauses, while the check point is passed after each
    // of the 3, so a waiting request can still be stopped.
    source.busyAnswers = 3;
    EXPECT_EQ(kDsOk, source.ExecuteSQL(CText("select 1")));
    EXPECT_EQ(4u, source.polls);
    EXPECT_EQ(2u, thread.pauses);
    EXPECT_EQ(3u, thread.checkPoints);

    // A statement that is done at once costs no pause.
    source.busyAnswers = 0;
    thread.pauses = 0;
    EXPECT_EQ(kDsOk, source.ExecuteSQL(CText("select 2")));
    EXPECT_EQ(0u, thread.pauses);
    EXPECT_EQ(2u, source.statementsExecuted);
}

TEST_F(DataSourceTest, ExecuteResultsReachTheRequestAsTheirKindAsks)
{
    struct Case {
        int16_t answer;
        int16_t returned;
        std::vector<int32_t> errors;
        uint32_t counted;
    };
    // No data is a success for the caller. A time-out reports its own number alone, without 7 and
    // 8; a general error first drains them from the queue and then adds its number. The counter
    // rises by one per failed statement, not per message: three records, one error.
    const Case cases[] = {
        {kDsNoData, kDsOk, {}, 0},
        {kDsTimedOut, kDsTimedOut, {kDsTimedOut}, 1},
        {kDsGeneralError, kDsGeneralError, {7, 8, kDsGeneralError}, 1},
    };
    for (const Case& c : cases) {
        RecordingThread request;
        TestBackEnd backEnd(&request, "Sales", nullptr);
        backEnd.messages = {7, 8};
        backEnd.finalPoll = c.answer;
        EXPECT_EQ(c.returned, backEnd.ExecuteSQL(CText("update t set a = 1")));
        EXPECT_EQ(c.errors, request.ErrorNumbers()) << c.answer;
        EXPECT_EQ(c.counted, backEnd.errors);
        EXPECT_EQ(1u, backEnd.statementsExecuted);
    }
}

TEST_F(DataSourceTest, CommitWaitsForTheDriverAndDefersInsideATransaction)
{
    source.busyAnswers = 2;
    EXPECT_EQ(kDsOk, source.Commit(false));
    EXPECT_EQ(1u, source.commits);
    EXPECT_EQ(1u, thread.pauses);

    // Inside a transaction Commit reports success without reaching the driver, so the count stays
    // at 1 until EndTransaction(true) does the real commit.
    source.OpenTransaction();
    EXPECT_EQ(kDsOk, source.Commit(false));
    EXPECT_EQ(1u, source.commits);
    EXPECT_TRUE(source.EndTransaction(true));
    EXPECT_EQ(2u, source.commits);
    EXPECT_FALSE(source.IsInTransaction());
    EXPECT_FALSE(source.EndTransaction(false));
    EXPECT_EQ(0u, source.rollbacks);

    // A failing rollback adds only the driver's own messages: 42 is listed without the
    // kDsGeneralError that a failing statement would add after it.
    source.finalPoll = kDsGeneralError;
    source.messages = {42};
    EXPECT_EQ(kDsGeneralError, source.Rollback());
    EXPECT_EQ(std::vector<int32_t>{42}, thread.ErrorNumbers());
}

// A result array whose grid cannot grow beyond one column.
class NarrowArray : public Array {
public:
    NarrowArray() : Array("narrow", "", nullptr, 0, 1) {}
    bool AddColumn() override { return false; }
};

// Row 0 holds the headings and is included, whereas columns count from 1. Both bounds are the last
// valid index, so the loops include them.
std::vector<std::vector<std::string>> Cells(const Array& array)
{
    std::vector<std::vector<std::string>> cells;
    for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
        cells.emplace_back();
        for (int32_t c = 1; c <= array.GetLastCol(); ++c)
            cells.back().emplace_back(array.GetCellData(r, c), array.GetCellLength(r, c));
    }
    return cells;
}

TEST_F(DataSourceTest, FetchStripsTrailingBlanksOfCharacterColumnsOnly)
{
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    // Decimal is the one kind here that is not stripped: 1.5 keeps its two blanks. A value of
    // blanks alone ends up empty.
    source.kinds = {kColumnVarChar, kColumnDecimal, kColumnLongChar, kColumnText};
    source.rows = {{"ab  ", "1.5  ", "   ", "x "}, {"c", "2", "d ", ""}};
    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    ASSERT_EQ(kDsOk, source.FetchResults());
    EXPECT_EQ(source.TakeBackResults(), &results);

    const std::vector<std::vector<std::string>> expected = {
        {"", "", "", ""}, {"ab", "1.5  ", "", "x"}, {"c", "2", "d", ""}};
    EXPECT_EQ(expected, Cells(results));
    EXPECT_EQ(1u, source.describes);
    EXPECT_EQ(1, source.GetCurrentRow());
    EXPECT_TRUE(thread.ErrorNumbers().empty());
}

TEST_F(DataSourceTest, FetchWithoutAFreshArrayRefuses)
{
    // First no array is lent at all, then one that already has a row and a column; both are
    // refused with the same result and each counts as an error.
    EXPECT_EQ(kDsNoMemory, source.FetchResults());
    Array used("r", "", nullptr, 1, 1);
    source.LendResults(&used);
    EXPECT_EQ(kDsNoMemory, source.FetchResults());
    EXPECT_EQ(2u, source.errors);
}

TEST_F(DataSourceTest, ACellOutsideTheGridEndsTheRowWithAnArrayError)
{
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    // Column 2 does not fit the one-column grid: b is dropped, the rest of its row is given up and
    // the next row is still read. That gives one error per row, while the fetch as a whole
    // succeeds.
    source.rows = {{"a", "b"}, {"c", "d"}};
    NarrowArray results;
    source.LendResults(&results);
    EXPECT_EQ(kDsOk, source.FetchResults());
    EXPECT_EQ((std::vector<int32_t>{kDsArraySubscript, kDsArraySubscript}), thread.ErrorNumbers());
    const auto* first = thread.errors.RecordAt(0);
    EXPECT_EQ("row = 1 col = 2", Str(first->message2));
    EXPECT_EQ(2, results.GetLastRow());
    EXPECT_EQ("c", std::string(results.GetCellData(2, 1)));
}

TEST_F(DataSourceTest, AFetchFailingHalfWayKeepsTheRowsSoFar)
{
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    // The second row fails at its first cell. The first row stays, the failed one leaves no row
    // behind, and the list holds just the driver's message 9.
    source.rows = {{"a"}, {"<fail>"}};
    source.messages = {9};
    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    EXPECT_EQ(kDsGeneralError, source.FetchResults());
    EXPECT_EQ(1, results.GetLastRow());
    EXPECT_EQ(std::vector<int32_t>{9}, thread.ErrorNumbers());
    EXPECT_EQ(1u, source.errors);
}

TEST_F(DataSourceTest, AnOverlongColumnLengthIsCutToTheRowBuffer)
{
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    // The back end claims 1000000 bytes for a buffer it filled to its real size. Copying that many
    // would read past the end, so the cell must come out at 32767.
    source.rows = {{"<overlong>"}};
    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    ASSERT_EQ(kDsOk, source.FetchResults());
    EXPECT_EQ(32767u, results.GetCellLength(1, 1));
}

class SearchAction : public TQuerySpecification {
public:
    SearchAction() : TQuerySpecification(kActionSearch) {}
    const std::vector<TSearchColumn>* GetSearchColumns() const override { return &columns; }
    std::vector<TSearchColumn> columns;
};

TEST_F(DataSourceTest, SearchHeadingsGoToRowZero)
{
    SearchAction action;
    // Each entry is a column name and a separate table name. With no table given, t.name is cut to
    // the part after the dot. A name that ends in a dot stays whole, and so does a.b, whose table
    // is named separately.
    action.columns = {{CText("t.name"), CText()}, {CText("name"), CText("t")},
                      {CText("t.x."), CText()}, {CText("a.b"), CText("t")}};
    TQueryGenerator generator(&thread, &action, &source);
    thread.currentAction = &action;
    thread.currentGenerator = &generator;
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    source.rows = {{"1", "2", "3", "4"}};
    Array results("r", "", nullptr, 0, 0);
    generator.FetchResults(&results);

    const std::vector<std::vector<std::string>> expected = {{"name", "name", "t.x.", "a.b"},
                                                            {"1", "2", "3", "4"}};
    EXPECT_EQ(expected, Cells(results));
}

TEST_F(DataSourceTest, ColumnValuesOfTheCurrentRow)
{
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    source.rows = {{"a", "b"}, {"c", "d"}};
    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    ASSERT_EQ(kDsOk, source.FetchResults());

    CText value("old");
    EXPECT_EQ(kDsBadColumn, source.GetColumnValue(0, value));
    EXPECT_EQ(kDsBadColumn, source.GetColumnValue(3, value));
    EXPECT_EQ(kDsOk, source.SetCurrentRow(2));
    EXPECT_EQ(kDsOk, source.GetColumnValue(2, value));
    EXPECT_EQ("d", Str(value));
    EXPECT_EQ(kDsNoData, source.SetCurrentRow(3));
    EXPECT_EQ(2, source.GetCurrentRow());
    // Row 0 is a valid position but has no values: there even column 9 is not refused; the call
    // succeeds and empties the text.
    EXPECT_EQ(kDsOk, source.SetCurrentRow(0));
    EXPECT_EQ(kDsOk, source.GetColumnValue(9, value));
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(DataSourceTest, FindColumnIndexFallsBackToTheSelectList)
{
    source.ResultColumnNames() = {CText("x"), CText("id"), CText("id")};
    // The result names alone cannot tell a.id from b.id, so a qualified key is looked up in the
    // select list, where blanks around the commas do not matter. There b.id is the third entry and
    // gives 3.
    source.SetLastSQL(CText("SELECT a.x, a.id ,  b.id FROM a, b WHERE b.id = 1"));
    const CText a("a"), b("b");
    struct Case {
        const CText* qualifier;
        const char* name;
        int32_t index;
    };
    // Indexes count from 1 and 0 means not found. Without a qualifier ID could be column 2 or 3,
    // and that gives 0 too.
    for (const Case& c : {Case{nullptr, "x", 1}, Case{nullptr, "ID", 0}, Case{&b, "id", 3},
                          Case{&a, "id", 2}, Case{nullptr, "missing", 0}}) {
        EXPECT_EQ(c.index, source.FindColumnIndex(nullptr, c.qualifier, CText(c.name))) << c.name;
    }
    // A key that is only part of an entry does not count.
    source.SetLastSQL(CText("select a.id + 1, b.idx from a, b"));
    EXPECT_EQ(0, source.FindColumnIndex(nullptr, &a, CText("id")));
    EXPECT_EQ(0, source.FindColumnIndex(nullptr, &b, CText("id")));
}

TEST_F(DataSourceTest, BoundParametersTakeTheirTypeDefaultsAndClearAfterAStatement)
{
    CText empty;
    EXPECT_FALSE(source.BindParameter(empty, kColumnDecimal, 0, 0, 0, nullptr));
    CText five("5");
    ASSERT_TRUE(source.BindParameter(five, kColumnDecimal, 1, 0, 0, nullptr));
    // The bind gives the caller's own text room for at least 19 bytes although it holds one
    // character; the decimal type sets that default.
    EXPECT_GE(five.GetCapacity(), 19u);
    CText x("x");
    const CText id("id");
    ASSERT_TRUE(source.BindParameter(x, kColumnVarChar, 0, 0, 0, &id));
    EXPECT_EQ(2u, source.GetBoundParamCount());

    CText text("keep");
    // Slots count from 0. Slot 1 was bound with 0 as its third argument, where slot 0 got 1, and
    // slot 2 does not exist; both calls leave the text as it was.
    EXPECT_FALSE(source.GetBoundParamText(1, text));
    EXPECT_FALSE(source.GetBoundParamText(2, text));
    EXPECT_EQ("keep", Str(text));
    EXPECT_TRUE(source.GetBoundParamText(0, text));
    EXPECT_EQ("5", Str(text));

    CText line;
    // A parameter without a name is shown as v and its position counted from 1; a named one shows
    // its name.
    source.FormatBoundValues(line);
    EXPECT_EQ("[v1='5'; id='x']", Str(line));

    // Running a statement ends the life of the bound list, so the next bind starts a new one and
    // the count is 1, not 3.
    source.ExecuteSQL(CText("select ?"));
    CText y("y");
    ASSERT_TRUE(source.BindParameter(y, kColumnVarChar, 0, 0, 0, nullptr));
    EXPECT_EQ(1u, source.GetBoundParamCount());
}

TEST_F(DataSourceTest, SecretParameterValuesAreMasked)
{
    // The secret word may be just a part of the name and in mixed letter case. The mask has four
    // stars for a seven-character value, so it does not give the length away.
    for (const char* name : {"password", "UserPwd", "api_token", "SecretKey"}) {
        TestBackEnd backEnd(&thread, "Sales", nullptr);
        CText value("hunter2");
        const CText paramName(name);
        backEnd.BindParameter(value, kColumnVarChar, 0, 0, 0, &paramName);
        CText line;
        backEnd.FormatBoundValues(line);
        EXPECT_EQ("[" + std::string(name) + "='****']", Str(line));
    }
}

TEST(QueryGeneratorTest, SplitText)
{
    struct Case {
        const char* source;
        bool fromLeft;
        const char* left;
        const char* right;
    };
    // From the left the first dot splits, otherwise the last: a.b.c gives a and b.c, or a.b and c.
    // A leading dot does not split from the left, so .ab stays whole on the left side, while from
    // the right it leaves an empty left part. Split from the right with no dot, abc goes to the
    // right side.
    const Case cases[] = {
        {"a.b.c", false, "a.b", "c"}, {"a.b.c", true, "a", "b.c"}, {".ab", true, ".ab", ""},
        {"ab.", true, "ab", ""},      {"abc", false, "", "abc"},   {"", true, "", ""},
        {".ab", false, "", "ab"},
    };
    for (const Case& c : cases) {
        CText left("L"), right("R");
        TQueryGenerator::SplitText(CText(c.source), left, right, '.', c.fromLeft);
        EXPECT_EQ(c.left, Str(left)) << c.source << c.fromLeft;
        EXPECT_EQ(c.right, Str(right)) << c.source << c.fromLeft;
    }
}

TEST(QueryGeneratorTest, BaseExecutorRunsNothingAndHandsTheArrayBack)
{
    TQueryGenerator generator(nullptr, nullptr, nullptr);
    EXPECT_EQ(kDsGeneralError, generator.Execute());
    EXPECT_TRUE(generator.YieldsRows());
    Array results("r", "", nullptr, 0, 0);
    EXPECT_EQ(&results, generator.FetchResults(&results));
}

TEST(TransactionTest, BeginAndEndOnlyFromTheOtherState)
{
    TTransaction transaction;
    EXPECT_FALSE(transaction.End());
    EXPECT_TRUE(transaction.Begin(0, 8));
    // A second Begin is refused and changes nothing: mode 0 and argument 8 stay.
    EXPECT_FALSE(transaction.Begin(1, 2));
    EXPECT_EQ(0, transaction.GetMode());
    EXPECT_EQ(8u, transaction.GetArgument());
    EXPECT_TRUE(transaction.End());
    EXPECT_FALSE(transaction.IsActive());
    EXPECT_EQ(1, transaction.GetMode());
    EXPECT_EQ(0u, transaction.GetArgument());
}

// With a running server: the settings a data source reads through its
// owner.
class DataSourceServerTest : public configfixture::ConfigFixture {};

TEST_F(DataSourceServerTest, StripCharsFalseInAnyCaseKeepsTrailingBlanks)
{
    Start();
    for (const char* setting : {"FALSE", "true"}) {
        // The setting is put before the source is built and connected, with a new source for each
        // value.
        Put("stripChars", setting);
        TestBackEnd backEnd(request.get(), "Sales", nullptr);
        ASSERT_EQ(kDsOk, backEnd.Connect(0, 0));
        backEnd.kinds = {kColumnVarChar};
        backEnd.rows = {{"ab  "}};
        Array results("r", "", nullptr, 0, 0);
        backEnd.LendResults(&results);
        ASSERT_EQ(kDsOk, backEnd.FetchResults());
        EXPECT_EQ(std::string(setting) == "true" ? "ab" : "ab  ",
                  std::string(results.GetCellData(1, 1), results.GetCellLength(1, 1)));
    }
}

TEST_F(DataSourceServerTest, LifetimeComesFromDataSourceLife)
{
    Start();
    app->SetDataSourceLife(2);
    // The life setting of 2 becomes 7200. Without an owner there is no setting to read, and the
    // answer is -1.
    EXPECT_EQ(2 * 3600, TDataSource(request.get(), "Sales", nullptr).GetLifetime());
    EXPECT_EQ(-1, TDataSource(nullptr, "Sales", nullptr).GetLifetime());
}

TEST_F(DataSourceServerTest, BoundValuesAreLoggedOnlyAtTheHighestLevel)
{
    Start();
    TestBackEnd backEnd(request.get(), "Sales", nullptr);
    CText value("42");
    const CText paramName("pwd");
    CText plain("7");
    backEnd.BindParameter(plain, kColumnVarChar, 0, 0, 0, nullptr);
    backEnd.BindParameter(value, kColumnVarChar, 0, 0, 0, &paramName);
    struct Case {
        int32_t level;
        bool query;
        bool values;
    };
    Put("logDir", dir.Path() + "/logs");
    size_t written = 0;
    // Level 2 writes neither row, level 3 adds the statement and level 4 the bound values as well.
    for (const Case& c : {Case{2, false, false}, Case{3, true, false}, Case{4, true, true}}) {
        app->SetLoggingLevel(c.level);
        request->logText.Empty();
        backEnd.AddQueryDebugRows(*request, CText("select ?, ?"));
        // Written at once from level 2: this level's rows are those after
        // what the earlier levels wrote.
        const std::string whole = dir.Read("logs/Zarvo.log");
        // The min keeps substr from throwing when the file reads shorter than before.
        const std::string log = whole.substr(std::min(written, whole.size()));
        written = whole.size();
        EXPECT_EQ(c.query, log.find("[Query] select ?, ?") != std::string::npos) << c.level;
        EXPECT_EQ(c.values, log.find("[BoundVals] [v1='7'; pwd='****']") != std::string::npos)
            << c.level;
        // The secret's value never shows (the line's own numbers, such as
        // the thread id, may hold the same digits).
        EXPECT_EQ(std::string::npos, log.find("'42'"));
    }
}

}  // namespace
