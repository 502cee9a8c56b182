// The text transformations that turn a Mail action's expanded fields into
// the MIME message sent after DATA: line-end normalisation, body wrapping,
// quoted-printable and base64 encoding, the MIME type of a file extension,
// and the assembly of the single-part and multipart/mixed forms. They work
// on byte strings (Latin-1, never converted) and build their output by
// appending, so the work stays linear in the input. TEmailQueryGenerator
// (datasources/MailExecutor.h) drives them; they hold no state of their own
// apart from the extension table, which is read once and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CText;

namespace mime {

inline constexpr char kDefaultAttachmentType[] = "application/octet-stream";
// Bytes of a file encoded per step: 24 base64 lines of 57 bytes.
inline constexpr size_t kBase64BlockBytes = 1368;
// Longest custom header accepted whole; longer ones are cut to one less.
inline constexpr uint32_t kCustomHeaderLimit = 32768;
// Width of a body line when the action gives none.
inline constexpr uint32_t kDefaultWrapWidth = 72;

// Every CR LF, then every remaining LF, becomes CR.
std::string ToCarriageReturns(std::string_view text);
// Every CR becomes CR LF (the text's line ends are CR only).
std::string CarriageReturnsToCrLf(std::string_view text);

// Breaks a body whose line ends are CR into lines of at most width
// characters (0: 72): at the last CR of a window, else after its last blank,
// else inside the word. A "." that starts a line made by a break, or the
// rest after the last break, is doubled.
std::string WrapBody(std::string_view body, uint32_t width);

// Quoted-printable: bytes 33 to 126 but "=", and CR and LF, stay; every
// other byte becomes "=XX" (upper-case hexadecimal). "=" CR LF is written
// before a byte once the line holds more than 70 characters; line ends of
// the text do not reset the count.
std::string EncodeQuotedPrintable(std::string_view text);

// Appends count bytes as base64 lines of 76 characters; CR LF follows each
// full line, the last group is completed with "=".
void AppendBase64(const unsigned char* bytes, size_t count, std::string& out);

// The MIME type the system registers for a file extension (".txt", letter
// case ignored): the media-type table /etc/mime.types. False when the
// extension has none or its type is longer than 63 characters.
bool GetContentTypeForExtension(std::string_view extension, std::string& type);

// What the header and body of a message are built from: the expanded fields
// of the Mail action.
struct TMimeParts {
    std::string contentType;
    std::string characterSet;
    std::string transferEncoding;
    // The wrap width text, read as an unsigned number.
    uint32_t wrapWidth = 0;
    // The mailer line with its tags expanded, without its line end.
    std::string mailerLine;
    // Empty or ending with CR LF.
    std::string customHeader;
    std::string body;
    // Full paths of the files to attach, in order.
    std::vector<std::string> attachments;
};

// Appends the MIME header, the empty line and the encoded body to message
// (which holds the header lines already written); trace gets what the debug
// line shows: the header only for a single part, the paths in place of the
// file data for a multipart message. Without attachments the message is a
// single part, else multipart/mixed with one base64 part per file, split
// by a boundary of its own (ChooseBoundary); a file that cannot be opened
// any more gives a part without data.
void AppendMimeMessage(const TMimeParts& parts, std::string& message, std::string& trace);

// A boundary for one multipart message: "=_Zarvo_" and 32 random
// hexadecimal digits, drawn again while the body holds it. Base64 parts
// and quoted-printable text never hold "=_", so only a 7bit body could.
std::string ChooseBoundary(std::string_view body);

// The body as it is sent: line ends normalised, wrapped, with CR LF, and
// quoted-printable unless the character set is us-ascii, where a line that
// holds only "." gets a second one.
std::string EncodeBody(const TMimeParts& parts);

}  // namespace mime
