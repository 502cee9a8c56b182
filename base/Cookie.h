// The cookie header of a request (the HTTP_COOKIE field, for example
// "name1=value1; name2=value2") and the lookup of one cookie's value.
#pragma once

#include <string>

#include "base/Text.h"

class CCookie : public CText {
public:
    // A null string gives an empty text.
    explicit CCookie(const char* header = nullptr);
    explicit CCookie(const CText& header);
    ~CCookie() override;

    static CCookie FromText(const CText& header) { return CCookie(header); }

    // Longest name or value read from one pair; longer ones are cut.
    static constexpr uint32_t kMaxPartChars = 1999;

    // The value of the cookie called name (exact, case-sensitive), or an
    // empty text when there is none or its pair is malformed. A name found
    // inside another cookie's name or value does not count.
    CText GetValue(const CText& name, char separator) const;

    // The escaping of the names and values the server writes into
    // Set-cookie lines. ';' and ',' would end the pair (and add attributes of
    // the sender's choosing), control bytes could split the header, so each
    // is written as '%' and two upper-case hexadecimal digits. A '%' itself
    // is escaped only where the two characters after it would read as one of
    // those escapes, so that decoding gives back exactly what was encoded
    // while other '%' texts (already URL-encoded values) pass unchanged.
    static void AppendEscaped(std::string& out, const char* bytes, uint32_t length);
    // The reverse, applied where the request's cookies are read: only the
    // escapes AppendEscaped writes are decoded (either letter case), every
    // other byte is kept.
    static std::string Unescape(const char* bytes, uint32_t length);
};
