/*
 * Reports the state of the service to its manager by datagram, and produces, installs and removes
 * the unit file that makes the manager run it. The specific notifications only build lines of
 * NAME=value and pass them to Notify, which sends nothing and reports success when there is no
 * socket. On the unit side, UnitFileName and UnitFileText only build strings; WriteUnitFile and
 * RemoveUnitFile do the disk work and return 0 or an error code.
 */
#include "platform/ServiceHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSync.h"

namespace platform {

ServiceNotifier& ServiceNotifier::Process()
{
    // The environment is read once, on the first call; later changes to NOTIFY_SOCKET have no
    // effect on this object.
    static ServiceNotifier notifier([] {
        const char* path = std::getenv("NOTIFY_SOCKET");
        return std::string(path != nullptr ? path : "");
    }());
    return notifier;
}

ServiceNotifier::ServiceNotifier(const std::string& socketPath)
{
    // The path must leave room for a terminator. These early returns also skip the watchdog check
    // at the end.
    if (socketPath.empty() || socketPath.size() >= sizeof address_.sun_path)
        return;
    if (socketPath[0] != '/' && socketPath[0] != '@')
        return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, socketPath.data(), socketPath.size());
    // Linux marks an abstract socket name by a leading zero byte, which the variable spells as
    // '@'.
    if (socketPath[0] == '@')
        address_.sun_path[0] = '\0';
    // An abstract name is counted exactly; a path with its terminator.
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() +
                                            (socketPath[0] == '@' ? 0 : 1));
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    const char* interval = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    // WATCHDOG_PID names the process that is expected to report, so a child that merely inherited
    // the environment leaves its watchdog off.
    watchdog_ = interval != nullptr && std::strtoull(interval, nullptr, 10) > 0 &&
                (pid == nullptr || std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid()));
}

ServiceNotifier::~ServiceNotifier()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ServiceNotifier::Notify(const std::string& state) const
{
    // Lets the program run outside a service manager without its callers seeing failures.
    if (fd_ < 0)
        return true;
    // A call interrupted by a signal is repeated; MSG_NOSIGNAL makes a broken connection an error
    // result instead of a SIGPIPE.
    ssize_t sent;
    do
        sent = ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(state.size());
}

bool ServiceNotifier::NotifyStopping(int64_t waitHintMilliseconds) const
{
    std::string state = "STOPPING=1\nSTATUS=Stopping";
    // The manager counts in microseconds: 1500 ms gives EXTEND_TIMEOUT_USEC=1500000. With 0 or
    // less, the line is left out and the manager's own limit stands.
    if (waitHintMilliseconds > 0)
        state += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(waitHintMilliseconds * 1000);
    return Notify(state);
}

bool ServiceNotifier::NotifyReloading() const
{
    // The time stamp tells the manager when the reload began. It regards the service as reloading
    // until a later READY=1 arrives.
    return Notify("RELOADING=1\nSTATUS=Reloading the configuration\nMONOTONIC_USEC=" +
                  std::to_string(MonotonicMilliseconds() * 1000));
}

// ---- Unit files -------------------------------------------------------------

namespace {

bool IsUnitNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '.' || c == '-';
}

void AppendHex(std::string& out, unsigned char c)
{
    // Room for the backslash, the x, two digits and the terminator.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

// A word of a command line in the unit: in double quotes, with the
// characters the manager would read otherwise escaped ('%' specifiers and
// '$' variables doubled, control bytes as \xNN).
std::string QuotedWord(const std::string& word)
{
    // For example, the word a"b%c becomes "a\"b%%c" with its quotes.
    std::string out = "\"";
    for (unsigned char c : word) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c == '%')
            out += "%%";
        else if (c == '$')
            out += "$$";
        else if (c < 0x20 || c == 0x7f)
            AppendHex(out, c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// A value on a line of its own: no line ends, '%' doubled.
std::string LineValue(const std::string& value)
{
    // Control bytes turn into blanks, so a display name with a line end in it stays within its one
    // setting.
    std::string out;
    for (unsigned char c : value) {
        if (c == '%')
            out += "%%";
        else if (c < 0x20 || c == 0x7f)
            out += ' ';
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string UnitFileName(const std::string& serviceName)
{
    std::string name;
    for (unsigned char c : serviceName) {
        // A slash is escaped too, so the result is a single file name and not a path. A dot is
        // escaped only in first place, where it would hide the file: ".a b" becomes
        // "\x2ea\x20b.service".
        if (IsUnitNameByte(c) && !(name.empty() && c == '.'))
            name += static_cast<char>(c);
        else
            AppendHex(name, c);
    }
    return name + ".service";
}

std::string UnitFileText(const ServiceUnit& unit)
{
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + LineValue(unit.displayName) + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    // With this type the manager treats the start as complete only when READY=1 arrives, and the
    // next line accepts such messages from the main process alone.
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + QuotedWord(unit.programPath) + " -c " + QuotedWord(unit.serviceName) + "\n";
    // MAINPID is filled in by the manager, so its '$' must not be doubled as QuotedWord would do.
    text += "ExecReload=/bin/kill -HUP $MAINPID\n";
    text += "KillSignal=SIGTERM\n";
    // Only the main process gets the SIGTERM; what is left of the group afterwards is killed.
    text += "KillMode=mixed\n";
    text += "Restart=on-failure\n";
    // Without this line the manager sets no WATCHDOG_USEC, and the notifier's watchdog stays off.
    if (unit.watchdogSeconds > 0)
        text += "WatchdogSec=" + std::to_string(unit.watchdogSeconds) + "\n";
    // InstallationDirectory reads this variable, so the service finds its default key store there.
    text += "Environment=" + QuotedWord("ZARVO_HOME=" + unit.installationDirectory) + "\n";
    text += "User=" + LineValue(unit.user) + "\n";
    text += "Group=" + LineValue(unit.user) + "\n";
    text += "UMask=0077\n";
    text += "NoNewPrivileges=yes\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

std::string UnitDirectory()
{
    const char* directory = std::getenv("ZARVO_UNIT_DIR");
    return directory != nullptr && *directory != '\0' ? directory : "/etc/systemd/system";
}

int WriteUnitFile(const std::string& directory, const std::string& fileName,
                  const std::string& text)
{
    const std::string target = directory + "/" + fileName;
    // Beside the target, so that it can be renamed into place; O_TRUNC clears what an interrupted
    // run may have left under this name.
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // The mode does not depend on the umask of whoever installs.
    ::fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The text is forced to disk before the file takes the target's name, so a crash does not
    // leave a unit with missing content.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = ReplaceFileDurably(temporary, target);
    // After a failure, no temporary file stays behind in the unit directory.
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

int RemoveUnitFile(const std::string& directory, const std::string& fileName)
{
    const std::string target = directory + "/" + fileName;
    if (::unlink(target.c_str()) != 0)
        return errno;
    // A removal is a change to the directory, so that is what has to be synced.
    return SyncParentDirectory(target);
}

}  // namespace platform
