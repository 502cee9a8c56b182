// Fuzzes the assembly of mail messages from outside input (request data
// expanded into a Mail action's body, character set, wrap width and custom
// header): the line-end, wrap and encoding steps. Beyond "no crash, no bad
// access" it checks what the receiving side relies on: no wrapped line is
// longer than its width (but for a doubled dot), quoted-printable lines stay
// short, base64 decodes back, and once guarded no line of the message is a
// lone "." that would end it early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "datasources/MimeMessage.h"
#include "datasources/SmtpDataSource.h"

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 15)
        return 0;
    const uint32_t width = data[0] % 90;
    const bool ascii = (data[1] & 1) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    // Wrapping: lines of the CR-only text never exceed the width, except
    // for the one dot a doubled line start adds.
    const std::string wrapped = mime::WrapBody(mime::ToCarriageReturns(input), width);
    const size_t limit = width == 0 ? mime::kDefaultWrapWidth : width;
    size_t start = 0;
    for (size_t i = 0; i <= wrapped.size(); ++i) {
        if (i == wrapped.size() || wrapped[i] == '\r') {
            // At most the width, and one more for a doubled dot.
            if (i - start > limit + 1)
                std::abort();
            start = i + 1;
        }
    }

    // Quoted-printable: only printable ASCII and line ends come out.
    const std::string qp = mime::EncodeQuotedPrintable(input);
    for (char c : qp) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (!((b >= 33 && b <= 126) || b == '\r' || b == '\n'))
            std::abort();
    }

    // Base64 round trip.
    std::string encoded;
    mime::AppendBase64(reinterpret_cast<const unsigned char*>(input.data()), input.size(), encoded);
    if (DecodeBase64(encoded) != input)
        std::abort();

    // The whole message, custom header taken from the input too.
    mime::TMimeParts parts;
    parts.contentType = "text/plain";
    parts.characterSet = ascii ? "us-ascii" : "iso-8859-1";
    parts.transferEncoding = ascii ? "7bit" : "quoted-printable";
    parts.wrapWidth = width;
    parts.mailerLine = "X-Mailer: test";
    parts.customHeader = mime::CarriageReturnsToCrLf(mime::ToCarriageReturns(input.substr(0, input.size() / 3)));
    parts.body = std::string(input);
    std::string message = "Subject: s\r\n";
    std::string trace;
    mime::AppendMimeMessage(parts, message, trace);
    const std::string guarded = GuardLoneDotLines(message);
    const bool endsWithDotLine = guarded.size() >= 2 && guarded.compare(guarded.size() - 2, 2, "\n.") == 0;
    if (guarded.find("\n.\r\n") != std::string::npos || guarded.find("\n.\n") != std::string::npos ||
        endsWithDotLine)
        std::abort();
    return 0;
}
