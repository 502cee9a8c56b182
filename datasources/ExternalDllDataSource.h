// TNTDataSource: the connection of External DLL actions to one target
// library, and TExtEventExecutor, the one thread that calls into it.
//
// The library exports plain cdecl functions that all take the context block
// first and return a signed 32-bit result: ExtSrcConnect, ExtSrcDisconnect,
// ExtSrcExecuteQuery (the parameter values follow as C strings, their number
// is not passed), ExtSrcFetchNextRow (0 row ready, -2 no more rows),
// ExtSrcGetNextColumn (buffer, size, int32 length out) and, optionally,
// ExtSrcErrorCode. The data source maps the statement cycle's primitives onto
// them, so the library's rows reach the action's results as any back end's.
//
// Threads: the request thread that holds the data source posts each call to
// the executor thread ((call, operation) messages on its queue) and waits,
// with the process-wide lock given up, until the executor has stored the
// result and cleared busy. Only the executor thread ever runs library code,
// one call at a time, without the lock. busy and the last result are atomic;
// the kept call arguments and the context block are written by the request
// thread before it posts and read by the executor after it takes the message
// (the queue's mutex orders them), and the executor's results are read only
// after busy has been seen clear.
//
// Ownership: the data source owns the loaded library, the executor and the
// copies of the parameter values; the connection cache owns the data source.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Text.h"
#include "datasources/DataSource.h"
#include "platform/SharedLibrary.h"
#include "threads/Win32Thread.h"
#include "threads/Threads.h"

// The context block every ExtSrc function gets first; the library may keep
// a handle of its own in context once the executor has started.
struct ExtSrcContext {
    int32_t context = 0;  // the executor thread's id at its start
    int32_t row = 0;      // rows fetched before the current one
    int32_t column = 0;   // columns fetched of the current row
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
};

class TNTDataSource;

class TExtEventExecutor : public TWin32Thread {
public:
    // The thread message of a call: wParam 1 (call, lParam the operation)
    // or 0 (quit).
    static constexpr uint32_t kMessage = 0x400 + 20;
    enum Operation : int32_t {
        kConnect = 0,
        kDisconnect = 1,
        kExecuteQuery = 2,
        kFetchNextRow = 3,
        kGetNextColumn = 4,
        kErrorCode = 5,
    };

    using TPlainFunction = int32_t (*)(ExtSrcContext*);
    using TColumnFunction = int32_t (*)(ExtSrcContext*, char*, uint32_t, int32_t*);

    explicit TExtEventExecutor(TNTDataSource* owner) : owner(owner) {}
    ~TExtEventExecutor() override { Terminate(-1); }

    // Takes messages until quit; every call's result goes to the owner.
    int32_t Run() override;

    // The entry points (null until loaded); set only while no call is posted.
    TPlainFunction connect = nullptr;
    TPlainFunction disconnect = nullptr;
    void* executeQuery = nullptr;  // int32 (ExtSrcContext*, ...)
    TPlainFunction fetchNextRow = nullptr;
    TColumnFunction getNextColumn = nullptr;
    TPlainFunction errorCode = nullptr;

    // The arguments of the next call, written by the request thread before
    // it posts. The length is the executor's own, copied out afterwards, so
    // that a wait given up at a time-out leaves no pointer to a gone frame.
    char* columnBuffer = nullptr;
    uint32_t columnSize = 0;
    int32_t columnLength = 0;
    // Parameter values; hasValue false passes a null pointer.
    std::vector<std::string> values;
    std::vector<bool> hasValue;
    ExtSrcContext context;

private:
    int32_t Call(int32_t operation);

    TNTDataSource* owner;
};

class TNTDataSource : public TDataSource, public TValidator {
public:
    static constexpr uint32_t kKindCode = 0x64657674u;  // 'devt'
    // After this many milliseconds a waiting request starts calling its
    // check point (where a time-out stops it).
    static constexpr uint32_t kYieldDelay = 30;
    // How long the executor is given to end before it is terminated.
    static constexpr uint32_t kStopWait = 3000;

    // Starts the executor; the library is loaded by OpenConnection.
    TNTDataSource(TQueryThread* owner, const char* targetPath);
    // Stops the executor and unloads the library whatever the load count.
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

    // 0, or -1 with the error text set. Each successful load adds one.
    int16_t LoadTarget() REQUIRES(GetGlobalLock());
    // Takes one load away; the last frees the library and stops the executor.
    int16_t UnloadTarget() REQUIRES(GetGlobalLock());
    // One library call on the executor thread: its result, or -1 when no
    // call could be made.
    int32_t CallExtSrc(int32_t operation);
    // The error text for a failed step, with the library's error code.
    void ReportStepError(int32_t operation);
    void StopExecutor();

    const CText& GetTargetName() const { return targetName; }
    bool IsExecutorRunning() const { return executor.GetState() == TWin32Thread::kRunning; }
    uint32_t GetRowField() const { return row; }

private:
    friend class TExtEventExecutor;

    uint32_t yieldDelay = kYieldDelay;
    int64_t startTick = 0;
    SharedLibrary module;
    CText targetName;
    std::atomic<uint32_t> busy{0};
    std::atomic<int32_t> lastResult{-1};
    uint32_t loadCount = 0;
    TExtEventExecutor executor{this};
    CText errorText;
    int16_t lastCode = 0;
    uint32_t row = 0;
    uint32_t column = 0;
    int32_t columnCount = 6;
};
