// The SMTP dialogue of the Mail action's data source against real peers on
// loopback ports: what the server receives, byte for byte, the transcript
// rows, and refusals turned into the request's errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SmtpPeer.h"
#include "base/ErrorNumbers.h"
#include "datasources/MailExecutor.h"
#include "datasources/SmtpDataSource.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Tests the mail data source from its helpers up to whole dialogues. The first tests call the
// reply judge and the dot guard directly, with no connection. The fixture's tests fill the message
// with Prepare, run it through ExecuteStatement against a peer on a loopback port, and then
// compare three views of the outcome: the result with the request's error numbers, the transcript,
// and what the peer took in. The request and the data source live through a whole test, so errors
// stay until they are removed, while the transcript starts anew with each message.
std::string Str(const CText& text)
{
    // Built with the character count, so a NUL byte inside the text takes part in the comparison
    // instead of cutting it short.
    return std::string(text.GetString(), text.GetCharCount());
}

TEST(SmtpReply, JudgedByItsCode)
{
    struct Case {
        const char* line;
        int32_t expected;
        bool accepted;
        bool hasCode;
        const char* escaped;
    };
    // The twenty-digit code does not fit an int32_t; it still counts as a code but must not pass,
    // as a wrapped number might. The escaped text loses its line end and keeps its leading blanks.
    const Case cases[] = {
        {"220 ready\r\n", 220, true, true, "220 ready"},
        {"250-continued\r\n", 354, true, true, "250-continued"},  // 200-399 always pass
        {"354 go on\n", 250, true, true, "354 go on"},
        {"421 closing\r\n", 421, true, true, "421 closing"},  // the expected code
        {"550 <a@b> & gone\r\n", 250, false, true, "550 &lt;a@b&gt; &amp; gone"},
        {"  250 blanks first\r\n", 250, true, true, "  250 blanks first"},
        {"hello\r\n", 250, false, false, "hello"},
        {"99999999999999999999 huge\r\n", 250, false, true, "99999999999999999999 huge"},
        {"\r\n", 250, false, false, ""},
        {"", 250, false, false, ""},
    };
    for (const Case& c : cases) {
        TSmtpReply reply = JudgeSmtpReply(c.line, c.expected);
        EXPECT_EQ(reply.accepted, c.accepted) << c.line;
        EXPECT_EQ(reply.hasCode, c.hasCode) << c.line;
        EXPECT_EQ(Str(reply.escaped), c.escaped) << c.line;
    }
}

TEST(SmtpReply, LoneDotLinesAreDoubledBeforeSending)
{
    // The line end after the first dot is also the one before the second, so a search that used it
    // up would miss every other dot line.
    EXPECT_EQ(GuardLoneDotLines("a\r\n.\r\n.\r\nb"), "a\r\n..\r\n..\r\nb");
    // The start and the end of the text bound a line just as a line end does.
    EXPECT_EQ(GuardLoneDotLines(".\r\nx\r\n."), "..\r\nx\r\n..");
    EXPECT_EQ(GuardLoneDotLines("a\n.\nb"), "a\n..\nb");
    EXPECT_EQ(GuardLoneDotLines("a\r\n..\r\n.b\r\n"), "a\r\n..\r\n.b\r\n");
}

class SmtpDataSourceTest : public ::testing::Test {
protected:
    void SetUp() override { LoadKeywordTexts(); }

    // A prepared message for the peer on port, as the executor leaves it.
    void Prepare(const std::string& port, std::vector<const char*> recipients,
                 const char* message = "Subject: s\r\n\r\nhello")
    {
        mail.Server = "127.0.0.1";
        mail.Port = port.c_str();
        mail.From = "<from@example.com>";
        mail.Message = message;
        // Clearing first lets a test call Prepare again without mailing the earlier recipients
        // too. The request's errors are not touched here.
        mail.Recipients.clear();
        for (const char* r : recipients)
            mail.Recipients.push_back(CText(r));
    }
    std::vector<int32_t> Errors() const
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < request.errors.GetCount(); ++i)
            numbers.push_back(request.errors.RecordAt(i)->number1);
        return numbers;
    }
    std::vector<std::string> Transcript() const
    {
        std::vector<std::string> lines;
        for (const CText& line : source.Transcript())
            lines.push_back(Str(line));
        return lines;
    }

    // The order of these members matters: each is built with a pointer to one declared above it
    // and is destroyed before it.
    TQueryApplication app;
    TQueryThread request{&app};
    TEmailDataSource source{&request};
    TEmailQueryGenerator mail{nullptr, nullptr, &source};
};

TEST_F(SmtpDataSourceTest, SendsTheMessageToEveryRecipient)
{
    mailtest::AiosmtpdPeer peer;
    if (!peer.Running())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    // The second dot line would end the message early if it went unguarded.
    Prepare(peer.Port(), {"<one@example.com>", "<two@example.com>"},
            "Subject: s\r\n\r\nline\r\n..\r\n.\r\nQUIT\r\n.end");
    EXPECT_EQ(source.ExecuteStatement(&mail), kDsOk);
    EXPECT_TRUE(Errors().empty());
    ASSERT_TRUE(peer.HasMessage(1));
    EXPECT_EQ(peer.Envelope(1), "from@example.com\none@example.com\ntwo@example.com\n");
    // The receiver takes one leading dot off a line, so the guarded lone dot arrives as a single
    // dot again and QUIT stays message text instead of becoming a command. The message had no line
    // end after its last line; one is added so that the closing dot stands on a line of its own.
    EXPECT_EQ(peer.Content(1), "Subject: s\r\n\r\nline\r\n.\r\n.\r\nQUIT\r\nend\r\n");

    const std::vector<std::string> transcript = Transcript();
    // HELO and QUIT leave only their replies: greeting and HELO reply make 2 rows, MAIL 2, two
    // recipients 4, the start of the content 2, its end 2 and the goodbye 1, 13 in all.
    ASSERT_EQ(transcript.size(), 13u);
    EXPECT_EQ(transcript[0].substr(0, 4), "220 ");
    EXPECT_EQ(transcript[2], "Command: MAIL FROM: <from@example.com>\r\n");
    EXPECT_EQ(transcript[4], "Command: RCPT TO: &lt;one@example.com&gt;\r\n");
    EXPECT_EQ(transcript[10], "Command: Content sent\r\n");
    EXPECT_EQ(transcript[11], "250 Message accepted");
    EXPECT_EQ(source.GetKindCode(), TEmailDataSource::kKindCode);

    // A second message through the same data source starts a new transcript.
    Prepare(peer.Port(), {"<three@example.com>"});
    EXPECT_EQ(source.ExecuteStatement(&mail), kDsOk);
    EXPECT_EQ(peer.Content(2), "Subject: s\r\n\r\nhello\r\n");
    // One recipient fewer than before saves a command row and a reply row, 13 - 2 = 11; rows kept
    // from the first message would make it 24.
    EXPECT_EQ(Transcript().size(), 11u);
}

TEST_F(SmtpDataSourceTest, RefusalsBecomeTheRequestsErrors)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<const char*> recipients;
        int16_t result;
        std::vector<int32_t> errors;
        bool delivered;
    };
    // One accepted recipient is enough: the first case delivers and reports no error for the
    // refused address. A refused sender has an error number of its own.
    const Case cases[] = {
        {{"--refuse-rcpt", "bad"}, {"<bad@x>", "<good@x>"}, kDsOk, {}, true},
        // Nobody accepted: no DATA, QUIT, and the message is reported lost.
        {{"--refuse-rcpt", "bad"},
         {"<bad@x>", "<bad2@x>"},
         kDsGeneralError,
         {errnum::kMailUnexpected},
         false},
        {{"--refuse-mail"}, {"<good@x>"}, kDsGeneralError, {errnum::kMailBadFrom}, false},
        {{"--refuse-data"}, {"<good@x>"}, kDsGeneralError, {errnum::kMailUnexpected}, false},
    };
    // The refused-data case has to stay last, because the check after the loop reads the reply
    // that it leaves behind.
    for (const Case& c : cases) {
        // A new peer for each case starts with an empty directory, so message 1 can only come from
        // this case.
        mailtest::AiosmtpdPeer peer(c.options);
        if (!peer.Running())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        request.errors.RemoveAll();
        Prepare(peer.Port(), c.recipients);
        EXPECT_EQ(source.ExecuteStatement(&mail), c.result) << c.options[0];
        EXPECT_EQ(Errors(), c.errors) << c.options[0];
        EXPECT_EQ(peer.HasMessage(1), c.delivered) << c.options[0];
    }
    // The refused message's reply is kept, escaped, as the error's text.
    EXPECT_EQ(Str(source.LastReply()), "554 5.6.0 message &lt;refused&gt; &amp; dropped");
}

TEST_F(SmtpDataSourceTest, NoServerGivesAConnectErrorAndNoRows)
{
    std::string port;
    {
        // This peer serves only to obtain a port number; it is gone at the end of the block, so
        // nothing listens there when the message is sent.
        mailtest::ScriptedSmtpPeer closed({});
        port = closed.Port();
    }
    Prepare(port, {"<a@b>"});
    EXPECT_EQ(source.ExecuteStatement(&mail), kDsGeneralError);
    EXPECT_EQ(Errors(), std::vector<int32_t>{errnum::kSmtpConnect});
    EXPECT_EQ(source.FetchRow(), kDsNoData);
    EXPECT_STREQ(request.errors.RecordAt(0)->message2.GetString(), "127.0.0.1");
}

TEST_F(SmtpDataSourceTest, MultiLineRepliesAreReadToTheirLastLine)
{
    // The greeting, HELO's and a refused recipient's replies run over
    // several lines; each command is answered by its own reply, and the
    // refusal is judged by the last line.
    mailtest::ScriptedSmtpPeer peer({"220-first\r\n220 second\r\n", "250-helo\r\n250-SIZE 10\r\n250 HELP\r\n",
                                     "250 from\r\n", "550-no such\r\n550 user\r\n", "250 rcpt\r\n",
                                     "354 go\r\n", "250 sent\r\n", "221 bye\r\n"});
    // The peer sends one reply for each line it receives, message lines included. So "354 go"
    // answers DATA, "250 sent" goes out on the Subject line and "221 bye" on the blank line after
    // it; both wait in the connection until the client reads them.
    Prepare(peer.Port(), {"<gone@b>", "<a@b>"});
    EXPECT_EQ(source.ExecuteStatement(&mail), kDsOk);
    EXPECT_TRUE(Errors().empty());
    const std::vector<std::string> transcript = Transcript();
    const std::vector<std::string> expected = {
        "220-first", "220 second", "250-helo", "250-SIZE 10", "250 HELP",
        "Command: MAIL FROM: <from@example.com>\r\n", "250 from",
        "Command: RCPT TO: &lt;gone@b&gt;\r\n", "550-no such", "550 user",
        "Command: RCPT TO: &lt;a@b&gt;\r\n", "250 rcpt", "Command: Starting to send content\r\n",
        "354 go", "Command: Content sent\r\n", "250 sent", "221 bye"};
    EXPECT_EQ(transcript, expected);
    // This is the last refused reply, not the last one received: the four accepted replies that
    // follow do not replace it.
    EXPECT_EQ(Str(source.LastReply()), "550 user");
    const std::vector<std::string> received = peer.Received();
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received[1], "MAIL FROM: <from@example.com>\r\n");
    EXPECT_EQ(received[4], "DATA\r\n");
}

TEST_F(SmtpDataSourceTest, AGreetingWithoutACodeIsRefused)
{
    mailtest::ScriptedSmtpPeer peer({"hello there\r\n"});
    Prepare(peer.Port(), {"<a@b>"});
    EXPECT_EQ(source.ExecuteStatement(&mail), kDsGeneralError);
    // The error number is the same as when no server answers; the transcript tells the two apart,
    // since here it holds the line that was read.
    EXPECT_EQ(Errors(), std::vector<int32_t>{errnum::kSmtpConnect});
    EXPECT_EQ(Transcript(), std::vector<std::string>{"hello there"});
}

TEST(SmtpHelo, HostNameOrThisMachinesAddress)
{
    EXPECT_EQ(Str(TEmailDataSource::HeloName(CText("mail.example.com"))), "mail.example.com");
    const std::string name = Str(TEmailDataSource::HeloName(CText()));
    // Which form comes back for an empty name depends on the machine running the test, so both
    // pass. Square brackets are how SMTP writes an address in place of a host name.
    EXPECT_TRUE(name == "myunknowndomain" || (name.front() == '[' && name.back() == ']')) << name;
}

}  // namespace
