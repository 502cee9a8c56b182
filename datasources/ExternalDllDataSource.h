// TNTDataSource: the connection of External DLL actions to one target
// library, and TExtEventExecutor, the host process that calls into it.
//
// The library exports plain cdecl functions that all take the context block
// first and return a signed 32-bit result: ExtSrcConnect, ExtSrcDisconnect,
// ExtSrcExecuteQuery (the parameter values follow as C strings, their number
// is not passed), ExtSrcFetchNextRow (0 row ready, -2 no more rows),
// ExtSrcGetNextColumn (buffer, size, int32 length out) and, optionally,
// ExtSrcErrorCode. The data source maps the statement cycle's primitives onto
// them, so the library's rows reach the action's results as any back end's.
//
// The library never runs in the server's process: each data source starts
// its own host process (app/ExternalDllHost.cpp, found by
// TExtEventExecutor::HostProgram) at its first load and sends it each call
// over a socket pair (datasources/ExternalDllWire.h). A fault in the library
// ends the host: that call answers -1 and the next call starts a new host,
// which loads the library again and, when the data source was connected,
// calls ExtSrcConnect again before the call. A request that runs out of time
// while it waits kills the host (SIGKILL, reaped at once) and stops at its
// check point; the next call starts a new host as after a fault.
//
// Threads: only the request thread that holds the data source uses it. It
// waits for each reply in bounded slices with the process-wide lock given
// up, and looks at its kill mark, its stop signal and (after the yield delay)
// its check point between the slices. A wait ended by the thread's stop
// signal leaves the call running in the host: busy stays set, further calls
// answer -1 until the reply has come (it is then read and dropped), and the
// destructor gives the host kStopWait to finish before it is killed.
//
// Ownership: the data source owns its host process and the copies of the
// call arguments; the connection cache owns the data source.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Text.h"
#include "datasources/DataSource.h"
#include "datasources/ExternalDllWire.h"
#include "platform/HelperProcess.h"
#include "threads/Threads.h"
#include "threads/Win32Thread.h"

class TNTDataSource;

// The server's end of one host process: starting it, the channel, killing it.
// Used by its data source's request thread only.
class TExtEventExecutor : public ExtSrcOperations, public platform::HelperProcess {
public:
    TExtEventExecutor() = default;

    // The host program: $ZARVO_EXTDLL_HOST when set, else zarvo-extdll-host
    // beside the running program.
    static std::string HostProgram();

    // Starts a host process (after killing any earlier one); false when it
    // cannot be started.
    bool Spawn() { return HelperProcess::Spawn(HostProgram()); }
    bool HasProcess() const { return IsRunning(); }
    // Asks the host to end, lets it finish a running call for up to the
    // time, then kills it.
    void Stop(uint32_t milliseconds);
};

class TNTDataSource : public TDataSource, public TValidator {
public:
    static constexpr uint32_t kKindCode = 0x64657674u;  // 'devt'
    // After this many milliseconds a waiting request starts calling its
    // check point.
    static constexpr uint32_t kYieldDelay = 30;
    // How long a host is given to end (or finish its call) before it is
    // killed.
    static constexpr uint32_t kStopWait = 3000;
    // The longest single wait for a reply between two looks at the
    // request's kill mark and stop signal.
    static constexpr int kWaitSlice = 10;

    // The executor accepts calls from here on; the host process starts at
    // the first load (OpenConnection).
    TNTDataSource(TQueryThread* owner, const char* targetPath);
    // Stops the host and unloads the library whatever the load count.
    ~TNTDataSource() override;

    // Loads the library, then ExtSrcConnect: 0, or -4 with the reason in
    // the request's error list (the library unloaded again).
    int16_t OpenConnection(bool flag) override REQUIRES(GetGlobalLock());
    // ExtSrcDisconnect, then unload: 0, or -101 (also when not loaded).
    int16_t CloseConnection(bool flag) override REQUIRES(GetGlobalLock());
    // statement: the executor's TNTParameterList (its values are copied for
    // the call). ExtSrcExecuteQuery: 0, or -101.
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    int16_t IsStillExecuting() override { return lastCode; }
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override REQUIRES(GetGlobalLock());
    bool IsEndOfRow() override { return int32_t(column) >= columnCount; }
    int16_t FetchRow() override REQUIRES(GetGlobalLock());
    int16_t NextDriverMessage(ErrorRecord& record) override REQUIRES(GetGlobalLock());
    void GetDBMSName(CText& text) const override { text.AssignString("DLL"); }
    uint32_t GetKindCode() const override { return kKindCode; }
    int32_t CountPooledHandles() override { return int32_t(loadCount); }

    // 0, or -1 with the error text set. Each successful load adds one; the
    // first starts the host and has it load the library.
    int16_t LoadTarget() REQUIRES(GetGlobalLock());
    // Takes one load away; the last stops the host.
    int16_t UnloadTarget() REQUIRES(GetGlobalLock());
    // One library call in the host: its result, or -1 when no call could be
    // made or the library faulted. Called by the request thread, which holds
    // the process-wide lock (tests may call it without).
    int32_t CallExtSrc(int32_t operation);
    // The error text for a failed step, with the library's error code.
    void ReportStepError(int32_t operation);
    // Ends the host (kStopWait for a running call) and accepts no calls
    // until the next load.
    void StopExecutor();

    const CText& GetTargetName() const { return targetName; }
    // Whether calls are accepted (between a load and the last unload, or
    // from construction to the first stop); the host itself may be gone
    // after a fault and starts again at the next call.
    bool IsExecutorRunning() const { return executorRunning; }
    uint32_t GetRowField() const { return row; }

private:
    // Sends one call and waits for its reply; false when there is none (the
    // host faulted, was killed, or the wait was given up with the call
    // still running).
    bool Exchange(const std::string& frame, uint32_t columnSize, extdllwire::Reply& reply);
    // Starts a host and has it load the library: 0, kNotLoaded or
    // kNotExported (the host is left running; ForgetHost ends it).
    int32_t StartHost();
    // A host for the next call: a new one loads the library and, when the
    // data source is connected, connects again.
    bool EnsureHost();
    // Reads a reply that a given-up wait left behind; true when no call is
    // running any more.
    bool SettlePending();
    void ForgetHost();
    bool OwnerKilled() NO_THREAD_SAFETY_ANALYSIS;
    void StopKilledRequest();

    uint32_t yieldDelay = kYieldDelay;
    int64_t startTick = 0;
    CText targetName;
    std::atomic<uint32_t> busy{0};
    // The column buffer size of the running call (its reply's bound).
    uint32_t pendingSize = 0;
    int32_t lastResult = -1;
    uint32_t loadCount = 0;
    bool executorRunning = false;
    // ExtSrcConnect succeeded and no disconnect followed: a new host
    // connects again before its first call.
    bool connected = false;
    TExtEventExecutor executor;
    // The arguments of the next call, copied into its frame.
    std::vector<std::string> values;
    std::vector<bool> hasValue;
    char* columnBuffer = nullptr;
    uint32_t columnSize = 0;
    int32_t columnLength = 0;
    CText errorText;
    int16_t lastCode = 0;
    uint32_t row = 0;
    uint32_t column = 0;
    int32_t columnCount = 6;
};
