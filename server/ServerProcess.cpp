// The process side of the server object: the listener and the request
// semaphore made at construction, the header file, and the threads Run
// starts. Run, the main loop and the shutdown are in server/MainLoop.cpp.

#include "server/UnixApplication.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>

#include "base/Log.h"
#include "base/Socket.h"
#include "platform/ServiceHost.h"
#include "server/ConfigReload.h"
#include "server/ConfigVariables.h"
#include "server/QueryThread.h"
#include "server/ServerStanza.h"
#include "server/SockQueryThread.h"
#include "server/WireProtocol.h"
#include "threads/Threads.h"
#include "threads/WorkSlots.h"

namespace {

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
    MutexLock guard(queueMutex_);
    queue_.clear();
    queuedCount_.store(0);
}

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

void TUnixApplication::ApplyWireSettings()
{
    const Stanza* stanza = ServerStanzaFile().GetStanza();
    if (stanza == nullptr)
        return;
    // The key's value when it is a whole decimal number from min to max;
    // nothing for an absent key, and a WARNING line for any other text.
    auto read = [stanza](const char* key, int64_t min, int64_t max) -> std::optional<int64_t> {
        const CText* text = stanza->GetValue(key);
        if (text == nullptr)
            return std::nullopt;
        const char* first = text->GetString();
        const char* last = first + text->GetCharCount();
        int64_t number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        if (first != last && error == std::errc() && end == last && number >= min && number <= max)
            return number;
        const std::string line = std::string(key) + " is not a number from " + std::to_string(min) +
                                 " to " + std::to_string(max) + "; the default is used";
        LogLine("WARNING", line.c_str());
        return std::nullopt;
    };
    constexpr int64_t kMostBytes = int64_t(1) << 40;
    if (const auto backlog = read(kListenBacklogKey, 1, 65535))
        SetListenBacklog(static_cast<int>(*backlog));
    WireLimits limits = GetWireLimits();
    if (const auto seconds = read(kRequestReadTimeoutKey, 0, 3600))
        limits.readTimeoutMilliseconds = static_cast<int32_t>(*seconds * 1000);
    if (const auto seconds = read(kResponseWriteTimeoutKey, 0, 3600))
        limits.writeTimeoutMilliseconds = static_cast<int32_t>(*seconds * 1000);
    if (const auto bytes = read(kMaxRequestBytesKey, 1024, kMostBytes))
        limits.maxRequestBytes = *bytes;
    if (const auto bytes = read(kPendingRequestBytesKey, 1024, kMostBytes))
        limits.pendingBudgetBytes = *bytes;
    SetWireLimits(limits);
}

int TUnixApplication::OpenListener(const char* programPath)
{
    // No other thread runs yet; the lock is taken for the analysis's sake
    // and costs nothing here.
    GlobalLockHolder lock;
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
    ApplyWireSettings();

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
    // The peer sends its request as soon as it is connected: a connection
    // is accepted once its first bytes are here, so that the read right
    // after the accept finds them instead of arming the connection for
    // readiness and reading again. A peer that sends nothing is accepted
    // all the same after a second, and its read time-out runs from there.
    const int deferSeconds = 1;
    ::setsockopt(listener_->Handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);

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

void TUnixApplication::StartThreads()
{
    timerThread_ = std::make_unique<TTimerThread>(30);
    TThread::SetTimerThread(timerThread_.get());
    timerThread_->Start();

    if (threadPoolSize > kMaxWorkerThreads)
        threadPoolSize = kMaxWorkerThreads;
    if (threadPoolSize < 0)
        threadPoolSize = 0;
    // Under load each accept thread keeps about half a processor busy with
    // system calls; the workers' slots leave that much free.
    SetWorkerProcessorCount(WorkSlots::ProcessorCount() - AcceptThreadCount() / 2);
    // Before the accept threads watch the listener: the idle worker waiting
    // here is woken for a new connection first.
    if (listener_ && listener_->IsOpen())
        workerListener_ = std::make_unique<WorkerListener>(listener_->Handle());
    for (int32_t i = 0; i < threadPoolSize; ++i) {
        std::unique_ptr<TThread> worker = CreateWorker();
        if (worker->Start() == 0) {
            workers_.push_back(std::move(worker));
            startedWorkers_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("THREADS", threadPoolSize == 1 ? "Allocated %d worker thread"
                                                  : "Allocated %d worker threads",
                   threadPoolSize);
    }
    StartExpiryThread();
    for (uint32_t i = AcceptThreadCount(); i > 0; --i) {
        acceptThreads_.push_back(std::make_unique<TThread>());
        acceptThreads_.back()->StartWith(AcceptEntry, this);
    }
}
