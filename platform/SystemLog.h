#pragma once
// The system log (syslog) in place of the event log.
//
// SystemLog sends lines to the local syslog socket (/dev/log, or a socket a
// test names) as datagrams in the traditional form
//   "<priority>Mmm dd hh:mm:ss ident[pid]: text"
// with the facility "daemon". The socket is connected on first use and
// again after a failed send (the syslog daemon may have restarted); when it
// cannot be reached the line is dropped. Write is safe from any thread: a
// mutex guards the socket.
//
// ReportToSystemLog is the server log's sink: it forwards the lines of the
// categories INFO, WARNING, ERROR, FATAL, START and STOP with the
// configuration name as ident and the text "[pid] message" (at most 240
// bytes of the message).

#include <string>

#include "platform/Mutex.h"

namespace platform {

// Priorities of the daemon facility.
enum SystemLogPriority : int {
    kSyslogCritical = 2,
    kSyslogError = 3,
    kSyslogWarning = 4,
    kSyslogNotice = 5,
    kSyslogInfo = 6,
};

class SystemLog {
public:
    static constexpr const char* kDefaultSocket = "/dev/log";
    static constexpr int kDaemonFacility = 3 << 3;

    explicit SystemLog(std::string ident, std::string socketPath = kDefaultSocket);
    ~SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Sends one line; false when it could not be delivered.
    bool Write(int priority, const std::string& text);

    const std::string& Ident() const { return ident_; }

    // The priority of a log category; -1 for the categories not forwarded.
    static int PriorityOfCategory(const char* category);

private:
    bool Connect() REQUIRES(mutex_);

    const std::string ident_;
    const std::string socketPath_;
    Mutex mutex_;
    int fd_ GUARDED_BY(mutex_) = -1;
};

// The log sink (see base/Log.h's LogSink): category, message, ident.
void ReportToSystemLog(const char* category, const char* message, const char* source);
// The socket of ReportToSystemLog (tests); the default until called.
void SetSystemLogSocket(const std::string& socketPath);

}  // namespace platform
