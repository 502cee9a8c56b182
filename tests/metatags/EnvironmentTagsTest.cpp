// The application and environment tags: the file and action tags over a
// request's call stack and action loop, and the administrative tags of a
// server started from a real configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>

#include "base/ErrorNumbers.h"
#include "objects/classfiles/ZCFEntryPoints.h"
#include "server/DocumentCache.h"
#include "server/RequestRoadFixture.h"
#include "tests/server/ConfigFixture.h"
#include "threads/Threads.h"

namespace {

using roadtest::FileBuilder;

// Expands page texts on a request and compares the result with state the tests have set up
// themselves. EnvironmentTags fills the call stack, action loop and request fields directly, while
// AdministrativeTags starts a server from a written configuration and watches its caches and
// settings change. Both go through ExpandOn, which holds the global lock for the expansion. Code
// that touches the caches or the registry directly takes the same lock in a scope that ends before
// the next expansion.
std::string ExpandOn(TQueryThread& thread, const std::string& page,
                     unsigned mode = kExpandNormal, bool htmlEncode = false)
{
    CText text;
    text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
    GlobalLockHolder lock;
    thread.ExpandMetaTags(&text, kExpandToEnd, mode, htmlEncode, false, false);
    return std::string(text.GetString(), text.GetCharCount());
}

// A fresh request has no call stack here, so a test that needs the file tags to answer must call
// Push first, or run actions over a file.
class EnvironmentTags : public roadtest::RoadFixture {
protected:
    std::string Expand(const std::string& page, unsigned mode = kExpandNormal)
    {
        return ExpandOn(request, page, mode);
    }
    // Pushes a frame running file under the name and directory given.
    void Push(FileBuilder& file, const char* name, const char* directory)
    {
        // Made on the first push only; a later Push adds its frame on top of the earlier ones.
        if (!request.callStack)
            request.callStack = std::make_unique<TQueryCallStack>(&request, 20, 0);
        CallFrame frame;
        frame.file = file.File();
        frame.fileName = name;
        frame.filePath = directory;
        // The file's kind decides this, so a builder made with kFileKindClass gives a method frame
        // and a default one gives a page frame.
        frame.methodFrame = file.File()->GetKind() == kFileKindClass;
        frame.current = frame.previous = file.Root();
        ASSERT_TRUE(request.callStack->PushFrame(frame));
    }
    // The separators keep an empty answer visible: with no class file the text ends in "||".
    static constexpr const char kFileTags[] =
        "<@APPFILE>|<@APPFILEPATH>|<@APPFILENAME>|<@CLASSFILE>|<@CLASSFILEPATH>";
};

TEST_F(EnvironmentTags, FileTagsNameTheApplicationFileAndTheClassFile)
{
    FileBuilder page;
    Push(page, "/shop/main.zaf", "/shop/");
    EXPECT_EQ("/shop/main.zaf|/shop/|main.zaf||", Expand(kFileTags));

    // A class-file method called from the page: the page is still the
    // application file.
    FileBuilder methods(kFileKindClass);
    // The order of the pushes matters: the page lies below and the class file on top, as in a real
    // call.
    Push(methods, "/lib/cart.zcf", "/lib/");
    EXPECT_EQ("/shop/main.zaf|/shop/|main.zaf|cart.zcf|/lib/", Expand(kFileTags));
}

TEST_F(EnvironmentTags, FileNameLosesTheDirectoryTextOnceOrNotAtAll)
{
    FileBuilder page;
    // The directory text /a/ occurs twice in this name. Only the first is removed, leaving
    // x/a/b.zaf; removing both would leave xb.zaf.
    Push(page, "/a/x/a/b.zaf", "/a/");
    EXPECT_EQ("x/a/b.zaf", Expand("<@APPFILENAME>"));
    FileBuilder other;
    // This directory does not occur in the name, so nothing is cut and the whole name comes back.
    Push(other, "/q/b.zaf", "/elsewhere/");
    EXPECT_EQ("/q/b.zaf", Expand("<@APPFILENAME>"));
}

TEST_F(EnvironmentTags, WithoutACallStackTheApplicationFileTagsStay)
{
    // The two groups differ without a stack: the application file tags stay as written, while the
    // class file tags expand to nothing.
    EXPECT_EQ("<@APPFILE>|<@APPFILEPATH>|<@APPFILENAME>||", Expand(kFileTags));
    EXPECT_EQ("[]", Expand("[<@CURRENTACTION>]"));
}

TEST_F(EnvironmentTags, CurrentActionInTheOutputOfEachActionAndNoneAfterwards)
{
    FileBuilder file;
    file.Add(kActionNull, "First", "[<@CURRENTACTION>]");
    file.Add(kActionNull, "Second", "(<@CURRENTACTION> in <@APPFILE>)");
    Over(file).NextAction();
    request.RunActions();
    EXPECT_EQ("[First](Second in /memory.zaf)", roadtest::Str(request.output));
    // Once the loop has ended no action is current, and the tag gives empty text rather than the
    // last name.
    EXPECT_EQ("[]", Expand("[<@CURRENTACTION>]"));
}

TEST_F(EnvironmentTags, ServerAndRequestFacts)
{
    request.domain = "shop.example";
    const std::string webRoot = dir.Path().string();
    // The blank after the version number is part of the version text.
    EXPECT_EQ("4.00.087 |shop.example|" + webRoot, Expand("<@VERSION>|<@DOMAIN>|<@WEBROOT>"));
    // Only the domain and the temporary name decline restricted mode.
    EXPECT_EQ("4.00.087 |<@DOMAIN>|" + webRoot + "|<@TMPFILENAME>",
              Expand("<@VERSION>|<@DOMAIN>|<@WEBROOT>|<@TMPFILENAME>", kExpandRestricted));
}

TEST_F(EnvironmentTags, TemporaryNamesAreNewAndInTheTemporaryDirectory)
{
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    const std::string first = Expand("<@TMPFILENAME>");
    const std::string second = Expand("<@TMPFILENAME>");
    ::setenv("TMPDIR", dir.File("missing").c_str(), 1);
    // With TMPDIR naming a directory that does not exist, the name falls back to /tmp/.
    const std::string fallback = Expand("<@TMPFILENAME>");
    // The environment belongs to the whole process, so it is restored before any check. A variable
    // that was unset is unset again, not left empty.
    if (old != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    const std::string prefix = dir.Path().string() + "/";
    EXPECT_EQ(0u, first.find(prefix)) << first;
    EXPECT_GT(first.size(), prefix.size());
    EXPECT_NE(first, second);
    struct stat info {};
    // lstat does not follow links, so even a dangling link under that name would count as a made
    // file.
    EXPECT_NE(0, ::lstat(first.c_str(), &info)) << "no file is made";
    EXPECT_EQ(0u, fallback.find("/tmp/")) << fallback;
}

TEST_F(EnvironmentTags, ObjectHandlersListTheBuiltInClassFileHandler)
{
    const std::string output = Expand("<@METAOBJECTHANDLERS>");
    std::unique_ptr<Variable> found = request.ParseVariableReference(CText(output.c_str()));
    ASSERT_TRUE(IsArray(found.get())) << output;
    const auto& array = static_cast<const Array&>(*found);
    // Row 0 holds the headings, so one handler needs a last row of at least 1; further handlers
    // may follow it. The last column is exactly 3, since column 0 comes before Name, Type and
    // Path.
    ASSERT_GE(array.GetLastRow(), 1);
    ASSERT_EQ(3, array.GetLastCol());
    const auto cell = [&](int32_t r, int32_t c) {
        return std::string(array.GetCellData(r, c), array.GetCellLength(r, c));
    };
    EXPECT_EQ("Name|Type|Path", cell(0, 1) + "|" + cell(0, 2) + "|" + cell(0, 3));
    EXPECT_EQ("Zarvo Class Files", cell(1, 1));
    EXPECT_EQ(kClassFileHandlerShortName, cell(1, 2));
    EXPECT_EQ("[Internal]", cell(1, 3));
}

// ---------------------------------------------------------------------------

class AdministrativeTags : public configfixture::ConfigFixture {
protected:
    // The first section lists the stanza by name and the second, under that name, holds the
    // entries, so a test passes only the settings it cares about.
    static std::string Ini(const std::string& entries)
    {
        return std::string("[Zarvo Definitions]\n") + configfixture::kStanzaName + "=\n\n[" +
               configfixture::kStanzaName + "]\n" + entries;
    }
    std::string Expand(const std::string& page, bool htmlEncode = false)
    {
        return ExpandOn(*request, page, kExpandNormal, htmlEncode);
    }
    struct CachedStub : TCachedFile {
        CachedStub() { size = 1; }
    };
    // Caches one application file and one include file under each directory.
    void FillCaches()
    {
        // Include names such as /shop/inc.htx are looked up below this directory, so it must be
        // set before GetIncludeFile is called.
        request->documentDirectory = dir.Path().c_str();
        GlobalLockHolder lock;
        for (const char* directory : {"/shop/", "/blog/"}) {
            const std::string include = std::string(directory) + "inc.htx";
            // Dropping the leading slash makes the path relative to the test directory:
            // /shop/inc.htx is written as shop/inc.htx.
            dir.Write(include.substr(1), "text");
            CText name(include.c_str()), out;
            ASSERT_EQ(0, app->GetIncludeFile(name, out, request.get()));
            const std::string zaf = std::string(directory) + "main.zaf";
            // The application file is put into the cache directly and needs no file on disk,
            // unlike the include file, which is really read.
            ASSERT_TRUE(app->CacheDocument(request.get(), CText(zaf.c_str()), 1, new CachedStub));
        }
    }
    // The cached names, sorted.
    std::set<std::string> Cached()
    {
        // Names from both caches share one set; the endings .zaf and .htx still tell which cache
        // an entry came from.
        GlobalLockHolder lock;
        std::set<std::string> names;
        for (uint32_t i = 0; i < app->documentCache.Count(); ++i)
            names.insert(configfixture::Str(app->documentCache.At(i).name));
        for (uint32_t i = 0; i < app->includeCache.Count(); ++i)
            names.insert(configfixture::Str(app->includeCache.At(i).name));
        return names;
    }
};

TEST_F(AdministrativeTags, WithoutTheConfigurationPrivilegeTheTagsStayAndChangeNothing)
{
    StartWith(Ini("USERAGENT=one\n"));
    FillCaches();
    const std::set<std::string> before = Cached();
    for (const std::string page :
         {"<@CONFIGPATH>", "<@RELOADCONFIG>", "<@PURGECACHE PATH=/shop TYPES=all>"}) {
        // The file on disk now says two, so a reload that went ahead in spite of the missing
        // privilege would show in the userAgent check at the end.
        dir.Write("zvserver.ini", Ini("USERAGENT=two\n"));
        EXPECT_EQ(page, Expand(page));
        ErrorRecord record;
        ASSERT_TRUE(request->PopError(record)) << page;
        EXPECT_EQ(errnum::kInvalidPassword, record.number1) << page;
        EXPECT_STREQ("Insufficient security privileges", record.message2.GetString()) << page;
        // Together with the PopError above, this proves that each refused tag reports exactly one
        // error.
        EXPECT_EQ(0u, request->GetErrorCount()) << page;
    }
    EXPECT_EQ(before, Cached());
    EXPECT_EQ("one", System("userAgent"));
}

TEST_F(AdministrativeTags, ConfigPathAndReloadWithThePrivilege)
{
    StartWith(Ini("USERAGENT=one\n"));
    GrantPrivilege();
    EXPECT_EQ(dir.Path() + "/", Expand("<@CONFIGPATH>"));
    dir.Write("zvserver.ini", Ini("USERAGENT=two\n"));
    EXPECT_EQ("[]", Expand("[<@RELOADCONFIG>]"));
    EXPECT_EQ("two", System("userAgent"));
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(AdministrativeTags, PurgeCacheDropsTheNamedTypesBelowThePath)
{
    Start();
    GrantPrivilege();
    FillCaches();
    Put("which", "include");
    // The arguments go by position, path first and types second, and the type comes from a nested
    // tag that must be expanded before the purge reads it.
    EXPECT_EQ("", Expand("<@PURGECACHE \"/shop\" \"<@VAR system$which>\">"));
    EXPECT_EQ((std::set<std::string>{"/shop/main.zaf", "/blog/main.zaf", "/blog/inc.htx"}),
              Cached());
    // Without TYPES the purge takes the remaining application file below /shop; both entries below
    // /blog stay.
    EXPECT_EQ("", Expand("<@PURGECACHE PATH=/shop>"));
    EXPECT_EQ((std::set<std::string>{"/blog/main.zaf", "/blog/inc.htx"}), Cached());
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(AdministrativeTags, RegisteredApplicationAndPlatform)
{
    Start();
    const std::string path = dir.Write("applications.ini",
                                       "[Applications]\nShop=\n\n[Shop]\nPath=/shop&co/\n");
    std::string registeredPath;
    {
        GlobalLockHolder lock;
        ASSERT_TRUE(app->LoadApplicationRegistry(CText(path.c_str()), CText("pw")));
        // The key and path are copied out while the lock is held, because the description belongs
        // to the registry.
        const TZarvoAppDesc* shop = app->appRegistry.FindAppByName(CText("Shop"));
        request->applicationKey = shop->key;
        registeredPath = configfixture::Str(shop->path);
    }
    // The path must contain an ampersand, or the comparison below could not show that encoding was
    // left out.
    ASSERT_NE(std::string::npos, registeredPath.find('&'));
    const std::string key = configfixture::Str(request->applicationKey);
    // Never HTML-encoded, whatever the text's default.
    EXPECT_EQ(registeredPath + "|Shop|" + key, Expand("<@APPPATH>|<@APPNAME>|<@APPKEY>", true));
    // A key that matches no application empties all three tags, even @APPKEY, instead of leaving
    // them in the text.
    request->applicationKey = "APP@UNKNOWN";
    EXPECT_EQ("||", Expand("<@APPPATH>|<@APPNAME>|<@APPKEY>"));

    CText platform;
    app->GetPlatformText(platform);
    // Without this check, two empty texts would pass the comparison below.
    EXPECT_FALSE(platform.IsEmpty());
    EXPECT_EQ(configfixture::Str(platform), Expand("<@PLATFORM>"));
}

}  // namespace
