// The wire protocol under a burst of clients: a listener with a pool of
// workers, as the server runs it, and a thousand forwarding-program clients
// that all connect before the first one is accepted.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Socket.h"
#include "server/WireProtocol.h"
#include "support/WireClient.h"

namespace {

// Accepts connections on a loopback port and hands them to a pool of
// workers; each worker answers a request with its query string.
class PooledWireServer {
public:
    explicit PooledWireServer(int workers)
    {
        listener_ = testsupport::ListenOnLoopback();
        if (listener_)
            port_ = testsupport::LocalPort(*listener_);
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this] { Work(); });
    }
    ~PooledWireServer()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        queued_.notify_all();
        if (listener_)
            listener_->Close();
        if (acceptor_.joinable())
            acceptor_.join();
        for (std::thread& worker : workers_)
            worker.join();
    }

    int Port() const { return port_; }
    // Starts accepting; until then connections wait in the listen backlog.
    void StartAccepting() { acceptor_ = std::thread([this] { Accept(); }); }
    int Served() const { return served_.load(); }
    int Refused() const { return refused_.load(); }

private:
    void Accept()
    {
        for (;;) {
            std::unique_ptr<Socket> accepted(listener_->Accept());
            if (!accepted)
                return;  // the listener was closed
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
            SocCGITripServer connection(*accepted);
            uint32_t number = 0;
            const char* query = nullptr;
            int32_t length = 0;
            if (!connection.ReceiveRequest(number) || !connection.GetQueryString(query, length)) {
                ++refused_;
                continue;
            }
            if (connection.SendOutput(query, length) && connection.SendEnd())
                ++served_;
        }
    }

    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::unique_ptr<Socket>> queue_;
    bool stop_ = false;
    std::atomic<int> served_{0};
    std::atomic<int> refused_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Sets the process-wide wire limits for one test.
class WireLimitsScope {
public:
    explicit WireLimitsScope(const WireLimits& limits) : saved_(GetWireLimits()) { SetWireLimits(limits); }
    ~WireLimitsScope() { SetWireLimits(saved_); }
    WireLimitsScope(const WireLimitsScope&) = delete;
    WireLimitsScope& operator=(const WireLimitsScope&) = delete;

private:
    WireLimits saved_;
};

TEST(WireLoadTest, ABurstOfAThousandClientsIsAnsweredWhileOversizedRequestsAreRefused)
{
    constexpr int kClients = 1000;
    constexpr int kOversizedEvery = 100;
    testsupport::RetryCountScope retries(10);  // a lost client fails in bounded time
    WireLimits limits;
    limits.maxRequestBytes = 64 * 1024;
    WireLimitsScope limitsScope(limits);

    PooledWireServer server(8);
    ASSERT_NE(server.Port(), 0);

    // Every client connects and sends its request before anything is
    // accepted: the whole burst sits in the listen backlog.
    std::vector<std::unique_ptr<testsupport::WireClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<testsupport::WireClient>();
        client->AddPair("QUERY_STRING", "client=" + std::to_string(i));
        if (i % kOversizedEvery == 0)
            client->SetBody(std::string(100 * 1024, 'b'));
        ASSERT_TRUE(client->Connect(server.Port())) << i;
        ASSERT_TRUE(client->SendRequest()) << i;
        clients.push_back(std::move(client));
    }
    server.StartAccepting();

    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    constexpr int kReaders = 8;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (int i = r; i < kClients; i += kReaders) {
                testsupport::WireResponse response = clients[static_cast<size_t>(i)]->ReadResponse();
                const bool oversized = i % kOversizedEvery == 0;
                if (!response.ended) {
                    ++unanswered;
                    if (!oversized)
                        ++wrong;
                } else {
                    ++answered;
                    if (oversized || response.Output() != "client=" + std::to_string(i))
                        ++wrong;
                }
                clients[static_cast<size_t>(i)]->Close();
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kClients - kClients / kOversizedEvery);
    EXPECT_EQ(unanswered.load(), kClients / kOversizedEvery);
    EXPECT_EQ(server.Served(), kClients - kClients / kOversizedEvery);
    EXPECT_EQ(server.Refused(), kClients / kOversizedEvery);
    EXPECT_EQ(PendingRequestBytes(), 0);
}

}  // namespace
