// The Mail action served end to end: the server program runs with the mail
// settings in its stanza, the wire client plays the forwarding program, and
// a real SMTP server (smtp_peer.py) that refuses every recipient holding
// "refused" takes the messages. Each case checks the page and what the peer
// received. Attachments are confined below absolutePathPrefix (sandbox/);
// a file lies beside it in outside/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "../appfiles/TreeBuilder.h"
#include "SmtpPeer.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/MailAction.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

using appfiletest::Save;
using appfiletest::TreeBuilder;

class MailServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer.Running())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        docs = dir.File("docs");
        sandbox = dir.File("sandbox");
        std::filesystem::create_directories(docs + "/app");
        std::filesystem::create_directories(sandbox);
        dir.Write("outside/outside.txt", "outside secret");

        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-type: text/html\r\n\r\n";
        server.SetKey("MAILSERVER", "127.0.0.1");
        server.SetKey("MAILPORT", peer.Port());
        server.SetKey("MAILDEFAULTFROM", "server@example.com");
        server.SetKey("ABSOLUTEPATHPREFIX", sandbox);
        // Warning rows reach the page.
        server.SetKey("DEBUGMODE", "ForceOn");
        started = server.StartServing();
        ASSERT_TRUE(started) << server.Output();
    }
    void TearDown() override
    {
        if (started) {
            server.Signal(SIGTERM);
            server.Wait();
        }
    }

    // A page of one Mail action to the recipients, its rows counted.
    static TEmailSpecification& Mail(TreeBuilder& tree, const char* to)
    {
        auto& mail = dynamic_cast<TEmailSpecification&>(*tree.Add(tree.Root(), kActionMail, "Send")->Action);
        mail.To = to;
        mail.Subject = "Note";
        mail.Body = "hello";
        mail.CharacterSet = "";
        mail.ResultsOutput = "[rows <@NUMROWS>]";
        return mail;
    }

    // Serves the tree as a page in docs/app/ with the query.
    std::string Serve(TreeBuilder& tree, const std::string& query = "")
    {
        const std::string name = "page" + std::to_string(++pages) + ".zaf";
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        const std::string path = dir.File(name);
        EXPECT_EQ(Save(file, path), kAppFileOk);
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/" + name);
        client.AddPair("PATH_TRANSLATED", docs + "/app/" + name);
        client.AddPair("QUERY_STRING", query);
        client.AddFile(docs + "/app/" + name, testsupport::TempDir::ReadPath(path));
        const testsupport::WireResponse response = client.Run(server.Port());
        EXPECT_TRUE(response.ended) << server.Output();
        return response.Output();
    }
    static bool ShowsError(const std::string& page, int number)
    {
        return page.find("Main Error Number: <b>" + std::to_string(number) + "</b>") != std::string::npos;
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    // The peer writes a message's files before it answers the end of its
    // content, and the page comes after the server's QUIT: once the page is
    // here, every message the request sent is on disk.
    mailtest::AiosmtpdPeer peer{{"--refuse-rcpt", "refused"}};
    testsupport::TempDir dir;
    testsupport::ServerProcess server;
    bool started = false;
    int pages = 0;
    std::string docs;
    std::string sandbox;
};

// Display names give their addresses to the envelope; a refused address
// gets a warning row and the others still get the message; a message that
// no recipient took is an error, not a sent mail.
TEST_F(MailServed, RecipientsReachTheEnvelopeAndRefusalsReachThePage)
{
    const struct {
        const char* to;
        const char* envelope;  // null: nothing delivered, the page shows -327
        std::vector<const char*> warned;
    } cases[] = {
        {"Ann <ann@example.com>", "server@example.com\nann@example.com\n", {}},
        {"\"Ann, A.\" <ann@example.com>, refused@example.com, Bob <bob@example.com>",
         "server@example.com\nann@example.com\nbob@example.com\n",
         {"refused@example.com"}},
        {"refused@example.com, Zed <refused.zed@example.com>", nullptr,
         {"refused@example.com", "refused.zed@example.com"}},
    };
    int delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        TreeBuilder tree;
        Mail(tree, c.to);
        const std::string page = Serve(tree);
        for (const char* address : c.warned)
            EXPECT_NE(page.find(std::string("<tt>[Warning]</tt></b></td><td valign=top><tt> Error addressing "
                                            "email to &lt;") +
                                address + "&gt;: 550 5.1.1 &lt;" + address + "&gt;: no such user"),
                      std::string::npos)
                << page;
        EXPECT_EQ(Count(page, "Error addressing"), c.warned.size()) << page;
        if (c.envelope != nullptr) {
            EXPECT_FALSE(ShowsError(page, -327)) << page;
            EXPECT_NE(page.find("[rows "), std::string::npos) << page;
            ASSERT_TRUE(peer.HasMessage(++delivered));
            EXPECT_EQ(peer.Envelope(delivered), c.envelope);
            EXPECT_NE(peer.Content(delivered).find(std::string("\r\nTo: ") + c.to + "\r\n"), std::string::npos)
                << peer.Content(delivered);
        } else {
            EXPECT_TRUE(ShowsError(page, -327)) << page;
            // The peer's reply is encoded once, where the page shows it.
            EXPECT_NE(page.find("No recipient was accepted: 550 5.1.1 &lt;"), std::string::npos) << page;
            EXPECT_EQ(page.find("&amp;lt;"), std::string::npos) << page;
            EXPECT_EQ(page.find("[rows "), std::string::npos) << page;
        }
        EXPECT_FALSE(peer.HasMessage(delivered + 1));
    }
}

// An attachment outside the sandbox, named in the file, by a request
// argument or through a link, is refused before anything is sent.
TEST_F(MailServed, AttachmentsOutsideTheRootAreRefusedAndNothingIsSent)
{
    const std::string outside = dir.File("outside/outside.txt");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (sandbox + "/link.txt").c_str()));
    const char* const names[] = {"../outside.txt", "../outside/outside.txt", "<@ARG f>", "link.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TreeBuilder tree;
        Mail(tree, "ann@example.com").Attachments = {CText(name)};
        const std::string page = Serve(tree, "f=..%2Foutside%2Foutside.txt");
        EXPECT_TRUE(ShowsError(page, -328)) << page;
        EXPECT_EQ(page.find("[rows "), std::string::npos) << page;
    }
    EXPECT_FALSE(peer.HasMessage(1));
}

// A body holding the text that once was every message's boundary keeps its
// attachment: the boundary is one that occurs in no part.
TEST_F(MailServed, ABodyHoldingTheOldBoundaryKeepsItsAttachment)
{
    // A lone dot line, the old boundary, a NUL and a byte above 127.
    static const char kNote[] = "one\r\n.\r\n****XyZZy****\n\0\xff end";
    std::ofstream(sandbox + "/note.txt", std::ios::binary) << std::string(kNote, sizeof kNote - 1);
    TreeBuilder tree;
    TEmailSpecification& mail = Mail(tree, "ann@example.com");
    mail.Body = "before\n--****XyZZy****\n****XyZZy****--\nafter";
    mail.Attachments = {CText("note.txt")};
    const std::string page = Serve(tree);
    EXPECT_FALSE(ShowsError(page, -328)) << page;
    ASSERT_TRUE(peer.HasMessage(1)) << page;

    const std::string content = peer.Content(1);
    const std::string marker = "Content-Type: multipart/mixed; boundary=\"";
    const size_t at = content.find(marker);
    ASSERT_NE(at, std::string::npos) << content;
    const size_t from = at + marker.size();
    const std::string boundary = content.substr(from, content.find('"', from) - from);
    EXPECT_EQ(boundary.find("XyZZy"), std::string::npos) << boundary;
    // Two parts and the closing line, and the boundary nowhere else.
    EXPECT_EQ(Count(content, "\r\n--" + boundary + "\r\n"), 2u) << content;
    EXPECT_EQ(Count(content, boundary), 4u) << content;
    EXPECT_NE(content.find("\r\n--" + boundary + "--\r\n"), std::string::npos) << content;
    const size_t text = content.find("\r\n\r\nbefore\r\n--****XyZZy****\r\n****XyZZy****--\r\nafter\r\n\r\n--" +
                                     boundary + "\r\n");
    EXPECT_NE(text, std::string::npos) << content;
    EXPECT_NE(content.find("filename=\"note.txt\"\r\n\r\nb25lDQouDQoqKioqWHlaWnkqKioqCgD/IGVuZA==\r\n--" +
                           boundary + "--\r\n"),
              std::string::npos)
        << content;
}

}  // namespace
