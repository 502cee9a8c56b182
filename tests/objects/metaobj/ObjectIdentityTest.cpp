// Object identities: parsing into handler, path and attributes, and
// composing the text again when a part changes.

#include <gtest/gtest.h>

#include <string>

#include "objects/metaobj/ObjectIdentity.h"

namespace {

// GetString may answer null, and building a std::string from null is undefined, so null is turned
// into "" before any comparison.
std::string Str(const CText& text) { return text.GetString() != nullptr ? text.GetString() : ""; }

// Folds the attribute list into one string, so a single comparison checks the count, the order,
// the names and the values together. No attributes gives "".
std::string Attributes(const CObjectIdentity& identity)
{
    std::string all;
    for (uint32_t i = 0; i < identity.AttributeCount(); ++i)
        all += "[" + Str(identity.AttributeAt(i).GetName()) + "=" + Str(identity.AttributeAt(i).GetValue()) + "]";
    return all;
}

TEST(ObjectIdentityTest, ParsesHandlerPathAndAttributes)
{
    // The expected parts are plain C strings, but the comparisons below are by content because the
    // other side is a std::string.
    struct Case {
        const char* text;
        bool parsed;
        const char* handler;
        const char* path;
        // The text up to the first "?", with the handler and "://" still in it.
        const char* base;
        const char* attributes;
        bool complete;
    };
    const Case cases[] = {
        {"ZCF://a.zcf", true, "ZCF", "a.zcf", "ZCF://a.zcf", "", true},
        {"a.zcf", false, "", "", "", "", false},
        {"ZCF://p?Class = Order ?flag?=x", true, "ZCF", "p", "ZCF://p", "[Class=Order]", true},
        {"ZCF://p?a=b=c", true, "ZCF", "p", "ZCF://p", "[a=b=c]", true},
        {"ZCF://", true, "ZCF", "", "ZCF://", "", false},
        {"ZCF://shop/orders.zcf?Class=Order?DevPath=C:\\dev", true, "ZCF", "shop/orders.zcf",
         "ZCF://shop/orders.zcf", "[Class=Order][DevPath=C:\\dev]", true},
        {"://p", true, "", "p", "://p", "", false},
        {"H://p?a=1?a=2?\t b\n=\v?", true, "H", "p", "H://p", "[a=1][a=2][b=]", true},
        {"H://p?x://y=z", true, "H", "p", "H://p", "[x://y=z]", true},
        {"", false, "", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CObjectIdentity identity;
        EXPECT_EQ(c.parsed, identity.SetText(c.text));
        EXPECT_EQ(c.handler, Str(identity.GetHandlerName()));
        EXPECT_EQ(c.path, Str(identity.GetPath()));
        EXPECT_EQ(c.base, Str(identity.GetBaseText()));
        EXPECT_EQ(c.attributes, Attributes(identity));
        EXPECT_EQ(c.complete, identity.IsComplete());
    }
    // A text without "://" is kept as it is.
    EXPECT_EQ("a.zcf", Str(CObjectIdentity("a.zcf").GetText()));
}

TEST(ObjectIdentityTest, AttributeLookupIgnoresCaseAndFindsTheFirst)
{
    // The two names differ only in case, so a lookup of CLASS matches both and must settle on
    // Order, the first.
    const CObjectIdentity identity("ZCF://p?Class=Order?class=Other");
    ASSERT_NE(nullptr, identity.FindAttribute("CLASS"));
    EXPECT_EQ("Order", Str(identity.GetAttributeValue("CLASS")));
    // A missing attribute shows as null here but as an empty text from GetAttributeValue, so just
    // this call can tell a missing attribute from an empty one.
    EXPECT_EQ(nullptr, identity.FindAttribute("DevPath"));
    EXPECT_TRUE(identity.GetAttributeValue("DevPath").IsEmpty());
}

TEST(ObjectIdentityTest, ChangingAPartRebuildsTheTextWithTheAttributesInOrder)
{
    CObjectIdentity identity("ZCF://old.zcf?Class=A?DevPath=d");
    // Each of these holds a separator. Put into the path or the handler name, it would make the
    // rebuilt text parse into other parts, so the setters refuse it and leave the identity
    // unchanged.
    for (const char* refused : {"a?b", "a=b", "x://y"}) {
        SCOPED_TRACE(refused);
        // The setters answer 1 for a refusal and 0 for success, the reverse of SetText, which
        // answers true when the text parsed.
        EXPECT_EQ(1, identity.SetPath(refused));
        EXPECT_EQ(1, identity.SetHandlerName(refused));
        EXPECT_EQ("ZCF://old.zcf?Class=A?DevPath=d", Str(identity.GetText()));
        EXPECT_EQ("old.zcf", Str(identity.GetPath()));
    }
    EXPECT_EQ(0, identity.SetPath("shop/new.zcf"));
    EXPECT_EQ("ZCF://shop/new.zcf?Class=A?DevPath=d", Str(identity.GetText()));
    EXPECT_EQ("ZCF://shop/new.zcf", Str(identity.GetBaseText()));
    EXPECT_EQ(0, identity.SetHandlerName("COM"));
    EXPECT_EQ("COM://shop/new.zcf?Class=A?DevPath=d", Str(identity.GetText()));

    // The rebuilt text parses to the same parts.
    CObjectIdentity again(identity.GetText().GetString());
    EXPECT_EQ("COM", Str(again.GetHandlerName()));
    EXPECT_EQ("[Class=A][DevPath=d]", Attributes(again));

    identity.Clear();
    EXPECT_TRUE(identity.GetText().IsEmpty());
    EXPECT_EQ(0u, identity.AttributeCount());
}

}  // namespace
