#pragma once
// The process clock driven by a test, in variable-store seconds: store
// seconds are GetTicks() / 60 and GetTicks() is milliseconds >> 4, so a store
// second is 960 ms. Restores the real clock when it goes away.

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace testsupport {

class StoreClock {
public:
    explicit StoreClock(int64_t seconds)
    {
        Set(seconds);
        platform::SetClockSource(&Source);
    }
    ~StoreClock() { platform::SetClockSource(nullptr); }
    StoreClock(const StoreClock&) = delete;
    StoreClock& operator=(const StoreClock&) = delete;

    void Set(int64_t seconds) { Milliseconds() = seconds * 960; }
    void Advance(int64_t seconds) { Milliseconds() += seconds * 960; }

private:
    static std::atomic<int64_t>& Milliseconds()
    {
        static std::atomic<int64_t> milliseconds{0};
        return milliseconds;
    }
    static int64_t Source() { return Milliseconds().load(); }
};

}  // namespace testsupport
