/*
 * Keeps one epoll set over a listening socket and an eventfd, and turns whatever epoll_wait
 * reports into a bit mask. The constructor publishes the set only once both handles are in it, so
 * every other method can take a negative handle to mean that there is nothing to do.
 */
#include "server/WorkerListener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WorkerListener::WorkerListener(int listenerHandle) : listener_(listenerHandle)
{
    if (listener_ < 0)
        return;
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    bell_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (set < 0 || bell_ < 0) {
        if (set >= 0)
            ::close(set);
        return;
    }
    epoll_event listening{};
    listening.events = EPOLLIN | EPOLLEXCLUSIVE;
    // The tag stored with each handle is the result bit itself, which lets Wait combine events
    // without looking at handles.
    listening.data.u32 = kConnection;
    epoll_event bell{};
    bell.events = EPOLLIN;
    bell.data.u32 = kBell;
    if (::epoll_ctl(set, EPOLL_CTL_ADD, listener_, &listening) != 0 ||
        ::epoll_ctl(set, EPOLL_CTL_ADD, bell_, &bell) != 0) {
        ::close(set);
        // bell_ stays open here; the destructor closes it.
        return;
    }
    set_ = set;
}

WorkerListener::~WorkerListener()
{
    if (set_ >= 0)
        ::close(set_);
    if (bell_ >= 0)
        ::close(bell_);
}

unsigned WorkerListener::Wait(int milliseconds)
{
    if (set_ < 0)
        return 0;
    epoll_event events[2];
    const int count = ::epoll_wait(set_, events, 2, milliseconds);
    unsigned found = 0;
    // A failed or interrupted wait gives count -1, so the loop is skipped and the result is 0, as
    // on a timeout.
    for (int i = 0; i < count; ++i)
        found |= events[i].data.u32;
    if ((found & kBell) != 0) {
        // One read resets the eventfd counter to zero, so several rings before it count as one.
        uint64_t rings = 0;
        (void)!::read(bell_, &rings, sizeof rings);
    }
    return found;
}

void WorkerListener::Ring()
{
    if (bell_ < 0)
        return;
    const uint64_t one = 1;
    (void)!::write(bell_, &one, sizeof one);
}

void WorkerListener::StopListening()
{
    if (set_ >= 0)
        ::epoll_ctl(set_, EPOLL_CTL_DEL, listener_, nullptr);
}
