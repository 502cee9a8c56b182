/*
 * Runs work on its own pthread, keeps whatever it throws inside that thread, and lets other
 * threads wait for it, stop it and read its exit code. Start publishes a fresh Control block,
 * creates the thread and waits until Entry has filled in the system id. Entry runs the work and
 * records the end in that block under its mutex, where Wait, GetExitCode and StopThread look. A
 * thread that ended by itself still has to be joined, which the next Start or StopThread does.
 */
#include "threads/Win32Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Exceptions

TExError::TExError(std::int32_t code, const char* text, const char* format, ...) : code_(code)
{
    // With a null text, text_ stays unassigned and GetText gives "".
    if (text != nullptr) text_.Assign(text);
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
}

void TExError::FormatV(const char* format, va_list arguments)
{
    if (format == nullptr) {
        message_.Clear();
        return;
    }
    message_.FormatV(format, arguments);
}

// GetCode gives 0 for every fault; the fault's own code is in exceptionCode. The message passes
// through "%s" so that it is never read as a format.
TExWin32Exception::TExWin32Exception(std::uint32_t code, std::uint32_t flags, std::uint32_t address,
                                     std::uint32_t count)
    : TExError(0, "", "%s", "General Protection Fault"),
      exceptionCode(code),
      exceptionFlags(flags),
      exceptionAddress(address),
      parameterCount(count)
{
}

// ---------------------------------------------------------------------------
// TWin32Thread

namespace {

// The debug output: one write per report, so reports of threads do not mix.
void OutputDebugText(const char* text)
{
    const std::size_t length = std::strlen(text);
    ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

void ReportFault(const TExWin32Exception& fault)
{
    char line[512];
    // snprintf cuts an overlong message to fit the buffer. Code 0x10 prints as 0x00000010.
    std::snprintf(line, sizeof line, "%s -- Code: 0x%08x -- Flags: 0x%08x -- Address: 0x%08x\n",
                  fault.GetMessage(), fault.exceptionCode, fault.exceptionFlags,
                  fault.exceptionAddress);
    OutputDebugText(line);
}

constexpr int kNiceStep = 5;

}  // namespace

// Shared by the object and its thread.
struct TWin32Thread::Control {
    Mutex mutex;
    CondVar signal;
    bool idKnown GUARDED_BY(mutex) = false;
    pid_t systemId GUARDED_BY(mutex) = 0;
    int startNice GUARDED_BY(mutex) = 0;
    bool released GUARDED_BY(mutex) = false;  // may run its work (not suspended)
    // Set only while ended is false, so a thread that ended first keeps its own exit code.
    bool terminateRequested GUARDED_BY(mutex) = false;
    std::int32_t terminateCode GUARDED_BY(mutex) = -1;
    bool ended GUARDED_BY(mutex) = false;
    std::int32_t exitCode GUARDED_BY(mutex) = TWin32Thread::kStillActive;
    ThreadStopSignal stop;
};

TWin32Thread::TWin32Thread(TFunction function, void* argument) : function_(function), argument_(argument) {}

TWin32Thread::~TWin32Thread()
{
    Terminate(-1);
    StopThread(-1);  // in case the object was invalidated while its thread ran
}

std::int32_t TWin32Thread::Run()
{
    return -1;
}

void* TWin32Thread::Entry(void* argument)
{
    auto* self = static_cast<TWin32Thread*>(argument);
    // This second reference keeps the block alive for as long as the thread uses it.
    std::shared_ptr<Control> control = self->control_;
    {
        MutexLock hold(control->mutex);
        control->systemId = ::gettid();
        // getpriority may return -1 as a real nice value, so only errno tells a failure apart.
        errno = 0;
        control->startNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(control->systemId));
        if (errno != 0) control->startNice = 0;
        control->idKnown = true;
        control->signal.NotifyAll();
        while (!control->released && !control->terminateRequested) control->signal.Wait(hold);
        // No end of the work to wait for: the requested code becomes the exit code, and state_ is
        // left to Terminate.
        if (!control->released) {  // terminated while suspended: the work never runs
            self->queue_.Close();
            control->exitCode = control->terminateCode;
            control->ended = true;
            control->signal.NotifyAll();
            return nullptr;
        }
    }

    ThreadStopSignal::SetForCallingThread(&control->stop);
    std::int32_t exitCode = -1;
    try {
        // An object invalidated before this point skips its work and ends with -1.
        if (self->IsValid()) {
            exitCode = self->function_ != nullptr ? self->function_(self->argument_) : self->Run();
            self->state_.store(kFinished);
        }
    } catch (const TThreadStop&) {
        // Terminate asked for the end; its exit code counts (below).
    } catch (TExWin32Exception* fault) {
        if (fault != nullptr)
            ReportFault(*fault);
        else
            OutputDebugText("TExWin32Exception with no information\n");
        // A fault thrown as a pointer belongs to this handler; one caught by reference is freed by
        // the runtime.
        delete fault;
    } catch (const TExWin32Exception& fault) {
        ReportFault(fault);
    } catch (...) {
        OutputDebugText("Unhandled exception in TWin32Thread\n");
    }
    ThreadStopSignal::SetForCallingThread(nullptr);
    // Closed before ended is set, so whoever sees the end can no longer post.
    self->queue_.Close();
    MutexLock hold(control->mutex);
    // A stop request outranks the work's result: work that returns 7 after Terminate(5) still
    // exits with 5.
    control->exitCode = control->terminateRequested ? control->terminateCode : exitCode;
    control->ended = true;
    control->signal.NotifyAll();
    return nullptr;
}

TWin32Thread* TWin32Thread::Start(std::uint32_t creationFlags)
{
    if (hasThread_) {
        {
            MutexLock hold(control_->mutex);
            // The running thread is kept and creationFlags are ignored, so a suspended one stays
            // suspended.
            if (!control_->ended) return this;
        }
        ::pthread_join(threadHandle_, nullptr);
        hasThread_ = false;
        threadId_ = 0;
    }
    // Validity, control_, state and queue must be set before pthread_create, because Entry may use
    // them at once.
    Validate();
    const bool suspended = (creationFlags & kCreateSuspended) != 0;
    auto control = std::make_shared<Control>();
    {
        // Nobody else sees the block yet; the hold keeps the rule simple.
        MutexLock hold(control->mutex);
        control->released = !suspended;
    }
    control_ = control;
    state_.store(suspended ? kSuspended : kRunning);
    queue_.Open();
    if (::pthread_create(&threadHandle_, nullptr, Entry, this) != 0) {
        // Start returns this on failure too; callers tell by IsValid.
        Invalidate();
        state_.store(kNotRunning);
        queue_.Close();
        control_.reset();
        return this;
    }
    hasThread_ = true;
    {
        // A suspended thread also reports its id before it waits, so this wait ends for both kinds
        // of start.
        MutexLock hold(control->mutex);
        while (!control->idKnown) control->signal.Wait(hold);
        threadId_ = static_cast<std::uint32_t>(control->systemId);
    }
    SetPriority(0);
    return this;
}

void TWin32Thread::StopThread(std::int32_t exitCode)
{
    if (!hasThread_) return;
    {
        MutexLock hold(control_->mutex);
        if (!control_->ended) {
            control_->terminateRequested = true;
            control_->terminateCode = exitCode;
            // The signal wakes a thread still suspended in Entry; the stop signal reaches one
            // already at work. The mutex is released before the join, since Entry needs it to
            // record its end.
            control_->signal.NotifyAll();
            control_->stop.Raise();
        }
    }
    ::pthread_join(threadHandle_, nullptr);
    hasThread_ = false;
    threadId_ = 0;
    queue_.Close();
}

bool TWin32Thread::Terminate(std::int32_t exitCode)
{
    if (!IsValid()) return false;
    StopThread(exitCode);
    state_.store(kNotRunning);
    Invalidate();
    return true;
}

int TWin32Thread::SetPriority(int priority)
{
    if (!hasThread_) return 0;
    MutexLock hold(control_->mutex);
    if (control_->ended) return 0;
    // From a start value of 0, priority 2 gives nice -10, -2 gives 10, and 15 gives -75, clamped
    // to -20. Holding the mutex with ended false means the thread still exists, so the id is still
    // its own.
    const int nice = std::clamp(control_->startNice - kNiceStep * priority, -20, 19);
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(control_->systemId), nice) == 0 ? 1 : 0;
}

std::int32_t TWin32Thread::Wait(std::uint32_t milliseconds)
{
    if (!hasThread_) return -1;
    MutexLock hold(control_->mutex);
    if (milliseconds == kInfinite) {
        while (!control_->ended) control_->signal.Wait(hold);
        return kWaitObject0;
    }
    const CondVar::Clock::time_point deadline = CondVar::After(milliseconds);
    // The loop absorbs wake-ups for other changes, such as idKnown. The flag is read again after a
    // time-out, so an end that comes just then still counts.
    while (!control_->ended) {
        if (!control_->signal.WaitUntil(hold, deadline)) break;
    }
    return control_->ended ? kWaitObject0 : kWaitTimeout;
}

bool TWin32Thread::PostThreadMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    platform::ThreadMessage item;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    return queue_.Post(item);
}

bool TWin32Thread::PeekThreadMessage(platform::ThreadMessage& out)
{
    return queue_.Peek(out);
}

bool TWin32Thread::GetExitCode(std::int32_t& exitCode) const
{
    // Null before the first Start and after a failed one; Terminate keeps the block, so the code
    // stays readable.
    if (control_ == nullptr) return false;
    MutexLock hold(control_->mutex);
    exitCode = control_->exitCode;
    return true;
}
