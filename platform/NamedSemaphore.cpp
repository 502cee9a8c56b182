/*
 * Maps free-form names onto POSIX named semaphores and wraps one such semaphore in an object. The
 * name is joined to the process's configuration name, escaped and cut to a length the system
 * takes, so processes meet on one semaphore only if both parts agree. The constructor reads the
 * configuration name once, so SetSemaphoreNamespace must run before the semaphores it is to affect
 * are made. If opening fails the handle stays null, and Wait and Release return false.
 */
#include "platform/NamedSemaphore.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/Mutex.h"

namespace platform {

namespace {

constexpr std::size_t kMaxPosixName = 251;  // NAME_MAX less the "sem." prefix
// 234 kept bytes, '~' and 16 hex digits make 251, exactly the limit.
constexpr std::size_t kKeptOfLongName = 234;

Mutex g_namespaceMutex;
std::string g_namespace GUARDED_BY(g_namespaceMutex) = "Zarvo_2000_Server";

void AppendEscaped(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    // High half first: '/' is 0x2F, so it comes out as "%2F".
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

bool IsPlainConfigurationByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::uint64_t Fnv1a64(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

void SetSemaphoreNamespace(const std::string& configurationName)
{
    MutexLock hold(g_namespaceMutex);
    g_namespace = configurationName;
}

std::string SemaphoreNamespace()
{
    MutexLock hold(g_namespaceMutex);
    return g_namespace;
}

namespace {

// "/zarvo." and the configuration part, escaped.
std::string ConfigurationPrefix(const std::string& configurationName)
{
    std::string out = "/zarvo.";
    for (unsigned char c : configurationName) {
        // A '.' is escaped here, so the first one after the prefix marks the end of the
        // configuration part: "a.b" becomes "a%2Eb".
        if (IsPlainConfigurationByte(c))
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

// A name longer than the system allows keeps its head and a hash of the whole.
std::string CutLongName(std::string out)
{
    if (out.size() > kMaxPosixName) {
        char tail[24];
        // Hashed before the cut, so long names that differ only past byte 234 still get different
        // tails, barring a hash collision.
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Fnv1a64(out)));
        out.resize(kKeptOfLongName);
        out += tail;
    }
    return out;
}

}  // namespace

std::string QualifiedSemaphoreName(const std::string& name)
{
    std::string out = ConfigurationPrefix(SemaphoreNamespace());
    out += '.';
    for (unsigned char c : name) {
        // A '/' inside the name is not portable in POSIX, and '%' is escaped so that "a/b" (now
        // "a%2Fb") and a literal "a%2Fb" (now "a%252Fb") stay apart.
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7F)
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return CutLongName(std::move(out));
}

std::string QualifiedConfigurationName(const std::string& configurationName)
{
    return CutLongName(ConfigurationPrefix(configurationName));
}

}  // namespace platform

TNamedSemaphore::TNamedSemaphore(const char* name, std::uint32_t maximum, std::uint32_t initial)
    : maximum_(maximum)
{
    if (name != nullptr) name_.assign(name);
    if (name_.size() > kMaxNameLength) name_.resize(kMaxNameLength);
    qualified_ = platform::QualifiedSemaphoreName(name_);

    unsigned value = initial;
    if (value > SEM_VALUE_MAX) value = SEM_VALUE_MAX;
    // Create first so that we know whether the name is ours to remove; an
    // existing semaphore is opened as it is. Retry once in case the other
    // owner removed the name between the two calls.
    for (int attempt = 0; attempt < 2 && handle_ == nullptr; ++attempt) {
        sem_t* handle = ::sem_open(qualified_.c_str(), O_CREAT | O_EXCL, S_IRUSR | S_IWUSR, value);
        if (handle != SEM_FAILED) {
            handle_ = handle;
            created_ = true;
            break;
        }
        if (errno != EEXIST) break;
        handle = ::sem_open(qualified_.c_str(), 0);
        if (handle != SEM_FAILED) handle_ = handle;
        else if (errno != ENOENT) break;
    }
}

TNamedSemaphore::~TNamedSemaphore()
{
    Close();
}

bool TNamedSemaphore::Wait(std::uint32_t milliseconds)
{
    if (handle_ == nullptr) return false;
    int rc;
    if (milliseconds == 0) {
        do rc = ::sem_trywait(handle_);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    if (milliseconds == kInfinite) {
        do rc = ::sem_wait(handle_);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    // The deadline is absolute, so a wait restarted after a signal does not grow. 1500 ms from
    // 10.7 s gives 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    do rc = ::sem_clockwait(handle_, CLOCK_MONOTONIC, &deadline);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool TNamedSemaphore::Release(std::uint32_t n)
{
    if (handle_ == nullptr || n == 0) return false;
    int current = 0;
    if (::sem_getvalue(handle_, &current) != 0) return false;
    if (current < 0) current = 0;  // some systems report waiters as a negative count
    // Checked before the first post: with maximum 3 and count 2, n = 2 would give 4, so none is
    // posted. The 64-bit sum cannot wrap.
    if (static_cast<std::uint64_t>(current) + n > maximum_) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (::sem_post(handle_) != 0) return false;
    }
    return true;
}

void TNamedSemaphore::Close()
{
    if (handle_ == nullptr) return;
    ::sem_close(handle_);
    handle_ = nullptr;
    // Only the creator removes the name. Processes that have the semaphore open keep it, but a
    // later creation under the name makes a new one.
    if (created_) {
        ::sem_unlink(qualified_.c_str());
        created_ = false;
    }
}
