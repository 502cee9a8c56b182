// The External-DLL data source: the host process that loads the target
// library, and the request thread's side of a call (send it, then wait for
// the reply in bounded slices with the lock given up).

#include "datasources/ExternalDllDataSource.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appfiles/ExternalDllAction.h"
#include "platform/Clock.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"

namespace {

// Stands both for a call that never got a reply and for a -1 answered by the library; callers of
// CallExtSrc cannot tell the two apart.
constexpr int32_t kCallFailed = -1;
constexpr int32_t kNoMoreRows = -2;
const std::vector<std::string> kNoValues;

const char* StepName(int32_t operation)
{
    // Indexed by the operation code, so the order must follow the codes of TExtEventExecutor; a
    // code outside 0 to 4 gives "Unknown".
    static const char* const kNames[] = {"ExtSrcConnect", "ExtSrcDisconnect", "ExtSrcExecute",
                                         "ExtSrcNextRow", "ExtSrcNextColumn"};
    return operation >= 0 && operation < 5 ? kNames[operation] : "Unknown";
}

// A path naming a parent directory could leave the directory the
// application's author (or absolutePathPrefix) placed the library in.
bool LeavesItsDirectory(const char* path)
{
    // Only a whole path part counts: "lib/../x" matches at offset 4, with a slash on both sides,
    // while "a..b" and "..." do not. The search moves on by one character, so overlapping dots are
    // looked at too.
    for (const char* at = std::strstr(path, ".."); at != nullptr; at = std::strstr(at + 1, "..")) {
        const bool startsPart = at == path || at[-1] == '/' || at[-1] == '\\';
        const bool endsPart = at[2] == '\0' || at[2] == '/' || at[2] == '\\';
        if (startsPart && endsPart)
            return true;
    }
    return false;
}

}  // namespace

// ---- Host process --------------------------------------------------------------------

std::string TExtEventExecutor::HostProgram()
{
    // Worked out at the first call and kept for the life of the process.
    static const std::string program = Beside("ZARVO_EXTDLL_HOST", "zarvo-extdll-host");
    return program;
}

void TExtEventExecutor::Stop(uint32_t milliseconds)
{
    if (!IsRunning())
        return;
    std::string quit;
    extdllwire::AppendQuit(quit);
    if (Send(quit)) {
        // Whatever a running call still answers is dropped; the host closes
        // its end when it ends.
        const int64_t deadline = platform::MonotonicMilliseconds() + milliseconds;
        // All reads share one time budget: with 500 ms, a read that returns after 200 leaves 300
        // for the next. A budget of 0 skips the wait and goes straight to Kill.
        for (int64_t left = milliseconds; left > 0;
             left = deadline - platform::MonotonicMilliseconds()) {
            if (WaitAndRead(static_cast<int>(left)) == Read::kClosed)
                break;
            inbound.clear();
        }
    }
    // Reached whether the quit message failed, the host closed its end or the time ran out, so a
    // host that ignores the message does not outlive this call.
    Kill();
}

// ---- Data source ----------------------------------------------------------------------

TNTDataSource::TNTDataSource(TQueryThread* owner, const char* targetPath)
    : TDataSource(owner, targetPath, ""), targetName(targetPath != nullptr ? targetPath : "")
{
    // No process is started here; the object stays invalid until LoadTarget succeeds.
    // executorRunning says that calls are permitted, not that a host exists.
    Invalidate();
    executorRunning = true;
    startTick = platform::MonotonicMilliseconds();
}

TNTDataSource::~TNTDataSource()
{
    // Stopping first clears executorRunning, so UnloadTarget does not stop the host again; the
    // loop then gives back the loads still open and the last one updates the statistics.
    StopExecutor();
    while (loadCount > 0)
        UnloadTarget();
}

int16_t TNTDataSource::LoadTarget()
{
    // Loads are counted: only the first starts a host, and later ones share it. A failed load
    // leaves the count at 0, so the next call tries again.
    if (loadCount != 0) {
        ++loadCount;
        return 0;
    }
    Invalidate();
    // A refused path never reaches a host and is reported like a library that could not be loaded.
    const int32_t loaded = LeavesItsDirectory(targetName.GetString()) ? extdllwire::kNotLoaded : StartHost();
    if (loaded != 0) {
        ForgetHost();
        // The second text is left open on purpose; the target name and the closing bracket are
        // added below.
        errorText = loaded == extdllwire::kNotExported
                        ? "One or more of the target DLL functions is not exported properly."
                        : "Unable to load target DLL (";
        if (loaded != extdllwire::kNotExported) {
            errorText.AppendText(targetName);
            errorText.AppendChar(')');
        }
        return -1;
    }
    loadCount = 1;
    connected = false;
    executorRunning = true;
    Validate();
    if (statistics != nullptr)
        statistics->ConnectionOpened();
    return 0;
}

int16_t TNTDataSource::UnloadTarget()
{
    // Only the call that gives back the last load stops the host; with a count of 2 the host goes
    // on running. At 0 nothing happens, so a surplus call cannot drive the count negative.
    if (loadCount == 1) {
        if (executorRunning)
            StopExecutor();
        connected = false;
        Invalidate();
        if (statistics != nullptr)
            statistics->ConnectionClosed();
    }
    if (loadCount > 0)
        --loadCount;
    return 0;
}

void TNTDataSource::StopExecutor()
{
    executor.Stop(kStopWait);
    // The host is gone, so no reply to an abandoned call can still arrive.
    busy.store(0);
    executorRunning = false;
}

// Leaves connected and loadCount as they are: EnsureHost relies on connected to know that a new
// host must connect again.
void TNTDataSource::ForgetHost()
{
    executor.Kill();
    busy.store(0);
}

bool TNTDataSource::OwnerKilled()
{
    // The request thread holds the lock outside its waits' gaps.
    return owner != nullptr && owner->IsKilled();
}

void TNTDataSource::StopKilledRequest()
{
    // The check point stops a marked request; its yield does so today
    // whatever the time since the last one.
    if (owner != nullptr) {
        // For a killed owner this throws, so Exchange normally does not return after calling here;
        // the host must therefore be dropped before.
        owner->CheckPoint();
        owner->Yield(0);
    }
}

// Sends one message and waits for its reply. True means that reply is filled; every false return
// has dropped the host first. The wait gives up the global lock, so other requests may run before
// this returns, and it can also end by an exception.
bool TNTDataSource::Exchange(const std::string& frame, uint32_t size, extdllwire::Reply& reply)
{
    if (!executor.Send(frame)) {
        ForgetHost();
        return false;
    }
    // busy and pendingSize outlive this call if a thread stop ends the wait; SettlePending later
    // uses them to recognise and drop the late reply.
    busy.store(1);
    pendingSize = size;
    startTick = platform::MonotonicMilliseconds();
    for (;;) {
        // Parsing comes before reading, and an incomplete reply stays in inbound, so a reply may
        // arrive in several pieces.
        switch (extdllwire::TakeReply(executor.inbound, size, reply)) {
        case extdllwire::Parse::kComplete: busy.store(0); return true;
        case extdllwire::Parse::kMalformed: ForgetHost(); return false;
        case extdllwire::Parse::kIncomplete: break;
        }
        TExtEventExecutor::Read read;
        {
            // Other requests work while the library does.
            GlobalLockGap gap;
            // The slice bounds how long a killed owner goes unnoticed. The block ends the gap, so
            // the lock is held again before the owner's state is read.
            read = executor.WaitAndRead(kWaitSlice);
        }
        if (read == TExtEventExecutor::Read::kClosed) {
            // The host has ended; without a whole reply, the library faulted.
            const bool replied =
                extdllwire::TakeReply(executor.inbound, size, reply) == extdllwire::Parse::kComplete;
            ForgetHost();
            return replied;
        }
        if (OwnerKilled()) {
            // Out of time: the call is abandoned with its host, so that the
            // worker is free whatever the library does.
            ForgetHost();
            StopKilledRequest();
            return false;
        }
        // A stopped thread leaves the call running (busy stays set).
        StopPoint();
        // startTick is not renewed inside the loop, so once yieldDelay milliseconds have passed
        // every further round visits the check point.
        if (owner != nullptr && platform::MonotonicMilliseconds() - startTick > int64_t(yieldDelay)) {
            try {
                owner->CheckPoint();
            } catch (const TThreadStop&) {
                // A thread stop keeps host and busy for SettlePending. Anything else, such as the
                // exception for a killed request, ends the call together with its host.
                throw;
            } catch (...) {
                ForgetHost();
                throw;
            }
        }
    }
}

// True means a new call may go ahead: nothing was pending, the old reply has been dropped, or the
// host is gone and EnsureHost can start another. False means the old call is still running; the
// wait of 0 only polls, so the caller fails at once instead of blocking.
bool TNTDataSource::SettlePending()
{
    if (busy.load() == 0)
        return true;
    extdllwire::Reply dropped;
    for (;;) {
        const extdllwire::Parse parse = extdllwire::TakeReply(executor.inbound, pendingSize, dropped);
        if (parse == extdllwire::Parse::kComplete) {
            busy.store(0);
            return true;
        }
        // After a malformed reply the start of the next one cannot be found, so the host is
        // treated as closed.
        const TExtEventExecutor::Read read = parse == extdllwire::Parse::kMalformed
                                                 ? TExtEventExecutor::Read::kClosed
                                                 : executor.WaitAndRead(0);
        if (read == TExtEventExecutor::Read::kClosed) {
            ForgetHost();
            return true;
        }
        if (read == TExtEventExecutor::Read::kNothing)
            return false;
    }
}

int32_t TNTDataSource::StartHost()
{
    std::string frame;
    extdllwire::AppendLoad(frame, std::string_view(targetName.GetString(), targetName.GetCharCount()));
    extdllwire::Reply reply;
    // reply.result is read only after a complete exchange, and there 0 means loaded. A failed
    // spawn or exchange becomes kNotLoaded.
    return executor.Spawn() && Exchange(frame, 0, reply) ? reply.result : extdllwire::kNotLoaded;
}

bool TNTDataSource::EnsureHost()
{
    if (executor.HasProcess())
        return true;
    if (StartHost() != 0) {
        ForgetHost();
        return false;
    }
    // Still false during the very first connect, which CallExtSrc sends itself. When true, the
    // lost host held a connection, and the new one must connect before it can take other calls.
    // Only load and connect are repeated, not an executed statement.
    if (!connected)
        return true;
    extdllwire::Reply reply;
    std::string frame;
    extdllwire::AppendCall(frame, TExtEventExecutor::kConnect, int32_t(row), int32_t(column), 0, {}, {});
    if (!Exchange(frame, 0, reply) || reply.result == -1) {
        ForgetHost();
        return false;
    }
    return true;
}

int32_t TNTDataSource::CallExtSrc(int32_t operation)
{
    // Set ahead of the checks, so that each early exit leaves a failure behind.
    lastResult = kCallFailed;
    if (IsValid() == 0 || !executorRunning || !SettlePending())
        return kCallFailed;
    if (!executor.HasProcess()) {
        // The host that ran the library is gone (a fault or a time-out):
        // its connection went with it, and so did its last error.
        if (operation == TExtEventExecutor::kDisconnect) {
            connected = false;
            return lastResult = 0;
        }
        if (operation == TExtEventExecutor::kErrorCode || !EnsureHost())
            return kCallFailed;
    }
    const uint32_t size = operation == TExtEventExecutor::kGetNextColumn ? columnSize : 0;
    std::string frame;
    const bool execute = operation == TExtEventExecutor::kExecuteQuery;
    extdllwire::AppendCall(frame, operation, static_cast<int32_t>(row), static_cast<int32_t>(column),
                           size, execute ? values : kNoValues, hasValue);
    extdllwire::Reply reply;
    if (!Exchange(frame, size, reply))
        return kCallFailed;
    if (operation == TExtEventExecutor::kGetNextColumn) {
        // A column read without a buffer asks for size 0; the test keeps memcpy from being called
        // with a null pointer.
        if (!reply.bytes.empty())
            std::memcpy(columnBuffer, reply.bytes.data(), reply.bytes.size());
        columnLength = reply.length;
    }
    // A disconnect clears the flag even if the library answers -1; a connect sets it for any other
    // result.
    if (operation == TExtEventExecutor::kConnect)
        connected = reply.result != kCallFailed;
    else if (operation == TExtEventExecutor::kDisconnect)
        connected = false;
    return lastResult = reply.result;
}

void TNTDataSource::ReportStepError(int32_t operation)
{
    // This is a further call into the library and overwrites lastResult. It must run before
    // UnloadTarget, which stops the host that knows the code; with the host already gone the code
    // shown is -1.
    const int32_t code = CallExtSrc(TExtEventExecutor::kErrorCode);
    char text[96];
    std::snprintf(text, sizeof text, "External Action Error in %s. Error Code: %d",
                  StepName(operation), static_cast<int>(code));
    errorText = text;
}

int16_t TNTDataSource::OpenConnection(bool)
{
    // The result is not needed: a failed load leaves the object invalid, which the next line
    // tests.
    LoadTarget();
    if (IsValid() == 0) {
        CollectDriverMessages();
        return kDsCannotConnect;
    }
    if (CallExtSrc(TExtEventExecutor::kConnect) != kCallFailed)
        return kDsOk;
    ReportStepError(TExtEventExecutor::kConnect);
    UnloadTarget();
    CollectDriverMessages();
    return kDsCannotConnect;
}

int16_t TNTDataSource::CloseConnection(bool)
{
    if (IsValid() == 0)
        return kDsGeneralError;
    if (CallExtSrc(TExtEventExecutor::kDisconnect) == kCallFailed) {
        ReportStepError(TExtEventExecutor::kDisconnect);
        CollectDriverMessages();
        // A failed disconnect still gives its load back, so loads and unloads stay in balance.
        UnloadTarget();
        return kDsGeneralError;
    }
    UnloadTarget();
    return kDsOk;
}

int16_t TNTDataSource::ExecuteStatement(const void* statement)
{
    lastCode = kDsGeneralError;
    row = 0;
    if (IsValid() == 0)
        return kDsGeneralError;
    // The values are copied into the call's message: a call still running
    // from a given-up wait has its own copy.
    values.clear();
    hasValue.clear();
    if (statement != nullptr) {
        // statement must point to a TNTParameterList; null means a call without parameters.
        static_cast<const TNTParameterList*>(statement)->ForEach([this](const TNTExternalParameter& parameter) {
            const char* bytes = parameter.Value.GetBuffer();
            // A null value and an empty one both travel as "", so this parallel list keeps them
            // apart.
            hasValue.push_back(bytes != nullptr);
            values.emplace_back(bytes != nullptr ? bytes : "");
        });
    }
    const int32_t result = CallExtSrc(TExtEventExecutor::kExecuteQuery);
    // The execute call answers with the number of columns: 3 means three, 0 is a success without
    // columns, and a negative result is a failure.
    columnCount = result;
    if (result >= 0) {
        lastCode = kDsOk;
    } else {
        lastCode = kDsGeneralError;
        ReportStepError(TExtEventExecutor::kExecuteQuery);
        CollectDriverMessages();
    }
    return lastCode;
}

int16_t TNTDataSource::FetchRow()
{
    column = 0;
    lastCode = kDsGeneralError;
    if (IsValid() == 0)
        return kDsGeneralError;
    const int32_t result = CallExtSrc(TExtEventExecutor::kFetchNextRow);
    if (result == kNoMoreRows) {
        lastCode = kDsNoData;
    } else if (result == 0) {
        // The row is ready: the base's poll must see a finished call.
        lastCode = kDsOk;
        lastCode = TDataSource::FetchRow();
    } else {
        lastCode = kDsGeneralError;
        ReportStepError(TExtEventExecutor::kFetchNextRow);
        CollectDriverMessages();
    }
    // Advanced after the call, so the first fetch after a statement sends row 0 and the second row
    // 1. It also moves on at the end of the rows and after an error.
    ++row;
    return lastCode;
}

int16_t TNTDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    lastCode = kDsGeneralError;
    if (IsValid() == 0)
        return kDsGeneralError;
    // The reply's bytes are copied into the buffer only by the wait that
    // reads them: a given-up wait leaves no pointer behind.
    columnBuffer = buffer;
    // Without a buffer the size is 0, whatever the caller passed.
    columnSize = buffer != nullptr ? size : 0;
    columnLength = 0;
    if (CallExtSrc(TExtEventExecutor::kGetNextColumn) == kCallFailed) {
        ReportStepError(TExtEventExecutor::kGetNextColumn);
        CollectDriverMessages();
        return kDsGeneralError;
    }
    length = columnLength;
    lastCode = kDsOk;
    // Only a successful read moves on to the next column; after a failure the index and the
    // caller's length are unchanged.
    ++column;
    return kDsOk;
}

int16_t TNTDataSource::NextDriverMessage(ErrorRecord& record)
{
    if (errorText.IsEmpty())
        return kDsGeneralError;
    record.errorClass = kErrorClassExternal;
    record.number1 = 0;
    record.number2 = 0;
    record.message1.AssignCut(errorText.GetString(), errorText.GetCharCount());
    // Each message is handed out once; the next call finds the text empty and answers
    // kDsGeneralError, which here means that there is no further message.
    errorText.Empty();
    return kDsOk;
}
