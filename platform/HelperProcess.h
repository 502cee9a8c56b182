#pragma once
// HelperProcess: a program of ours the server starts to run work that may
// fault or never end (a foreign library's calls, a regular-expression
// match), so that killing it costs that work and not the server.
//
// The helper gets one end of a socket pair as descriptor kChannel and the
// server's process id as its one argument; it starts with no signal blocked
// and every signal at its default. The server's end is close-on-exec, so no
// other program the server starts holds it, and the helper sees its end
// close when the server goes.
//
// Ownership: the object owns the process and the channel; Kill (also the
// destructor) ends and reaps the process. No locking: one thread uses an
// object at a time. The helper program's own side is platform::helper.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

class HelperProcess {
public:
    enum class Read { kNothing, kData, kClosed };
    // The helper's end of the channel.
    static constexpr int kChannel = 3;

    HelperProcess() = default;
    ~HelperProcess() { Kill(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The program beside the running one, or the environment variable's
    // value when it is set and not empty.
    static std::string Beside(const char* environmentVariable, const char* programName);

    // Starts program (after killing any earlier process); false when it
    // cannot be started.
    bool Spawn(const std::string& program);
    bool IsRunning() const { return pid_ > 0; }
    // Writes all of bytes (no SIGPIPE); false when the helper is gone.
    bool Send(std::string_view bytes);
    // Waits up to the time for bytes from the helper and appends them to
    // inbound; kClosed when the helper has closed its end.
    Read WaitAndRead(int milliseconds);
    // SIGKILL, then reaps the process; the channel and inbound are cleared.
    void Kill();

    // Bytes read from the helper and not yet taken.
    std::string inbound;

private:
    pid_t pid_ = -1;
    int channel_ = -1;
};

// Writes all of bytes to a socket (no SIGPIPE); false when the peer is gone.
bool SendAll(int socket, std::string_view bytes);

// The helper program's side, on HelperProcess::kChannel.
namespace helper {

// The first call of a helper's main: the helper dies with the server thread
// that started it, keeps no other descriptor of the server's (its listening
// socket among them) and ignores SIGPIPE. False when the program was not
// started by a server that still runs (its one argument names the parent).
bool Enter(int argc, char** argv);
// Waits for more bytes from the server and appends them to inbound; false
// when the server's end has closed.
bool ReceiveMore(std::string& inbound);

}  // namespace helper

}  // namespace platform
