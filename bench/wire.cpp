// One request over the CGI wire protocol against a trivial loopback server
// that exchanges the same bytes without the protocol: connect, request,
// response, close. The wire exchange has one more round trip (the output's
// acknowledgement), so it cannot reach the bare figure; compare the two
// rates (items per second) at one and at eight clients.
#include "base/Socket.h"
#include "server/WireProtocol.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// ------------------------------------------------------ plain handles

bool SendExact(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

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

int Connect(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------ servers

// A listener whose accepted connections a pool of workers serves.
class LoopbackServer {
public:
    using Serve = std::function<void(std::unique_ptr<Socket>)>;

    explicit LoopbackServer(Serve serve) : serve_(std::move(serve))
    {
        listener_ = std::make_unique<SocServer>(AF_INET, "127.0.0.1", "0");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(listener_->Handle(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
        for (int i = 0; i < kWorkers; ++i)
            workers_.emplace_back([this] { Work(); });
    }
    ~LoopbackServer()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        listener_->Close();
        acceptor_.join();
        for (std::thread& worker : workers_)
            worker.join();
    }
    int Port() const { return port_; }

private:
    void Accept()
    {
        while (std::unique_ptr<Socket> accepted{listener_->Accept()}) {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(accepted));
            queued_.notify_one();
        }
    }
    void Work()
    {
        for (;;) {
            std::unique_ptr<Socket> accepted;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                queued_.wait(hold, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                accepted = std::move(queue_.front());
                queue_.pop_front();
            }
            serve_(std::move(accepted));
        }
    }

    Serve serve_;
    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::unique_ptr<Socket>> queue_;
    bool stop_ = false;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

void ServeWire(std::unique_ptr<Socket> accepted)
{
    SocCGITripServer connection(*accepted);
    uint32_t number = 0;
    if (connection.ReceiveRequest(number))
        connection.SendOutput(kPage.data(), static_cast<int32_t>(kPage.size())) && connection.SendEnd();
}

// The same bytes in one turn each way: the request with the
// acknowledgement, then the output with the end message.
void ServeBare(std::unique_ptr<Socket> accepted)
{
    std::string in(kRequest.size() + kAck.size(), '\0');
    if (accepted->ReceiveAll(in.data(), static_cast<int>(in.size())) == 0) {
        const std::string out = kOutput + kEnd;
        accepted->SendAll(out.data(), static_cast<int>(out.size()));
    }
}

// --------------------------------------------------------- benchmarks

std::unique_ptr<LoopbackServer> g_wire;
std::unique_ptr<LoopbackServer> g_bare;
std::mutex g_setup;

int ServerPort(std::unique_ptr<LoopbackServer>& server, LoopbackServer::Serve serve)
{
    std::lock_guard<std::mutex> hold(g_setup);
    if (!server)
        server = std::make_unique<LoopbackServer>(std::move(serve));
    return server->Port();
}

void WireRoundTrip(benchmark::State& state)
{
    const int port = ServerPort(g_wire, ServeWire);
    std::string buffer(kOutput.size() + kEnd.size(), '\0');
    for (auto _ : state) {
        int fd = Connect(port);
        bool ok = fd >= 0 && SendExact(fd, kRequest) && ReceiveExact(fd, buffer.data(), kOutput.size()) &&
                  SendExact(fd, kAck) && ReceiveExact(fd, buffer.data(), kEnd.size());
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
        int fd = Connect(port);
        bool ok = fd >= 0 && SendExact(fd, out) && ReceiveExact(fd, buffer.data(), buffer.size());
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

}  // namespace
