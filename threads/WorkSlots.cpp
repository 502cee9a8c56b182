#include "threads/WorkSlots.h"

#include <sched.h>

#include <thread>

WorkSlots::WorkSlots(std::uint32_t limit) : limit_(limit > 0 ? limit : 1) {}

void WorkSlots::Take()
{
    MutexLock hold(mutex_);
    if (waiters_.empty() && inUse_ < limit_) {
        ++inUse_;
        return;
    }
    Waiter waiter;
    waiters_.push_back(&waiter);
    while (!waiter.granted)
        waiter.wake.Wait(hold);
}

void WorkSlots::Give()
{
    MutexLock hold(mutex_);
    // The slot passes to the first waiter as it is: the count stays.
    if (!waiters_.empty() && inUse_ <= limit_) {
        GrantFirst();
        return;
    }
    if (inUse_ > 0)
        --inUse_;
}

void WorkSlots::SetLimit(std::uint32_t limit)
{
    MutexLock hold(mutex_);
    limit_ = limit > 0 ? limit : 1;
    while (!waiters_.empty() && inUse_ < limit_) {
        ++inUse_;
        GrantFirst();
    }
}

void WorkSlots::GrantFirst()
{
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->granted = true;
    first->wake.NotifyOne();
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

std::uint32_t WorkSlots::Waiting() const
{
    MutexLock hold(mutex_);
    return static_cast<std::uint32_t>(waiters_.size());
}

std::uint32_t WorkSlots::ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        processors = CPU_COUNT(&set);
    if (processors <= 0)
        processors = static_cast<int>(std::thread::hardware_concurrency());
    return processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
}

WorkSlots& GetWorkSlots()
{
    // Never destroyed: workers the stop abandoned may still give slots back.
    static WorkSlots* slots = new WorkSlots(WorkSlots::ProcessorCount());
    return *slots;
}

namespace {

enum class SlotState : std::uint8_t { kNone, kHeld, kLent };
thread_local SlotState t_slot = SlotState::kNone;

}  // namespace

WorkSlotHold::WorkSlotHold()
{
    GetWorkSlots().Take();
    t_slot = SlotState::kHeld;
}

WorkSlotHold::~WorkSlotHold()
{
    Release();
}

void WorkSlotHold::Release()
{
    if (!held_)
        return;
    held_ = false;
    // A slot lent out for a wait was given back when it was lent.
    if (t_slot == SlotState::kHeld)
        GetWorkSlots().Give();
    t_slot = SlotState::kNone;
}

bool LendWorkSlot()
{
    if (t_slot != SlotState::kHeld)
        return false;
    t_slot = SlotState::kLent;
    GetWorkSlots().Give();
    return true;
}

void TakeBackWorkSlot()
{
    if (t_slot != SlotState::kLent)
        return;
    GetWorkSlots().Take();
    t_slot = SlotState::kHeld;
}
