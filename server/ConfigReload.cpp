// The configuration reload: the server stanza is read again and applied,
// the caches are emptied when caching is off, and the crontab is rebuilt. A
// zvserver.ini that no longer reads changes nothing.

#include "server/ConfigReload.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/ServiceHost.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/ServerStanza.h"
#include "threads/Threads.h"

bool TQueryApplication::ReloadConfiguration(TQueryThread* thread)
{
    // A copy: the stanza file object keeps the name it is given.
    const std::string name = GetServerStanzaName().GetString();
    if (!EnsureServerStanza(kServerConfigFileName, name.c_str()))
        return false;
    ApplyServerStanza();
    CText cache;
    GetVariableText(nullptr, ConfigName(kConfigCache), CText(kSystemScopeKey), cache);
    if (cache.IsEqualString("false")) {
        FlushDocumentCache(thread, CText());
        FlushIncludeCache(thread, CText());
    }
    LoadCrontab(true);
    return true;
}

namespace {

// The write end of the live object's pipe; -1 when there is none.
std::atomic<int> g_hangupPipe{-1};
// Set once the server is ready; a reload asked for before waits in
// g_reloadPending.
std::atomic<bool> g_serverReady{false};
std::atomic<bool> g_reloadPending{false};

constexpr char kReloadByte = 'r';
constexpr char kQuitByte = 'q';

void OnHangup(int)
{
    const int fd = g_hangupPipe.load();
    if (fd >= 0) {
        const char byte = kReloadByte;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
}

}  // namespace

void ReportServerReady()
{
    platform::ServiceNotifier::Process().Notify("READY=1\nSTATUS=Serving requests");
    g_serverReady.store(true);
    if (g_reloadPending.exchange(false))
        OnHangup(SIGHUP);
}

TReloadOnHangup::TReloadOnHangup(TQueryApplication& server, Callback callback)
    : server_(server), callback_(callback)
{
    if (::pipe2(ends_, O_CLOEXEC) != 0) {
        ends_[0] = ends_[1] = -1;
        return;
    }
    // A burst of signals while a reload runs must not block the handler.
    ::fcntl(ends_[1], F_SETFL, ::fcntl(ends_[1], F_GETFL) | O_NONBLOCK);
    g_hangupPipe.store(ends_[1]);
    thread_ = std::thread([this] { Loop(); });

    struct sigaction action {};
    action.sa_handler = OnHangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, &previous_);
}

TReloadOnHangup::~TReloadOnHangup()
{
    if (ends_[1] < 0)
        return;
    ::sigaction(SIGHUP, &previous_, nullptr);
    g_hangupPipe.store(-1);
    // Blocking again, so that the quit byte waits for room in a full pipe.
    ::fcntl(ends_[1], F_SETFL, ::fcntl(ends_[1], F_GETFL) & ~O_NONBLOCK);
    const char byte = kQuitByte;
    while (::write(ends_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (thread_.joinable())
        thread_.join();
    ::close(ends_[0]);
    ::close(ends_[1]);
}

void TReloadOnHangup::Loop()
{
    for (;;) {
        char bytes[64];
        const ssize_t n = ::read(ends_[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Several signals before the thread woke ask for one reload.
        bool reload = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kQuitByte)
                return;
            reload = true;
        }
        if (!reload)
            continue;
        if (!g_serverReady.load()) {
            // Checked again after the mark: ReportServerReady either sees
            // the mark or has already set the flag.
            g_reloadPending.store(true);
            if (!g_serverReady.load())
                continue;
            g_reloadPending.store(false);
        }
        if (callback_ != nullptr)
            callback_(true, false);
        AcquireGlobalLock();
        const bool ok = server_.ReloadConfiguration(nullptr);
        ReleaseGlobalLock();
        if (callback_ != nullptr)
            callback_(false, ok);
    }
}
