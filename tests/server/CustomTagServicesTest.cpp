// The custom tag registries of the server object and of the applications:
// the scan at Initialize, each application's CUSTOMTAGSPATH read when it
// starts, and the services that find a tag's registry.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "objects/customtags/CustomTagRegistry.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// A package file declaring one class-file object and a tag per name.
std::string TagFile(const std::string& packageId, std::initializer_list<const char*> tags)
{
    // The tags all refer to the single object "O", whose name o.zcf is what a test can read back
    // through a found tag. The id and the tag names are inserted without XML escaping, so callers
    // must pass plain text.
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<tagpackages>"
                       "<packagedef id=\"" + packageId + "\"><objects><objectdef id=\"O\" "
                       "type=\"ZCF\"><name>o.zcf</name></objectdef></objects><tags>";
    for (const char* tag : tags)
        text += std::string("<tagdef name=\"") + tag + "\" objectid=\"O\"><method>m</method></tagdef>";
    return text + "</tags></packagedef></tagpackages>\n";
}

// Adds application set-up to the configuration fixture. LoadApplications has to run before
// StartApp, which asks the loaded registry for the application owning a path.
class CustomTagServicesTest : public ConfigFixture {
protected:
    // Loads applications.ini with the given application stanzas and starts
    // each application by a request for a file below its path.
    void LoadApplications(const std::string& stanzas)
    {
        // Shop is listed before Blog, and the positions expected from GetCustomTagRegistryAt
        // follow that order. A second call overwrites the file and loads it again.
        const std::string apps =
            dir.Write("applications.ini", "[Applications]\nShop=\nBlog=\n\n" + stanzas);
        ASSERT_TRUE(app->LoadApplicationRegistry(CText(apps.c_str()), CText()));
    }
    // Returns the application's key, which the tests then use to look up its tag registry.
    std::string StartApp(const char* path)
    {
        CText key;
        // EXPECT is used because ASSERT needs a function returning void; on failure the test
        // continues with whatever key holds.
        EXPECT_TRUE(app->appRegistry.GetAppKeyForPath(request.get(), key, CText(path), CText()));
        return Str(key);
    }
    // Only Shop's CUSTOMTAGSPATH depends on the flag, so a reload with false takes the tags from
    // one application and leaves Blog's setting as it was.
    std::string AppStanzas(bool shopHasTags)
    {
        return std::string("[Shop]\nPath=/shop/\n") +
               (shopHasTags ? "CUSTOMTAGSPATH=" + dir.File("shop-tags") + "\n" : "") +
               "\n[Blog]\nPath=/blog/\nCUSTOMTAGSPATH=" + dir.File("blog-tags") + "\n\n";
    }
};

TEST_F(CustomTagServicesTest, InitializeScansTheServersDirectoryAndGoesOnWithoutIt)
{
    Start();
    const std::string path = System("customTagsPath");
    EXPECT_EQ(dir.File("CustomTags"), path);
    // Missing: logged, and the start goes on.
    ASSERT_TRUE(app->Initialize(kStanzaName));
    EXPECT_TRUE(app->customTags.IsSystem);
    EXPECT_NE(std::string::npos,
              dir.Log().find("WARNING    Could not get file information from: " + path + "/*"));
    EXPECT_EQ(0u, app->customTags.Tags.Count());

    dir.Write("CustomTags/server.xml", TagFile("server", {"Hello"}));
    // A second Initialize on the same object scans again and picks up the file written since the
    // first.
    ASSERT_TRUE(app->Initialize(kStanzaName));
    EXPECT_EQ(path, Str(app->customTags.Directory));
    // The file declares "Hello", so finding "HELLO" shows that tag names ignore letter case.
    const TTagDef* hello = app->customTags.FindTag("HELLO");
    ASSERT_NE(nullptr, hello);
    // Shows that objectid "O" was resolved to the object definition in the same package.
    EXPECT_EQ("o.zcf", Str(hello->Object->Name));
}

// Both the server and Shop define Shared, while Blog does not, so one tag name shows both the
// hiding and the fallback to the server.
TEST_F(CustomTagServicesTest, AnApplicationsTagHidesTheServersAndOthersSeeTheServers)
{
    Start();
    dir.Write("server-tags/s.xml", TagFile("server", {"Hello", "Shared"}));
    dir.Write("shop-tags/s.xml", TagFile("shop", {"Shared", "Cart"}));
    dir.Write("blog-tags/b.xml", TagFile("blog", {"Post"}));
    // Fills the server's registry directly from a directory of the test's choosing, without going
    // through Initialize.
    app->customTags.ScanDirectory(dir.File("server-tags").c_str());
    LoadApplications(AppStanzas(true));
    const std::string shop = StartApp("/shop/a.zaf");
    const std::string blog = StartApp("/blog/b.zaf");
    TCustomTagRegistry* server = &app->customTags;
    TCustomTagRegistry* shopTags = app->GetAppCustomTagRegistry(CText(shop.c_str()));
    TCustomTagRegistry* blogTags = app->GetAppCustomTagRegistry(CText(blog.c_str()));
    ASSERT_NE(nullptr, shopTags);
    ASSERT_NE(nullptr, blogTags);
    EXPECT_EQ(dir.File("shop-tags"), Str(shopTags->Directory));
    EXPECT_FALSE(shopTags->IsSystem);

    struct Case {
        const char* tag;
        std::string key;
        TCustomTagRegistry* found;
    };
    // The application named by the key is searched first, then the server. Shared therefore gives
    // Shop's registry with Shop's key and the server's with Blog's. An empty or unknown key leaves
    // just the server, which has Hello but not Cart.
    const Case cases[] = {
        {"shared", shop, shopTags}, {"Shared", blog, server},  {"Shared", "", server},
        {"Cart", shop, shopTags},   {"Cart", blog, nullptr},   {"Cart", "", nullptr},
        {"Post", blog, blogTags},   {"Hello", shop, server},   {"", shop, nullptr},
        {"Nope", shop, nullptr},    {"Cart", "APP@0", nullptr}, {"Hello", "APP@0", server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " with " + c.key);
        EXPECT_EQ(c.found, app->FindCustomTagRegistry(CText(c.tag), CText(c.key.c_str())));
    }

    // Position 0 is the server's registry and the applications follow; with two of them, 3 is past
    // the end and gives null.
    EXPECT_EQ(server, app->GetCustomTagRegistryAt(0));
    EXPECT_EQ(shopTags, app->GetCustomTagRegistryAt(1));
    EXPECT_EQ(blogTags, app->GetCustomTagRegistryAt(2));
    EXPECT_EQ(nullptr, app->GetCustomTagRegistryAt(3));
    // Unlike FindCustomTagRegistry, this lookup does not fall back to the server for an empty or
    // unknown key.
    EXPECT_EQ(nullptr, app->GetAppCustomTagRegistry(CText()));
    EXPECT_EQ(nullptr, app->GetAppCustomTagRegistry(CText("APP@0")));
}

// Covers two ways the tags change: a restart after the key goes stale, and a reload of
// applications.ini.
TEST_F(CustomTagServicesTest, AnApplicationReadsItsDirectoryAfreshEachTimeItStarts)
{
    Start();
    dir.Write("shop-tags/s.xml", TagFile("shop", {"Cart"}));
    LoadApplications(AppStanzas(true));
    const std::string shop = StartApp("/shop/a.zaf");
    TCustomTagRegistry* tags = app->GetAppCustomTagRegistry(CText(shop.c_str()));
    ASSERT_NE(nullptr, tags);

    // Its key expired; the file changed meanwhile.
    dir.Write("shop-tags/s.xml", TagFile("shop", {"Cart", "Extra"}));
    // Without this the application would still count as started, and the next request would not
    // have to read the directory again.
    ASSERT_TRUE(app->appRegistry.MarkAppStale(CText(shop.c_str())));
    StartApp("/shop/a.zaf");
    // The pointer taken before the restart is used again, so the registry must be refilled in
    // place. One package and two tags show that the old contents were dropped first; adding to
    // them would bring in the package and Cart a second time.
    EXPECT_EQ(1u, tags->Packages.Count());
    EXPECT_EQ(2u, tags->Tags.Count());
    EXPECT_NE(nullptr, tags->FindTag("Extra"));
    EXPECT_EQ(std::string::npos, dir.Log().find("duplicate")) << dir.Log();

    // A reload that drops CUSTOMTAGSPATH leaves the application without tags.
    LoadApplications(AppStanzas(false));
    // Shop's earlier key still finds a registry after the reload, but the pointer is fetched anew
    // instead of relying on the old one.
    tags = app->GetAppCustomTagRegistry(CText(shop.c_str()));
    ASSERT_NE(nullptr, tags);
    EXPECT_EQ(0u, tags->Tags.Count() + tags->Packages.Count());
}

}  // namespace
