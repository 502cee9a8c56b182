#include "server/WireProtocol.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/RecycledBlocks.h"
#include "platform/Clock.h"
#include "platform/ProcessMemory.h"
#include "server/WireScanner.h"
#include "threads/Threads.h"
#include "threads/WorkSlots.h"

namespace {

std::atomic<int32_t> g_maxBodyBytes{WireLimits{}.maxBodyBytes};
std::atomic<int32_t> g_maxValueBytes{WireLimits{}.maxValueBytes};
std::atomic<int32_t> g_maxPairs{WireLimits{}.maxPairs};
std::atomic<int32_t> g_maxArguments{WireLimits{}.maxArguments};
std::atomic<int64_t> g_maxRequestBytes{WireLimits{}.maxRequestBytes};
std::atomic<int64_t> g_pendingBudgetBytes{WireLimits{}.pendingBudgetBytes};
std::atomic<int32_t> g_readTimeoutMilliseconds{WireLimits{}.readTimeoutMilliseconds};
std::atomic<int32_t> g_writeTimeoutMilliseconds{WireLimits{}.writeTimeoutMilliseconds};

// Bytes held by requests being read, all connections together.
std::atomic<int64_t> g_pendingBytes{0};

const char kFrameStart[4] = {'D', 'R', 'I', 'P'};
const char kFrameEnd[4] = {'E', 'N', 'D', '!'};

}  // namespace

WireLimits GetWireLimits()
{
    WireLimits limits;
    limits.maxBodyBytes = g_maxBodyBytes.load();
    limits.maxValueBytes = g_maxValueBytes.load();
    limits.maxPairs = g_maxPairs.load();
    limits.maxArguments = g_maxArguments.load();
    limits.maxRequestBytes = g_maxRequestBytes.load();
    limits.pendingBudgetBytes = g_pendingBudgetBytes.load();
    limits.readTimeoutMilliseconds = g_readTimeoutMilliseconds.load();
    limits.writeTimeoutMilliseconds = g_writeTimeoutMilliseconds.load();
    return limits;
}

void SetWireLimits(const WireLimits& limits)
{
    g_maxBodyBytes.store(std::max<int32_t>(limits.maxBodyBytes, 0));
    g_maxValueBytes.store(std::max<int32_t>(limits.maxValueBytes, 0));
    g_maxPairs.store(std::max<int32_t>(limits.maxPairs, 0));
    g_maxArguments.store(std::max<int32_t>(limits.maxArguments, 0));
    g_maxRequestBytes.store(std::max<int64_t>(limits.maxRequestBytes, 0));
    g_pendingBudgetBytes.store(std::max<int64_t>(limits.pendingBudgetBytes, 0));
    g_readTimeoutMilliseconds.store(std::max<int32_t>(limits.readTimeoutMilliseconds, 0));
    g_writeTimeoutMilliseconds.store(std::max<int32_t>(limits.writeTimeoutMilliseconds, 0));
}

int64_t PendingRequestBytes()
{
    return g_pendingBytes.load();
}

// ------------------------------------------------------ request_memory

namespace request_memory {

namespace {
std::atomic<bool> g_largeReleased{false};
}

void NoteReleased(int64_t bytes)
{
    if (bytes >= kLargeRequestBytes)
        g_largeReleased.store(true);
}

void TrimIfReleased()
{
    if (g_largeReleased.exchange(false))
        platform::ReturnFreedMemory();
}

}  // namespace request_memory

// ---------------------------------------------------------- AnswerInbox

AnswerInbox::AnswerInbox()
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), readiness_(::epoll_create1(EPOLL_CLOEXEC))
{
}

AnswerInbox::~AnswerInbox()
{
    std::vector<AnswerTail> tails;
    std::vector<ArrivingConnection> arrivals;
    TakeWaiting(tails, arrivals);
    for (AnswerTail& tail : tails)
        ::close(tail.handle);
    for (ArrivingConnection& connection : arrivals)
        ::close(connection.handle);
    if (wake_ >= 0)
        ::close(wake_);
    if (readiness_ >= 0)
        ::close(readiness_);
}

bool AnswerInbox::Post(AnswerTail& tail)
{
    bool first = false;
    {
        MutexLock guard(mutex_);
        if (!open_ || wake_ < 0)
            return false;
        first = tails_.empty();
        tails_.push_back(std::move(tail));
    }
    // Tails that find others waiting need no wake-up of their own: the
    // reader takes them all with the first one's, as it reads the wake
    // handle before it takes the tails.
    if (first) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    return true;
}

bool AnswerInbox::PostWatched(AnswerTail& tail)
{
    // Level-triggered, as the reader watches the tails it finishes; no
    // EPOLLRDHUP: a peer that only shut its sending side may still take
    // the answer.
    const uint32_t events = tail.send.empty() ? EPOLLIN : EPOLLOUT;
    MutexLock guard(mutex_);
    // A connection whose request took more than the read at its accept is
    // in the set already, not watched; one that is not is added.
    if (!open_ || tail.handle < 0 || !Watch(tail.handle, events, tail.inSet))
        return false;
    tail.watched = events;
    tails_.push_back(std::move(tail));
    return true;
}

bool AnswerInbox::Watch(int handle, uint32_t events, bool inSet) const
{
    if (readiness_ < 0)
        return false;
    epoll_event event{};
    event.events = events;
    event.data.fd = handle;
    if (::epoll_ctl(readiness_, inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, handle, &event) == 0)
        return true;
    return (errno == ENOENT || errno == EEXIST) &&
           ::epoll_ctl(readiness_, inSet ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, handle, &event) == 0;
}

void AnswerInbox::TakeWaiting(std::vector<AnswerTail>& tails, std::vector<ArrivingConnection>& arrivals)
{
    tails.clear();
    arrivals.clear();
    MutexLock guard(mutex_);
    tails.swap(tails_);
    arrivals.swap(arrivals_);
}

bool AnswerInbox::PostArrival(ArrivingConnection& connection)
{
    // As the reader watches the connections it reads: once, for the next
    // bytes or the peer's close.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = connection.handle;
    MutexLock guard(mutex_);
    if (!open_ || readiness_ < 0 || connection.handle < 0 ||
        ::epoll_ctl(readiness_, EPOLL_CTL_ADD, connection.handle, &event) != 0)
        return false;
    arrivals_.push_back(std::move(connection));
    return true;
}

std::vector<AnswerTail> AnswerInbox::TakeAll()
{
    uint64_t count = 0;
    if (wake_ >= 0)
        (void)!::read(wake_, &count, sizeof count);
    MutexLock guard(mutex_);
    return std::exchange(tails_, {});
}

void AnswerInbox::Close()
{
    MutexLock guard(mutex_);
    open_ = false;
}

// ----------------------------------------------------- RequestByteBudget

RequestByteBudget::~RequestByteBudget()
{
    if (processBudget_ != kNotCounted)
        g_pendingBytes.fetch_sub(taken_);
}

bool RequestByteBudget::Take(int64_t n)
{
    if (n > requestCap_ - taken_)
        return false;
    if (processBudget_ == kNotCounted) {
        taken_ += n;
        return true;
    }
    int64_t pending = g_pendingBytes.load();
    for (;;) {
        if (n <= processBudget_ - pending) {
            if (g_pendingBytes.compare_exchange_weak(pending, pending + n)) {
                taken_ += n;
                return true;
            }
            continue;
        }
        // Refused: what the request holds goes back in the same step as the
        // refusal. Accept threads that refuse at the same moment are then
        // refused one after the other, each against what the ones before it
        // gave back, as one thread would refuse them; none is refused for
        // bytes about to be given back.
        if (g_pendingBytes.compare_exchange_weak(pending, pending - taken_)) {
            taken_ = 0;
            return false;
        }
    }
}

// ------------------------------------------------------------------ Drip

bool Drip::WriteFrameStart(uint32_t code)
{
    return Write(kFrameStart, 4) && WriteNumber(code);
}

bool Drip::WriteFrameEnd()
{
    return Write(kFrameEnd, 4) && Flush();
}

bool Drip::ReadFrameStart(uint32_t& code)
{
    char marker[4];
    if (!Read(marker, 4))
        return false;
    if (std::memcmp(marker, kFrameStart, 4) != 0) {
        SetNotOk();
        return false;
    }
    return ReadNumber(code);
}

bool Drip::ReadFrameEnd()
{
    char marker[4];
    if (!Read(marker, 4))
        return false;
    if (std::memcmp(marker, kFrameEnd, 4) != 0) {
        SetNotOk();
        return false;
    }
    return true;
}

int Drip::PeekEndState()
{
    char marker[4];
    if (!Read(marker, 4))
        return -1;
    // A sender that splits a marker across chunks cannot have it handed
    // back; the stream is then out of step and unusable.
    if (!Unread(4))
        return -1;
    return std::memcmp(marker, kFrameEnd, 4) == 0 ? 1 : 0;
}

bool Drip::WriteNumber(uint32_t value)
{
    // One Write of 16 bytes, so the field never straddles two chunks.
    char field[16] = {};
    std::to_chars(field, field + sizeof field - 1, value);
    return Write(field, sizeof field);
}

bool Drip::WriteInteger(int32_t value)
{
    char text[16];
    const int length = static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text);
    return WriteNumber(static_cast<uint32_t>(length)) && Write(text, length);
}

bool Drip::WriteBytes(const void* buffer, int32_t n)
{
    if (!WriteInteger(n))
        return false;
    return n < 1 || Write(buffer, n);
}

bool Drip::ReadNumber(uint32_t& value)
{
    if (const char* field = TakeInPlace(16))
        return wire::ParseUnsigned(field, 16, value);
    char field[16];
    if (!Read(field, 16))
        return false;
    return wire::ParseUnsigned(field, sizeof field, value);
}

// An Integer or a Short: a Number giving the length, then that many decimal
// characters. A value outside [minimum, maximum] fails the read rather than
// wrapping.
bool Drip::ReadSignedText(int64_t minimum, int64_t maximum, int64_t& value)
{
    uint32_t length;
    if (!ReadNumber(length) || length > kMaxIntegerText)
        return false;
    if (const char* text = TakeInPlace(static_cast<int>(length)))
        return wire::ParseSigned(text, length, minimum, maximum, value);
    char text[kMaxIntegerText];
    if (!Read(text, static_cast<int>(length)))
        return false;
    return wire::ParseSigned(text, length, minimum, maximum, value);
}

bool Drip::ReadInteger(int32_t& value)
{
    int64_t parsed;
    if (!ReadSignedText(INT32_MIN, INT32_MAX, parsed))
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool Drip::ReadShort(int16_t& value)
{
    int64_t parsed;
    if (!ReadSignedText(INT16_MIN, INT16_MAX, parsed))
        return false;
    value = static_cast<int16_t>(parsed);
    return true;
}

bool Drip::ReadBytes(std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength, RequestByteBudget* budget,
                     int64_t* room)
{
    int32_t announced;
    return ReadInteger(announced) && ReadAnnouncedBytes(announced, out, length, maxLength, budget, room);
}

bool Drip::ReadBytesInPlace(const char*& text, int32_t& length, int32_t maxLength, RequestByteBudget& budget,
                            std::unique_ptr<char[]>& buffer, int64_t& room)
{
    int32_t announced;
    if (!ReadInteger(announced))
        return false;
    if (announced <= 0) {
        text = "";
        length = 0;
        return true;
    }
    // Counted before it is taken, as ReadBytes counts what it reads.
    if (announced <= maxLength && BufferedInChunk() >= announced) {
        if (!budget.Take(announced))
            return false;
        text = TakeInPlace(announced);
        length = announced;
        return true;
    }
    if (!ReadAnnouncedBytes(announced, buffer, length, maxLength, &budget, &room))
        return false;
    text = buffer.get();
    return true;
}

bool Drip::ReadAnnouncedBytes(int32_t announced, std::unique_ptr<char[]>& out, int32_t& length, int32_t maxLength,
                              RequestByteBudget* budget, int64_t* room)
{
    const int64_t held = room != nullptr && out ? *room : 0;
    if (announced <= 0) {
        if (held < 1) {
            out.reset(new char[1]);
            if (room != nullptr)
                *room = 1;
        }
        out[0] = '\0';
        length = 0;
        return true;
    }
    if (announced > maxLength)
        return false;

    // The buffer grows with what has arrived, never straight to the
    // announced size: a peer that announces much and sends little costs
    // little. Bytes that are here already are taken in one piece. A reused
    // buffer starts at a small floor, so that the next text, a little
    // longer, still fits.
    constexpr int32_t kStep = 64 * 1024;
    constexpr int64_t kReusedFloor = 256;
    const int64_t needed = static_cast<int64_t>(announced) + 1;
    std::unique_ptr<char[]> buffer;
    int64_t capacity;
    if (held >= needed) {
        buffer = std::move(out);
        capacity = held;
    } else {
        capacity = std::min<int64_t>(needed, std::max<int64_t>(kStep, BufferedInput() + 1));
        if (room != nullptr)
            capacity = std::max(capacity, kReusedFloor);
        buffer.reset(new char[static_cast<size_t>(capacity)]);
    }
    int64_t have = 0;
    while (have < announced) {
        if (have + 1 == capacity) {
            int64_t grown = std::min<int64_t>(needed, capacity * 2);
            std::unique_ptr<char[]> larger(new char[static_cast<size_t>(grown)]);
            std::memcpy(larger.get(), buffer.get(), static_cast<size_t>(have));
            buffer = std::move(larger);
            capacity = grown;
        }
        int64_t piece = std::min<int64_t>(announced - have, capacity - 1 - have);
        // Counted before it is read, so a refused request stops here.
        if (budget != nullptr && !budget->Take(piece))
            return false;
        if (!Read(buffer.get() + have, static_cast<int>(piece)))
            return false;
        have += piece;
    }
    buffer[static_cast<size_t>(have)] = '\0';
    out = std::move(buffer);
    if (room != nullptr)
        *room = capacity;
    length = announced;
    return true;
}

// ------------------------------------------------------------ TripServer

namespace {

// The worker's slot lent out while it waits on its client without the
// process-wide lock (a gap of the lock has lent it already when the lock
// was held): a slow client holds up no other request. Nothing on a thread
// without a slot.
class SlotLentForClient {
public:
    SlotLentForClient() : lent_(LendWorkSlot()) {}
    ~SlotLentForClient()
    {
        if (lent_)
            TakeBackWorkSlot();
    }
    SlotLentForClient(const SlotLentForClient&) = delete;
    SlotLentForClient& operator=(const SlotLentForClient&) = delete;

private:
    const bool lent_;
};

// A pair's name or value ends at its first NUL.
uint32_t TextLengthToNul(const char* text, int32_t length)
{
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    return static_cast<uint32_t>(nul != nullptr ? static_cast<const char*>(nul) - text : length);
}

// FNV-1a over name[0, length) through the upper-case table: names equal
// ignoring case hash alike.
uint32_t FoldedNameHash(const char* name, uint32_t length)
{
    uint32_t hash = 2166136261u;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (const unsigned char* end = p + length; p != end; ++p)
        hash = (hash ^ g_UpperCaseTable[*p]) * 16777619u;
    return hash;
}

// Equal through the upper-case table, as the names' hash folds them.
bool SameFoldedName(const char* a, const char* b, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (a[i] != b[i] && UpperCaseChar(a[i]) != UpperCaseChar(b[i]))
            return false;
    return true;
}

}  // namespace

struct TripServer::FieldName {
    // The getters' names hold upper-case letters, digits and '_' alone,
    // which the upper-case table leaves as they are: their hash is
    // FoldedNameHash's, made here without the table.
    consteval FieldName(const char* name) : text(name), length(0), hash(2166136261u)
    {
        for (; name[length] != '\0'; ++length) {
            const char c = name[length];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                throw "a getter's name folds through the table";
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        }
    }

    const char* text;
    uint32_t length;
    uint32_t hash;
};

TripServer::TripServer() : limits_(GetWireLimits()) {}

bool TripServer::ReceiveRequest(uint32_t& requestNumber)
{
    uint32_t code;
    if (!ReadFrameStart(code) || code != kRequest)
        return false;
    uint32_t number;
    if (!ReadNumber(number))
        return false;
    RequestByteBudget budget(limits_.maxRequestBytes, ProcessBudgetForRead());
    // Texts are looked at where they lie in the chunk when it holds them
    // whole, as it mostly does; one that goes on in the next chunk is read
    // into a buffer that every such text uses again. The first pair of a
    // name is copied into the fields, and later ones are dropped.
    const char* text;
    int32_t length;
    {
        // The body's own buffer, when it needs one, goes once it is copied.
        std::unique_ptr<char[]> body;
        int64_t bodyRoom = 0;
        if (!ReadBytesInPlace(text, length, limits_.maxBodyBytes, budget, body, bodyRoom) ||
            !KeepBody(text, length))
            return false;
    }

    std::unique_ptr<char[]> buffer;
    int64_t room = 0;
    requestFields_.reset();
    fields_.reserve(kUsualPairs);
    int32_t pairs = 0;
    for (;;) {
        int end = PeekEndState();
        if (end < 0)
            return false;
        if (end == 1)
            break;
        if (pairs >= limits_.maxPairs)
            return false;
        ++pairs;
        if (!ReadBytesInPlace(text, length, limits_.maxValueBytes, budget, buffer, room))
            return false;
        // A new name is kept before the value is read, which may receive the
        // next chunk where the name lay, or use the buffer again.
        Field field{};
        const bool fresh = KeepNewName(text, length, field);
        if (!ReadBytesInPlace(text, length, limits_.maxValueBytes, budget, buffer, room))
            return false;
        if (fresh)
            KeepValue(field, text, length);
    }
    if (!ReadFrameEnd())
        return false;
    requestNumber = number;
    return true;
}

bool TripServer::ReceiveLaidOutRequest(const WireRequestLayout& layout, const char* bytes, uint32_t& requestNumber)
{
    // The frame, the markers and every length parsed as the stream reader
    // parses them, or the scanner would not have called the message whole;
    // what is left are the bounds, which are this object's and may differ
    // from the scanner's.
    const size_t count = layout.count;
    if (count % 2 != 1 || (count - 1) / 2 > static_cast<size_t>(std::max(limits_.maxPairs, 0)))
        return false;
    RequestByteBudget budget(limits_.maxRequestBytes, ProcessBudgetForRead());
    const auto take = [&](const WireRequestLayout::Item& item, int32_t most, const char*& text, int32_t& length) {
        if (item.length <= 0) {
            text = "";
            length = 0;
            return true;
        }
        if (item.length > most || !budget.Take(item.length))
            return false;
        text = bytes + item.offset;
        length = item.length;
        return true;
    };
    const char* text;
    int32_t length;
    if (!take(layout.items[0], limits_.maxBodyBytes, text, length) || !KeepBody(text, length))
        return false;

    requestFields_.reset();
    fields_.reserve(kUsualPairs);
    for (size_t i = 1; i < count; i += 2) {
        if (!take(layout.items[i], limits_.maxValueBytes, text, length))
            return false;
        Field field{};
        const bool fresh = KeepNewName(text, length, field);
        if (!take(layout.items[i + 1], limits_.maxValueBytes, text, length))
            return false;
        if (fresh)
            KeepValue(field, text, length);
    }
    requestNumber = layout.number;
    return true;
}

bool TripServer::KeepBody(const char* text, int32_t length)
{
    if (length <= 0) {
        requestBody_.Empty();
        return true;
    }
    return requestBody_.AssignBytes(text, static_cast<uint32_t>(length));
}

bool TripServer::KeepNewName(const char* text, int32_t length, Field& field)
{
    field.nameLength = TextLengthToNul(text, length);
    field.hash = FoldedNameHash(text, field.nameLength);
    if (FindField(field.hash, text, field.nameLength) != nullptr)
        return false;
    field.name = KeepFieldBytes(text, field.nameLength);
    return true;
}

void TripServer::KeepValue(Field& field, const char* text, int32_t length)
{
    field.valueLength = TextLengthToNul(text, length);
    field.value = KeepFieldBytes(text, field.valueLength);
    fields_.push_back(field);
    fieldHashBits_ |= HashBit(field.hash);
}

bool TripServer::RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length)
{
    const int32_t pathLength = path != nullptr ? static_cast<int32_t>(std::strlen(path)) : 0;
    if (!WriteFrameStart(kFileRequest) || !WriteBytes(path, pathLength) || !WriteFrameEnd())
        return false;
    uint32_t code;
    int16_t found;
    if (!ReadFrameStart(code) || !ReadShort(found))
        return false;
    std::unique_ptr<char[]> content;
    int32_t contentLength = 0;
    if (found != 0 && !ReadBytes(content, contentLength, limits_.maxBodyBytes))
        return false;
    if (!ReadFrameEnd())
        return false;
    if (code != kFileReply || found == 0)
        return false;
    data = std::move(content);
    length = contentLength;
    return true;
}

bool TripServer::SendOutput(const void* buffer, int32_t length)
{
    if (!WriteFrameStart(kOutput) || !WriteBytes(buffer, length) || !WriteFrameEnd())
        return false;
    return ReadAcknowledgement();
}

bool TripServer::ReadAcknowledgement()
{
    uint32_t code;
    int16_t flag;
    return ReadFrameStart(code) && ReadShort(flag) && ReadFrameEnd();
}

bool TripServer::SendEnd()
{
    return WriteFrameStart(kEnd) && WriteFrameEnd();
}

bool TripServer::SendCode5Request(const char* text)
{
    const int32_t textLength = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    if (!WriteFrameStart(kCode5) || !WriteBytes(text, textLength) || !WriteFrameEnd())
        return false;
    uint32_t code;
    int16_t flag;
    if (!ReadFrameStart(code) || !ReadShort(flag) || !ReadFrameEnd())
        return false;
    return code == kCode5Reply && flag != 0;
}

const char* TripServer::KeepFieldBytes(const char* bytes, uint32_t n)
{
    const size_t needed = size_t(n) + 1;
    if (needed > fieldLeft_) {
        fieldLeft_ = std::max(needed, kFieldBlockBytes);
        fieldBlocks_.push_back(std::make_unique_for_overwrite<char[]>(fieldLeft_));
        fieldFree_ = fieldBlocks_.back().get();
    }
    char* kept = fieldFree_;
    std::memcpy(kept, bytes, n);
    kept[n] = '\0';
    fieldFree_ += needed;
    fieldLeft_ -= needed;
    return kept;
}

const TripServer::Field* TripServer::FindField(uint32_t hash, const char* name, uint32_t length) const
{
    if ((fieldHashBits_ & HashBit(hash)) == 0)
        return nullptr;
    for (const Field& field : fields_)
        if (field.hash == hash && field.nameLength == length &&
            SameFoldedName(field.name, name, length))
            return &field;
    return nullptr;
}

bool TripServer::GetField(const FieldName& name, const char*& text, int32_t& length) const
{
    const Field* field = FindField(name.hash, name.text, name.length);
    if (field == nullptr)
        return false;
    text = field->value;
    length = static_cast<int32_t>(field->valueLength);
    return true;
}

const AttributeList& TripServer::RequestFields() const
{
    if (!requestFields_) {
        requestFields_ = std::make_unique<AttributeList>();
        for (const Field& field : fields_)
            requestFields_->AppendNew(field.name, field.value);
    }
    return *requestFields_;
}

bool TripServer::GetQueryString(const char*& t, int32_t& n) { return GetField(FieldName("QUERY_STRING"), t, n); }
bool TripServer::GetPathInfo(const char*& t, int32_t& n) { return GetField(FieldName("PATH_INFO"), t, n); }
bool TripServer::GetPathTranslated(const char*& t, int32_t& n) { return GetField(FieldName("PATH_TRANSLATED"), t, n); }

bool TripServer::GetRequestBody(const char*& data, int32_t& length)
{
    static const char kNothing[1] = {'\0'};
    data = requestBody_.GetBuffer() != nullptr ? requestBody_.GetBuffer() : kNothing;
    length = static_cast<int32_t>(requestBody_.GetLength());
    return true;
}

bool TripServer::GetRequestMethod(const char*& t, int32_t& n) { return GetField(FieldName("REQUEST_METHOD"), t, n); }
bool TripServer::GetRemoteHost(const char*& t, int32_t& n) { return GetField(FieldName("REMOTE_HOST"), t, n); }
bool TripServer::GetRemoteIdent(const char*& t, int32_t& n) { return GetField(FieldName("REMOTE_IDENT"), t, n); }
bool TripServer::GetRemoteUser(const char*& t, int32_t& n) { return GetField(FieldName("REMOTE_USER"), t, n); }
bool TripServer::GetServerName(const char*& t, int32_t& n) { return GetField(FieldName("SERVER_NAME"), t, n); }
bool TripServer::GetServerPort(const char*& t, int32_t& n) { return GetField(FieldName("SERVER_PORT"), t, n); }
bool TripServer::GetScriptName(const char*& t, int32_t& n) { return GetField(FieldName("SCRIPT_NAME"), t, n); }
bool TripServer::GetHttpReferer(const char*& t, int32_t& n) { return GetField(FieldName("HTTP_REFERER"), t, n); }
bool TripServer::GetHttpUserAgent(const char*& t, int32_t& n) { return GetField(FieldName("HTTP_USER_AGENT"), t, n); }
bool TripServer::GetContentType(const char*& t, int32_t& n) { return GetField(FieldName("CONTENT_TYPE"), t, n); }
bool TripServer::GetContentLength(const char*& t, int32_t& n) { return GetField(FieldName("CONTENT_LENGTH"), t, n); }
bool TripServer::GetRemoteAddr(const char*& t, int32_t& n) { return GetField(FieldName("REMOTE_ADDR"), t, n); }
bool TripServer::GetHttpCookie(const char*& t, int32_t& n) { return GetField(FieldName("HTTP_COOKIE"), t, n); }
bool TripServer::GetCommandLine(const char*& t, int32_t& n) { return GetField(FieldName("COMMANDLINE"), t, n); }
bool TripServer::GetHttpFrom(const char*& t, int32_t& n) { return GetField(FieldName("HTTP_FROM"), t, n); }
bool TripServer::GetPluginName(const char*& t, int32_t& n) { return GetField(FieldName("PLUGIN"), t, n); }

// ------------------------------------------------------ SocCGITripServer

namespace {

// The connection a thread dropped last, kept for the next one it makes: one
// block, as a worker drops one a request and the block is large.
using ConnectionBlocks = RecycledBlocks<sizeof(SocCGITripServer), 1>;

}  // namespace

void* SocCGITripServer::operator new(std::size_t size)
{
    return size == sizeof(SocCGITripServer) ? ConnectionBlocks::Allocate() : ::operator new(size);
}

void SocCGITripServer::operator delete(void* block, std::size_t size) noexcept
{
    if (size == sizeof(SocCGITripServer))
        ConnectionBlocks::Release(block);
    else
        ::operator delete(block);
}

SocCGITripServer::SocCGITripServer(Socket& accepted) : Socket(std::move(accepted)) {}

SocCGITripServer::SocCGITripServer(Socket& accepted, ReceivedBytes received,
                                   std::unique_ptr<RequestByteBudget> held)
    : Socket(std::move(accepted)), received_(std::move(received)), held_(std::move(held))
{
    for (const std::string& block : received_)
        receivedCount_ += static_cast<int64_t>(block.size());
}

SocCGITripServer::~SocCGITripServer()
{
    // An answer cut short (a time-out page without its end message) still
    // reaches the peer whole, as far as it will take it.
    if (inbox_ && HasHeldBack() && IsOpen() && !HandOver(std::string())) {
        GlobalLockGap gap;
        const SlotLentForClient lent;
        Drain();
    }
    request_memory::NoteReleased(HeldBytes());
}

bool SocCGITripServer::Drain()
{
    if (!outbox_.empty()) {
        const bool sent = SendAll(outbox_.data(), static_cast<int>(outbox_.size())) == 0;
        std::string().swap(outbox_);
        if (!sent) {
            ackPending_ = false;
            return false;
        }
    }
    if (!ackPending_)
        return true;
    ackPending_ = false;
    return ReadAcknowledgement();
}

bool SocCGITripServer::HandOver(std::string after)
{
    // Bytes of the peer already read past the request would be lost to the
    // inbox's reader; such a connection finishes here. What came of the
    // acknowledgement at the answer's end goes with the tail.
    if (BufferedInput() != (ackReceived_ ? receivedCount_ : 0))
        return false;
    AnswerTail tail;
    if (ackReceived_) {
        for (size_t i = receivedFirst_; i < received_.size(); ++i)
            tail.acknowledged += received_[i];
    }
    tail.send = std::move(outbox_);
    tail.awaitAck = ackPending_;
    tail.after = std::move(after);
    tail.inSet = inReadinessSet_;
    const int64_t allowance = WaitAllowance();
    if (allowance != kNoDeadline)
        tail.deadline = platform::MonotonicMilliseconds() + std::max<int64_t>(allowance, 0);
    // The handle leaves this object before the inbox can close it.
    tail.handle = ReleaseHandle();
    // Watched in the reader's set, the tail wakes the reader only once its
    // peer is ready for it; bytes taken from the socket already would not
    // make it ready, so such a tail wakes the reader at once.
    if (tail.handle >= 0 &&
        ((tail.acknowledged.empty() && inbox_->PostWatched(tail)) || inbox_->Post(tail))) {
        ackPending_ = false;
        if (ackReceived_) {
            received_.clear();
            receivedFirst_ = 0;
            receivedOffset_ = 0;
            receivedCount_ = 0;
            ackReceived_ = false;
        }
        return true;
    }
    handle_.store(tail.handle);
    outbox_ = std::move(tail.send);
    return false;
}

int64_t SocCGITripServer::ProcessBudgetForRead() const
{
    // Bytes received ahead are counted from their arrival to the end of the
    // request already.
    return held_ ? RequestByteBudget::kNotCounted : TripServer::ProcessBudgetForRead();
}

void SocCGITripServer::DropFirstReceived()
{
    std::string().swap(received_[receivedFirst_]);
    ++receivedFirst_;
    receivedOffset_ = 0;
    if (receivedFirst_ == received_.size()) {
        received_.clear();
        receivedFirst_ = 0;
    }
}

int SocCGITripServer::TakeReceived(char* out, int maximum)
{
    int taken = 0;
    while (taken < maximum && receivedFirst_ < received_.size()) {
        std::string& block = received_[receivedFirst_];
        const size_t piece = std::min(block.size() - receivedOffset_, static_cast<size_t>(maximum - taken));
        std::memcpy(out + taken, block.data() + receivedOffset_, piece);
        taken += static_cast<int>(piece);
        receivedOffset_ += piece;
        if (receivedOffset_ == block.size())
            DropFirstReceived();
    }
    receivedCount_ -= taken;
    return taken;
}

bool SocCGITripServer::WaitUnlessAbandoned()
{
    if (abandonMark_ == nullptr)
        return true;
    // The usual bound of a receive still holds: the retries' worth of
    // one-second waits (none with no retry limit).
    const int retries = SocketRetryCount();
    const int64_t giveUp = std::min(
        abandonDeadline_,
        retries > 0 ? platform::MonotonicMilliseconds() + int64_t(retries) * 1000 : kNoDeadline);
    constexpr int kSliceMilliseconds = 100;
    while (!abandonMark_->load()) {
        if (platform::MonotonicMilliseconds() >= giveUp)
            return false;
        pollfd ready{Handle(), POLLIN, 0};
        // Readable, closed, or failed: the receive itself tells which.
        if (::poll(&ready, 1, kSliceMilliseconds) != 0)
            return true;
    }
    return false;
}

bool SocCGITripServer::ReceiveBytes(void* buffer, int n)
{
    return ReceiveSome(buffer, n, n) == n;
}

int SocCGITripServer::ReceiveSome(void* buffer, int minimum, int maximum)
{
    char* out = static_cast<char*>(buffer);
    const int taken = TakeReceived(out, maximum);
    if (taken >= minimum)
        return taken;
    if (memoryOnly_ || !WaitUnlessAbandoned())
        return -1;
    const int more = Socket::ReceiveSome(out + taken, minimum - taken, maximum - taken);
    return more < 0 ? -1 : taken + more;
}

bool SocCGITripServer::SendBytes(const void* buffer, int n)
{
    const char* bytes = static_cast<const char*>(buffer);
    if (capture_ != nullptr) {
        capture_->append(bytes, static_cast<size_t>(n));
        return true;
    }
    if (!deferSends_)
        return SendAll(buffer, n) == 0;
    if (SendsAtOnce()) {
        const long sent = IsOpen() ? SendWithoutWaiting(Handle(), bytes, static_cast<size_t>(n)) : -1;
        if (sent < 0) {
            Close();
            return false;
        }
        bytes += sent;
        n -= static_cast<int>(sent);
    }
    outbox_.append(bytes, static_cast<size_t>(n));
    return true;
}

bool SocCGITripServer::SendHeaderAndData(const char* header, const char* data, int n)
{
    if (!SendsAtOnce())
        return NetBase::SendHeaderAndData(header, data, n);
    const long sent =
        IsOpen() ? SendWithoutWaiting(Handle(), header, kHeaderSize, data, static_cast<size_t>(n)) : -1;
    if (sent < 0) {
        Close();
        return false;
    }
    AppendUnsent(outbox_, header, kHeaderSize, data, static_cast<size_t>(n), static_cast<size_t>(sent));
    return true;
}

bool SocCGITripServer::ReceiveRequest(uint32_t& requestNumber)
{
    // One deadline for the whole request: the waits of each receive are
    // bounded anyway, but a peer sending a byte now and then would renew
    // them for ever.
    // A request received ahead is read from memory alone: it is whole, and
    // a fault in it must not turn into a wait.
    const int32_t timeout = Limits().readTimeoutMilliseconds;
    SetDeadline(timeout > 0 ? platform::MonotonicMilliseconds() + timeout : kNoDeadline);
    memoryOnly_ = held_ != nullptr;
    bool received;
    if (memoryOnly_ && layout_.usable && receivedOffset_ == 0 && receivedFirst_ < received_.size() &&
        layout_.end <= received_[receivedFirst_].size()) {
        // The scanner walked these bytes already: what it found is taken
        // instead of a second parse, and the stream goes on after them.
        received = ReceiveLaidOutRequest(layout_, received_[receivedFirst_].data(), requestNumber);
        if (received) {
            receivedOffset_ = static_cast<size_t>(layout_.end);
            receivedCount_ -= static_cast<int64_t>(layout_.end);
            if (receivedOffset_ == received_[receivedFirst_].size())
                DropFirstReceived();
            CountRead(static_cast<int64_t>(layout_.end - layout_.chunks * kHeaderSize));
        }
    } else {
        received = TripServer::ReceiveRequest(requestNumber);
    }
    memoryOnly_ = false;
    SetDeadline(kNoDeadline);
    const int32_t answerWaits = Limits().writeTimeoutMilliseconds;
    SetWaitAllowance(answerWaits > 0 ? answerWaits : kNoDeadline);
    return received;
}

bool SocCGITripServer::RequestClientFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length)
{
    GlobalLockGap gap;
    const SlotLentForClient lent;
    return Drain() && TripServer::RequestClientFile(path, data, length);
}

bool SocCGITripServer::SendOutput(const void* buffer, int32_t length)
{
    GlobalLockGap gap;
    if (!inbox_) {
        const SlotLentForClient lent;
        return TripServer::SendOutput(buffer, length);
    }
    if (HasHeldBack()) {
        // The acknowledgement of an earlier output is waited for.
        const SlotLentForClient lent;
        if (!Drain())
            return false;
    }
    deferSends_ = true;
    ackPending_ = WriteFrameStart(kOutput) && WriteBytes(buffer, length) && WriteFrameEnd();
    deferSends_ = false;
    return ackPending_;
}

bool SocCGITripServer::SendEnd()
{
    GlobalLockGap gap;
    if (!inbox_) {
        const SlotLentForClient lent;
        return Drain() && TripServer::SendEnd();
    }
    // Nothing held back: the end message alone goes out.
    if (!HasHeldBack())
        return TripServer::SendEnd();
    std::string end;
    capture_ = &end;
    const bool written = TripServer::SendEnd();
    capture_ = nullptr;
    if (!written)
        return false;
    bool sent = false;
    if (FinishIfAnsweredSoon(end, sent))
        return sent;
    if (HandOver(end))
        return true;
    const SlotLentForClient lent;
    return Drain() && SendAll(end.data(), static_cast<int>(end.size())) == 0;
}

bool SocCGITripServer::FinishIfAnsweredSoon(const std::string& end, bool& sent)
{
    // Only an answer whose output went out whole, so that nothing here
    // waits for a peer that does not read; and only while another work
    // slot is free and another worker waits for a request, so that no
    // request waits for this one's peer.
    if (!ackPending_ || !outbox_.empty() || BufferedInput() != 0 || !GetWorkSlots().HasFreeSlot() ||
        (waitingWorkers_ != nullptr && waitingWorkers_->load(std::memory_order_relaxed) == 0))
        return false;
    // The slot stays: lent out, taking it back could wait for a request
    // that started meanwhile, and this answer's end with it.
    if (!WaitReadable(kAckWaitMilliseconds * 1000L))
        return false;
    // Received as the stream's one receive of a chunk would take it, and
    // kept as received ahead: a whole acknowledgement is then read from
    // memory, and one cut short (or malformed) goes to the reader with the
    // rest of the answer (HandOver), or to Drain, before what follows it.
    char bytes[kHeaderSize + kMaxChunk];
    const ssize_t got = ::recv(Handle(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (got <= 0)
        return false;
    received_.emplace_back(bytes, static_cast<size_t>(got));
    receivedCount_ += got;
    WireMessageScanner reply(WireMessageScanner::Shape::kReply, GetWireLimits());
    reply.Feed(bytes, static_cast<size_t>(got));
    if (reply.GetState() != WireMessageScanner::State::kComplete) {
        ackReceived_ = true;
        return false;
    }
    ackPending_ = false;
    sent = ReadAcknowledgement() && SendAll(end.data(), static_cast<int>(end.size())) == 0;
    return true;
}

bool SocCGITripServer::SendLastOutput(const void* buffer, int32_t length)
{
    // The reader's room first: it costs a load, the slots' count a mutex.
    holdForReader_ = length <= kMostLeftToReader && inbox_ && !HasHeldBack() && inbox_->ReaderHasRoom() &&
                     !GetWorkSlots().HasFreeSlot();
    const bool sent = SendOutput(buffer, length);
    holdForReader_ = false;
    return sent && SendEnd();
}

bool SocCGITripServer::SendCode5Request(const char* text)
{
    GlobalLockGap gap;
    const SlotLentForClient lent;
    return Drain() && TripServer::SendCode5Request(text);
}
