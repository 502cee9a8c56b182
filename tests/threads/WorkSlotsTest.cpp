#include "threads/WorkSlots.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/SpinUntil.h"
#include "threads/Threads.h"

namespace {

using testsupport::SpinUntil;

TEST(WorkSlots, NeverMoreHoldersThanSlotsWhileManyThreadsTakeAndGive)
{
    WorkSlots slots(3);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                slots.Take();
                const int now = holding.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                rounds.fetch_add(1);
                holding.fetch_sub(1);
                slots.Give();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rounds.load(), 8 * 300);
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(slots.InUse(), 0u);
    EXPECT_EQ(slots.Waiting(), 0u);
}

// A slot given back goes to the longest waiter, also when the giver asks
// again at once; a raised limit lets waiters in without a give.
TEST(WorkSlots, ServedInArrivalOrderAndRaisingTheLimitLetsWaitersIn)
{
    WorkSlots slots(1);
    slots.Take();
    std::vector<int> order;
    std::atomic<int> entered{0};
    std::vector<std::thread> waiters;
    for (int i = 1; i <= 3; ++i) {
        waiters.emplace_back([&, i] {
            slots.Take();
            order.push_back(i);  // one holder at a time: the slot orders it
            entered.fetch_add(1);
            slots.Give();
        });
        ASSERT_TRUE(SpinUntil([&] { return slots.Waiting() == static_cast<std::uint32_t>(i); }));
    }
    slots.Give();
    slots.Take();  // behind the three
    EXPECT_EQ(entered.load(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (std::thread& waiter : waiters)
        waiter.join();

    std::atomic<int> inside{0};
    std::vector<std::thread> more;
    for (int i = 0; i < 2; ++i)
        more.emplace_back([&] {
            slots.Take();
            inside.fetch_add(1);
        });
    ASSERT_TRUE(SpinUntil([&] { return slots.Waiting() == 2; }));
    slots.SetLimit(3);
    ASSERT_TRUE(SpinUntil([&] { return inside.load() == 2; }));
    EXPECT_EQ(slots.InUse(), 3u);
    for (std::thread& thread : more)
        thread.join();
}

// Idle workers (no request in hand) come after work in hand: a slot given
// back, or kept at a request's end, never goes to an idle one while work in
// hand waits; a worker that finds requests still queued keeps its slot and
// lets an idle one in on a free slot; a stop ends the idle waits.
TEST(WorkSlots, IdleWorkersWaitBehindWorkInHandAndForFreeSlotsWithQueuedWork)
{
    WorkSlots slots(2);
    slots.Take();
    slots.Take();
    std::atomic<bool> stop{false};
    std::atomic<int> idleIn{0};
    std::atomic<int> idleOut{0};
    std::vector<std::thread> idle;
    for (int i = 0; i < 2; ++i)
        idle.emplace_back([&] {
            if (slots.TakeIdle(&stop))
                idleIn.fetch_add(1);
            else
                idleOut.fetch_add(1);
        });
    ASSERT_TRUE(SpinUntil([&] { return slots.Waiting() == 2; }));
    std::atomic<bool> workIn{false};
    std::thread work([&] {
        slots.Take();
        workIn = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return slots.Waiting() == 3; }));

    // The end of a request hands the slot to the work in hand.
    EXPECT_FALSE(slots.KeepForNext(false));
    ASSERT_TRUE(SpinUntil([&] { return workIn.load(); }));
    work.join();
    EXPECT_EQ(idleIn.load(), 0);
    // With only idle waiters the slot is kept, and nobody is let in.
    EXPECT_TRUE(slots.KeepForNext(false));
    // Given back with no request found: the idle ones wait on, the slot free.
    slots.GiveToWorkInHand();
    EXPECT_EQ(slots.InUse(), 1u);
    EXPECT_EQ(idleIn.load(), 0);
    // Requests queued: the holder keeps its slot and one idle worker takes
    // the free one.
    EXPECT_TRUE(slots.KeepForNext(true));
    ASSERT_TRUE(SpinUntil([&] { return idleIn.load() == 1; }));
    EXPECT_EQ(slots.InUse(), 2u);
    // A stop ends the last idle wait without a slot.
    stop = true;
    slots.WakeIdle();
    for (std::thread& thread : idle)
        thread.join();
    EXPECT_EQ(idleOut.load(), 1);
    EXPECT_FALSE(slots.TakeIdle(&stop));
    EXPECT_EQ(slots.InUse(), 2u);
    EXPECT_EQ(slots.Waiting(), 0u);
}

// An offered slot stays with its holder unless a thread waits for one, and
// goes to that waiter (with work in hand or idle, also one that waited
// before the offer) only once the offer has stood its time; the holder then
// finds it taken and must take a slot anew.
TEST(WorkSlots, AnOfferedSlotGoesToAWaiterOnlyOnceTheOfferHasStood)
{
    WorkSlots slots(1);
    slots.Take();
    WorkSlots::Offer offer;
    slots.MakeOffer(offer);
    EXPECT_FALSE(slots.WithdrawOffer(offer));
    EXPECT_EQ(slots.InUse(), 1u);

    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle waiter" : "waiter with work in hand");
        std::atomic<std::int64_t> tookAt{0};
        std::thread waiter([&] {
            if (!idle)
                slots.Take();
            else if (!slots.TakeIdle(nullptr))
                return;
            tookAt = platform::MonotonicNanoseconds();
        });
        ASSERT_TRUE(SpinUntil([&] { return slots.Waiting() == 1; }));
        slots.MakeOffer(offer);
        const std::int64_t offeredAt = offer.since;
        waiter.join();
        EXPECT_GE(tookAt.load() - offeredAt, WorkSlots::kLendAfterNanoseconds);
        EXPECT_TRUE(slots.WithdrawOffer(offer));
        EXPECT_EQ(slots.InUse(), 1u);
        EXPECT_EQ(slots.Waiting(), 0u);
        slots.Give();  // the waiter's, which it took with it
        slots.Take();
    }
    slots.Give();
    EXPECT_EQ(slots.InUse(), 0u);
}

// The time in use is the count of slots taken integrated over the clock:
// between two readings it lies within count x the time between them.
TEST(WorkSlots, SlotTimeIntegratesTheSlotsInUse)
{
    WorkSlots slots(3);
    const auto elapsedBetween = [&](auto&& step) {
        const std::int64_t before = platform::MonotonicNanoseconds();
        const std::int64_t from = slots.SlotNanoseconds();
        step();
        const std::int64_t to = slots.SlotNanoseconds();
        return std::pair{to - from, platform::MonotonicNanoseconds() - before};
    };
    const auto wait = [] {
        const std::int64_t until = platform::MonotonicNanoseconds() + 2'000'000;
        while (platform::MonotonicNanoseconds() < until) {
        }
    };
    // None taken: no time.
    EXPECT_EQ(elapsedBetween(wait).first, 0);
    slots.Take();
    slots.Take();
    const auto [two, within] = elapsedBetween(wait);
    EXPECT_GE(two, 2 * 2'000'000);
    EXPECT_LE(two, 2 * within);
    // Given back: the time stops growing, and what was counted stays.
    slots.Give();
    slots.Give();
    const std::int64_t counted = slots.SlotNanoseconds();
    EXPECT_GE(counted, two);
    wait();
    EXPECT_EQ(slots.SlotNanoseconds(), counted);
}

// The figure for a window: one lock holder plus enough requests to cover
// the work beside the lock, (slot time - lock waits) / lock held, rounded,
// never below two nor above the processors.
TEST(WorkSlotTuner, TargetFollowsTheWorkBesideTheLock)
{
    struct Case {
        const char* what;
        std::uint32_t processors;
        std::int64_t slotTime, lockHeld, lockWaited;
        std::uint32_t target;
    };
    // Per 100 units of a window's time.
    const Case cases[] = {
        {"page built under the lock: 3 slots busy, lock held 79, waited for 140", 4, 300, 79, 140, 2},
        {"statements beside the lock: held 54, waited for 76", 4, 400, 54, 76, 4},
        {"more wanted than there are processors", 8, 800, 50, 100, 8},
        {"five of eight", 8, 600, 100, 70, 5},
        {"no lock use at all", 4, 300, 0, 0, 4},
        {"waits above the slot time (other threads waited)", 4, 100, 50, 150, 2},
        {"nothing at work", 4, 0, 10, 0, 2},
        {"one processor", 1, 300, 79, 140, 1},
        {"two processors, lock-bound", 2, 200, 90, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkSlotTuner tuner(c.processors);
        EXPECT_EQ(tuner.Target(c.slotTime, c.lockHeld, c.lockWaited), c.target);
    }
}

// The limit moves one slot per complete window, from the window's own
// differences; samples inside a window change nothing.
TEST(WorkSlotTuner, TheLimitStepsOncePerWindow)
{
    constexpr std::int64_t w = WorkSlotTuner::kWindowNanoseconds;
    WorkSlotTuner tuner(4);
    // Lock-bound windows: 3 slots busy, the lock held 80% and waited for 140%.
    const auto lockBound = [](std::int64_t at) {
        WorkSlotTuner::Sample s;
        s.now = at;
        s.slotTime = 3 * at;
        s.lockHeld = at * 8 / 10;
        s.lockWaited = at * 14 / 10;
        return s;
    };
    std::uint32_t limit = 4;
    limit = tuner.Observe(lockBound(0), limit);  // starts the window
    EXPECT_EQ(limit, 4u);
    limit = tuner.Observe(lockBound(w / 2), limit);
    EXPECT_EQ(limit, 4u);
    limit = tuner.Observe(lockBound(w), limit);
    EXPECT_EQ(limit, 3u);
    limit = tuner.Observe(lockBound(2 * w), limit);
    EXPECT_EQ(limit, 2u);
    limit = tuner.Observe(lockBound(3 * w), limit);
    EXPECT_EQ(limit, 2u);
    // Then the work moves beside the lock: the lock is held a tenth of the
    // time, with no waits, and the limit climbs back, one slot a window.
    WorkSlotTuner::Sample s = lockBound(3 * w);
    for (std::uint32_t expected : {3u, 4u, 4u}) {
        s.now += w;
        s.slotTime += 2 * w;
        s.lockHeld += w / 10;
        limit = tuner.Observe(s, limit);
        EXPECT_EQ(limit, expected);
    }
}

// Processors set aside for other busy threads: the slot limit drops at once,
// and the tuner, which would ask for every processor after windows without
// lock use, stays within what is left.
TEST(WorkSlots, ProcessorsSetAsideBoundTheSlotsAndTheTuner)
{
    SetWorkerProcessorCount(0);
    EXPECT_EQ(WorkerProcessorCount(), 1u);
    EXPECT_EQ(GetWorkSlots().GetLimit(), 1u);
    const std::int64_t end = platform::MonotonicNanoseconds() + 3 * WorkSlotTuner::kWindowNanoseconds;
    ASSERT_TRUE(SpinUntil([&] {
        TuneWorkSlots();
        return platform::MonotonicNanoseconds() > end;
    }));
    EXPECT_EQ(GetWorkSlots().GetLimit(), 1u);
    SetWorkerProcessorCount(WorkSlots::ProcessorCount());
    EXPECT_EQ(GetWorkSlots().GetLimit(), WorkSlots::ProcessorCount());
}

// Sets the workers' slots to one for a test and back afterwards.
class OneWorkSlot : public ::testing::Test {
protected:
    void SetUp() override { GetWorkSlots().SetLimit(1); }
    void TearDown() override { GetWorkSlots().SetLimit(WorkSlots::ProcessorCount()); }
};

// A worker holding the only slot and the global lock waits in each kind of
// gap; whether a second worker starts meanwhile, and that the first has its
// slot and its lock back afterwards.
TEST_F(OneWorkSlot, GapsOfTheGlobalLockLendTheSlotOutAndTakeItBack)
{
    struct Case {
        const char* gap;
        bool lends;
    };
    const Case cases[] = {{"GlobalLockGap", true},   {"Sleep", true},
                          {"LeaveGlobalLock", true}, {"Yield", true},
                          {"KeepWorkSlot", false},   {"no-yield flag", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        TThread self;
        const std::string gap = c.gap;
        std::optional<WorkerSlot> slot;
        slot.emplace();
        slot->Take();
        AcquireGlobalLock();
        std::atomic<bool> started{false};
        std::thread second([&] {
            WorkerSlot other;
            other.Take();
            started.store(true);
            self.Wake();
        });
        ASSERT_TRUE(SpinUntil([] { return GetWorkSlots().Waiting() == 1; }));

        if (gap == "GlobalLockGap") {
            GlobalLockGap open;
            EXPECT_TRUE(SpinUntil([&] { return started.load(); }));
        } else if (gap == "Sleep") {
            // Ended by the second worker's wake-up; the hour is never slept.
            self.Sleep(60 * 3600);
            EXPECT_TRUE(started.load());
        } else if (gap == "LeaveGlobalLock") {
            self.LeaveGlobalLock();
            EXPECT_TRUE(SpinUntil([&] { return started.load(); }));
            self.EnterGlobalLock();
        } else if (gap == "Yield") {
            // The slot goes to the waiter, and comes back once it is done.
            self.Yield(0);
            EXPECT_TRUE(started.load());
        } else if (gap == "KeepWorkSlot") {
            GlobalLockGap open(GlobalLockGap::kKeepWorkSlot);
            EXPECT_EQ(GetWorkSlots().Waiting(), 1u);
        } else {
            TThread::SetNoYield(true);
            {
                GlobalLockGap open;
                EXPECT_EQ(GetWorkSlots().Waiting(), 1u);
            }
            TThread::SetNoYield(false);
        }
        EXPECT_EQ(GetGlobalLock().HoldCount(), 1u);
        EXPECT_EQ(started.load(), c.lends);
        EXPECT_EQ(GetWorkSlots().InUse(), 1u);

        ReleaseGlobalLock();
        slot.reset();
        second.join();
        EXPECT_TRUE(started.load());
        EXPECT_EQ(GetWorkSlots().InUse(), 0u);
    }
}

// A worker whose slot is on offer (a gap of the lock) and that then waits
// on its client lends the slot out at once; taking it back ends both.
TEST_F(OneWorkSlot, LendingASlotOnOfferGivesItAtOnce)
{
    std::optional<WorkerSlot> slot;
    slot.emplace();
    slot->Take();
    std::atomic<bool> second{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        WorkerSlot own;
        own.Take();
        second = true;
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(SpinUntil([] { return GetWorkSlots().Waiting() == 1; }));
    ASSERT_TRUE(OfferWorkSlot());
    EXPECT_FALSE(OfferWorkSlot());  // only the outermost gap offers
    ASSERT_TRUE(LendWorkSlot());
    // Given under the slots' mutex: the waiter holds it already.
    EXPECT_EQ(GetWorkSlots().Waiting(), 0u);
    EXPECT_EQ(GetWorkSlots().InUse(), 1u);
    release = true;
    TakeBackWorkSlot();
    ASSERT_TRUE(second.load());
    other.join();
    TakeBackWorkSlot();  // the outer gap's: nothing more to take
    EXPECT_TRUE(slot->Held());
    EXPECT_EQ(GetWorkSlots().InUse(), 1u);
    slot.reset();
    EXPECT_EQ(GetWorkSlots().InUse(), 0u);
}

}  // namespace
