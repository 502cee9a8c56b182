// The application log of the server object, the logging levels, and the
// request's trace rows as far as they go to the log.
#include "server/ApplicationLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Keywords.h"
#include "base/Log.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/Scopes.h"

namespace {

constexpr const char kDebugModeName[] = "debugMode";
constexpr const char kForceOnWord[] = "ForceOn";
constexpr const char kForceOffWord[] = "ForceOff";
constexpr const char kLogDirName[] = "logDir";
constexpr const char kElapsedTimerName[] = "ELAPSED";
constexpr const char kVersionText[] = "4.00.087 ";
// Renames tried after the plain dated name is taken: "_1" to "_10".
constexpr int kRotationRetries = 10;

std::tm LocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// "%d/%m/%Y\t%H:%M:%S\t" of t, appended to out.
void AppendLogTime(CText& out, std::time_t t)
{
    char buffer[128];
    const std::tm local = LocalTime(t);
    if (std::strftime(buffer, sizeof buffer, "%d/%m/%Y\t%H:%M:%S\t", &local) > 0)
        out.AppendString(buffer);
}

std::time_t SystemCalendarNow()
{
    return std::time(nullptr);
}

// Renames without replacing an existing file (a rename over a taken name
// would lose the older log).
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

void LogError(const char* message)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("ERROR", "%s", message);
}

}  // namespace

// ------------------------------------------------------- TApplicationLogFile

bool TApplicationLogFile::Open(const std::string& path, std::time_t openedAt)
{
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = path;
    openedAt_ = openedAt;
    return true;
}

bool TApplicationLogFile::Write(const char* bytes, uint32_t length)
{
    if (fd_ < 0)
        return false;
    // One write puts the whole line at the end; only a signal or a full disk
    // splits it, and then the rest follows.
    while (length > 0) {
        const ssize_t written = ::write(fd_, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<uint32_t>(written);
    }
    return true;
}

void TApplicationLogFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
    openedAt_ = 0;
}

// ---------------------------------------------------------- the server's log

std::time_t TQueryApplication::CalendarNow() const
{
    return calendarClock != nullptr ? calendarClock() : SystemCalendarNow();
}

void TQueryApplication::GetVersionText(CText& out) const
{
    out = kVersionText;
}

void TQueryApplication::AppendVersionLine(CText& text)
{
    CText version;
    GetVersionText(version);
    text.AppendString("Version: ").AppendText(version);
}

bool TQueryApplication::EnterLogDirectory(std::string& directory)
{
    CText setting;
    GetVariableText(nullptr, kLogDirName, kScopeSystem, setting);
    directory.assign(setting.GetString(), setting.GetCharCount());
    if (directory.empty() || directory[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            LogError("Set Log Directory failed");
            return false;
        }
        directory = directory.empty() ? std::string(cwd) : std::string(cwd) + "/" + directory;
    }
    struct stat info{};
    if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    if (::mkdir(directory.c_str(), 0777) == 0)
        return true;
    LogError("Set Log Directory failed");
    return false;
}

bool TQueryApplication::OpenLogFile()
{
    if (logFile_.IsOpen())
        return true;
    std::string path;
    if (!EnterLogDirectory(path))
        return false;
    const char* fileName = "";
    LookupKeywordText(kKeywordDefaultFiles, 2, &fileName);
    path += '/';
    path += fileName;

    const std::time_t now = CalendarNow();
    if (!logFile_.Open(path, now))
        return false;

    CText version;
    GetVersionText(version);
    if (!version.IsEmpty()) {
        CText heading;
        AppendLogTime(heading, now);
        AppendVersionLine(heading);
        heading.AppendChar('\n');
        logFile_.Write(heading.GetString(), heading.GetCharCount());
    }
    return true;
}

void TQueryApplication::CloseLogFile()
{
    logFile_.Close();
}

void TQueryApplication::WriteLogLine(const CText& line)
{
    if (loggingLevel <= 0 || line.IsEmpty())
        return;
    if (!OpenLogFile())
        return;
    logFile_.Write(line.GetString(), line.GetCharCount());

    if (logFile_.OpenedAt() == 0)
        return;
    // The year too: a file left open for a year to the day is a day behind.
    const std::tm opened = LocalTime(logFile_.OpenedAt());
    const std::tm now = LocalTime(CalendarNow());
    if (opened.tm_yday != now.tm_yday || opened.tm_year != now.tm_year)
        RotateLogFile(true);
}

void TQueryApplication::RotateLogFile(bool previousDay)
{
    if (!logFile_.IsOpen())
        return;
    const std::string path = logFile_.Path();
    CloseLogFile();

    const std::tm day = LocalTime(CalendarNow() - (previousDay ? 86400 : 0));
    char date[32];
    std::strftime(date, sizeof date, "%d-%m-%Y", &day);

    // The extension begins at the last "." of the file's own name.
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = path.size();
    const std::string stem = path.substr(0, dot) + "_" + date;
    const std::string extension = path.substr(dot);

    if (!RenameNoReplace(path, stem + extension)) {
        for (int n = 1; n <= kRotationRetries; ++n) {
            if (RenameNoReplace(path, stem + "_" + std::to_string(n) + extension))
                break;
        }
    }
    OpenLogFile();
}

void TQueryApplication::FormatLogEntry(CText& out, const CText& message, const CText& user,
                                       TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    AppendLogTime(out, CalendarNow());
    if (thread != nullptr)
        out.AppendText(thread->cgiFields[TQueryThread::kCgiClientIp]);
    out.AppendChar('\t');

    if (thread != nullptr) {
        CText key;
        thread->GetUserKey(key);
        out.AppendText(key);
    } else if (!user.IsEmpty()) {
        out.AppendText(user);
    }
    out.AppendChar('\t');

    if (thread != nullptr) {
        // The request runs on the calling worker, so its id is the worker's.
        uint32_t id = 0;
        GetCurrentThreadIdInto(&id);
        out.AppendULong(id);
    }
    out.AppendChar('\t');

    out.AppendULong(statistics ? statistics->Get(kStatActiveQryThr) : 0);
    out.AppendChar('\t');

    uint32_t start = 0;
    if (thread != nullptr && thread->GetTimer(kElapsedTimerName, start)) {
        const int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(GetTicks()) - start);
        out.AppendLong(static_cast<int32_t>(ticks * 16.666666666666668));
    }
    out.AppendString("\t\t");
    out.AppendText(message);
    out.AppendChar('\n');
}

void TQueryApplication::ReadSwitchText(TQueryThread* thread, int32_t watch, const char* name,
                                       CText& value)
{
    if (MayHaveVariableNamed(thread, watch)) {
        GetVariableText(thread, CText(name), CText(), value);
        return;
    }
    // No scope of any request holds one: the search would end in the system
    // scope, read here at once.
    GetSystemText(name, value);
}

namespace {

int32_t DebugModeOf(const CText& value)
{
    if (value.IsEqualString(kForceOnWord))
        return 1;
    if (value.IsEqualString(kForceOffWord))
        return -1;
    return 0;
}

}  // namespace

int32_t TQueryApplication::GetDebugModeSetting(TQueryThread* thread)
{
    // Only the system scope holds the switch (the usual case): its kept
    // reading is parsed where it stands, once per change of the system key.
    if (!MayHaveVariableNamed(thread, debugModeWatch)) {
        const uint64_t changes = permanentStore.UncountedKeyChanges();
        if (changes == debugModeChanges_)
            return debugModeParsed_;
        if (const SettingReading* reading = ReadSetting(kDebugModeName)) {
            debugModeParsed_ = DebugModeOf(reading->text);
            debugModeChanges_ = changes;
            return debugModeParsed_;
        }
    }
    CText value;
    ReadSwitchText(thread, debugModeWatch, kDebugModeName, value);
    return DebugModeOf(value);
}

int32_t TQueryApplication::GetEffectiveLoggingLevel()
{
    return GetDebugModeSetting(nullptr) != 0 ? 3 : loggingLevel;
}

void TQueryApplication::TouchUserKey(const CText& key)
{
    if (!key.IsEmpty())
        expiringStore.TouchKey(key.GetString());
}

// ------------------------------------------------------ the request's rows

// GetLoggingLevel and AddDebugRow: server/DebugOutput.cpp.
