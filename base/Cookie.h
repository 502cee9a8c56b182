// The cookie header of a request (the HTTP_COOKIE field, for example
// "name1=value1; name2=value2") and the lookup of one cookie's value.
#pragma once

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
};
