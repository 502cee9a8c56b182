/*
 * Drives a thread object through starting, waiting, reading the exit code, terminating and
 * starting again, on real threads. The fixture tests assign a callable to a member, and the
 * started thread reaches it through a file-wide pointer, so the callable must be set before the
 * start and stay unchanged until the thread has ended. Other tests use an object without a work
 * function, or a subclass that serves a message queue. Plain data written by a thread is read back
 * after a wait has returned.
 */
#include "threads/Win32Thread.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Work that runs whatever the test gives it.
std::function<std::int32_t()>* g_work = nullptr;

// Looks g_work up on the new thread, so the pointer must still be set when the thread gets here,
// not just when it is created.
std::int32_t RunWork(void*)
{
    return (*g_work)();
}

// Thread objects are locals of the test bodies, so their destructors stop the threads before
// TearDown clears the pointer and before work_ goes away.
class Win32ThreadWork : public ::testing::Test {
protected:
    void SetUp() override { g_work = &work_; }
    void TearDown() override { g_work = nullptr; }

    std::function<std::int32_t()> work_;
};

TEST_F(Win32ThreadWork, ExceptionsAreReportedAndEndOnlyTheThread)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        // The whole expected stderr text. Numbers are padded to eight hex digits, so address
        // 0x1234 is reported as 0x00001234.
        const char* report;
    } cases[] = {
        {"fault pointer", [] { throw new TExWin32Exception(0xC0000005u, 0, 0x1234, 2); },
         "General Protection Fault -- Code: 0xc0000005 -- Flags: 0x00000000 -- Address: 0x00001234\n"},
        {"fault object", [] { throw TExWin32Exception(0xC0000094u, 1, 0xABCDEF01u); },
         "General Protection Fault -- Code: 0xc0000094 -- Flags: 0x00000001 -- Address: 0xabcdef01\n"},
        {"null fault", [] { throw static_cast<TExWin32Exception*>(nullptr); },
         "TExWin32Exception with no information\n"},
        {"standard exception", [] { throw std::runtime_error("boom"); },
         "Unhandled exception in TWin32Thread\n"},
        {"system error", [] { throw TExError(5, "text", "failed %d", 5); },
         "Unhandled exception in TWin32Thread\n"},
        {"integer", [] { throw 1; }, "Unhandled exception in TWin32Thread\n"},
    };
    TWin32Thread thread(RunWork, nullptr);
    for (const Case& c : cases) {
        bool returned = false;
        work_ = [&] {
            c.raise();
            returned = true;
            return 0;
        };
        // Capturing starts before the thread does, since it may write its report at once, and ends
        // after the wait, when the report is complete.
        testing::internal::CaptureStderr();
        thread.Start(0);
        const std::int32_t waited = thread.Wait(TWin32Thread::kInfinite);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(waited, TWin32Thread::kWaitObject0) << c.what;
        EXPECT_EQ(output, c.report) << c.what;
        EXPECT_FALSE(returned);
        std::int32_t exitCode = 0;
        EXPECT_TRUE(thread.GetExitCode(exitCode));
        EXPECT_EQ(exitCode, -1) << c.what;
        EXPECT_EQ(thread.GetState(), TWin32Thread::kRunning) << c.what;  // never marked finished
        // Puts the state back from kRunning to kNotRunning, so each case starts the shared object
        // from the same state.
        EXPECT_TRUE(thread.Terminate(0)) << c.what;
        EXPECT_EQ(thread.GetState(), TWin32Thread::kNotRunning);
    }

    // The same object runs sound work afterwards.
    work_ = [] { return 42; };
    thread.Start(0);
    EXPECT_EQ(thread.Wait(TWin32Thread::kInfinite), TWin32Thread::kWaitObject0);
    std::int32_t exitCode = 0;
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, 42);
    EXPECT_EQ(thread.GetState(), TWin32Thread::kFinished);
}

TEST(Win32Thread, ErrorMessagesAreFormatted)
{
    // Code and text are kept as given; the message is built printf-style from the remaining
    // arguments.
    TExError error(-3, "Open", "cannot open %s (%d)", "file.ini", 2);
    EXPECT_EQ(error.GetCode(), -3);
    EXPECT_STREQ(error.GetText(), "Open");
    EXPECT_STREQ(error.GetMessage(), "cannot open file.ini (2)");
    TExWin32Exception fault;
    EXPECT_EQ(fault.GetCode(), 0);
    EXPECT_STREQ(fault.GetMessage(), "General Protection Fault");
    EXPECT_EQ(fault.exceptionCode, 0u);
    EXPECT_EQ(fault.parameterCount, 0u);
}

TEST_F(Win32ThreadWork, SuspendedStartRunsNothingUntilTerminated)
{
    std::atomic<bool> ran{false};
    work_ = [&] {
        ran.store(true);
        return 0;
    };
    TWin32Thread thread(RunWork, nullptr);
    thread.Start(TWin32Thread::kCreateSuspended);
    EXPECT_TRUE(thread.IsValid());
    EXPECT_EQ(thread.GetState(), TWin32Thread::kSuspended);
    EXPECT_NE(thread.GetThreadId(), 0u);
    // A zero timeout polls: the thread exists but has not ended.
    EXPECT_EQ(thread.Wait(0), TWin32Thread::kWaitTimeout);
    std::int32_t exitCode = 0;
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, TWin32Thread::kStillActive);

    EXPECT_TRUE(thread.Terminate(9));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(thread.GetState(), TWin32Thread::kNotRunning);
    EXPECT_FALSE(thread.IsValid());
    // The code passed to Terminate stays readable although the object no longer has a valid
    // thread.
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, 9);
    EXPECT_FALSE(thread.Terminate(9));  // no longer valid
}

TEST_F(Win32ThreadWork, TerminateStopsWorkThatWouldRunForever)
{
    std::atomic<bool> started{false};
    work_ = [&] {
        started.store(true);
        for (;;) SleepMilliseconds(1000);
        // Not reached, but it gives the lambda an int result; with void it would not convert to
        // the type of work_.
        return 0;
    };
    TWin32Thread thread(RunWork, nullptr);
    thread.Start(0);
    while (!started.load()) std::this_thread::yield();
    // The work is known to be looping by now, so the timeout comes from a running thread, not from
    // one yet to begin.
    EXPECT_EQ(thread.Wait(0), TWin32Thread::kWaitTimeout);
    EXPECT_EQ(thread.SetPriority(-1), 1);  // a lower priority is always allowed
    EXPECT_TRUE(thread.Terminate(-1));
    std::int32_t exitCode = 0;
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, -1);
    EXPECT_EQ(thread.Wait(0), -1);  // no thread any more

    // The destructor stops a running thread as well.
    started.store(false);
    {
        TWin32Thread other(RunWork, nullptr);
        other.Start(0);
        while (!started.load()) std::this_thread::yield();
    }
}

TEST_F(Win32ThreadWork, TerminateUnwindsTheWorkAndStopsItAgainWhenItSwallowsTheStop)
{
    std::atomic<bool> started{false};
    std::atomic<int> swallowed{0};
    std::atomic<int> unwound{0};
    work_ = [&] {
        // Counts when the work's stack is unwound. It is built before started is set, so it exists
        // by the time the test calls Terminate.
        struct Guard {
            std::atomic<int>& count;
            ~Guard() { ++count; }
        } guard{unwound};
        started.store(true);
        try {
            for (;;) SleepMilliseconds(1000);
        } catch (...) {
            ++swallowed;  // a careless catch-all: the next stop point stops it again
        }
        for (;;) StopPoint();
        return 0;
    };
    TWin32Thread thread(RunWork, nullptr);
    thread.Start(0);
    while (!started.load()) std::this_thread::yield();
    // The first stop leaves the sleep as an exception and is caught, making swallowed 1. The
    // second leaves StopPoint outside the try block, so the guard is destroyed and unwound becomes
    // 1. Both counts are read right after this call, so it must return after the unwinding.
    EXPECT_TRUE(thread.Terminate(7));
    EXPECT_EQ(swallowed.load(), 1);
    EXPECT_EQ(unwound.load(), 1);  // the work's own destructors ran
    std::int32_t exitCode = 0;
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, 7);
}

TEST(Win32Thread, WithoutAThreadNothingWaitsOrTerminates)
{
    TWin32Thread thread;
    EXPECT_EQ(thread.Wait(0), -1);
    EXPECT_FALSE(thread.Terminate(0));
    EXPECT_EQ(thread.SetPriority(0), 0);
    std::int32_t exitCode = 0;
    // Unlike after a terminate, there is no exit code to read, because no thread was ever started.
    EXPECT_FALSE(thread.GetExitCode(exitCode));
    EXPECT_FALSE(thread.PostThreadMessage(0x414, 1, 0));  // no queue yet
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

TEST(Win32Thread, BaseRunEndsWithMinusOne)
{
    TWin32Thread thread;
    thread.Start(0);
    EXPECT_EQ(thread.Wait(TWin32Thread::kInfinite), TWin32Thread::kWaitObject0);
    std::int32_t exitCode = 0;
    EXPECT_TRUE(thread.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, -1);
    // An exception also gives exit code -1, but leaves the state at kRunning; kFinished shows that
    // Run returned.
    EXPECT_EQ(thread.GetState(), TWin32Thread::kFinished);
}

// An executor in the style of the external-event data source: it takes call
// and quit messages from its queue.
class TMessageExecutor : public TWin32Thread {
public:
    static constexpr std::uint32_t kCallMessage = 0x414;

    // Must stop the thread here: by the time the base destructor runs, operations is already
    // destroyed, and Run may still be appending to it.
    ~TMessageExecutor() override { Terminate(-1); }

    std::int32_t Run() override
    {
        for (;;) {
            // Keeps an empty queue from spinning the processor, and gives Terminate a place to
            // stop the loop.
            SleepMilliseconds(1);
            platform::ThreadMessage message;
            if (!PeekThreadMessage(message)) continue;
            if (message.message != kCallMessage) continue;  // dropped
            if (message.wParam == 0) return 0;              // quit
            // Recorded before the check for 99, so the call that throws still shows up in the
            // list.
            operations.push_back(message.lParam);
            if (message.lParam == 99) throw std::runtime_error("library fault");
        }
    }

    // Written by the thread without a lock, so read it after a wait. It is not cleared between
    // starts.
    std::vector<std::intptr_t> operations;
};

TEST(Win32Thread, MessagesArriveInOrderWhileTheThreadRuns)
{
    TMessageExecutor executor;
    executor.Start(0);
    // Posting right after Start must succeed, so the queue has to exist by the time Start returns.
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 2));
    EXPECT_TRUE(executor.PostThreadMessage(0x400, 1, 5));  // not a call: dropped
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 4));
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 0, 0));
    EXPECT_EQ(executor.Wait(TWin32Thread::kInfinite), TWin32Thread::kWaitObject0);
    EXPECT_EQ(executor.operations, (std::vector<std::intptr_t>{2, 4}));
    // Starts at -1 so that the 0 checked below can only come from GetExitCode.
    std::int32_t exitCode = -1;
    EXPECT_TRUE(executor.GetExitCode(exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 3));  // ended

    // A fault in one call ends the thread; a new start serves again.
    testing::internal::CaptureStderr();
    executor.Start(0);
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 99));
    EXPECT_EQ(executor.Wait(TWin32Thread::kInfinite), TWin32Thread::kWaitObject0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled exception in TWin32Thread\n");
    EXPECT_FALSE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 3));
    // Starts again straight after the exception, with no Terminate in between.
    executor.Start(0);
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 1, 6));
    EXPECT_TRUE(executor.PostThreadMessage(TMessageExecutor::kCallMessage, 0, 0));
    EXPECT_EQ(executor.Wait(TWin32Thread::kInfinite), TWin32Thread::kWaitObject0);
    // The values run across all three starts; the refused posts of 3 left nothing behind.
    EXPECT_EQ(executor.operations, (std::vector<std::intptr_t>{2, 4, 99, 6}));
}

}  // namespace
