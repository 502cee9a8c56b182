// The wire protocol under a burst of clients: a listener with a pool of
// workers, as the server runs it, and a thousand forwarding-program clients
// that all connect before the first one is accepted.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Socket.h"
#include "server/WireProtocol.h"
#include "support/PooledServer.h"
#include "support/WireClient.h"

namespace {

// Answers a request with its query string; counts what it served and what
// it refused.
struct QueryEcho {
    std::atomic<int> served{0};
    std::atomic<int> refused{0};

    void Serve(std::unique_ptr<Socket> accepted)
    {
        SocCGITripServer connection(*accepted);
        uint32_t number = 0;
        const char* query = nullptr;
        int32_t length = 0;
        if (!connection.ReceiveRequest(number) || !connection.GetQueryString(query, length)) {
            ++refused;
            return;
        }
        if (connection.SendOutput(query, length) && connection.SendEnd())
            ++served;
    }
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

    QueryEcho echo;
    auto server = std::make_unique<testsupport::PooledServer>(
        8, [&](std::unique_ptr<Socket> accepted) { echo.Serve(std::move(accepted)); });
    ASSERT_NE(server->Port(), 0);

    // Every client connects and sends its request before anything is
    // accepted: the whole burst sits in the listen backlog.
    std::vector<std::unique_ptr<testsupport::WireClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<testsupport::WireClient>();
        client->AddPair("QUERY_STRING", "client=" + std::to_string(i));
        if (i % kOversizedEvery == 0)
            client->SetBody(std::string(100 * 1024, 'b'));
        ASSERT_TRUE(client->Connect(server->Port())) << i;
        ASSERT_TRUE(client->SendRequest()) << i;
        clients.push_back(std::move(client));
    }
    server->StartAccepting();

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
    // A worker counts a request as served only after its client has the
    // answer; joining the workers makes every count final.
    server.reset();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kClients - kClients / kOversizedEvery);
    EXPECT_EQ(unanswered.load(), kClients / kOversizedEvery);
    EXPECT_EQ(echo.served.load(), kClients - kClients / kOversizedEvery);
    EXPECT_EQ(echo.refused.load(), kClients / kOversizedEvery);
    EXPECT_EQ(PendingRequestBytes(), 0);
}

}  // namespace
