// MIME assembly of mail messages: wrapping, the two encodings, the type
// table and the single-part and multipart forms, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "datasources/MimeMessage.h"
#include "support/TempDir.h"

namespace {

// Compares the mail assembler's output with literal strings, so a single changed byte in a header,
// line end or encoded line shows up as a failure. The first tests call the text helpers alone:
// wrapping, line-end conversion, the two encodings and the extension lookup. The later ones fill a
// TMimeParts through Parts and pass it to AppendMimeMessage, which extends the message and also
// yields a trace text. Because a multipart boundary is chosen per message, those tests read it
// back from the output before comparing.
TEST(MimeMessage, WrapBreaksAtLineEndsBlanksOrInsideWords)
{
    struct Case {
        const char* title;
        std::string body;
        uint32_t width;
        std::string wrapped;
    };
    // A doubled dot does not count towards the width: with width 4, ".abc def" is cut after ".abc"
    // and comes out as "..abc", five characters. A line end already in the window is used as the
    // break, so no second one is added.
    const Case cases[] = {
        {"no width: 72, a long word is cut", std::string(100, 'x'), 0,
         std::string(72, 'x') + "\r" + std::string(28, 'x')},
        {"after the last blank of the window", "abcd efgh ijkl", 10, "abcd efgh \rijkl"},
        {"at the last line end of the window", "ab\rcd ef\rgh ij", 10, "ab\rcd ef\rgh ij"},
        {"a dot that starts a broken line is doubled", "word .dot", 5, "word \r..dot"},
        {"a dot at the very start too", ".abc def", 4, "..abc\r def"},
        {"short bodies stay", "short", 72, "short"},
        {"empty stays empty", "", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mime::WrapBody(c.body, c.width), c.wrapped) << c.title;
}

TEST(MimeMessage, LineEndsBecomeCarriageReturnsThenCrLf)
{
    // CR LF, a lone LF and a lone CR each count as one line end. The closing "\n\r\n" is therefore
    // an LF followed by a CR LF and gives two carriage returns.
    EXPECT_EQ(mime::ToCarriageReturns("a\r\nb\nc\rd\n\r\n"), "a\rb\rc\rd\r\r");
    EXPECT_EQ(mime::CarriageReturnsToCrLf("a\rb\r"), "a\r\nb\r\n");
}

TEST(MimeMessage, QuotedPrintableEscapesBlanksHighBytesAndEquals)
{
    EXPECT_EQ(mime::EncodeQuotedPrintable("caf\xE9 a=b\r\n\t"), "caf=E9=20a=3Db\r\n=09");
    // A soft break once a line holds more than 70 characters; the text's
    // own line ends do not reset the count.
    const std::string encoded = mime::EncodeQuotedPrintable(std::string(40, 'a') + "\r\n" + std::string(40, 'b'));
    // The CR LF counts as two characters: 40 + 2 + 29 = 71 is the first count above 70, so the
    // soft break falls after the 29th b and 11 remain.
    EXPECT_EQ(encoded, std::string(40, 'a') + "\r\n" + std::string(29, 'b') + "=\r\n" + std::string(11, 'b'));
}

TEST(MimeMessage, Base64LinesOf76AndPadding)
{
    std::string out;
    mime::AppendBase64(reinterpret_cast<const unsigned char*>("Ma"), 2, out);
    EXPECT_EQ(out, "TWE=");
    // AppendBase64 adds to what the string holds, so it is emptied before each new case.
    out.clear();
    mime::AppendBase64(reinterpret_cast<const unsigned char*>("M"), 1, out);
    EXPECT_EQ(out, "TQ==");

    // A full block: 24 lines of 76 characters, each ending with CR LF.
    const std::string block(mime::kBase64BlockBytes, '\xFF');
    out.clear();
    mime::AppendBase64(reinterpret_cast<const unsigned char*>(block.data()), block.size(), out);
    // Six set bits encode as "/", and 76 characters carry 57 bytes, so 24 lines take 1368 bytes.
    std::string line(76, '/');
    std::string expected;
    for (int i = 0; i < 24; ++i)
        expected += line + "\r\n";
    EXPECT_EQ(out, expected);
    // 58 bytes: one full line with its line end, then a short last line.
    out.clear();
    mime::AppendBase64(reinterpret_cast<const unsigned char*>(block.data()), 58, out);
    // The 58th byte, 0xFF, splits into 111111 and 110000, giving "/w" and two pads. A short last
    // line gets no CR LF.
    EXPECT_EQ(out, line + "\r\n" + "/w==");
}

TEST(MimeMessage, ContentTypeOfExtensionFromTheSystemTable)
{
    std::string type;
    // The upper-case extension must find the same entry as a lower-case one.
    ASSERT_TRUE(mime::GetContentTypeForExtension(".TXT", type));
    EXPECT_EQ(type, "text/plain");
    EXPECT_TRUE(mime::GetContentTypeForExtension(".png", type));
    EXPECT_EQ(type, "image/png");
    EXPECT_FALSE(mime::GetContentTypeForExtension(".no-such-extension", type));
}

mime::TMimeParts Parts(const char* characterSet, const std::string& body)
{
    mime::TMimeParts parts;
    parts.contentType = "text/plain";
    parts.characterSet = characterSet;
    // Compared as a std::string, since comparing the bare pointers would not compare their text.
    // The character set must not be null.
    parts.transferEncoding = std::string(characterSet) == "us-ascii" ? "7bit" : "quoted-printable";
    parts.mailerLine = "X-Mailer: M";
    parts.body = body;
    return parts;
}

TEST(MimeMessage, SinglePartMessage)
{
    mime::TMimeParts parts = Parts("us-ascii", "one\n.\ntwo");
    parts.customHeader = "X-A: 1\r\n";
    std::string message = "Subject: s\r\n";
    std::string trace;
    mime::AppendMimeMessage(parts, message, trace);
    const std::string header =
        "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
        "Content-transfer-encoding: 7bit\r\nX-Mailer: M\r\nX-A: 1\r\n\r\n";
    EXPECT_EQ(message, header + "one\r\n..\r\ntwo");
    // The trace stops after the blank line that ends the header; the body is left out.
    EXPECT_EQ(trace, header);

    // Other character sets are quoted-printable; a lone dot is not doubled
    // there (the data source guards it when sending).
    parts = Parts("iso-8859-1", "caf\xE9 ok\n.");
    message.clear();
    mime::AppendMimeMessage(parts, message, trace);
    EXPECT_NE(message.find("charset=\"iso-8859-1\"\r\nContent-transfer-encoding: quoted-printable\r\n"),
              std::string::npos);
    // The first empty line ends the header, and skipping its four characters leaves the encoded
    // body.
    EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), "caf=E9=20ok\r\n.");
}

TEST(MimeMessage, MultipartMessageWithFileParts)
{
    testsupport::TempDir dir;
    const std::string text = dir.File("report.TXT");
    std::ofstream(text, std::ios::binary) << "hi";
    const std::string data = dir.File("data");
    std::ofstream(data, std::ios::binary) << std::string(mime::kBase64BlockBytes, '\xFF');
    // This file is never created, which tests an attachment that cannot be read.
    const std::string gone = dir.File("gone.bin");

    mime::TMimeParts parts = Parts("iso-8859-1", "body");
    parts.attachments = {text, data, gone};
    std::string message = "Subject: s\r\n";
    std::string trace;
    mime::AppendMimeMessage(parts, message, trace);

    // The boundary is the message's own.
    const size_t at = message.find("boundary=\"") + 10;
    const std::string boundary = message.substr(at, message.find('"', at) - at);
    EXPECT_EQ(boundary.rfind("=_Zarvo_", 0), 0u);
    EXPECT_EQ(boundary.size(), 40u);
    const auto own = [&](std::string text) {
        // Each search restarts at the front, so the loop ends only because the boundary does not
        // itself contain the 13-character placeholder.
        for (size_t p = text.find("****XyZZy****"); p != std::string::npos; p = text.find("****XyZZy****"))
            text.replace(p, 13, boundary);
        return text;
    };
    std::string lines;
    for (int i = 0; i < 24; ++i)
        lines += std::string(76, '/') + "\r\n";
    const std::string head =
        "Subject: s\r\nMime-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"****XyZZy****\"\r\nX-Mailer: M\r\n\r\n"
        "--****XyZZy****\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
        "Content-transfer-encoding: quoted-printable\r\n\r\n";
    const auto part = [](const std::string& type, const std::string& name) {
        return "\r\n--****XyZZy****\r\nContent-Type: " + type +
               "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
               name + "\"\r\n\r\n";
    };
    // A text attachment takes the character set of the message body. The names without a known
    // type, below, fall back to application/octet-stream.
    const std::string first = part("text/plain; charset=\"iso-8859-1\"", "report.TXT");
    const std::string second = part("application/octet-stream", "data");
    const std::string third = part("application/octet-stream", "gone.bin");
    const std::string end = "\r\n--****XyZZy****--\r\n";
    // "aGk=" is "hi" in Base64. The full block already ends with CR LF and the next delimiter
    // brings its own, so an empty line stands between them. The missing file keeps its part header
    // but has no content.
    EXPECT_EQ(message, own(head + "body\r\n" + first + "aGk=" + second + lines + third + end));
    // In the trace each attachment's content is replaced by its full path, and of the body only
    // the closing line end remains.
    EXPECT_EQ(trace, own(head + "\r\n" + first + text + second + data + third + gone + end));
}

TEST(MimeMessage, TheBoundaryOccursInNoPart)
{
    // A 7bit body may hold anything, a boundary of an earlier message too.
    const std::string earlier = mime::ChooseBoundary("");
    const std::string body = "--" + earlier + "\n--****XyZZy****\n";
    const std::string boundary = mime::ChooseBoundary(body);
    EXPECT_NE(boundary, earlier);
    EXPECT_EQ(body.find(boundary), std::string::npos);

    testsupport::TempDir dir;
    const std::string file = dir.File("a.bin");
    std::ofstream(file, std::ios::binary) << "--****XyZZy****--";
    mime::TMimeParts parts = Parts("us-ascii", body);
    parts.attachments = {file, file};
    std::string message, trace;
    mime::AppendMimeMessage(parts, message, trace);
    const size_t at = message.find("boundary=\"") + 10;
    // The leading CR LF and dashes restrict the count to real delimiter lines. The closing
    // delimiter starts the same way, so it is counted too.
    const std::string own = "\r\n--" + message.substr(at, message.find('"', at) - at);
    size_t lines = 0;
    for (size_t p = message.find(own); p != std::string::npos; p = message.find(own, p + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);  // the body, two files, the end
    // The 7bit body keeps the earlier boundary text unchanged, so avoiding a clash depends on the
    // choice of the new boundary.
    EXPECT_NE(message.find(earlier), std::string::npos);
}

}  // namespace
