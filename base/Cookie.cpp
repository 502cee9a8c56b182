#include "base/Cookie.h"

#include <cctype>
#include <cstring>
#include <string>

CCookie::CCookie(const char* header) : CText(header) {}

CCookie::CCookie(const CText& header) : CText(header) {}

CCookie::~CCookie() = default;

namespace {

// One "name=value<separator>" pair read from the header, as the scan format
// "%1999[^=]=%1999[^<sep>]<sep>" reads it.
struct Pair {
    const char* name = nullptr;
    std::size_t nameLength = 0;
    bool hasEquals = false;
    const char* value = nullptr;
    std::size_t valueLength = 0;
};

Pair ReadPair(const char* at, char separator) {
    Pair pair;
    const char* p = at;
    while (*p != '\0' && *p != '=' && pair.nameLength < CCookie::kMaxPartChars) {
        ++p;
        ++pair.nameLength;
    }
    if (pair.nameLength == 0)
        return pair;
    pair.name = at;
    if (*p != '=')
        return pair;
    pair.hasEquals = true;
    ++p;
    pair.value = p;
    while (*p != '\0' && *p != separator && pair.valueLength < CCookie::kMaxPartChars) {
        ++p;
        ++pair.valueLength;
    }
    return pair;
}

}  // namespace

CText CCookie::GetValue(const CText& name, char separator) const {
    CText result;
    if (IsEmpty() || name.IsEmpty())
        return result;
    const char* cookie = GetString();
    const char* wanted = name.GetString();
    const std::size_t wantedLength = std::strlen(wanted);

    const char* position = cookie;
    for (;;) {
        const char* occurrence = std::strstr(position, wanted);
        if (occurrence == nullptr)
            return result;
        const bool atBoundary = occurrence == position || occurrence[-1] == separator ||
                                occurrence[-1] == ' ' || occurrence[-1] == '\t';
        Pair pair;
        if (atBoundary)
            pair = ReadPair(occurrence, separator);
        if (atBoundary && pair.name != nullptr && pair.nameLength == wantedLength &&
            std::memcmp(pair.name, wanted, wantedLength) == 0) {
            // A pair without '=' or with an empty value gives the empty text;
            // the last pair's value runs to the end of the header.
            if (pair.hasEquals && pair.valueLength > 0)
                result.AssignBytes(pair.value, static_cast<uint32_t>(pair.valueLength));
            return result;
        }
        // Not this one: go on after the next ';' behind the occurrence.
        const char* next = std::strchr(occurrence, ';');
        if (next == nullptr)
            return result;
        position = next + 1;
    }
}

namespace {

// Bytes a cookie name or value never carries as they are.
bool NeedsEscape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == ';' || c == ',' || c == '%';
}

int HexDigit(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || !std::isxdigit(byte))
        return -1;
    return std::isdigit(byte) ? byte - '0' : (byte | 0x20) - 'a' + 10;
}

// The byte of the escape at bytes[at] ('%' and two digits) when it is one
// the escaping writes; -1 otherwise.
int EscapedByteAt(const char* bytes, uint32_t length, uint32_t at)
{
    if (bytes[at] != '%' || length - at < 3)
        return -1;
    const int high = HexDigit(bytes[at + 1]);
    const int low = HexDigit(bytes[at + 2]);
    if (high < 0 || low < 0)
        return -1;
    const int byte = high * 16 + low;
    return NeedsEscape(static_cast<unsigned char>(byte)) ? byte : -1;
}

}  // namespace

void CCookie::AppendEscaped(std::string& out, const char* bytes, uint32_t length)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool escape =
            c == '%' ? EscapedByteAt(bytes, length, i) >= 0 : NeedsEscape(c);
        if (!escape) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
}

std::string CCookie::Unescape(const char* bytes, uint32_t length)
{
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const int byte = EscapedByteAt(bytes, length, i);
        if (byte < 0) {
            out += bytes[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}
