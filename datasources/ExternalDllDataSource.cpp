// The External-DLL data source: loading the target library, the request
// thread's side of a call (post, then wait with the lock given up) and the
// executor thread that makes every call into the library.

#include "datasources/ExternalDllDataSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "appfiles/ExternalDllAction.h"
#include "datasources/ExternalDllCall.h"
#include "platform/Clock.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"

namespace {

constexpr int32_t kCallFailed = -1;
constexpr int32_t kNoMoreRows = -2;
constexpr uintptr_t kQuit = 0;
constexpr uintptr_t kCall = 1;

const char* StepName(int32_t operation)
{
    static const char* const kNames[] = {"ExtSrcConnect", "ExtSrcDisconnect", "ExtSrcExecute",
                                         "ExtSrcNextRow", "ExtSrcNextColumn"};
    return operation >= 0 && operation < 5 ? kNames[operation] : "Unknown";
}

// A path naming a parent directory could leave the directory the
// application's author (or absolutePathPrefix) placed the library in.
bool LeavesItsDirectory(const char* path)
{
    for (const char* at = std::strstr(path, ".."); at != nullptr; at = std::strstr(at + 1, "..")) {
        const bool startsPart = at == path || at[-1] == '/' || at[-1] == '\\';
        const bool endsPart = at[2] == '\0' || at[2] == '/' || at[2] == '\\';
        if (startsPart && endsPart)
            return true;
    }
    return false;
}

}  // namespace

// ---- Executor thread ----------------------------------------------------------------

int32_t TExtEventExecutor::Run()
{
    uint32_t id = 0;
    GetCurrentThreadIdInto(&id);
    context.context = static_cast<int32_t>(id);
    for (;;) {
        SleepMilliseconds(1);
        platform::ThreadMessage message;
        while (PeekThreadMessage(message)) {
            if (message.message != kMessage)
                continue;
            if (message.wParam == kQuit) {
                owner->busy.store(0);
                return 0;
            }
            if (message.wParam != kCall)
                continue;
            owner->lastResult.store(Call(static_cast<int32_t>(message.lParam)));
            owner->busy.store(0);
        }
    }
}

int32_t TExtEventExecutor::Call(int32_t operation)
{
    // A C++ exception thrown by the library ends the call with -1 and
    // leaves the thread serving; hardware faults end the process on this
    // platform (see threads/Win32Thread.h).
    try {
        switch (operation) {
        case kConnect: return connect != nullptr ? connect(&context) : kCallFailed;
        case kDisconnect: return disconnect != nullptr ? disconnect(&context) : kCallFailed;
        case kFetchNextRow: return fetchNextRow != nullptr ? fetchNextRow(&context) : kCallFailed;
        case kErrorCode: return errorCode != nullptr ? errorCode(&context) : kCallFailed;
        case kGetNextColumn:
            return getNextColumn != nullptr
                       ? getNextColumn(&context, columnBuffer, columnSize, &columnLength)
                       : kCallFailed;
        case kExecuteQuery: {
            if (executeQuery == nullptr)
                return kCallFailed;
            std::vector<const char*> pointers(values.size());
            for (size_t i = 0; i < values.size(); ++i)
                pointers[i] = hasValue[i] ? values[i].c_str() : nullptr;
            return CallExtSrcVariadic(reinterpret_cast<ExtSrcQueryFunction>(executeQuery),
                                      &context, pointers);
        }
        default: return kCallFailed;
        }
    } catch (const TThreadStop&) {
        throw;
    } catch (...) {
        return kCallFailed;
    }
}

// ---- Data source ----------------------------------------------------------------------

TNTDataSource::TNTDataSource(TQueryThread* owner, const char* targetPath)
    : TDataSource(owner, targetPath, ""), targetName(targetPath != nullptr ? targetPath : "")
{
    Invalidate();
    executor.Start(0);
    startTick = platform::MonotonicMilliseconds();
}

TNTDataSource::~TNTDataSource()
{
    StopExecutor();
    while (loadCount > 0)
        UnloadTarget();
}

int16_t TNTDataSource::LoadTarget()
{
    if (loadCount != 0) {
        ++loadCount;
        return 0;
    }
    Invalidate();
    const char* path = targetName.GetString();
    if (!LeavesItsDirectory(path))
        module = SharedLibrary(path);
    if (!module.IsLoaded()) {
        errorText = "Unable to load target DLL (";
        errorText.AppendText(targetName);
        errorText.AppendChar(')');
        return -1;
    }
    loadCount = 1;
    executor.connect = module.Find<TExtEventExecutor::TPlainFunction>("ExtSrcConnect");
    executor.disconnect = module.Find<TExtEventExecutor::TPlainFunction>("ExtSrcDisconnect");
    executor.executeQuery = module.Find<void*>("ExtSrcExecuteQuery");
    executor.fetchNextRow = module.Find<TExtEventExecutor::TPlainFunction>("ExtSrcFetchNextRow");
    executor.getNextColumn =
        module.Find<TExtEventExecutor::TColumnFunction>("ExtSrcGetNextColumn");
    executor.errorCode = module.Find<TExtEventExecutor::TPlainFunction>("ExtSrcErrorCode");
    if (executor.connect == nullptr || executor.disconnect == nullptr ||
        executor.executeQuery == nullptr || executor.getNextColumn == nullptr ||
        executor.fetchNextRow == nullptr) {
        UnloadTarget();
        errorText = "One or more of the target DLL functions is not exported properly.";
        return -1;
    }
    if (!IsExecutorRunning())
        executor.Start(0);
    Validate();
    if (statistics != nullptr)
        statistics->ConnectionOpened();
    return 0;
}

int16_t TNTDataSource::UnloadTarget()
{
    if (loadCount == 1) {
        if (IsExecutorRunning())
            StopExecutor();
        module = SharedLibrary();
        executor.connect = nullptr;
        executor.disconnect = nullptr;
        executor.executeQuery = nullptr;
        executor.fetchNextRow = nullptr;
        executor.getNextColumn = nullptr;
        executor.errorCode = nullptr;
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
    executor.PostThreadMessage(TExtEventExecutor::kMessage, kQuit, 0);
    executor.Wait(kStopWait);
    executor.Terminate(-1);
}

int32_t TNTDataSource::CallExtSrc(int32_t operation)
{
    lastResult.store(kCallFailed);
    if (IsValid() == 0 || !IsExecutorRunning() || busy.load() != 0)
        return kCallFailed;
    executor.context.row = static_cast<int32_t>(row);
    executor.context.column = static_cast<int32_t>(column);
    busy.store(1);
    startTick = platform::MonotonicMilliseconds();
    const auto waitedLong = [this] {
        return platform::MonotonicMilliseconds() - startTick > int64_t(yieldDelay);
    };

    while (!executor.PostThreadMessage(TExtEventExecutor::kMessage, kCall, operation)) {
        // A queue that refuses because its thread has ended would refuse
        // for ever: no call is made then.
        if (!IsExecutorRunning()) {
            busy.store(0);
            return kCallFailed;
        }
        if (waitedLong() && owner != nullptr)
            owner->CheckPoint();
        SleepMilliseconds(1);
    }
    while (busy.load() != 0) {
        {
            // Other requests work while the library does.
            GlobalLockGap gap;
            SleepMilliseconds(1);
        }
        if (waitedLong() && owner != nullptr)
            owner->CheckPoint();
    }
    return lastResult.load();
}

void TNTDataSource::ReportStepError(int32_t operation)
{
    const int32_t code = CallExtSrc(TExtEventExecutor::kErrorCode);
    char text[96];
    std::snprintf(text, sizeof text, "External Action Error in %s. Error Code: %d",
                  StepName(operation), static_cast<int>(code));
    errorText = text;
}

int16_t TNTDataSource::OpenConnection(bool)
{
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
    // A call whose wait was given up (a stopped request) may still be in the
    // library, reading the kept values: they stay untouched until it ends,
    // and no call is made meanwhile.
    const bool callPending = busy.load() != 0;
    if (!callPending) {
        executor.values.clear();
        executor.hasValue.clear();
        if (statement != nullptr) {
            static_cast<const TNTParameterList*>(statement)->ForEach(
                [this](const TNTExternalParameter& parameter) {
                    const char* bytes = parameter.Value.GetBuffer();
                    executor.hasValue.push_back(bytes != nullptr);
                    executor.values.emplace_back(bytes != nullptr ? bytes : "");
                });
        }
    }
    const int32_t result =
        callPending ? kCallFailed : CallExtSrc(TExtEventExecutor::kExecuteQuery);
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
    ++row;
    return lastCode;
}

int16_t TNTDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    lastCode = kDsGeneralError;
    if (IsValid() == 0)
        return kDsGeneralError;
    // As for ExecuteStatement: a running call keeps its buffer and length.
    const bool callPending = busy.load() != 0;
    if (!callPending) {
        executor.columnBuffer = buffer;
        executor.columnSize = size;
        executor.columnLength = 0;
    }
    if (callPending || CallExtSrc(TExtEventExecutor::kGetNextColumn) == kCallFailed) {
        ReportStepError(TExtEventExecutor::kGetNextColumn);
        CollectDriverMessages();
        return kDsGeneralError;
    }
    length = executor.columnLength;
    lastCode = kDsOk;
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
    errorText.Empty();
    return kDsOk;
}
