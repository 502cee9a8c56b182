// MIME assembly of mail messages: see MimeMessage.h.

#include "datasources/MimeMessage.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

namespace mime {

namespace {

// Turns the fields of a mail into the bytes sent after DATA, together with a shortened trace of
// them. AppendMimeMessage drives the rest: EncodeBody brings the body to its final form,
// ChooseBoundary then picks a separator that this finished body does not hold, and each attachment
// is typed by its extension and appended as base64. Line ends are reduced to a bare CR first, so
// that wrapping deals with one character per line end, and become CR LF only afterwards. The one
// lasting state is the extension table, filled at the first lookup.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsUsAscii(std::string_view characterSet)
{
    return EqualsNoCase(characterSet, "us-ascii");
}

// Extension (with its dot, lower case) to type, from the system's table.
using TypeTable = std::unordered_map<std::string, std::string>;

// Each line holds a type followed by its extensions, so "text/plain txt asc" gives ".txt" and
// ".asc" the type text/plain. Lines without a blank or tab name no extension and are skipped. When
// the file cannot be opened the loop never runs and the table stays empty, which makes every
// lookup fail.
TypeTable ReadTypeTable()
{
    TypeTable table;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t typeEnd = line.find_first_of(" \t");
        if (typeEnd == std::string::npos)
            continue;
        const std::string type = line.substr(0, typeEnd);
        size_t at = typeEnd;
        for (;;) {
            at = line.find_first_not_of(" \t", at);
            if (at == std::string::npos)
                break;
            size_t end = line.find_first_of(" \t", at);
            if (end == std::string::npos)
                end = line.size();
            // The first type named for an extension is the one it gets.
            table.emplace("." + Lower(std::string_view(line).substr(at, end - at)), type);
            at = end;
        }
    }
    return table;
}

// The whole of a file's data as base64 lines, read block by block.
void AppendFileAsBase64(const std::string& path, std::string& out)
{
    // The deleter closes the file on every way out; unique_ptr does not call it for a null
    // pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (file == nullptr)
        return;
    unsigned char block[kBase64BlockBytes];
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, file.get());
        // AppendBase64 starts a new line and completes its last group at each call, so blocks may
        // be joined only because a full one is a multiple of both 3 and 57 bytes. Another block
        // size would put "=" or short lines into the middle of the data.
        if (n > 0)
            AppendBase64(block, n, out);
        // A short read means the end of the file or a read error. A file of exactly 1368 bytes
        // takes a second read, which gives 0 bytes and appends nothing.
        if (n < sizeof block)
            break;
    }
}

}  // namespace

std::string ToCarriageReturns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The pair is consumed as one line end: "a\r\nb\nc" becomes "a\rb\rc". Without the skip of
        // the LF, the next round would turn it into a second CR.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else if (text[i] == '\n') {
            out += '\r';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string CarriageReturnsToCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        out += c;
        if (c == '\r')
            out += '\n';
    }
    return out;
}

// With width 10, "hello world foo" has its last blank of the first window at index 5, so 6
// characters are taken and the result is "hello \rworld foo". The blank stays at the end of its
// line, and no character of the body is dropped.
std::string WrapBody(std::string_view body, uint32_t width)
{
    const size_t w = width < 1 ? kDefaultWrapWidth : width;
    const size_t length = body.size();
    // The last CR and the last blank at or before each index, so that every
    // window is judged in constant time whatever the width.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> lastCr(length), lastBlank(length);
    size_t cr = kNone, blank = kNone;
    for (size_t i = 0; i < length; ++i) {
        if (body[i] == '\r')
            cr = i;
        else if (body[i] == ' ')
            blank = i;
        lastCr[i] = cr;
        lastBlank[i] = blank;
    }

    std::string out;
    out.reserve(length + length / 32 + 2);
    size_t position = 0;
    // A rest of exactly w characters fits on one line and is left to the final append. Each round
    // takes at least one character, so the loop ends.
    while (position + w < length) {
        const size_t windowEnd = position + w - 1;
        size_t taken;
        bool addBreak;
        // kNone is the largest size_t and would pass the comparison with position, so it is tested
        // first. The comparison itself rejects a CR that lies before this window.
        if (lastCr[windowEnd] != kNone && lastCr[windowEnd] >= position) {
            // Everything up to the last CR is taken at once, even when the window holds several
            // short lines. The piece already ends with its CR, so no break is added.
            taken = lastCr[windowEnd] - position + 1;
            addBreak = false;
        } else if (lastBlank[windowEnd] != kNone && lastBlank[windowEnd] >= position) {
            taken = lastBlank[windowEnd] - position + 1;
            addBreak = true;
        } else {
            taken = w;
            addBreak = true;
        }
        // The added dot is not counted in taken, so such a line can be one character longer than
        // w.
        if (body[position] == '.')
            out += '.';
        out.append(body.substr(position, taken));
        if (addBreak)
            out += '\r';
        position += taken;
    }
    if (position < length && body[position] == '.')
        out += '.';
    out.append(body.substr(position));
    return out;
}

std::string EncodeQuotedPrintable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    size_t line = 0;
    for (char c : text) {
        // The test comes before the byte is written: at a count of 70 a "=XX" still fits and makes
        // 73, and the "=" of the break then makes 74, within the 76 characters that
        // quoted-printable allows.
        if (line > 70) {
            out += "=\r\n";
            line = 0;
        }
        // Without the cast, a byte above 127 could be negative where char is signed, and the shift
        // would index outside kHex. Byte 0xE9 gives "=E9", a blank "=20".
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 33 && byte <= 126 && byte != '=') || byte == '\r' || byte == '\n') {
            out += c;
            line += 1;
        } else {
            out += '=';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
            line += 3;
        }
    }
    return out;
}

void AppendBase64(const unsigned char* bytes, size_t count, std::string& out)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t column = 0;
    auto put = [&](char c) {
        out += c;
        if (++column == 76) {
            out += "\r\n";
            column = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(kAlphabet[(group >> 6) & 63]);
        put(kAlphabet[group & 63]);
    }
    const size_t rest = count - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte "M" (0x4D) gives the indexes 19
        // and 16, hence "TQ==", while two bytes give three characters and one "=".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            group |= uint32_t(bytes[i + 1]) << 8;
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        put('=');
    }
}

bool GetContentTypeForExtension(std::string_view extension, std::string& type)
{
    // Initialised once, at the first call, even when several threads arrive together. Later
    // changes to the system's file are not seen.
    static const TypeTable table = ReadTypeTable();
    const auto found = table.find(Lower(extension));
    // On false, type is left as it was; the caller then sets its default.
    if (found == table.end() || found->second.empty() || found->second.size() > 63)
        return false;
    type = found->second;
    return true;
}

std::string EncodeBody(const TMimeParts& parts)
{
    // The order matters: WrapBody knows only CR as a line end, and an LF added before it would
    // count towards the width.
    std::string body = CarriageReturnsToCrLf(WrapBody(ToCarriageReturns(parts.body), parts.wrapWidth));
    if (body.empty())
        return body;
    if (!IsUsAscii(parts.characterSet))
        return EncodeQuotedPrintable(body);
    // A line of its own "." would end the message early.
    std::string out;
    out.reserve(body.size());
    static constexpr std::string_view kLoneDot = "\r\n.\r\n";
    size_t at = 0;
    for (size_t found = body.find(kLoneDot); found != std::string::npos;
         found = body.find(kLoneDot, at)) {
        out.append(body, at, found - at);
        out += "\r\n..\r\n";
        at = found + kLoneDot.size();
    }
    out.append(body, at, std::string::npos);
    return out;
}

std::string ChooseBoundary(std::string_view body)
{
    std::random_device random;
    for (;;) {
        char digits[40];
        // Four 32-bit numbers of 8 digits each give 32 characters and the terminating zero, which
        // fit into the 40 bytes.
        std::snprintf(digits, sizeof digits, "%08x%08x%08x%08x", random(), random(), random(), random());
        std::string boundary = std::string("=_Zarvo_") + digits;
        if (body.find(boundary) == std::string_view::npos)
            return boundary;
    }
}

void AppendMimeMessage(const TMimeParts& parts, std::string& message, std::string& trace)
{
    // These lines describe the whole message in the single-part form, but only the first part in
    // the multipart form.
    const std::string bodyType = "Content-Type: " + parts.contentType + "; charset=\"" +
                                 parts.characterSet + "\"\r\nContent-transfer-encoding: " +
                                 parts.transferEncoding + "\r\n";
    const std::string body = EncodeBody(parts);
    message += "Mime-Version: 1.0\r\n";
    if (parts.attachments.empty()) {
        message += bodyType;
        message += parts.mailerLine + "\r\n";
        message += parts.customHeader;
        message += "\r\n";
        // Taken before the body is added, so the trace holds the header only, including the lines
        // that the caller had already put into message. Its former content is replaced.
        trace = message;
        message += body;
        return;
    }

    // Needs the encoded body, since that is the text in which the boundary must not occur.
    const std::string boundary = ChooseBoundary(body);
    message += "Content-Type: multipart/mixed; boundary=\"";
    message += boundary;
    message += "\"\r\n";
    message += parts.mailerLine + "\r\n";
    message += parts.customHeader;
    // The CR LF before the dashes is the empty line that ends the message header. It relies on
    // customHeader being empty or ending with its own CR LF.
    message += "\r\n--";
    message += boundary;
    message += "\r\n";
    message += bodyType;
    message += "\r\n";
    trace = message + "\r\n";
    message += body;
    message += "\r\n";

    for (const std::string& path : parts.attachments) {
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Searched in the name and not in the path, so a dot in a directory does not count:
        // "/data.v2/readme" has no extension and gets the default type. "a.tar.gz" is looked up as
        // ".gz".
        const size_t dot = name.find_last_of('.');
        std::string type;
        if (dot == std::string::npos || !GetContentTypeForExtension(std::string_view(name).substr(dot), type))
            type = kDefaultAttachmentType;
        // Starts with CR LF because the base64 data before it ends without a line end unless its
        // last line is full.
        std::string head = "\r\n--";
        head += boundary;
        head += "\r\nContent-Type: " + type;
        if (type.size() >= 4 && EqualsNoCase(std::string_view(type).substr(0, 4), "text"))
            head += "; charset=\"" + parts.characterSet + "\"";
        head += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
                name + "\"\r\n\r\n";
        message += head;
        trace += head;
        trace += path;
        AppendFileAsBase64(path, message);
    }
    // The two dashes after the boundary mark the end of the last part.
    std::string closing = "\r\n--";
    closing += boundary;
    closing += "--\r\n";
    message += closing;
    trace += closing;
}

}  // namespace mime
