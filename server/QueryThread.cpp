// The request context's life: construction, the per-request reset and
// clean-up, the start and end of processing, and the thread body that
// serves one request after another.
#include "server/QueryThread.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/Log.h"
#include "datasources/DataSource.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/ResultsGenerator.h"
#include "threads/WorkSlots.h"
#include "variables/VariableStore.h"

TQueryThread::TQueryThread(TQueryApplication* serverObject) : server(serverObject)
{
    // Reset reads the server's settings, which only the holder of the
    // process-wide lock may touch: workers are made while other threads
    // already run.
    AcquireGlobalLock();
    Reset();
    ReleaseGlobalLock();
    SetMinYieldInterval(33);
}

TQueryThread::~TQueryThread()
{
    tagLoopFrames.clear();
    Cleanup();
}

void TQueryThread::RestartTimers()
{
    const auto tick = static_cast<uint32_t>(GetTicks());
    // Most requests start no timer of their own: the one left is the
    // ELAPSED timer of the last restart, which only needs its new start.
    if (timers.size() == 1 &&
        std::string_view(timers.front().first.GetString(), timers.front().first.GetCharCount()) ==
            kElapsedTimer) {
        timers.front().second = tick;
        return;
    }
    static const CText kElapsed(kElapsedTimer);
    timers.clear();
    AddTimer(kElapsed, tick);
}

void TQueryThread::Reset()
{
    ResetOwnState();
    ReadKeySettings();
}

void TQueryThread::ReadKeySettings()
{
    userKeySetting.Empty();
    altuserKeySetting.Empty();
    if (TQueryApplication* app = Server()) {
        app->ReadSystemSettingText(nullptr, "userKey", userKeySetting);
        app->ReadSystemSettingText(nullptr, "altuserKey", altuserKeySetting);
    }
}

void TQueryThread::ResetOwnState()
{
    output.Empty();
    requestPath.Empty();
    headerSent = false;
    tagLoopFrames.clear();
    RestartTimers();
    searchArguments.Clear();
    postArguments.Clear();
    arguments.Clear();
    domainKey.Empty();
    for (CText& field : cgiFields)
        field.Empty();
    connection = nullptr;
    currentGenerator = nullptr;
    currentAction = nullptr;
    resultsGenerator = nullptr;
    userReference.Empty();
    localKey.Empty();
    cookieKey.Empty();
    preparedKeys[0].Empty();
    preparedKeys[1].Empty();
    userReferencePrepared = false;
    requestFilePrepared = false;
    userKeyCache.Empty();
    logText.Empty();
    debugText.Empty();
    lockReleased = false;
    startRow = "1";
    inExplicitTransaction = false;
    transactionSource = nullptr;
    errors.RemoveAll();
    urlPrefix.Empty();
    oracleText.Empty();
    lastSqlText.Empty();
    // A reused request object must not report the last request's count.
    affectedRows = -1;
    localKeySetting.reset();
    localKeySettingRead = false;
    changedVariables.clear();
    inTagLoop = false;
    formatWarningsOff = false;
    exitRequested = false;
    breakRequested = false;
    continueRequested = false;
}

void TQueryThread::ReleaseSharedState()
{
    // A request that ended inside an objects loop gives its collection back.
    CloseOpenCollections();
    // The frames give their application files back.
    callStack.reset();
    if (TQueryApplication* app = Server()) {
        app->PurgeLocalScope(this);
        app->PurgeScopeKey(cookieKey);
    }
}

void TQueryThread::Cleanup()
{
    // Nothing left to give back after ReleaseSharedState, so then this
    // touches only the request's own buffers.
    CloseOpenCollections();
    callStack.reset();
    // The buffers go, not only their contents: a large page must not stay
    // allocated by an idle worker.
    output = CText();
    logText = CText();
    debugText = CText();
}

bool TQueryThread::StartProcessing()
{
    SetBusy(true);
    if (TQueryApplication* app = Server(); app != nullptr && app->statistics) {
        TServerStatistics& words = *app->statistics;
        words.Add(kStatActiveQryThr, 1);
        if (words.Get(kStatMaxActiveQryThr) < words.Get(kStatActiveQryThr))
            words.Set(kStatMaxActiveQryThr, words.Get(kStatActiveQryThr));
    }
    RestartTimers();
    loopClockCountdown = 0;
    return true;
}

bool TQueryThread::StopProcessing()
{
    StopProcessingOutsideLock();
    return true;
}

void TQueryThread::StopProcessingOutsideLock()
{
    if (TThread::IsNoYield())
        TThread::SetNoYield(false);
    SetBusy(false);
    if (TQueryApplication* app = Server(); app != nullptr && app->statistics)
        app->statistics->Add(kStatActiveQryThr, -1);
}

TDataSource* TQueryThread::DetachConnection()
{
    TDataSource* source = connection;
    connection = nullptr;
    return source;
}

void TQueryThread::ReleaseConnection()
{
    TDataSource* source = DetachConnection();
    if (source == nullptr || source == transactionSource)
        return;
    TQueryApplication* app = Server();
    if (app == nullptr)
        return;
    if (source->GetLifetime() == 0)
        app->CloseDataSource(source, this);
    else
        app->ReleaseDataSource(source);
}

void TQueryThread::AbandonTransaction()
{
    TDataSource* source = transactionSource;
    if (source == nullptr)
        return;
    if (inExplicitTransaction && GetLoggingLevel() >= 1)
        AddDebugRow(CText("[Notice] Execution ending before close transaction, performing rollback."));
    source->EndTransaction(false);
    SetInExplicitTransaction(false);
    if (TQueryApplication* app = Server())
        app->ReleaseDataSource(source);
}

namespace {

uint32_t Since(int64_t start, int64_t end) { return static_cast<uint32_t>(end - start); }

// The request's read, execution and send ticks, up to now, and its end in
// the statistics block; needs no lock.
void RecordRequestEnd(TQueryApplication* app, int64_t readStart, int64_t execStart,
                      int64_t sendStart, bool killed)
{
    if (app == nullptr)
        return;
    const int64_t end = GetTicks();
    app->RecordRequestTimes(Since(readStart, execStart), Since(execStart, sendStart),
                            Since(sendStart, end), killed);
    if (app->statistics)
        app->statistics->Set(kStatQryLapsedTime, static_cast<uint32_t>(end));
}

// The text of the exception being handled, for the log and the error page.
std::string CurrentFaultText()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        return text.empty() ? "exception" : text;
    } catch (...) {
        return "unknown exception";
    }
}

void LogRequestFault(const char* what)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("ERROR", "Request stopped by an unexpected fault: %s", what);
}

}  // namespace

void TQueryThread::SendPreparedOutsideLock()
{
    try {
        SendPreparedResults();
    } catch (const std::exception& error) {
        LogRequestFault(error.what());
    } catch (...) {
        LogRequestFault("unknown exception");
    }
}

std::uint16_t TQueryThread::Run()
{
    // The worker's slot, kept from one request to the next while requests
    // are queued and nobody with work in hand waits for one; lent out while
    // a request waits outside the lock.
    WorkerSlot slot;
    for (;;) {
        if (!slot.Held() && !slot.TakeIdle(StopFlag()))
            break;
        int next = TryNextRequest();
        if (next == kNothingQueued) {
            // No slot is held while waiting for a request.
            slot.GiveToWorkInHand();
            next = NextRequest();
            if (next > 0)
                slot.Take();
        }
        if (next < 0)
            break;
        if (next == 0)
            continue;
        int64_t execStart = -1;
        int64_t sendStart = -1;
        // The purged scopes' variables are freed when this goes, after
        // StopProcessing gave the lock up.
        std::optional<RetiredVariables> retired;
        const int64_t readStart = GetTicks();
        // A copy: the exception and its text are gone after its handler.
        std::string fault;
        // The request's own fields are emptied and read before the lock is
        // taken: no other thread reads them.
        try {
            ResetOwnState();
            ReadRequestFields();
            PrepareRequestKeys();
            PrepareUserReference();
            PrepareRequestFile();
        } catch (...) {
            fault = CurrentFaultText();
        }
        StartProcessing();
        ReadKeySettings();
        TQueryApplication* app = Server();
        if (app != nullptr && app->statistics)
            app->statistics->Set(kStatQryStartTime, static_cast<uint32_t>(readStart));
        bool killed = false;
        bool prepared = false;
        try {
            if (fault.empty()) {
                SettleUserReference();
                execStart = GetTicks();
                CheckPoint();
                Execute();
                sendStart = GetTicks();
                // A request marked during its last action is answered as
                // timed out, whether or not a yield is due.
                CheckPoint();
                prepared = PrepareResults();
                if (!prepared)
                    SendResults();
            }
        } catch (int) {
            // The time-out signal thrown at a yield point after the reaper
            // marked the request.
            killed = true;
        } catch (...) {
            fault = CurrentFaultText();
        }
        // The usual end: the response is ready and the lock held once (a
        // request inside a blocking transaction keeps it). The request's
        // shared work is finished first, then the lock and the work slot go
        // for good: the response goes out and the request ends without
        // taking either again, while the other workers run.
        if (prepared && fault.empty() && !killed && GetGlobalLock().HoldCount() == 1 &&
            !TThread::IsNoYield() && GetLoggingLevel() < 3) {
            // Nothing may throw past the request: a fault here is logged and
            // the request ends all the same.
            try {
                if (app != nullptr)
                    retired.emplace();
                ReleaseSharedState();
            } catch (...) {
                LogRequestFault("fault while ending the request");
            }
            ReleaseGlobalLock();
            // The send keeps the slot: it waits for nothing, handing what
            // the client does not take at once to the request reader.
            SendPreparedOutsideLock();
            RecordRequestEnd(app, readStart, execStart, sendStart, false);
            Cleanup();
            StopProcessingOutsideLock();
            slot.EndOfRequest(MoreQueued());
            continue;
        }
        // The response goes out without the lock all the same (unless a
        // blocking transaction keeps it), so that the other workers run
        // while this one waits for the client.
        if (prepared && fault.empty() && !killed) {
            if (GetGlobalLock().HoldCount() == 1 && !TThread::IsNoYield()) {
                // A slow client keeps no other request from starting: the
                // send lends the slot out where it waits on the client.
                ReleaseGlobalLock();
                SendPreparedOutsideLock();
                AcquireGlobalLock();
            } else {
                SendPreparedOutsideLock();
            }
        }
        // From here on nothing may throw past the request: the lock must be
        // given up whatever happened.
        try {
            if (killed || !fault.empty()) {
                if (TThread::IsNoYield())
                    TThread::SetNoYield(false);
                const int64_t now = GetTicks();
                if (execStart < 0)
                    execStart = now;
                if (sendStart < 0)
                    sendStart = now;
                if (killed)
                    SendTimeoutPage();
                else
                    SendErrorPage(fault.c_str());
                ReleaseConnection();
                AbandonTransaction();
            }
            RecordRequestEnd(app, readStart, execStart, sendStart, killed);
            if (killed)
                TraceRequestMarker("KILLED ", false);
            if (app != nullptr)
                retired.emplace();
            ReleaseSharedState();
            Cleanup();
        } catch (...) {
            LogRequestFault("fault while ending the request");
            Cleanup();
        }
        StopProcessing();
        slot.EndOfRequest(MoreQueued());
    }
    return 0;
}

void TQueryThread::SendErrorPage(const char* fault)
{
    LogRequestFault(fault);
    // The fault's own text stays in the log: it may describe the server's
    // inside, which is nothing for the client to see.
    AddErrorRecord(0, 0, 0,
                   "The request stopped on an unexpected fault.", "See the server log.");
    if (!HasConnection())
        return;
    CText page;
    GetDefaultErrorPage(page);
    ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, true, false, false);
    output.AssignText(page);
    headerSent = false;
    SendResults();
}
