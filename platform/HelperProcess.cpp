/*
 * Starts a helper program on a socket pair and exchanges raw bytes with it; the helper namespace
 * is the child's half of the same channel. Spawn sets the process and channel that Send and
 * WaitAndRead use, and Kill resets both. Neither side frames messages: received chunks are
 * appended to a string, and callers must find where a message ends.
 */
#include "platform/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace platform {

std::string HelperProcess::Beside(const char* environmentVariable, const char* programName)
{
    const char* named = std::getenv(environmentVariable);
    if (named != nullptr && *named != '\0')
        return named;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when the link cannot be read; Spawn refuses an empty program name.
    return error ? std::string() : (self.parent_path() / programName).string();
}

bool HelperProcess::Spawn(const std::string& program)
{
    Kill();
    int ends[2];
    if (program.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // The helper finds its end as kChannel; dup2 onto itself would keep the
    // close-on-exec flag.
    if (ends[1] == kChannel) {
        // Takes the lowest free descriptor from 4 up; a failure leaves -1, which becomes EBADF
        // below and ends in the common clean-up.
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kChannel + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kChannel);
    // No signal blocked and every signal at its default, whatever the
    // calling thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string server = std::to_string(::getpid());
    char* arguments[] = {const_cast<char*>(program.c_str()), server.data(), nullptr};
    pid_t pid = -1;
    const int failed = ends[1] < 0 ? EBADF
                                   : ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                                   arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The server drops its copy of the helper's end; while it held one, the helper's exit would
    // not show as a closed channel.
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return false;
    }
    pid_ = pid;
    channel_ = ends[0];
    inbound.clear();
    return true;
}

bool HelperProcess::Send(std::string_view bytes)
{
    return channel_ >= 0 && SendAll(channel_, bytes);
}

HelperProcess::Read HelperProcess::WaitAndRead(int milliseconds)
{
    if (channel_ < 0)
        return Read::kClosed;
    pollfd wait{channel_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, milliseconds);
    if (ready < 0)
        return errno == EINTR ? Read::kNothing : Read::kClosed;
    if (ready == 0)
        return Read::kNothing;
    char chunk[16 * 1024];
    // A hang-up also wakes poll, but bytes the helper sent before it are read first; recv gives 0,
    // and so kClosed, once they are used up. The process stays unreaped until Kill.
    const ssize_t n = ::recv(channel_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        inbound.append(chunk, size_t(n));
        return Read::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return Read::kNothing;
    return Read::kClosed;
}

void HelperProcess::Kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Without this wait the killed process would stay a zombie; a signal only restarts it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (channel_ >= 0) {
        ::close(channel_);
        channel_ = -1;
    }
    inbound.clear();
}

bool SendAll(int socket, std::string_view bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part: of 100 bytes with 60 taken, the next turn offers the last 40 from
        // offset 60.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

namespace helper {

bool Enter(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after the death signal is set: had the server died before that, no signal would
    // come, but the parent's id would no longer match.
    if (argc != 2 || std::to_string(::getppid()) != argv[1])
        return false;
    ::syscall(SYS_close_range, HelperProcess::kChannel + 1, ~0u, 0);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool ReceiveMore(std::string& inbound)
{
    char chunk[64 * 1024];
    for (;;) {
        // Blocks until something arrives, then returns after one chunk, possibly part of a
        // message.
        const ssize_t n = ::recv(HelperProcess::kChannel, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        inbound.append(chunk, size_t(n));
        return true;
    }
}

}  // namespace helper

}  // namespace platform
