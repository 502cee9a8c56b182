// domains.ini, objects.ini and the applications switch, through real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/ConfigFile.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// The tests work on the app that Start() sets up: they rewrite an ini file in dir and call the
// matching load again, so what an earlier load left in a table is still there to be kept or
// replaced.
class DomainsTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        Start();
    }
    // Looks the host up in the table as the latest load left it. An empty string means that no
    // domain lists the host.
    std::string Domain(const char* host) { return Str(app->LookupDomain(CText(host))); }
};

TEST_F(DomainsTest, HostsMapToTheFirstDomainListingThem)
{
    // shop.example.com stands under both Shop and News, and Shop wins because it comes first. News
    // is found through a key called Path, so the value of an entry counts and not its key.
    dir.Write("domains.ini", "[Domains]\nShop=\nNews=\n\n"
                             "[Shop]\nHost=shop.example.com\nHost=www.shop.example.com\n\n"
                             "[News]\nPath=news.example.com\nOther=shop.example.com\n\n");
    app->LoadDomains();
    EXPECT_EQ("Shop", Domain("shop.example.com"));
    EXPECT_EQ("Shop", Domain("WWW.Shop.Example.COM"));
    EXPECT_EQ("News", Domain("news.example.com"));
    EXPECT_EQ("", Domain("unknown.example.com"));
    EXPECT_EQ("", Domain(""));
}

TEST_F(DomainsTest, BadOrMissingFilesLeaveTheTableAsTheirLoadLeftIt)
{
    // A listed domain without its stanza stops the load.
    const std::string path = dir.Write("domains.ini", "[Domains]\nShop=\nGone=\nNews=\n\n"
                                                      "[Shop]\nHost=shop\n\n[News]\nHost=news\n\n");
    // The names are taken in order: Shop is already in the table when Gone stops the load, and
    // News is not reached although its own stanza is good.
    app->LoadDomains();
    EXPECT_EQ("Shop", Domain("shop"));
    EXPECT_EQ("", Domain("news"));
    EXPECT_NE(std::string::npos,
              dir.Log().find("Incorrect format for " + path +
                             ". Domain Configuration variable could not be loaded."));

    // A file that does not read keeps the table loaded before.
    dir.Write("domains.ini", "[Domains]\nShop=\n\n[Shop\nHost=other\n");
    // The unclosed "[Shop" makes the read fail, so "shop" still resolves from the load above
    // although this file names only "other".
    app->LoadDomains();
    EXPECT_EQ("Shop", Domain("shop"));

    dir.Write("domains.ini", "[Hosts]\nHost=shop\n\n");
    // This file reads well but has no [Domains] stanza, and that empties the table, unlike the
    // unreadable file before it.
    app->LoadDomains();
    EXPECT_EQ("", Domain("shop"));
    EXPECT_NE(std::string::npos, dir.Log().find("Could not read Hosts from file " + path));

    // A missing file, or no setting: no domains.
    dir.Write("domains.ini", "[Domains]\nShop=\n\n[Shop]\nHost=shop\n\n");
    // Fills the table again, so that finding it empty after the removal can only come from the
    // load without a file.
    app->LoadDomains();
    EXPECT_EQ("Shop", Domain("shop"));
    std::filesystem::remove(path);
    app->LoadDomains();
    EXPECT_TRUE(app->domains.empty());
    dir.Write("domains.ini", "[Domains]\nShop=\n\n[Shop]\nHost=shop\n\n");
    Put("domainConfigFile", "");
    // The file is whole again here, so only the emptied setting can keep Shop out of the table.
    app->LoadDomains();
    EXPECT_TRUE(app->domains.empty());
}

TEST_F(DomainsTest, ObjectRulesDecideByKind)
{
    const std::string path =
        dir.Write("objects.ini", "[Objects]\nMail=\nFiles=\nShell=\nWeb=\n\n"
                                 "[Mail]\nRule=only\nObject=X;Y;;Z\n\n"
                                 "[Files]\nRule=Except\nObject=secret\nObject=hidden;\n\n"
                                 "[Shell]\nObject=ls\n\n"
                                 "[Web]\nRule=ALL\n\n");
    // "X;Y;;Z" is split at the semicolons and the empty piece is dropped, which leaves three
    // objects with Z at index 2.
    app->LoadObjectSecurity();
    ASSERT_EQ(4u, app->objectSecurity.Count());
    const TObjectSecurityList::Entry& mail = app->objectSecurity.At(0);
    EXPECT_EQ("only", Str(mail.rule));
    ASSERT_EQ(3u, mail.objects.size());
    EXPECT_EQ("Z", Str(mail.objects[2]));
    // Shell has no Rule entry and gets "None", which refuses even the object it lists: "ls" is
    // denied below.
    EXPECT_EQ("None", Str(app->objectSecurity.At(2).rule));

    struct Case {
        const char* kind;
        const char* object;
        bool allowed;
    };
    // "Only" allows just the listed objects, "Except" all but the listed ones, "All" anything. A
    // kind that is not in the table is refused.
    const Case cases[] = {
        {"mail", "Y", true},     {"Mail", "W", false},     {"Files", "secret", false},
        {"Files", "hidden", false}, {"Files", "open", true}, {"Shell", "ls", false},
        {"Web", "anything", true}, {"Unlisted", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "/" + c.object);
        EXPECT_EQ(c.allowed, app->objectSecurity.IsAllowed(CText(c.kind), CText(c.object)));
    }

    // A kind without its stanza ends the load; a file without "Objects"
    // loads nothing.
    dir.Write("objects.ini", "[Objects]\nWeb=\nGone=\nMail=\n\n[Web]\nRule=All\n\n[Mail]\nRule=All\n\n");
    app->LoadObjectSecurity();
    EXPECT_EQ(1u, app->objectSecurity.Count());
    EXPECT_NE(std::string::npos,
              dir.Log().find("Incorrect format for " + path +
                             ". Object Security information could not be loaded."));
    dir.Write("objects.ini", "[Objects]\nWeb=\n\n[Web\n");
    app->LoadObjectSecurity();
    EXPECT_EQ(1u, app->objectSecurity.Count());
    dir.Write("objects.ini", "[Kinds]\nWeb=\n\n");
    // A file that reads but lacks [Objects] clears the list, while the unreadable one above left
    // its single entry in place.
    app->LoadObjectSecurity();
    EXPECT_EQ(0u, app->objectSecurity.Count());
    EXPECT_NE(std::string::npos, dir.Log().find("Could not read Objects from file " + path));
}

TEST_F(DomainsTest, ApplicationsFollowTheSwitchInTheServerStanza)
{
    dir.Write("applications.ini", "[Applications]\nShop=\n\n[Shop]\nPATH=/shop\n\n");
    struct Case {
        const char* entries;
        bool enabled;
    };
    const Case cases[] = {
        {"APPLICATIONSWITCH=ON\n", true},
        {"APPLICATIONSWITCH=off\n", false},
        {"", false},
        {"APPLICATIONSWITCH=on\nAPPCONFIGFILE=\n", false},
        {"APPLICATIONSWITCH=on\nAPPCONFIGFILE=/no/such/file.ini\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        std::string entries = c.entries;
        // Cases that name no file get a good one, so the switch alone decides them. The last two
        // have the switch on and fail through an empty or a missing file.
        if (entries.find("APPCONFIGFILE") == std::string::npos)
            entries += "APPCONFIGFILE=" + dir.File("applications.ini") + "\n";
        dir.Write("zvserver.ini", "[Zarvo Definitions]\nTest Server=\n\n[Test Server]\n" + entries + "\n");
        ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
        // The same app serves all cases, so the load must also turn the flag off again: the first
        // case leaves it true and the second expects false.
        app->LoadApplications();
        EXPECT_EQ(c.enabled, app->applicationsEnabled);
    }
}

TEST_F(DomainsTest, TheFilesNamedByTheStanzaAreLoadedAtStartUp)
{
    dir.Write("domains.ini", "[Domains]\nShop=\n\n[Shop]\nHost=shop\n\n");
    dir.Write("objects.ini", "[Objects]\nWeb=\n\n[Web]\nRule=All\n\n");
    // The settings text is unchanged and no load is called here, so what the checks find was read
    // by the start itself.
    StartWith(dir.Read("zvserver.ini"));
    EXPECT_EQ("Shop", Domain("shop"));
    EXPECT_EQ(1u, app->objectSecurity.Count());
}

}  // namespace
