/*
 * Hands out a limited number of slots in arrival order, with counts and queues under one mutex. A
 * thread that gets none parks on a record of its own in one of two queues; a grant marks that
 * record, so the woken thread does not compete for the slot. An offered slot stays counted until
 * its holder withdraws it or the front waiter finds it overdue. The per-thread state further down
 * records whether a slot is held, offered or lent, and so which of these calls are made. At
 * request ends a tuner weighs slot time against lock time and moves the limit.
 */
#include "threads/WorkSlots.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Clock.h"
#include "threads/Threads.h"

WorkSlots::WorkSlots(std::uint32_t limit) : limit_(limit > 0 ? limit : 1) {}

// The span since countedUntil_ is added at the old count, so this must come before the count
// changes. With two slots taken for 3 ms and a delta of -1, 6,000,000 is added and the count
// becomes 1.
void WorkSlots::AddInUse(std::int32_t delta)
{
    const std::int64_t now = platform::MonotonicNanoseconds();
    slotNanoseconds_ += static_cast<std::int64_t>(inUse_) * (now - countedUntil_);
    countedUntil_ = now;
    inUse_ = static_cast<std::uint32_t>(static_cast<std::int32_t>(inUse_) + delta);
}

std::int64_t WorkSlots::SlotNanoseconds() const
{
    MutexLock hold(mutex_);
    return slotNanoseconds_ +
           static_cast<std::int64_t>(inUse_) * (platform::MonotonicNanoseconds() - countedUntil_);
}

void WorkSlots::Take()
{
    MutexLock hold(mutex_);
    // Idle waiters are not looked at, since work in hand goes ahead of them; a newcomer must not
    // overtake those in waiters_.
    if (waiters_.empty() && inUse_ < limit_) {
        AddInUse(1);
        return;
    }
    Wait(hold, waiters_, nullptr);
}

bool WorkSlots::TakeIdle(const std::atomic<bool>* stop)
{
    MutexLock hold(mutex_);
    // Read under the mutex that WakeIdle takes: if the flag is set before WakeIdle is called, this
    // thread either sees it here or is already queued to be notified.
    if (stop != nullptr && stop->load())
        return false;
    if (waiters_.empty() && idleWaiters_.empty() && inUse_ < limit_) {
        AddInUse(1);
        return true;
    }
    return Wait(hold, idleWaiters_, stop);
}

void WorkSlots::WakeIdle()
{
    MutexLock hold(mutex_);
    for (Waiter* waiter : idleWaiters_)
        waiter->wake.NotifyOne();
}

bool WorkSlots::Wait(MutexLock& hold, std::deque<Waiter*>& queue, const std::atomic<bool>* stop)
{
    Waiter waiter;
    queue.push_back(&waiter);
    // The grant is tested before the stop flag, so a slot granted just as the stop comes goes to
    // the caller and is not lost. GrantFirst has then already taken the waiter out of the queue.
    while (!waiter.granted) {
        if (stop != nullptr && stop->load()) {
            // Not granted means still queued, so the find succeeds. The waiter is on this stack
            // and must leave the queue before the return.
            queue.erase(std::find(queue.begin(), queue.end(), &waiter));
            WakeFrontForOffers();
            return false;
        }
        if (offers_.empty() || Front() != &waiter) {
            waiter.wake.Wait(hold);
            continue;
        }
        // Only the time left is passed to CondVar's clock, so the two clocks need not share a
        // zero. An offer made at 5,000,000 is due at 6,000,000; at 5,400,000 the wait is 600,000
        // ns.
        const std::int64_t now = platform::MonotonicNanoseconds();
        const std::int64_t due = offers_.front()->since + kLendAfterNanoseconds;
        if (due - now <= 0)
            TakeOverdueOffers(now);
        else
            waiter.wake.WaitUntil(hold, CondVar::Clock::now() + std::chrono::nanoseconds(due - now));
    }
    return true;
}

WorkSlots::Waiter* WorkSlots::Front() const
{
    if (!waiters_.empty())
        return waiters_.front();
    return idleWaiters_.empty() ? nullptr : idleWaiters_.front();
}

void WorkSlots::WakeFrontForOffers()
{
    if (offers_.empty())
        return;
    if (Waiter* front = Front())
        front->wake.NotifyOne();
}

void WorkSlots::TakeOverdueOffers(std::int64_t now)
{
    // The oldest offer is in front, so the first one too young ends the loop. Each one taken
    // lowers the count, and GrantFreeSlots counts the slot again for its new holder, or grants
    // none while the count is still at a lowered limit.
    while (!offers_.empty() && now - offers_.front()->since >= kLendAfterNanoseconds) {
        offers_.front()->taken = true;
        offers_.pop_front();
        AddInUse(-1);
    }
    GrantFreeSlots();
}

void WorkSlots::MakeOffer(Offer& offer)
{
    MutexLock hold(mutex_);
    offer.since = platform::MonotonicNanoseconds();
    offer.taken = false;
    offers_.push_back(&offer);
    // The front waiter waited without a deadline while nothing was offered.
    if (offers_.size() == 1)
        WakeFrontForOffers();
}

bool WorkSlots::WithdrawOffer(Offer& offer)
{
    MutexLock hold(mutex_);
    // A taken offer has already left offers_; one not taken is still in it, so the find below
    // succeeds.
    if (offer.taken)
        return true;
    offers_.erase(std::find(offers_.begin(), offers_.end(), &offer));
    return false;
}

// Above a lowered limit the slot is dropped even when threads wait: with a limit of 2 and 3 in
// use, the count falls to 2 and nobody is woken.
void WorkSlots::Give()
{
    MutexLock hold(mutex_);
    // The slot passes to the first waiter as it is: the count stays.
    if (inUse_ <= limit_ && GrantNext())
        return;
    if (inUse_ > 0)
        AddInUse(-1);
}

void WorkSlots::GiveToWorkInHand()
{
    MutexLock hold(mutex_);
    if (inUse_ <= limit_ && !waiters_.empty()) {
        GrantFirst(waiters_);
        return;
    }
    if (inUse_ > 0)
        AddInUse(-1);
}

bool WorkSlots::KeepForNext(bool moreQueued)
{
    MutexLock hold(mutex_);
    if (inUse_ > limit_) {
        AddInUse(-1);  // the limit was lowered under the caller
        return false;
    }
    if (!waiters_.empty()) {
        GrantFirst(waiters_);
        return false;
    }
    // Requests wait while a slot is free: an idle worker comes in for them.
    if (moreQueued && inUse_ < limit_ && !idleWaiters_.empty()) {
        // The caller keeps its own slot; this is a further one, so it is counted before the grant.
        AddInUse(1);
        GrantFirst(idleWaiters_);
    }
    return true;
}

void WorkSlots::SetLimit(std::uint32_t limit)
{
    MutexLock hold(mutex_);
    limit_ = limit > 0 ? limit : 1;
    GrantFreeSlots();
}

void WorkSlots::GrantFreeSlots()
{
    while (inUse_ < limit_ && (!waiters_.empty() || !idleWaiters_.empty())) {
        AddInUse(1);
        GrantNext();
    }
}

void WorkSlots::GrantFirst(std::deque<Waiter*>& queue)
{
    Waiter* first = queue.front();
    queue.pop_front();
    first->granted = true;
    // Notified with the mutex held: the waiter lives on its thread's stack and can't leave Wait
    // until the mutex is free.
    first->wake.NotifyOne();
    WakeFrontForOffers();
}

bool WorkSlots::GrantNext()
{
    if (!waiters_.empty()) {
        GrantFirst(waiters_);
        return true;
    }
    if (!idleWaiters_.empty()) {
        GrantFirst(idleWaiters_);
        return true;
    }
    return false;
}

std::uint32_t WorkSlots::GetLimit() const
{
    MutexLock hold(mutex_);
    return limit_;
}

std::uint32_t WorkSlots::InUse() const
{
    MutexLock hold(mutex_);
    return inUse_;
}

bool WorkSlots::HasFreeSlot() const
{
    MutexLock hold(mutex_);
    return inUse_ < limit_;
}

std::uint32_t WorkSlots::Waiting() const
{
    MutexLock hold(mutex_);
    return static_cast<std::uint32_t>(waiters_.size() + idleWaiters_.size());
}

std::uint32_t WorkSlots::ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        processors = CPU_COUNT(&set);
    // Also reached when the affinity call fails; hardware_concurrency may itself answer 0, which
    // the return turns into 1.
    if (processors <= 0)
        processors = static_cast<int>(std::thread::hardware_concurrency());
    return processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
}

WorkSlots& GetWorkSlots()
{
    // Never destroyed: workers the stop abandoned may still give slots back.
    static WorkSlots* slots = new WorkSlots(WorkerProcessorCount());
    return *slots;
}

WorkSlotTuner::WorkSlotTuner(std::uint32_t processors) : processors_(processors > 0 ? processors : 1) {}

std::uint32_t WorkSlotTuner::Target(std::int64_t slotTime, std::int64_t lockHeld,
                                    std::int64_t lockWaited) const
{
    const std::uint32_t lowest = std::min<std::uint32_t>(2, processors_);
    if (lockHeld <= 0)
        return processors_;
    // With 120 ms of slot time, 30 ms of lock waits and 40 ms held, this is 90 / 40 = 2.25, which
    // rounds to 2. Waits above the slot time count as no work, not as a negative figure.
    const double needed =
        static_cast<double>(std::max<std::int64_t>(slotTime - lockWaited, 0)) / static_cast<double>(lockHeld);
    if (!(needed < static_cast<double>(processors_)))
        return processors_;
    return std::max(lowest, static_cast<std::uint32_t>(std::lround(needed)));
}

std::uint32_t WorkSlotTuner::Observe(const Sample& sample, std::uint32_t current)
{
    // The first sample only opens a window, as the totals mean something only as differences.
    if (!started_) {
        started_ = true;
        windowStart_ = sample;
        return current;
    }
    if (sample.now - windowStart_.now < kWindowNanoseconds)
        return current;
    const std::uint32_t target = Target(sample.slotTime - windowStart_.slotTime,
                                        sample.lockHeld - windowStart_.lockHeld,
                                        sample.lockWaited - windowStart_.lockWaited);
    windowStart_ = sample;
    if (target > current)
        return current + 1;
    if (target < current)
        return current - 1;
    return current;
}

namespace {

Mutex g_tunerMutex;
WorkSlotTuner* g_tuner GUARDED_BY(g_tunerMutex) = nullptr;
// When the current window of the process's tuner is complete (monotonic
// nanoseconds), read without the mutex so that most request ends cost one
// clock read.
std::atomic<std::int64_t> g_nextTuning{0};
// The processors the workers may use as set (SetWorkerProcessorCount); 0
// while not set: every processor.
std::atomic<std::uint32_t> g_workerProcessors{0};

void Tune(std::int64_t now) REQUIRES(g_tunerMutex)
{
    if (g_tuner == nullptr)
        // Made again only when the processors are set anew.
        g_tuner = new WorkSlotTuner(WorkerProcessorCount());
    WorkSlots& slots = GetWorkSlots();
    const TMutex::HoldTotals lock = GetGlobalLock().GetHoldTotals();
    WorkSlotTuner::Sample sample;
    sample.now = now;
    sample.slotTime = slots.SlotNanoseconds();
    sample.lockHeld = lock.nanoseconds;
    sample.lockWaited = lock.waitNanoseconds;
    const std::uint32_t current = slots.GetLimit();
    const std::uint32_t next = g_tuner->Observe(sample, current);
    if (next != current)
        slots.SetLimit(next);
    g_nextTuning.store(now + WorkSlotTuner::kWindowNanoseconds, std::memory_order_relaxed);
}

}  // namespace

std::uint32_t WorkerProcessorCount()
{
    const std::uint32_t set = g_workerProcessors.load(std::memory_order_relaxed);
    return set != 0 ? set : WorkSlots::ProcessorCount();
}

void SetWorkerProcessorCount(std::uint32_t processors)
{
    processors = std::max<std::uint32_t>(processors, 1);
    // Stored before GetWorkSlots is called, because a first call there builds the slots from this
    // figure.
    g_workerProcessors.store(processors, std::memory_order_relaxed);
    GetWorkSlots().SetLimit(processors);
    MutexLock hold(g_tunerMutex);
    // Made again, with the new bound, at the next tuning.
    delete g_tuner;
    g_tuner = nullptr;
}

void TuneWorkSlots()
{
    const std::int64_t now = platform::MonotonicNanoseconds();
    if (now < g_nextTuning.load(std::memory_order_relaxed))
        return;
    // A request's end never waits here: if another thread is tuning, its result serves for this
    // one too.
    if (!g_tunerMutex.TryLock())
        return;
    Tune(now);
    g_tunerMutex.Unlock();
}

namespace {

// kOffered means the slot is still counted for this thread unless a waiter took it; kLent means it
// was given up and has to be taken anew.
enum class SlotState : std::uint8_t { kNone, kHeld, kOffered, kLent };
thread_local SlotState t_slot = SlotState::kNone;
// The thread's offer while t_slot is kOffered: only the outermost gap
// offers, so one is enough.
thread_local WorkSlots::Offer t_offer;

// Ends the thread's offer: true when the thread still holds its slot.
bool KeptFromOffer()
{
    return !GetWorkSlots().WithdrawOffer(t_offer);
}

}  // namespace

WorkerSlot::~WorkerSlot()
{
    // A slot still lent out was given back when it was lent.
    if (t_slot == SlotState::kHeld || (t_slot == SlotState::kOffered && KeptFromOffer()))
        GetWorkSlots().Give();
    t_slot = SlotState::kNone;
}

bool WorkerSlot::Held() const
{
    return t_slot != SlotState::kNone;
}

bool WorkerSlot::TakeIdle(const std::atomic<bool>* stop)
{
    if (!GetWorkSlots().TakeIdle(stop))
        return false;
    t_slot = SlotState::kHeld;
    return true;
}

void WorkerSlot::Take()
{
    GetWorkSlots().Take();
    t_slot = SlotState::kHeld;
}

void WorkerSlot::GiveToWorkInHand()
{
    if (t_slot == SlotState::kHeld)
        GetWorkSlots().GiveToWorkInHand();
    t_slot = SlotState::kNone;
}

void WorkerSlot::EndOfRequest(bool moreQueued)
{
    // Tuning comes first, so that a limit it lowers is already seen by KeepForNext.
    TuneWorkSlots();
    if (t_slot == SlotState::kLent || (t_slot == SlotState::kHeld && !GetWorkSlots().KeepForNext(moreQueued)))
        t_slot = SlotState::kNone;
}

bool LendWorkSlot()
{
    if (t_slot != SlotState::kHeld && t_slot != SlotState::kOffered)
        return false;
    // If a waiter took the offer, the count was lowered then, and a second Give would free a slot
    // that belongs to another thread.
    const bool held = t_slot == SlotState::kHeld || KeptFromOffer();
    t_slot = SlotState::kLent;
    if (held)
        GetWorkSlots().Give();
    return true;
}

bool OfferWorkSlot()
{
    if (t_slot != SlotState::kHeld)
        return false;
    t_slot = SlotState::kOffered;
    GetWorkSlots().MakeOffer(t_offer);
    return true;
}

void TakeBackWorkSlot()
{
    // A withdrawn offer keeps the slot without queueing. If it was taken, t_slot is still
    // kOffered, so the next test lets the thread through to Take.
    if (t_slot == SlotState::kOffered && KeptFromOffer()) {
        t_slot = SlotState::kHeld;
        return;
    }
    if (t_slot != SlotState::kLent && t_slot != SlotState::kOffered)
        return;
    GetWorkSlots().Take();
    t_slot = SlotState::kHeld;
}
