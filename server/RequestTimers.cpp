// The request's named timers.
#include <algorithm>

#include "server/QueryThread.h"

namespace {

using Timer = std::pair<CText, uint32_t>;

// The first timer whose name is not less than name (letter case ignored).
std::vector<Timer>::const_iterator FirstNotLess(const std::vector<Timer>& timers,
                                                const CText& name)
{
    // The binary search needs timers sorted by name under this same comparison; AddTimer and
    // SetTimer keep it so by inserting only at the place returned here.
    return std::lower_bound(timers.begin(), timers.end(), name,
                            [](const Timer& timer, const CText& wanted) {
                                return timer.first.IsLessNoCase(wanted);
                            });
}

}  // namespace

// The first tick for a name wins: after adding "a" at 100, adding "a" at 200 leaves 100. SetTimer
// overwrites instead.
void TQueryThread::AddTimer(const CText& name, uint32_t tick)
{
    const auto place = FirstNotLess(timers, name);
    if (place != timers.end() && place->first.IsEqualText(name))
        return;
    timers.insert(place, Timer(name, tick));
}

void TQueryThread::SetTimer(const CText& name, uint32_t tick)
{
    const auto place = FirstNotLess(timers, name);
    // The place is a const iterator, so the new tick is written through its index.
    if (place != timers.end() && place->first.IsEqualText(name))
        timers[static_cast<size_t>(place - timers.begin())].second = tick;
    else
        timers.insert(place, Timer(name, tick));
}

bool TQueryThread::GetTimer(const CText& name, uint32_t& tick) const
{
    const auto place = FirstNotLess(timers, name);
    // The end test must come first, since a name past the last timer, or an empty list, gives no
    // element to compare. On false, tick is left unchanged.
    if (place == timers.end() || !place->first.IsEqualText(name))
        return false;
    tick = place->second;
    return true;
}
