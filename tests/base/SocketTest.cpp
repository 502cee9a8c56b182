// Sockets over real loopback connections.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Socket.h"
#include "platform/Clock.h"
#include "support/WireClient.h"

using testsupport::ConnectRaw;
using testsupport::HasPendingInput;
using testsupport::RawHandle;
using testsupport::ReceiveRaw;
using testsupport::SendRaw;

namespace {

// A connected pair: a Socket taken from the listener and a plain handle as
// the peer.
class SocketPairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = testsupport::ListenOnLoopback();
        ASSERT_NE(listener, nullptr);
        peer.Reset(ConnectRaw(testsupport::LocalPort(*listener)));
        ASSERT_GE(peer.Get(), 0);
        ASSERT_TRUE(listener->WaitReadable(10'000'000));
        accepted.reset(listener->Accept());
        ASSERT_NE(accepted, nullptr);
    }

    std::unique_ptr<SocServer> listener;
    std::unique_ptr<Socket> accepted;
    RawHandle peer;
};

TEST_F(SocketPairTest, SendAllAndReceiveAllMoveEveryByte)
{
    std::string bytes(200'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::thread reader([&] { EXPECT_EQ(ReceiveRaw(peer.Get(), bytes.size()), bytes); });
    EXPECT_EQ(accepted->SendAll(bytes.data(), static_cast<int>(bytes.size())), 0);
    reader.join();

    ASSERT_TRUE(SendRaw(peer.Get(), bytes));
    std::string received(bytes.size(), '\0');
    EXPECT_EQ(accepted->ReceiveAll(received.data(), static_cast<int>(received.size())), 0);
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(accepted->PeerAddressText().GetString(), std::string("127.0.0.1"));
}

TEST_F(SocketPairTest, ReceiveAllFailsAndClosesWhenPeerClosesEarly)
{
    ASSERT_TRUE(SendRaw(peer.Get(), "abc"));
    peer.Reset();
    char buffer[10];
    EXPECT_EQ(accepted->ReceiveAll(buffer, 10), -1);
    EXPECT_FALSE(accepted->IsOpen());
    // Later operations fail at once, without any wait.
    EXPECT_EQ(accepted->ReceiveAll(buffer, 1), -1);
    EXPECT_EQ(accepted->SendAll("x", 1), -1);
    EXPECT_EQ(accepted->Close(), 0);
}

TEST_F(SocketPairTest, SendAllGivesUpOnAPeerThatNeverReads)
{
    testsupport::RetryCountScope retries(1);
    int small = 4096;
    ::setsockopt(accepted->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string bytes(16 * 1024 * 1024, 'x');
    EXPECT_EQ(accepted->SendAll(bytes.data(), static_cast<int>(bytes.size())), -1);
}

TEST_F(SocketPairTest, ReceiveAllGivesUpOnASilentPeer)
{
    testsupport::RetryCountScope retries(1);
    char buffer[4];
    EXPECT_EQ(accepted->ReceiveAll(buffer, 4), -1);
}

// A wait bounded by a deadline ends at the deadline, not before, even when
// the waits it may count run short: the request's time-out check after it
// must see the time as up. A remainder cut down to 0 ms once spent all the
// waits inside the last millisecond.
TEST_F(SocketPairTest, AReceiveBoundedByADeadlineEndsNoEarlierThanIt)
{
    testsupport::RetryCountScope retries(2);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int64_t deadline = platform::MonotonicMilliseconds() + 5;
        accepted->SetDeadline(deadline);
        char buffer[4];
        ASSERT_EQ(accepted->ReceiveSome(buffer, 1, 4), -1);
        EXPECT_GE(platform::MonotonicMilliseconds(), deadline) << "attempt " << attempt;
        accepted.reset(nullptr);
        peer.Reset(ConnectRaw(testsupport::LocalPort(*listener)));
        ASSERT_TRUE(listener->WaitReadable(10'000'000));
        accepted.reset(listener->Accept());
        ASSERT_NE(accepted, nullptr);
    }
}

TEST_F(SocketPairTest, SendTextAndSendByte)
{
    EXPECT_EQ(accepted->SendText(CText("GET")), 0);
    EXPECT_EQ(accepted->SendText(CText()), 0);
    EXPECT_EQ(accepted->SendByte('z'), 0);
    EXPECT_EQ(ReceiveRaw(peer.Get(), 6), std::string("GET\0\0z", 6));
}

TEST_F(SocketPairTest, SendTextAndSendByteGiveUpOnAPeerThatNeverReads)
{
    int small = 4096;
    ::setsockopt(accepted->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A deadline that has passed already: the first wait for a full buffer
    // fails, where a plain blocking send would sit for ever.
    accepted->SetDeadline(platform::MonotonicMilliseconds());
    const std::string big(16 * 1024 * 1024, 'x');
    EXPECT_NE(accepted->SendText(CText(big.c_str())), 0);
    EXPECT_FALSE(accepted->IsOpen());
    EXPECT_NE(accepted->SendByte('z'), 0);
}

TEST_F(SocketPairTest, ReceiveSomeTakesWhatHasArrivedOnceTheMinimumIsThere)
{
    ASSERT_TRUE(SendRaw(peer.Get(), "abcdef"));
    char buffer[16] = {};
    // The six bytes may arrive in pieces; at least two, at most all six.
    const int got = accepted->ReceiveSome(buffer, 2, sizeof buffer);
    ASSERT_GE(got, 2);
    std::string all(buffer, static_cast<size_t>(got));
    if (got < 6) {
        ASSERT_EQ(accepted->ReceiveAll(buffer, 6 - got), 0);
        all.append(buffer, static_cast<size_t>(6 - got));
    }
    EXPECT_EQ(all, "abcdef");
    peer.Reset();
    EXPECT_EQ(accepted->ReceiveSome(buffer, 1, sizeof buffer), -1);  // closed before the minimum
    EXPECT_FALSE(accepted->IsOpen());
}

TEST(SocketTest, ListenBacklogIsASettingWithALargeDefault)
{
    EXPECT_EQ(ListenBacklog(), 1024);
    SetListenBacklog(0);
    EXPECT_EQ(ListenBacklog(), 1);
    SetListenBacklog(1024);
}

TEST_F(SocketPairTest, ReceiveUntilStopsAtTheDelimiterAfterTheFirstByte)
{
    ASSERT_TRUE(SendRaw(peer.Get(), "\nab\ncd\nrest"));
    // The first byte is never tested, so a leading delimiter does not end it.
    ASSERT_EQ(accepted->ReceiveUntil('\n'), 4);
    EXPECT_EQ(std::string(accepted->Buffer(), 4), "\nab\n");
    ASSERT_EQ(accepted->ReceiveUntil('\n'), 3);
    EXPECT_EQ(std::string(accepted->Buffer(), 3), "cd\n");
    peer.Reset();
    ASSERT_EQ(accepted->ReceiveUntil('\n'), 4);  // the peer's close ends it
    EXPECT_EQ(std::string(accepted->Buffer(), 4), "rest");
}

struct HeaderCase {
    const char* name;
    std::string input;
    int mode;
    std::string expected;  // what the first read stores
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SocketHeaderTest : public SocketPairTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SocketHeaderTest, StoresUpToTheEnd)
{
    const HeaderCase& c = GetParam();
    ASSERT_TRUE(SendRaw(peer.Get(), c.input));
    peer.Reset();  // the close ends whatever the first read leaves
    int count = accepted->ReceiveHeader(c.mode);
    ASSERT_EQ(count, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(accepted->Buffer(), static_cast<size_t>(count)), c.expected);
    EXPECT_EQ(accepted->Buffer()[count], '\0');
    // What the read did not take is still there for the next one.
    std::string rest = c.input.substr(std::min(c.input.size(), c.expected.size()));
    rest = rest.substr(0, Socket::kMaxStored);
    int restCount = accepted->ReceiveHeader(1);
    ASSERT_EQ(restCount, static_cast<int>(rest.size()));
    EXPECT_EQ(std::string(accepted->Buffer(), static_cast<size_t>(restCount)), rest);
}

const std::string kLong(70'000, 'L');

INSTANTIATE_TEST_SUITE_P(
    Socket, SocketHeaderTest,
    ::testing::Values(
        HeaderCase{"CrLfCrLf", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 2, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n"},
        HeaderCase{"LfLf", "status\nA: b\n\nbody", 2, "status\nA: b\n\n"},
        HeaderCase{"CrCr", "status\r\rbody", 2, "status\r\r"},
        HeaderCase{"CrLfLf", "status\r\n\nbody", 2, "status\r\n\n"},
        HeaderCase{"LfCrLf", "status\n\r\nbody", 2, "status\n\r\n"},
        HeaderCase{"LfCrCr", "status\n\r\rbody", 2, "status\n\r\r"},
        // The first byte is not looked at: a leading LF does not count.
        HeaderCase{"FirstByteUntested", "\n\nx\r\n\r\nbody", 2, "\n\nx\r\n\r\n"},
        HeaderCase{"NoBlankLine", "status only", 2, "status only"},
        HeaderCase{"Empty", "", 2, ""},
        HeaderCase{"ModeOneReadsToTheClose", "a\r\n\r\nb", 1, "a\r\n\r\nb"},
        HeaderCase{"CutAt65534", kLong, 1, kLong.substr(0, Socket::kMaxStored)}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(SocketTest, ListenerOnAPortInUseKeepsTheError)
{
    auto first = testsupport::ListenOnLoopback();
    ASSERT_NE(first, nullptr);
    std::string port = std::to_string(testsupport::LocalPort(*first));
    SocServer second(AF_INET, "127.0.0.1", port.c_str());
    EXPECT_NE(second.Error(), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Accept(), nullptr);
}

TEST(SocketTest, ClientConnectsAndFailsCleanly)
{
    auto listener = testsupport::ListenOnLoopback();
    ASSERT_NE(listener, nullptr);
    std::string port = std::to_string(testsupport::LocalPort(*listener));

    SocClient client;
    ASSERT_EQ(client.Connect(AF_INET, "127.0.0.1", port.c_str()), 0);
    ASSERT_TRUE(listener->WaitReadable(10'000'000));
    std::unique_ptr<Socket> accepted(listener->Accept());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(client.SendText(CText("hi")), 0);
    char received[3];
    ASSERT_EQ(accepted->ReceiveAll(received, 3), 0);
    EXPECT_EQ(std::string(received, 3), std::string("hi\0", 3));

    listener.reset();  // nothing listens on the port any more
    SocClient refused;
    EXPECT_EQ(refused.Connect(AF_INET, "127.0.0.1", port.c_str()), 1);
    EXPECT_FALSE(refused.IsOpen());
}

TEST(SocketTest, WaitReadableTimesOutAndSeesData)
{
    auto listener = testsupport::ListenOnLoopback();
    ASSERT_NE(listener, nullptr);
    EXPECT_FALSE(listener->WaitReadable(1000));
    RawHandle peer(ConnectRaw(testsupport::LocalPort(*listener)));
    EXPECT_TRUE(listener->WaitReadable(-1));
    Socket closed;
    EXPECT_FALSE(closed.WaitReadable(-1));  // no handle: fails at once
}

TEST(SocketTest, ClosingTheListenerEndsAWaitWithoutTimeOut)
{
    auto listener = testsupport::ListenOnLoopback();
    ASSERT_NE(listener, nullptr);
    std::atomic<bool> waiting{false};
    std::thread acceptor([&] {
        waiting = true;
        // Either the wait ends with the close, or it starts on the closed
        // handle and fails at once; the accept then finds nothing.
        listener->WaitReadable(-1);
        EXPECT_EQ(listener->Accept(), nullptr);
    });
    while (!waiting)
        std::this_thread::yield();
    listener->Close();
    acceptor.join();
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

// True while the thread is blocked in the given system call.
bool InSystemCall(pid_t thread, long call)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    file >> number;
    return number == call;
}

TEST(SocketTest, AcceptInterruptedBySignalRetries)
{
    struct sigaction action {};
    action.sa_handler = CountSignal;  // no SA_RESTART: the accept sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);

    auto listener = testsupport::ListenOnLoopback();
    ASSERT_NE(listener, nullptr);
    std::atomic<pid_t> tid{0};
    std::unique_ptr<Socket> accepted;
    std::thread acceptor([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        accepted.reset(listener->Accept());
    });
    while (tid == 0 || !InSystemCall(tid, SYS_accept4))
        std::this_thread::yield();
    int before = g_signals.load();
    ::pthread_kill(acceptor.native_handle(), SIGUSR1);
    while (g_signals.load() == before)
        std::this_thread::yield();
    RawHandle peer(ConnectRaw(testsupport::LocalPort(*listener)));
    acceptor.join();
    ::sigaction(SIGUSR1, &saved, nullptr);
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(accepted->IsOpen());
}

TEST(SocketTest, PeerAddressTextIsDottedDecimalAsTheLibraryWritesIt)
{
    // Every width of a part, and the ends of the range.
    for (const char* address : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.0.100.9",
                                "192.168.1.20", "1.23.45.199"}) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, address, &peer.sin_addr), 1) << address;
        Socket socket(-1, &peer, sizeof peer);
        char expected[INET_ADDRSTRLEN] = {};
        ASSERT_NE(inet_ntop(AF_INET, &peer.sin_addr, expected, sizeof expected), nullptr);
        EXPECT_EQ(std::string(socket.PeerAddressText().GetString()), expected) << address;
    }
}

TEST(SocketTest, TakingOverAHandleLeavesTheOtherClosed)
{
    auto listener = testsupport::ListenOnLoopback();
    ASSERT_NE(listener, nullptr);
    RawHandle peer(ConnectRaw(testsupport::LocalPort(*listener)));
    ASSERT_TRUE(listener->WaitReadable(10'000'000));
    std::unique_ptr<Socket> accepted(listener->Accept());
    ASSERT_NE(accepted, nullptr);
    int handle = accepted->Handle();
    Socket owner(std::move(*accepted));
    accepted.reset();  // must not close the handle the owner now holds
    EXPECT_EQ(owner.Handle(), handle);
    EXPECT_EQ(owner.PeerAddressText().GetString(), std::string("127.0.0.1"));
    EXPECT_EQ(owner.SendByte('k'), 0);
    EXPECT_EQ(ReceiveRaw(peer.Get(), 1), "k");
}

// ------------------------------------------------------- allowed hosts

struct HostsCase {
    const char* name;
    const char* hosts;
    const char* expectedList;
    const char* allowed;  // a peer that must pass, or null
    const char* refused;  // a peer that must not, or null
};
void PrintTo(const HostsCase& c, std::ostream* os) { *os << c.name; }

class SocketHostsTest : public ::testing::TestWithParam<HostsCase> {};

TEST_P(SocketHostsTest, BuildsTheListAndChecksPeers)
{
    const HostsCase& c = GetParam();
    SocServer server(AF_INET, "127.0.0.1", "0");
    server.SetValidHosts(c.hosts);
    EXPECT_STREQ(server.AllowedHosts(), c.expectedList);
    if (c.allowed != nullptr) {
        EXPECT_TRUE(server.IsValidHost(c.allowed));
    }
    if (c.refused != nullptr) {
        EXPECT_FALSE(server.IsValidHost(c.refused));
    }
    EXPECT_FALSE(server.IsValidHost(nullptr));
}

const std::string kLongPiece(300, '1');
const std::string kLongList = kLongPiece + ":127.0.0.1";

INSTANTIATE_TEST_SUITE_P(
    Socket, SocketHostsTest,
    ::testing::Values(
        HostsCase{"TwoAddresses", "127.0.0.1:10.0.0.10", "127.0.0.1:10.0.0.10:", "10.0.0.10", "10.0.0.1"},
        HostsCase{"EmptyPiecesSkipped", "::127.0.0.1::", "127.0.0.1:", "127.0.0.1", "127.0.0.2"},
        HostsCase{"NameResolved", "localhost", "127.0.0.1:", "127.0.0.1", "10.0.0.1"},
        // Entries match whole addresses, never a part of one.
        HostsCase{"PeerExtendsAnEntry", "127.0.0.1", "127.0.0.1:", "127.0.0.1", "127.0.0.10"},
        HostsCase{"PeerEndsAnEntry", "11.2.3.4", "11.2.3.4:", "11.2.3.4", "1.2.3.4"},
        HostsCase{"EmptyListAllowsNobody", "", "", nullptr, "127.0.0.1"},
        HostsCase{"OverlongPieceSkipped", kLongList.c_str(), "127.0.0.1:", "127.0.0.1", nullptr}),
    [](const ::testing::TestParamInfo<HostsCase>& info) { return std::string(info.param.name); });

TEST(SocketHostsTest, NullKeepsTheListAndAFullListStaysWellFormed)
{
    SocServer server(AF_INET, "127.0.0.1", "0");
    server.SetValidHosts("127.0.0.1");
    server.SetValidHosts(nullptr);
    EXPECT_STREQ(server.AllowedHosts(), "127.0.0.1:");

    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":";
    server.SetValidHosts(many.c_str());
    std::string list = server.AllowedHosts();
    ASSERT_LT(list.size(), static_cast<size_t>(SocServer::kMaxAllowedHosts));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), ':');                // only whole entries
    EXPECT_EQ(many.compare(0, list.size(), list), 0);
    EXPECT_TRUE(server.IsValidHost("10.0.0.0"));
    EXPECT_FALSE(server.IsValidHost("10.0.2.99"));  // did not fit
}

TEST(SocketHostsTest, ResolvesNamesAndAddresses)
{
    CText out;
    EXPECT_EQ(ResolveHostAddresses(nullptr, out, false), nullptr);
    const char* empty = "";
    EXPECT_EQ(ResolveHostAddresses(empty, out, false), empty);
    // Digits and dots are taken as they are, without any check.
    EXPECT_STREQ(ResolveHostAddresses("1.2.3", out, true), "1.2.3");
    EXPECT_STREQ(HostAddressText("localhost", out), "127.0.0.1");
}

// A send of two pieces in one call may stop anywhere: within the first, at
// the border, within the second, or after both. What is kept must be what
// follows the sent bytes, in order.
TEST(SocketTest, WhatASendOfTwoPiecesLeavesIsKeptInOrder)
{
    const std::string first = "0123456789abcdef";
    const std::string second = "the chunk's bytes";
    const std::string both = first + second;
    for (size_t sent = 0; sent <= both.size(); ++sent) {
        std::string kept = "kept:";
        AppendUnsent(kept, first.data(), first.size(), second.data(), second.size(), sent);
        EXPECT_EQ(kept, "kept:" + both.substr(sent)) << "sent " << sent;
    }
}

}  // namespace
