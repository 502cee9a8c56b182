// The process side of the server object: the listener and the request
// semaphore made at construction, the threads Run starts, the main loop that
// waits for a stop request, and the shutdown that joins every thread before
// the object goes.

#include "server/UnixApplication.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>

#include "base/Log.h"
#include "platform/ServiceHost.h"
#include "server/ConfigReload.h"
#include "server/ConfigVariables.h"
#include "server/ServerStanza.h"
#include "server/SockQueryThread.h"
#include "threads/Threads.h"

namespace {

std::atomic<bool> g_stopRequested{false};
// Written by RequestStop so that a signal handler can wake the main loop;
// the main loop owns both ends.
std::atomic<int> g_stopPipeWrite{-1};

void LogLine(const char* category, const char* text)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage(category, "%s", text);
}

// The domain part of a name: what follows its first '.', when not empty.
CText DomainPart(const char* name)
{
    const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
    if (dot == nullptr || dot[1] == '\0')
        return CText();
    return CText(dot + 1);
}

}  // namespace

TUnixApplication::TUnixApplication() { InstallVariableKeyCallbacks(); }

TUnixApplication::~TUnixApplication()
{
    StopThreads();
    // Connections still queued are closed unanswered.
    std::lock_guard<std::mutex> guard(queueMutex_);
    queue_.clear();
}

void TUnixApplication::RequestStop()
{
    g_stopRequested.store(true);
    const int fd = g_stopPipeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
}

bool TUnixApplication::IsStopRequested() { return g_stopRequested.load(); }
void TUnixApplication::ClearStopRequest() { g_stopRequested.store(false); }

CText TUnixApplication::LookupHostDomain(const CText& hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (hostName.IsEmpty() || ::getaddrinfo(hostName.GetString(), nullptr, &hints, &found) != 0)
        return CText();
    CText domain = DomainPart(found->ai_canonname);
    if (domain.IsEmpty() && found->ai_addr != nullptr) {
        char name[NI_MAXHOST];
        if (::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0,
                          NI_NAMEREQD) == 0)
            domain = DomainPart(name);
        if (domain.IsEmpty() &&
            ::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            domain = name;
    }
    ::freeaddrinfo(found);
    return domain;
}

void TUnixApplication::GetPlatformText(CText& out) const
{
    static const std::string text = [] {
        utsname names{};
        if (::uname(&names) != 0)
            return std::string();
        return std::string("Linux/") + names.release + "; " + names.machine;
    }();
    out = text.c_str();
}

void TUnixApplication::AppendVersionLine(CText& text)
{
    TQueryApplication::AppendVersionLine(text);
    text.AppendString(", ThreadPoolSize: ").AppendLong(threadPoolSize);
}

bool TUnixApplication::ReadSystemInteger(int32_t index, int32_t fallback, int32_t& value)
{
    CText text;
    if (GetVariableText(nullptr, ConfigName(static_cast<ConfigNameIndex>(index)),
                        CText(kSystemScopeKey), text) != 0 ||
        text.IsEmpty()) {
        value = fallback;
        return false;
    }
    value = std::atoi(text.GetString());
    return true;
}

int TUnixApplication::OpenListener(const char* programPath)
{
    programPath_ = programPath != nullptr ? programPath : "";
    ClearStopRequest();
    connectionTaken_.store(false);

    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        hostName_ = host;
        hostDomain_ = LookupHostDomain(hostName_);
    }

    PrepareServerStanza();
    ApplyServerStanza();

    CText validHosts;
    if (GetVariableText(nullptr, ConfigName(kConfigValidHosts), CText(), validHosts) != 0 ||
        validHosts.IsEmpty()) {
        LogLine("ERROR", "VALIDHOSTS must be configured to run properly");
        return 1;
    }
    if (GetVariableText(nullptr, ConfigName(kConfigListenerPort), CText(), listenerPort_) != 0 ||
        listenerPort_.IsEmpty()) {
        LogLine("ERROR", "CGI_LISTENER_PORT must be configured to run properly");
        return 1;
    }
    listener_ = std::make_unique<SocServer>(AF_INET, nullptr, listenerPort_.GetString());
    if (listener_->Error() != 0 || !listener_->IsOpen()) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "Cannot use port %s, another server is running",
                       listenerPort_.GetString());
        }
        listener_.reset();
        return 1;
    }
    listener_->SetValidHosts(validHosts.GetString());

    ReadSystemInteger(kConfigThreadPoolSize, 5, threadPoolSize);
    ReadSystemInteger(kConfigRequestQueueLimit, 0, requestQueueLimit);

    const std::string semaphoreName = std::string("tq.") + listenerPort_.GetString();
    requestSemaphore_ = std::make_unique<TNamedSemaphore>(semaphoreName.c_str(),
                                                          kRequestSemaphoreMaximum, 0);
    // A process killed while it held the name leaves its count behind; the
    // queue starts empty, so the count must too.
    while (requestSemaphore_->Wait(0)) {
    }
    return 0;
}

void TUnixApplication::LoadHeaderFile()
{
    CText path;
    if (GetVariableText(nullptr, ConfigName(kConfigHeaderFile), CText(kSystemScopeKey), path) != 0 ||
        path.IsEmpty())
        return;
    std::ifstream in(path.GetString(), std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CText header;
    header.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    SetSystemVariable(ConfigName(kConfigHttpHeader), header);
}

namespace {

unsigned AcceptEntry(void* argument)
{
    static_cast<TUnixApplication*>(argument)->AcceptLoop();
    return 0;
}

}  // namespace

std::unique_ptr<TThread> TUnixApplication::CreateWorker()
{
    return std::make_unique<TSockQueryThread>(this);
}

// Stand-in: replaced when the reaper lands.
std::shared_ptr<TReaperEntry> TUnixApplication::RegisterWithReaper(TQueryThread* thread)
{
    auto entry = std::make_shared<TReaperEntry>();
    entry->thread = thread;
    entry->start = entry->lastYield = static_cast<uint32_t>(GetTicks() / 60);
    reaperList_.push_back(entry);
    return entry;
}

// Stand-in: replaced when the reaper lands.
void TUnixApplication::UnregisterFromReaper(TQueryThread* thread)
{
    for (auto entry = reaperList_.begin(); entry != reaperList_.end(); ++entry)
        if ((*entry)->thread == thread) {
            reaperList_.erase(entry);
            return;
        }
}

void TUnixApplication::StartThreads()
{
    timerThread_ = std::make_unique<TTimerThread>(30);
    TThread::SetTimerThread(timerThread_.get());
    timerThread_->Start();

    if (threadPoolSize > kMaxWorkerThreads)
        threadPoolSize = kMaxWorkerThreads;
    if (threadPoolSize < 0)
        threadPoolSize = 0;
    for (int32_t i = 0; i < threadPoolSize; ++i) {
        std::unique_ptr<TThread> worker = CreateWorker();
        if (worker->Start() == 0)
            workers_.push_back(std::move(worker));
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("THREADS", threadPoolSize == 1 ? "Allocated %d worker thread"
                                                  : "Allocated %d worker threads",
                   threadPoolSize);
    }
    acceptThread_ = std::make_unique<TThread>();
    acceptThread_->StartWith(AcceptEntry, this);
}

void TUnixApplication::MainLoop()
{
    int ends[2];
    const bool havePipe = ::pipe(ends) == 0;
    if (havePipe)
        g_stopPipeWrite.store(ends[1]);
    // Once a second, or at once when RequestStop writes to the pipe.
    while (!IsStopRequested()) {
        if (!havePipe) {
            ::usleep(100000);
            continue;
        }
        pollfd wait{ends[0], POLLIN, 0};
        if (::poll(&wait, 1, 1000) > 0) {
            char bytes[16];
            [[maybe_unused]] ssize_t n = ::read(ends[0], bytes, sizeof bytes);
        }
    }
    if (havePipe) {
        g_stopPipeWrite.store(-1);
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

void TUnixApplication::StopThreads()
{
    loopDone_.store(true);
    // A close does not wake a thread blocked in poll on the handle; a
    // shutdown does.
    if (listener_ && listener_->IsOpen())
        ::shutdown(listener_->Handle(), SHUT_RDWR);
    if (acceptThread_) {
        acceptThread_->WaitForEnd(TThread::kInfinite);
        acceptThread_.reset();
    }
    if (listener_)
        listener_->Close();
    if (requestSemaphore_)
        requestSemaphore_->Release(static_cast<uint32_t>(workers_.size() > 0 ? workers_.size() : 1));
    for (auto& worker : workers_)
        worker->WaitForEnd(TThread::kInfinite);
    workers_.clear();
    if (timerThread_) {
        TThread::SetTimerThread(nullptr);
        timerThread_.reset();
    }
}

int TUnixApplication::Run()
{
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("START", "Zarvo daemon started with configuration stanza '%s'",
                   GetServerStanzaName().GetString());
        CText version;
        GetVersionText(version);
        LogLinePrefix();
        LogMessage("VERSION", "Version %s", version.GetString());
    }
    LoadHeaderFile();
    StartThreads();
    // Cron and the service manager (server/Cron.cpp, server/ConfigReload.h).
    StartCron();
    ReportServerReady();
    MainLoop();
    platform::ServiceNotifier::Process().NotifyStopping(
        static_cast<int64_t>(GetQueryTimeout()) * 1000 - 1000);
    StopCron();
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("INFO", "Waiting for active threads up to %d seconds",
                   static_cast<int>(GetQueryTimeout()));
    }
    StopThreads();
    requestSemaphore_.reset();
    LogLine("STOP", "Zarvo daemon stopped");
    return 0;
}
