// The server program: reads the switches, checks the installation, points
// the log at its file or at standard error, makes sure the server's stanza
// exists, then builds and runs the server object in this process (console
// mode) or hands over to the service mode (app/ServiceMode.cpp).
//
// Exit codes: 0 after a normal stop, 2 after the usage text, 1 for every
// start-up failure (not installed, no default name, no configuration
// directory, a configuration that cannot be written or is incomplete, the
// port in use).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/ServiceMode.h"
#include "base/ConfigFile.h"
#include "base/Log.h"
#include "base/Socket.h"
#include "metatags/KeywordTexts.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"
#include "platform/SystemLog.h"
#include "server/ServerStanza.h"
#include "server/Subsystems.h"
#include "server/UnixApplication.h"

namespace {

// The key's presence alone counts as installed (see IsInstalled); its unnamed value holds the
// default configuration name.
constexpr const char kServicesKeyPath[] = "SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services";
constexpr const char kDefaultConfigurationName[] = "Zarvo_2000_Server";
constexpr size_t kMaxConfigurationName = 255;

// consoleMode runs the server in this process instead of the service mode, while consoleWindow
// keeps the log from going to the log file. "-u" sets both; "-r" sets only consoleMode, so a
// restart still logs to the file.
struct StartupState {
    std::string configurationName = kDefaultConfigurationName;
    bool consoleMode = false;
    bool consoleWindow = false;
    bool restart = false;
    bool watcher = true;
    int watcherTimeout = 360;
    bool ownConsole = true;
};

void LogError(const char* format, const char* argument = "")
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("ERROR", format, argument);
}

[[noreturn]] void PrintUsage(const char* programPath)
{
    std::fprintf(stderr, "Format: %s [ -u? ] [-c config_name]\n", programPath);
    std::fputs("\t-u: Runs as the user, and not as a daemon\n"
               "\t-r: Restart the daemon.\n"
               "\t-c: Start the daemon with 'config_name'.\n"
               "\t-w  yes|no: Use Watcher.\n"
               "\t-t  N: Execute N seconds before ServerWatcher timesout.\n"
               "\t-?: This help message.\n\n"
               "\tIf no arguments are present, a daemon process will attempt to start.\n",
               stderr);
    std::exit(2);
}

// Case is ignored and both prefixes count, so "-u", "/u" and "-U" are the same switch. An empty
// argument fails the first test, so argument + 1 never points past its terminator.
bool IsSwitch(const char* argument, const char* name)
{
    return (argument[0] == '-' || argument[0] == '/') && ::strcasecmp(argument + 1, name) == 0;
}

bool IsInstalled()
{
    platform::RegistryKey key;
    return key.Open(kServicesKeyPath) == 0;
}

// The default configuration name from the installation. False when the key
// is missing or the value cannot be read; -1 through exitCode when it is
// empty (the caller ends the process).
bool ReadDefaultServiceName(StartupState& state, int& exitCode)
{
    platform::RegistryKey key;
    if (key.Open(kServicesKeyPath) != 0)
        return false;
    std::string value;
    // A value that cannot be read keeps the name already in state, while an empty one sets
    // exitCode, which stops the loop in ReadSwitches and ends main. Both callers drop the return
    // value and look only at exitCode.
    if (key.ReadText("", value) != 0)
        return true;
    if (value.empty()) {
        LogError("The default name for Zarvo Application Server hasn't been set. Quitting");
        exitCode = 1;
        return true;
    }
    state.configurationName = value.substr(0, 256);
    return true;
}

// Words that match no test pass silently. They have to, because RunServiceDispatcher reads the
// same argv again for commands unknown here, such as "-remove" and "--debug".
void ReadSwitches(int argc, char** argv, StartupState& state, int& exitCode)
{
    for (int i = 1; i < argc && exitCode == 0; ++i) {
        const char* argument = argv[i];
        // The next word is taken only when it does not look like a switch: "-c -u" leaves the name
        // alone and the next turn handles "-u". Once a name is taken, argument holds it, and as it
        // starts with neither prefix it matches none of the tests below.
        if (IsSwitch(argument, "c") && i + 1 < argc && argv[i + 1][0] != '-' &&
            argv[i + 1][0] != '/') {
            argument = argv[++i];
            std::string name = std::string(argument).substr(0, kMaxConfigurationName);
            for (char& c : name)
                if (c == ' ')
                    c = '_';
            state.configurationName = name;
        }
        // Order matters: "-install -c Foo" ends with Foo, but "-c Foo -install" ends with the
        // registry's default name if that can be read.
        if (IsSwitch(argument, "install"))
            ReadDefaultServiceName(state, exitCode);
        if (IsSwitch(argument, "console") || IsSwitch(argument, "u")) {
            state.consoleMode = true;
            state.consoleWindow = true;
        }
        if (IsSwitch(argument, "r")) {
            state.consoleMode = true;
            state.restart = true;
        }
        if (IsSwitch(argument, "?"))
            PrintUsage(argv[0]);
        // A word other than yes or no is skipped too and leaves the setting as it was.
        if (IsSwitch(argument, "w") && i + 1 < argc) {
            ++i;
            if (::strcasecmp(argv[i], "yes") == 0)
                state.watcher = true;
            else if (::strcasecmp(argv[i], "no") == 0)
                state.watcher = false;
            // The skipped word is compared no further.
            continue;
        }
        // The number is not skipped, but the next turn finds no switch in it. "-t abc" gives 0,
        // which main passes on as no watchdog time.
        if (IsSwitch(argument, "t") && i + 1 < argc)
            state.watcherTimeout = std::atoi(argv[i + 1]);
        if (IsSwitch(argument, "v"))
            state.ownConsole = false;
    }
}

// No failure here stops the start-up: each early return leaves the log pointed where it was before
// the call.
void OpenServerLogFile()
{
    platform::RegistryKey key;
    std::string path;
    if (key.Open(kConfigurationKeyPath) != 0) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "Could not open the registry key %s. Logging turned OFF! Error Code: %d",
                       kConfigurationKeyPath, errno);
        }
        return;
    }
    const int result = key.ReadText("Path", path);
    if (result != 0 || path.empty()) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR",
                       result != 0
                           ? "Could not open the registry value %s\\Path. Logging turned OFF! Error Code: %d"
                           : "Could not find the registry value %s\\Path. Logging turned OFF! Error Code: %d",
                       kConfigurationKeyPath, result);
        }
        return;
    }
    OpenLogFile((path + "/ZvEvents.log").c_str());
}

// Runs in signal context, so whatever is called from here must be async-signal-safe.
void OnStopSignal(int) { TUnixApplication::RequestStopBySignal(); }

void InstallSignalHandlers()
{
    // The braces zero sa_flags, so SA_RESTART is off and a blocking call may return with EINTR
    // after one of these signals. Code that waits has to expect that, as RunManagerCommand does.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // A peer that goes away mid-answer must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

// The link gives an absolute path whatever the working directory is, which matters because the
// path ends up in the unit file. argv[0], the fallback, may be relative.
std::string ProgramPath(const char* argv0)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0) : path.string();
}

}  // namespace

int main(int argc, char** argv) REQUIRES(GetGlobalLock())
{
    SetLoggingOn(true);
    if (!IsInstalled()) {
        LogError("Zarvo Enterprise is not installed on this machine");
        return 1;
    }
    InstallSignalHandlers();
    const std::string programPath = ProgramPath(argv[0]);

    StartupState state;
    int exitCode = 0;
    ReadSwitches(argc, argv, state, exitCode);
    // An empty name comes from an explicit empty argument after "-c", which ReadSwitches accepts.
    if (exitCode == 0 && state.configurationName.empty())
        state.configurationName = kDefaultConfigurationName;
    // Without arguments the registry's default name replaces the built-in one. With "-u" alone the
    // registry is not asked, so the name stays Zarvo_2000_Server.
    if (exitCode == 0 && argc <= 1)
        ReadDefaultServiceName(state, exitCode);
    if (exitCode != 0)
        return exitCode;

    // The system log takes the lines the event log would.
    SetLogSink(platform::ReportToSystemLog, state.configurationName.c_str());
    if (!state.consoleWindow)
        OpenServerLogFile();
    SetSocketRetryCount(30);
    RegisterAllSubsystems();
    LoadKeywordTexts();

    CText iniPath;
    if (!LocateConfigFile(kServerConfigFileName, iniPath) ||
        !EnsureServerStanza(kServerConfigFileName, state.configurationName.c_str())) {
        std::fprintf(stderr, "Could not write to %s\n", iniPath.GetString());
        LogError("Could not write to %s", iniPath.GetString());
        return 1;
    }
    // The watcher is on by default, so a console start logs this line unless "-w no" was given.
    if (state.watcher && state.consoleWindow && IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("INFO", "The service manager's watchdog watches only the installed service; going on without one");
    }
    // This has to come before the consoleMode test: "-r" sets consoleMode as well, and would
    // otherwise run a server here instead of restarting the service.
    if (state.restart)
        return RestartService(state.configurationName);

    if (!state.consoleMode) {
        ServiceStartup startup;
        startup.configurationName = state.configurationName;
        startup.programPath = programPath;
        startup.ownConsole = state.ownConsole;
        // "-w no" and a time that is not positive both become 0; with neither switch the value is
        // 360.
        startup.watchdogSeconds = state.watcher && state.watcherTimeout > 0 ? state.watcherTimeout : 0;
        return RunServiceDispatcher(argc, argv, startup);
    }

    // The namespace is set before the server object is built, the same order as in the service
    // mode and during an installation.
    platform::SetSemaphoreNamespace(state.configurationName);
    TUnixApplication server;
    exitCode = server.OpenListener(programPath.c_str());
    if (exitCode != 0)
        return exitCode;
    return server.Run();
}
