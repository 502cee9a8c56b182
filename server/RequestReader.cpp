#include "server/RequestReader.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "threads/WorkSlots.h"

namespace {

constexpr int kTickMilliseconds = 250;
constexpr int kEventsPerWait = 256;
constexpr size_t kScratchBytes = 64 * 1024;
// One connection gives way to the others after this much per wake-up.
constexpr size_t kBytesPerTurn = 1024 * 1024;
// New blocks grow with the request from the least to the most size.
constexpr size_t kLeastBlockBytes = 4096;
constexpr size_t kMostBlockBytes = 1024 * 1024;
// After the stop, answers handed over already may still go out this long.
constexpr int64_t kStopGraceMilliseconds = 1000;

// Several readers may watch one listener: a new connection wakes one of
// them, not all (the others would only find the backlog empty).
constexpr uint32_t ListenerEvents()
{
    return EPOLLIN | EPOLLEXCLUSIVE;
}

// A connection being read is watched for one wake-up at a time: after it,
// the connection stays in the set without being watched until it is armed
// again. So the one whose request is whole goes to a worker without a call
// to take it out, its answer's tail comes back with a call to arm it, and
// the close takes it out of the set.
constexpr uint32_t kReadingEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

// The processor time of all the process's threads.
int64_t ProcessTimeNanoseconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return int64_t(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

}  // namespace

struct RequestReader::Reading : ArrivingConnection {
    // A connection just accepted: nothing read yet, its bounds from now.
    Reading(int h, const sockaddr_in& address, const WireLimits& limits)
        : scanner(WireMessageScanner::Shape::kRequest, limits)
    {
        handle = h;
        peer = address;
        budget = std::make_unique<RequestByteBudget>(INT64_MAX, limits.pendingBudgetBytes);
        idleSince = platform::MonotonicMilliseconds();
        if (limits.readTimeoutMilliseconds > 0)
            deadline = idleSince + limits.readTimeoutMilliseconds;
    }
    // One a worker began to read: the scanner reads again what it read, and
    // stops where the worker's left off.
    Reading(ArrivingConnection&& arriving, const WireLimits& limits)
        : ArrivingConnection(std::move(arriving)), scanner(WireMessageScanner::Shape::kRequest, limits)
    {
        for (const std::string& block : blocks)
            scanner.Feed(block.data(), block.size());
    }

    WireMessageScanner scanner;
    bool inSet = false;  // added to the readiness set
};

struct RequestReader::Finishing {
    explicit Finishing(AnswerTail&& t, const WireLimits& limits)
        : tail(std::move(t)), ack(WireMessageScanner::Shape::kReply, limits)
    {
    }

    AnswerTail tail;
    WireMessageScanner ack;
    size_t sent = 0;
    uint32_t events = 0;    // what epoll watches for it now (0: not added)
    int64_t idleSince = 0;  // last progress, for the idle bound
};

bool ReaderRoom::NoteWait(int64_t before, int64_t after)
{
    if (stretchStart_ < 0)
        stretchStart_ = before;
    else
        busy_ += before - lastWake_;
    lastWake_ = after;
    return after - stretchStart_ >= kStretchNanoseconds;
}

bool ReaderRoom::Judge(int64_t processTime)
{
    const int64_t length = lastWake_ - stretchStart_;
    const int64_t used = processTime - processTimeAtStart_;
    const bool hadRoom = processTimeAtStart_ >= 0 && length > 0 && busy_ * 1000 < kBusyThousandths * length &&
                         used >= length && (int64_t(processors_) * length - used) * 1000 >= kSpareThousandths * length;
    const bool room = hadRoom && lastHadRoom_;
    lastHadRoom_ = hadRoom;
    stretchStart_ = lastWake_;
    busy_ = 0;
    processTimeAtStart_ = processTime;
    return room;
}

RequestReader::RequestReader(SocServer& listener)
    : listener_(listener),
      limits_(GetWireLimits()),
      inbox_(std::make_shared<AnswerInbox>()),
      room_(WorkSlots::ProcessorCount())
{
    const int fd = listener_.Handle();
    if (inbox_->ReadinessSet() < 0 || fd < 0 || inbox_->WakeHandle() < 0)
        return;
    const int set = inbox_->ReadinessSet();
    // Accepting until the backlog is empty needs a listener that does not
    // block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = ListenerEvents();
    event.data.fd = fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = inbox_->WakeHandle();
    if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0 &&
        ::epoll_ctl(set, EPOLL_CTL_ADD, wake.data.fd, &wake) == 0)
        epoll_ = set;
}

RequestReader::~RequestReader()
{
    inbox_->Close();
    TakeWaiting();
    while (!reading_.empty())
        Drop(reading_.begin()->first);
    while (!finishing_.empty())
        Drop(finishing_.begin()->first);
}

void RequestReader::Run(const Hooks& hooks)
{
    epoll_event events[kEventsPerWait];
    int64_t stopping = 0;  // when the loop was told to end
    for (;;) {
        if (stopping == 0 && hooks.done()) {
            // Nothing new is read or taken over; answers handed over already
            // get a short while to go out.
            stopping = platform::MonotonicMilliseconds();
            inbox_->Close();
            TakeWaiting();
            while (!reading_.empty())
                Drop(reading_.begin()->first);
            WatchListener(false);
        }
        if (stopping != 0 &&
            (finishing_.empty() || platform::MonotonicMilliseconds() - stopping >= kStopGraceMilliseconds))
            break;
        const int64_t waitFrom = platform::MonotonicNanoseconds();
        const int count = ::epoll_wait(epoll_, events, kEventsPerWait, kTickMilliseconds);
        if (room_.NoteWait(waitFrom, platform::MonotonicNanoseconds()))
            inbox_->NoteReaderRoom(room_.Judge(ProcessTimeNanoseconds()));
        if (count < 0 && errno != EINTR)
            break;
        // A worker puts a connection into the set and its tail or arrival
        // into the inbox under the inbox's mutex: every one whose readiness
        // came with this wait is in the inbox once this thread can take it,
        // so one take serves the whole batch.
        bool taken = false;
        // New connections are accepted after the rest of the batch: each is
        // read and queued at once, and a burst of them would keep the
        // answers whose peers have acknowledged waiting for their end.
        bool listenerReady = false;
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == inbox_->WakeHandle()) {
                std::vector<AnswerTail> posted = inbox_->TakeAll();
                TakeTails(posted);
            } else if (fd == listener_.Handle()) {
                listenerReady = stopping == 0;
            } else if (auto reading = reading_.find(fd); reading != reading_.end()) {
                if (!ReadSome(*reading->second, hooks))
                    Drop(fd);
            } else {
                // A tail a worker put into the set comes in with its first
                // readiness; taking it finishes it as far as it can go.
                auto answer = finishing_.find(fd);
                if (answer == finishing_.end() && !taken) {
                    TakeWaiting();
                    taken = true;
                    answer = finishing_.find(fd);
                }
                if (answer != finishing_.end()) {
                    if (!Finish(*answer->second))
                        Drop(fd);
                } else if (auto arrived = reading_.find(fd); arrived != reading_.end()) {
                    if (!ReadSome(*arrived->second, hooks))
                        Drop(fd);
                }
            }
        }
        if (listenerReady)
            AcceptAll(hooks);
        const int64_t now = platform::MonotonicMilliseconds();
        // Tails whose peers never get ready are taken all the same, so that
        // their deadlines hold.
        if (now - tailsTakenAt_ >= kTickMilliseconds)
            TakeWaiting();
        DropExpired(now);
        if (listenerPausedAt_ != 0 && stopping == 0 && now - listenerPausedAt_ >= kTickMilliseconds) {
            listenerPausedAt_ = 0;
            WatchListener(true);
        }
        request_memory::TrimIfReleased();
    }
}

void RequestReader::TakeWaiting()
{
    inbox_->TakeWaiting(takenTails_, takenArrivals_);
    KeepArrivals(takenArrivals_);
    TakeTails(takenTails_);
}

void RequestReader::TakeTails(std::vector<AnswerTail>& tails)
{
    tailsTakenAt_ = platform::MonotonicMilliseconds();
    for (AnswerTail& tail : tails) {
        const int fd = tail.handle;
        auto answer = std::make_unique<Finishing>(std::move(tail), limits_);
        answer->idleSince = tailsTakenAt_;
        answer->events = answer->tail.watched;
        Finishing& taken = *answer;
        finishing_[fd] = std::move(answer);
        // A watched tail goes on when its connection is ready; one posted
        // with a wake-up is moved on now, which watches it as it needs.
        if (taken.events == 0 && !Finish(taken))
            Drop(fd);
    }
}

void RequestReader::Watch(Finishing& answer, uint32_t events)
{
    if (answer.events == events)
        return;
    // No EPOLLRDHUP: a peer that only shut its sending side may still take
    // the answer, and a hang-up reported while the answer waits for room
    // would wake the loop for nothing until the deadline.
    // A tail's connection is still in the set (not watched) when its request
    // took more than the read at its accept; one that is not is added.
    inbox_->Watch(answer.tail.handle, events, answer.events != 0 || answer.tail.inSet);
    answer.events = events;
}

bool RequestReader::Finish(Finishing& answer)
{
    AnswerTail& tail = answer.tail;
    for (;;) {
        if (answer.sent < tail.send.size()) {
            const long sent = SendWithoutWaiting(tail.handle, tail.send.data() + answer.sent, tail.send.size() - answer.sent);
            if (sent < 0)
                return false;
            if (sent > 0)
                answer.idleSince = platform::MonotonicMilliseconds();
            answer.sent += static_cast<size_t>(sent);
            if (answer.sent < tail.send.size()) {
                Watch(answer, EPOLLOUT);
                return true;
            }
            std::string().swap(tail.send);
            answer.sent = 0;
        }
        if (tail.awaitAck && !tail.acknowledged.empty()) {
            // What the worker received of the acknowledgement comes first.
            answer.ack.Feed(tail.acknowledged.data(), tail.acknowledged.size());
            std::string().swap(tail.acknowledged);
            if (answer.ack.GetState() == WireMessageScanner::State::kBad)
                return false;
            if (answer.ack.GetState() == WireMessageScanner::State::kComplete)
                tail.awaitAck = false;
        }
        if (tail.awaitAck) {
            char scratch[4096];
            const ssize_t got = ::recv(tail.handle, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                Watch(answer, EPOLLIN);
                return true;
            }
            if (got <= 0)
                return false;
            answer.idleSince = platform::MonotonicMilliseconds();
            answer.ack.Feed(scratch, static_cast<size_t>(got));
            if (answer.ack.GetState() == WireMessageScanner::State::kBad)
                return false;
            if (answer.ack.GetState() == WireMessageScanner::State::kMore)
                continue;
            tail.awaitAck = false;
        }
        if (tail.after.empty())
            return false;  // all done: the connection closes
        tail.send = std::move(tail.after);
        tail.after.clear();
    }
}

void RequestReader::WatchListener(bool on)
{
    epoll_event event{};
    event.events = ListenerEvents();
    event.data.fd = listener_.Handle();
    ::epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, event.data.fd, &event);
}

void RequestReader::AcceptAll(const Hooks& hooks)
{
    // A burst is taken a slice at a time so that connections being read get
    // their turn in between.
    for (int taken = 0; taken < kEventsPerWait; ++taken) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_.Handle(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                WatchListener(false);
                listenerPausedAt_ = platform::MonotonicMilliseconds();
            }
            return;
        }
        Socket accepted(fd, &peer, static_cast<int>(length));
        if (!hooks.admit(accepted))
            continue;  // closed by the Socket going
        accepted.ReleaseHandle();
        auto connection = std::make_unique<Reading>(fd, peer, limits_);
        Reading& fresh = *connection;
        reading_[fd] = std::move(connection);
        // A peer sends its request as soon as it is connected, so it is
        // mostly here already: read at once, a whole request goes to a
        // worker without the connection ever joining the readiness set.
        if (!ReadSome(fresh, hooks))
            Drop(fd);
    }
}

RequestReader::Progress RequestReader::ReadAvailable(Reading& connection)
{
    char scratch[kScratchBytes];
    size_t turn = 0;
    while (turn < kBytesPerTurn) {
        const ssize_t got = ::recv(connection.handle, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kMore : Progress::kFailed;
        }
        if (got == 0)
            return Progress::kFailed;  // closed before its request was whole
        // Counted before it is kept: past the process-wide budget the
        // request is refused here.
        if (!connection.budget->Take(got))
            return Progress::kFailed;
        const size_t used = connection.scanner.Feed(scratch, static_cast<size_t>(got));
        (void)used;  // bytes past a whole request stay with it for later reads
        std::string* block = connection.blocks.empty() ? nullptr : &connection.blocks.back();
        if (block == nullptr || block->capacity() - block->size() < static_cast<size_t>(got)) {
            const size_t size = std::clamp(static_cast<size_t>(connection.received), kLeastBlockBytes, kMostBlockBytes);
            connection.blocks.emplace_back();
            block = &connection.blocks.back();
            block->reserve(std::max(size, static_cast<size_t>(got)));
        }
        block->append(scratch, static_cast<size_t>(got));
        connection.received += got;
        connection.idleSince = platform::MonotonicMilliseconds();
        turn += static_cast<size_t>(got);

        switch (connection.scanner.GetState()) {
        case WireMessageScanner::State::kMore:
            continue;
        case WireMessageScanner::State::kBad:
            return Progress::kFailed;
        case WireMessageScanner::State::kComplete:
            return Progress::kWhole;
        }
    }
    return Progress::kMore;
}

std::unique_ptr<SocCGITripServer> RequestReader::Connection(Reading& connection,
                                                            const std::shared_ptr<AnswerInbox>& inbox)
{
    Socket socket(connection.handle, &connection.peer, static_cast<int>(sizeof connection.peer));
    auto request = std::make_unique<SocCGITripServer>(socket, std::move(connection.blocks),
                                                      std::move(connection.budget));
    request->SetAnswerInbox(inbox, connection.inSet);
    request->SetRequestLayout(connection.scanner.TakeLayout());
    return request;
}

bool RequestReader::ReadSome(Reading& connection, const Hooks& hooks)
{
    switch (ReadAvailable(connection)) {
    case Progress::kFailed:
        return false;
    case Progress::kMore:
        return Arm(connection);
    case Progress::kWhole:
        break;
    }
    // Not watched any more (kReadingEvents), or never added: no call takes
    // it out.
    std::unique_ptr<SocCGITripServer> request = Connection(connection, inbox_);
    reading_.erase(request->Handle());  // connection is gone from here on
    hooks.complete(std::move(request));
    return true;
}

std::unique_ptr<SocCGITripServer> RequestReader::ReadAccepted(int handle, const sockaddr_in& peer,
                                                              const std::shared_ptr<AnswerInbox>& inbox)
{
    Reading connection(handle, peer, GetWireLimits());
    switch (ReadAvailable(connection)) {
    case Progress::kWhole:
        return Connection(connection, inbox);
    case Progress::kMore:
        if (inbox && inbox->PostArrival(connection))
            return nullptr;
        break;
    case Progress::kFailed:
        break;
    }
    ::close(handle);
    return nullptr;
}

void RequestReader::KeepArrivals(std::vector<ArrivingConnection>& arrivals)
{
    for (ArrivingConnection& arriving : arrivals) {
        const int fd = arriving.handle;
        auto connection = std::make_unique<Reading>(std::move(arriving), limits_);
        connection->inSet = true;  // and watched for its next bytes
        reading_[fd] = std::move(connection);
    }
}

bool RequestReader::Arm(Reading& connection)
{
    epoll_event event{};
    event.events = kReadingEvents;
    event.data.fd = connection.handle;
    if (::epoll_ctl(epoll_, connection.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.handle, &event) != 0)
        return false;
    connection.inSet = true;
    return true;
}

void RequestReader::Drop(int handle)
{
    const size_t erased = reading_.erase(handle) + finishing_.erase(handle);
    if (erased == 0)
        return;
    // The close takes it out of the set; no thread waits on it that a shut
    // down would have to wake.
    ::close(handle);
}

void RequestReader::DropExpired(int64_t now)
{
    const int retries = SocketRetryCount();
    const int64_t idleBound = retries > 0 ? int64_t(retries) * 1000 : Socket::kNoDeadline;
    auto expired = [&](int64_t deadline, int64_t idleSince) {
        return (deadline != Socket::kNoDeadline && now - deadline >= 0) ||
               (idleBound != Socket::kNoDeadline && now - idleSince >= idleBound);
    };
    std::vector<int> late;
    for (const auto& [fd, connection] : reading_)
        if (expired(connection->deadline, connection->idleSince))
            late.push_back(fd);
    for (const auto& [fd, answer] : finishing_)
        if (expired(answer->tail.deadline, answer->idleSince))
            late.push_back(fd);
    for (int fd : late)
        Drop(fd);
}
