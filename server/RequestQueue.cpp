// The accept thread and the request queue: accepted connections from allowed
// hosts wait here, in the order they came, until a worker takes them. The
// semaphore counts them so that an idle worker sleeps in the system.

#include "base/Log.h"
#include "server/UnixApplication.h"

void TUnixApplication::AcceptLoop()
{
    while (!loopDone_.load()) {
        if (!listener_->WaitReadable(-1))
            continue;
        std::unique_ptr<Socket> accepted(listener_->Accept());
        if (loopDone_.load())
            break;
        if (!accepted)
            continue;
        connectionTaken_.store(true);
        const CText peer = accepted->PeerAddressText();
        // A host that is not allowed gets its connection closed unread.
        if (listener_->IsValidHost(peer.GetString()))
            EnqueueConnection(std::move(accepted));
    }
}

void TUnixApplication::EnqueueConnection(std::unique_ptr<Socket> accepted)
{
    if (requestQueueLimit != 0 && QueuedCount() >= static_cast<size_t>(requestQueueLimit)) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("INFO", "REQUEST QUEUE OVER LIMIT.");
        }
        return;
    }
    PushRequest(std::make_unique<SocCGITripServer>(*accepted));
}

bool TUnixApplication::PushRequest(std::unique_ptr<SocCGITripServer> connection)
{
    MutexLock guard(queueMutex_);
    queue_.push_back(std::move(connection));
    if (!requestSemaphore_ || !requestSemaphore_->Release(1)) {
        // Nobody would ever be woken for it.
        queue_.pop_back();
        return false;
    }
    return true;
}

std::unique_ptr<SocCGITripServer> TUnixApplication::TakeRequest()
{
    for (;;) {
        if (!requestSemaphore_ || !requestSemaphore_->Wait(TNamedSemaphore::kInfinite))
            return nullptr;
        MutexLock guard(queueMutex_);
        if (!queue_.empty()) {
            std::unique_ptr<SocCGITripServer> head = std::move(queue_.front());
            queue_.pop_front();
            return head;
        }
        if (loopDone_.load())
            return nullptr;
    }
}

size_t TUnixApplication::QueuedCount()
{
    MutexLock guard(queueMutex_);
    return queue_.size();
}
