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
// These are for short, local critical sections: a thread that finds the
// mutex taken spins a little before it sleeps (glibc's adaptive mutex),
// since the holder is about to let it go, and every sleep costs the
// holder a wake-up when it does.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/ThreadAnnotations.h"

class CAPABILITY("mutex") Mutex {
public:
    // Made at compile time and never torn down, as std::mutex is: a mutex
    // of static storage works before its file's initializers have run and
    // while others' destructors run at exit.
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void Unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }
    // Takes the mutex only when it is free at once.
    bool TryLock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }

private:
    friend class CondVar;
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

// Holds the mutex from construction to destruction; Unlock and Lock give it
// up for a while and take it back (the destructor releases it only if held).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (held_)
            mutex_.Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        held_ = false;
        mutex_.Unlock();
    }
    void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS
    {
        mutex_.Lock();
        held_ = true;
    }

private:
    friend class CondVar;
    Mutex& mutex_;
    bool held_ = true;
};

class CondVar {
public:
    // Deadlines are read on the monotonic clock (steady_clock's).
    using Clock = std::chrono::steady_clock;

    CondVar() = default;
    ~CondVar() { pthread_cond_destroy(&wake_); }
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Waits until notified, or woken spuriously.
    void Wait(MutexLock& hold) { pthread_cond_wait(&wake_, &hold.mutex_.mutex_); }
    // As Wait, but gives up at the deadline; false once it has passed.
    bool WaitUntil(MutexLock& hold, Clock::time_point deadline)
    {
        const int64_t nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        timespec until{};
        until.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        if (nanoseconds > 0)
            pthread_cond_clockwait(&wake_, &hold.mutex_.mutex_, CLOCK_MONOTONIC, &until);
        return Clock::now() < deadline;
    }
    // The deadline that lies the given milliseconds ahead.
    static Clock::time_point After(std::uint32_t milliseconds)
    {
        return Clock::now() + std::chrono::milliseconds(milliseconds);
    }

    void NotifyOne() { pthread_cond_signal(&wake_); }
    void NotifyAll() { pthread_cond_broadcast(&wake_); }

private:
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
};
