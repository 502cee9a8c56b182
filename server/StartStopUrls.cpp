// The start-up and shutdown URL machine: the main loop steps it once a
// second with the stop flag, the expiry thread steps it between its passes
// and is the one that purges the non-persistent variables at the end.

#include <cstring>
#include <string>

#include "base/Log.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "threads/Threads.h"

namespace {

void LogStep(const char* category, const char* format, const char* argument = "",
             int number = 0)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    if (std::strstr(format, "%d") != nullptr)
        LogMessage(category, format, argument, number);
    else
        LogMessage(category, format, argument);
}

}  // namespace

void TQueryApplication::GetUrlFetchIdentity(TQueryThread* thread, CText& userAgent, CText& from)
{
    userAgent.Empty();
    from.Empty();
    GetVariableText(thread, ConfigName(kConfigUserAgent), CText(), userAgent);
    if (userAgent.IsEmpty()) {
        CText version;
        CText platform;
        GetVersionText(version);
        GetPlatformText(platform);
        userAgent.AssignString("Zarvo Application Server/");
        userAgent.AppendText(version).AppendString(" (").AppendText(platform).AppendChar(')');
    }
    GetVariableText(thread, ConfigName(kConfigMailDefaultFrom), CText(), from);
}

bool TQueryApplication::IsRequestAccepted(const CText& path)
{
    const int32_t state = startStop.state.load();
    if (state == TStartStopUrls::kAccepting || path.IsEmpty())
        return true;
    // Without a start-up URL the first step only opens the server to every
    // request; one that comes between the workers' start and that step must
    // run as well, not get an empty page.
    if (state == TStartStopUrls::kNothingSent && startStop.startupUrl.IsEmpty())
        return true;
    const CText* url = state == TStartStopUrls::kStartupSent    ? &startStop.startupUrl
                       : state == TStartStopUrls::kShutdownSent ? &startStop.shutdownUrl
                                                                : nullptr;
    if (url == nullptr)
        return false;
    return url->IsEmpty() || std::strstr(url->GetString(), path.GetString()) != nullptr;
}

namespace {

// Sends the URL with the server's identity; the fetcher is kept for the
// answer. The process-wide lock is taken only to read the identity.
bool SendOwnUrl(TQueryApplication& server, TStartStopUrls& machine, const CText& url)
{
    CText userAgent;
    CText from;
    AcquireGlobalLock();
    server.GetUrlFetchIdentity(nullptr, userAgent, from);
    ReleaseGlobalLock();
    machine.fetcher = std::make_unique<TUrlFetcher>(0);
    return machine.fetcher->Fetch(url.GetString(), userAgent.GetString(), from.GetString()) == 0;
}

void CloseFetcher(TStartStopUrls& machine)
{
    if (machine.fetcher)
        machine.fetcher->Close();
    machine.fetcher.reset();
}

void ReleasePlace(TStartStopUrls& machine)
{
    if (machine.holdsFetcherPlace) {
        TUrlFetcher::ReleaseFetcherPlace();
        machine.holdsFetcherPlace = false;
    }
}

// 0 when the answer has come, 1 when it is still awaited, -1 when the wait
// is over (time-out, or the connection failed and nothing will come).
int PollAnswer(TStartStopUrls& machine)
{
    if (!machine.fetcher)
        return -1;
    CText answer;
    const int result = machine.fetcher->ReceiveResponse(&answer, 1);
    if (result == 0)
        return 0;
    if (result != TUrlFetcher::kNotYet)
        return -1;
    const int64_t waited = GetTicks() - machine.sentTick;
    return machine.timeoutTicks > 0 && waited > machine.timeoutTicks ? -1 : 1;
}

}  // namespace

bool TQueryApplication::StepStartStopUrls(bool stopRequested, bool onExpiryThread)
{
    // Whatever the caller holds of the process-wide lock is given up for
    // the step: the network work below must not block other threads, and
    // the lock order is stepMutex first.
    GlobalLockGap gap;
    MutexLock serial(startStop.stepMutex);
    TStartStopUrls& machine = startStop;
    const int timeoutSeconds = static_cast<int>(machine.timeoutTicks / 60);

    if (machine.state.load() == TStartStopUrls::kNothingSent) {
        if (machine.startupUrl.IsEmpty()) {
            machine.state = TStartStopUrls::kAccepting;
            ReleasePlace(machine);
            CloseFetcher(machine);
            LogStep("INFO", "Skipped empty startup URL");
            LogStep("INFO", "Started accepting user requests");
        } else if (!SendOwnUrl(*this, machine, machine.startupUrl)) {
            machine.state = TStartStopUrls::kAccepting;
            ReleasePlace(machine);
            CloseFetcher(machine);
            LogStep("WARNING", "Error sending startup URL = %s", machine.startupUrl.GetString());
            LogStep("INFO", "Started accepting user requests");
        } else {
            machine.state = TStartStopUrls::kStartupSent;
            machine.sentTick = GetTicks();
            LogStep("INFO", "Sent startup URL = %s, waiting for %d seconds",
                    machine.startupUrl.GetString(), timeoutSeconds);
        }
    }
    if (machine.state.load() == TStartStopUrls::kAccepting && stopRequested) {
        LogStep("INFO", "Stopped accepting user requests");
        TUrlFetcher::TakeFetcherPlace();
        machine.holdsFetcherPlace = true;
        if (machine.shutdownUrl.IsEmpty()) {
            machine.state = TStartStopUrls::kShutdownDone;
            CloseFetcher(machine);
            LogStep("INFO", "Skipped empty shutdown URL");
        } else if (!SendOwnUrl(*this, machine, machine.shutdownUrl)) {
            machine.state = TStartStopUrls::kShutdownDone;
            CloseFetcher(machine);
            LogStep("WARNING", "Error sending shutdown URL = %s", machine.shutdownUrl.GetString());
        } else {
            machine.state = TStartStopUrls::kShutdownSent;
            machine.sentTick = GetTicks();
            LogStep("INFO", "Sent shutdown URL = %s, waiting for %d seconds",
                    machine.shutdownUrl.GetString(), timeoutSeconds);
        }
    }
    if (machine.state.load() == TStartStopUrls::kStartupSent) {
        const int answer = PollAnswer(machine);
        if (answer != 1) {
            machine.state = TStartStopUrls::kAccepting;
            ReleasePlace(machine);
            CloseFetcher(machine);
            if (answer == 0)
                LogStep("INFO", "Received startup URL");
            else
                LogStep("WARNING", "Timed out on startup URL");
            LogStep("INFO", "Started accepting user requests");
        }
    }
    if (machine.state.load() == TStartStopUrls::kShutdownSent) {
        const int answer = PollAnswer(machine);
        if (answer != 1) {
            machine.state = TStartStopUrls::kShutdownDone;
            CloseFetcher(machine);
            LogStep(answer == 0 ? "INFO" : "WARNING",
                    answer == 0 ? "Received shutdown URL" : "Timed out on shutdown URL");
        }
    }
    if (machine.state.load() == TStartStopUrls::kShutdownDone) {
        if (onExpiryThread) {
            LogStep("INFO", "Purging non-persistent variables");
            AcquireGlobalLock();
            permanentStore.DeleteByFlags(VAR_TRANSIENT);
            expiringStore.DeleteByFlags(VAR_TRANSIENT);
            ReleaseGlobalLock();
            ReleasePlace(machine);
            machine.state = TStartStopUrls::kPurged;
        } else {
            // Woken on every step until it has purged: a wake that comes
            // while the expiry thread is busy, before it sleeps, is lost.
            machine.expiryThreadWoken = true;
            WakeExpiryThread();
        }
    }
    return machine.state.load() == TStartStopUrls::kPurged;
}
