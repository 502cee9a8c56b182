// The reaper's passes over the requests being processed.

#include <gtest/gtest.h>

#include "server/QueryThread.h"
#include "server/UnixApplication.h"
#include "support/StoreClock.h"

namespace {

class ReaperTest : public ::testing::Test {
protected:
    ReaperTest() { saved_ = TQueryApplication::GetQueryTimeout(); }
    ~ReaperTest() override { TQueryApplication::SetQueryTimeout(saved_); }

    testsupport::StoreClock clock{500};
    TUnixApplication app;
    uint32_t saved_ = 0;
};

TEST_F(ReaperTest, ARequestPastTheTimeoutIsMarkedThenUnlinkedAndItsEntryStaysUsable)
{
    TQueryApplication::SetQueryTimeout(2);
    TQueryThread slow;
    TQueryThread fresh;
    app.RegisterWithReaper(&slow);
    clock.Advance(2);
    app.RegisterWithReaper(&fresh);
    app.Reaper();
    EXPECT_FALSE(slow.reaperEntry.killed);  // 2 seconds are not more than 2

    clock.Advance(1);
    app.Reaper();
    EXPECT_TRUE(slow.reaperEntry.killed);
    EXPECT_FALSE(fresh.reaperEntry.killed);
    EXPECT_EQ(2u, app.reaper.Count());

    // The next pass unlinks the killed entry; its request still holds it.
    app.Reaper();
    EXPECT_EQ(1u, app.reaper.Count());
    EXPECT_FALSE(slow.reaperEntry.listed);
    EXPECT_TRUE(slow.reaperEntry.killed);
    app.UnregisterFromReaper(&slow);  // nothing left to unlink
    app.UnregisterFromReaper(&fresh);
    EXPECT_TRUE(app.IsReaperEmpty());
}

// A request whose mark is its reaper entry's, as a served request's is.
class MarkedRequest : public TQueryThread {
public:
    bool IsKilled() override { return reaperEntry.killed; }
};

// The pass at which a loop of passes stops the request (0: it never does).
uint32_t PassThatStops(TQueryThread& request, uint32_t passes)
{
    for (uint32_t pass = 1; pass <= passes; ++pass) {
        try {
            request.StopWhenTimedOutInLoop();
        } catch (int) {
            return pass;
        }
    }
    return 0;
}

// A loop's passes look at the mark on every pass and at the clock on the
// request's first pass, then on every stride-th.
TEST_F(ReaperTest, LoopPassesStopAtTheMarkAndWithinAStrideOfTheDeadline)
{
    TQueryApplication::SetQueryTimeout(2);
    constexpr uint32_t kStride = TQueryThread::kLoopClockStride;

    MarkedRequest inTime;
    app.RegisterWithReaper(&inTime);
    EXPECT_EQ(0u, PassThatStops(inTime, 10 * kStride));

    MarkedRequest lateFromTheStart;
    app.RegisterWithReaper(&lateFromTheStart);
    clock.Advance(3);
    EXPECT_EQ(1u, PassThatStops(lateFromTheStart, 1));

    MarkedRequest lateMidway;
    app.RegisterWithReaper(&lateMidway);
    EXPECT_EQ(0u, PassThatStops(lateMidway, 5));
    clock.Advance(3);
    const uint32_t stopped = PassThatStops(lateMidway, 2 * kStride);
    EXPECT_GE(stopped, 1u);
    EXPECT_LE(stopped, kStride);

    MarkedRequest marked;
    app.RegisterWithReaper(&marked);
    EXPECT_EQ(0u, PassThatStops(marked, 3));
    marked.reaperEntry.killed = true;
    EXPECT_EQ(1u, PassThatStops(marked, 1));

    for (MarkedRequest* request : {&inTime, &lateFromTheStart, &lateMidway, &marked})
        app.UnregisterFromReaper(request);
}

TEST_F(ReaperTest, ALateYieldDoesNotSaveARequestRunningTooLong)
{
    TQueryApplication::SetQueryTimeout(5);
    TQueryThread request;
    app.RegisterWithReaper(&request);
    clock.Advance(6);
    request.reaperEntry.lastYield = ReaperSecond();
    app.Reaper();
    EXPECT_TRUE(request.reaperEntry.killed);
    app.UnregisterFromReaper(&request);
}

TEST_F(ReaperTest, RegisteringAgainStartsAFreshEntry)
{
    TQueryApplication::SetQueryTimeout(1);
    TQueryThread request;
    app.RegisterWithReaper(&request);
    clock.Advance(3);
    app.Reaper();
    ASSERT_TRUE(request.reaperEntry.killed);
    app.UnregisterFromReaper(&request);
    app.RegisterWithReaper(&request);  // the worker's next request
    EXPECT_FALSE(request.reaperEntry.killed);
    EXPECT_EQ(1u, app.reaper.Count());
    app.Reaper();
    EXPECT_FALSE(request.reaperEntry.killed);
    app.UnregisterFromReaper(&request);
    EXPECT_EQ(0u, app.reaper.Count());
}

// A request inside a blocking call gets it cancelled by the pass that marks
// it; one marked before the call never starts it; the stop marks them all.
TEST_F(ReaperTest, APassCancelsTheBlockingCallOfTheRequestItMarks)
{
    TQueryApplication::SetQueryTimeout(1);
    TQueryThread waiting;
    TQueryThread idle;
    app.RegisterWithReaper(&waiting);
    app.RegisterWithReaper(&idle);
    int cancels = 0;
    {
        TRequestReaper::CancelScope call(&app.reaper, waiting.reaperEntry, [&cancels] { ++cancels; });
        ASSERT_TRUE(call.Armed());
        app.Reaper();
        EXPECT_EQ(0, cancels);  // not past its time yet
        clock.Advance(2);
        app.Reaper();
        EXPECT_EQ(1, cancels);
        EXPECT_TRUE(waiting.reaperEntry.killed);
    }
    // The hook went with its scope; a marked request starts no new call.
    const TRequestReaper::CancelScope late(&app.reaper, waiting.reaperEntry, [&cancels] { ++cancels; });
    EXPECT_FALSE(late.Armed());
    EXPECT_EQ(2u, app.reaper.KillAll());
    EXPECT_EQ(1, cancels);
    app.UnregisterFromReaper(&waiting);
    app.UnregisterFromReaper(&idle);
}

// Between passes, a request is marked at its own deadline and its blocking
// call cancelled; a request without a time-out never is.
TEST_F(ReaperTest, ARequestIsMarkedAtItsOwnDeadlineBetweenPasses)
{
    TQueryApplication::SetQueryTimeout(2);
    TQueryThread waiting;
    app.RegisterWithReaper(&waiting);
    TQueryApplication::SetQueryTimeout(0);
    TQueryThread unbounded;
    app.RegisterWithReaper(&unbounded);
    int cancels = 0;
    {
        TRequestReaper::CancelScope call(&app.reaper, waiting.reaperEntry, [&cancels] { ++cancels; });
        ASSERT_TRUE(call.Armed());
        clock.Advance(1);
        app.KillOverdueRequests();
        EXPECT_FALSE(waiting.reaperEntry.killed);
        clock.Advance(2);  // 2 * 960 ms more: past the 2,000 ms deadline
        app.KillOverdueRequests();
        EXPECT_TRUE(waiting.reaperEntry.killed);
        EXPECT_EQ(1, cancels);
        app.KillOverdueRequests();  // marked once
        EXPECT_EQ(1, cancels);
    }
    EXPECT_FALSE(unbounded.reaperEntry.killed);
    EXPECT_TRUE(waiting.reaperEntry.listed);  // unlinking stays with the pass
    app.UnregisterFromReaper(&waiting);
    app.UnregisterFromReaper(&unbounded);
}

}  // namespace
