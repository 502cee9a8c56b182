// One request over the CGI wire protocol against a trivial loopback server
// that exchanges the same bytes without the protocol: connect, request,
// response, close. The wire exchange has one more round trip (the output's
// acknowledgement), so it cannot reach the bare figure; compare the two
// rates (items per second) at one and at eight clients.
//
// Then the reading of one request alone, from bytes already received, at
// sizes from the forwarded request's few pairs to 4 MB, beside a plain walk
// of the same message into strings.
//
// Then a worker's part of an answer's last output, 10 KB to 4 MB, sent as
// far as the socket takes it or left whole to the reader, beside one plain
// send that does not wait.
#include "base/Socket.h"
#include "server/WireProtocol.h"
#include "threads/WorkSlots.h"
#include "support/LoopbackListener.h"
#include "support/PooledServer.h"
#include "support/WireClient.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWorkers = 8;
const std::string kPage(1024, 'p');

// ------------------------------------------------------------ the bytes

std::string Number(uint64_t value)
{
    char field[16] = {};
    std::snprintf(field, sizeof field, "%llu", static_cast<unsigned long long>(value));
    return std::string(field, sizeof field);
}

std::string Bytes(const std::string& bytes)
{
    const std::string length = std::to_string(bytes.size());
    return Number(length.size()) + length + bytes;
}

std::string Chunk(const std::string& data) { return Number(data.size()) + data; }

std::string RequestChunk()
{
    std::string message = "DRIP" + Number(1) + Number(7) + Bytes("");
    const char* const pairs[][2] = {
        {"QUERY_STRING", "page=1&x=2"}, {"REQUEST_METHOD", "GET"}, {"REMOTE_ADDR", "127.0.0.1"},
        {"HTTP_USER_AGENT", "bench"},   {"HTTP_COOKIE", "Zarvo_CGIIP=127.0.0.1"},
    };
    for (const auto& pair : pairs)
        message += Bytes(pair[0]) + Bytes(pair[1]);
    return Chunk(message + "END!");
}

const std::string kRequest = RequestChunk();
const std::string kOutput = Chunk("DRIP" + Number(4) + Bytes(kPage) + "END!");
// An acknowledgement: any code, then a Short.
const std::string kAck = Chunk("DRIP" + Number(4) + Number(1) + "0" + "END!");
const std::string kEnd = Chunk("DRIP" + Number(7) + "END!");

bool ReceiveExact(int fd, char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::recv(fd, buffer + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// ------------------------------------------------------------ servers

void ServeWire(std::unique_ptr<Socket> accepted)
{
    SocCGITripServer connection(*accepted);
    uint32_t number = 0;
    if (connection.ReceiveRequest(number))
        connection.SendOutput(kPage.data(), static_cast<int32_t>(kPage.size())) && connection.SendEnd();
}

// The same bytes in one turn each way, with plain blocking calls: the
// request with the acknowledgement, then the output with the end message.
void ServeBare(std::unique_ptr<Socket> accepted)
{
    std::string in(kRequest.size() + kAck.size(), '\0');
    if (ReceiveExact(accepted->Handle(), in.data(), in.size()))
        testsupport::SendRaw(accepted->Handle(), kOutput + kEnd);
}

// --------------------------------------------------------- benchmarks

using testsupport::PooledServer;

std::unique_ptr<PooledServer> g_wire;
std::unique_ptr<PooledServer> g_bare;
std::mutex g_setup;

int ServerPort(std::unique_ptr<PooledServer>& server, PooledServer::Serve serve)
{
    std::lock_guard<std::mutex> hold(g_setup);
    if (!server) {
        server = std::make_unique<PooledServer>(kWorkers, std::move(serve));
        server->StartAccepting();
    }
    return server->Port();
}

void WireRoundTrip(benchmark::State& state)
{
    const int port = ServerPort(g_wire, ServeWire);
    std::string buffer(kOutput.size() + kEnd.size(), '\0');
    for (auto _ : state) {
        int fd = testsupport::ConnectRaw(port);
        bool ok = fd >= 0 && testsupport::SendRaw(fd, kRequest) && ReceiveExact(fd, buffer.data(), kOutput.size()) &&
                  testsupport::SendRaw(fd, kAck) && ReceiveExact(fd, buffer.data(), kEnd.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("wire exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WireRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

void BareRoundTrip(benchmark::State& state)
{
    const int port = ServerPort(g_bare, ServeBare);
    const std::string out = kRequest + kAck;
    std::string buffer(kOutput.size() + kEnd.size(), '\0');
    for (auto _ : state) {
        int fd = testsupport::ConnectRaw(port);
        bool ok = fd >= 0 && testsupport::SendRaw(fd, out) && ReceiveExact(fd, buffer.data(), buffer.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("bare exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// ------------------------------------------------ one request in memory

// A request of pairs pairs whose values have valueBytes bytes each.
std::string RequestMessage(int64_t pairs, int64_t valueBytes)
{
    std::string message = "DRIP" + Number(1) + Number(7) + Bytes("");
    for (int64_t i = 0; i < pairs; ++i)
        message += Bytes("HTTP_FIELD_" + std::to_string(i)) +
                   Bytes(std::string(static_cast<size_t>(valueBytes), static_cast<char>('a' + i % 26)));
    return message + "END!";
}

std::string Chunked(const std::string& message)
{
    constexpr size_t kPiece = 30000;  // below the largest chunk
    std::string chunks;
    for (size_t at = 0; at < message.size(); at += kPiece)
        chunks += Chunk(message.substr(at, kPiece));
    return chunks;
}

void ReceiveRequestInMemory(benchmark::State& state)
{
    const std::string bytes = Chunked(RequestMessage(state.range(0), state.range(1)));
    const int64_t budget = WireLimits{}.pendingBudgetBytes;
    Socket none;
    for (auto _ : state) {
        SocCGITripServer reader(none, ReceivedBytes{bytes}, std::make_unique<RequestByteBudget>(INT64_MAX, budget));
        uint32_t number = 0;
        if (!reader.ReceiveRequest(number)) {
            state.SkipWithError("request refused");
            break;
        }
        const char* text = nullptr;
        int32_t length = 0;
        benchmark::DoNotOptimize(reader.GetQueryString(text, length));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The baseline: the same message, unchunked, copied as the reader's input
// is, and walked into one string per name and value.
void WalkRequestBaseline(benchmark::State& state)
{
    const std::string message = RequestMessage(state.range(0), state.range(1));
    constexpr size_t kNumber = 16;
    for (auto _ : state) {
        const std::string input = message;
        std::vector<std::pair<std::string, std::string>> pairs;
        size_t at = 4 + 2 * kNumber;
        const auto text = [&]() {
            size_t digits = 0;
            std::from_chars(input.data() + at, input.data() + at + kNumber, digits);
            at += kNumber;
            size_t length = 0;
            std::from_chars(input.data() + at, input.data() + at + digits, length);
            at += digits;
            std::string bytes = input.substr(at, length);
            at += length;
            return bytes;
        };
        text();  // the body
        while (input.compare(at, 4, "END!") != 0) {
            std::string name = text();
            pairs.emplace_back(std::move(name), text());
        }
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

// {pairs, value bytes}: the forwarded request, 13 KB, 1 MB and 4 MB.
void RequestSizes(benchmark::internal::Benchmark* b)
{
    b->Args({11, 16})->Args({100, 100})->Args({1000, 1000})->Args({4, 1000000});
}
BENCHMARK(ReceiveRequestInMemory)->Apply(RequestSizes);
BENCHMARK(WalkRequestBaseline)->Apply(RequestSizes);

// ------------------------------------- the worker's part of a last output

// One connection an iteration, made with timing paused: the peer's end,
// which reads nothing, and the server's. False, the benchmark skipped, when
// it could not be made.
struct Connected {
    testsupport::RawHandle peer;
    std::unique_ptr<Socket> server;
    void Close()
    {
        server.reset();
        peer.Reset();
    }
};

bool Connect(benchmark::State& state, testsupport::LoopbackListener& listener, Connected& pair)
{
    pair.peer.Reset(listener.IsOpen() ? testsupport::ConnectRaw(listener.Port()) : -1);
    pair.server = pair.peer.Get() >= 0 ? listener.Accept() : nullptr;
    if (pair.server == nullptr)
        state.SkipWithError("no loopback connection");
    return pair.server != nullptr;
}

// SendLastOutput of a page of range(0) bytes on a connection whose request
// was read, while every work slot is taken, to a peer that reads nothing
// meanwhile: the worker sends what the socket takes and leaves the rest
// and the end to the reader (a reader without room), or leaves all of it
// to the reader (a reader with room). Only the call is timed.
void LastOutput(benchmark::State& state, bool readerRoom)
{
    const std::string page(static_cast<size_t>(state.range(0)), 'p');
    testsupport::LoopbackListener listener;
    auto inbox = std::make_shared<AnswerInbox>();
    inbox->NoteReaderRoom(readerRoom);
    WorkSlots& slots = GetWorkSlots();
    const uint32_t taken = slots.GetLimit();
    for (uint32_t i = 0; i < taken; ++i)
        slots.Take();
    for (auto _ : state) {
        state.PauseTiming();
        Connected pair;
        if (!Connect(state, listener, pair))
            break;
        auto connection = std::make_unique<SocCGITripServer>(
            *pair.server, ReceivedBytes{kRequest},
            std::make_unique<RequestByteBudget>(INT64_MAX, RequestByteBudget::kNotCounted));
        uint32_t number = 0;
        const bool received = connection->ReceiveRequest(number);
        connection->SetAnswerInbox(inbox);
        state.ResumeTiming();
        const bool sent = received && connection->SendLastOutput(page.data(), static_cast<int32_t>(page.size()));
        state.PauseTiming();
        for (AnswerTail& tail : inbox->TakeAll())
            ::close(tail.handle);
        connection.reset();
        pair.Close();
        state.ResumeTiming();
        if (!sent) {
            state.SkipWithError("answer not sent");
            break;
        }
    }
    for (uint32_t i = 0; i < taken; ++i)
        slots.Give();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void LastOutputSentByWorker(benchmark::State& state) { LastOutput(state, false); }
void LastOutputLeftToReader(benchmark::State& state) { LastOutput(state, true); }

// The baseline: the least a worker that sends does, one send that does not
// wait and a copy of what the socket did not take.
void SendWithoutWaitingBaseline(benchmark::State& state)
{
    const std::string page(static_cast<size_t>(state.range(0)), 'p');
    testsupport::LoopbackListener listener;
    for (auto _ : state) {
        state.PauseTiming();
        Connected pair;
        if (!Connect(state, listener, pair))
            break;
        state.ResumeTiming();
        const long sent = SendWithoutWaiting(pair.server->Handle(), page.data(), page.size());
        std::string rest(page, sent > 0 ? static_cast<size_t>(sent) : 0);
        benchmark::DoNotOptimize(rest.data());
        state.PauseTiming();
        pair.Close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 10 KB to 4 MB: the pages served, up to one larger than the socket takes.
void PageSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(10 << 10)->Arg(100 << 10)->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)->Arg(4 << 20);
}
BENCHMARK(LastOutputSentByWorker)->Apply(PageSizes);
BENCHMARK(LastOutputLeftToReader)->Apply(PageSizes);
BENCHMARK(SendWithoutWaitingBaseline)->Apply(PageSizes);

}  // namespace
