// The life of the server process: Run announces the start, records the
// process id, loads the variable dump, initialises, starts the threads,
// waits in the one-second main loop until the start-up and shutdown URL
// machine reaches its final state, and shuts down: listener closed, workers
// woken, running requests awaited up to queryTimeout, the rest told to stop
// and awaited a few seconds more, dump saved. A stop with workers that did
// not end writes the dump from a thread that keeps the process-wide lock and
// ends the process with exit code 0 (see SaveDumpBeforeExit).

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/ConfigFile.h"
#include "base/Log.h"
#include "metatags/DateRecognizers.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/ServiceHost.h"
#include "server/ConfigReload.h"
#include "server/ConfigVariables.h"
#include "server/ServerStanza.h"
#include "server/UnixApplication.h"
#include "threads/Threads.h"
#include "threads/WorkSlots.h"

namespace {

std::atomic<bool> g_stopRequested{false};
// Set with g_stopRequested by a stop signal; the main loop logs it once.
std::atomic<bool> g_stopBySignal{false};
// Written by RequestStop so that a signal handler can wake the main loop;
// the main loop owns both ends.
std::atomic<int> g_stopPipeWrite{-1};

// The stop and reload signals reach the main loop's thread alone: every
// thread Run starts has them blocked, so the system cannot hand one to a
// worker that waits where its handler would not run until the wait ends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void SetStopSignalsBlocked(bool blocked)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals)
        sigaddset(&set, signal);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The main loop's wait: up to a second, and the one place where the stop
// and reload signals are let in. The mask is lifted only for the wait
// itself (ppoll sets it atomically), so a signal that came while the loop
// worked, or while the threads started, is taken in this wait's very
// system call, and every handler runs while its thread is known to wait.
void WaitForStopOrSecond(int stopPipe)
{
    sigset_t open;
    pthread_sigmask(SIG_SETMASK, nullptr, &open);
    for (int signal : kStopSignals)
        sigdelset(&open, signal);
    const timespec second{1, 0};
    pollfd wait{stopPipe, POLLIN, 0};
    if (::ppoll(stopPipe >= 0 ? &wait : nullptr, stopPipe >= 0 ? 1 : 0, &second, &open) > 0) {
        char bytes[16];
        [[maybe_unused]] ssize_t n = ::read(stopPipe, bytes, sizeof bytes);
    }
}

// Seconds of the reaper's period.
constexpr int64_t kReaperPeriodSeconds = 15;
// The stop: how often the waits look at the reaper list, how long requests
// told to stop get to end, and how long the dump waits for the lock.
constexpr uint32_t kStopPollMilliseconds = 100;
constexpr int64_t kStopGraceMilliseconds = 3000;
constexpr uint32_t kDumpLockMilliseconds = 5000;
// The expiry thread's period in ticks (60 seconds).
constexpr uint32_t kExpiryPeriodTicks = 3600;

void LogLine(const char* category, const char* format, int number = 0)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage(category, format, number);
}

// "true" or "TRUE" exactly.
bool IsTrueSetting(const CText& value)
{
    return std::strcmp(value.GetString(), "true") == 0 || std::strcmp(value.GetString(), "TRUE") == 0;
}

// Expires idle keys and idle connections every period, gives the handler
// libraries their idle time and, at the end of a shutdown, purges the
// non-persistent variables; the start-up and shutdown machine tells it when
// to end. Holds the process-wide lock except while it sleeps.
class TExpiryThread : public TThread {
public:
    TExpiryThread(TQueryApplication& server, uint32_t period) : server_(server), period_(period) {}

    std::uint16_t Run() override
    {
        AcquireGlobalLock();
        while (!server_.StepStartStopUrls(false, true)) {
            const int64_t start = GetTicks();
            server_.ExpireDataSources();
            MetaObj::ProcessHandlerIdleTime();
            server_.WriteDueReaperLines();
            // The purge is due: step again at once.
            if (server_.startStop.state.load() == TStartStopUrls::kShutdownDone)
                continue;
            // A reaper pass wakes the sleep for its log line; the period goes
            // on after it.
            const int state = server_.startStop.state.load();
            for (;;) {
                const int64_t rest = static_cast<int64_t>(period_) - (GetTicks() - start);
                if (rest <= 0)
                    break;
                Sleep(static_cast<uint32_t>(rest));
                if (server_.reaperLinesDue.load() == 0 || server_.startStop.state.load() != state)
                    break;
                server_.WriteDueReaperLines();
            }
        }
        ReleaseGlobalLock();
        return 0;
    }

private:
    TQueryApplication& server_;
    uint32_t period_;
};

}  // namespace

void TUnixApplication::RequestStop()
{
    g_stopRequested.store(true);
    const int fd = g_stopPipeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
}

void TUnixApplication::RequestStopBySignal()
{
    g_stopBySignal.store(true);
    RequestStop();
}

bool TUnixApplication::IsStopRequested() { return g_stopRequested.load(); }
void TUnixApplication::ClearStopRequest() { g_stopRequested.store(false); }

bool TQueryApplication::Initialize(const std::string& configurationName)
{
    CompileDatePatterns();
    if (!CreateStatistics(configurationName))
        return false;

    CText value;
    GetVariableText(nullptr, ConfigName(kConfigStartupUrl), CText(kSystemScopeKey), value);
    startStop.startupUrl = value;
    value.Empty();
    GetVariableText(nullptr, ConfigName(kConfigShutdownUrl), CText(kSystemScopeKey), value);
    startStop.shutdownUrl = value;
    value.Empty();
    GetVariableText(nullptr, ConfigName(kConfigStartstopTimeout), CText(kSystemScopeKey), value);
    startStop.timeoutTicks = value.IsEmpty() ? TStartStopUrls::kDefaultTimeoutTicks
                                             : std::atoll(value.GetString()) * 60;
    value.Empty();
    GetVariableText(nullptr, ConfigName(kConfigTransactionBlocking), CText(kSystemScopeKey), value);
    transactionBlocking = IsTrueSetting(value);
    ReadConfigLockSetting();

    // Package files with problems are logged and skipped; they never stop
    // the start.
    value.Empty();
    GetVariableText(nullptr, ConfigName(kConfigCustomTagsPath), CText(kSystemScopeKey), value);
    customTags.IsSystem = true;
    customTags.ScanDirectory(value.GetString());

    // The machine holds a fetcher place from now until the start-up URL is
    // done with, so that cron waits for it.
    if (!startStop.holdsFetcherPlace) {
        TUrlFetcher::TakeFetcherPlace();
        startStop.holdsFetcherPlace = true;
    }
    startStop.state = TStartStopUrls::kNothingSent;
    return true;
}

bool TUnixApplication::Initialize(const std::string& configurationName)
{
    LoadHeaderFile();
    return TQueryApplication::Initialize(configurationName);
}

void TUnixApplication::WakeExpiryThread()
{
    if (expiryThread_)
        expiryThread_->Wake();
}

void TUnixApplication::StartExpiryThread()
{
    expiryThread_ = std::make_unique<TExpiryThread>(*this, kExpiryPeriodTicks);
    if (expiryThread_->Start() != 0)
        expiryThread_.reset();
}

std::string TUnixApplication::PidFilePath() const
{
    CText path;
    const std::string name = std::string(GetServerStanzaName().GetString()) + ".pid";
    if (!LocateConfigFile(name.c_str(), path))
        return std::string();
    return path.GetString();
}

bool TUnixApplication::WritePidFile()
{
    pidFile_ = PidFilePath();
    if (pidFile_.empty())
        return false;
    const std::string temporary = pidFile_ + ".tmp";
    const std::string text = std::to_string(::getpid()) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), pidFile_.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        std::fputs("Cannot write the process id file\n", stdout);
        pidFile_.clear();
    }
    return ok;
}

void TUnixApplication::RemovePidFile()
{
    if (!pidFile_.empty())
        ::unlink(pidFile_.c_str());
    pidFile_.clear();
}

void TUnixApplication::MainLoop()
{
    // A signal that came while the threads started waits for the first
    // wait below; the stop signals stay blocked outside the waits.
    int ends[2];
    const bool havePipe = ::pipe2(ends, O_CLOEXEC) == 0;
    if (havePipe)
        g_stopPipeWrite.store(ends[1]);
    TNamedSemaphore shutdownSemaphore("shutdown", 1, 0);

    const int64_t startTick = GetTicks();
    int64_t lastReaperSecond = 0;
    bool done = StepStartStopUrls(IsStopRequested());
    loopDone_.store(done);
    while (!done) {
        // One second, or less when RequestStop writes to the pipe.
        WaitForStopOrSecond(havePipe ? ends[0] : -1);
        if (statistics)
            statistics->Heartbeat();
        // The service manager restarts a server whose main loop stops
        // beating.
        platform::ServiceNotifier::Process().NotifyAlive();
        if (g_stopBySignal.exchange(false))
            LogLine("INFO", "Received shutdown signal");
        if (startStop.state.load() == TStartStopUrls::kAccepting) {
            if (shutdownSemaphore.IsOpen() && shutdownSemaphore.Wait(0))
                RequestStop();
            const int64_t seconds = (GetTicks() - startTick) / 60;
            if (IsConnectionTaken() && seconds / kReaperPeriodSeconds > lastReaperSecond) {
                lastReaperSecond = seconds / kReaperPeriodSeconds;
                Reaper();
            }
            KillOverdueRequests();
        }
        done = StepStartStopUrls(IsStopRequested());
        loopDone_.store(done);
    }
    if (havePipe) {
        g_stopPipeWrite.store(-1);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // The shutdown takes further signals as they come.
    SetStopSignalsBlocked(false);
}

void TUnixApplication::WakeWorkersToStop()
{
    // A release each for the workers waiting for a request; idle workers
    // wait for a slot instead.
    if (requestSemaphore_ && !workers_.empty())
        requestSemaphore_->Release(static_cast<uint32_t>(workers_.size()));
    {
        // Those waiting for their turn at the semaphore go to it now.
        MutexLock hold(idleMutex_);
        for (IdleWorker* idle : idleWorkers_)
            idle->wake.NotifyOne();
        if (listening_ > 0)
            workerListener_->Ring();
    }
    GetWorkSlots().WakeIdle();
}

int TUnixApplication::Shutdown()
{
    loopDone_.store(true);
    // A close does not wake a thread blocked in poll on the handle; a
    // shutdown does.
    if (listener_ && listener_->IsOpen())
        ::shutdown(listener_->Handle(), SHUT_RDWR);
    WakeWorkersToStop();

    // Running requests get up to queryTimeout to finish; the reaper passes
    // every second meanwhile, and its mark ends their waits.
    const uint32_t timeout = GetQueryTimeout();
    LogLine("INFO", "Waiting for active threads up to %d seconds", static_cast<int>(timeout));
    const int64_t start = platform::MonotonicMilliseconds();
    int64_t lastPass = start;
    Reaper();
    while (!IsReaperEmpty() && platform::MonotonicMilliseconds() - start <= int64_t(timeout) * 1000) {
        SleepMilliseconds(kStopPollMilliseconds);
        if (platform::MonotonicMilliseconds() - lastPass >= 1000) {
            lastPass = platform::MonotonicMilliseconds();
            Reaper();
        }
    }
    // Whatever still runs is told to stop, and given a short while.
    if (reaper.KillAll() > 0) {
        const int64_t grace = platform::MonotonicMilliseconds();
        while (!IsReaperEmpty() && platform::MonotonicMilliseconds() - grace < kStopGraceMilliseconds)
            SleepMilliseconds(kStopPollMilliseconds);
    }
    const size_t abandoned = reaper.Count();
    const bool saved = SaveDumpBeforeExit(abandoned > 0);

    // The accept threads share one second.
    const int64_t acceptWait = platform::MonotonicMilliseconds();
    std::erase_if(acceptThreads_, [&](const std::unique_ptr<TThread>& thread) {
        const int64_t left = 1000 - (platform::MonotonicMilliseconds() - acceptWait);
        return thread->WaitForEnd(static_cast<uint32_t>(std::max<int64_t>(left, 0)));
    });
    if (abandoned > 0) {
        // The abandoned workers still use this object and the stores, so
        // nothing is torn down under them: the process ends here.
        LogLine("STOP", "Request threads abandoned at the stop: %d", static_cast<int>(abandoned));
        if (!saved)
            LogLine("STOP", "The variable dump was not written: a stopped request kept the lock");
        LogLine("STOP", "Zarvo daemon stopped");
        RemovePidFile();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    StopThreads();
    requestSemaphore_.reset();
    LogLine("STOP", "Zarvo daemon stopped");
    RemovePidFile();
    return 0;
}

// The stop's dump writer and the thread that waits for it.
struct TDumpWriter {
    Mutex mutex;
    CondVar done;
    bool written GUARDED_BY(mutex) = false;
    bool tooLate GUARDED_BY(mutex) = false;
};

void TUnixApplication::WriteDumpKeepingLock(TDumpWriter& writer)
{
    // Taken for good: the process ends while this thread holds it.
    AcquireGlobalLock();
    {
        MutexLock hold(writer.mutex);
        if (writer.tooLate)
            return;
    }
    SaveVariableCache(varCachePath_, GetServerStanzaName());
    MutexLock hold(writer.mutex);
    writer.written = true;
    writer.done.NotifyAll();
}

bool TUnixApplication::SaveDumpBeforeExit(bool workersAbandoned)
{
    if (!workersAbandoned) {
        AcquireGlobalLock();
        SaveVariableCache(varCachePath_, GetServerStanzaName());
        ReleaseGlobalLock();
        return true;
    }
    // An abandoned worker may still hold the process-wide lock or take it
    // back when its wait ends. The dump is written by a thread that takes
    // the lock and never gives it up: from then on no worker touches the
    // stores, during the write or after it. A worker that keeps the lock
    // past the deadline leaves no dump (one written beside it could be
    // torn); the thread then writes nothing, whenever it gets the lock.
    // Shared with the writer, which may outlive this call.
    auto writer = std::make_shared<TDumpWriter>();
    try {
        std::thread([this, writer] { WriteDumpKeepingLock(*writer); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    const CondVar::Clock::time_point deadline = CondVar::After(kDumpLockMilliseconds);
    MutexLock hold(writer->mutex);
    while (!writer->written) {
        if (!writer->done.WaitUntil(hold, deadline))
            break;
    }
    writer->tooLate = !writer->written;
    return writer->written;
}

void TUnixApplication::StopThreads()
{
    loopDone_.store(true);
    if (listener_ && listener_->IsOpen())
        ::shutdown(listener_->Handle(), SHUT_RDWR);
    for (auto& thread : acceptThreads_)
        thread->WaitForEnd(TThread::kInfinite);
    acceptThreads_.clear();
    if (listener_)
        listener_->Close();
    WakeWorkersToStop();
    for (auto& worker : workers_)
        worker->WaitForEnd(TThread::kInfinite);
    workers_.clear();
    if (expiryThread_) {
        // Ends once the machine is final; a server that never ran its main
        // loop is put there first.
        if (startStop.state.load() != TStartStopUrls::kPurged) {
            startStop.state = TStartStopUrls::kShutdownDone;
            expiryThread_->Wake();
        }
        expiryThread_->WaitForEnd(TThread::kInfinite);
        expiryThread_.reset();
    }
    if (timerThread_) {
        TThread::SetTimerThread(nullptr);
        timerThread_.reset();
    }
    triggerSender.Drain();
}

int TUnixApplication::Run()
{
    // The threads started below inherit the mask; MainLoop lifts it only
    // for its waits.
    SetStopSignalsBlocked(true);
    const CText& name = GetServerStanzaName();
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("START", "Zarvo daemon started with configuration stanza '%s'", name.GetString());
        CText version;
        GetVersionText(version);
        LogLinePrefix();
        LogMessage("VERSION", "Version %s", version.GetString());
    }
    WritePidFile();

    AcquireGlobalLock();
    GetVariableText(nullptr, ConfigName(kConfigVarCachePath), CText(), varCachePath_);
    LoadVariableCache(varCachePath_, name);
    const bool initialized = Initialize(name.GetString());
    if (initialized && loggingLevel > 0)
        OpenLogFile();
    ReleaseGlobalLock();
    if (!initialized) {
        // The message keeps its own full stop; the log line adds another.
        LogLine("RUN", "A serious system error occurred while trying to create a shared memory.");
        RemovePidFile();
        return 1;
    }

    StartThreads();
    // Cron and the service manager (server/Cron.cpp, server/ConfigReload.h).
    StartCron();
    ReportServerReady();
    MainLoop();
    platform::ServiceNotifier::Process().NotifyStopping(
        static_cast<int64_t>(GetQueryTimeout()) * 1000 + kStopGraceMilliseconds + kDumpLockMilliseconds);
    StopCron();
    return Shutdown();
}
