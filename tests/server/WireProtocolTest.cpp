// The CGI wire protocol over real loopback connections: the chunk framing,
// the message encodings, and a small server driven by the test client that
// plays the forwarding program.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "threads/Threads.h"
#include "threads/WorkSlots.h"
#include "base/Socket.h"
#include "platform/Clock.h"
#include "server/WireProtocol.h"
#include "server/WireScanner.h"
#include "support/WireClient.h"

using testsupport::ConnectRaw;
using testsupport::HasPendingInput;
using testsupport::RawHandle;
using testsupport::ReceiveRaw;
using testsupport::SendRaw;

namespace {

// ----------------------------------------------------- hand-made bytes
// Written from the layouts, independently of the code under test. The
// filler after a field's NUL is unspecified; the default 'x' makes sure the
// reader ignores it.

std::string Num(uint64_t value, char filler = 'x')
{
    std::string field = std::to_string(value);
    field += '\0';
    field.resize(16, filler);
    return field;
}

std::string Int(const std::string& text) { return Num(text.size()) + text; }
std::string Int(long value) { return Int(std::to_string(value)); }
std::string Bytes(const std::string& bytes) { return Int(static_cast<long>(bytes.size())) + bytes; }
std::string Chunk(const std::string& data, char filler = 'x') { return Num(data.size(), filler) + data; }

std::string RequestMessage(uint32_t number, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string message = "DRIP" + Num(1) + Num(number) + Bytes(body);
    for (const auto& [name, value] : pairs)
        message += Bytes(name) + Bytes(value);
    return message + "END!";
}

std::string Pattern(size_t n, int seed = 0)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// Reads one chunk from a plain handle; empty data when the header is bad.
std::string ReadChunk(int handle)
{
    std::string header = ReceiveRaw(handle, 16);
    if (header.size() != 16)
        return {};
    size_t length = std::stoul(header.substr(0, header.find('\0')));
    return ReceiveRaw(handle, length);
}

// What a connection received ahead made of a request: read from the stream
// (scanner null) or from the layout the accept side's scanner found, fed the
// bytes in pieces of the given size.
struct ReadFromMemory {
    bool read = false;
    bool laidOut = false;  // the scanner's layout was usable
    uint32_t number = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
    int64_t totalRead = 0;
    // What the stream reads next: the peer's next message, sent ahead.
    bool nextRead = false;
    uint32_t nextCode = 0;

    ReadFromMemory(const std::string& bytes, const WireLimits& limits, const WireLimits* scanned, size_t piece = 0)
    {
        Socket none;
        SocCGITripServer connection(none, ReceivedBytes{bytes},
                                    std::make_unique<RequestByteBudget>(INT64_MAX, RequestByteBudget::kNotCounted));
        connection.SetLimits(limits);
        if (scanned != nullptr) {
            WireMessageScanner scanner(WireMessageScanner::Shape::kRequest, *scanned);
            const size_t step = piece == 0 ? bytes.size() : piece;
            size_t used = 0;
            while (used < bytes.size() && scanner.GetState() == WireMessageScanner::State::kMore)
                used += scanner.Feed(bytes.data() + used, std::min(step, bytes.size() - used));
            WireRequestLayout layout = scanner.TakeLayout();
            laidOut = layout.usable;
            connection.SetRequestLayout(std::move(layout));
        }
        read = connection.ReceiveRequest(number);
        if (!read)
            return;
        const char* text;
        int32_t length;
        connection.GetRequestBody(text, length);
        body.assign(text, static_cast<size_t>(length));
        for (uint32_t i = 0; i < connection.RequestFields().Count(); ++i) {
            const Attribute& field = connection.RequestFields().AttributeAt(i);
            fields.emplace_back(std::string(field.GetKey()->GetString(), field.GetKey()->GetCharCount()),
                                std::string(field.GetValue()->GetString(), field.GetValue()->GetCharCount()));
        }
        totalRead = connection.TotalRead();
        nextRead = connection.ReadFrameStart(nextCode);
    }
};

void ExpectSameRequest(const ReadFromMemory& laidOut, const ReadFromMemory& streamed, const std::string& where)
{
    ASSERT_EQ(laidOut.read, streamed.read) << where;
    EXPECT_EQ(laidOut.number, streamed.number) << where;
    EXPECT_EQ(laidOut.body, streamed.body) << where;
    EXPECT_EQ(laidOut.fields, streamed.fields) << where;
    EXPECT_EQ(laidOut.totalRead, streamed.totalRead) << where;
    EXPECT_EQ(laidOut.nextRead, streamed.nextRead) << where;
    EXPECT_EQ(laidOut.nextCode, streamed.nextCode) << where;
}

// The server side of one accepted connection, with a plain handle as the
// forwarding program.
class WireConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = testsupport::ListenOnLoopback();
        ASSERT_NE(listener, nullptr);
        peer.Reset(ConnectRaw(testsupport::LocalPort(*listener)));
        ASSERT_GE(peer.Get(), 0);
        ASSERT_TRUE(listener->WaitReadable(10'000'000));
        std::unique_ptr<Socket> accepted(listener->Accept());
        ASSERT_NE(accepted, nullptr);
        conn = std::make_unique<SocCGITripServer>(*accepted);
        ASSERT_FALSE(accepted->IsOpen());  // the connection object owns it now
    }

    // Sends bytes from the peer and closes its side, so that any read past
    // them ends at once.
    void SendAndClose(const std::string& bytes)
    {
        ASSERT_TRUE(SendRaw(peer.Get(), bytes));
        ::shutdown(peer.Get(), SHUT_WR);
    }

    std::unique_ptr<SocServer> listener;
    RawHandle peer;
    std::unique_ptr<SocCGITripServer> conn;
};

// ------------------------------------------------------------- framing

struct WriteCase {
    const char* name;
    std::vector<int> writes;
    std::vector<size_t> chunksBeforeFlush;
    std::vector<size_t> chunksAfterFlush;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WireFramingWriteTest : public WireConnectionTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WireFramingWriteTest, WritesGoOutInTheseChunks)
{
    const WriteCase& c = GetParam();
    std::string written;
    for (size_t i = 0; i < c.writes.size(); ++i) {
        std::string piece = Pattern(static_cast<size_t>(c.writes[i]), static_cast<int>(i));
        ASSERT_TRUE(conn->Write(piece.data(), static_cast<int>(piece.size())));
        written += piece;
    }
    std::string received;
    for (size_t size : c.chunksBeforeFlush) {
        std::string data = ReadChunk(peer.Get());
        EXPECT_EQ(data.size(), size);
        received += data;
    }
    EXPECT_FALSE(HasPendingInput(peer.Get()));  // the rest is still buffered
    ASSERT_TRUE(conn->Flush());
    for (size_t size : c.chunksAfterFlush) {
        std::string data = ReadChunk(peer.Get());
        EXPECT_EQ(data.size(), size);
        received += data;
    }
    EXPECT_EQ(received, written);
    EXPECT_EQ(conn->TotalWritten(), static_cast<int64_t>(written.size()));
    EXPECT_TRUE(conn->IsOk());
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireFramingWriteTest,
    ::testing::Values(WriteCase{"Exactly32767", {32767}, {}, {32767}},
                      WriteCase{"Over32767", {32768}, {32767, 1}, {}},
                      WriteCase{"Twice32767", {65534}, {32767, 32767}, {}},
                      WriteCase{"SmallThenAlmostFull", {10, 32760}, {10}, {32760}},
                      WriteCase{"SmallWritesShareAChunk", {10, 20, 4}, {}, {34}},
                      WriteCase{"SmallThenLarge", {100, 40000}, {100, 32767, 7233}, {}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    std::string header;  // 16 bytes
    bool readable;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class WireFramingHeaderTest : public WireConnectionTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WireFramingHeaderTest, ChecksTheAnnouncedLength)
{
    const HeaderCase& c = GetParam();
    SendAndClose(c.header + "hello");
    char bytes[5];
    EXPECT_EQ(conn->Read(bytes, 5), c.readable);
    if (c.readable) {
        EXPECT_EQ(std::string(bytes, 5), "hello");
    }
}

std::string Header(const std::string& text)
{
    std::string header = text;
    header.resize(16, '\0');
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireFramingHeaderTest,
    ::testing::Values(HeaderCase{"Five", Header("5"), true},
                      HeaderCase{"FillerIgnored", Num(5, '9'), true},
                      HeaderCase{"Zero", Header("0"), false},
                      HeaderCase{"NoDigits", Header("abc"), false},
                      HeaderCase{"AllNul", Header(""), false},
                      HeaderCase{"Over32767", Header("32768"), false},
                      HeaderCase{"Huge", std::string(16, '9'), false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(WireConnectionTest, WireFramingTurnsMustNotMix)
{
    char bytes[8];
    ASSERT_TRUE(conn->Write("abc", 3));
    EXPECT_FALSE(conn->Read(bytes, 1));  // output still buffered
    EXPECT_FALSE(conn->Unread(0));
    ASSERT_TRUE(conn->Flush());
    EXPECT_EQ(ReadChunk(peer.Get()), "abc");

    ASSERT_TRUE(SendRaw(peer.Get(), Chunk("hello")));
    ASSERT_TRUE(conn->Read(bytes, 2));
    EXPECT_FALSE(conn->Write("x", 1));  // part of the chunk unread
    ASSERT_TRUE(conn->Read(bytes, 3));
    EXPECT_EQ(std::string(bytes, 3), "llo");
    EXPECT_TRUE(conn->Write("x", 1));
    ASSERT_TRUE(conn->Flush());
    EXPECT_EQ(ReadChunk(peer.Get()), "x");
}

TEST_F(WireConnectionTest, WireFramingUnreadStaysWithinTheChunk)
{
    SendAndClose(Chunk("abcdef") + Chunk("gh"));
    char bytes[8];
    ASSERT_TRUE(conn->Read(bytes, 4));
    EXPECT_FALSE(conn->Unread(5));
    EXPECT_FALSE(conn->Unread(-1));
    ASSERT_TRUE(conn->Unread(4));
    EXPECT_EQ(conn->TotalRead(), 0);
    ASSERT_TRUE(conn->Read(bytes, 7));  // crosses into the second chunk
    EXPECT_EQ(std::string(bytes, 7), "abcdefg");
    EXPECT_FALSE(conn->Unread(2));  // 'f' went with the first chunk
    ASSERT_TRUE(conn->Read(bytes, 1));  // and nothing changed
    EXPECT_EQ(bytes[0], 'h');
    EXPECT_EQ(conn->TotalRead(), 8);
}

TEST_F(WireConnectionTest, WireFramingFlushWhileReadingDropsTheRestOfTheChunk)
{
    SendAndClose(Chunk("abc") + Chunk("de"));
    char byte;
    ASSERT_TRUE(conn->Read(&byte, 1));
    ASSERT_TRUE(conn->Flush());
    ASSERT_TRUE(conn->Read(&byte, 1));
    EXPECT_EQ(byte, 'd');
}

TEST_F(WireConnectionTest, WireFramingReadOfNothingReceivesNothing)
{
    testsupport::RetryCountScope retries(1);  // a wrong receive would fail, not hang
    char bytes[2];
    EXPECT_TRUE(conn->Read(bytes, 0));
    EXPECT_FALSE(conn->Read(bytes, -1));
    SendAndClose(Chunk("q"));
    ASSERT_TRUE(conn->Read(bytes, 1));
    EXPECT_EQ(bytes[0], 'q');
}

TEST_F(WireConnectionTest, WireFramingFailedSendClearsOk)
{
    conn->Close();
    ASSERT_TRUE(conn->Write("abc", 3));
    EXPECT_FALSE(conn->Flush());
    EXPECT_FALSE(conn->IsOk());
}

// ------------------------------------------------------------ messages

// The field getters in the order of their names.
using Getter = bool (TripServer::*)(const char*&, int32_t&);
const std::vector<std::pair<const char*, Getter>> kGetters = {
    {"QUERY_STRING", &TripServer::GetQueryString},     {"PATH_INFO", &TripServer::GetPathInfo},
    {"PATH_TRANSLATED", &TripServer::GetPathTranslated}, {"REQUEST_METHOD", &TripServer::GetRequestMethod},
    {"REMOTE_HOST", &TripServer::GetRemoteHost},       {"REMOTE_IDENT", &TripServer::GetRemoteIdent},
    {"REMOTE_USER", &TripServer::GetRemoteUser},       {"SERVER_NAME", &TripServer::GetServerName},
    {"SERVER_PORT", &TripServer::GetServerPort},       {"SCRIPT_NAME", &TripServer::GetScriptName},
    {"HTTP_REFERER", &TripServer::GetHttpReferer},     {"HTTP_USER_AGENT", &TripServer::GetHttpUserAgent},
    {"CONTENT_TYPE", &TripServer::GetContentType},     {"CONTENT_LENGTH", &TripServer::GetContentLength},
    {"REMOTE_ADDR", &TripServer::GetRemoteAddr},       {"HTTP_COOKIE", &TripServer::GetHttpCookie},
    {"COMMANDLINE", &TripServer::GetCommandLine},      {"HTTP_FROM", &TripServer::GetHttpFrom},
    {"PLUGIN", &TripServer::GetPluginName}};

TEST_F(WireConnectionTest, WireMessageRequestOfTheExampleIs107Bytes)
{
    // What a writer sends, byte for byte (zero filler, one chunk).
    testsupport::WireClient client;
    client.SetRequestNumber(7);
    client.AddPair("QUERY_STRING", "a=b");
    ASSERT_TRUE(client.Connect(testsupport::LocalPort(*listener)));
    ASSERT_TRUE(client.SendRequest());
    ASSERT_TRUE(listener->WaitReadable(10'000'000));
    std::unique_ptr<Socket> accepted(listener->Accept());
    ASSERT_NE(accepted, nullptr);
    std::string expected = "DRIP" + Num(1, '\0') + Num(7, '\0') + Num(1, '\0') + "0" + Num(2, '\0') +
                           "12" + "QUERY_STRING" + Num(1, '\0') + "3" + "a=b" + "END!";
    ASSERT_EQ(expected.size(), 107u);
    std::string wire(16 + 107, '\0');
    ASSERT_EQ(accepted->ReceiveAll(wire.data(), static_cast<int>(wire.size())), 0);
    EXPECT_EQ(wire, Num(107, '\0') + expected);

    // And what the server reads from it.
    SendAndClose(Chunk(expected));
    uint32_t number = 0;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    EXPECT_EQ(number, 7u);
    const char* text;
    int32_t length;
    ASSERT_TRUE(conn->GetQueryString(text, length));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "a=b");
    ASSERT_TRUE(conn->GetRequestBody(text, length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(conn->TotalRead(), 107);
}

TEST_F(WireConnectionTest, WireMessageBodyAcrossTwoChunksIsReadWhole)
{
    std::string body = Pattern(40000);
    std::string message = RequestMessage(3, body, {{"REQUEST_METHOD", "POST"}});
    const size_t cut = 30000;  // anywhere: a boundary carries no meaning
    SendAndClose(Chunk(message.substr(0, cut)) + Chunk(message.substr(cut)));
    uint32_t number;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    const char* data;
    int32_t length;
    ASSERT_TRUE(conn->GetRequestBody(data, length));
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), body);
    ASSERT_TRUE(conn->GetRequestMethod(data, length));
    EXPECT_STREQ(data, "POST");
}

TEST_F(WireConnectionTest, WireMessageFirstPairOfANameWinsAndValuesStopAtNul)
{
    std::string body("x\0y", 3);
    SendAndClose(Chunk(RequestMessage(1, body,
                                      {{"QUERY_STRING", "first"},
                                       {"query_string", "second"},
                                       {"HTTP_COOKIE", std::string("a\0b", 3)},
                                       {"X_OTHER", "kept"},
                                       {"Plugin", "p"}})));
    uint32_t number;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    const char* text;
    int32_t length;
    ASSERT_TRUE(conn->GetQueryString(text, length));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "first");
    ASSERT_TRUE(conn->GetHttpCookie(text, length));
    EXPECT_EQ(length, 1);
    EXPECT_STREQ(text, "a");
    ASSERT_TRUE(conn->GetPluginName(text, length));
    EXPECT_STREQ(text, "p");
    EXPECT_FALSE(conn->GetPathInfo(text, length));
    EXPECT_EQ(conn->RequestFields().Count(), 4u);
    ASSERT_TRUE(conn->GetRequestBody(text, length));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), body);
}

// The pairs share their read buffers: a short text after a long one, an
// empty one, and one just past the buffer's first size each come back whole.
TEST_F(WireConnectionTest, WireMessagePairsOfEveryLengthComeBackWhole)
{
    const size_t lengths[] = {5, 300, 0, 2000, 1, 255, 256, 257, 70000, 3};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const std::string name = "N" + std::to_string(i) + std::string(lengths[(i + 3) % std::size(lengths)] % 400, 'k');
        std::string value;
        for (size_t n = 0; n < lengths[i]; ++n)
            value += static_cast<char>('a' + (n + i) % 26);
        pairs.emplace_back(name, value);
    }
    const std::string message = RequestMessage(1, "", pairs);
    std::string chunks;
    for (size_t at = 0; at < message.size(); at += 30000)
        chunks += Chunk(message.substr(at, 30000));
    SendAndClose(chunks);
    uint32_t number;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    ASSERT_EQ(conn->RequestFields().Count(), pairs.size());
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        const CText* value = conn->RequestFields().GetValue(pairs[i].first.c_str());
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(std::string(value->GetString(), value->GetCharCount()), pairs[i].second) << i;
    }
}

// A chunk boundary at every place of a request: a field or text whole in
// the first chunk is read where it lies, one cut is read across, and a new
// name in the first chunk must survive its value arriving in the second.
// Only a cut within the four bytes the reader peeks at (a pair's first four
// or the end marker) is refused, by the reader and the scanner alike.
TEST(WireMessageChunkCutTest, EveryCutReadsTheSameRequest)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"QUERY_STRING", "a=b"}, {"HTTP_COOKIE", std::string("c=d\0e", 5)}, {"query_string", "dup"}, {"X", ""}};
    const std::string message = RequestMessage(6, "body", pairs);
    std::vector<size_t> peeks;  // where the reader peeks at four bytes
    size_t at = 4 + 16 + 16 + Bytes("body").size();
    for (const auto& [name, value] : pairs) {
        peeks.push_back(at);
        at += Bytes(name).size() + Bytes(value).size();
    }
    peeks.push_back(at);
    ASSERT_EQ(at + 4, message.size());

    for (size_t cut = 1; cut < message.size(); ++cut) {
        const bool refused = std::any_of(peeks.begin(), peeks.end(), [&](size_t p) { return p < cut && cut < p + 4; });
        const std::string bytes = Chunk(message.substr(0, cut)) + Chunk(message.substr(cut));
        WireMessageScanner scanner(WireMessageScanner::Shape::kRequest, WireLimits{});
        scanner.Feed(bytes.data(), bytes.size());
        EXPECT_EQ(scanner.GetState() == WireMessageScanner::State::kComplete, !refused) << cut;

        Socket none;
        SocCGITripServer connection(none, ReceivedBytes{bytes},
                                    std::make_unique<RequestByteBudget>(INT64_MAX, RequestByteBudget::kNotCounted));
        uint32_t number = 0;
        ASSERT_EQ(connection.ReceiveRequest(number), !refused) << cut;
        if (refused)
            continue;
        EXPECT_EQ(number, 6u) << cut;
        const char* text;
        int32_t length;
        ASSERT_TRUE(connection.GetRequestBody(text, length));
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "body") << cut;
        ASSERT_TRUE(connection.GetQueryString(text, length)) << cut;
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "a=b") << cut;
        ASSERT_TRUE(connection.GetHttpCookie(text, length)) << cut;
        EXPECT_EQ(std::string(text, static_cast<size_t>(length) + 1), std::string("c=d\0", 4)) << cut;
        ASSERT_EQ(connection.RequestFields().Count(), 3u) << cut;
        const CText* empty = connection.RequestFields().GetValue("X");
        ASSERT_NE(empty, nullptr) << cut;
        EXPECT_EQ(empty->GetCharCount(), 0u) << cut;
    }
}

// Whatever lies around the request, the layout's read and the stream's
// agree: the chunk cut anywhere (the layout is used only when no text is
// cut), the next message sent ahead (it is read next, from the bytes after
// the request), bytes after the end marker in its chunk (they stay in the
// stream, where a write then fails), and repeated names and NULs.
TEST(WireMessageChunkCutTest, TheScannersLayoutReadsWhatTheStreamReads)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"QUERY_STRING", "a=b"}, {"HTTP_COOKIE", std::string("c=d\0e", 5)}, {"query_string", "dup"}, {"X", ""}};
    const std::string message = RequestMessage(6, std::string("bo\0dy", 5), pairs);
    const std::string ack = Chunk("DRIP" + Num(4) + Int(0L) + "END!");
    const WireLimits limits;

    std::vector<std::pair<std::string, std::string>> shapes = {
        {"one chunk", Chunk(message)},
        {"an acknowledgement sent ahead", Chunk(message) + ack},
        {"bytes after the end marker", Chunk(message + "DRIP")},
        {"a request sent ahead", Chunk(message) + Chunk(message)},
    };
    for (size_t cut = 1; cut < message.size(); ++cut)
        shapes.emplace_back("cut at " + std::to_string(cut),
                            Chunk(message.substr(0, cut)) + Chunk(message.substr(cut)) + ack);
    for (const auto& [where, bytes] : shapes) {
        const ReadFromMemory streamed(bytes, limits, nullptr);
        for (size_t piece : {size_t{0}, size_t{3}}) {
            const ReadFromMemory laidOut(bytes, limits, &limits, piece);
            ExpectSameRequest(laidOut, streamed, where + " in pieces of " + std::to_string(piece));
        }
    }
    EXPECT_TRUE(ReadFromMemory(Chunk(message) + ack, limits, &limits).laidOut);
    EXPECT_FALSE(ReadFromMemory(Chunk(message + "DRIP"), limits, &limits).laidOut);
}

// The layout notes a bounded number of texts: a request with as many is
// taken from it, one with a pair more is read through the stream, and both
// read as the stream reads them.
TEST(WireMessageChunkCutTest, ARequestWithMoreTextsThanTheLayoutNotesIsReadThroughTheStream)
{
    const size_t mostPairs = (WireRequestLayout::kMostItems - 1) / 2;
    const WireLimits limits;
    for (const size_t count : {mostPairs, mostPairs + 1}) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (size_t i = 0; i < count; ++i)
            pairs.emplace_back("N" + std::to_string(i), "v" + std::to_string(i * 7));
        const std::string bytes = Chunk(RequestMessage(3, "body", pairs));
        const ReadFromMemory streamed(bytes, limits, nullptr);
        const ReadFromMemory laidOut(bytes, limits, &limits);
        ASSERT_TRUE(streamed.read) << count;
        EXPECT_EQ(streamed.fields.size(), count);
        EXPECT_EQ(laidOut.laidOut, count == mostPairs) << count;
        ExpectSameRequest(laidOut, streamed, std::to_string(count) + " pairs");
    }
}

TEST_F(WireConnectionTest, WireMessageRequestWithoutPairs)
{
    SendAndClose(Chunk(RequestMessage(9, "", {})));
    uint32_t number;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    EXPECT_EQ(number, 9u);
    for (const auto& [name, getter] : kGetters) {
        const char* text = nullptr;
        int32_t length = -1;
        EXPECT_FALSE((conn.get()->*getter)(text, length)) << name;
    }
    const char* body;
    int32_t length;
    EXPECT_TRUE(conn->GetRequestBody(body, length));
    EXPECT_EQ(length, 0);
}

TEST_F(WireConnectionTest, WireMessageEveryGetterFindsItsName)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, getter] : kGetters)
        pairs.emplace_back(name, std::string("v-") + name);
    SendAndClose(Chunk(RequestMessage(1, "", pairs)));
    uint32_t number;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    for (const auto& [name, getter] : kGetters) {
        const char* text = nullptr;
        int32_t length = 0;
        ASSERT_TRUE((conn.get()->*getter)(text, length)) << name;
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), std::string("v-") + name);
    }
}

struct RequestCase {
    const char* name;
    std::string bytes;  // sent as they are, then the peer's side is closed
    WireLimits limits;
    bool accepted;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class WireMessageRequestTest : public WireConnectionTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WireMessageRequestTest, ReadsOrRefusesTheRequest)
{
    const RequestCase& c = GetParam();
    conn->SetLimits(c.limits);
    SendAndClose(c.bytes);
    uint32_t number = 0;
    EXPECT_EQ(conn->ReceiveRequest(number), c.accepted);
}

// The accept side's scanner must call a request whole exactly when the
// reader accepts it, however the bytes are cut; the reader then reads it
// from memory alone.
TEST_P(WireMessageRequestTest, TheScannerAgreesAndTheReaderNeedsNoSocket)
{
    const RequestCase& c = GetParam();
    for (size_t piece : {c.bytes.size(), size_t{1}, size_t{7}}) {
        WireMessageScanner scanner(WireMessageScanner::Shape::kRequest, c.limits);
        size_t used = 0;
        while (used < c.bytes.size() && scanner.GetState() == WireMessageScanner::State::kMore)
            used += scanner.Feed(c.bytes.data() + used, std::min(piece, c.bytes.size() - used));
        EXPECT_EQ(scanner.GetState() == WireMessageScanner::State::kComplete, c.accepted) << piece;
    }
    Socket none;
    WireLimits limits = c.limits;
    SocCGITripServer fromMemory(none, ReceivedBytes{c.bytes.substr(0, 5), c.bytes.substr(5)},
                                std::make_unique<RequestByteBudget>(INT64_MAX, limits.pendingBudgetBytes));
    fromMemory.SetLimits(limits);
    uint32_t number = 0;
    EXPECT_EQ(fromMemory.ReceiveRequest(number), c.accepted);
}

// A request the scanner laid out is read from its layout exactly as the
// stream reads it, and refused where the stream refuses it, also when the
// scanner's limits were wider than the connection's (they are taken at
// different times).
TEST_P(WireMessageRequestTest, TheScannersLayoutReadsAndRefusesAsTheStreamDoes)
{
    const RequestCase& c = GetParam();
    WireLimits wide;
    wide.maxBodyBytes = wide.maxValueBytes = INT32_MAX;
    wide.maxPairs = INT32_MAX;
    wide.maxRequestBytes = INT64_MAX / 2;
    const ReadFromMemory streamed(c.bytes, c.limits, nullptr);
    EXPECT_EQ(streamed.read, c.accepted);
    const WireLimits* const scannedWith[] = {&c.limits, &wide};
    for (const WireLimits* scanned : scannedWith) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
            const ReadFromMemory laidOut(c.bytes, c.limits, scanned, piece);
            ExpectSameRequest(laidOut, streamed, std::to_string(piece));
        }
    }
    // Whole in one piece, a request in one chunk is taken from its layout.
    const ReadFromMemory whole(c.bytes, c.limits, &wide);
    if (c.accepted && std::string(c.name).find("NextChunk") == std::string::npos) {
        EXPECT_TRUE(whole.laidOut);
    }
}

WireLimits Limits(int32_t body, int32_t value, int32_t pairs)
{
    WireLimits limits;
    limits.maxBodyBytes = body;
    limits.maxValueBytes = value;
    limits.maxPairs = pairs;
    return limits;
}

WireLimits TotalCap(int64_t bytes)
{
    WireLimits limits;
    limits.maxRequestBytes = bytes;
    return limits;
}

const std::string kHead = "DRIP" + Num(1) + Num(5);
const WireLimits kDefault{};

INSTANTIATE_TEST_SUITE_P(
    Wire, WireMessageRequestTest,
    ::testing::Values(
        RequestCase{"Plain", Chunk(RequestMessage(5, "b", {{"A", "1"}})), kDefault, true},
        RequestCase{"WrongStartMarker", Chunk("DRIX" + Num(1) + Num(5) + Bytes("") + "END!"), kDefault, false},
        RequestCase{"WrongEndMarker", Chunk(kHead + Bytes("") + "END?"), kDefault, false},
        RequestCase{"NotARequest", Chunk("DRIP" + Num(4) + Num(5) + Bytes("") + "END!"), kDefault, false},
        RequestCase{"CodeWithoutDigits", Chunk("DRIP" + std::string(16, 'z') + Num(5) + Bytes("") + "END!"),
                    kDefault, false},
        RequestCase{"IntegerTextTooLong", Chunk(kHead + Num(32) + std::string(32, '1') + "END!"), kDefault, false},
        RequestCase{"IntegerTextNotANumber", Chunk(kHead + Int(std::string("abc")) + "END!"), kDefault, false},
        RequestCase{"IntegerTextEmpty", Chunk(kHead + Num(0) + "END!"), kDefault, false},
        RequestCase{"IntegerOutOfRange", Chunk(kHead + Int(std::string("2147483648")) + "END!"), kDefault, false},
        RequestCase{"NegativeLengthIsEmpty", Chunk(kHead + Int(-5) + "END!"), kDefault, true},
        RequestCase{"PairWithoutValue", Chunk(kHead + Bytes("") + Bytes("A") + "END!"), kDefault, false},
        RequestCase{"TruncatedBody", Chunk(kHead + Int(100) + "short"), kDefault, false},
        RequestCase{"EndMarkerSplitAcrossChunks", Chunk(kHead + Bytes("") + "EN") + Chunk("D!"), kDefault, false},
        RequestCase{"HugeAnnouncedBody", Chunk(kHead + Int(2147483647L) + "few bytes"), kDefault, false},
        RequestCase{"BodyAtItsLimit", Chunk(RequestMessage(5, "12345678", {})), Limits(8, 8, 8), true},
        RequestCase{"BodyOverItsLimit", Chunk(RequestMessage(5, "123456789", {})), Limits(8, 8, 8), false},
        RequestCase{"ValueAtItsLimit", Chunk(RequestMessage(5, "", {{"N", "12345678"}})), Limits(8, 8, 8), true},
        RequestCase{"ValueOverItsLimit", Chunk(RequestMessage(5, "", {{"N", "123456789"}})), Limits(8, 8, 8), false},
        RequestCase{"NameOverItsLimit", Chunk(RequestMessage(5, "", {{"NAME_TOO_LONG", "v"}})), Limits(8, 8, 8), false},
        RequestCase{"PairsAtTheirLimit", Chunk(RequestMessage(5, "", {{"A", "1"}, {"B", "2"}})), Limits(8, 8, 2), true},
        // Body, names and values together: 4 + 2 + 2 bytes.
        RequestCase{"RequestAtItsTotalCap", Chunk(RequestMessage(5, "1234", {{"AB", "CD"}})), TotalCap(8), true},
        RequestCase{"RequestOverItsTotalCap", Chunk(RequestMessage(5, "1234", {{"AB", "CD"}})), TotalCap(7), false},
        RequestCase{"PairsOverTheirLimit", Chunk(RequestMessage(5, "", {{"A", "1"}, {"B", "2"}, {"A", "3"}})),
                    Limits(8, 8, 2), false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The same refusals and acceptances where the item is followed by enough
// bytes for the scanner to take its lengths and payload in one step.
const std::string kTail = Bytes("TAIL_NAME") + Bytes(std::string(40, 't'));

INSTANTIATE_TEST_SUITE_P(
    WireInPlace, WireMessageRequestTest,
    ::testing::Values(
        RequestCase{"LengthFieldWithoutDigits", Chunk(kHead + std::string(16, 'z') + kTail + "END!"), kDefault, false},
        RequestCase{"LengthFieldZero", Chunk(kHead + Num(0) + kTail + "END!"), kDefault, false},
        RequestCase{"LengthTextNotANumber", Chunk(kHead + Int(std::string("abc")) + kTail + "END!"), kDefault, false},
        RequestCase{"LengthTextOutOfRange", Chunk(kHead + Int(std::string("2147483648")) + kTail + "END!"), kDefault,
                    false},
        RequestCase{"NegativeLengthThenPairs", Chunk(kHead + Int(-5) + kTail + "END!"), kDefault, true},
        RequestCase{"BodyOverItsLimit", Chunk(kHead + Bytes("123456789") + kTail + "END!"), Limits(8, 64, 8), false},
        RequestCase{"ValueOverItsLimit", Chunk(kHead + Bytes("") + Bytes("N") + Bytes("123456789") + kTail + "END!"),
                    Limits(64, 8, 8), false},
        RequestCase{"RequestOverItsTotalCap", Chunk(kHead + Bytes("1234") + kTail + "END!"), TotalCap(52), false},
        RequestCase{"RequestAtItsTotalCap", Chunk(kHead + Bytes("1234") + kTail + "END!"), TotalCap(53), true},
        RequestCase{"PayloadRunsIntoTheNextChunk",
                    Chunk(kHead + Int(100) + std::string(30, 'b')) + Chunk(std::string(70, 'b') + kTail + "END!"),
                    kDefault, true}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The two number parsers at their refusal points: blanks and a sign before
// the digits or none, leading zeros that keep a long text a small value, and
// long runs of digits, which must be refused rather than wrap.
struct NumberTextCase {
    const char* name;
    std::string text;
    bool parses;
    int64_t value;
};

class WireNumberTextTest : public ::testing::TestWithParam<NumberTextCase> {};

TEST_P(WireNumberTextTest, ParsesAsUnsigned)
{
    const NumberTextCase& c = GetParam();
    uint32_t value = 7;
    const bool expected = c.parses && c.value >= 0 && c.value <= UINT32_MAX && c.text[0] != '+' && c.text[0] != '-';
    ASSERT_EQ(wire::ParseUnsigned(c.text.data(), c.text.size(), value), expected);
    if (expected) {
        EXPECT_EQ(value, static_cast<uint32_t>(c.value));
    }
}

TEST_P(WireNumberTextTest, ParsesAsSignedWithinInt32)
{
    const NumberTextCase& c = GetParam();
    int64_t value = 7;
    const bool expected = c.parses && c.value >= INT32_MIN && c.value <= INT32_MAX;
    ASSERT_EQ(wire::ParseSigned(c.text.data(), c.text.size(), INT32_MIN, INT32_MAX, value), expected);
    if (expected) {
        EXPECT_EQ(value, c.value);
    }
}

// parses/value: whether the text is a number at all and its value, which
// each test holds against its own bounds; INT64_MAX stands for any value
// past them all.
INSTANTIATE_TEST_SUITE_P(
    Wire, WireNumberTextTest,
    ::testing::Values(
        NumberTextCase{"Empty", "", false, 0}, NumberTextCase{"OnlyBlanks", " \t\n", false, 0},
        NumberTextCase{"NulFirst", std::string("\0" "5", 2), false, 0},
        NumberTextCase{"Digit", "5", true, 5}, NumberTextCase{"StopsAtNul", std::string("12\0" "34", 5), true, 12},
        NumberTextCase{"StopsAtLetter", "12a4", true, 12},
        NumberTextCase{"BlanksFirst", " \t\v\f\r\n42", true, 42}, NumberTextCase{"SignWithoutDigits", "-", false, 0},
        NumberTextCase{"BlankAfterSign", "- 5", false, 0}, NumberTextCase{"Plus", "+17", true, 17},
        NumberTextCase{"BlanksThenMinus", "  -17", true, -17},
        NumberTextCase{"Int32Max", "2147483647", true, 2147483647},
        NumberTextCase{"OverInt32Max", "2147483648", true, 2147483648},
        NumberTextCase{"Int32Min", "-2147483648", true, -2147483648LL},
        NumberTextCase{"UnderInt32Min", "-2147483649", true, -2147483649LL},
        NumberTextCase{"Uint32Max", "4294967295", true, 4294967295LL},
        NumberTextCase{"OverUint32Max", "4294967296", true, 4294967296LL},
        NumberTextCase{"ZeroesIn16Bytes", std::string(15, '0') + "9", true, 9},
        NumberTextCase{"ZeroesIn18Digits", std::string(8, '0') + "2147483647", true, 2147483647},
        NumberTextCase{"ZeroesIn19Digits", std::string(9, '0') + "4294967295", true, 4294967295LL},
        NumberTextCase{"ZeroesIn20Digits", std::string(10, '0') + "4294967295", true, 4294967295LL},
        NumberTextCase{"ZeroesIn31Digits", std::string(21, '0') + "2147483647", true, 2147483647},
        NumberTextCase{"MinusAndZeroesIn31Digits", "-" + std::string(20, '0') + "2147483648", true, -2147483648LL},
        NumberTextCase{"EighteenNines", std::string(18, '9'), true, 999999999999999999LL},
        NumberTextCase{"NineteenNines", std::string(19, '9'), true, INT64_MAX},
        NumberTextCase{"ThirtyOneNines", std::string(31, '9'), true, INT64_MAX},
        NumberTextCase{"NinesAfterBlanks", "   " + std::string(28, '9'), true, INT64_MAX}),
    [](const ::testing::TestParamInfo<NumberTextCase>& info) { return std::string(info.param.name); });

TEST_F(WireConnectionTest, WireMessageBadMarkerClearsOk)
{
    SendAndClose(Chunk("DRAP" + Num(1)));
    uint32_t number;
    EXPECT_FALSE(conn->ReceiveRequest(number));
    EXPECT_FALSE(conn->IsOk());
}

TEST_F(WireConnectionTest, WireMessageEndAndOutputBytes)
{
    ASSERT_TRUE(conn->SendEnd());
    EXPECT_EQ(ReceiveRaw(peer.Get(), 40), Num(24, '\0') + "DRIP" + Num(7, '\0') + "END!");

    // Output, then an acknowledgement with any code.
    std::thread server([&] { EXPECT_TRUE(conn->SendOutput("<p>hi</p>", 9)); });
    std::string expected = "DRIP" + Num(4, '\0') + Num(1, '\0') + "9" + "<p>hi</p>" + "END!";
    EXPECT_EQ(ReceiveRaw(peer.Get(), 16 + expected.size()), Num(expected.size(), '\0') + expected);
    ASSERT_TRUE(SendRaw(peer.Get(), Chunk("DRIP" + Num(99) + Int(0L) + "END!")));
    server.join();
}

TEST_F(WireConnectionTest, WireMessageMalformedAcknowledgementFailsTheOutput)
{
    std::thread server([&] { EXPECT_FALSE(conn->SendOutput("x", 1)); });
    EXPECT_FALSE(ReadChunk(peer.Get()).empty());
    SendAndClose(Chunk("DRIP" + Num(4) + Int(0L) + "END."));
    server.join();
}

struct FileReplyCase {
    const char* name;
    std::string reply;
    bool found;
    std::string content;
};
void PrintTo(const FileReplyCase& c, std::ostream* os) { *os << c.name; }

class WireMessageFileTest : public WireConnectionTest, public ::testing::WithParamInterface<FileReplyCase> {};

TEST_P(WireMessageFileTest, AsksForTheFileAndReadsTheReply)
{
    const FileReplyCase& c = GetParam();
    std::unique_ptr<char[]> data;
    int32_t length = -1;
    bool result = false;
    std::thread server([&] { result = conn->RequestClientFile("/docs/a.htx", data, length); });
    std::string expected = "DRIP" + Num(2, '\0') + Num(2, '\0') + "11" + "/docs/a.htx" + "END!";
    EXPECT_EQ(ReceiveRaw(peer.Get(), 16 + expected.size()), Num(expected.size(), '\0') + expected);
    SendAndClose(Chunk(c.reply));
    server.join();
    EXPECT_EQ(result, c.found);
    if (c.found) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data.get(), static_cast<size_t>(length)), c.content);
        EXPECT_EQ(data[static_cast<size_t>(length)], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, WireMessageFileTest,
    ::testing::Values(
        FileReplyCase{"Found", "DRIP" + Num(3) + Int(1L) + Bytes(std::string("ab\0c", 4)) + "END!", true,
                      std::string("ab\0c", 4)},
        FileReplyCase{"FoundEmpty", "DRIP" + Num(3) + Int(1L) + Bytes("") + "END!", true, ""},
        FileReplyCase{"NotFound", "DRIP" + Num(3) + Int(0L) + "END!", false, ""},
        FileReplyCase{"WrongCode", "DRIP" + Num(6) + Int(1L) + Bytes("abc") + "END!", false, ""},
        FileReplyCase{"NoEndMarker", "DRIP" + Num(3) + Int(1L) + Bytes("abc") + "DRIP", false, ""}),
    [](const ::testing::TestParamInfo<FileReplyCase>& info) { return std::string(info.param.name); });

TEST_F(WireConnectionTest, WireMessageCode5WantsAFlag)
{
    for (const auto& [reply, expected] :
         std::vector<std::pair<std::string, bool>>{{"DRIP" + Num(6) + Int(1L) + "END!", true},
                                                   {"DRIP" + Num(6) + Int(0L) + "END!", false},
                                                   {"DRIP" + Num(3) + Int(1L) + "END!", false}}) {
        bool result = !expected;
        std::thread server([&] { result = conn->SendCode5Request("question"); });
        std::string message = ReadChunk(peer.Get());
        EXPECT_EQ(message, "DRIP" + Num(5, '\0') + Num(1, '\0') + "8" + "question" + "END!");
        ASSERT_TRUE(SendRaw(peer.Get(), Chunk(reply)));
        server.join();
        EXPECT_EQ(result, expected) << reply;
    }
}

TEST_F(WireConnectionTest, WireMessageOutputGivesTheGlobalLockUpWhileWaiting)
{
    std::atomic<bool> done{false};
    std::thread server([&] {
        // Held twice, as nested work does: the exchange gives up both holds
        // and takes both back.
        AcquireGlobalLock();
        AcquireGlobalLock();
        EXPECT_TRUE(conn->SendOutput("x", 1));
        EXPECT_EQ(GetGlobalLock().HoldCount(), 2u);
        done = true;
        ReleaseGlobalLock();
        ReleaseGlobalLock();
    });
    // The output has arrived, so the server waits for the acknowledgement;
    // the lock must be free meanwhile.
    EXPECT_FALSE(ReadChunk(peer.Get()).empty());
    AcquireGlobalLock();
    EXPECT_FALSE(done.load());
    ReleaseGlobalLock();
    ASSERT_TRUE(SendRaw(peer.Get(), Chunk("DRIP" + Num(4) + Int(0L) + "END!")));
    server.join();
    EXPECT_TRUE(done.load());
}

TEST_F(WireConnectionTest, WireMessageBytesSentAheadWaitForTheirTurn)
{
    // The peer sends the request and the acknowledgement of the output to
    // come in one go; reading the request must keep the acknowledgement.
    const std::string ack = Chunk("DRIP" + Num(4) + Int(0L) + "END!");
    ASSERT_TRUE(SendRaw(peer.Get(), Chunk(RequestMessage(3, "body", {{"A", "1"}})) + ack + ack));
    uint32_t number = 0;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    EXPECT_EQ(number, 3u);
    EXPECT_TRUE(conn->SendOutput("x", 1));
    EXPECT_EQ(ReadChunk(peer.Get()).substr(0, 4), "DRIP");
    EXPECT_TRUE(conn->SendOutput("y", 1));
}

// An answer whose output went out, up to the end message, with the peer's
// first bytes of the acknowledgement already here.
class WireAnswerEndTest : public WireConnectionTest {
protected:
    const std::string ack = Chunk("DRIP" + Num(4) + Int(0L) + "END!");
    const std::string end = Chunk("DRIP" + Num(7, '\0') + "END!", '\0');

    // The peer's request, read.
    void ReceiveTheRequest()
    {
        ASSERT_TRUE(SendRaw(peer.Get(), Chunk(RequestMessage(3, "", {{"A", "1"}}))));
        uint32_t number = 0;
        ASSERT_TRUE(conn->ReceiveRequest(number));
    }

    void AnswerUpToTheEnd(const std::shared_ptr<AnswerInbox>& inbox, const std::string& firstBytes)
    {
        ASSERT_NO_FATAL_FAILURE(ReceiveTheRequest());
        conn->SetAnswerInbox(inbox);
        ASSERT_TRUE(conn->SendOutput("x", 1));
        ASSERT_EQ(ReadChunk(peer.Get()).substr(0, 4), "DRIP");
        ASSERT_TRUE(SendRaw(peer.Get(), firstBytes));
    }
};

// The worker receives what came of the acknowledgement once; when it is
// not whole, those bytes go with the tail to the accept side's reader,
// which reads them before the connection's (the reader then finds the rest
// of one cut short, or drops a malformed one), and the tail wakes the
// reader at once, as no bytes wait in the socket any more.
TEST_F(WireAnswerEndTest, AnAcknowledgementNotWholeGoesWithTheTail)
{
    const std::string malformed = Chunk("DRIX" + Num(4) + Int(0L) + "END!");
    for (const std::string& first : {ack.substr(0, 20), malformed}) {
        SetUp();
        auto inbox = std::make_shared<AnswerInbox>();
        AnswerUpToTheEnd(inbox, first);
        ASSERT_TRUE(conn->SendEnd());
        EXPECT_FALSE(conn->IsOpen());
        std::vector<AnswerTail> tails = inbox->TakeAll();
        ASSERT_EQ(tails.size(), 1u);
        RawHandle handed(tails[0].handle);
        EXPECT_EQ(tails[0].watched, 0u);
        EXPECT_TRUE(tails[0].awaitAck);
        EXPECT_EQ(tails[0].acknowledged, first);
        EXPECT_EQ(tails[0].after, end);
        EXPECT_FALSE(HasPendingInput(handed.Get()));
    }
}

// With the acknowledgement there already and a work slot free, the worker
// reads it and sends the end itself, unless no other worker waits for a
// request: a request that came then would wait for this peer, so the end
// goes to the reader, the acknowledgement left in the socket for it.
TEST_F(WireAnswerEndTest, TheWorkerFinishesTheAnswerOnlyWhileAnotherWorkerWaits)
{
    struct Case {
        bool counted;
        uint32_t waiting;
        bool handedOver;
    };
    for (const Case c : {Case{false, 0, false}, Case{true, 1, false}, Case{true, 0, true}}) {
        SetUp();
        ASSERT_TRUE(GetWorkSlots().HasFreeSlot());
        const std::atomic<uint32_t> waiting{c.waiting};
        conn->SetWaitingWorkers(c.counted ? &waiting : nullptr);
        auto inbox = std::make_shared<AnswerInbox>();
        AnswerUpToTheEnd(inbox, ack);
        ASSERT_TRUE(conn->SendEnd());
        std::vector<AnswerTail> tails = inbox->TakeAll();
        if (c.handedOver) {
            ASSERT_EQ(tails.size(), 1u);
            RawHandle handed(tails[0].handle);
            EXPECT_TRUE(tails[0].awaitAck);
            EXPECT_EQ(tails[0].acknowledged, "");
            EXPECT_EQ(tails[0].after, end);
            EXPECT_TRUE(HasPendingInput(handed.Get()));
            EXPECT_FALSE(HasPendingInput(peer.Get()));
        } else {
            EXPECT_TRUE(tails.empty());
            EXPECT_EQ(ReceiveRaw(peer.Get(), end.size()), end);
        }
    }
}

// An inbox that refuses the tail leaves the answer to the worker, which
// reads the acknowledgement's first bytes from memory, then its rest.
TEST_F(WireAnswerEndTest, AnAcknowledgementInTwoPiecesIsReadWholeWhenTheInboxRefuses)
{
    auto inbox = std::make_shared<AnswerInbox>();
    inbox->Close();
    AnswerUpToTheEnd(inbox, ack.substr(0, 20));
    const int handle = conn->Handle();
    bool sent = false;
    std::thread worker([&] { sent = conn->SendEnd(); });
    // The rest is sent once the worker has taken the first piece.
    const int64_t giveUp = platform::MonotonicMilliseconds() + 10'000;
    int waiting = 1;
    while (waiting > 0 && platform::MonotonicMilliseconds() < giveUp) {
        ::ioctl(handle, FIONREAD, &waiting);
        std::this_thread::yield();
    }
    EXPECT_EQ(waiting, 0);
    ASSERT_TRUE(SendRaw(peer.Get(), ack.substr(20)));
    worker.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ReceiveRaw(peer.Get(), end.size()), end);
}

// An answer's last output goes out from the worker, except while every work
// slot is taken and the reader has room: then the worker sends nothing and
// the whole answer, output and end, goes to the reader; but never a large
// one. Either way the peer is to get the same bytes.
TEST_F(WireAnswerEndTest, TheLastOutputGoesWholeToAReaderWithRoomWhileEverySlotIsTaken)
{
    struct Case {
        bool readerRoom;
        bool slotsTaken;
        size_t size;
        bool handedWhole;
    };
    const size_t most = SocCGITripServer::kMostLeftToReader;
    std::string output;  // the output message of most bytes as the worker sent it
    for (const Case c : {Case{false, true, most, false}, Case{true, false, most, false},
                         Case{true, true, most + 1, false}, Case{true, true, most, true}}) {
        SetUp();
        ASSERT_NO_FATAL_FAILURE(ReceiveTheRequest());
        auto inbox = std::make_shared<AnswerInbox>();
        inbox->NoteReaderRoom(c.readerRoom);
        conn->SetAnswerInbox(inbox);
        WorkSlots& slots = GetWorkSlots();
        const uint32_t taken = c.slotsTaken ? slots.GetLimit() : 0;
        for (uint32_t i = 0; i < taken; ++i)
            slots.Take();
        const std::string page = Pattern(c.size);
        const bool sent = conn->SendLastOutput(page.data(), static_cast<int32_t>(page.size()));
        for (uint32_t i = 0; i < taken; ++i)
            slots.Give();
        EXPECT_TRUE(sent);
        // The peer acknowledges nothing, so the end goes to the reader always.
        std::vector<AnswerTail> tails = inbox->TakeAll();
        ASSERT_EQ(tails.size(), 1u);
        RawHandle handed(tails[0].handle);
        EXPECT_TRUE(tails[0].awaitAck);
        EXPECT_EQ(tails[0].after, end);
        if (c.handedWhole) {
            EXPECT_FALSE(HasPendingInput(peer.Get()));
            ASSERT_FALSE(output.empty());
            EXPECT_EQ(tails[0].send, output);
        } else if (c.size == most) {
            // What the socket did not take is left to the reader.
            std::string received;
            int available = 0;
            while (::ioctl(peer.Get(), FIONREAD, &available) == 0 && available > 0)
                received += ReceiveRaw(peer.Get(), static_cast<size_t>(available));
            EXPECT_FALSE(received.empty());
            output = received + tails[0].send;
            EXPECT_NE(output.find(page.substr(0, 64)), std::string::npos);
        } else {
            EXPECT_TRUE(HasPendingInput(peer.Get()));
        }
    }
}

// A large output to a peer that takes little at a time: each chunk's header
// and bytes go out together, and where the socket stops taking them the
// rest follows in order, so the peer reads the message whole.
TEST_F(WireAnswerEndTest, AnOutputTheSocketCutsShortReachesThePeerWhole)
{
    ASSERT_NO_FATAL_FAILURE(ReceiveTheRequest());
    const int small = 4096;
    ::setsockopt(conn->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto inbox = std::make_shared<AnswerInbox>();
    inbox->Close();  // the worker finishes the answer itself
    conn->SetAnswerInbox(inbox);
    const std::string page = Pattern(200'000, 7);
    ASSERT_TRUE(conn->SendOutput(page.data(), static_cast<int32_t>(page.size())));
    bool ended = false;
    std::thread worker([&] { ended = conn->SendEnd(); });
    // "DRIP", the code, the length's field and digits, the bytes, "END!".
    const std::string head = "DRIP" + Num(4, '\0');
    const size_t whole = head.size() + 16 + 6 + page.size() + 4;
    std::string message;
    while (message.size() < whole) {
        const std::string data = ReadChunk(peer.Get());
        if (data.empty())
            break;
        message += data;
    }
    EXPECT_EQ(message.size(), whole);
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.find(page), whole - 4 - page.size());
    EXPECT_EQ(message.substr(message.size() - std::min<size_t>(4, message.size())), "END!");
    ASSERT_TRUE(SendRaw(peer.Get(), ack));
    EXPECT_EQ(ReceiveRaw(peer.Get(), end.size()), end);
    worker.join();
    EXPECT_TRUE(ended);
}

// A clock that moves one second each time it is read: every wait of a
// receive advances it, whatever the real time taken.
std::atomic<int64_t> g_steppingReadings{0};
int64_t SteppingClock() { return 1'000'000 + 1000 * g_steppingReadings.fetch_add(1); }

TEST_F(WireConnectionTest, WireMessageTricklingPeerIsDroppedAtTheReadDeadline)
{
    testsupport::RetryCountScope retries(0);  // no limit: only the deadline ends the read
    WireLimits limits;
    limits.readTimeoutMilliseconds = 5000;
    conn->SetLimits(limits);
    g_steppingReadings = 0;
    platform::SetClockSource(&SteppingClock);

    std::atomic<bool> finished{false};
    bool received = true;
    std::thread server([&] {
        uint32_t number = 0;
        received = conn->ReceiveRequest(number);
        finished = true;
    });
    // The peer sends one more byte each time the server has waited, so the
    // read never stalls yet never completes in time.
    const std::string request = Chunk(RequestMessage(1, std::string(1000, 'b'), {}));
    size_t sent = 0;
    while (!finished && sent < request.size()) {
        const int64_t seen = g_steppingReadings.load();
        ASSERT_TRUE(SendRaw(peer.Get(), request.substr(sent, 1)));
        ++sent;
        while (!finished && g_steppingReadings.load() == seen)
            std::this_thread::yield();
    }
    server.join();
    platform::SetClockSource(nullptr);
    EXPECT_FALSE(received);
    EXPECT_LT(sent, 20u);  // about five waits of a second each
}

TEST_F(WireConnectionTest, WireMessageAnswerWaitsShareOneAllowance)
{
    testsupport::RetryCountScope retries(0);  // no limit: only the allowance ends the waits
    WireLimits limits;
    limits.writeTimeoutMilliseconds = 5000;
    conn->SetLimits(limits);
    ASSERT_TRUE(SendRaw(peer.Get(), Chunk(RequestMessage(1, "", {}))));
    uint32_t number = 0;
    ASSERT_TRUE(conn->ReceiveRequest(number));
    g_steppingReadings = 0;
    platform::SetClockSource(&SteppingClock);

    // The acknowledgement comes a byte per wait: each wait is short, yet
    // together they pass the allowance.
    std::atomic<bool> finished{false};
    bool sent = true;
    std::thread server([&] {
        sent = conn->SendOutput("x", 1);
        finished = true;
    });
    EXPECT_EQ(ReadChunk(peer.Get()).substr(0, 4), "DRIP");
    const std::string ack = Chunk("DRIP" + Num(4) + Int(0L) + "END!");
    size_t given = 0;
    while (!finished && given < ack.size()) {
        const int64_t seen = g_steppingReadings.load();
        ASSERT_TRUE(SendRaw(peer.Get(), ack.substr(given, 1)));
        ++given;
        while (!finished && g_steppingReadings.load() == seen)
            std::this_thread::yield();
    }
    server.join();
    platform::SetClockSource(nullptr);
    EXPECT_FALSE(sent);
    EXPECT_LT(given, 20u);  // about five waits of a second each
}

TEST_F(WireConnectionTest, WireMessageProcessBudgetRefusesARequestWhileOthersAreRead)
{
    WireLimits limits;
    limits.pendingBudgetBytes = 1500;
    SetWireLimits(limits);
    // A second connection, made with the same limits.
    RawHandle secondPeer(ConnectRaw(testsupport::LocalPort(*listener)));
    ASSERT_TRUE(listener->WaitReadable(10'000'000));
    std::unique_ptr<Socket> accepted(listener->Accept());
    ASSERT_NE(accepted, nullptr);
    SocCGITripServer second(*accepted);
    conn->SetLimits(limits);
    SetWireLimits(WireLimits{});

    // The first request announces 1000 bytes of body and sends the first
    // chunk of it.
    const std::string first = RequestMessage(1, std::string(1000, 'a'), {});
    ASSERT_TRUE(SendRaw(peer.Get(), Chunk(first.substr(0, 600))));
    bool firstReceived = false;
    std::thread reader([&] {
        uint32_t number = 0;
        firstReceived = conn->ReceiveRequest(number);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PendingRequestBytes() != 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(PendingRequestBytes(), 1000);

    // 600 more would pass the budget: refused as a bad connection.
    ASSERT_TRUE(SendRaw(secondPeer.Get(), Chunk(RequestMessage(2, std::string(600, 'b'), {}))));
    uint32_t number = 0;
    EXPECT_FALSE(second.ReceiveRequest(number));
    EXPECT_EQ(PendingRequestBytes(), 1000);

    ASSERT_TRUE(SendRaw(peer.Get(), Chunk(first.substr(600))));
    reader.join();
    EXPECT_TRUE(firstReceived);
    EXPECT_EQ(PendingRequestBytes(), 0);
}

TEST(RequestByteBudgetTest, ARefusedRequestGivesItsBytesBackWithTheRefusal)
{
    // Two accept threads may each find the budget full at the same moment;
    // the first refusal must free its bytes before the second is decided,
    // or both requests are lost where one would do.
    ASSERT_EQ(PendingRequestBytes(), 0);
    {
        RequestByteBudget first(INT64_MAX, 1000);
        RequestByteBudget second(INT64_MAX, 1000);
        ASSERT_TRUE(first.Take(600));
        ASSERT_TRUE(second.Take(300));
        EXPECT_FALSE(first.Take(200));
        EXPECT_EQ(first.Taken(), 0);
        EXPECT_EQ(PendingRequestBytes(), 300);
        EXPECT_TRUE(second.Take(600));
        EXPECT_EQ(PendingRequestBytes(), 900);
        // The request's own cap refuses without touching the process count.
        RequestByteBudget capped(50, 1000);
        ASSERT_TRUE(capped.Take(40));
        EXPECT_FALSE(capped.Take(20));
        EXPECT_EQ(PendingRequestBytes(), 940);
    }
    EXPECT_EQ(PendingRequestBytes(), 0);
}

// A tail of handle alone posted to inbox.
bool PostTail(AnswerInbox& inbox, int handle)
{
    AnswerTail tail;
    tail.handle = handle;
    return inbox.Post(tail);
}

// The handles of tails, in order.
std::vector<int> Handles(const std::vector<AnswerTail>& tails)
{
    std::vector<int> out;
    for (const AnswerTail& tail : tails)
        out.push_back(tail.handle);
    return out;
}

TEST(AnswerInboxTest, ListsPassedToEachTakeGiveEveryPostOnce)
{
    // The reader passes the same two lists to every take, still holding
    // what the last take gave it: that must neither come again nor stay.
    AnswerInbox inbox;
    std::vector<AnswerTail> tails;
    std::vector<ArrivingConnection> arrivals;
    ASSERT_TRUE(PostTail(inbox, -2));
    ASSERT_TRUE(PostTail(inbox, -3));
    inbox.TakeWaiting(tails, arrivals);
    EXPECT_EQ(Handles(tails), (std::vector<int>{-2, -3}));
    ASSERT_TRUE(PostTail(inbox, -4));
    inbox.TakeWaiting(tails, arrivals);
    EXPECT_EQ(Handles(tails), (std::vector<int>{-4}));
    inbox.TakeWaiting(tails, arrivals);
    EXPECT_TRUE(tails.empty());
    EXPECT_TRUE(arrivals.empty());
    EXPECT_TRUE(inbox.TakeAll().empty());
}

TEST(AnswerInboxTest, ATailPostedAfterATakeAlwaysWakesTheReader)
{
    // Only a post into an empty inbox writes the wake-up; one lost on the
    // way leaves an answer unfinished until its peer gives up.
    AnswerInbox inbox;
    ASSERT_GE(inbox.WakeHandle(), 0);
    auto awake = [&] { return HasPendingInput(inbox.WakeHandle()); };
    EXPECT_FALSE(awake());
    ASSERT_TRUE(PostTail(inbox, -2));
    ASSERT_TRUE(PostTail(inbox, -3));
    EXPECT_TRUE(awake());
    EXPECT_EQ(Handles(inbox.TakeAll()), (std::vector<int>{-2, -3}));
    EXPECT_FALSE(awake());
    ASSERT_TRUE(PostTail(inbox, -4));
    EXPECT_TRUE(awake());
    EXPECT_EQ(Handles(inbox.TakeAll()), (std::vector<int>{-4}));
    inbox.Close();
    AnswerTail refused;
    refused.handle = -5;
    EXPECT_FALSE(inbox.Post(refused));
    EXPECT_EQ(refused.handle, -5);
    EXPECT_FALSE(awake());
}

// ------------------------------------------------- server and client

// Accepts connections from allowed hosts on a loopback port and hands each
// request to the handler; refused connections are closed without a word.
class TestWireServer {
public:
    using Handler = std::function<void(SocCGITripServer&)>;

    TestWireServer(const char* validHosts, Handler handler) : handler_(std::move(handler))
    {
        listener_ = testsupport::ListenOnLoopback();
        if (!listener_)
            return;
        listener_->SetValidHosts(validHosts);
        port_ = testsupport::LocalPort(*listener_);
        thread_ = std::thread([this] { Loop(); });
    }
    ~TestWireServer()
    {
        stop_ = true;
        if (listener_)
            listener_->Close();
        if (thread_.joinable())
            thread_.join();
    }

    int Port() const { return port_; }
    int Served() const { return served_.load(); }
    int Refused() const { return refused_.load(); }

private:
    void Loop()
    {
        while (!stop_) {
            if (!listener_->WaitReadable(-1))
                continue;
            std::unique_ptr<Socket> accepted(listener_->Accept());
            if (!accepted || stop_)
                continue;
            if (!listener_->IsValidHost(accepted->PeerAddressText().GetString())) {
                ++refused_;
                continue;  // closed as the socket goes
            }
            SocCGITripServer connection(*accepted);
            accepted.reset();
            handler_(connection);
            ++served_;
        }
    }

    Handler handler_;
    std::unique_ptr<SocServer> listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::atomic<int> refused_{0};
    std::thread thread_;
};

TEST(WireServerTest, ServesARequestWithFileOutputAndEnd)
{
    const std::string body = Pattern(40000, 5);
    const std::string big = Pattern(70000, 9);
    TestWireServer server("127.0.0.1", [&](SocCGITripServer& c) {
        uint32_t number = 0;
        ASSERT_TRUE(c.ReceiveRequest(number));
        EXPECT_EQ(number, 42u);
        const char* text;
        int32_t length;
        ASSERT_TRUE(c.GetRequestBody(text, length));
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), body);
        ASSERT_TRUE(c.GetQueryString(text, length));
        std::string query(text, static_cast<size_t>(length));

        std::unique_ptr<char[]> file;
        EXPECT_FALSE(c.RequestClientFile("/missing.htx", file, length));
        ASSERT_TRUE(c.RequestClientFile("/inc.htx", file, length));
        std::string included(file.get(), static_cast<size_t>(length));

        std::string head = "Content-Type: text/html\n\n";
        ASSERT_TRUE(c.SendOutput(head.data(), static_cast<int32_t>(head.size())));
        std::string page = query + "|" + included + "|" + big;
        ASSERT_TRUE(c.SendOutput(page.data(), static_cast<int32_t>(page.size())));
        EXPECT_TRUE(c.SendEnd());
    });
    ASSERT_NE(server.Port(), 0);

    testsupport::WireClient client;
    client.SetRequestNumber(42);
    client.SetBody(body);
    client.AddPair("QUERY_STRING", "q=1");
    client.AddPair("Query_String", "ignored");
    client.AddFile("/inc.htx", "included text");
    client.SetAckCode(12);
    testsupport::WireResponse response = client.Run(server.Port());
    EXPECT_TRUE(response.ended);
    ASSERT_EQ(response.outputs.size(), 2u);
    EXPECT_EQ(response.outputs[0], "Content-Type: text/html\n\n");
    EXPECT_EQ(response.outputs[1], "q=1|included text|" + big);
    EXPECT_EQ(response.fileRequests, (std::vector<std::string>{"/missing.htx", "/inc.htx"}));
    EXPECT_EQ(response.codes, (std::vector<uint32_t>{2, 2, 4, 4, 7}));
    client.Close();
    EXPECT_EQ(server.Refused(), 0);
}

TEST(WireServerTest, RefusesAHostNotInTheAllowedList)
{
    int handled = 0;
    TestWireServer server("127.0.0.2", [&](SocCGITripServer&) { ++handled; });
    ASSERT_NE(server.Port(), 0);
    testsupport::WireClient client;
    client.AddPair("QUERY_STRING", "x");
    testsupport::WireResponse response = client.Run(server.Port());  // from 127.0.0.1
    EXPECT_FALSE(response.ended);
    EXPECT_TRUE(response.outputs.empty());
    EXPECT_TRUE(response.codes.empty());
    EXPECT_EQ(server.Refused(), 1);
    EXPECT_EQ(handled, 0);
}

}  // namespace
