// The accept threads and the request queue: connections from allowed hosts
// are read by an accept thread until their request is whole, then wait
// here, in the order they became whole, until a worker takes them. The
// semaphore counts them so that an idle worker sleeps in the system.

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/Log.h"
#include "platform/ThreadTurns.h"
#include "server/RequestReader.h"
#include "server/UnixApplication.h"
#include "threads/WorkSlots.h"

namespace {

// How long a worker waiting at the listener sleeps at most between looks
// at the semaphore and at its room there.
constexpr int kListenTickMilliseconds = 250;

// An accept thread's turn: the least the kernel takes.
constexpr std::chrono::microseconds kReaderTurn{100};

}  // namespace

void TUnixApplication::AcceptLoop()
{
    RequestReader reader(*listener_);
    if (!reader.IsReady()) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "The accept thread cannot watch its connections (%d)", errno);
        }
        return;
    }
    // The reader has a little to do whenever a peer is ready, and a reply
    // that waits for it waits for the whole round trip: with every processor
    // busy it would otherwise wait for a worker's turn to end.
    platform::UseShortTurns(kReaderTurn);
    RequestReader::Hooks hooks;
    hooks.done = [this] { return loopDone_.load(); };
    hooks.admit = [this](const Socket& accepted) { return AdmitConnection(accepted); };
    hooks.complete = [this](std::unique_ptr<SocCGITripServer> request) { EnqueueRequest(std::move(request)); };
    {
        MutexLock guard(readersMutex_);
        readerInboxes_.push_back(reader.Inbox());
    }
    reader.Run(hooks);
    MutexLock guard(readersMutex_);
    std::erase(readerInboxes_, reader.Inbox());
}

bool TUnixApplication::AdmitConnection(const Socket& accepted)
{
    connectionTaken_.store(true);
    // A host that is not allowed gets its connection closed unread.
    const CText peer = accepted.PeerAddressText();
    return listener_->IsValidHost(peer.GetString());
}

std::shared_ptr<AnswerInbox> TUnixApplication::NextReaderInbox()
{
    MutexLock guard(readersMutex_);
    if (readerInboxes_.empty())
        return nullptr;
    nextReader_ = (nextReader_ + 1) % readerInboxes_.size();
    return readerInboxes_[nextReader_];
}

uint32_t TUnixApplication::AcceptThreadCount()
{
    // One for every two processors, up to four: the workers need the rest.
    return std::clamp<uint32_t>(WorkSlots::ProcessorCount() / 2, 1, 4);
}

void TUnixApplication::EnqueueRequest(std::unique_ptr<SocCGITripServer> request)
{
    const size_t limit = requestQueueLimit > 0 ? static_cast<size_t>(requestQueueLimit) : 0;
    if (PushRequest(std::move(request), limit) == PushResult::kOverLimit && IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("INFO", "REQUEST QUEUE OVER LIMIT.");
    }
}

TUnixApplication::PushResult TUnixApplication::PushRequest(std::unique_ptr<SocCGITripServer> connection,
                                                           size_t limit)
{
    const SocCGITripServer* pushed = connection.get();
    {
        // The limit is checked where the request is queued: several accept
        // threads queue at once.
        MutexLock guard(queueMutex_);
        if (limit != 0 && queue_.size() >= limit)
            return PushResult::kOverLimit;
        queue_.push_back(std::move(connection));
        queuedCount_.store(queue_.size());
    }
    // Released after the queue's mutex: the worker it wakes takes that mutex
    // at once, and would otherwise sleep on it again until this returns.
    if (requestSemaphore_ && requestSemaphore_->Release(1)) {
        MutexLock idle(idleMutex_);
        // A worker waiting at the listener takes it; else one is called.
        if (listening_ > 0)
            workerListener_->Ring();
        else
            CallIdleWorker();
        return PushResult::kQueued;
    }
    // Nobody would ever be woken for it: it goes, unless a worker woken by
    // an earlier release has taken it meanwhile.
    MutexLock guard(queueMutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->get() == pushed) {
            queue_.erase(it);
            queuedCount_.store(queue_.size());
            return PushResult::kNotWoken;
        }
    }
    return PushResult::kQueued;
}

std::unique_ptr<SocCGITripServer> TUnixApplication::PopQueued()
{
    MutexLock guard(queueMutex_);
    if (queue_.empty())
        return nullptr;
    std::unique_ptr<SocCGITripServer> head = std::move(queue_.front());
    queue_.pop_front();
    queuedCount_.store(queue_.size());
    return head;
}

std::unique_ptr<SocCGITripServer> TUnixApplication::TakeRequest()
{
    waitingWorkers_.fetch_add(1, std::memory_order_relaxed);
    struct Leave {
        std::atomic<uint32_t>& count;
        ~Leave() { count.fetch_sub(1, std::memory_order_relaxed); }
    } leave{waitingWorkers_};
    for (;;) {
        AwaitSemaphoreTurn();
        bool signalled = false;
        bool stepAside = false;
        std::unique_ptr<SocCGITripServer> head;
        if (requestSemaphore_ && workerListener_ && workerListener_->IsReady()) {
            head = ListenForRequest(signalled, stepAside);
        } else {
            signalled = requestSemaphore_ && requestSemaphore_->Wait(TNamedSemaphore::kInfinite);
            head = signalled ? PopQueued() : nullptr;
        }
        LeaveSemaphore();
        if (stepAside)
            continue;
        if (head || !signalled || loopDone_.load())
            return head;
    }
}

std::unique_ptr<SocCGITripServer> TUnixApplication::ListenForRequest(bool& signalled, bool& stepAside)
{
    {
        MutexLock idle(idleMutex_);
        ++listening_;
    }
    // Set before the semaphore is looked at, so a push after that look rings
    // the bell and ends the wait.
    std::unique_ptr<SocCGITripServer> head;
    bool stalled = false;
    for (;;) {
        signalled = requestSemaphore_->Wait(0);
        if (signalled) {
            head = PopQueued();
            // One ring wakes one worker, and this one silenced it: another
            // waiting here takes the next.
            if (QueuedCount() > 0)
                workerListener_->Ring();
            break;
        }
        if (stalled) {
            // Out of handles: the accept threads pause the listener and come
            // back to it; this worker waits for what they queue.
            signalled = requestSemaphore_->Wait(TNamedSemaphore::kInfinite);
            head = signalled ? PopQueued() : nullptr;
            break;
        }
        if (loopDone_.load())
            workerListener_->StopListening();
        // The tick bounds the wait should the stop's release come without
        // its bell.
        const unsigned found = workerListener_->Wait(kListenTickMilliseconds);
        if (found == 0 && !loopDone_.load()) {
            // The load that made room for this worker here is over: it
            // goes back into the line, so that a light load keeps to the
            // most recently idle workers again.
            MutexLock idle(idleMutex_);
            if (semaphoreWaiters_ > ListenerRoom()) {
                stepAside = true;
                break;
            }
        }
        if ((found & WorkerListener::kConnection) == 0 || loopDone_.load())
            continue;
        head = AcceptDirectly(stalled);
        if (!head)
            continue;
        // Requests queued before it are older: it joins their tail, and the
        // head of the queue is taken instead.
        if (QueuedCount() == 0) {
            signalled = true;
            break;
        }
        EnqueueRequest(std::move(head));
    }
    MutexLock idle(idleMutex_);
    --listening_;
    // The stop's ring woke one of the workers waiting here: it wakes the
    // next.
    if (loopDone_.load() && listening_ > 0)
        workerListener_->Ring();
    return head;
}

std::unique_ptr<SocCGITripServer> TUnixApplication::AcceptDirectly(bool& stalled)
{
    std::shared_ptr<AnswerInbox> inbox = NextReaderInbox();
    if (!inbox || !listener_)
        return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_->Handle(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        stalled = errno == EMFILE || errno == ENFILE;
        return nullptr;
    }
    Socket accepted(fd, &peer, static_cast<int>(length));
    // A connection that comes once the loop is done is not served.
    if (!AdmitConnection(accepted) || loopDone_.load())
        return nullptr;  // closed by the Socket going
    accepted.ReleaseHandle();
    return RequestReader::ReadAccepted(fd, peer, inbox);
}

uint32_t TUnixApplication::ListenerRoom() const
{
    // Without the listener, the semaphore wakes its waiters in the order
    // they came: one waits.
    if (!workerListener_ || !workerListener_->IsReady())
        return 1;
    const uint32_t started = startedWorkers_.load(std::memory_order_relaxed);
    const uint32_t waiting = waitingWorkers_.load(std::memory_order_relaxed);
    return started > waiting ? started - waiting : 1;
}

void TUnixApplication::AwaitSemaphoreTurn()
{
    MutexLock hold(idleMutex_);
    if (semaphoreWaiters_ >= ListenerRoom() && !loopDone_.load()) {
        IdleWorker me;
        idleWorkers_.push_back(&me);
        while (!me.called) {
            if (loopDone_.load()) {
                std::erase(idleWorkers_, &me);
                break;
            }
            me.wake.Wait(hold);
        }
        // A call counted this worker already.
        if (me.called)
            return;
    }
    ++semaphoreWaiters_;
}

void TUnixApplication::LeaveSemaphore()
{
    MutexLock hold(idleMutex_);
    --semaphoreWaiters_;
    if (QueuedCount() > 0)
        CallIdleWorker();
}

void TUnixApplication::CallIdleWorker()
{
    if (semaphoreWaiters_ >= ListenerRoom() || idleWorkers_.empty())
        return;
    IdleWorker* next = idleWorkers_.back();
    idleWorkers_.pop_back();
    next->called = true;
    ++semaphoreWaiters_;
    next->wake.NotifyOne();
}

std::unique_ptr<SocCGITripServer> TUnixApplication::TryTakeRequest(bool& stopping)
{
    stopping = false;
    if (!requestSemaphore_)
        return nullptr;
    // A release that finds the queue empty (a stray one while the server
    // runs) is used up, as TakeRequest would.
    if (requestSemaphore_->Wait(0))
        if (std::unique_ptr<SocCGITripServer> head = PopQueued())
            return head;
    stopping = loopDone_.load();
    return nullptr;
}

size_t TUnixApplication::QueuedCount() { return queuedCount_.load(); }

uint32_t TUnixApplication::ListeningWorkers()
{
    MutexLock idle(idleMutex_);
    return listening_;
}
