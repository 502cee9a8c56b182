// Service mode: install and remove the unit, and run the server as the
// service manager's service.

#include "app/ServiceMode.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Log.h"
#include "platform/NamedSemaphore.h"
#include "platform/Registry.h"
#include "platform/ServiceHost.h"
#include "server/ConfigReload.h"
#include "server/UnixApplication.h"

// POSIX leaves this declaration to the program. RunManagerCommand passes it on so that the child
// gets this process's environment.
extern char** environ;

namespace {

// InstallService adds a subkey named after the service below this key, and RemoveService deletes
// it again.
constexpr const char kServicesKeyPath[] = "SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services";
constexpr const char kNoServiceName[] = "You have to enter -c and a service name after the -install option";

// serviceName, with '_' for blanks, names the unit file and the registry entry; displayName
// appears in messages. Configuration My_Server gives "My_Server" and "My Server".
struct ServiceNames {
    std::string serviceName;
    std::string displayName;
};

void Log(const char* category, const char* format, const char* argument = "")
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage(category, format, argument);
}

bool IsServiceSwitch(const char* argument, const char* name)
{
    return (argument[0] == '-' || argument[0] == '/') && ::strcasecmp(argument + 1, name) == 0;
}

// Replaces every from with to, in either direction: '_' to blank for a display name, blank to '_'
// for a service name. It works on its own copy, so the caller's text stays as it was.
std::string WithBlanksAs(std::string text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
    return text;
}

// The names derived from the configuration name: the display name shows
// blanks where the configuration name has '_'.
ServiceNames NamesOfConfiguration(const std::string& configurationName)
{
    return {configurationName, WithBlanksAs(configurationName, '_', ' ')};
}

// Gives the system's text and the number in hexadecimal: EEXIST, 17, ends in "(0x11)". Text beyond
// 159 characters is cut.
std::string ErrorText(int error)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s (0x%x)", std::strerror(error), static_cast<unsigned>(error));
    return text;
}

// Runs a program of the service manager with its arguments (no shell) and
// waits for it; true when it ended with 0.
bool RunManagerCommand(const char* const* arguments)
{
    // The argument list must end with a null pointer, and its first entry is looked up in PATH.
    // The cast only satisfies the C signature. posix_spawnp returns its error directly, so errno
    // is not consulted.
    pid_t pid = 0;
    if (::posix_spawnp(&pid, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments),
                       environ) != 0)
        return false;
    int status = 0;
    // A signal handled during the wait interrupts waitpid; without the loop the command's result
    // would be lost and the child left unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed by a signal counts as failed, whatever its status bits hold.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The comparison is by exact text, so any other spelling of the directory, even with a trailing
// slash, makes RemoveService leave out the "systemctl stop".
bool UnitDirectoryIsTheSystems() { return platform::UnitDirectory() == "/etc/systemd/system"; }

// Where a service's unit file goes.
struct UnitPlace {
    // The callers unpack this struct with structured bindings, which go by position. All three
    // fields are strings, so a changed order would still compile and silently swap directory, file
    // name and path.
    std::string directory;
    std::string fileName;
    std::string path;
};
UnitPlace PlaceOfUnit(const std::string& serviceName)
{
    UnitPlace place{platform::UnitDirectory(), platform::UnitFileName(serviceName), ""};
    place.path = place.directory + "/" + place.fileName;
    return place;
}

// The start of install and remove: the log to the terminal unless "-v",
// and a service name, without which there is nothing to do (warned).
bool ReadyToChangeUnit(const ServiceNames& names, const ServiceStartup& startup)
{
    // Outside console mode main may already have pointed the log at its file; descriptor 2 brings
    // the messages of install and remove back to the terminal.
    if (startup.ownConsole)
        SetLogDescriptor(2);
    // The names are empty when a third argument is present but no "-c name" follows the command:
    // "-install Foo" has argc 3, so the dispatcher neither reads a name nor falls back to the
    // configuration's. Both callers then return 0.
    if (names.displayName.empty()) {
        Log("WARNING", kNoServiceName);
        return false;
    }
    return true;
}

// The unit file is written first, then the server object is built to fill the stanza, then the
// registry entry is made. A failure in a later step does not take back the earlier ones.
int InstallService(const ServiceNames& names, const ServiceStartup& startup) REQUIRES(GetGlobalLock())
{
    if (!ReadyToChangeUnit(names, startup))
        return 0;
    if (startup.programPath.empty()) {
        Log("ERROR", "Unable to find the application path");
        return 1;
    }
    platform::ServiceUnit unit;
    unit.serviceName = names.serviceName;
    unit.displayName = names.displayName;
    unit.programPath = startup.programPath;
    unit.installationDirectory = platform::InstallationDirectory();
    unit.user = platform::kServiceUser;
    unit.watchdogSeconds = startup.watchdogSeconds;
    const std::string text = platform::UnitFileText(unit);
    const auto [directory, fileName, path] = PlaceOfUnit(names.serviceName);

    struct stat existing {};
    // An existing unit is never overwritten: it is reported as EEXIST, and new settings need a
    // removal first. If stat fails for whatever reason, WriteUnitFile is tried and its own error
    // counts.
    const int error = ::stat(path.c_str(), &existing) == 0 ? EEXIST
                                                            : platform::WriteUnitFile(directory, fileName, text);
    if (error != 0) {
        Log("ERROR", "CreateService failed - %s", ErrorText(error).c_str());
        // For other errors the whole unit is printed as a command to paste into a root shell. The
        // quoted 'EOF' keeps the shell from expanding anything in the text, and the text must end
        // with a newline so that the closing EOF stands on its own line.
        if (error != EEXIST)
            std::printf("Install the unit as root with:\n\n"
                        "cat > '%s' <<'EOF'\n%sEOF\n"
                        "systemctl daemon-reload && systemctl enable --now '%s'\n",
                        path.c_str(), text.c_str(), fileName.c_str());
        std::fflush(stdout);
        return 1;
    }
    Log("INFO", "%s service installed", names.displayName.c_str());
    std::printf("Wrote %s\n"
                "The service runs as the user %s, who must own %s.\n"
                "Enable and start it with: systemctl daemon-reload && systemctl enable --now '%s'\n",
                path.c_str(), unit.user.c_str(), unit.installationDirectory.c_str(), fileName.c_str());
    std::fflush(stdout);

    // Building the server object fills the server's stanza; it ends the
    // installation when the configuration cannot run.
    {
        platform::SetSemaphoreNamespace(startup.configurationName);
        // Run is not called, so this object serves no requests. The enclosing block destroys it
        // before the registry entry is made.
        TUnixApplication server;
        const int exitCode = server.OpenListener(startup.programPath.c_str());
        if (exitCode != 0)
            return exitCode;
    }
    platform::RegistryKey entry;
    // A missing entry is only logged; the installation still returns 0.
    if (entry.Create(std::string(kServicesKeyPath) + "\\" + names.serviceName) != 0)
        Log("ERROR", "Can't create the Zarvo service entry in the registry");
    // The system log needs no source registered.
    return 0;
}

// The service is stopped while its unit file still exists, then the file goes, then the registry
// entry. Once the file is gone the result is 0, even if the registry cannot be changed.
int RemoveService(const ServiceNames& names, const ServiceStartup& startup)
{
    if (!ReadyToChangeUnit(names, startup))
        return 0;
    const auto [directory, fileName, path] = PlaceOfUnit(names.serviceName);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) {
        Log("ERROR", "OpenService failed - %s", ErrorText(errno).c_str());
        return 1;
    }
    // Only the system's unit directory belongs to the service manager.
    if (UnitDirectoryIsTheSystems()) {
        Log("INFO", "Stopping %s", names.displayName.c_str());
        const char* const stop[] = {"systemctl", "stop", fileName.c_str(), nullptr};
        // The outcome only picks the text; the unit file is removed even when the stop failed.
        std::printf(RunManagerCommand(stop) ? "%s stopped" : "%s failed to stop",
                    names.displayName.c_str());
        std::fflush(stdout);
    }
    const int error = platform::RemoveUnitFile(directory, fileName);
    if (error != 0) {
        Log("ERROR", "DeleteService failed - %s", ErrorText(error).c_str());
        std::printf("Remove the unit as root with: rm '%s' && systemctl daemon-reload\n", path.c_str());
        std::fflush(stdout);
        return 1;
    }
    Log("INFO", "%s service removed", names.displayName.c_str());
    std::printf("Removed %s\nThen run: systemctl daemon-reload\n", path.c_str());
    std::fflush(stdout);

    platform::RegistryKey services;
    if (services.Create(kServicesKeyPath) != 0) {
        Log("ERROR", "Can't open the Zarvo %s service entry in the registry", names.serviceName.c_str());
        return 0;
    }
    const int deleted = services.DeleteSubKey(names.serviceName);
    // ENOENT means there was no entry to delete, for example because the installation could not
    // create it, so it is not reported.
    if (deleted != 0 && deleted != ENOENT)
        Log("ERROR", "Can't remove the EventLog registry key for the %s service",
            names.serviceName.c_str());
    return 0;
}

// ---- Running as the service -------------------------------------------------

// "Stopping <display name>\n", written by the debug mode's interrupt handler.
char g_stoppingLine[300];
// Counted in advance, so that the handler has nothing to measure or format.
size_t g_stoppingLength = 0;

// Replaces main's SIGINT handler in debug mode. It uses write because printf is not
// async-signal-safe, and drops the result because a handler could do nothing about a failure.
void OnDebugInterrupt(int)
{
    [[maybe_unused]] ssize_t n = ::write(1, g_stoppingLine, g_stoppingLength);
    TUnixApplication::RequestStop();
}

// ok counts only when starting is false. READY=1 is sent after a failed reload too, since systemd
// treats the service as still reloading until it arrives.
void OnReload(bool starting, bool ok)
{
    const platform::ServiceNotifier& notifier = platform::ServiceNotifier::Process();
    if (starting)
        notifier.NotifyReloading();
    else
        notifier.Notify(ok ? "READY=1\nSTATUS=Configuration reloaded"
                           : "READY=1\nSTATUS=Configuration reload failed; the previous settings stay");
}

int RunService(const ServiceNames& names, const ServiceStartup& startup, bool debug) REQUIRES(GetGlobalLock())
{
    const platform::ServiceNotifier& notifier = platform::ServiceNotifier::Process();
    notifier.Notify("STATUS=Starting");
    if (debug) {
        // "Stopping " takes 9 bytes, the name at most 280 and the newline 1, so 290 bytes and the
        // terminator fit into 300. Without the limit snprintf could return more than it stored,
        // and the handler would write past the buffer. The line is ready before the handler is
        // installed.
        g_stoppingLength = static_cast<size_t>(std::snprintf(
            g_stoppingLine, sizeof g_stoppingLine, "Stopping %.280s\n", names.displayName.c_str()));
        struct sigaction action {};
        action.sa_handler = OnDebugInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        std::printf("Debugging %s\n", names.displayName.c_str());
        std::fflush(stdout);
    }

    platform::SetSemaphoreNamespace(startup.configurationName);
    TUnixApplication server;
    int exitCode = server.OpenListener(startup.programPath.c_str());
    if (exitCode != 0) {
        notifier.Notify("STATUS=The server could not start\nERRNO=" + std::to_string(exitCode));
        return exitCode;
    }
    {
        // Built after the server and in its own block, so it is gone before "Stopped" is reported
        // and before the server it refers to is destroyed.
        TReloadOnHangup reload(server, OnReload);
        exitCode = server.Run();
    }
    notifier.Notify("STATUS=Stopped");
    return exitCode;
}

}  // namespace

// Only restarts an installed unit: without a unit file it returns 1 and starts nothing.
int RestartService(const std::string& configurationName)
{
    const ServiceNames names = NamesOfConfiguration(configurationName);
    const auto [directory, fileName, path] = PlaceOfUnit(names.serviceName);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) {
        Log("ERROR", "The %s service is not installed; start the server instead", names.displayName.c_str());
        return 1;
    }
    const char* const restart[] = {"systemctl", "restart", fileName.c_str(), nullptr};
    if (!RunManagerCommand(restart)) {
        Log("ERROR", "The service manager could not restart %s", names.displayName.c_str());
        return 1;
    }
    return 0;
}

// Reads argv by position, unlike ReadSwitches: only the first argument can be a command. Names
// found here come from the raw words, while startup holds what main worked out.
int RunServiceDispatcher(int argc, char** argv, const ServiceStartup& startup)
{
    ServiceNames names;
    // "<switch> -c <name>": the name given after the switch.
    if (argc > 3 && IsServiceSwitch(argv[2], "c")) {
        // With -install -c "My Server" the display name stays "My Server" and the service name
        // becomes "My_Server".
        names.displayName = argv[3];
        names.serviceName = WithBlanksAs(argv[3], ' ', '_');
    }
    bool debug = false;
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* command = argv[1];
        if (IsServiceSwitch(command, "install") || IsServiceSwitch(command, "installshared")) {
            // One process per service: a shared process has no counterpart.
            if (argc < 3)
                names = NamesOfConfiguration(startup.configurationName);
            return InstallService(names, startup);
        }
        if (IsServiceSwitch(command, "remove")) {
            // An empty third argument counts as none, so the configuration's names are used.
            if (argc < 3 || argv[2][0] == '\0')
                names = NamesOfConfiguration(startup.configurationName);
            return RemoveService(names, startup);
        }
        if (IsServiceSwitch(command, "c")) {
            if (argc < 3) {
                Log("WARNING", "You have to enter a service name after the -c option");
                return 0;
            }
            names.displayName = argv[2];
            names.serviceName = WithBlanksAs(argv[2], ' ', '_');
        } else if (IsServiceSwitch(command, "-debug")) {
            // IsServiceSwitch strips one prefix character and compares the rest with "-debug", so
            // the switch is typed "--debug".
            debug = true;
        } else {
            // Switches that main understands end here too when they come first, "-w" or "-t" for
            // example; they have to follow the command.
            Log("WARNING", "This is not an available command line option");
            return 0;
        }
    } else if (argc > 2) {
        // The first word is no switch, so the second is taken as the name. In RunService these
        // names reach only the debug texts; the semaphore namespace comes from
        // startup.configurationName.
        names.displayName = argv[2];
        names.serviceName = WithBlanksAs(argv[2], ' ', '_');
    }
    // Reached without a name after a plain start or "--debug".
    if (names.serviceName.empty())
        names = NamesOfConfiguration(startup.configurationName);
    return RunService(names, startup, debug);
}
