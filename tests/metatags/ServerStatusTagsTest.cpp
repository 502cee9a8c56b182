// @SERVERSTATUS over a real statistics block and @TIMER over the request's
// timers, both on a clock the test moves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "ArrayGrid.h"
#include "server/ServerStatistics.h"
#include "support/StoreClock.h"

namespace {

using namespace tagrequest;
using testsupport::StoreClock;

// Expands @SERVERSTATUS and @TIMER pages and compares the text with values taken from the stores,
// the process id and the clock. The clock member is built before SetUp runs, so the statistics
// block is created with that clock in place, and each later Advance decides what uptime and the
// timers read.
class ServerStatusTags : public arraygrid::ArrayTagRequest {
protected:
    void SetUp() override
    {
        ArrayTagRequest::SetUp();
        // The fixture is built anew for each test, so the counter is static to go on between them;
        // the process id keeps test programs running side by side from sharing a block name.
        static int counter = 0;
        ASSERT_TRUE(app.CreateStatistics("ztest_status_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(counter++)));
    }
    // One step of this clock is 60 ticks: a timer reads 1000 ms more.
    StoreClock clock{1000};
};

TEST_F(ServerStatusTags, OneWordByNameAfterTheRefresh)
{
    clock.Advance(125);  // 120 000 ms: two whole minutes
    // Gives the local scope something to count, so a total that left it out would fail below.
    PutLocal("a", "12345");
    EXPECT_EQ("2", Expand("<@SERVERSTATUS VALUE=uptime>"));
    EXPECT_EQ("2", Expand("<@SERVERSTATUS VALUE=\"UpTime\">"));
    // The request's own local scope counts with the non-expiring store.
    EXPECT_EQ(std::to_string(app.permanentStore.CountVariables() + LocalScope().CountVariables()),
              Expand("<@SERVERSTATUS VALUE=NumVarsLocal>"));
    EXPECT_EQ(std::to_string(app.permanentStore.GetTotalDataSize() +
                             app.expiringStore.GetTotalDataSize() +
                             LocalScope().GetTotalDataSize()),
              Expand("<@SERVERSTATUS VALUE=variablestoresize>"));
    EXPECT_EQ(std::to_string(::getpid()), Expand("<@SERVERSTATUS VALUE=ProcessID>"));
}

TEST_F(ServerStatusTags, WatcherWordsAndUnknownNamesAreNoCategory)
{
    for (const char* name : {"Heartbeat", "ExitCode", "WatcherPid", "Nonsense", ""})
        EXPECT_EQ("SERVERSTATUS: unknown category",
                  Expand(std::string("<@SERVERSTATUS VALUE=\"") + name + "\">"))
            << name;
    // Without a statistics block even a valid word gets this answer.
    app.statistics.reset();
    EXPECT_EQ("SERVERSTATUS: unknown category", Expand("<@SERVERSTATUS VALUE=UpTime>"));
}

TEST_F(ServerStatusTags, WithoutValueEveryReadableWordAsATable)
{
    const std::string grid = GridOfReference(Expand("<@SERVERSTATUS>"));
    const std::vector<std::string> rows = arraygrid::Split(grid, ';');
    // Stops the test on a wrong size, because rows[36] is read below. Row 0 precedes the words,
    // which leaves 36 of them.
    ASSERT_EQ(37u, rows.size()) << grid;
    EXPECT_EQ("|Version|" + std::to_string(TServerStatistics::kLayoutVersion), rows[1]);
    EXPECT_EQ("|ProcessID|" + std::to_string(::getpid()), rows[2]);
    EXPECT_EQ("|QryLapsedTime|0", rows[36]);
    EXPECT_EQ(std::string::npos, grid.find("Heartbeat"));
}

TEST_F(ServerStatusTags, DeclinesRestrictedMode)
{
    for (const std::string page : {"<@SERVERSTATUS VALUE=UpTime>", "<@TIMER>"})
        EXPECT_EQ(page, Expand(page, kExpandRestricted));
}

TEST_F(ServerStatusTags, TimerReadsElapsedAndNamedTimers)
{
    request.RestartTimers();
    clock.Advance(3);
    EXPECT_EQ("3000", Expand("<@TIMER>"));  // 180 ticks of 1/60 s
    // A timer that was not set reads as nothing, not as 0.
    EXPECT_EQ("", Expand("<@TIMER NAME=never>"));

    // Starts t three steps after the elapsed timer, so one step later they read 1000 and 4000.
    EXPECT_EQ("", Expand("<@TIMER NAME=t VALUE=0>"));
    clock.Advance(1);
    // Names ignore letter case.
    EXPECT_EQ("1000", Expand("<@TIMER NAME=T>"));
    EXPECT_EQ("4000", Expand("<@TIMER NAME=elapsed>"));
}

TEST_F(ServerStatusTags, TimerSetToAValueOrRestarted)
{
    const struct {
        const char* set;
        const char* reads;
    } cases[] = {
        {"<@TIMER NAME=t VALUE=1500>", "1500"},
        {"<@TIMER NAME=t VALUE=\"<@CALC 1000+500>\">", "1500"},
        {"<@TIMER NAME=t VALUE=15x>", "0"},
        {"<@TIMER NAME=t VALUE=\"\">", "0"},
        {"<@TIMER NAME=t VALUE=-500>", "-500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("", Expand("<@TIMER NAME=t VALUE=1500>"));
        // Brings t to 3500, so a case that failed to set it could not pass. The clock then rests
        // until the reading, which must give the set value exactly.
        clock.Advance(2);
        EXPECT_EQ("", Expand(c.set)) << c.set;
        EXPECT_EQ(c.reads, Expand("<@TIMER NAME=t>")) << c.set;
    }
}

}  // namespace
