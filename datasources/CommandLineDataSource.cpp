// The command-line run request and stream data source: see
// CommandLineDataSource.h.

#include "datasources/CommandLineDataSource.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Log.h"
#include "platform/Clock.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

extern char** environ;

namespace {

// A started program: its process id, a descriptor that becomes readable
// when it ends (where the kernel offers one), and its process group, which
// is killed whole when the program is given up. The destructor never leaves
// a child running or unreaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        if (pid > 0 && !reaped) {
            Kill();
            Reap();
        }
        if (pidDescriptor >= 0)
            ::close(pidDescriptor);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // 0, or the system's error number when the program could not be started.
    int Start(const char* program, char* const argv[], char* const envp[], const char* directory,
              int outputDescriptor)
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, directory);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // Its own process group, default signal handling and no signal
        // blocked: the server's settings are not the program's business.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawn(&pid, program, &actions, &attributes, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            pid = 0;
            return error;
        }
        pidDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        return 0;
    }

    // Waits at most milliseconds for the program to end; true when it did
    // (it is reaped then).
    bool WaitFor(int64_t milliseconds)
    {
        const int64_t deadline = platform::MonotonicMilliseconds() + milliseconds;
        for (;;) {
            if (Reaped(WNOHANG))
                return true;
            const int64_t left = deadline - platform::MonotonicMilliseconds();
            if (left <= 0)
                return false;
            if (pidDescriptor >= 0) {
                pollfd entry{pidDescriptor, POLLIN, 0};
                const int wait = left > 60000 ? 60000 : static_cast<int>(left);
                ::poll(&entry, 1, wait);
            } else {
                // Kernels without process descriptors: look again shortly.
                SleepMilliseconds(left > 10 ? 10 : static_cast<uint32_t>(left));
            }
        }
    }

    void Kill() const
    {
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
    void Reap() { Reaped(0); }
    // The wait status of the ended program (valid once it was reaped).
    int Status() const { return status_; }

private:
    bool Reaped(int options)
    {
        if (reaped)
            return true;
        int status = 0;
        pid_t result;
        do
            result = ::waitpid(pid, &status, options);
        while (result < 0 && errno == EINTR);
        if (result == pid)
            status_ = status;
        if (result == pid || (result < 0 && errno == ECHILD))
            reaped = true;
        return reaped;
    }

    pid_t pid = 0;
    int pidDescriptor = -1;
    bool reaped = false;
    int status_ = 0;
};

// The server's environment with the settings put over it: a setting
// replaces an entry of the same name.
std::vector<std::string> ChildEnvironment(const UnixStreamEvent& request)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    for (uint32_t i = 0; i < request.GetSettingCount(); ++i) {
        const std::string setting(request.GetSetting(i));
        const std::string prefix = setting.substr(0, setting.find('=') + 1);
        std::erase_if(entries, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
        entries.push_back(setting);
    }
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool IsReadableRegularFile(const char* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

// Milliseconds that stand for "no limit" (far from overflowing a deadline).
constexpr int64_t kNoTimeLimit = INT64_MAX / 4;

int32_t LoggingLevelOf(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return thread != nullptr ? thread->GetLoggingLevel() : 0;
}

}  // namespace

// ---- Run request -----------------------------------------------------------------

UnixStreamEvent::~UnixStreamEvent()
{
    if (outputStream != nullptr) {
        if (std::fclose(outputStream) != 0)
            LogMessage("ERROR", "Could not close %s: %d", temporaryFileName.c_str(), errno);
        outputDescriptor = -1;  // closed with its stream
    }
    if (outputDescriptor >= 0)
        ::close(outputDescriptor);
    if (temporaryFileName.empty())
        return;
    const int64_t start = TThread::Now();
    while (::unlink(temporaryFileName.c_str()) != 0 && errno != ENOENT) {
        if (TThread::Now() - start > 1200) {
            LogMessage("ERROR", "Could not unlink %s: %d", temporaryFileName.c_str(), errno);
            return;
        }
        SleepMilliseconds(10);
    }
}

int UnixStreamEvent::CreateOutputFile()
{
    if (outputDescriptor >= 0)
        return outputDescriptor;
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error)
        directory = "/tmp";
    std::string name = (directory / "zvcmdXXXXXX").string();
    // mkstemp makes the file anew, readable and writable by the server only.
    const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    temporaryFileName = name;
    outputDescriptor = descriptor;
    return descriptor;
}

FILE* UnixStreamEvent::OpenOutputStream()
{
    if (outputStream != nullptr || outputDescriptor < 0)
        return outputStream;
    if (::lseek(outputDescriptor, 0, SEEK_SET) != 0)
        return nullptr;
    outputStream = ::fdopen(outputDescriptor, "r");
    return outputStream;
}

// ---- Data source -----------------------------------------------------------------

TStreamDataSource::TStreamDataSource(TQueryThread* owner, const char* name, const char* host)
    : TDataSource(owner, name, host)
{
}

TStreamDataSource::~TStreamDataSource() = default;

void TStreamDataSource::DetachRequest(const UnixStreamEvent* gone)
{
    if (gone != nullptr && gone == request) {
        request = nullptr;
        stream = nullptr;
    }
}

int16_t TStreamDataSource::ExecuteStatement(const void* statement)
{
    if (statement == nullptr)
        return kDsNoMemory;
    currentLine = 0;
    columnIndex = 0;
    rowCount = 0;
    columnCount = 0;
    endOfLine = false;
    lineConsumed = true;
    auto& run = *const_cast<UnixStreamEvent*>(static_cast<const UnixStreamEvent*>(statement));
    request = &run;
    stream = nullptr;
    const int16_t status = Run(run);
    if (status != kRunOk && status != kDsGeneralError)
        runStatus = status;
    return status == kRunOk ? kDsOk : kDsGeneralError;
}

int16_t TStreamDataSource::Run(UnixStreamEvent& run)
{
    programPath = run.GetProgram();
    if (programPath.IsEmpty())
        return kRunNoProgram;
    SetName(programPath);
    const CText directory = run.GetWorkingDirectory();
    // The system reads the path up to its first NUL: a path holding one
    // (from request data) would name another program than the one shown.
    if (directory.IsEmpty() ||
        std::memchr(programPath.GetString(), '\0', programPath.GetCharCount()) != nullptr ||
        !IsReadableRegularFile(programPath.GetString()))
        return kRunNoProgram;

    std::vector<std::string> arguments{programPath.GetString()};
    for (uint32_t i = 0; i < run.GetArgumentCount(); ++i)
        arguments.emplace_back(run.GetArgument(i));
    std::vector<std::string> environment = ChildEnvironment(run);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    if (LoggingLevelOf(owner) >= 2)
        owner->AddDebugRow(CText("[External Action] Forking process"));
    const int output = run.CreateOutputFile();
    if (output < 0)
        return kDsGeneralError;  // no message: nothing was started

    ChildProcess child;
    if (child.Start(programPath.GetString(), argv.data(), envp.data(), directory.GetString(), output) != 0)
        return kRunCannotStart;
    // A query time-out of 0 sets no limit here, as everywhere: the
    // request's own time-out still ends the request.
    const uint32_t timeout = TQueryApplication::GetQueryTimeout();
    const int64_t limit = timeout == 0 ? kNoTimeLimit : static_cast<int64_t>(timeout) * 1000;
    bool ended;
    {
        GlobalLockGap gap;
        // The request's remaining time: a program still running then is
        // killed and the request is answered as timed out.
        const int64_t deadline = owner != nullptr ? owner->WaitDeadline() : TReaperEntry::kNoDeadline;
        ended = child.WaitFor(deadline != TReaperEntry::kNoDeadline
                                  ? deadline - platform::MonotonicMilliseconds()
                                  : limit);
        if (!ended) {
            child.Kill();
            child.Reap();
        }
    }
    if (!ended) {
        // The action's next check point answers the request.
        if (owner != nullptr)
            owner->MarkWhenTimedOut();
        return kRunTimedOut;
    }
    ReportExitStatus(child.Status());

    FILE* file = run.OpenOutputStream();
    if (file == nullptr)
        return kRunNoOutput;
    CountOutput(file);
    std::rewind(file);
    stream = file;
    return kRunOk;
}

void TStreamDataSource::ReportExitStatus(int status)
{
    // Many programs end non-zero for "nothing found": the rows still
    // count, and the page is told how the program ended.
    std::string text;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        text = "ended with exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        text = "was ended by signal " + std::to_string(WTERMSIG(status));
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (text.empty() || owner == nullptr)
        return;
    CText row("[Warning] The program \"");
    row.AppendText(programPath);
    row.AppendString("\" ");
    row.AppendString(text.c_str());
    owner->AddDebugRow(row);
}

void TStreamDataSource::CountOutput(FILE* file)
{
    int previous = '\n';
    int32_t fields = 0;
    const auto endLine = [&] {
        if (previous != '\n')
            ++fields;
        ++rowCount;
        if (fields > columnCount)
            columnCount = fields;
        fields = 0;
    };
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\t')
            ++fields;
        else if (c == '\n')
            endLine();
        previous = c;
    }
    if (previous != '\n')
        endLine();
}

int TStreamDataSource::ReadChar()
{
    const int c = std::getc(stream);
    if (c != '\r')
        return c;
    const int next = std::getc(stream);
    if (next == '\n')
        return next;
    if (next != EOF)
        std::ungetc(next, stream);
    return c;
}

int16_t TStreamDataSource::FetchRow()
{
    if (currentLine >= rowCount)
        return kDsNoData;
    // A line whose cells were cut to the buffer may hold characters beyond
    // the last column: they belong to no later line.
    if (!lineConsumed && stream != nullptr) {
        int c;
        do
            c = ReadChar();
        while (c != '\n' && c != EOF);
    }
    ++currentLine;
    columnIndex = 0;
    endOfLine = false;
    lineConsumed = false;
    return TDataSource::FetchRow();
}

int16_t TStreamDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    if (buffer == nullptr || size == 0)
        return kDsNoMemory;
    const int32_t taken = columnIndex++;
    if (taken > columnCount)
        return kDsNoData;
    uint32_t stored = 0;
    if (!endOfLine && stream != nullptr) {
        while (stored + 1 < size) {
            const int c = ReadChar();
            if (c == '\t')
                break;
            if (c == '\n' || c == EOF) {
                endOfLine = true;
                lineConsumed = true;
                break;
            }
            buffer[stored++] = static_cast<char>(c);
        }
    }
    if (columnIndex == columnCount)
        endOfLine = true;
    buffer[stored] = '\0';
    length = static_cast<int32_t>(stored) + 1;
    return kDsOk;
}

int16_t TStreamDataSource::NextDriverMessage(ErrorRecord& record)
{
    if (runStatus == kRunOk)
        return kDsGeneralError;
    std::string text;
    const std::string program(programPath.GetString(), programPath.GetCharCount());
    switch (runStatus) {
    case kRunCannotStart: text = "Could not execute fork."; break;
    case kRunNoProgram: text = "The program \"" + program + "\" does not exist, or is not readable."; break;
    case kRunNoOutput:
        text = "Could not fetch results for program \"" + program + "\"; no more file descriptors available.";
        break;
    default: text = "External action exceeded the query timeout."; break;
    }
    runStatus = kRunOk;
    record.errorClass = kErrorClassExternal;
    record.number1 = 0;
    record.number2 = 0;
    // A long program path is shown cut rather than leaving the message empty.
    record.message1.AssignCut(text.data(), text.size());
    record.message2.Empty();
    return kDsOk;
}
