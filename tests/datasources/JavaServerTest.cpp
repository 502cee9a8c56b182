// The Java server's data source and executor: the reply reader over bytes,
// then Java actions run by the request's action loop against a scripted
// server on loopback, with the bytes it received checked exactly, the
// feature switches, and every failure turned into the request's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JavaServerPeer.h"
#include "appfiles/JavaAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/JavaServerProtocol.h"
#include "server/ErrorRecords.h"
#include "server/RequestRoadFixture.h"

namespace {

using javatest::Int;
using javatest::Text;
using roadtest::Str;

const std::string kMagic = Int(258);
const std::string kAccept = kMagic + "d";

class BytesSource : public javawire::TReplySource {
public:
    explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
    bool Receive(void* buffer, uint32_t count) override
    {
        if (count > bytes_.size() - at_)
            return false;
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return true;
    }

private:
    std::string bytes_;
    size_t at_ = 0;
};

TEST(JavaReply, HeaderAndItsFailures)
{
    struct Case {
        std::string bytes;
        int32_t status;
        std::string text;
        int32_t rows, columns;
    };
    const Case cases[] = {
        {kAccept + Int(2) + Int(3), 0, "", 2, 3},
        {kAccept + Int(javawire::kMaxRows) + Int(javawire::kMaxColumns), 0, "", javawire::kMaxRows,
         javawire::kMaxColumns},
        {kMagic + "x" + Text("bean broke"), -4, "bean broke", 0, 0},
        {kMagic + "x" + Text(std::string(600, 'm')), -4, std::string(511, 'm'), 0, 0},
        {Int(259) + "d", -5, "", 0, 0},
        {"\x02\x01", -3, "Unable to receive magic number.", 0, 0},
        {kMagic, -3, "Unable to receive ACK/NACK.", 0, 0},
        {kMagic + "x" + "\x05", -3, "Unable to receive length of error message.", 0, 0},
        {kMagic + "x" + Int(0x80000000u), -3, "Unable to receive length of error message.", 0, 0},
        {kMagic + "x" + Int(20) + "short", -3, "Unable to receive error message.", 0, 0},
        {kAccept, -3, "Unable to receive number of rows.", 0, 0},
        {kAccept + Int(0xFFFFFFFFu) + Int(1), -3, "Unable to receive number of rows.", 0, 0},
        {kAccept + Int(javawire::kMaxRows + 1) + Int(1), -3, "Unable to receive number of rows.", 0, 0},
        {kAccept + Int(1) + Int(0xFFFFFFFEu), -3, "Unable to receive number of column.", 0, 0},
        {kAccept + Int(1) + Int(javawire::kMaxColumns + 1), -3, "Unable to receive number of column.", 0, 0},
    };
    for (const Case& c : cases) {
        BytesSource source(c.bytes);
        const javawire::TReplyHeader header = javawire::ReadReplyHeader(source);
        EXPECT_EQ(header.status, c.status) << c.text;
        EXPECT_EQ(Str(header.text), c.text);
        EXPECT_EQ(header.rows, c.rows) << c.text;
        EXPECT_EQ(header.columns, c.columns) << c.text;
    }
}

// A cell longer than the buffer keeps its first bytes; the next cell is
// still read from its own length.
TEST(JavaReply, CellsKeepWhatFitsAndDropTheRest)
{
    BytesSource source(Text("abcdefgh") + Text("xy") + Text("") + Int(5) + "ab");
    char buffer[5];
    int32_t length = 0;
    const char* failure = nullptr;
    ASSERT_EQ(javawire::ReadCell(source, buffer, sizeof buffer, length, failure), 0);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(length, 5);
    ASSERT_EQ(javawire::ReadCell(source, buffer, sizeof buffer, length, failure), 0);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(length, 3);
    ASSERT_EQ(javawire::ReadCell(source, buffer, sizeof buffer, length, failure), 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(javawire::ReadCell(source, buffer, sizeof buffer, length, failure), -3);
    EXPECT_STREQ(failure, "Unable to receive column value.");
    EXPECT_EQ(javawire::ReadCell(source, buffer, sizeof buffer, length, failure), -3);
    EXPECT_STREQ(failure, "Unable to receive length of column data.");
}

class JavaServed : public roadtest::RoadFixture {
protected:
    // A class action "Lookup" against 127.0.0.1:port appended to one; its
    // output is results, or "none" without rows.
    static TJavaQuerySpecification& Add(roadtest::FileBuilder& one, const std::string& port,
                                        const char* results = "[<@NUMROWS>|<@ROWS><@COL 1>:<@COL 2>;</@ROWS>]")
    {
        auto* java = static_cast<TJavaQuerySpecification*>(one.Add(kActionJava, "Call", results));
        CText none("none");
        java->SetNoResultsOutput(&none);
        java->Kind = TJavaQuerySpecification::kClass;
        java->ClassName = "Lookup";
        java->JavaServer = "127.0.0.1";
        java->JavaServerPort = port.c_str();
        return *java;
    }
    // Runs the file on a request whose error list was emptied first and
    // answers the response.
    // without the HTTP header; the error page shows what the errors were.
    std::string Run(roadtest::FileBuilder& one)
    {
        request.errors.RemoveAll();
        request.output.Empty();
        Over(one).NextAction();
        request.RunActions();
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        const std::string response(data, length);
        const size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? response : response.substr(body + 4);
    }
    // Whether the error page shows the record of the Java server's failure
    // with its two messages (an empty second one shows as nothing).
    static bool ShowsServerError(const std::string& page, const std::string& first, const std::string& second)
    {
        const std::string shown = "Class: <b>External</b><br>\nMain Error Number: <b>0</b><br>\n<p>\n<i>\n" +
                                  first + "<br>\n" + (second.empty() ? "<p>" : second + "<br>\n<p>");
        return page.find(shown) != std::string::npos;
    }
};

// The request is sent byte for byte as the server reads it, with meta tags
// expanded and the class name under absolutePathPrefix; the cells become
// the action's rows.
TEST_F(JavaServed, RequestBytesAndRowsOfTheReply)
{
    javatest::ScriptedJavaPeer peer(kAccept + Int(2) + Int(2) + Text("a") + Text("b") + Text("c") + Text(""));
    PutSystem("absolutePathPrefix", "/opt/beans");
    roadtest::FileBuilder one;
    TJavaQuerySpecification& java = Add(one, peer.Port());
    java.Kind = TJavaQuerySpecification::kBean;
    java.Parameters = {CText("<@CALC 1+2>"), CText(""), CText("x y")};
    const std::string response = Run(one);
    EXPECT_TRUE(ErrorNumbers().empty()) << response;
    EXPECT_EQ(response, "[2|a:b;c:;]");
    EXPECT_EQ(peer.Received(), kMagic + "\x01" + kMagic + "\x02" + "\x0a" + Text("/opt/beans/Lookup") + "\x03" +
                                   Text("3") + Text("") + Text("x y"));
}

// No rows, or rows without cells: the no-results output, and the
// connection closed once the announced rows were consumed (or the peer
// would still wait).
TEST_F(JavaServed, TablesWithoutRowsOrCells)
{
    struct Case {
        std::string reply;
        std::string response;
    };
    const Case cases[] = {{kAccept + Int(0) + Int(3), "none"}, {kAccept + Int(2) + Int(0), "none"}};
    for (const Case& c : cases) {
        javatest::ScriptedJavaPeer peer(c.reply);
        roadtest::FileBuilder one;
        Add(one, peer.Port(), "[<@NUMROWS>]");
        EXPECT_EQ(Run(one), c.response);
        EXPECT_TRUE(ErrorNumbers().empty());
        EXPECT_EQ(peer.Received().substr(0, 5), kMagic + "\x01");
    }
}

// Two actions in one request: the second reuses the first one's data source
// and still reads its own reply.
TEST_F(JavaServed, SecondActionReusesTheDataSource)
{
    javatest::ScriptedJavaPeer first(kAccept + Int(1) + Int(2) + Text("1") + Text("one"));
    javatest::ScriptedJavaPeer second(kAccept + Int(1) + Int(2) + Text("2") + Text("two"));
    roadtest::FileBuilder both;
    Add(both, first.Port());
    Add(both, second.Port());
    EXPECT_EQ(Run(both), "[1|1:one;][1|2:two;]");
    EXPECT_TRUE(ErrorNumbers().empty());
}

TEST_F(JavaServed, FeatureSwitches)
{
    struct Case {
        const char* javaSwitch;
        const char* externalSwitch;
        bool allowed;
    };
    const Case cases[] = {
        {"", "on", true}, {"On", "", true}, {"yes", "", false}, {"off", "on", false}, {"on", "OFF", false},
    };
    for (const Case& c : cases) {
        PutSystem("javaSwitch", c.javaSwitch);
        PutSystem("externalSwitch", c.externalSwitch);
        // A refused action must not even connect: that peer only listens.
        javatest::ScriptedJavaPeer peer(kAccept + Int(0) + Int(0), true, c.allowed);
        roadtest::FileBuilder one;
        Add(one, peer.Port());
        const std::string response = Run(one);
        if (c.allowed) {
            EXPECT_TRUE(ErrorNumbers().empty()) << c.javaSwitch << "/" << c.externalSwitch;
            EXPECT_FALSE(peer.Received().empty());
            continue;
        }
        EXPECT_FALSE(peer.HasPendingConnection()) << c.javaSwitch << "/" << c.externalSwitch;
        EXPECT_NE(response.find("Main Error Number: <b>-401</b>"), std::string::npos) << response;
        EXPECT_NE(response.find("disabled by the administrator.<br>\nJava action is not available<br>"),
                  std::string::npos)
            << response;
    }
}

// Every failure of the exchange is -101 with the message pair of its step,
// and the connection is closed (the peer's read ends).
TEST_F(JavaServed, FailedExchangesAreReported)
{
    struct Case {
        std::string reply;
        std::string first, second;
    };
    const std::string broken = "Error communicating with Java server.";
    const Case cases[] = {
        {kMagic + "n" + Text("0123456789"), "A Java server error has occurred.", "0123456789"},
        {kMagic + "n" + Text(std::string(600, 'm')), "A Java server error has occurred.", std::string(254, 'm')},
        {Int(77) + "d", broken, "Invalid magic number."},
        {kMagic, broken, "Unable to receive ACK/NACK."},
        {kAccept + Int(1), broken, "Unable to receive number of column."},
        {kAccept + Int(1) + Int(2) + Text("only"), broken, "Unable to receive length of column data."},
        {kAccept + Int(1) + Int(1) + Int(9) + "abc", broken, "Unable to receive column value."},
    };
    for (const Case& c : cases) {
        javatest::ScriptedJavaPeer peer(c.reply);
        roadtest::FileBuilder one;
        Add(one, peer.Port());
        const std::string page = Run(one);
        EXPECT_TRUE(ShowsServerError(page, c.first, c.second)) << page;
        EXPECT_FALSE(peer.Received().empty());
    }
}

TEST_F(JavaServed, RefusedConnectionAndEmptyClassName)
{
    std::string closedPort;
    {
        javatest::ScriptedJavaPeer gone("", true, false);
        closedPort = gone.Port();
    }
    roadtest::FileBuilder refused;
    Add(refused, closedPort);
    std::string page = Run(refused);
    EXPECT_TRUE(ShowsServerError(page, "Could not connect to Java server.", "")) << page;
    EXPECT_NE(page.find("Main Error Number: <b>-101</b>"), std::string::npos) << page;

    // An empty class name: the server is told there is nothing, and the
    // request fails without a message of the server's.
    javatest::ScriptedJavaPeer peer(kAccept + Int(0) + Int(0));
    roadtest::FileBuilder one;
    Add(one, peer.Port()).ClassName = "<@VAR nothing>";
    page = Run(one);
    EXPECT_EQ(peer.Received(), kMagic + std::string(1, '\0'));
    EXPECT_NE(page.find("Main Error Number: <b>-101</b>"), std::string::npos) << page;
    EXPECT_EQ(page.find("Java server"), std::string::npos) << page;
}

// What the request cannot carry is not sent: the exchange stops at the step
// that would have to announce it.
TEST_F(JavaServed, OversizedRequestsStopAtTheirStep)
{
    struct Case {
        std::string className;
        size_t arguments;
        std::string sent;
        std::string message;
    };
    const std::string head = kMagic + "\x01" + kMagic + "\x02" + "\x0b";
    const Case cases[] = {
        {std::string(65536, 'c'), 0, head, "Unable to send Java action request."},
        {"C", 256, head + Text("C"), "Unable to send argument number."},
    };
    for (const Case& c : cases) {
        javatest::ScriptedJavaPeer peer(kAccept + Int(0) + Int(0));
        roadtest::FileBuilder one;
        TJavaQuerySpecification& java = Add(one, peer.Port());
        java.ClassName = c.className.c_str();
        java.Parameters.assign(c.arguments, CText("a"));
        const std::string page = Run(one);
        EXPECT_TRUE(ShowsServerError(page, "Error communicating with Java server.", c.message)) << page;
        EXPECT_EQ(peer.Received(), c.sent) << c.message;
    }
}

// A server that stops answering holds the request no longer than its
// time-out.
TEST_F(JavaServed, SilentServerEndsAtTheTimeOut)
{
    const uint32_t saved = TQueryApplication::GetQueryTimeout();
    TQueryApplication::SetQueryTimeout(1);
    javatest::ScriptedJavaPeer peer(kAccept + Int(1) + Int(1), false);
    roadtest::FileBuilder one;
    Add(one, peer.Port());
    const std::string page = Run(one);
    TQueryApplication::SetQueryTimeout(saved);
    EXPECT_TRUE(ShowsServerError(page, "Error communicating with Java server.",
                                 "Unable to receive length of column data."))
        << page;
    EXPECT_FALSE(peer.Received().empty());
}

}  // namespace
