// Peers that do not keep up, against the real program: silent, trickling
// and never-reading connections must not keep the workers from normal
// requests, the pending-bytes budget must refuse part of a burst of large
// requests, and an answer whose peer stops taking it is dropped at its bound.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ServerProcess.h"
#include "support/WireClient.h"

namespace {

using testsupport::RawHandle;
using testsupport::RequestBytes;
using testsupport::ServerProcess;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kArguments{"-u", "-c", "Test_Server", "-w", "no"};
constexpr const char kPage[] = "/app/peers.zaf";
// Generous next to what a normal request takes (a few milliseconds), far
// below the read and write bounds the peers would hold a worker for.
constexpr auto kPromptly = std::chrono::seconds(5);

// A page whose answer is about answerBytes long.
std::string PageFile(size_t answerBytes)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
           "<Comments/>\n<Program><ActionRef Ref=\"Big\"/></Program>\n<Actions>"
           "<ResultAction ID=\"Big\" Sig=\"null\"><ResultsOutput Ref=\"Big.Results\"/></ResultAction>"
           "</Actions>\n<DataSources/>\n<Outputs><Output ID=\"Big.Results\" Type=\"HTML\">" +
           std::string(answerBytes, 'x') + "</Output></Outputs>\n</ZAF>\n";
}

// True when the server has begun a message to the peer (a file request or
// an output): a chunk header and the frame marker.
bool AnswerBegins(int handle)
{
    const std::string start = testsupport::ReceiveRaw(handle, 20);
    return start.size() == 20 && start.compare(16, 4, "DRIP") == 0;
}

// True when the peer closed the connection (end of stream or reset).
bool IsClosedByPeer(int handle)
{
    char byte;
    pollfd ready{handle, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0)
        return false;
    return ::recv(handle, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

class PeerLoadTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        server_.SetKey("HEADERFILE", server_.ConfigPath() + "/Header.htx");
        std::ofstream(server_.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        for (const auto& [key, value] : keys)
            server_.SetKey(key, value);
        server_.Start(kArguments);
        ASSERT_TRUE(server_.WaitForLine("Started accepting user requests")) << server_.Output();
    }

    // A normal request for the page; the answer's length, -1 when it did
    // not end.
    long Serve()
    {
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", kPage);
        client.AddFile(kPage, page_);
        const testsupport::WireResponse response = client.Run(server_.Port());
        return response.ended ? static_cast<long>(response.Output().size()) : -1;
    }

    void Stop()
    {
        server_.Signal(SIGTERM);
        EXPECT_EQ(0, server_.Wait()) << server_.Output();
    }

    ServerProcess server_;
    std::string page_ = PageFile(300 * 1000);
};

TEST_F(PeerLoadTest, SilentTricklingAndNeverReadingPeersHoldNoWorker)
{
    // Bounds far beyond the test: nothing is dropped while it runs.
    Start({{"THREADPOOLSIZE", "4"}, {"REQUESTREADTIMEOUT", "300"}, {"RESPONSEWRITETIMEOUT", "300"}});
    const long answer = Serve();  // the page is cached from here on
    ASSERT_GT(answer, 300 * 1000);

    std::vector<RawHandle> silent;
    for (int i = 0; i < 1000; ++i) {
        silent.emplace_back(testsupport::ConnectRaw(server_.Port()));
        ASSERT_GE(silent.back().Get(), 0) << i;
    }
    // Whole requests whose answers are never read nor acknowledged.
    std::vector<std::unique_ptr<testsupport::WireClient>> neverReading;
    for (int i = 0; i < 16; ++i) {
        neverReading.push_back(std::make_unique<testsupport::WireClient>());
        neverReading.back()->AddPair("PATH_INFO", kPage);
        ASSERT_TRUE(neverReading.back()->Connect(server_.Port()) && neverReading.back()->SendRequest()) << i;
    }
    // Requests that arrive a few bytes at a time while the others are served.
    const std::string request = RequestBytes("", kPage);
    std::vector<RawHandle> trickling;
    for (int i = 0; i < 16; ++i) {
        trickling.emplace_back(testsupport::ConnectRaw(server_.Port()));
        ASSERT_TRUE(testsupport::SendRaw(trickling.back().Get(), request.substr(0, 1)));
    }
    size_t trickled = 1;
    for (int round = 0; round < 5; ++round) {
        for (const RawHandle& peer : trickling)
            ASSERT_TRUE(testsupport::SendRaw(peer.Get(), request.substr(trickled, 1)));
        ++trickled;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(answer, Serve()) << round;
        EXPECT_LT(Clock::now() - start, kPromptly) << round;
    }

    // The trickling peers finish their requests and get answers.
    for (const RawHandle& peer : trickling) {
        ASSERT_TRUE(testsupport::SendRaw(peer.Get(), request.substr(trickled)));
        EXPECT_TRUE(AnswerBegins(peer.Get()));
    }
    Stop();
}

TEST_F(PeerLoadTest, ThePendingBytesBudgetRefusesPartOfABurstOfLargeRequests)
{
    constexpr int kClients = 5;
    constexpr size_t kBody = 3 * 1024 * 1024;
    // Two of the requests fit at once, three do not.
    Start({{"THREADPOOLSIZE", "2"}, {"PENDINGREQUESTBYTES", std::to_string(8 * 1024 * 1024)}});
    const std::string request = RequestBytes(std::string(kBody, 'b'), kPage);
    // Everything but the last chunk: no request can be whole, so none is
    // answered and gives its bytes back while the burst arrives.
    const size_t lastChunk = request.size() - (request.size() % (16 + 32767));
    std::vector<RawHandle> peers;
    for (int i = 0; i < kClients; ++i) {
        peers.emplace_back(testsupport::ConnectRaw(server_.Port()));
        ASSERT_GE(peers.back().Get(), 0);
    }
    std::vector<std::thread> senders;
    for (const RawHandle& peer : peers)
        senders.emplace_back([&request, &peer, lastChunk] { testsupport::SendRaw(peer.Get(), request.substr(0, lastChunk)); });
    for (std::thread& sender : senders)
        sender.join();

    // Refused requests are closed; the wait ends as soon as three are.
    int closed = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    std::vector<bool> refused(kClients, false);
    while (closed < kClients - 2 && Clock::now() < until) {
        pollfd ready[kClients];
        for (int i = 0; i < kClients; ++i)
            ready[i] = {refused[static_cast<size_t>(i)] ? -1 : peers[static_cast<size_t>(i)].Get(), POLLIN, 0};
        ::poll(ready, kClients, 100);
        for (int i = 0; i < kClients; ++i)
            if (!refused[static_cast<size_t>(i)] && IsClosedByPeer(peers[static_cast<size_t>(i)].Get())) {
                refused[static_cast<size_t>(i)] = true;
                ++closed;
            }
    }
    EXPECT_EQ(kClients - 2, closed);

    // The rest are served once their last chunk arrives.
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        if (refused[static_cast<size_t>(i)])
            continue;
        ASSERT_TRUE(testsupport::SendRaw(peers[static_cast<size_t>(i)].Get(), request.substr(lastChunk)));
        served += AnswerBegins(peers[static_cast<size_t>(i)].Get()) ? 1 : 0;
    }
    EXPECT_EQ(2, served);
    peers.clear();
    EXPECT_GT(Serve(), 0);
    Stop();
}

TEST_F(PeerLoadTest, AnAnswerPastItsWriteBoundIsDropped)
{
    Start({{"THREADPOOLSIZE", "1"}, {"RESPONSEWRITETIMEOUT", "1"}});
    const long answer = Serve();
    ASSERT_GT(answer, 0);
    // Sent whole, never acknowledged: the answer stops at the bound and the
    // connection is closed, while the one worker serves others.
    RawHandle peer(testsupport::ConnectRaw(server_.Port()));
    ASSERT_TRUE(testsupport::SendRaw(peer.Get(), RequestBytes("", kPage)));
    EXPECT_EQ(answer, Serve());
    const Clock::time_point start = Clock::now();
    const std::string received = testsupport::ReceiveRawUntilClose(peer.Get(), 30);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_GT(received.size(), 0u);
    Stop();
}

}  // namespace
