#pragma once
// Running under the service manager (systemd), in place of a service control
// manager: the readiness protocol and the unit file.
//
// ServiceNotifier speaks the notify protocol: each state change is one
// datagram of "NAME=value" lines ("READY=1", "STOPPING=1", "STATUS=text",
// "EXTEND_TIMEOUT_USEC=n", ...) sent to the unix socket named by
// NOTIFY_SOCKET (a path, or '@' and a name in the abstract namespace).
// Without that variable the notifier is inert and every Notify succeeds
// without sending. The object owns its socket; Notify is safe from any
// thread (one sendto per call).
//
// The unit file describes the service to the manager: Type=notify, the
// program with "-c <service name>", a dedicated unprivileged user, the
// installation directory in ZARVO_HOME, reload by SIGHUP, stop by SIGTERM,
// a restart after a failure and the manager's watchdog (the main loop sends
// the keep-alive once a second). Files are written through a temporary file
// and a rename.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

namespace platform {

class ServiceNotifier {
public:
    // The socket named by NOTIFY_SOCKET when the process started.
    static ServiceNotifier& Process();

    // The given socket ("" for none).
    explicit ServiceNotifier(const std::string& socketPath);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    bool IsActive() const { return fd_ >= 0; }
    // Sends the state lines as one datagram; false when sending failed.
    bool Notify(const std::string& state) const;
    // "STOPPING=1", the status text and, for a wait hint above 0, the time
    // the stop may still take.
    bool NotifyStopping(int64_t waitHintMilliseconds) const;
    // The reload's start: "RELOADING=1" with the monotonic time.
    bool NotifyReloading() const;
    // The watchdog's keep-alive, "WATCHDOG=1", sent only when the manager
    // asked for it (WATCHDOG_USEC, and WATCHDOG_PID naming this process when
    // it is set, as the manager passes them).
    bool NotifyAlive() const { return !watchdog_ || Notify("WATCHDOG=1"); }

private:
    int fd_ = -1;
    bool watchdog_ = false;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
};

// What a unit file says.
struct ServiceUnit {
    std::string serviceName;   // the configuration name, without blanks
    std::string displayName;   // Description=
    std::string programPath;
    std::string installationDirectory;  // ZARVO_HOME of the service
    std::string user;          // User= and Group=
    // WatchdogSec=: the manager restarts a service that sends no
    // "WATCHDOG=1" for this long; 0 leaves the watchdog off.
    int watchdogSeconds = 360;
};

// The account the service runs as.
inline constexpr const char kServiceUser[] = "zarvo";

// The unit's name for a service name: bytes other than letters, digits,
// ':', '_', '.' and '-' become "\xNN", then ".service" follows.
std::string UnitFileName(const std::string& serviceName);
// The unit file's text.
std::string UnitFileText(const ServiceUnit& unit);
// ZARVO_UNIT_DIR, or /etc/systemd/system when it is unset or empty.
std::string UnitDirectory();
// Writes (mode 0644, through a temporary file and a rename) or removes the
// unit file in directory. 0, or the system's error number.
int WriteUnitFile(const std::string& directory, const std::string& fileName,
                  const std::string& text);
int RemoveUnitFile(const std::string& directory, const std::string& fileName);

}  // namespace platform
