#include "base/Cookie.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Value(const char* header, const char* name) {
    CCookie cookie(header);
    CText value = cookie.GetValue(CText(name), ';');
    return std::string(value.GetString(), value.GetCharCount());
}

TEST(Cookie, EscapingKeepsPairsWholeAndReverses) {
    const struct {
        std::string raw;
        std::string escaped;
    } cases[] = {
        {"plain value", "plain value"},
        {"a;b,c", "a%3Bb%2Cc"},
        {std::string("x\r\n\t\x7f\0y", 7), "x%0D%0A%09%7F%00y"},
        // A '%' is escaped only where it would read as an escape.
        {"100% off, %41 %3b %25", "100% off%2C %41 %253b %2525"},
        {"%", "%"},
        {"%3", "%3"},
        {"\xe9t\xe9", "\xe9t\xe9"},
    };
    for (const auto& c : cases) {
        std::string escaped;
        CCookie::AppendEscaped(escaped, c.raw.data(), static_cast<uint32_t>(c.raw.size()));
        EXPECT_EQ(c.escaped, escaped) << c.raw;
        EXPECT_EQ(c.raw, CCookie::Unescape(escaped.data(), static_cast<uint32_t>(escaped.size())));
    }
    // Escapes of other bytes, written by someone else, are kept as they are.
    EXPECT_EQ("a%20b%2fc", CCookie::Unescape("a%20b%2fc", 9));
}

}  // namespace

TEST(Cookie, GetValueCases) {
    struct Case { const char* header; const char* name; const char* expected; };
    const Case cases[] = {
        {"a=1; b=2", "b", "2"},
        {"a=1; b=2", "a", "1"},
        {"a=1;b=2", "b", "2"},
        {"a=1;\tb=2", "b", "2"},
        {"xb=1; b=2", "b", "2"},         // first occurrence inside another name
        {"a=b; b=2", "b", "2"},          // first occurrence inside a value
        {"ab=1; a=2", "a", "2"},         // a longer name that starts with the name
        {"a=; b=2", "a", ""},
        {"b=2; a=", "a", ""},
        {"b=2; a", "a", ""},
        {"B=2", "b", ""},                // names are case-sensitive
        {"a=x=y", "a", "x=y"},
        {"a=1; b=2", "c", ""},
        {"xa=1", "a", ""},
        {"a=1 ; b=2", "a", "1 "},
        {"", "a", ""},
        {"Zarvo_CGIIP=10.0.0.1; ref=10.0.0.1-42", "Zarvo_CGIIP", "10.0.0.1"},
        {"Zarvo_CGIIP=10.0.0.1; ref=10.0.0.1-42", "ref", "10.0.0.1-42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.header, c.name), c.expected) << '"' << c.header << "\" name " << c.name;
}

TEST(Cookie, ConstructionAndEmptyNames) {
    CCookie none(nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(none.GetValue(CText("a"), ';').IsEmpty());

    CCookie fromText(CText("k=v"));
    EXPECT_STREQ(fromText.GetValue(CText("k"), ';').GetString(), "v");
    EXPECT_STREQ(CCookie::FromText(CText("k=w")).GetValue(CText("k"), ';').GetString(), "w");

    EXPECT_TRUE(fromText.GetValue(CText(), ';').IsEmpty());
}

TEST(Cookie, OverlongPartsAreCutNotOverrun) {
    const std::string longValue(5000, 'v');
    EXPECT_EQ(Value(("a=" + longValue + "; b=2").c_str(), "a"),
              std::string(CCookie::kMaxPartChars, 'v'));
    EXPECT_EQ(Value(("a=" + longValue + "; b=2").c_str(), "b"), "2");

    // A pair whose name is too long to read is skipped.
    const std::string longName(3000, 'n');
    EXPECT_EQ(Value((longName + "=1; n=2").c_str(), "n"), "2");
}
