// The Mail action's executor: settings and fields taken in, checked and
// expanded; address lists reduced to the envelope; attachments collected;
// and the header lines of the message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "appfiles/MailAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/MailExecutor.h"
#include "server/RequestRoadFixture.h"
#include "support/TempDir.h"

namespace {

using roadtest::Str;

// Copies the list into standard strings, in order and with duplicates kept, so that one EXPECT_EQ
// checks the contents, the order and the number of entries together.
std::vector<std::string> Texts(const std::vector<CText>& list)
{
    std::vector<std::string> out;
    for (const CText& text : list)
        out.push_back(Str(text));
    return out;
}

// ParseAddressList has two results, checked separately: the text it leaves in the list it was
// given, and the entries in Recipients. They can differ, as in the final comma case, where the
// text keeps "a@x, b@y," while Recipients holds both addresses in angle brackets.
TEST(MailAddressList, ReducedToBareAddresses)
{
    struct Case {
        const char* list;
        const char* reduced;
        std::vector<std::string> recipients;
    };
    const Case cases[] = {
        {"\"Doe, John\" <jd@x.com>, bare@y.com", "<jd@x.com>,<bare@y.com>", {"<jd@x.com>", "<bare@y.com>"}},
        {"a@x (the boss, really), b@y", "<a@x>,<b@y>", {"<a@x>", "<b@y>"}},
        // A display name outside quotes: the angle brackets hold the address.
        {"Name <n@x>", "<n@x>", {"<n@x>"}},
        {"Ann Lee <ann@x> , Bob<b@y>", "<ann@x>,<b@y>", {"<ann@x>", "<b@y>"}},
        // A final comma leaves the text as the quotes and comments left it.
        {"a@x, (c)b@y,", "a@x, b@y,", {"<a@x>", "<b@y>"}},
        {" ,  , ", "", {}},
        {"", "", {}},
        // An unclosed quote drops the rest.
        {"a@x, \"open b@y", "<a@x>", {"<a@x>"}},
    };
    for (const Case& c : cases) {
        // A new executor for each case, so Recipients starts empty. Parsing these lists needs
        // neither a request nor an action, hence the null pointers.
        TEmailQueryGenerator mail(nullptr, nullptr, nullptr);
        CText list(c.list);
        mail.ParseAddressList(list, true);
        EXPECT_EQ(Str(list), c.reduced) << c.list;
        EXPECT_EQ(Texts(mail.Recipients), c.recipients) << c.list;
    }
}

// Each test changes fields of action or system settings, calls Generate, then reads the results
// from mail and the errors from the request.
class MailExecutorTest : public roadtest::RoadFixture {
protected:
    void SetUp() override
    {
        // The values below are enough for a plain action to succeed. Action.From is left unset, so
        // the sender comes from mailDefaultFrom until a test sets one.
        RoadFixture::SetUp();
        PutSystem("mailServer", "mail.example.com");
        PutSystem("mailPort", "2525");
        PutSystem("mailDefaultFrom", "server@example.com");
        PutSystem("mailSwitch", "on");
        action.To = "to@example.com";
    }
    // Runs Generate on a new executor for the action.
    TEmailQueryGenerator& Generate()
    {
        // Replaces the executor of an earlier call, so a reference returned before is no longer
        // valid. The action, the settings and the request's error list carry over from one call to
        // the next within a test.
        mail = std::make_unique<TEmailQueryGenerator>(&request, &action, nullptr);
        mail->Generate();
        return *mail;
    }
    // Finds the first line that starts with the name and returns its value up to the line end, or
    // "#none" if there is no such line, which keeps a missing header apart from an empty one. The
    // line break put before the message lets its first line match too, and the one in the key
    // stops "CC" from matching inside "BCC: ". Case matters, and the body is searched as well.
    std::string Header(const char* name)
    {
        const std::string message = "\n" + Str(mail->Message);
        const std::string key = "\n" + std::string(name) + ": ";
        const size_t at = message.find(key);
        return at == std::string::npos ? "#none"
                                       : message.substr(at + key.size(), message.find("\r\n", at) - at - key.size());
    }
    // Hands the value over with its length and without expanding it, so line breaks and "<" reach
    // the store as they are. Pages read it back as local$name.
    void PutLocal(const char* name, const std::string& value)
    {
        app.LocalStore(&request)->SetScalarData(nullptr, name, request.localKey.GetString(),
                                                value.data(), static_cast<uint32_t>(value.size()),
                                                0, nullptr);
    }
    // Run only for what the tags do, such as an assignment; the expanded text is dropped.
    void Expand(const char* text)
    {
        CText page(text);
        request.ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, false, true, false);
    }

    // Declared before mail and so destroyed after it: the executor is given this object's address.
    TEmailSpecification action;
    std::unique_ptr<TEmailQueryGenerator> mail;
};

TEST_F(MailExecutorTest, SettingsAndFieldsMakeTheHeader)
{
    // The comma inside the quotes must not split the first address. The envelope gets the bare
    // addresses, while the To header keeps the text as written.
    action.To = "\"Doe, J\" <jd@x.com>, b@y.com (home)";
    action.Subject = "Sum <@CALC 1+1>";
    action.CharacterSet = "";
    Generate();
    EXPECT_TRUE(ErrorNumbers().empty());
    EXPECT_EQ(Str(mail->Server), "mail.example.com");
    EXPECT_EQ(Str(mail->Port), "2525");
    EXPECT_EQ(Str(mail->From), "<server@example.com>");
    EXPECT_EQ(Texts(mail->Recipients), (std::vector<std::string>{"<jd@x.com>", "<b@y.com>"}));
    EXPECT_EQ(Header("Subject"), "Sum 2");
    EXPECT_EQ(Header("To"), "\"Doe, J\" <jd@x.com>, b@y.com (home)");
    EXPECT_EQ(Header("CC"), "#none");  // an empty header is left out
    // Only the form is checked, since the time differs with each run.
    EXPECT_TRUE(std::regex_match(Header("Date"),
                                 std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}")))
        << Header("Date");
    // An empty character set is us-ascii, sent as 7bit.
    EXPECT_NE(Str(mail->Message).find("charset=\"us-ascii\"\r\nContent-transfer-encoding: 7bit\r\n"),
              std::string::npos);

    // The action's From wins; CC and BCC join the envelope, BCC not the header.
    action.From = "Me <me@example.com>";
    // To still holds its two addresses from above, so the envelope has four entries, in the order
    // To, CC, BCC.
    action.CC = "c@x";
    action.BCC = "hidden@x";
    PutSystem("mailPort", "");
    Generate();
    EXPECT_EQ(Str(mail->From), "<me@example.com>");
    EXPECT_EQ(Header("CC"), "c@x");
    EXPECT_EQ(Str(mail->Port), "25");
    EXPECT_EQ(Texts(mail->Recipients), (std::vector<std::string>{"<jd@x.com>", "<b@y.com>", "<c@x>", "<hidden@x>"}));
    EXPECT_EQ(Str(mail->Message).find("hidden"), std::string::npos);
}

TEST_F(MailExecutorTest, MissingPartsAreReported)
{
    struct Case {
        const char* title;
        const char* switchValue;
        const char* defaultFrom;
        const char* to;
        int32_t error;
    };
    // Each case lacks one thing. In the last one the empty switch does not disable mail, and " , "
    // is not an empty text but yields no address.
    const Case cases[] = {
        {"switched off", "off", "s@x", "t@x", errnum::kFeatureDisabled},
        {"no sender", "on", "", "t@x", errnum::kMailNoFrom},
        {"no recipient", "", "s@x", " , ", errnum::kMailNoDestination},
    };
    for (const Case& c : cases) {
        // Errors would otherwise add up over the cases and break the comparison with a single
        // number.
        request.errors.RemoveAll();
        PutSystem("mailSwitch", c.switchValue);
        PutSystem("mailDefaultFrom", c.defaultFrom);
        action.To = c.to;
        Generate();
        EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{c.error}) << c.title;
        // Without a recipient the message may or may not have been built; in the other two cases
        // it must be empty.
        EXPECT_TRUE(mail->Message.IsEmpty() || c.error == errnum::kMailNoDestination) << c.title;
    }
}

// Request data with line breaks cannot add header lines or SMTP commands.
TEST_F(MailExecutorTest, LineBreaksInHeaderValuesAreFolded)
{
    PutLocal("to", "a@x.com>\r\nRCPT TO:<evil@z.com");
    PutLocal("subject", "Hi\r\nBcc: evil@z.com");
    action.To = "<@VAR local$to>";
    action.Subject = "<@VAR local$subject>";
    Generate();
    EXPECT_TRUE(ErrorNumbers().empty());
    // CR and LF each become a space, hence the two spaces, and the whole value stays one recipient
    // instead of two.
    EXPECT_EQ(Texts(mail->Recipients), std::vector<std::string>{"<a@x.com>  RCPT TO:<evil@z.com>"});
    EXPECT_EQ(Header("Subject"), "Hi  Bcc: evil@z.com");
    // Had the line break survived in the subject, "Bcc: " would start a line and be found here.
    EXPECT_EQ(Header("Bcc"), "#none");
}

TEST_F(MailExecutorTest, CustomHeaderLineEnds)
{
    struct Case {
        const char* header;
        const char* written;
    };
    // Either kind of line end comes out as CRLF, and the last line gets exactly one. The extra
    // line end in the second case must go, because an empty line would end the message's header
    // early.
    const Case cases[] = {
        {"X-A: 1", "X-A: 1\r\n"},
        {"X-A: 1\nX-B: 2\n\n", "X-A: 1\r\nX-B: 2\r\n"},
        {"X-A: 1\r\n", "X-A: 1\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        action.CustomHeader = c.header;
        Generate();
        EXPECT_EQ(Str(mail->CustomHeader), c.written) << c.header;
    }
    // Over the limit: reported, cut, and the message still built.
    action.CustomHeader = CText(std::string(40000, 'h').c_str());
    Generate();
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kMailHeaderTooLong});
    // The text is cut from 40000 to 32767 characters, and the closing CRLF adds the 2.
    EXPECT_EQ(mail->CustomHeader.GetCharCount(), 32767u + 2);
}

TEST_F(MailExecutorTest, HtmlBodyEscapesSubstitutedValues)
{
    // Only the substituted value is escaped; the markup written in the body itself stays. The
    // content type is in capitals to show that its case does not matter.
    PutLocal("v", "a<b");
    action.Body = "<p><@VAR local$v></p>";
    action.ContentType = "TEXT/HTML";
    Generate();
    const std::string message = Str(mail->Message);
    // The first empty line separates header and body, and the 4 skips its two CRLFs.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), "<p>a&lt;b</p>");
}

TEST_F(MailExecutorTest, AttachmentsFromPathsAndArrays)
{
    std::vector<std::string> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        files.push_back(dir.File(name));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Generate looks for it.
        std::ofstream(files.back()) << name;
    }
    // A 2 x 2 array with one empty cell, row by row; then a path written
    // with backslashes.
    Expand(("<@ASSIGN local$files <@ARRAY VALUE='" + files[0] + "," + files[1] + ";," + files[2] + "'>>").c_str());
    std::string windowsStyle = files[0];
    for (char& c : windowsStyle)
        if (c == '/')
            c = '\\';
    // Three items give four attachments: the array gives a, b and c without its empty cell, the
    // empty item gives nothing, and the backslash path gives a again, as duplicates are kept.
    action.Attachments = {CText("<@VAR local$files>"), CText(""), CText(windowsStyle.c_str())};
    Generate();
    EXPECT_TRUE(ErrorNumbers().empty());
    EXPECT_EQ(Texts(mail->Attachments), (std::vector<std::string>{files[0], files[1], files[2], files[0]}));
    EXPECT_NE(Str(mail->Message).find("Content-Type: multipart/mixed"), std::string::npos);

    struct Case {
        const char* item;
        // Null stands for the missing file, whose expected text is put together in the loop.
        const char* detail;
    };
    // Files outside the document directory, by a ".." step, a link or a
    // full path, are refused.
    testsupport::TempDir outside;
    const std::string secret = outside.Write("secret.txt", "secret");
    ASSERT_EQ(0, ::symlink(secret.c_str(), dir.File("link.txt").c_str()));
    const std::string missing = dir.File("missing.txt");
    const std::string climbing = "../" + outside.Path().filename().string() + "/secret.txt";
    const std::string link = dir.File("link.txt");
    // The cases hold bare pointers into these strings, so each string needs a name that lives
    // until the loop ends; a temporary would leave its pointer dangling.
    const std::string refusedLink = link + "; outside the file root";
    const std::string refusedPath = secret + "; outside the file root";
    const std::string refusedClimb = climbing + "; outside the file root";
    // In the first case the array is mixed with other text, so the item is neither a path nor an
    // array; the message counts items from 1.
    const Case cases[] = {
        {"x<@VAR local$files>", "Invalid attachment at item 1."},
        {missing.c_str(), nullptr},
        {climbing.c_str(), refusedClimb.c_str()},
        {link.c_str(), refusedLink.c_str()},
        {secret.c_str(), refusedPath.c_str()},
    };
    for (const Case& c : cases) {
        request.errors.RemoveAll();
        action.Attachments = {CText(c.item)};
        Generate();
        // An ASSERT, because the next line reads the first error record and needs it to exist.
        ASSERT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kMailBadAttachment}) << c.item;
        const std::string detail = request.errors.RecordAt(0)->message2.GetString();
        EXPECT_EQ(detail, c.detail != nullptr ? std::string(c.detail) : missing + "; Error Code: 2") << c.item;
        // One bad attachment stops the whole mail: no attachment is kept and no message is built.
        EXPECT_TRUE(mail->Attachments.empty());
        EXPECT_TRUE(mail->Message.IsEmpty());
    }
}

}  // namespace
