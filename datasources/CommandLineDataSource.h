// The command-line action's run request and the data source that runs it.
//
//   UnixStreamEvent    one run: program, working directory, arguments,
//                      environment entries, and the temporary file that
//                      receives the program's standard output
//   TStreamDataSource  kind 'aevt', "Command Line": runs a request through
//                      the statement cycle and serves the output as rows
//                      (one per line) of cells (one per TAB-separated field)
//
// The program is started directly from an argument vector, never through a
// shell, so nothing in an argument or the program path is read as shell
// syntax. The child gets the environment entries in its own environment
// only (the server's stays untouched), starts in the working directory,
// reads /dev/null, writes its standard output to the temporary file (mode
// 0600), inherits no other descriptor of the server, and runs in a process
// group of its own, which is killed whole when the query time-out passes
// (a query time-out of 0 sets no limit).
//
// Ownership: a UnixStreamEvent owns its texts, its output file and the
// file's stream; deleting it closes the stream and removes the file. The
// data source borrows the stream of the request it ran until the next run
// or DetachRequest; the executor that owns the request detaches it before
// deleting it. Everything runs on the request thread under the process-wide
// lock, except the wait for the program (the lock is given up).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "datasources/DataSource.h"
#include "threads/Threads.h"

class UnixStreamEvent {
public:
    UnixStreamEvent() = default;
    // Closes the output stream and removes the temporary file (retrying a
    // failed removal for about 20 seconds); may sleep, so it runs with the
    // process-wide lock given up.
    virtual ~UnixStreamEvent();
    UnixStreamEvent(const UnixStreamEvent&) = delete;
    UnixStreamEvent& operator=(const UnixStreamEvent&) = delete;

    void SetProgram(CText text) { program = std::move(text); }
    const CText& GetProgram() const { return program; }
    void SetWorkingDirectory(CText text) { workingDirectory = std::move(text); }
    const CText& GetWorkingDirectory() const { return workingDirectory; }

    // Arguments after the program, in order.
    void AddArgument(CText text) { arguments.push_back(std::move(text)); }
    // Entry i's string; null past the end.
    const char* GetArgument(uint32_t i) const { return At(arguments, i); }
    uint32_t GetArgumentCount() const { return static_cast<uint32_t>(arguments.size()); }
    // "name=value": set in the child's environment.
    void AddSetting(CText text) { settings.push_back(std::move(text)); }
    const char* GetSetting(uint32_t i) const { return At(settings, i); }
    uint32_t GetSettingCount() const { return static_cast<uint32_t>(settings.size()); }
    // "name=": the names the run sets, recorded as the entries to clear
    // after it. The server's own environment is never changed, so the run
    // has nothing to undo; the list stays for what reads the request.
    void AddClearing(CText text) { clearings.push_back(std::move(text)); }
    const char* GetClearing(uint32_t i) const { return At(clearings, i); }
    uint32_t GetClearingCount() const { return static_cast<uint32_t>(clearings.size()); }

    // Creates the temporary file (mode 0600) and returns its descriptor,
    // which the request owns; -1 on failure.
    int CreateOutputFile();
    int GetOutputDescriptor() const { return outputDescriptor; }
    const std::string& GetTemporaryFileName() const { return temporaryFileName; }
    // Opens the output file for reading from its start; null on failure.
    // The stream belongs to the request.
    FILE* OpenOutputStream();
    FILE* GetOutputStream() const { return outputStream; }

private:
    static const char* At(const std::vector<CText>& list, uint32_t i)
    {
        return i < list.size() ? list[i].GetString() : nullptr;
    }

    CText program;
    CText workingDirectory;
    std::vector<CText> arguments;
    std::vector<CText> settings;
    std::vector<CText> clearings;
    FILE* outputStream = nullptr;
    int outputDescriptor = -1;
    std::string temporaryFileName;
};

class TStreamDataSource : public TDataSource {
public:
    static constexpr uint32_t kKindCode = 0x61657674u;  // 'aevt'

    // Run statuses, each giving one driver message after a failed run.
    enum : int16_t {
        kRunOk = 0,
        kRunCannotStart = -1,
        kRunNoProgram = -2,
        kRunNoOutput = -3,
        kRunTimedOut = -4,
    };

    explicit TStreamDataSource(TQueryThread* owner, const char* name = nullptr,
                               const char* host = nullptr);
    ~TStreamDataSource() override;

    // statement: the UnixStreamEvent to run. 0 after the program ended
    // (whatever its exit code; a non-zero one adds a warning row) with its
    // output counted; -1 without a
    // request; -101 on every failure, with the run status set.
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    int16_t IsStillExecuting() override { return executing; }
    // The next cell of the current row: 0, or -104 past the last column;
    // -1 without a buffer.
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override;
    bool IsEndOfRow() override { return columnIndex >= columnCount; }
    // The next line, or -104 after the last one.
    int16_t FetchRow() override REQUIRES(GetGlobalLock());
    bool IsKnownDataSource(const CText&) override { return true; }
    void GetDBMSName(CText& text) const override { text.AssignString("Command Line"); }
    uint32_t GetKindCode() const override { return kKindCode; }
    void GetServerInfo(CText& text) const override { text.Empty(); }
    // One message per failed run (class External), then -101.
    int16_t NextDriverMessage(ErrorRecord& record) override REQUIRES(GetGlobalLock());

    // Forgets the stream of the request it last ran (the request is being
    // deleted).
    void DetachRequest(const UnixStreamEvent* request);

    int32_t GetOutputRowCount() const { return rowCount; }
    int32_t GetOutputColumnCount() const { return columnCount; }
    int16_t GetRunStatus() const { return runStatus; }
    // The exit status of the program last run; -1 when a signal ended it.
    int32_t GetExitStatus() const { return exitStatus; }

private:
    int16_t Run(UnixStreamEvent& request) REQUIRES(GetGlobalLock());
    // A program that ended non-zero or by a signal adds a "[Warning]"
    // debug row with how it ended; it is no error.
    void ReportExitStatus(int status) REQUIRES(GetGlobalLock());
    void CountOutput(FILE* stream);
    // Reads the next character of the output, a CR before LF dropped.
    int ReadChar();

    int16_t executing = 0;
    int16_t runStatus = kRunOk;
    int32_t exitStatus = 0;
    CText programPath;
    // Borrowed from the request last run.
    const UnixStreamEvent* request = nullptr;
    FILE* stream = nullptr;
    int32_t currentLine = 0;
    int32_t columnIndex = 0;
    int32_t rowCount = 0;
    int32_t columnCount = 0;
    bool endOfLine = false;
    // The current line's LF (or the end of the output) has been read.
    bool lineConsumed = true;
};
