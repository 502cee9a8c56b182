#include "base/Cookie.h"

#include <cstring>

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
