// The accept side's reader: an accept thread takes new connections and
// reads every request to its end before any worker sees it: at once after
// the accept, and what has not arrived by then with readiness notification
// (epoll). Several accept threads, each with a reader of its own,
// may share one listener: a new connection goes to one of them, which keeps
// it to its end. A worker that accepted a connection itself reads what came
// with it the same way (ReadAccepted) and hands it here when its request is
// not whole yet. A connection being read costs its handle and the bytes it
// sent so far, never a thread; idle, trickling and silent peers wait here
// until they finish or are dropped.
//
// Bounds while a request is read:
//   - the limits' read time-out for the whole request (0: a peer that sends
//     nothing for SocketRetryCount() seconds is dropped instead);
//   - MAXREQUESTBYTES for its body, names and values (WireMessageScanner);
//   - the process-wide pending bytes for what it received, counted from the
//     first byte until its connection object goes (the request was answered
//     or dropped), so requests waiting in the queue count too; a request
//     this bound refuses gives its bytes back with the refusal.
// A connection past any of them, one that breaks the framing and one that
// closes first is closed without an answer, as a failed read always was.
//
// The same thread finishes the answers that workers handed over (AnswerTail,
// server/WireProtocol.h) for the connections it read: it sends their rest as
// the peer takes it, reads the acknowledgement, sends the end message and
// closes, within the tail's deadline. Of what one wait found ready, the
// tails and the requests being read go first and new connections are
// accepted last. While it has room (ReaderRoom), a
// tail may be a whole answer that its worker sent none of. A worker puts
// the tail's connection into this reader's readiness set itself
// (AnswerInbox::PostWatched), so the reader wakes for a tail only once its
// peer is ready for it. A peer that never reads costs a handle and its
// answer's bytes, not a worker.
//
// Threads: Run and everything it calls stay on the calling thread; the
// object is made, run and destroyed by that one thread. Only the inbox is
// shared (with the connections the reader made), and the listener with the
// other readers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/Socket.h"
#include "server/WireProtocol.h"
#include "server/WireScanner.h"

// Whether a reader has room for answers that workers would hand it whole
// (SocCGITripServer::SendLastOutput), judged over stretches of its time of
// at least kStretchNanoseconds. A stretch has room when the reader spent
// less than kBusyThousandths of it at work rather than waiting for its
// connections, and the process, busy enough to have its workers at work (at
// least one processor's time), still left kSpareThousandths of a processor
// unused over it. Then a worker's send would run on a processor that is idle
// anyway; a busy reader, or processors all in use, would only make the
// answer wait for the reader's turn. The reader has room after two such
// stretches in a row: a stretch in which a load began looks roomy and says
// nothing of the load.
class ReaderRoom {
public:
    // Shorter stretches would judge by noise: the process's processor time
    // moves in scheduler ticks of a few milliseconds.
    static constexpr int64_t kStretchNanoseconds = 50'000'000;
    static constexpr int64_t kBusyThousandths = 350;
    static constexpr int64_t kSpareThousandths = 350;

    // processors: those the process may run on.
    explicit ReaderRoom(uint32_t processors) : processors_(processors) {}

    // One wait for the connections, from before to after (monotonic
    // nanoseconds); the first starts the first stretch. True when it ends a
    // stretch: Judge then tells whether the reader has room.
    bool NoteWait(int64_t before, int64_t after);
    // processTime: the process's processor time (nanoseconds) at the end of
    // the stretch; the first stretch only starts the readings. Starts the
    // next stretch.
    bool Judge(int64_t processTime);

private:
    uint32_t processors_;
    int64_t stretchStart_ = -1;
    int64_t lastWake_ = 0;
    int64_t busy_ = 0;
    int64_t processTimeAtStart_ = -1;
    bool lastHadRoom_ = false;
};

class RequestReader {
public:
    struct Hooks {
        // The loop ends once this is true (checked at least every 250 ms).
        std::function<bool()> done;
        // A connection was accepted; false closes it unread.
        std::function<bool(const Socket& accepted)> admit;
        // A request arrived whole: the connection, ready for ReceiveRequest.
        std::function<void(std::unique_ptr<SocCGITripServer>)> complete;
    };

    explicit RequestReader(SocServer& listener);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // False when the readiness set could not be made (then nothing runs).
    bool IsReady() const { return epoll_ >= 0; }
    // Where this reader takes answer tails and connections to read on.
    const std::shared_ptr<AnswerInbox>& Inbox() const { return inbox_; }

    // For a thread that accepted a connection itself (an idle worker): reads
    // what the connection has without waiting. A whole request comes back
    // as its connection, answered through inbox; one not whole yet goes to
    // inbox's reader (PostArrival), and one that failed is closed: null
    // either way. The bounds are those of a reader's connections.
    static std::unique_ptr<SocCGITripServer> ReadAccepted(int handle, const sockaddr_in& peer,
                                                          const std::shared_ptr<AnswerInbox>& inbox);
    // Accepts and reads until hooks.done(); connections still being read
    // are closed on the way out.
    void Run(const Hooks& hooks);

private:
    struct Reading;
    struct Finishing;

    void AcceptAll(const Hooks& hooks);
    void WatchListener(bool on);
    enum class Progress { kWhole, kMore, kFailed };
    // Reads what the connection has, up to a turn's bytes, without waiting.
    static Progress ReadAvailable(Reading& connection);
    // The connection of a request read whole.
    static std::unique_ptr<SocCGITripServer> Connection(Reading& connection,
                                                        const std::shared_ptr<AnswerInbox>& inbox);
    // Reads what the connection has; true while it stays in the set.
    bool ReadSome(Reading& connection, const Hooks& hooks);
    // Keeps the connections workers handed over to be read on.
    void KeepArrivals(std::vector<ArrivingConnection>& arrivals);
    // Takes what waits in the inbox without its wake-up: the tails and the
    // connections workers put into the set.
    void TakeWaiting();
    // Watches a connection being read for its next wake-up (adding it to the
    // set the first time); false when it cannot be.
    bool Arm(Reading& connection);
    // Keeps the tails taken from the inbox; those posted without a watch
    // are moved on at once, the others when their connection is ready.
    void TakeTails(std::vector<AnswerTail>& tails);
    // Moves the answer on as far as the peer lets it; true while it stays.
    bool Finish(Finishing& answer);
    void Watch(Finishing& answer, uint32_t events);
    void Drop(int handle);
    void DropExpired(int64_t now);

    SocServer& listener_;
    // The inbox's readiness set, once the listener and the wake handle are
    // in it (else -1).
    int epoll_ = -1;
    WireLimits limits_;
    std::shared_ptr<AnswerInbox> inbox_;
    // Set while the listener is out of the set because the process ran out
    // of handles: accepting again at once would only fail again.
    int64_t listenerPausedAt_ = 0;
    // When the inbox's tails were last taken.
    int64_t tailsTakenAt_ = 0;
    ReaderRoom room_;
    std::unordered_map<int, std::unique_ptr<Reading>> reading_;
    std::unordered_map<int, std::unique_ptr<Finishing>> finishing_;
    // What TakeWaiting took last (moved from): passed to the inbox again, so
    // that the room of the two lists goes back and forth between them.
    std::vector<AnswerTail> takenTails_;
    std::vector<ArrivingConnection> takenArrivals_;
};
