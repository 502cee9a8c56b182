// Which user reference a request ends up with: the client's, when it can be
// trusted, or a new one.
#include <gtest/gtest.h>

#include <string>

#include "../variables/RequestFixture.h"

namespace {

using requestfixture::Str;

// Drives TQueryThread objects by hand: each test sets the client address, fills the raw search or
// cookie field where it needs one, and settles the user reference. What counts as known is held in
// the fixture's application, which the threads of a test share. A kept reference must equal the
// client's text and leave newUserReference false; a new one starts with the client address and
// runs 24 characters past it. Settling works alone or after PrepareUserReference, and the second
// test changes the store between the two calls.
class UserReferenceTest : public requestfixture::RequestFixture {
protected:
    // One variable is enough to make the key exist. Without it even a well-formed reference from
    // the right address is replaced, as the unknown cookie case shows.
    void Known(const std::string& key) { Put(app.expiringStore, key.c_str(), "seen", "1"); }
};

TEST_F(UserReferenceTest, ClientReferencesAreKeptOnlyWhenTrustworthy)
{
    const std::string known = "10.0.0.5ABCDEF";
    const std::string knownWithBlank = "10.0.0.5 xA";
    const std::string otherClient = "10.0.0.6ABCDEF";
    const std::string tooLong = "10.0.0.5" + std::string(93, 'L');  // 101 bytes
    Known(known);
    Known(knownWithBlank);
    Known(otherClient);
    Known("10.0.0.5AB");

    const struct {
        const char* label;
        std::string address;
        std::string search;
        std::string cookies;
        std::string kept;  // empty: a new reference is made
    } cases[] = {
        {"missing", "10.0.0.5", "", "", ""},
        {"cookie, well formed and known", "10.0.0.5", "", "Zarvo_UserReference=" + known, known},
        {"cookie, unknown", "10.0.0.5", "", "Zarvo_UserReference=10.0.0.5FFFF", ""},
        {"cookie of another client", "10.0.0.5", "", "Zarvo_UserReference=" + otherClient, ""},
        {"argument decoded, first one counts", "10.0.0.5",
         "_userreference=10.0.0.5+x%41&_UserReference=" + known, "", knownWithBlank},
        {"argument beats cookie", "10.0.0.5", "_UserReference=" + known,
         "Zarvo_UserReference=10.0.0.5AB", known},
        {"with CR LF", "10.0.0.5", "_UserReference=10.0.0.5AB%0D%0ASet-Cookie:x", "", ""},
        {"with a semicolon", "10.0.0.5", "_UserReference=10.0.0.5AB%3Bx", "", ""},
        {"too long", "10.0.0.5", "_UserReference=" + tooLong, "", ""},
        {"no client address, known", "", "", "Zarvo_UserReference=" + otherClient, otherClient},
        {"forged address cookie does not matter", "10.0.0.5",
         "", "Zarvo_CGIIP=10.0.0.6; Zarvo_UserReference=" + otherClient, ""},
    };
    for (const auto& c : cases) {
        TQueryThread thread(&app);
        thread.clientAddress = c.address.c_str();
        thread.cgiFields[0] = c.search.c_str();
        thread.cgiFields[19] = c.cookies.c_str();
        // Nothing was prepared here, so this one call has to pick, check and look up the
        // reference.
        thread.SettleUserReference();
        const std::string reference = Str(thread.userReference);
        if (!c.kept.empty()) {
            EXPECT_EQ(c.kept, reference) << c.label;
            EXPECT_FALSE(thread.newUserReference) << c.label;
            continue;
        }
        EXPECT_TRUE(thread.newUserReference) << c.label;
        EXPECT_EQ(c.address, reference.substr(0, c.address.size())) << c.label;
        EXPECT_EQ(c.address.size() + 24, reference.size()) << c.label << ": " << reference;
        // A line break would end a header line and a semicolon would end a cookie's value.
        EXPECT_EQ(std::string::npos, reference.find_first_of("\r\n; ")) << c.label;
    }
}

// Run picks and checks the client's reference before it takes the lock;
// only whether the stores know it waits for the settling, and the request's
// reference changes only then.
TEST_F(UserReferenceTest, APreparedReferenceIsSettledAgainstTheStoresAsTheyAreThen)
{
    const std::string known = "10.0.0.5ABCDEF";
    const std::string learnt = "10.0.0.5LEARNT";
    Known(known);
    // The unknown reference has the right form and address, so the stores could still learn it
    // before the settling, and no replacement is drawn early. Another client's reference, or none,
    // is a lost case already.
    const struct {
        const char* label;
        std::string cookies;
        bool learnt;       // the stores learn the reference in between
        std::string kept;  // empty: a new reference is made
        bool drawn;        // its replacement is drawn beforehand
    } cases[] = {
        {"known", "Zarvo_UserReference=" + known, false, known, false},
        {"unknown", "Zarvo_UserReference=10.0.0.5FFFF", false, "", false},
        {"known once settled", "Zarvo_UserReference=" + learnt, true, learnt, false},
        {"of another client", "Zarvo_UserReference=10.0.0.6ABCDEF", false, "", true},
        {"missing", "", false, "", true},
    };
    for (const auto& c : cases) {
        TQueryThread thread(&app);
        thread.clientAddress = "10.0.0.5";
        thread.cgiFields[19] = c.cookies.c_str();
        thread.PrepareUserReference();
        EXPECT_TRUE(thread.userReference.IsEmpty()) << c.label;
        const std::string drawn = Str(thread.preparedClientKey);
        EXPECT_EQ(c.drawn, !drawn.empty()) << c.label;
        // This has to fall between the two calls: done earlier, the case would be the same as the
        // plain known one.
        if (c.learnt)
            Known(learnt);
        thread.SettleUserReference();
        const std::string reference = Str(thread.userReference);
        EXPECT_EQ(c.kept.empty(), thread.newUserReference) << c.label;
        if (!c.kept.empty()) {
            EXPECT_EQ(c.kept, reference) << c.label;
            continue;
        }
        EXPECT_EQ("10.0.0.5", reference.substr(0, 8)) << c.label;
        EXPECT_EQ(8u + 24u, reference.size()) << c.label << ": " << reference;
        // A reference that could not be kept whatever the stores held is
        // replaced by the one drawn beforehand.
        if (c.drawn) {
            EXPECT_EQ(drawn, reference) << c.label;
        }
    }
}

TEST_F(UserReferenceTest, NewReferencesDiffer)
{
    TQueryThread first(&app), second(&app);
    first.clientAddress = second.clientAddress = "10.0.0.5";
    first.SettleUserReference();
    second.SettleUserReference();
    // Both start with the same address, so only the 24 characters after it can differ.
    EXPECT_NE(Str(first.userReference), Str(second.userReference));
}

}  // namespace
