// The program's service mode: what it does when it does not run in console
// mode. The service manager (systemd) runs it in the foreground with the
// configuration name after "-c"; the readiness, reload and stop states go
// to the manager through the notify protocol, and SIGHUP reloads the
// configuration. "-install" and "-remove" write and delete the unit file;
// "--debug" runs the service in a terminal.
#pragma once

#include <string>
#include "threads/Threads.h"

struct ServiceStartup {
    std::string configurationName;
    std::string programPath;
    // Install and remove send the log to standard error ("-v" clears it).
    bool ownConsole = true;
    // The unit's watchdog time-out ("-t", default 360 seconds); 0 when
    // "-w no" turned the watcher off.
    int watchdogSeconds = 360;
};

// "-r": restarts the installed unit of the configuration through the service
// manager ("systemctl restart"), or says that it is not installed. The
// process's exit code: 0 when the manager restarted it, 1 otherwise.
int RestartService(const std::string& configurationName);

// Reads the service switches from the command line and does what they say;
// the process's exit code.
int RunServiceDispatcher(int argc, char** argv, const ServiceStartup& startup) REQUIRES(GetGlobalLock());
