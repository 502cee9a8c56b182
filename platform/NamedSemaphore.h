#pragma once
// TNamedSemaphore: a counting semaphore that other processes of the machine can
// open by name (POSIX named semaphores).
//
// Naming. A semaphore that the server calls N (for example "shutdown" or
// "tq.8000") is the POSIX semaphore
//     /zarvo.<configuration>.<N>
// where <configuration> is the process-wide semaphore namespace: the server's
// configuration name, set once at start-up (SetSemaphoreNamespace; default
// "Zarvo_2000_Server"). In the configuration part every byte other than a
// letter, a digit, '_' and '-' is written as %XX (upper-case hex), so the first
// '.' after it always ends it; in N only '/', '%' and control bytes are
// written so. A name longer than the system allows (251 bytes) keeps its
// first 234 bytes followed by '~' and 16 hex digits of a hash of the whole
// name. On Linux the semaphore shows as /dev/shm/sem.zarvo.<configuration>.<N>.
// Example: configuration "Zarvo_2000_Server", N "shutdown" gives
// /zarvo.Zarvo_2000_Server.shutdown.
//
// Access. Semaphores are created with mode 0600: only processes of the same
// user can open them.
//
// Lifetime. The object that created the name removes it when it closes, so a
// name lives while its creator holds it and a later start begins afresh;
// objects that only opened an existing name leave it alone. A process that is
// killed leaves its names behind, with their counts, until the same
// configuration creates and closes them again.
//
// Counts. The maximum is checked before a release (a release that would pass
// it fails and changes nothing); the check and the release are two steps, so
// two processes releasing at the same moment can pass the maximum.

#include <cstdint>
#include <string>

#include <semaphore.h>

namespace platform {

// The process-wide namespace that qualifies every semaphore name.
void SetSemaphoreNamespace(const std::string& configurationName);
std::string SemaphoreNamespace();

// The POSIX name under which the semaphore N lives for the current namespace.
std::string QualifiedSemaphoreName(const std::string& name);

// The POSIX name of an object that stands for a whole configuration (the
// statistics block): "/zarvo.<configuration>", escaped and cut as above.
// Semaphores live under "sem." in /dev/shm, so the two never collide.
std::string QualifiedConfigurationName(const std::string& configurationName);

}  // namespace platform

class TNamedSemaphore {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr std::size_t kMaxNameLength = 255;

    // Creates the semaphore with the initial count, or opens it when it exists
    // (the existing count is kept). The name is cut to 255 bytes. When neither
    // works the object has no handle: Wait and Release fail.
    TNamedSemaphore(const char* name, std::uint32_t maximum, std::uint32_t initial);
    ~TNamedSemaphore();

    TNamedSemaphore(const TNamedSemaphore&) = delete;
    TNamedSemaphore& operator=(const TNamedSemaphore&) = delete;

    // True only when the semaphore was signalled within the time (0 polls,
    // kInfinite waits without time-out); false on time-out and without handle.
    bool Wait(std::uint32_t milliseconds);
    // Raises the count by n; false (count unchanged) without handle, for n 0,
    // or when the count would pass the maximum.
    bool Release(std::uint32_t n = 1);
    void Close();

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& GetName() const { return name_; }
    std::uint32_t GetMaximum() const { return maximum_; }

private:
    sem_t* handle_ = nullptr;
    std::uint32_t maximum_;
    std::string name_;
    std::string qualified_;  // the POSIX name, kept to remove it when we created it
    bool created_ = false;
};
