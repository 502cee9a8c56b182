// The server object's connection cache with real SQLite connections: which
// connection an action gets, the per-data-source limit and its wait, close
// after use, expiry, the statistics records and the two status tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/OdbcDataSource.h"
#include "datasources/DataSourceRef.h"
#include "server/ServerStatistics.h"
#include "support/StoreClock.h"
#include "tests/datasources/OdbcTestDatabases.h"
#include "tests/server/ConfigFixture.h"
#include "threads/Threads.h"

namespace {

using configfixture::Str;

constexpr char kDsn[] = "ZarvoSqlite";

// A database action on the SQLite test database: it takes a cached
// connection of its data source with exactly its own login.
class SqliteAction : public TQuerySpecification {
public:
    SqliteAction(const char* user, const char* password, uint32_t type = kActionSearch)
        : TQuerySpecification(type, sizeof(SqliteAction))
    {
        reference.Kind = kDataSourceOdbc;
        reference.Host = kDsn;
        reference.UserName = user;
        reference.Password = password;
    }

    DataSourceRef* GetDataSourceInfo() override { return &reference; }
    TDataSource* CreateDataSource(TQueryThread* thread) override
    {
        auto* source = new TODBCDataSource(thread, reference.Host.GetString(), nullptr);
        source->SetLogin(reference.UserName, reference.Password);
        return source;
    }
    bool MatchesDataSource(TDataSource* source, TQueryThread*) override
    {
        CText name;
        source->GetExpandedName(name);
        return source->GetKindCode() == kDataSourceOdbc && name.IsEqualText(reference.Host);
    }
    bool AcceptsDataSource(TDataSource* source, TQueryThread* thread) override
    {
        if (source == nullptr || !MatchesDataSource(source, thread))
            return false;
        CText user, password;
        source->GetLogin(user, password);
        return Str(user) == Str(reference.UserName) && Str(password) == Str(reference.Password);
    }

    DataSourceRef reference;
};

// An action that takes only the connections it made itself: any rule of an
// action narrower than the handle pool's login key, which then shares a
// handle between sources the action tells apart.
class OwnConnectionsAction : public SqliteAction {
public:
    using SqliteAction::SqliteAction;
    TDataSource* CreateDataSource(TQueryThread* thread) override
    {
        TDataSource* source = SqliteAction::CreateDataSource(thread);
        made.push_back(source);
        return source;
    }
    bool AcceptsDataSource(TDataSource* source, TQueryThread* thread) override
    {
        return std::find(made.begin(), made.end(), source) != made.end() &&
               SqliteAction::AcceptsDataSource(source, thread);
    }
    std::vector<TDataSource*> made;
};

// A request whose waits for a connection are counted, and may let another
// request give its connection back, instead of passing time.
class WaitingRequest : public TQueryThread {
public:
    explicit WaitingRequest(TQueryApplication* app) : TQueryThread(app) { localKey = "__WAIT"; }
    void SleepTicks(uint32_t ticks) override
    {
        waitedTicks.push_back(ticks);
        if (onWait)
            onWait();
    }

    std::vector<uint32_t> waitedTicks;
    std::function<void()> onWait;
};

class ConnectionCacheTest : public configfixture::ConfigFixture {
protected:
    void SetUp() override
    {
        odbctest::PrepareOdbcConfig();
        ConfigFixture::SetUp();
        savedTimeout = TQueryApplication::GetQueryTimeout();
        Restart();
    }
    // A new server object with its own statistics block.
    void Restart()
    {
        request.reset();
        app.reset();
        Start();
        ASSERT_TRUE(app->CreateStatistics("conncache-" + std::to_string(::getpid())));
    }
    void TearDown() override { TQueryApplication::SetQueryTimeout(savedTimeout); }

    void LimitConnections(const char* maximum)
    {
        const std::string path = dir.Write(
            "ds.ini", std::string("[Data Sources]\nZarvoSqlite=\n\n[ZarvoSqlite]\nTYPE=odbc\n") +
                          "MAXCONNECTIONS=" + maximum + "\n\n");
        ASSERT_TRUE(app->LoadDataSourceConfig(CText(path.c_str()), "Data Sources"));
    }
    // An action's connection, lent to the request as the action loop does.
    TDataSource* Take(TQuerySpecification& action, TQueryThread& thread)
    {
        TDataSource* source = app->ConnectDataSource(&action, &thread);
        app->LendDataSource(source, &thread);
        return source;
    }
    uint32_t Word(TStatisticsWord word) const { return app->statistics->Get(word); }
    // idle: plain's source on first, given back; sharing: a new source of
    // own's on second, in use, on the same pooled handle.
    void ShareAnIdleHandle(SqliteAction& plain, TQueryThread& first, OwnConnectionsAction& own,
                           TQueryThread& second, TDataSource*& idle, TDataSource*& sharing)
    {
        idle = Take(plain, first);
        ASSERT_NE(nullptr, idle);
        app->ReleaseDataSource(idle);
        sharing = Take(own, second);
        ASSERT_NE(nullptr, sharing);
        ASSERT_NE(idle, sharing);
        ASSERT_EQ(1, static_cast<TODBCDataSource*>(sharing)->CountPooledHandles());
    }

    uint32_t savedTimeout = 0;
};

// What the first request does with its connection before a second request
// of the same data source asks for one.
enum class First { GivesBack, KeepsIt, GivesBackWhileTheOtherWaits, LosesIt };

TEST_F(ConnectionCacheTest, ScenariosOfASecondRequest)
{
    struct Scenario {
        const char* label;
        uint32_t life;            // dataSourceLife, minutes
        const char* maximum;      // MAXCONNECTIONS, "" for none
        uint32_t queryTimeout;    // seconds
        First first;
        const char* secondUser;   // the second action's login
        // Expected for the second request:
        int sameConnection;       // 1 the first one, 0 another, -1 not told (the
                                  // first was deleted, its address may recur)
        int32_t error;            // 0 or the one error reported
        uint32_t waits;
        uint32_t cached;          // connections in the cache afterwards
    };
    const Scenario scenarios[] = {
        {"an idle connection is reused", 30, "", 60, First::GivesBack, "ann", 1, 0, 0, 1},
        {"a busy one is not", 30, "", 60, First::KeepsIt, "ann", false, 0, 0, 2},
        {"another login is not", 30, "", 60, First::GivesBack, "bob", false, 0, 0, 2},
        {"below the limit a second one is made", 30, "2", 60, First::KeepsIt, "ann", false, 0, 0, 2},
        {"at the limit the request waits for one given back", 30, "1", 60,
         First::GivesBackWhileTheOtherWaits, "ann", 1, 0, 1, 1},
        {"at the limit until queryTimeout: -106", 30, "1", 3, First::KeepsIt, "ann", false,
         errnum::kTooManyConnections, 3, 1},
        {"queryTimeout 0 waits 300 times", 30, "1", 0, First::KeepsIt, "ann", false,
         errnum::kTooManyConnections, 300, 1},
        {"another login's connection counts towards the limit", 30, "1", 2, First::GivesBack,
         "bob", false, errnum::kTooManyConnections, 2, 1},
        {"a dead connection is replaced", 30, "", 60, First::LosesIt, "ann", -1, 0, 0, 1},
        {"lifetime 0: never looked up, the limit never counted", 0, "1", 60, First::KeepsIt,
         "ann", false, 0, 0, 2},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.label);
        Restart();
        app->SetDataSourceLife(s.life);
        TQueryApplication::SetQueryTimeout(s.queryTimeout);
        if (*s.maximum != '\0')
            LimitConnections(s.maximum);

        TQueryThread first(app.get());
        first.localKey = "__FIRST";
        SqliteAction firstAction("ann", "pw");
        TDataSource* held = Take(firstAction, first);
        ASSERT_NE(nullptr, held) << TakeErrors().size();
        if (s.first == First::GivesBack || s.first == First::LosesIt)
            app->ReleaseDataSource(held);
        if (s.first == First::LosesIt)
            held->Disconnect(true);  // the link went behind the cache's back

        WaitingRequest second(app.get());
        if (s.first == First::GivesBackWhileTheOtherWaits)
            second.onWait = [&] { app->ReleaseDataSource(held); };
        SqliteAction secondAction(s.secondUser, "pw");
        TDataSource* got = Take(secondAction, second);

        std::vector<int32_t> errors;
        for (uint32_t i = 0; i < second.GetErrorCount(); ++i)
            errors.push_back(second.errors.RecordAt(i)->number1);
        if (s.error == 0) {
            EXPECT_TRUE(errors.empty());
            ASSERT_NE(nullptr, got);
            if (s.sameConnection >= 0) {
                EXPECT_EQ(s.sameConnection == 1, got == held);
            }
            EXPECT_TRUE(got->IsAlive());
        } else {
            EXPECT_EQ(std::vector<int32_t>{s.error}, errors);
            EXPECT_EQ(nullptr, got);
        }
        EXPECT_EQ(std::vector<uint32_t>(s.waits, 60), second.waitedTicks);
        EXPECT_EQ(s.cached, app->connections.Count());
        EXPECT_EQ(s.cached, Word(kStatDataSrcCount));
        app->ReleaseDataSource(got);
        if (s.first == First::KeepsIt)
            app->ReleaseDataSource(held);
        EXPECT_EQ(0u, Word(kStatActiveDataSrc));
    }
}

// The driver's connection serves one request at a time: a cached source whose
// pooled handle another source has in use is passed over, not lent at once.
TEST_F(ConnectionCacheTest, AHandleSharedWithASourceInUseIsNotLentTwice)
{
    SqliteAction plain("ann", "pw");
    OwnConnectionsAction own("ann", "pw");
    TQueryThread first(app.get());
    first.localKey = "__FIRST";
    TQueryThread second(app.get());
    second.localKey = "__SECOND";
    TDataSource* idle = nullptr;
    TDataSource* sharing = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShareAnIdleHandle(plain, first, own, second, idle, sharing));
    EXPECT_TRUE(idle->SharedHandleIsBusy());

    TQueryThread third(app.get());
    third.localKey = "__THIRD";
    TDataSource* got = Take(plain, third);
    ASSERT_NE(nullptr, got);
    EXPECT_NE(idle, got);
    EXPECT_EQ(2, static_cast<TODBCDataSource*>(got)->CountPooledHandles());
    app->ReleaseDataSource(got);

    // Given back, the shared handle is free again, and so is its first source.
    app->ReleaseDataSource(sharing);
    EXPECT_FALSE(idle->SharedHandleIsBusy());
    EXPECT_EQ(idle, Take(plain, first));
    app->ReleaseDataSource(idle);
    EXPECT_EQ(0u, Word(kStatActiveDataSrc));
}

TEST_F(ConnectionCacheTest, TheMaximumSessionsNoticeIsWrittenOnce)
{
    LimitConnections("1");
    TQueryApplication::SetQueryTimeout(4);
    SqliteAction action("ann", "pw");
    TDataSource* held = Take(action, *request);
    ASSERT_NE(nullptr, held);
    WaitingRequest second(app.get());
    app->SetLoggingLevel(1);
    EXPECT_EQ(nullptr, Take(action, second));
    const std::string log = Str(second.logText);
    const std::string notice = "[Notice] Maximum sessions currently exceeded for data source odbc.ZarvoSqlite";
    ASSERT_NE(std::string::npos, log.find(notice));
    EXPECT_EQ(std::string::npos, log.find(notice, log.find(notice) + 1));
}

TEST_F(ConnectionCacheTest, CloseAfterUseTakesTheConnectionOutOfTheCache)
{
    app->SetDataSourceLife(0);
    SqliteAction action("ann", "pw");
    TDataSource* source = Take(action, *request);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(0, source->GetLifetime());
    request->connection = source;
    app->CloseDataSource(source, request.get());
    EXPECT_EQ(nullptr, request->connection);
    EXPECT_TRUE(app->connections.IsEmpty());
    EXPECT_EQ(0u, Word(kStatDataSrcCount));
    EXPECT_EQ(0u, Word(kStatActiveDataSrc));
}

TEST_F(ConnectionCacheTest, AFailedConnectionIsReportedNotKept)
{
    struct Case {
        const char* dsn;
        int32_t error;
        size_t connectRetries;  // Connect's own second attempt after a wait
    };
    // An unknown name is -110 with the name; a DSN whose database cannot be
    // opened fails in the driver, whose messages the back end reports.
    const Case cases[] = {{"NoSuchDsn", errnum::kDataSourceMissing, 0},
                          {"ZarvoSqliteBroken", kDsCannotConnect, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        request->ClearErrors();
        WaitingRequest thread(app.get());
        SqliteAction action("ann", "pw");
        action.reference.Host = c.dsn;
        EXPECT_EQ(nullptr, app->ConnectDataSource(&action, &thread));
        ASSERT_GE(thread.GetErrorCount(), 1u);
        bool found = false;
        for (uint32_t i = 0; i < thread.GetErrorCount(); ++i)
            found = found || thread.errors.RecordAt(i)->number1 == c.error;
        EXPECT_TRUE(found);
        // A creation that reported an error is not retried by the cache.
        EXPECT_EQ(c.connectRetries, thread.waitedTicks.size());
        EXPECT_TRUE(app->connections.IsEmpty());
    }
}

TEST_F(ConnectionCacheTest, ActionsWithoutADataSourceGetNone)
{
    TQuerySpecification assign(kActionAssign);
    EXPECT_EQ(nullptr, app->ConnectDataSource(&assign, request.get()));
    EXPECT_EQ(0u, request->GetErrorCount());
    EXPECT_TRUE(app->connections.IsEmpty());
}

TEST_F(ConnectionCacheTest, ABeginTransactionActionsConnectionCarriesTheTransaction)
{
    SqliteAction begin("ann", "pw", kActionBeginTransaction);
    TDataSource* source = Take(begin, *request);
    ASSERT_NE(nullptr, source);
    EXPECT_TRUE(request->inExplicitTransaction);
    EXPECT_EQ(source, request->GetExplicitTransaction());
    request->SetInExplicitTransaction(false);
    app->ReleaseDataSource(source);
}

// The expiry thread's pass, on a clock the test moves.
class ConnectionExpiryTest : public ConnectionCacheTest {
protected:
    void SetUp() override
    {
        ConnectionCacheTest::SetUp();
        timer = std::make_unique<TTimerThread>(30);
        TThread::SetTimerThread(timer.get());
        timer->Update();
    }
    void TearDown() override
    {
        TThread::SetTimerThread(nullptr);
        ConnectionCacheTest::TearDown();
    }
    void AdvanceMinutes(int64_t minutes)
    {
        clock.Advance(minutes * 60);
        timer->Update();
    }

    testsupport::StoreClock clock{1000};
    std::unique_ptr<TTimerThread> timer;
};

TEST_F(ConnectionExpiryTest, IdleConnectionsOlderThanTheirLifetimeAreClosed)
{
    app->SetDataSourceLife(2);
    SqliteAction action("ann", "pw");
    TDataSource* idle = Take(action, *request);
    WaitingRequest other(app.get());
    TDataSource* busy = Take(action, other);
    ASSERT_NE(nullptr, idle);
    ASSERT_NE(nullptr, busy);
    app->ReleaseDataSource(idle);
    // Made without a request: no lifetime, never expires.
    auto unowned = std::make_unique<TODBCDataSource>(nullptr, kDsn, nullptr);
    ASSERT_EQ(kDsOk, unowned->Connect(0, 0));
    TDataSource* forever = unowned.get();
    app->connections.Add(std::move(unowned));

    AdvanceMinutes(2);
    app->ExpireDataSources();
    EXPECT_EQ(3u, app->connections.Count());  // not older than its lifetime yet
    AdvanceMinutes(1);
    app->ExpireDataSources();
    ASSERT_EQ(2u, app->connections.Count());
    EXPECT_EQ(0, app->connections.IndexOf(busy));  // in use
    EXPECT_EQ(1, app->connections.IndexOf(forever));

    app->ReleaseDataSource(busy);
    AdvanceMinutes(600);
    app->ExpireDataSources();
    EXPECT_EQ(1u, app->connections.Count());
    EXPECT_EQ(0, app->connections.IndexOf(forever));
}

// Closing an idle source frees its statements on its connection: not while
// another source that shares the handle has it in use.
TEST_F(ConnectionExpiryTest, AnIdleSourceWhoseSharedHandleIsInUseWaitsForIt)
{
    app->SetDataSourceLife(2);
    SqliteAction plain("ann", "pw");
    OwnConnectionsAction own("ann", "pw");
    WaitingRequest other(app.get());
    TDataSource* idle = nullptr;
    TDataSource* sharing = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShareAnIdleHandle(plain, *request, own, other, idle, sharing));

    AdvanceMinutes(3);
    app->ExpireDataSources();
    ASSERT_EQ(2u, app->connections.Count());
    EXPECT_EQ(0, app->connections.IndexOf(idle));

    app->ReleaseDataSource(sharing);
    app->ExpireDataSources();
    EXPECT_EQ(1u, app->connections.Count());
    EXPECT_EQ(-1, app->connections.IndexOf(idle));
}

// The statistics records and the two tables, read through their tags.
class ConnectionTablesTest : public ConnectionCacheTest {
protected:
    // The table a tag returns, as rows of cells (row 0: the headings).
    std::vector<std::vector<std::string>> Table(const std::string& page)
    {
        CText text;
        text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
        request->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
        std::vector<std::vector<std::string>> rows;
        if (text.IsEmpty())
            return rows;
        std::unique_ptr<Variable> copy = request->ParseVariableReference(text);
        if (!IsArray(copy.get()))
            return {{"<not an array: " + Str(text) + ">"}};
        const auto& array = static_cast<const Array&>(*copy);
        for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
            rows.emplace_back();
            for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
                const char* data = array.GetCellData(r, c);
                rows.back().emplace_back(data != nullptr ? std::string(data, array.GetCellLength(r, c))
                                                         : std::string());
            }
        }
        return rows;
    }
};

TEST_F(ConnectionTablesTest, NothingCachedGivesNoTable)
{
    EXPECT_TRUE(Table("<@CONNECTIONS>").empty());
    EXPECT_TRUE(Table("<@DATASOURCESTATUS>").empty());
}

TEST_F(ConnectionTablesTest, ColumnsOfBothTables)
{
    SqliteAction action("ann", "pw");
    TDataSource* source = Take(action, *request);
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(kDsOk, source->ExecuteSQL(CText("SELECT 1")));
    app->ReleaseDataSource(source);

    const auto connections = Table("<@CONNECTIONS>");
    ASSERT_EQ(2u, connections.size());
    EXPECT_EQ((std::vector<std::string>{"Version", "Name", "Type", "Info", "UserName",
                                        "NumConnections", "MinutesOpened", "MinutesIdle",
                                        "LastUsedBy", "ErrorsGenerated"}),
              connections[0]);
    EXPECT_EQ("1", connections[1][0]);
    EXPECT_EQ(kDsn, connections[1][1]);
    EXPECT_EQ("ODBC", connections[1][2]);
    EXPECT_EQ("ann", connections[1][4]);
    EXPECT_EQ("0", connections[1][9]);

    const auto status = Table("<@DATASOURCESTATUS>");
    ASSERT_EQ(2u, status.size());
    EXPECT_EQ((std::vector<std::string>{"Version", "Name", "Type", "Info", "ThreadSafe",
                                        "UserName", "MaxConnections", "NumConnections",
                                        "NumExpiredConnections", "MinutesIdle", "NumQryExecuted",
                                        "MaxQryProcessTime", "AvgQryProcessTime", "MaxRowSetSize",
                                        "AvgRowSetSize", "ErrorsGenerated"}),
              status[0]);
    const std::vector<std::string>& row = status[1];
    EXPECT_EQ(kDsn, row[1]);
    EXPECT_EQ("ODBC", row[2]);
    EXPECT_NE(std::string::npos, row[3].find("SQLite")) << row[3];
    EXPECT_EQ("1", row[4]);
    EXPECT_EQ("ann", row[5]);
    EXPECT_EQ("1", row[7]);   // open now
    EXPECT_EQ("0", row[8]);   // none expired
    EXPECT_EQ("1", row[10]);  // one statement
    EXPECT_EQ("0", row[15]);

    // Filters: the DBMS name by TYPE, the data source by DNS.
    EXPECT_EQ(2u, Table("<@DATASOURCESTATUS TYPE=odbc DNS=zarvosqlite>").size());
    EXPECT_EQ(1u, Table("<@DATASOURCESTATUS TYPE=Oracle>").size());
    EXPECT_EQ(1u, Table("<@CONNECTIONS DNS=Other>").size());

    // The record outlives the connection and counts it as expired.
    app->CloseDataSource(source, request.get());
    EXPECT_TRUE(Table("<@CONNECTIONS>").empty());
    const auto after = Table("<@DATASOURCESTATUS>");
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("0", after[1][7]);
    EXPECT_EQ("1", after[1][8]);
}

TEST_F(ConnectionTablesTest, RecordsAreKeyedOnTheLoginButNeverHoldThePassword)
{
    const CText name(kDsn), user("ann"), dbms("ODBC");
    TDataSourceStatistics* secret = app->FindOrCreateStatistics(name, user, CText("Secret"), dbms);
    ASSERT_NE(nullptr, secret);
    // Name, user and DBMS ignore letter case; the password does not.
    EXPECT_EQ(secret, app->FindOrCreateStatistics(CText("zarvosqlite"), CText("ANN"),
                                                  CText("Secret"), CText("odbc")));
    TDataSourceStatistics* lower = app->FindOrCreateStatistics(name, user, CText("secret"), dbms);
    EXPECT_NE(secret, lower);
    EXPECT_NE(secret, app->FindOrCreateStatistics(name, CText("bob"), CText("Secret"), dbms));
    EXPECT_EQ(std::string::npos, Str(secret->passwordKey).find("Secret"));
    EXPECT_NE(Str(secret->passwordKey), Str(lower->passwordKey));

    for (const auto& row : Table("<@DATASOURCESTATUS>")) {
        for (const std::string& cell : row)
            EXPECT_EQ(std::string::npos, cell.find("ecret")) << cell;
    }
}

}  // namespace
