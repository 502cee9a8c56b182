// The Mail action: its element and legacy record read back unchanged, its
// editor properties, the data sources it takes, and a Mail action run by
// the request's action loop against a real SMTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/MailAction.h"
#include "base/DiskFile.h"
#include "base/ErrorNumbers.h"
#include "datasources/SmtpDataSource.h"
#include "datasources/OdbcDataSource.h"
#include "../datasources/SmtpPeer.h"
#include "server/RequestRoadFixture.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using roadtest::Str;

// Fills a mail action with texts, sends it through one stored or edited form (element, legacy
// record, editor properties) and compares the result with the source. The sample texts hold
// quotes, angle brackets, an ampersand, a semicolon and meta tags, so a form that splits a value
// or fails to escape it shows up as a difference. The served test works the other way round: it
// sets system values, lets the request's action loop send two messages, then looks both at what
// the SMTP peer received and at the response text.
void Fill(TEmailSpecification& mail)
{
    mail.SetName(CText("Send"));
    mail.Server = "smtp.example.com";
    mail.Port = "2525";
    mail.From = "<@VAR from>";
    mail.To = "\"A, B\" <a@x>";
    mail.CC = "c@x";
    mail.BCC = "d@x";
    mail.Subject = "Report & <more>";
    mail.Body = "line one; line two";
    mail.ContentType = "text/html";
    mail.CharacterSet = "ISO-8859-1";
    mail.CustomHeader = "X-A: 1";
    mail.Wrap = "60";
    // The empty middle item has to come back as an item: if it were dropped, the list would hold
    // two entries and both IsEqual and the lookup of {189, 2} would fail.
    mail.Attachments = {CText("/tmp/a.txt"), CText(""), CText("<@VAR files>")};
}

TEST(MailAction, ElementReadsBackAndMissingChildrenAreEmpty)
{
    ActionDocument doc;
    TEmailSpecification mail;
    Fill(mail);
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(mail, xml);
    // RoundTrip returns the base type, so the cast also proves that reading the element produced a
    // mail action.
    auto* read = dynamic_cast<TEmailSpecification*>(back.get());
    ASSERT_NE(read, nullptr) << xml;
    EXPECT_TRUE(read->IsEqual(mail)) << xml;
    // Asked from both sides, since the method of one object could overlook a field that the other
    // has set.
    EXPECT_TRUE(mail.IsEqual(*read));
    // A missing first tag gives npos, the largest size_t, so the comparison fails for an absent
    // Subject as well as for a wrong order.
    EXPECT_LT(xml.find("<Subject>"), xml.find("<Body>"));
    EXPECT_LT(xml.find("<Wrap>"), xml.find("<CustomHeader>"));

    // No children at all: every text is empty (the defaults do not
    // survive) and an empty ParameterList is written back.
    TEmailSpecification bare;
    // A new action starts with defaults for these two; left set, they would be written as children
    // and the absent case would not be tested.
    bare.ContentType = "";
    bare.CharacterSet = "";
    back = doc.RoundTrip(bare, xml);
    read = dynamic_cast<TEmailSpecification*>(back.get());
    ASSERT_NE(read, nullptr);
    // The object being read into has the default content type at first, so an empty text shows
    // that a missing child clears the field.
    EXPECT_TRUE(read->ContentType.IsEmpty());
    EXPECT_TRUE(read->Attachments.empty());
    EXPECT_NE(xml.find("<ParameterList/>"), std::string::npos) << xml;
    // The tag is searched for without its closing bracket, so an empty ContentType element would
    // be found too.
    EXPECT_EQ(xml.find("<ContentType"), std::string::npos) << xml;

    // Any difference, letter case included, makes them unequal.
    TEmailSpecification other;
    Fill(other);
    other.Subject = "report & <more>";
    EXPECT_FALSE(other.IsEqual(mail));
    // Filling again restores the subject, so the next inequality can come from the attachment list
    // alone.
    Fill(other);
    other.Attachments.pop_back();
    EXPECT_FALSE(other.IsEqual(mail));
    std::unique_ptr<TQuerySpecification> clone(mail.Clone(nullptr));
    EXPECT_TRUE(clone->IsEqual(mail));
}

TEST(MailAction, LegacyRecordReadsBackWithoutEmptySections)
{
    testsupport::TempDir dir;
    TDataFile file;
    CText path(dir.File("record").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    TEmailSpecification mail;
    Fill(mail);
    mail.Subject = "";
    // Left in, the three items would be lost in the record and the final IsEqual would fail.
    mail.Attachments.clear();  // they have no legacy form
    uint32_t offset = 0;
    TActionRecordHeader header;
    // WriteBinary fills header with the position and size of the section map. The iterator and
    // ReadBinary both find the record through it, so it must stay unchanged until the reading is
    // done.
    ASSERT_EQ(mail.WriteBinary(&file, offset, header), 0);

    std::vector<uint32_t> tags;
    CQuerySectionIterator sections(&file, header.mapOffset, header.sectionCount);
    while (const TSectionMapEntry* e = sections.Next())
        tags.push_back(e->tag);
    // An emptied text gets no section at all, while the custom header, still filled, gets exactly
    // one.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), FourCharCode("subj")), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), FourCharCode("chdr")), 1);

    TEmailSpecification read;
    read.SetName(mail.GetNameText());
    ASSERT_EQ(read.ReadBinary(&file, header), 0);
    EXPECT_TRUE(read.IsEqual(mail));
    // A known tag with no file to read from is answered with status -6.
    EXPECT_EQ(read.ReadBinarySection(nullptr, FourCharCode("subj"), 0, 1), -6);
}

TEST(MailAction, EditorProperties)
{
    TEmailSpecification mail;
    Fill(mail);
    std::vector<std::pair<int32_t, int32_t>> visited;
    int32_t id = 0, index = 0;
    ASSERT_EQ(mail.FirstProperty(id, index), 0);
    // FirstProperty has already delivered a property, so the loop records before it advances.
    // NextProperty changes id and index in place and ends the walk with a nonzero status.
    do
        visited.emplace_back(id, index);
    while (mail.NextProperty(id, index) == 0);
    // Property 189 is the attachment list: three items give indexes 0 to 2, then the walk also
    // visits 3, one past the end, before it moves on to 190.
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {1, 0},   {2, 0},   {3, 0},   {4, 0},   {5, 0},   {180, 0}, {181, 0}, {182, 0},
        {183, 0}, {184, 0}, {185, 0}, {186, 0}, {187, 0}, {188, 0}, {189, 0}, {189, 1},
        {189, 2}, {189, 3}, {190, 0}};
    EXPECT_EQ(visited, expected);
    id = 77;
    EXPECT_EQ(mail.NextProperty(id, index), -2);
    EXPECT_TRUE(mail.IsValidProperty(185, 0));
    EXPECT_FALSE(mail.IsValidProperty(191, 0));

    struct Case {
        int32_t id;
        int32_t index;
        const char* shown;
    };
    const Case cases[] = {
        {184, 0, "Report & <more>"},
        {185, 0, ""},  // text/html is the editor's default
        {186, 0, ""},  // so is ISO-8859-1, whatever its letter case
        {189, 2, "<@VAR files>"},
        {189, 3, "unchanged"},
        {190, 0, "line one; line two"},
    };
    for (const Case& c : cases) {
        // The text starts with a marker to tell two results apart: a default value overwrites it
        // with an empty text, while index 3 of the attachments returns 0 and leaves it alone.
        CText text("unchanged");
        EXPECT_EQ(mail.GetProperty(text, c.id, c.index), 0);
        EXPECT_EQ(Str(text), c.shown) << c.id;
    }
    // A character set other than the default is shown as it stands.
    mail.CharacterSet = "utf-8";
    CText text;
    mail.GetProperty(text, 186, 0);
    EXPECT_EQ(Str(text), "utf-8");

    const CText value("new");
    mail.SetProperty(&value, 189, 0);
    mail.SetProperty(&value, 189, 9);  // names no item: nothing changes
    mail.SetProperty(&value, 187, 0);
    EXPECT_EQ(Str(mail.Attachments[0]), "new");
    // Still three: index 0 was replaced in place and index 9 did not lengthen the list.
    EXPECT_EQ(mail.Attachments.size(), 3u);
    EXPECT_EQ(Str(mail.Wrap), "new");
}

TEST(MailAction, TakesOnlyMailDataSources)
{
    TEmailSpecification mail;
    TQueryThread request;
    // The caller owns the data source that is created here, hence the unique_ptr.
    std::unique_ptr<TDataSource> mailSource(mail.CreateDataSource(&request));
    ASSERT_NE(mailSource, nullptr);
    EXPECT_TRUE(mail.AcceptsDataSource(mailSource.get(), &request));
    EXPECT_FALSE(mail.AcceptsDataSource(nullptr, &request));
    TODBCDataSource odbc(&request, "db", "");
    EXPECT_FALSE(mail.AcceptsDataSource(&odbc, &request));
    CText kind, detail;
    mail.Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[Mail Action] ");
}

// Adds one step to the request fixture: run the actions that were set up and return the response.
class MailActionServed : public roadtest::RoadFixture {
protected:
    std::string RunAndRespond()
    {
        request.RunActions();
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        // Built from pointer and length, so the result is a copy that needs neither a terminator
        // nor the request's buffer.
        return std::string(data, length);
    }
};

// Two Mail actions in one request: both messages arrive, each action's rows
// are its SMTP transcript, and the second action reuses the first one's
// data source.
TEST_F(MailActionServed, MessagesArriveAndTheTranscriptIsTheResult)
{
    mailtest::AiosmtpdPeer peer;
    // GTEST_SKIP returns from the test here, before any system value is set or action run.
    if (!peer.Running())
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    // Neither action names a server, port or sender, so these values have to supply them; the
    // envelopes below show the default sender at work.
    PutSystem("mailServer", "127.0.0.1");
    PutSystem("mailPort", peer.Port());
    PutSystem("mailDefaultFrom", "server@example.com");
    const std::string attachment = dir.File("note.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the second action reads the file.
    std::ofstream(attachment) << "attached";

    roadtest::FileBuilder file;
    // The results text prints the row count, then the first column of each row followed by a
    // semicolon, which puts the transcript into the response.
    auto* first = static_cast<TEmailSpecification*>(
        file.Add(kActionMail, "First", "[<@NUMROWS>|<@ROWS><@COL 1>;</@ROWS>]"));
    first->To = "\"Ann\" <ann@example.com>";
    first->Subject = "Hello";
    // A line with a lone dot ends the data in SMTP, so it must be escaped on the way; the peer has
    // to see it as a single dot again, with the text after it intact.
    first->Body = "Dear Ann,\n.\nbye";
    first->CharacterSet = "";
    auto* second = static_cast<TEmailSpecification*>(file.Add(kActionMail, "Second", "[<@NUMROWS>]"));
    second->To = "bob@example.com";
    second->Subject = "File";
    second->Body = "see attached";
    second->CharacterSet = "iso-8859-1";
    second->Attachments = {CText(attachment.c_str())};
    Over(file).NextAction();
    const std::string response = RunAndRespond();
    EXPECT_TRUE(ErrorNumbers().empty()) << response;

    ASSERT_TRUE(peer.HasMessage(1));
    // The envelope carries the bare address, whereas the To header below keeps the display name.
    EXPECT_EQ(peer.Envelope(1), "server@example.com\nann@example.com\n");
    const std::string content = peer.Content(1);
    const size_t date = content.find("Date: ");
    ASSERT_NE(date, std::string::npos);
    // The date changes with each run, so its line is cut out, including the two characters of its
    // CR LF.
    const std::string withoutDate = content.substr(0, date) + content.substr(content.find("\r\n", date) + 2);
    // The version number is taken from the received message, so the test does not depend on it:
    // "Version " has 8 characters, hence +8 for the start and -8 in the length. The body's lone
    // LFs arrive as CR LF, and the empty character set is sent as us-ascii.
    EXPECT_EQ(withoutDate,
              // No CC was given: the header is left out.
              "Subject: Hello\r\nFrom: server@example.com\r\nTo: \"Ann\" <ann@example.com>\r\n"
              "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-transfer-encoding: 7bit\r\nX-Mailer: Zarvo 2000 Version " +
                  content.substr(content.find("Version ") + 8, content.find("\r\n", content.find("Version ")) -
                                                                   content.find("Version ") - 8) +
                  "\r\n\r\nDear Ann,\r\n.\r\nbye\r\n");

    ASSERT_TRUE(peer.HasMessage(2));
    EXPECT_EQ(peer.Envelope(2), "server@example.com\nbob@example.com\n");
    const std::string second_content = peer.Content(2);
    // The file's eight bytes travel as base64: two groups of three and one of two make 12
    // characters with one padding sign. The boundary is matched by its prefix alone.
    EXPECT_NE(second_content.find("Content-Disposition: attachment; filename=\"note.txt\"\r\n\r\n"
                                  "YXR0YWNoZWQ=\r\n--=_Zarvo_"),
              std::string::npos)
        << second_content;
    EXPECT_NE(second_content.find("\r\n\r\nsee=20attached\r\n"), std::string::npos) << second_content;

    // One row per transcript line: 11 for a message to one recipient.
    EXPECT_NE(response.find("[11|220 peer.test"), std::string::npos) << response;
    EXPECT_NE(response.find("ann@example.com"), std::string::npos) << response;
    // The 221 reply is the first action's last row. The 11 after it shows that the second action
    // counts its own lines, not 22 for both.
    EXPECT_NE(response.find(";221 Bye;][11]"), std::string::npos) << response;
}

}  // namespace
