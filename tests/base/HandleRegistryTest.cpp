/*
 * Exercises a registry that turns a pointer and a kind into a text of eight hexadecimal digits,
 * and turns that text back into the pointer. Register fills a nine-byte buffer owned by the
 * caller; Lookup must then return the pointer for the same kind and null for anything else. The
 * tests build their own HandleRegistry on the stack, so counts and handles do not carry over from
 * one to the next, and only the last one touches the shared Instance.
 */
#include "base/HandleRegistry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// The length is checked first, so the loop can read eight characters without running past the
// terminator. Lower-case digits are refused here although Lookup accepts them, because this
// describes what Register writes.
bool IsHandleText(const char* text)
{
    if (std::strlen(text) != 8)
        return false;
    for (int i = 0; i < 8; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')))
            return false;
    return true;
}

TEST(HandleRegistry, RegisterGivesEightUpperCaseDigitsThatLookUp)
{
    HandleRegistry registry;
    int object = 0;
    // Eight digits plus the terminator.
    char text[9];
    ASSERT_TRUE(registry.Register(&object, kHandleKindObject, text));
    EXPECT_TRUE(IsHandleText(text)) << text;
    EXPECT_EQ(&object, registry.Lookup(text, kHandleKindObject));
    EXPECT_EQ(&object, registry.Lookup(text, 8, kHandleKindObject));
    // Lower-case digits name the same handle.
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(&object, registry.Lookup(lower.c_str(), kHandleKindObject));
}

TEST(HandleRegistry, ForgedMalformedAndWrongKindTextsGiveNull)
{
    HandleRegistry registry;
    int object = 0;
    char text[9];
    ASSERT_TRUE(registry.Register(&object, kHandleKindObject, text));
    const std::string good = text;

    EXPECT_EQ(nullptr, registry.Lookup(text, kHandleKindDomDocument));
    EXPECT_EQ(nullptr, registry.Lookup(text, kHandleKindScriptContext));
    // With a count of seven the lookup must fail, even though the buffer holds the full handle: a
    // prefix does not match.
    EXPECT_EQ(nullptr, registry.Lookup(text, 7, kHandleKindObject));

    // A different valid-looking handle that was never handed out.
    std::string forged = good;
    // Changing one digit keeps the text well formed, so this case must miss on its value and not
    // on its format.
    forged[7] = forged[7] == '0' ? '1' : '0';
    std::string address;
    {
        // The printed address of a registered object must not work as its handle.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(&object));
        address = buffer;
    }
    const std::string malformed[] = {
        forged,
        "",
        good.substr(0, 7),
        good + "0",
        " " + good.substr(0, 7),
        good.substr(0, 7) + "G",
        good.substr(0, 7) + "\n",
        "0x" + good.substr(0, 6),
        "-" + good.substr(1),
        "00000000",
        address,
    };
    for (const std::string& t : malformed)
        EXPECT_EQ(nullptr, registry.Lookup(t.c_str(), kHandleKindObject)) << "[" << t << "]";
    // Counted bytes: a NUL inside the eight is not a digit.
    std::string withNul = good;
    withNul[3] = '\0';
    EXPECT_EQ(nullptr, registry.Lookup(withNul.data(), 8, kHandleKindObject));
    EXPECT_EQ(nullptr, registry.Lookup(nullptr, kHandleKindObject));
    EXPECT_EQ(nullptr, registry.Lookup(text, nullptr));
}

TEST(HandleRegistry, UnregisteredHandlesNoLongerResolve)
{
    HandleRegistry registry;
    int first = 0;
    int second = 0;
    char a[9];
    char b[9];
    ASSERT_TRUE(registry.Register(&first, kHandleKindObject, a));
    ASSERT_TRUE(registry.Register(&second, kHandleKindObject, b));
    EXPECT_STRNE(a, b);
    EXPECT_EQ(2u, registry.Count());

    EXPECT_TRUE(registry.Unregister(&first));
    // The first call removed the entry, so a second one for the same pointer reports false.
    EXPECT_FALSE(registry.Unregister(&first));
    EXPECT_EQ(nullptr, registry.Lookup(a, kHandleKindObject));
    EXPECT_EQ(&second, registry.Lookup(b, kHandleKindObject));
    EXPECT_EQ(1u, registry.Count());
}

TEST(HandleRegistry, OnePointerHasOneHandleAndOneKind)
{
    HandleRegistry registry;
    int object = 0;
    char first[9];
    char again[9];
    ASSERT_TRUE(registry.Register(&object, kHandleKindObject, first));
    ASSERT_TRUE(registry.Register(&object, kHandleKindObject, again));
    EXPECT_STREQ(first, again);
    char other[9];
    EXPECT_FALSE(registry.Register(&object, kHandleKindDomDocument, other));
    EXPECT_FALSE(registry.Register(nullptr, kHandleKindObject, other));
    EXPECT_FALSE(registry.Register(&object, "", other));
    // Five Register calls were made, but the repeat reuses the first entry and the three refused
    // ones add nothing.
    EXPECT_EQ(1u, registry.Count());
}

TEST(HandleRegistry, ManyPointersGetDistinctHandles)
{
    HandleRegistry registry;
    int objects[64];
    std::set<std::string> texts;
    for (int& o : objects) {
        char text[9];
        ASSERT_TRUE(registry.Register(&o, kHandleKindObject, text));
        // The set drops duplicates, so its size reaches 64 only if no two handles are equal.
        texts.insert(text);
    }
    EXPECT_EQ(64u, texts.size());
    EXPECT_EQ(&HandleRegistry::Instance(), &HandleRegistry::Instance());
}

}  // namespace
