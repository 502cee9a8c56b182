#pragma once
// A plain mutex, its scoped hold and a condition variable, carrying clang's
// thread-safety attributes so that state marked GUARDED_BY(mutex) is checked
// at compile time (std::mutex carries none in libstdc++).
//
// Waits take the scoped hold and return with the mutex held again. They have
// no predicate form on purpose: the analysis checks a lambda apart from the
// function that holds the mutex, so a predicate reading guarded state would
// be reported. Callers loop on their condition instead:
//
//     MutexLock hold(mutex_);
//     while (!ready_) wake_.Wait(hold);
//
// The process-wide lock is TMutex (threads/Threads.h): recursive and fair.
// These are for short, local critical sections.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/ThreadAnnotations.h"

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    // Takes the mutex only when it is free at once.
    bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds the mutex from construction to destruction; Unlock and Lock give it
// up for a while and take it back (the destructor releases it only if held).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : hold_(mutex.mutex_) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { hold_.unlock(); }
    void Lock() ACQUIRE() { hold_.lock(); }

private:
    friend class CondVar;
    std::unique_lock<std::mutex> hold_;
};

class CondVar {
public:
    using Clock = std::chrono::steady_clock;

    // Waits until notified, or woken spuriously.
    void Wait(MutexLock& hold) { wake_.wait(hold.hold_); }
    // As Wait, but gives up at the deadline; false once it has passed.
    bool WaitUntil(MutexLock& hold, Clock::time_point deadline)
    {
        return wake_.wait_until(hold.hold_, deadline) == std::cv_status::no_timeout;
    }
    // The deadline that lies the given milliseconds ahead.
    static Clock::time_point After(std::uint32_t milliseconds)
    {
        return Clock::now() + std::chrono::milliseconds(milliseconds);
    }

    void NotifyOne() { wake_.notify_one(); }
    void NotifyAll() { wake_.notify_all(); }

private:
    std::condition_variable wake_;
};
