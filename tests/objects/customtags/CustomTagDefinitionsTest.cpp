// Validation of the custom tag definition records and the registry's
// lookups, on records built directly (package files have their own tests).

#include <gtest/gtest.h>

#include <string>

#include "objects/customtags/CustomTagRegistry.h"
#include "support/LogCapture.h"

namespace {

// Each record's Validate both judges the record and rewrites its fields in place, so the tests
// compare the returned verdict, the fields afterwards and the text that reached the log. Table
// rows run in order inside one test and share its log capture, while the fixture supplies the
// package id and file path quoted by the messages. Those two values must be set before Validate
// runs. The registry test calls no Validate: it links records by hand and then checks which
// lookups find them.
std::string Str(const CText& text) { return std::string(text.GetString(), text.GetCharCount()); }

// The search resumes one character past each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty piece would match at each position and at the end, giving the length plus
// one.
size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// The framework builds a new fixture for each test, so the capture starts anew per test but not
// per table row.
class CustomTagDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CurrentTagFilePath = "/tags/a.xml";
        CurrentTagPackageId = "pkg";
    }
    testsupport::LogCapture log;
};

TEST_F(CustomTagDefinitionsTest, ObjectsAreCheckedAndNormalisedByType)
{
    struct Case {
        const char* type;
        const char* systemObject;
        const char* name;
        const char* scope;
        const char* varName;
        bool valid;
        const char* wantType;
        const char* wantSystemObject;
        bool keepsLogin;  // InitString, User and Password kept
        const char* message;
    };
    // The expected fields show how far checking got. Type is upper-cased even when refused, and an
    // unusable type leaves the system flag as given, "" rather than "FALSE". With a usable type
    // the flag is settled before name and scope, so those failing rows already show "FALSE". Only
    // COM cares about the flag's value: "maybe" fails there, while ZCF turns "yes" and JAVABEAN
    // turns "TRUE" into "FALSE".
    const Case cases[] = {
        {"javabean", "TRUE", "com.x.Bean", "", "", true, "JAVABEAN", "FALSE", true, nullptr},
        {"Com", "true", "Prog.Id", "", "", true, "COM", "TRUE", false, nullptr},
        {"COM", "", "Prog.Id", "user", "v", true, "COM", "FALSE", false, nullptr},
        {"zcf", "yes", "cart.zcf", "Local", "c", true, "ZCF", "FALSE", true, nullptr},
        {"COM", "maybe", "Prog.Id", "", "", false, "COM", "MAYBE", true,
         "Document did not contain a valid -systemobject- for object 'obj' in 'pkg' of "
         "'/tags/a.xml'."},
        {"Perl", "", "x", "", "", false, "PERL", "", true,
         "Document did not contain a valid -type- for object 'obj' in 'pkg' of '/tags/a.xml'."},
        {"", "", "x", "", "", false, "", "", true,
         "Document did not contain a -type- for object 'obj' in 'pkg' of '/tags/a.xml'."},
        {"ZCF", "", "", "", "", false, "ZCF", "FALSE", true,
         "Document did not contain a valid -name- for object 'obj' in 'pkg' of '/tags/a.xml'."},
        {"ZCF", "", "x", "global", "v", false, "ZCF", "FALSE", true,
         "Document did not contain a valid -scope- for object 'obj' in 'pkg' of '/tags/a.xml'."},
        {"ZCF", "", "x", "local", "", false, "ZCF", "FALSE", true,
         "Document contained a valid -scope- but not a -varname- for object 'obj' in 'pkg' of "
         "'/tags/a.xml'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.systemObject + "/" + c.scope);
        // The init string, user and password are the same in each row, so a blank one afterwards
        // can only come from Validate.
        TObjectDef object("obj", c.type, c.systemObject, c.name, "init", c.scope, "u", "p",
                          c.varName);
        EXPECT_EQ(c.valid, object.Validate());
        EXPECT_EQ(c.valid, object.Valid);
        EXPECT_EQ(c.wantType, Str(object.Type));
        EXPECT_EQ(c.wantSystemObject, Str(object.SystemObject));
        // A COM object is refused its login only once it is known valid.
        const bool kept = c.keepsLogin || !c.valid;
        // For "Com" with "true", keepsLogin is false and the row is valid, so kept is false and
        // all three fields must be empty. A failing row expects them untouched whatever its
        // keepsLogin says.
        EXPECT_EQ(kept ? "u" : "", Str(object.User));
        EXPECT_EQ(kept ? "p" : "", Str(object.Password));
        EXPECT_EQ(kept ? "init" : "", Str(object.InitString));
        if (c.message != nullptr) {
            // Counting instead of merely finding makes the row fail if one Validate reports the
            // same problem twice.
            EXPECT_EQ(1u, Occurrences(log.Text(), c.message)) << log.Text();
        }
    }
    // The table has no column for the resulting scope, so its upper-casing is checked here. The
    // variable name is needed because a scope without one is refused.
    TObjectDef checkedScope("obj", "zcf", "", "x", "", "user", "", "", "v");
    EXPECT_TRUE(checkedScope.Validate());
    EXPECT_EQ("USER", Str(checkedScope.Scope));
}

TEST_F(CustomTagDefinitionsTest, AnObjectCanFailBothScopeChecksAndAnEmptyIdFirst)
{
    // Scope and variable name are both wrong here, and both messages are expected, so a bad scope
    // must not end validation early. The table's "global" row passes "v" to keep the two apart.
    TObjectDef object("obj", "ZCF", "", "x", "", "global", "", "", "");
    EXPECT_FALSE(object.Validate());
    const std::string text = log.Text();
    // The searched text includes the level word and its padding, which pins the severity as well
    // as the wording.
    EXPECT_NE(std::string::npos, text.find("WARNING    Document did not contain a valid -scope-"));
    EXPECT_NE(std::string::npos, text.find("but not a -varname- for object 'obj'"));

    TObjectDef noId("", "ZCF", "", "x", "", "", "", "", "");
    EXPECT_FALSE(noId.Validate());
    // With no id to quote, this message names only the package and the file.
    EXPECT_NE(std::string::npos,
              log.Text().find("Document did not contain an -objectid- for 'pkg' of '/tags/a.xml'."));
    // The type is not looked at once the id is missing.
    EXPECT_EQ("ZCF", Str(noId.Type));
}

TEST_F(CustomTagDefinitionsTest, TagsAreCheckedAndNormalised)
{
    struct Case {
        const char* name;
        const char* objectId;
        const char* method;
        const char* methodType;
        const char* encoding;
        bool valid;
        const char* wantMethodType;
        const char* wantEncoding;
        const char* message;
    };
    // Name, object id and method come before the method type: when one of them fails, the type
    // stays as given, "" or lower-case "get". Past them, an empty method type becomes "INVOKE",
    // whereas an empty encoding stays empty. Unknown values are still upper-cased before being
    // refused, as "CALL" and "BASE64" show. The \xE9 byte is a letter in Latin-1, yet the name
    // rule rejects it.
    const Case cases[] = {
        {"My_Tag2", "o", "Run", "", "", true, "INVOKE", "", nullptr},
        {"t", "o", "Run", "get", "multilinehtml", true, "GET", "MULTILINEHTML", nullptr},
        {"t", "o", "Run", "Set", "url", true, "SET", "URL", nullptr},
        {"t", "o", "Run", "call", "", false, "CALL", "",
         "Document did not contain a valid -methodtype- for 't' tag in 'pkg' of '/tags/a.xml'."},
        {"t", "o", "Run", "", "base64", false, "INVOKE", "BASE64",
         "Document did not contain a valid -encoding- attribute for 't' tag in 'pkg' of "
         "'/tags/a.xml'."},
        {"9tag", "o", "Run", "", "", false, "", "",
         "First character in -tag name- is not a letter for tag '9tag' in 'pkg' of "
         "'/tags/a.xml'."},
        {"my-tag", "o", "Run", "", "", false, "", "",
         "The -tag name- 'my-tag' contains non numberic or non albethical characters in 'pkg' "
         "of '/tags/a.xml'."},
        {"t\xE9", "o", "Run", "", "", false, "", "", "contains non numberic"},
        {"", "o", "Run", "", "", false, "", "",
         "Document did not contain an -name- for tag in 'pkg' of '/tags/a.xml'."},
        {"t", "", "Run", "", "", false, "", "",
         "Document did not contain an -objectid- for 't' tag in 'pkg' of '/tags/a.xml'."},
        {"t", "o", "", "get", "", false, "get", "",
         "Document did not contain a -method- for 't' tag in 'pkg' of '/tags/a.xml'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTagDef tag(c.name, c.objectId, c.method, c.methodType, c.encoding, "d");
        EXPECT_EQ(c.valid, tag.Validate());
        EXPECT_EQ(c.wantMethodType, Str(tag.MethodType));
        EXPECT_EQ(c.wantEncoding, Str(tag.Encoding));
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log.Text().find(c.message)) << log.Text();
        }
    }
}

TEST_F(CustomTagDefinitionsTest, AttributesAreCheckedAndARequiredOneLosesItsDefault)
{
    struct Case {
        const char* name;
        const char* required;
        bool valid;
        const char* wantRequired;
        const char* wantDefault;
    };
    // An empty flag means "FALSE". Only an accepted "TRUE" clears the default; the refused "yes"
    // keeps it, though upper-cased. Without a name the flag is not even normalised, so "true"
    // stays lower-case and the default survives.
    const Case cases[] = {
        {"a", "", true, "FALSE", "dflt"},
        {"a", "true", true, "TRUE", ""},
        {"a", "False", true, "FALSE", "dflt"},
        {"a", "yes", false, "YES", "dflt"},
        {"", "true", false, "true", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.required);
        TAttrDef attribute(c.name, c.required, "int", "dflt", "desc");
        // An attribute is given its tag's name by the caller, and the messages checked below quote
        // it.
        EXPECT_EQ(c.valid, attribute.Validate(CText("Tag")));
        EXPECT_EQ(c.wantRequired, Str(attribute.Required));
        EXPECT_EQ(c.wantDefault, Str(attribute.DefaultValue));
        EXPECT_EQ("int", Str(attribute.Type));
    }
    // Reading once after the loop works because the capture still holds what the last two rows
    // logged.
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos,
              text.find("Document has attributes but the -required- attribute is invalid, for "
                        "'Tag' tag in 'pkg' of '/tags/a.xml'."));
    EXPECT_NE(std::string::npos,
              text.find("Document has attributes but no -attribute name-, for 'Tag' tag in 'pkg' "
                        "of '/tags/a.xml'."));
}

TEST_F(CustomTagDefinitionsTest, TheRegistryFindsOnlyResolvedTagsAndKeepsItsSettingsOnClear)
{
    TCustomTagRegistry registry;
    // A null record is refused with false, not stored.
    EXPECT_FALSE(registry.AddObject(nullptr));
    EXPECT_FALSE(registry.AddTag(nullptr));
    EXPECT_FALSE(registry.AddPackage(nullptr));

    // Two packages are registered so that the later "First" lookup fails because the object
    // belongs elsewhere, not because the package is unknown.
    auto* first = new TPackageDef("First", "", "", "", "");
    auto* second = new TPackageDef("Second", "", "", "", "");
    ASSERT_TRUE(registry.AddPackage(first));
    ASSERT_TRUE(registry.AddPackage(second));
    auto* cart = new TObjectDef("Cart", "ZCF", "", "cart.zcf", "", "", "", "", "");
    // The link is set by hand, since the object's constructor takes no package.
    cart->Package = second;
    ASSERT_TRUE(registry.AddObject(cart));

    // This tag's object id names a registered object, yet the tag stays invisible: neither AddTag
    // nor FindTag turns the id into a link.
    auto* unresolved = new TTagDef("My_Tag2", "Cart", "Run", "", "", "");
    ASSERT_TRUE(registry.AddTag(unresolved));
    EXPECT_EQ(nullptr, registry.FindTag("MY_TAG2"));
    auto* resolved = new TTagDef("My_Tag2", "Cart", "Run", "", "", "");
    // Setting the pointer is what makes the tag visible. Its unresolved namesake was added first,
    // so the lookup has to pass over that one instead of stopping at the first matching name.
    resolved->Object = cart;
    ASSERT_TRUE(registry.AddTag(resolved));
    EXPECT_EQ(resolved, registry.FindTag("MY_TAG2"));
    EXPECT_EQ(nullptr, registry.FindTag("Other"));

    // Ids and package names are matched without regard to case, here "cart" against "Cart" and
    // "second" against "Second".
    EXPECT_EQ(cart, registry.FindObjectById("cart"));
    EXPECT_EQ(nullptr, registry.FindObjectById("bag"));
    EXPECT_TRUE(registry.HasObjectInPackage("CART", "second"));
    EXPECT_FALSE(registry.HasObjectInPackage("Cart", "First"));

    // Both settings get values before the clear, so the checks after it can tell kept settings
    // from emptied ones.
    registry.Directory = "/tags";
    registry.IsSystem = true;
    // The raw pointers above are not used from here on, only the registry itself.
    registry.ClearAll();
    EXPECT_EQ(0u, registry.Tags.Count() + registry.Objects.Count() + registry.Packages.Count());
    EXPECT_EQ("/tags", Str(registry.Directory));
    EXPECT_TRUE(registry.IsSystem);
    // The name is spelled exactly as registered, so a null result cannot be put down to case.
    EXPECT_EQ(nullptr, registry.FindTag("My_Tag2"));
}

}  // namespace
