#pragma once
// Waits for a condition that another thread brings about, without sleeping:
// false after 30 seconds, so that a hung test fails instead of blocking the
// run.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool SpinUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace testsupport
