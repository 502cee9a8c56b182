#pragma once
// TWin32Thread: a thread outside the global-lock scheme for work that must not
// bring the process down when it fails (the external-event executor of the
// data sources). Everything its work throws is caught at the top of the
// thread and written to the debug output (standard error); the thread then
// ends with exit code -1 and the process goes on. Hardware faults (a bad
// pointer, a division by zero) are not turned into exceptions on this
// platform: they end the process as in any other thread.
//
// The thread has a message queue (PostThreadMessage / PeekThreadMessage) that
// is open from Start until the thread ends.
//
// Terminate stops a running thread cooperatively: it raises the thread's stop
// signal and waits until the thread has ended at its next stop point (a
// SleepMilliseconds, a StopPoint; see threads/Threads.h). Work that never
// reaches one cannot be stopped, and Terminate then waits for it to return.
//
// A derived class whose Run uses its own members must stop the thread
// (Terminate) in its own destructor, before those members go.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include <pthread.h>

#include "base/SmallStrings.h"
#include "platform/MessageQueue.h"
#include "threads/Threads.h"

// A validity flag.
class TValidator {
public:
    void Invalidate() { valid_ = 0; }
    void Validate() { valid_ = 1; }
    std::uint32_t IsValid() const { return valid_; }
    virtual ~TValidator() = default;

protected:
    std::atomic<std::uint32_t> valid_{0};
};

// The security attributes that the thread is created with. The system's
// thread start takes none here; the record is kept as the class's data.
struct TSecurityAttr {
    std::uint32_t length = 12;
    void* securityDescriptor = nullptr;
    std::int32_t inheritHandle = 1;
};

// A failure of the system: a code, a text and a printf-style message.
class TExError {
public:
    TExError(std::int32_t code, const char* text, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    virtual ~TExError() = default;

    std::int32_t GetCode() const { return code_; }
    // Never null: an error without a text gives "".
    const char* GetText() const { return text_.GetString() ? text_.GetString() : ""; }
    const char* GetMessage() const { return message_.GetString() ? message_.GetString() : ""; }

protected:
    void FormatV(const char* format, va_list arguments);

    std::int32_t code_;
    TIString text_;
    TIString message_;
};

// A fault, with the fields of the system's exception record (all 0 when there
// is none).
class TExWin32Exception : public TExError {
public:
    explicit TExWin32Exception(std::uint32_t exceptionCode = 0, std::uint32_t exceptionFlags = 0,
                               std::uint32_t exceptionAddress = 0, std::uint32_t parameterCount = 0);

    std::uint32_t exceptionCode;
    std::uint32_t exceptionFlags;
    std::uint32_t exceptionAddress;
    std::uint32_t parameterCount;
};

class TWin32Thread : public TValidator, public TSecurityAttr {
public:
    // The work: its result is the thread's exit code.
    using TFunction = std::int32_t (*)(void* argument);

    static constexpr std::uint32_t kCreateSuspended = 4;
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr std::int32_t kWaitObject0 = 0;       // the thread has ended
    static constexpr std::int32_t kWaitTimeout = 0x102;   // it still runs
    static constexpr std::int32_t kStillActive = 259;     // exit code while it runs

    enum State : std::uint32_t { kNotRunning = 0, kSuspended = 1, kFinished = 2, kRunning = 3 };

    // Not running and not valid. Without a function the thread runs Run.
    explicit TWin32Thread(TFunction function = nullptr, void* argument = nullptr);
    // Terminate (-1).
    ~TWin32Thread() override;

    TWin32Thread(const TWin32Thread&) = delete;
    TWin32Thread& operator=(const TWin32Thread&) = delete;

    virtual std::int32_t Run();  // the base returns -1

    // Validates and starts the thread at normal priority: state 1 with
    // kCreateSuspended (it waits and runs nothing until terminated), else 3.
    // On failure the object is invalid. A thread that still runs is kept.
    TWin32Thread* Start(std::uint32_t creationFlags);
    // False when not valid. Stops a suspended or running thread (its exit code
    // becomes the given one), waits for its end, frees it, state 0, invalid.
    bool Terminate(std::int32_t exitCode);
    // Windows steps (-2 lowest .. 2 highest, 15 time-critical) map to nice
    // values 5 apart around the thread's start value; 1 on success, 0 without
    // a thread or when the system refuses.
    int SetPriority(int priority);
    // kWaitObject0 when the thread has ended within the time, kWaitTimeout
    // otherwise, -1 when there is no thread.
    std::int32_t Wait(std::uint32_t milliseconds);

    // Posting fails while the thread does not run or its queue is full.
    bool PostThreadMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // For the thread's own work: takes the oldest message, false when none.
    bool PeekThreadMessage(platform::ThreadMessage& out);

    // The exit code of the last thread, kStillActive while it runs; false when
    // none was started.
    bool GetExitCode(std::int32_t& exitCode) const;
    std::uint32_t GetState() const { return state_.load(); }
    // The system's id of the thread (0 when none).
    std::uint32_t GetThreadId() const { return threadId_; }

private:
    struct Control;
    static void* Entry(void* self);
    void StopThread(std::int32_t exitCode);

    pthread_t threadHandle_{};
    bool hasThread_ = false;
    std::uint32_t threadId_ = 0;
    TFunction function_;
    void* argument_;
    std::atomic<std::uint32_t> state_{kNotRunning};
    std::shared_ptr<Control> control_;
    platform::MessageQueue queue_;
};
