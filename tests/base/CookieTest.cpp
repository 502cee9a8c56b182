#include "base/Cookie.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Value(const char* header, const char* name) {
    CCookie cookie(header);
    CText value = cookie.GetValue(CText(name), ';');
    return std::string(value.GetString(), value.GetCharCount());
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
