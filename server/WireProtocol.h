// Messages of the CGI wire protocol, carried over the chunk stream of
// NetBase.
//
//   Drip              message layer: frame markers, Numbers, Integers,
//                     Shorts, Bytes and Pairs
//   DripServer        the server-side Drip
//   TripServer        reads the request message and sends the response
//   SocCGITripServer  a TripServer bound to an accepted TCP connection
//
// Message frame: "DRIP", a Number holding the code, the payload, "END!".
// Codes: 1 request, 2 file request, 3 file reply, 4 output (answered by an
// acknowledgement), 5 and 6 a text and its flag, 7 end of response.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/ConfigFile.h"
#include "base/Socket.h"
#include "base/Text.h"
#include "platform/Mutex.h"
#include "server/WireFraming.h"

// Bounds on what a peer may send. Lengths on the wire go up to 2^31-1 and a
// request may carry any number of pairs; past these limits the read fails as
// a bad connection. Nothing is ever allocated from an announced length before
// the bytes have arrived.
struct WireLimits {
    int32_t maxBodyBytes = 64 * 1024 * 1024;  // request body, file reply content
    int32_t maxValueBytes = 1024 * 1024;      // one pair name or value
    int32_t maxPairs = 1024;                  // pairs of one request
    // Arguments of the search string and the body together (read by the
    // request worker after the message).
    int32_t maxArguments = 10000;
    // Body, names and values of one request together.
    int64_t maxRequestBytes = 128LL * 1024 * 1024;
    // Bytes held at once by all requests still being read, process-wide.
    int64_t pendingBudgetBytes = 1024LL * 1024 * 1024;
    // One request read as a whole, however its bytes trickle in; 0 = none.
    int32_t readTimeoutMilliseconds = 30000;
    // Waiting on the peer while its request is answered (sends, the
    // acknowledgements, file replies), all waits of the request together;
    // 0 = none beyond each call's own bound.
    int32_t writeTimeoutMilliseconds = 30000;
};

// Process-wide limits, taken by each connection when it is made.
WireLimits GetWireLimits();
void SetWireLimits(const WireLimits& limits);

// Bytes held right now by requests being read or read and not yet answered,
// process-wide.
int64_t PendingRequestBytes();

// What one request holds: each piece is counted against the request's cap
// and the process-wide budget before it is kept, and all of it goes back to
// the budget when the process-wide budget refuses a piece (the request is
// refused) or when the object goes. A budget made without processBudget
// checks only the request's cap and leaves the process-wide count alone
// (the bytes are already counted elsewhere).
class RequestByteBudget {
public:
    static constexpr int64_t kNotCounted = -1;

    RequestByteBudget(int64_t requestCap, int64_t processBudget)
        : requestCap_(requestCap), processBudget_(processBudget) {}
    ~RequestByteBudget();
    RequestByteBudget(const RequestByteBudget&) = delete;
    RequestByteBudget& operator=(const RequestByteBudget&) = delete;

    // False (nothing taken) when n more bytes would pass either bound.
    bool Take(int64_t n);
    int64_t Taken() const { return taken_; }

private:
    int64_t requestCap_;
    int64_t processBudget_;
    int64_t taken_ = 0;
};

// Returns freed memory to the system after large requests went: a
// connection that held at least kLargeRequestBytes notes it as it goes, and
// an accept thread trims the heap outside any request (the allocator keeps
// freed heap memory otherwise, so a burst of large requests would leave the
// process at its peak size).
namespace request_memory {

constexpr int64_t kLargeRequestBytes = 4 * 1024 * 1024;
void NoteReleased(int64_t bytes);
// Trims when a large request went since the last call.
void TrimIfReleased();

}  // namespace request_memory

// Bytes a connection received before its object was made, in arrival
// order; several blocks so that a large request never needs one block of
// its whole size nor a copy to grow. A vector, not a deque: it takes no
// heap block before the first piece comes and none to be moved, and a
// request is moved twice on its way to a worker; a request mostly comes in
// one block, and even the largest in a few hundred.
using ReceivedBytes = std::vector<std::string>;

// The end of an answer that a worker handed over instead of waiting for a
// slow peer: bytes still to send, then (awaitAck) an acknowledgement to read,
// then the bytes after it, then the close. The tail owns the handle.
struct AnswerTail {
    int handle = -1;
    std::string send;
    bool awaitAck = false;
    // Bytes of the acknowledgement the worker received already (it came cut
    // short or malformed): read before the connection's.
    std::string acknowledged;
    std::string after;
    // Monotonic milliseconds at which the peer is dropped; kNoDeadline
    // leaves only the bound on a peer that makes no progress.
    int64_t deadline = Socket::kNoDeadline;
    // The readiness its connection is watched for in the reader's set
    // (PostWatched); 0 when it is not watched yet.
    uint32_t watched = 0;
    // The connection is in the reader's set already (not watched).
    bool inSet = false;
};

// A connection whose request is being read: what came so far, in order,
// and its count against the pending bytes (the budget). An accept thread's
// reader keeps one for each connection it reads; a worker that accepted a
// connection whose request had not come whole yet hands it to a reader
// this way (AnswerInbox::PostArrival).
struct ArrivingConnection {
    int handle = -1;
    sockaddr_in peer{};
    ReceivedBytes blocks;
    int64_t received = 0;  // bytes in blocks
    std::unique_ptr<RequestByteBudget> budget;
    // Monotonic milliseconds: the whole request's deadline, and its last
    // bytes (for the idle bound).
    int64_t deadline = Socket::kNoDeadline;
    int64_t idleSince = 0;
};

// Where workers hand answer tails to the accept thread that read their
// request, and connections they accepted whose request is still coming. Shared by that thread's reader and every connection it made: a
// connection that outlives the reader finds the inbox closed and finishes
// its answer itself.
//
// The inbox owns the reader's readiness set (an epoll set), so that a
// worker that puts a tail's connection into it never names a set that was
// closed and whose number went to another file. mutex_ guards open_,
// tails_ and arrivals_; a connection is put into the set under mutex_, so
// the reader
// cannot take its tail, finish it and close the handle before that is
// done. The wake handle (an eventfd) is readable while tails posted without
// a watch wait.
class AnswerInbox {
public:
    AnswerInbox();
    ~AnswerInbox();
    AnswerInbox(const AnswerInbox&) = delete;
    AnswerInbox& operator=(const AnswerInbox&) = delete;

    // Takes the tail (moved from) and wakes the reader; false, tail left as
    // it was, when the inbox is closed or could not be made.
    bool Post(AnswerTail& tail);
    // Takes the tail (moved from) and has the readiness set watch its
    // connection for what the tail waits for first (room to send, else the
    // acknowledgement), without a wake-up: the reader takes the tail when
    // the connection is ready, or at its next round. False, tail left as it
    // was, when the inbox is closed or the set would not take the handle.
    bool PostWatched(AnswerTail& tail);
    // Reads the wake handle, then takes every tail.
    std::vector<AnswerTail> TakeAll();
    // Takes every tail and every connection to read on, under one hold,
    // leaving the wake handle as it is: a tail posted with a wake-up and
    // taken here costs the reader one empty take later. tails and arrivals
    // are emptied first, and their room goes to the inbox's lists, so that
    // a reader that passes the same two each time has posts take no new
    // room.
    void TakeWaiting(std::vector<AnswerTail>& tails, std::vector<ArrivingConnection>& arrivals);
    // Takes the connection (moved from) and puts it into the readiness set,
    // watched once for its next bytes, without a wake-up: the reader takes
    // it when they come, or at its next round. False, connection left as it
    // was, when the inbox is closed or the set would not take the handle.
    bool PostArrival(ArrivingConnection& connection);
    // Later posts fail; tails posted before can still be taken.
    void Close();
    // Whether the reader has room for whole answers now (ReaderRoom, in
    // server/RequestReader.h): set by the reader, read by workers deciding
    // whether to hand it one (SocCGITripServer::SendLastOutput). No room
    // until the reader says so.
    void NoteReaderRoom(bool room) { readerRoom_.store(room, std::memory_order_relaxed); }
    bool ReaderHasRoom() const { return readerRoom_.load(std::memory_order_relaxed); }
    int WakeHandle() const { return wake_; }
    // The reader's readiness set; -1 when it could not be made.
    int ReadinessSet() const { return readiness_; }
    // Has the readiness set watch handle for events (level-triggered):
    // modified when inSet says it is in the set already, else added, and
    // the other way when the set says that was wrong. False when the set
    // takes neither. Its caller owns the handle.
    bool Watch(int handle, uint32_t events, bool inSet) const;

private:
    Mutex mutex_;
    bool open_ GUARDED_BY(mutex_) = true;
    std::vector<AnswerTail> tails_ GUARDED_BY(mutex_);
    std::vector<ArrivingConnection> arrivals_ GUARDED_BY(mutex_);
    int wake_ = -1;
    int readiness_ = -1;
    std::atomic<bool> readerRoom_{false};
};

// Where a request message's texts lie in the bytes that carried it, as the
// accept side's scanner found them (WireMessageScanner::TakeLayout): a
// reader that has those bytes in one piece takes the texts from there
// instead of parsing the message again.
struct WireRequestLayout {
    // A text's announced length and, when it is over 0, where its bytes
    // start.
    struct Item {
        uint64_t offset;
        int32_t length;
    };
    // The body and a few dozen pairs, as a forwarded request holds, are
    // noted in place; a request with more texts is read through the stream.
    static constexpr size_t kMostItems = 1 + 2 * 64;

    WireRequestLayout() = default;
    // Copies the texts noted only.
    WireRequestLayout(const WireRequestLayout& other) { *this = other; }
    WireRequestLayout& operator=(const WireRequestLayout& other)
    {
        usable = other.usable;
        number = other.number;
        count = other.count;
        std::copy_n(other.items, count, items);
        end = other.end;
        chunks = other.chunks;
        return *this;
    }

    // False when a text, or the bytes after the end marker, did not lie in
    // one piece of what was fed and one chunk, or the texts were too many:
    // then the layout says nothing.
    bool usable = false;
    uint32_t number = 0;
    // The body, then each pair's name and value: items[0, count).
    uint32_t count = 0;
    Item items[kMostItems];
    // Bytes of the message's chunks, headers included, and their count.
    uint64_t end = 0;
    uint64_t chunks = 0;
};

class Drip : public NetBase {
public:
    enum : uint32_t {
        kRequest = 1,
        kFileRequest = 2,
        kFileReply = 3,
        kOutput = 4,
        kCode5 = 5,
        kCode5Reply = 6,
        kEnd = 7,
    };
    static constexpr int kMaxIntegerText = 31;

    bool WriteFrameStart(uint32_t code);
    bool WriteFrameEnd();
    bool ReadFrameStart(uint32_t& code);
    bool ReadFrameEnd();

    bool WriteNumber(uint32_t value);
    bool WriteInteger(int32_t value);
    bool WriteBytes(const void* buffer, int32_t n);

    bool ReadNumber(uint32_t& value);
    bool ReadInteger(int32_t& value);
    bool ReadShort(int16_t& value);
    // A NUL-terminated copy of the bytes (an empty text for n <= 0).
    // Fails when the announced count exceeds maxLength, or when the budget
    // (if given) refuses the bytes. Without room the copy is a new buffer;
    // with it, *room is the size of the buffer out holds, which is used
    // again when the bytes fit, and on success the size of the buffer out
    // holds then: a caller reading many texts reuses one buffer.
    bool ReadBytes(std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength,
                   RequestByteBudget* budget = nullptr, int64_t* room = nullptr);

protected:
    bool ReadSignedText(int64_t minimum, int64_t maximum, int64_t& value);
    // The bytes as ReadBytes reads them, within the same bounds, but looked
    // at where they lie when the current chunk holds them whole: text then
    // points into the stream's chunk (valid as TakeInPlace says) and is not
    // NUL-terminated. Otherwise they are read into buffer, used again as
    // ReadBytes uses out with room. An empty text for n <= 0.
    bool ReadBytesInPlace(const char*& text, int32_t& length, int32_t maxLength, RequestByteBudget& budget,
                          std::unique_ptr<char[]>& buffer, int64_t& room);

    // 1 at "END!", 0 elsewhere, -1 when the bytes could not be read or
    // handed back.
    int PeekEndState();

private:
    // ReadBytes after its Integer.
    bool ReadAnnouncedBytes(int32_t announced, std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength,
                            RequestByteBudget* budget, int64_t* room);
};

class DripServer : public Drip {};

class TripServer : public DripServer {
public:
    TripServer();

    // The request message. Its body, names and values count against the
    // limits' per-request cap and process-wide budget while it is read.
    virtual bool ReceiveRequest(uint32_t& requestNumber);
    // Asks the client for a file on the web server's side; true only for a
    // code-3 reply with the found flag set.
    virtual bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length);
    virtual bool SendOutput(const void* buffer, int32_t length);
    virtual bool SendEnd();
    virtual bool SendCode5Request(const char* text);

    // Field getters: the value of the first pair with the name (ignoring
    // case) and its length up to its first NUL; false when the request had
    // no such pair. The pointer lives as long as the object.
    bool GetQueryString(const char*& text, int32_t& length);
    bool GetPathInfo(const char*& text, int32_t& length);
    bool GetPathTranslated(const char*& text, int32_t& length);
    // The body's bytes and length; always succeeds.
    bool GetRequestBody(const char*& data, int32_t& length);
    bool GetRequestMethod(const char*& text, int32_t& length);
    bool GetRemoteHost(const char*& text, int32_t& length);
    bool GetRemoteIdent(const char*& text, int32_t& length);
    bool GetRemoteUser(const char*& text, int32_t& length);
    bool GetServerName(const char*& text, int32_t& length);
    bool GetServerPort(const char*& text, int32_t& length);
    bool GetScriptName(const char*& text, int32_t& length);
    bool GetHttpReferer(const char*& text, int32_t& length);
    bool GetHttpUserAgent(const char*& text, int32_t& length);
    bool GetContentType(const char*& text, int32_t& length);
    bool GetContentLength(const char*& text, int32_t& length);
    bool GetRemoteAddr(const char*& text, int32_t& length);
    bool GetHttpCookie(const char*& text, int32_t& length);
    bool GetCommandLine(const char*& text, int32_t& length);
    bool GetHttpFrom(const char*& text, int32_t& length);
    bool GetPluginName(const char*& text, int32_t& length);

    // The pairs kept (the first of each name, name and value up to their
    // first NUL) as a list, made at the first call: the getters above do
    // not need it.
    const AttributeList& RequestFields() const;
    const WireLimits& Limits() const { return limits_; }
    void SetLimits(const WireLimits& limits) { limits_ = limits; }

protected:
    // The request message as ReceiveRequest reads it, with the same
    // refusals under this object's limits, but its texts taken where layout
    // says they lie in bytes (which hold the message whole), without the
    // stream. The stream is left as it was.
    bool ReceiveLaidOutRequest(const WireRequestLayout& layout, const char* bytes, uint32_t& requestNumber);
    // The acknowledgement of an output message: any code, a Short; neither
    // value matters.
    bool ReadAcknowledgement();
    // The process-wide budget the request's bytes are counted against while
    // ReceiveRequest reads them.
    virtual int64_t ProcessBudgetForRead() const { return limits_.pendingBudgetBytes; }

private:
    // A name a getter asks for, with its length and hash made at compile
    // time.
    struct FieldName;
    // A pair kept: its name and value (each up to its first NUL, with a NUL
    // after it) and the hash of its upper-cased name.
    struct Field {
        uint32_t hash;
        uint32_t nameLength;
        uint32_t valueLength;
        const char* name;
        const char* value;
    };

    bool GetField(const FieldName& name, const char*& text, int32_t& length) const;
    // The request's body: false when it cannot be kept.
    bool KeepBody(const char* text, int32_t length);
    // A pair's name, kept unless an earlier pair had it: false then, and the
    // pair is dropped. The value goes with KeepValue.
    bool KeepNewName(const char* text, int32_t length, Field& field);
    void KeepValue(Field& field, const char* text, int32_t length);
    // The pair whose name equals name[0, length) ignoring case, or null;
    // hash is the name's folded hash.
    const Field* FindField(uint32_t hash, const char* name, uint32_t length) const;

    // A copy of bytes[0, n) and a NUL where the kept fields lie: the
    // object's own room while it lasts, then blocks of their own. Nothing
    // kept moves.
    const char* KeepFieldBytes(const char* bytes, uint32_t n);

    // The pairs in the order they came: a request's fields are looked up a
    // dozen times, and most names differ in their hash.
    std::vector<Field> fields_;
    // Bit (hash mod 64) of every kept name's hash: a name whose bit is clear
    // is not among the fields, which is how the lookups of names a request
    // does not carry, and of its new names while it is read, end without a
    // walk.
    uint64_t fieldHashBits_ = 0;
    static uint64_t HashBit(uint32_t hash) { return uint64_t{1} << (hash & 63); }
    // The room taken at once, for the usual few dozen pairs.
    static constexpr size_t kUsualPairs = 32;
    static constexpr size_t kUsualFieldBytes = 2048;
    static constexpr size_t kFieldBlockBytes = 16 * 1024;
    char fieldRoom_[kUsualFieldBytes];
    std::vector<std::unique_ptr<char[]>> fieldBlocks_;
    char* fieldFree_ = fieldRoom_;
    size_t fieldLeft_ = kUsualFieldBytes;
    // RequestFields' list, once asked for.
    mutable std::unique_ptr<AttributeList> requestFields_;
    CData requestBody_;
    WireLimits limits_;
};

// A TripServer over an accepted connection: the chunk stream moves through
// the socket's bounded send and receive loops. The request is read within
// the limits' read time-out as a whole. The operations used while a request
// is processed give every hold of the process-wide lock up around their
// blocking sends and receives.
//
// After the request, every wait on the peer (sends, acknowledgements, file
// replies) draws on one allowance, the limits' write time-out: a peer that
// never reads, or acknowledges a byte now and then, is dropped once it has
// used it up, however the waits are spread.
class SocCGITripServer : public TripServer, public Socket {
public:
    // Takes over the accepted socket's handle and peer address; the
    // accepted object is left closed.
    explicit SocCGITripServer(Socket& accepted);
    // The same for a connection whose request the accept side has already
    // received whole: ReceiveRequest reads those bytes from memory and never
    // waits on the socket. held counts them against the process-wide pending
    // bytes until this object goes (null: not counted).
    SocCGITripServer(Socket& accepted, ReceivedBytes received, std::unique_ptr<RequestByteBudget> held);
    ~SocCGITripServer() override;

    // A worker makes and drops a connection a request, and the object, with
    // its stream's and its socket's buffers, is too large for the
    // allocator's quick road: a thread keeps the last one it dropped for the
    // next one it makes.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Bytes counted against the process-wide pending bytes for this request.
    int64_t HeldBytes() const { return held_ ? held_->Taken() : 0; }
    // With an inbox, an output message goes out as far as the socket takes
    // it without waiting and its acknowledgement is read only before the
    // next message; the end message, or the object going, hands whatever is
    // still unsent or unacknowledged to the inbox, so the worker waits for a
    // slow peer at the end of an answer no longer than a short bound
    // (FinishIfAnsweredSoon), and not at all while every other work slot is
    // taken. The peer sees the same bytes in the same order; an output's
    // failure shows at the next message.
    // inReadinessSet: the connection is in the inbox's readiness set
    // already (not watched), as one the reader waited on.
    void SetAnswerInbox(std::shared_ptr<AnswerInbox> inbox, bool inReadinessSet = false)
    {
        inbox_ = std::move(inbox);
        inReadinessSet_ = inReadinessSet;
    }

    // The count of workers waiting for a request (null: not counted); it
    // must outlive the object. The worker waits for the acknowledgement of
    // an answer's end itself only while another worker waits: otherwise a
    // request that comes meanwhile would wait for this one's peer, so the
    // end goes to the reader.
    void SetWaitingWorkers(const std::atomic<uint32_t>* waiting) { waitingWorkers_ = waiting; }

    // Where the accept side's scanner found the texts of the request
    // received ahead: ReceiveRequest takes them from there when the request
    // lies whole in the first block received, and reads the stream
    // otherwise.
    void SetRequestLayout(const WireRequestLayout& layout) { layout_ = layout; }

    bool ReceiveRequest(uint32_t& requestNumber) override;
    bool RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length) override;
    bool SendOutput(const void* buffer, int32_t length) override;
    bool SendEnd() override;
    bool SendCode5Request(const char* text) override;
    // The answer's last output, then its end (SendOutput, and SendEnd when
    // the output went). While every work slot is taken and the reader that
    // read the request has room (AnswerInbox::ReaderHasRoom), none of an
    // output of up to kMostLeftToReader bytes goes out from here: requests
    // then wait for the workers' time while a processor is idle, so the
    // whole answer goes to the reader with its end, for the reader's thread
    // to send. A larger one costs the worker more to copy into fresh memory
    // than to give the socket what it takes. The peer sees the same bytes
    // either way.
    bool SendLastOutput(const void* buffer, int32_t length);
    static constexpr int32_t kMostLeftToReader = 256 * 1024;

    // While set, a receive that has to wait for the peer also ends (fails)
    // once the mark turns true, looked at every 100 ms, or at the deadline
    // (a monotonic millisecond): a request marked as timed out, or out of
    // time, stops waiting for a file reply the peer holds back. The mark
    // must outlive its setting; null lifts it.
    void SetAbandonMark(const std::atomic<bool>* mark, int64_t deadline = kNoDeadline)
    {
        abandonMark_ = mark;
        abandonDeadline_ = deadline;
    }

protected:
    bool ReceiveBytes(void* buffer, int n) override;
    int ReceiveSome(void* buffer, int minimum, int maximum) override;
    bool SendBytes(const void* buffer, int n) override;
    // While sends do not wait, one call for both (what it leaves goes to the
    // outbox, as SendBytes leaves it); SendBytes twice otherwise.
    bool SendHeaderAndData(const char* header, const char* data, int n) override;
    int64_t ReceivedAhead() const override { return receivedCount_; }
    int64_t ProcessBudgetForRead() const override;

private:
    // Up to maximum bytes of what was received ahead; blocks are freed as
    // soon as they are used up.
    int TakeReceived(char* out, int maximum);
    // Frees block receivedFirst_, used up, and moves on to the next.
    void DropFirstReceived();
    // Sends what is held back and reads the pending acknowledgement,
    // waiting within the allowance.
    bool Drain();
    // Gives the handle, what is held back (with what was received of the
    // acknowledgement) and after to the inbox; false (nothing changed) when
    // the inbox refuses.
    bool HandOver(std::string after);
    // At the end of an answer whose output went out whole: when another
    // work slot is free, another worker waits for a request (where they
    // are counted: SetWaitingWorkers) and the peer's whole acknowledgement comes
    // within kAckWaitMilliseconds (the worker keeps its slot), reads it
    // and sends end, the answer finished on this thread (true; sent tells
    // whether it went out). False otherwise: the tail then goes to the
    // inbox as before, with what came of the acknowledgement, which is
    // kept as received ahead. Handing it over costs the reader's
    // wake-up on the answer's road, which a peer that answers at once need
    // not wait for.
    bool FinishIfAnsweredSoon(const std::string& end, bool& sent);
    static constexpr int kAckWaitMilliseconds = 2;
    bool HasHeldBack() const { return ackPending_ || !outbox_.empty(); }
    // Whether a send goes to the socket now, as far as it takes it without
    // waiting (what it leaves goes to outbox_).
    bool SendsAtOnce() const { return capture_ == nullptr && deferSends_ && outbox_.empty() && !holdForReader_; }

    ReceivedBytes received_;
    // Blocks before receivedFirst_ are used up and freed (left empty), so
    // that taking a block costs the same however many follow it.
    size_t receivedFirst_ = 0;
    size_t receivedOffset_ = 0;  // bytes of block receivedFirst_ already taken
    int64_t receivedCount_ = 0;  // bytes not yet taken, all blocks
    bool memoryOnly_ = false;    // the request is read from memory alone
    WireRequestLayout layout_;
    std::unique_ptr<RequestByteBudget> held_;

    std::shared_ptr<AnswerInbox> inbox_;
    bool inReadinessSet_ = false;
    const std::atomic<uint32_t>* waitingWorkers_ = nullptr;
    std::string outbox_;               // output bytes the socket did not take yet
    std::string* capture_ = nullptr;   // sends go here instead (the end message)
    bool deferSends_ = false;          // sends keep what would wait in outbox_
    bool holdForReader_ = false;       // deferred sends keep every byte in outbox_
    bool ackPending_ = false;          // an output's acknowledgement is unread
    // received_ holds what FinishIfAnsweredSoon received of the pending
    // acknowledgement, which did not come whole.
    bool ackReceived_ = false;

    // False when the mark turned true before the peer sent anything.
    bool WaitUnlessAbandoned();

    const std::atomic<bool>* abandonMark_ = nullptr;
    int64_t abandonDeadline_ = kNoDeadline;
};
