/*
 * Tests text tags of the form <@__REF name=... userref=...>, which name a stored variable by name
 * and key, and the limits on which tags a request may resolve. Most tests first store variables in
 * the fixture's stores, build a tag with Reference, and let Parse resolve it for a given request
 * and flatten the result to a string. Others call the separate steps directly: recognising a tag,
 * splitting it into fields, looking the variable up, and rewriting the tag in place as key$name.
 * The result depends on the asking request as well as on the stored data, so the same text can
 * resolve for one request and not for another.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/variables/RequestFixture.h"
#include "variables/VariableReferences.h"

using namespace requestfixture;

namespace {

class VariableReferencesTest : public RequestFixture {
protected:
    // Neither value is quoted here, so cases about quoting spell out their own tag.
    static std::string Reference(const char* name, const char* key)
    {
        return std::string("<@__REF name=") + name + " userref=" + key + ">";
    }
    // The text of what a reference parses to: "<none>", "<array>" or the
    // scalar's bytes.
    std::string Parse(TQueryThread& thread, const std::string& text)
    {
        std::unique_ptr<Variable> copy = thread.ParseVariableReference(text.c_str());
        if (copy == nullptr)
            return "<none>";
        if (copy->GetType() == VARIABLE_TYPE_ARRAY)
            return "<array>";
        // Null and arrays have been ruled out by now, so whatever is left is read as a scalar.
        const auto& scalar = static_cast<const Scalar&>(*copy);
        return std::string(scalar.GetData(), scalar.GetDataSize());
    }
};

TEST_F(VariableReferencesTest, ReferenceTextNamesVariableAndKey)
{
    Scalar cart("cart", kUserKey, nullptr);
    CText text;
    MakeVariableReference(text, cart);
    EXPECT_EQ(Reference("cart", kUserKey), Str(text));

    // Name and key are cut to 62 characters.
    const std::string longKey(80, 'K');
    Scalar longOne("x", longKey.c_str(), nullptr);
    // The same text object is used again, so the expectation also needs the call to replace the
    // earlier content, not append to it.
    MakeVariableReference(text, longOne);
    EXPECT_EQ(Reference("x", std::string(62, 'K').c_str()), Str(text));
}

TEST_F(VariableReferencesTest, RecognisedAnywhereInTheText)
{
    EXPECT_TRUE(IsVariableReference("<@__REF name=x userref=k>"));
    // Another tag in front and mixed letter case do not prevent the match.
    EXPECT_TRUE(IsVariableReference("before <@VAR y> <@__ref NAME=x USERREF=k> after"));
    EXPECT_FALSE(IsVariableReference("@__REF name=x userref=k"));
    EXPECT_FALSE(IsVariableReference("<@VAR name=x>"));
    EXPECT_FALSE(IsVariableReference(""));

    VariableReference reference;
    // With two tags in the text, the fields come from the first.
    ASSERT_TRUE(ReadVariableReference(
        "ab <@__REF name=\"cart\" userref='K1' element=\"/a/b\"> <@__REF name=y userref=K2>",
        reference));
    EXPECT_EQ("cart", Str(reference.name));
    EXPECT_EQ("K1", Str(reference.userRef));
    // The raw fields keep the quotes exactly as written; the plain ones above have them removed.
    EXPECT_EQ("\"cart\"", Str(reference.rawName));
    EXPECT_EQ("'K1'", Str(reference.rawUserRef));
    EXPECT_EQ("/a/b", Str(reference.element));
    // The offset counts from zero to the opening bracket: "ab " takes positions 0 to 2.
    EXPECT_EQ(3u, reference.tagStart);
}

TEST_F(VariableReferencesTest, OwnKeysAreFollowed)
{
    PutGrid(app.expiringStore, kUserKey, "cart");
    Put(LocalScope(), kLocalKey, "tmp", "local value");
    Put(app.permanentStore, kCookieKey, "c", "cookie value");
    Put(app.expiringStore, kAppKey, "title", "app value");
    Put(app.expiringStore, kDomainKey, "d", "domain value");
    PutSystem("dateFormat", "%m/%d/%Y");
    // A subscript on the name selects one cell, so the second case gives that cell's text where
    // the first gives "<array>".
    const struct {
        std::string text;
        const char* parsed;
    } cases[] = {
        {Reference("cart", kUserKey), "<array>"},
        {Reference("cart[Total,Amount]", kUserKey), "2"},
        {Reference("tmp", kLocalKey), "local value"},
        {Reference("c", kCookieKey), "cookie value"},
        {Reference("title", kAppKey), "app value"},
        {Reference("d", kDomainKey), "domain value"},
        {Reference("dateFormat", "SYSTEM"), "%m/%d/%Y"},
        {"text <@__REF name=\"tmp\" userref=\"" + std::string(kLocalKey) + "\">", "local value"},
        // Only the first reference counts.
        {Reference("tmp", kLocalKey) + Reference("cart", kUserKey), "local value"},
        {Reference("gone", kUserKey), "<none>"},
        {"no reference", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.parsed, Parse(request, c.text));
    }
}

TEST_F(VariableReferencesTest, ForgedReferencesAreNotFollowed)
{
    // Another visitor's variables, written under their keys.
    Put(app.expiringStore, kOtherUserKey, "cart", "theirs");
    // This goes into the other request's local scope, so knowing its key text is not enough to
    // reach it.
    Put(LocalScope(other), "__10.0.0.6LOCAL", "tmp", "their local");
    Put(app.expiringStore, "shop", "basket", "custom");
    Put(app.expiringStore, "", "shared", "empty key");
    PutSystem("configPasswd", "Secret");
    Put(app.expiringStore, kAppKey, "configPasswd", "AppSecret");
    const struct {
        std::string text;
        const char* parsed;
    } cases[] = {
        {Reference("cart", kOtherUserKey), "<none>"},
        {Reference("tmp", "__10.0.0.6LOCAL"), "<none>"},
        {Reference("basket", "shop"), "<none>"},
        {"<@__REF name=shared userref=>", "<none>"},
        {Reference("configPasswd", "system"), "<none>"},
        {Reference("CONFIGPASSWD[1,1]", "System"), "<none>"},
        {Reference("configPasswd", kAppKey), "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.parsed, Parse(request, c.text));
        CText rewritten(c.text.c_str());
        EXPECT_FALSE(ConvertReferenceToScopedName(&request, rewritten));
        // A refused rewrite must leave the text exactly as it was.
        EXPECT_EQ(c.text, Str(rewritten));
    }
    // The owner follows its own reference.
    EXPECT_EQ("theirs", Parse(other, Reference("cart", kOtherUserKey)));
    // With the configuration privilege the application's password is
    // reachable under its key; under the system key never.
    Put(app.expiringStore, kUserKey, "configPasswd", "Secret");
    EXPECT_EQ("AppSecret", Parse(request, Reference("configPasswd", kAppKey)));
    EXPECT_EQ("<none>", Parse(request, Reference("configPasswd", "system")));
    // Refused references are silent: none of them is recorded as an error on the request.
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableReferencesTest, WithoutARequestOnlyTheSystemKeyIsReachable)
{
    PutSystem("dateFormat", "%m");
    Put(app.expiringStore, kUserKey, "cart", "mine");
    VariableReference reference;
    ASSERT_TRUE(ReadVariableReference(Reference("dateFormat", "system").c_str(), reference));
    EXPECT_NE(nullptr, FollowVariableReference(nullptr, reference));
    ASSERT_TRUE(ReadVariableReference(Reference("cart", kUserKey).c_str(), reference));
    // The variable exists, but without a request a user key is not followed.
    EXPECT_EQ(nullptr, FollowVariableReference(nullptr, reference));
}

TEST_F(VariableReferencesTest, LocalReferenceEndsWithItsRequest)
{
    Put(LocalScope(), kLocalKey, "tmp", "v");
    const std::string text = Reference("tmp", kLocalKey);
    EXPECT_EQ("v", Parse(request, text));
    // The reference resolved just before, so the purge alone accounts for the miss that follows.
    app.PurgeLocalScope(&request);
    EXPECT_EQ("<none>", Parse(request, text));
}

TEST_F(VariableReferencesTest, RewrittenIntoKeyAndName)
{
    // The tag is replaced by key, "$" and name, while the text around it stays. Quotes around the
    // name are carried over. No x has been stored by this test yet, so rewriting does not depend
    // on the variable being there.
    const struct {
        std::string text;
        std::string rewritten;
    } cases[] = {
        {Reference("x", kUserKey), std::string(kUserKey) + "$x"},
        {"a " + Reference("x", kLocalKey) + " b", std::string("a ") + kLocalKey + "$x b"},
        {"<@__REF name=\"x\" userref=system>", "system$\"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CText text(c.text.c_str());
        EXPECT_TRUE(ConvertReferenceToScopedName(&request, text));
        EXPECT_EQ(c.rewritten, Str(text));
    }
    CText plain("x");
    EXPECT_FALSE(ConvertReferenceToScopedName(&request, plain));
    EXPECT_EQ("x", Str(plain));

    // The rewritten name reads the variable through the normal lookup.
    Put(app.expiringStore, kUserKey, "x", "found");
    CText text(Reference("x", kUserKey).c_str());
    ASSERT_TRUE(ConvertReferenceToScopedName(&request, text));
    EXPECT_EQ("found", Read(&request, text.GetString()));
}

TEST_F(VariableReferencesTest, TemporaryNamesCountOnForTheWorkersLife)
{
    EXPECT_EQ("__t0", Str(request.MakeTempVariableName()));
    EXPECT_EQ("__t1", Str(request.MakeTempVariableName()));
    // Each request counts for itself: the other one starts at 0, and the first then goes on with
    // 2.
    EXPECT_EQ("__t0", Str(other.MakeTempVariableName()));
    EXPECT_EQ("__t2", Str(request.MakeTempVariableName()));
}

}  // namespace
