// Arbitrary bytes as a request received ahead, read both ways a worker's
// connection reads one: through the stream from its first byte, and from
// where the accept side's scanner found its texts. The two must agree on
// everything a worker sees: accepted or refused, the request number, the
// body, every field, the bytes read, and what is left for the stream after
// the request. A difference aborts.
//
// The first bytes set up the run:
//   0     the size of the pieces the scanner is fed (0: all at once)
//   1     the size of the blocks the bytes are kept in (0: one block)
//   2     bit 0: the connection's limits are narrower than the scanner's,
//         taken from bytes 3 to 6 (else both have the same)
//   3..6  the connection's pairs, value, body and request byte bounds
// then the bytes as they came from the peer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Socket.h"
#include "server/WireProtocol.h"
#include "server/WireScanner.h"

namespace {

constexpr size_t kSetupBytes = 7;

// A connection on a socket that is not open: all it reads comes from what
// was received ahead.
class AheadConnection : public SocCGITripServer {
public:
    AheadConnection(Socket& closed, ReceivedBytes blocks)
        : SocCGITripServer(closed, std::move(blocks),
                           std::make_unique<RequestByteBudget>(INT64_MAX, RequestByteBudget::kNotCounted))
    {
    }

    int64_t Buffered() const { return BufferedInput(); }
};

// What a worker can see of a connection after its request.
struct Outcome {
    bool accepted = false;
    uint32_t number = 0;
    std::string body;
    std::vector<std::string> fields;  // name, value, name, value, ...
    std::vector<std::string> looked;  // the getters' answers
    int64_t totalRead = 0;
    int64_t buffered = 0;
    std::string rest;  // the stream's bytes after the request
    bool restOk = false;

    bool operator==(const Outcome&) const = default;
};

std::string TextOf(const CText* text)
{
    if (text == nullptr || text->GetBuffer() == nullptr)
        return std::string("<none>");
    return std::string(text->GetBuffer(), text->GetLength());
}

Outcome Read(const ReceivedBytes& blocks, const WireLimits& limits, const WireRequestLayout* layout)
{
    Socket closed;
    AheadConnection connection(closed, blocks);
    connection.SetLimits(limits);
    if (layout != nullptr)
        connection.SetRequestLayout(*layout);
    Outcome outcome;
    outcome.accepted = connection.ReceiveRequest(outcome.number);
    if (!outcome.accepted)
        return outcome;  // the connection is dropped: nothing more is seen

    const char* text = nullptr;
    int32_t length = 0;
    connection.GetRequestBody(text, length);
    outcome.body.assign(text, static_cast<size_t>(length));
    const AttributeList& fields = connection.RequestFields();
    for (uint32_t i = 0, count = fields.Count(); i < count; ++i) {
        outcome.fields.push_back(TextOf(fields.AttributeAt(i).GetKey()));
        outcome.fields.push_back(TextOf(fields.AttributeAt(i).GetValue()));
    }
    using Getter = bool (TripServer::*)(const char*&, int32_t&);
    static constexpr Getter kGetters[] = {
        &TripServer::GetQueryString, &TripServer::GetPathInfo,   &TripServer::GetRequestMethod,
        &TripServer::GetHttpCookie,  &TripServer::GetScriptName, &TripServer::GetContentLength,
    };
    for (Getter getter : kGetters) {
        if ((connection.*getter)(text, length))
            outcome.looked.emplace_back(text, static_cast<size_t>(length));
        else
            outcome.looked.emplace_back("<none>");
    }
    outcome.totalRead = connection.TotalRead();
    outcome.buffered = connection.Buffered();
    char byte;
    while (connection.Read(&byte, 1))
        outcome.rest.push_back(byte);
    outcome.restOk = connection.IsOk();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kSetupBytes)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    const size_t blockSize = data[1] == 0 ? size : size_t{data[1]} * 4;
    WireLimits scanned;
    scanned.maxBodyBytes = 1 << 16;
    scanned.maxValueBytes = 1 << 12;
    scanned.maxPairs = 64;
    scanned.maxRequestBytes = 1 << 16;
    scanned.pendingBudgetBytes = RequestByteBudget::kNotCounted;
    WireLimits own = scanned;
    if ((data[2] & 1) != 0) {
        own.maxPairs = data[3] % (scanned.maxPairs + 1);
        own.maxValueBytes = data[4];
        own.maxBodyBytes = data[5] * 4;
        own.maxRequestBytes = data[6] * 8;
    }
    const char* bytes = reinterpret_cast<const char*>(data) + kSetupBytes;
    size -= kSetupBytes;

    // As the accept side reads a request: fed piece by piece until it is
    // whole; all that came is kept, in blocks.
    WireMessageScanner scanner(WireMessageScanner::Shape::kRequest, scanned);
    for (size_t used = 0; used < size && scanner.GetState() == WireMessageScanner::State::kMore;) {
        const size_t n = std::min(piece, size - used);
        used += n;
        scanner.Feed(bytes + used - n, n);
    }
    // Only a whole request goes to a worker.
    if (scanner.GetState() != WireMessageScanner::State::kComplete)
        return 0;
    ReceivedBytes blocks;
    for (size_t at = 0; at < size; at += blockSize)
        blocks.emplace_back(bytes + at, std::min(blockSize, size - at));

    const WireRequestLayout layout = scanner.TakeLayout();
    if (Read(blocks, own, nullptr) != Read(blocks, own, &layout))
        __builtin_trap();
    return 0;
}
