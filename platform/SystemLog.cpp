/*
 * Forwards log lines to the local syslog socket. ReportToSystemLog turns the category into a
 * priority, cuts the message and passes it to one shared SystemLog, which is rebuilt when the
 * ident changes or SetSystemLogSocket has dropped it. Write formats the line, connects if needed
 * and sends. Locks nest in one order: the process-wide mutex first, then the object's own.
 */
#include "platform/SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace platform {

namespace {

// The month names of the line's time stamp, whatever the locale.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The most of a message the sink forwards.
constexpr int kMaxForwardedMessage = 240;

}  // namespace

SystemLog::SystemLog(std::string ident, std::string socketPath)
    : ident_(std::move(ident)), socketPath_(std::move(socketPath))
{
}

SystemLog::~SystemLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SystemLog::Connect()
{
    if (fd_ >= 0)
        return true;
    sockaddr_un address{};
    // The copy below includes the terminating zero, so a path must be shorter than sun_path: with
    // Linux's 108 bytes, 107 characters still fit.
    if (socketPath_.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        // Back to -1, so that the next call opens a new socket and does not take this one for
        // connected.
        fd_ = -1;
        return false;
    }
    return true;
}

bool SystemLog::Write(int priority, const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char head[64];
    // The mask keeps the priority out of the facility bits: kSyslogError gives 24 | 3, so the line
    // starts with "<27>".
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", kDaemonFacility | (priority & 7),
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::string line = head;
    line += ident_;
    line += "[" + std::to_string(::getpid()) + "]: ";
    line += text;

    MutexLock hold(mutex_);
    // A kept socket may be stale, so a failed send gets one fresh connection; a failed Connect
    // ends the call at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Connect())
            return false;
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
            return true;
        // The daemon went away or was restarted: connect afresh once.
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

int SystemLog::PriorityOfCategory(const char* category)
{
    if (category == nullptr)
        return -1;
    struct Mapping {
        const char* category;
        int priority;
    };
    static constexpr Mapping kMappings[] = {
        {"INFO", kSyslogInfo},   {"WARNING", kSyslogWarning}, {"ERROR", kSyslogError},
        {"FATAL", kSyslogCritical}, {"START", kSyslogNotice},  {"STOP", kSyslogNotice},
    };
    // The match is exact and case-sensitive: "ERROR" gives 3, "Error" gives -1.
    for (const Mapping& mapping : kMappings)
        if (std::strcmp(category, mapping.category) == 0)
            return mapping.priority;
    return -1;
}

namespace {

Mutex g_processLogMutex;
std::string g_processLogSocket GUARDED_BY(g_processLogMutex) = SystemLog::kDefaultSocket;
std::unique_ptr<SystemLog> g_processLog GUARDED_BY(g_processLogMutex);

}  // namespace

void SetSystemLogSocket(const std::string& socketPath)
{
    MutexLock hold(g_processLogMutex);
    g_processLogSocket = socketPath;
    // The old object keeps its path for life; dropping it makes the next report build one with the
    // new path.
    g_processLog.reset();
}

void ReportToSystemLog(const char* category, const char* message, const char* source)
{
    const int priority = SystemLog::PriorityOfCategory(category);
    if (priority < 0)
        return;
    char text[320];
    // The precision bounds how much of message is read; 240 bytes and the bracketed pid fit in
    // 320.
    std::snprintf(text, sizeof text, "[%d] %-.*s", static_cast<int>(::getpid()),
                  kMaxForwardedMessage, message != nullptr ? message : "");
    const std::string ident = source != nullptr ? source : "";
    // Held through Write, since a report with another ident would otherwise destroy the object
    // while it is sending.
    MutexLock hold(g_processLogMutex);
    if (!g_processLog || g_processLog->Ident() != ident)
        g_processLog = std::make_unique<SystemLog>(ident, g_processLogSocket);
    g_processLog->Write(priority, text);
}

}  // namespace platform
