/*
 * Exercises the include and document caches of TQueryApplication with real include files in a
 * temporary directory and fake application files that record their own deletion. Includes are
 * fetched by name and kept as text; documents are handed to the cache with a stamp, acquired, and
 * released by use count. Both caches share one byte budget and one set of statistics, which the
 * tests compare with the cache contents after fetches, evictions and flushes. Later tests purge by
 * directory and type, on a small tree that is rebuilt for each case.
 */
#include "server/DocumentCache.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/ErrorNumbers.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"
#include "variables/VariableStore.h"

namespace {

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// A loaded file that says when it is deleted.
class TestFile : public TCachedFile {
public:
    // The size given here is what the cache charges to its byte budget; no real buffer of that
    // length exists.
    TestFile(uint32_t bytes, std::vector<TestFile*>* deleted) : deleted_(deleted) { size = bytes; }
    ~TestFile() override { deleted_->push_back(this); }

private:
    std::vector<TestFile*>* deleted_;
};

// A request that holds a connection: files come from the web server's side.
class ConnectedRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    // Returning true steers include lookup to GetNetworkFile instead of the document directory.
    bool HasConnection() override { return true; }
    bool GetNetworkFile(const char* path, std::unique_ptr<char[]>& data, int32_t& length) override
    {
        // The path is recorded before the outcome is known, so failed requests show up in asked as
        // well.
        asked.push_back(path);
        if (reply.empty() && !replyEmpty)
            return false;
        // One byte more than the reply is allocated, and length reports the reply without it.
        data.reset(new char[reply.size() + 1]);
        reply.copy(data.get(), reply.size());
        length = static_cast<int32_t>(reply.size());
        return true;
    }
    std::vector<std::string> asked;
    std::string reply;
    bool replyEmpty = false;
};

class DocumentCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates test programs running at the same time, and the counter
        // separates fixtures within one program, also when a test calls SetUp again. Without both,
        // two applications could share one statistics block.
        static std::atomic<int> counter{0};
        ASSERT_TRUE(app.CreateStatistics("ztest_cache_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(counter++)));
        request.documentDirectory = dir.Path().c_str();
        // Must equal the key under which GrantPrivilege stores the user's password.
        request.userKeyCache = "USER1";
    }

    // The include text of path, or "#" and the error.
    std::string Include(const char* path, TQueryThread* thread = nullptr)
    {
        CText name(path);
        CText out;
        // Without a thread argument the plain request is used, which resolves names in the
        // temporary directory.
        const int32_t result = app.GetIncludeFile(name, out, thread != nullptr ? thread : &request);
        return result == 0 ? Str(out) : "#" + std::to_string(result);
    }
    TestFile* NewFile(uint32_t bytes) { return new TestFile(bytes, &deleted); }
    // Caches a new file of that size under name; the cache holds the only use.
    TestFile* CacheFile(const char* name, uint32_t bytes, uint32_t stamp = 1)
    {
        TestFile* file = NewFile(bytes);
        // Once accepted, the file belongs to the cache. The returned pointer must not be followed
        // after a flush or eviction that may have deleted it.
        EXPECT_TRUE(app.CacheDocument(&request, CText(name), stamp, file));
        return file;
    }
    // Names come in cache order, newest entry first, and the expected lists in the tests rely on
    // that.
    std::vector<std::string> IncludeNames() const
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < app.includeCache.Count(); ++i)
            names.push_back(Str(app.includeCache.At(i).name));
        return names;
    }
    std::vector<std::string> DocumentNames() const
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < app.documentCache.Count(); ++i)
            names.push_back(Str(app.documentCache.At(i).name));
        return names;
    }
    // The counters must follow each change to the caches, so this is called after entries are
    // added and again after they go.
    void ExpectStatisticsMatch()
    {
        EXPECT_EQ(app.documentCache.Count(), app.statistics->Get(kStatNumCachedDocs));
        EXPECT_EQ(app.includeCache.Count(), app.statistics->Get(kStatNumCachedIncl));
        EXPECT_EQ(app.cacheBytes, app.statistics->Get(kStatCacheBytesUsed));
    }
    // The same password goes into the system scope and under the user's key. PurgeCache refuses a
    // named path without it.
    void GrantPrivilege()
    {
        ASSERT_EQ(kStoreDone, app.permanentStore.SetScalarData(nullptr, "configPasswd", kSystemScopeKey,
                                                              "pw", 2, 0, nullptr));
        ASSERT_EQ(kStoreDone, app.expiringStore.SetScalarData(nullptr, "configPasswd", "USER1", "pw",
                                                             2, 0, nullptr));
    }

    testsupport::TempDir dir;
    // Declared before app and so destroyed after it: files still cached when app goes away write
    // into this vector from their destructors.
    std::vector<TestFile*> deleted;
    TQueryApplication app;
    TQueryThread request{&app};
};

TEST_F(DocumentCacheTest, ASecondFetchIsServedFromTheCacheEvenAfterTheFileChanged)
{
    dir.Write("inc/head.htx", "<b>head</b>");
    EXPECT_EQ("<b>head</b>", Include("\"/inc/head.htx\""));
    EXPECT_EQ(std::vector<std::string>{"/inc/head.htx"}, IncludeNames());
    // "<b>head</b>" is 3 + 4 + 4 = 11 bytes; the name is not charged.
    EXPECT_EQ(11u, app.cacheBytes);
    ExpectStatisticsMatch();

    dir.Write("inc/head.htx", "<b>changed</b>");
    EXPECT_EQ("<b>head</b>", Include("/INC/HEAD.HTX"));  // no such file: only the cache has it
    app.FlushIncludeCache(&request, CText("/inc/head.htx"));
    EXPECT_EQ(0u, app.cacheBytes);
    // After the flush the file is read again, and backslashes in the name lead to the same file.
    EXPECT_EQ("<b>changed</b>", Include("\\inc\\head.htx"));
    ExpectStatisticsMatch();
}

TEST_F(DocumentCacheTest, TheSwitchesDecideWhatIsKept)
{
    const struct {
        bool caching;
        bool includeCaching;
        bool kept;
    } cases[] = {
        {true, true, true},
        {true, false, false},
        {false, true, false},
        {false, false, false},
    };
    dir.Write("a.htx", "first");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.caching) + std::to_string(c.includeCaching));
        // Both switches go on and the include cache is emptied first, so a case does not inherit
        // the switches or entries of the one before.
        app.SetCaching(true);
        app.SetIncludeCaching(true);
        app.FlushIncludeCache(nullptr, CText());
        app.SetCaching(c.caching);
        app.SetIncludeCaching(c.includeCaching);
        // The previous case left "second" in the file, so the starting text has to be restored.
        dir.Write("a.htx", "first");
        EXPECT_EQ("first", Include("a.htx"));
        dir.Write("a.htx", "second");
        // The file now says "second", so getting "first" proves a cache hit. That needs both
        // switches on.
        EXPECT_EQ(c.kept ? "first" : "second", Include("a.htx"));
        EXPECT_EQ(c.kept ? 1u : 0u, app.includeCache.Count());
    }
}

TEST_F(DocumentCacheTest, SwitchesTurnedOffAndLowMemoryFlushBothCaches)
{
    const struct {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer; app
        // and request are passed in instead.
        void (*act)(TQueryApplication&, TQueryThread&);
        uint32_t errors;
    } cases[] = {
        {"cache off", [](TQueryApplication& a, TQueryThread&) { a.SetCaching(false); }, 0},
        {"include cache off", [](TQueryApplication& a, TQueryThread&) { a.SetIncludeCaching(false); }, 0},
        {"out of memory", [](TQueryApplication&, TQueryThread& r) { r.ReportError(errnum::kOutOfMemory); }, 1},
    };
    dir.Write("a.htx", "text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app.SetCaching(true);
        app.SetIncludeCaching(true);
        deleted.clear();
        Include("a.htx");
        CacheFile("/app.zaf", 10);
        c.act(app, request);
        // Turning off include caching alone also empties the document cache, so the three actions
        // share the same expectations.
        EXPECT_TRUE(app.includeCache.IsEmpty());
        EXPECT_TRUE(app.documentCache.IsEmpty());
        EXPECT_EQ(0u, app.cacheBytes);
        EXPECT_EQ(1u, deleted.size());
        // Errors stay on the shared request between cases, so the case that reports one has to
        // come last.
        EXPECT_EQ(c.errors, request.GetErrorCount());
    }
}

TEST_F(DocumentCacheTest, IncludeFailures)
{
    dir.Write("empty.htx", "");
    // An empty name has its own error, -8, while a quoted empty name or a bare slash counts as a
    // file not found, -2.
    EXPECT_EQ("#-8", Include(""));
    EXPECT_EQ("#-2", Include("missing.htx"));
    EXPECT_EQ("#-2", Include("\"\""));
    EXPECT_EQ("#-2", Include("/"));
    EXPECT_EQ("", Include("empty.htx"));
    // An empty file is a success and is cached with no bytes, unlike the failed names above, which
    // leave no entry.
    EXPECT_TRUE(IncludeNames() == std::vector<std::string>{"empty.htx"});

    ConnectedRequest connected(&app);
    connected.reply = "from the web server";
    EXPECT_EQ("from the web server", Include("/web/page.htx", &connected));
    connected.reply.clear();
    EXPECT_EQ("#-2", Include("\\web\\other.htx", &connected));
    // The web server is asked with forward slashes and without the leading one.
    EXPECT_EQ((std::vector<std::string>{"web/page.htx", "web/other.htx"}), connected.asked);
    // The reply is empty by now, so a new request would fail. The text comes from the cache,
    // whatever the case of the name, and the count of requests stays at 2.
    EXPECT_EQ("from the web server", Include("/WEB/page.htx", &connected));
    EXPECT_EQ(2u, connected.asked.size());
}

TEST_F(DocumentCacheTest, TheByteBudgetEvictsIncludesFirstThenDocuments)
{
    app.SetCacheSize(100);
    dir.Write("100.htx", std::string(100, 'x'));
    dir.Write("99.htx", std::string(99, 'y'));
    dir.Write("60.htx", std::string(60, 'a'));
    dir.Write("50.htx", std::string(50, 'b'));
    dir.Write("30.htx", std::string(30, 'c'));

    // Exactly the budget: returned, never kept.
    EXPECT_EQ(std::string(100, 'x'), Include("100.htx"));
    EXPECT_TRUE(app.includeCache.IsEmpty());
    // 99 bytes fit a budget of 100 and 100 do not: the total has to stay below the budget.
    Include("99.htx");
    EXPECT_EQ(99u, app.cacheBytes);

    // Room is made by flushing the include cache first, and the document
    // cache only when that was not enough.
    const struct {
        const char* step;  // "inc:<file>" or "doc:<name>:<bytes>"
        std::vector<std::string> includes;
        std::vector<std::string> documents;
        // Traced with the budget of 100: adding 30 to 90 is too much, so the includes go and 30 +
        // 30 = 60 remain. Adding 45 gives 105, so the includes go again, leaving 30 + 45 = 75.
        // Adding 50 gives 125 with no includes left, so the documents go and 50 remain.
        uint32_t bytes;
    } steps[] = {
        {"inc:60.htx", {"60.htx"}, {}, 60},
        {"doc:/a.zaf:30", {"60.htx"}, {"/a.zaf"}, 90},
        {"inc:30.htx", {"30.htx"}, {"/a.zaf"}, 60},
        {"doc:/b.zaf:45", {}, {"/b.zaf", "/a.zaf"}, 75},
        {"inc:50.htx", {"50.htx"}, {}, 50},
    };
    app.FlushIncludeCache(nullptr, CText());
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const std::string step = s.step;
        if (step.rfind("inc:", 0) == 0) {
            Include(step.substr(4).c_str());
        } else {
            // The search starts behind the "doc:" prefix to find the second colon. In
            // "doc:/a.zaf:30" it is at 10, giving the name "/a.zaf" and the size 30.
            const std::size_t colon = step.find(':', 4);
            CacheFile(step.substr(4, colon - 4).c_str(), std::stoul(step.substr(colon + 1)));
        }
        EXPECT_EQ(s.includes, IncludeNames());
        EXPECT_EQ(s.documents, DocumentNames());
        EXPECT_EQ(s.bytes, app.cacheBytes);
        ExpectStatisticsMatch();
    }
    EXPECT_EQ(2u, deleted.size());  // the evicted documents, which nobody used

    // A document as large as the budget stays the loader's.
    TestFile* large = NewFile(100);
    EXPECT_FALSE(app.CacheDocument(&request, CText("/large.zaf"), 1, large));
    EXPECT_FALSE(large->heldByCache);
    delete large;
}

TEST_F(DocumentCacheTest, ADocumentIsAHitOnlyWithItsStamp)
{
    TestFile* file = CacheFile("/shop/main.zaf", 40, 7);
    // Being cached is not a use; the count rises when a request acquires the file, and that
    // acquire must be paired with ReleaseApplicationFile.
    EXPECT_EQ(0u, file->useCount);

    EXPECT_EQ(file, app.AcquireCachedDocument(CText("/SHOP/Main.zaf"), 7));
    EXPECT_EQ(1u, file->useCount);
    EXPECT_EQ(nullptr, app.AcquireCachedDocument(CText("/shop/other.zaf"), 7));

    // The file changed on disk: another stamp drops the entry, and the file
    // lives on while the request that has it runs.
    EXPECT_EQ(nullptr, app.AcquireCachedDocument(CText("/shop/main.zaf"), 8));
    EXPECT_TRUE(app.documentCache.IsEmpty());
    EXPECT_EQ(0u, app.cacheBytes);
    EXPECT_TRUE(deleted.empty());
    EXPECT_FALSE(file->heldByCache);
    // The last use ends and the cache no longer holds the file, so the release deletes it.
    app.ReleaseApplicationFile(file);
    EXPECT_EQ(std::vector<TestFile*>{file}, deleted);
    ExpectStatisticsMatch();

    // A reload under the same name replaces the entry.
    TestFile* first = CacheFile("/shop/main.zaf", 40, 8);
    // Nobody uses the first file, so replacing it deletes it at once, and the bytes are 45 rather
    // than 85.
    TestFile* second = CacheFile("/shop/main.zaf", 45, 9);
    EXPECT_EQ(std::vector<std::string>{"/shop/main.zaf"}, DocumentNames());
    EXPECT_EQ(45u, app.cacheBytes);
    EXPECT_EQ(first, deleted.back());
    EXPECT_EQ(second, app.AcquireCachedDocument(CText("/shop/main.zaf"), 9));
    app.ReleaseApplicationFile(second);
    // The use count is back at zero, but a file still held by the cache survives its release.
    EXPECT_TRUE(second->heldByCache);

    app.SetCaching(false);
    TestFile* uncached = NewFile(5);
    // With caching off the file is refused and remains the caller's to delete.
    EXPECT_FALSE(app.CacheDocument(&request, CText("/x.zaf"), 1, uncached));
    delete uncached;
}

TEST_F(DocumentCacheTest, FlushingKeepsFilesInUseUntilTheyAreReleased)
{
    TestFile* used = CacheFile("/a.zaf", 10);
    TestFile* idle = CacheFile("/b.zaf", 20);
    CacheFile("/c.zaf", 30);
    ASSERT_EQ(used, app.AcquireCachedDocument(CText("/a.zaf"), 1));

    app.FlushDocumentCache(&request, CText("/B.ZAF"));
    // The order is still that of caching: acquiring /a.zaf did not move it ahead of /c.zaf.
    EXPECT_EQ((std::vector<std::string>{"/c.zaf", "/a.zaf"}), DocumentNames());
    EXPECT_EQ(std::vector<TestFile*>{idle}, deleted);
    EXPECT_EQ(40u, app.cacheBytes);

    // Flushing an unknown name leaves a warning in the request's log text instead of raising an
    // error.
    app.FlushDocumentCache(&request, CText("/nothing.zaf"));
    EXPECT_NE(std::string::npos,
              Str(request.logText).find("[Warning] Cache unable to find the file:/nothing.zaf"));

    // An empty name means the whole cache. The file in use loses its entry and its bytes at once,
    // but its deletion waits for the release.
    app.FlushDocumentCache(nullptr, CText());
    EXPECT_TRUE(app.documentCache.IsEmpty());
    EXPECT_EQ(0u, app.cacheBytes);
    EXPECT_EQ(2u, deleted.size());  // the one in use is not among them
    EXPECT_FALSE(used->heldByCache);
    app.ReleaseApplicationFile(used);
    EXPECT_EQ(used, deleted.back());
    ExpectStatisticsMatch();
}

TEST_F(DocumentCacheTest, FlushRowsNeedARequestAndALevel)
{
    CacheFile("/a.zaf", 10);
    app.loggingLevel = 1;
    app.FlushDocumentCache(nullptr, CText());
    // The flush before emptied the cache, so a document is needed again for the second flush to
    // have something to remove.
    CacheFile("/a.zaf", 10);
    EXPECT_TRUE(request.logText.IsEmpty());
    app.FlushDocumentCache(&request, CText());
    EXPECT_NE(std::string::npos,
              Str(request.logText).find("[Warning] Memory is low, flushing document cache"));
}

TEST(CachedNameUnderPathTest, DirectoriesAndTheirSubdirectoriesOnly)
{
    const struct {
        const char* name;
        const char* path;  // already normalised
        // A name is under a path when the path matches and a separator follows. After "apps/shop",
        // "/apps/shopping/c.htx" continues with "p", so it is not. A name equal to the path is not
        // under it either, while an empty path covers even an empty name.
        bool under;
    } cases[] = {
        {"/apps/shop/a.htx", "apps/shop", true},
        {"/apps/shop/sub/b.htx", "apps/shop", true},
        {"\\APPS\\Shop\\c.htx", "apps/shop", true},
        {"/apps/shopping/c.htx", "apps/shop", false},
        {"/apps/shop", "apps/shop", false},
        {"/apps/shop/", "apps/shop/", false},
        {"/apps/shopping/c.htx", "apps/shop/", false},
        {"/apps/shop/a.htx", "apps/shop/", true},
        {"/other/a.htx", "", true},
        {"", "", true},
        {"a", "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.under, IsCachedNameUnderPath(CText(c.name), CText(c.path))) << c.name << " " << c.path;
}

class PurgeCacheTest : public DocumentCacheTest {
protected:
    void SetUp() override
    {
        DocumentCacheTest::SetUp();
        // Each file contains its own name, so its cached size is the length of that name. Dropping
        // the leading slash makes the path relative to the temporary directory.
        for (const char* name : {"/apps/shop/a.htx", "/apps/shop/sub/b.htx", "/apps/shopping/c.htx"})
            dir.Write(std::string(name).substr(1), name);
        for (const char* name : {"/apps/shop/a.htx", "/apps/shop/sub/b.htx", "/apps/shopping/c.htx"})
            Include(name);
        // The document called /apps/shop has the same name as the purged directory and must
        // survive, as it is not inside it.
        for (const char* name : {"/apps/shop/main.zaf", "/apps/shopping/main.zaf", "/apps/shop"})
            CacheFile(name, 10);
        // An empty purge path is taken from this, here apps/shop/.
        request.requestPath = "/apps/shop/main.zaf";
    }
};

TEST_F(PurgeCacheTest, ByDirectoryAndType)
{
    const struct {
        const char* path;
        // The type is compared without regard to case: include and zaf pick one cache, and an
        // unknown word such as "Something" acts like all.
        const char* types;
        std::vector<std::string> includes;
        std::vector<std::string> documents;
    } cases[] = {
        {"/apps/shop", "all",
         {"/apps/shopping/c.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf"}},
        {"\\apps\\shop\\", "Something",
         {"/apps/shopping/c.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf"}},
        {"/apps/shop", "INCLUDE",
         {"/apps/shopping/c.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf", "/apps/shop/main.zaf"}},
        {"/apps/shop/sub", "include",
         {"/apps/shopping/c.htx", "/apps/shop/a.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf", "/apps/shop/main.zaf"}},
        {"apps/shop", "Zaf",
         {"/apps/shopping/c.htx", "/apps/shop/sub/b.htx", "/apps/shop/a.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf"}},
        // Empty: the directory of the request's own file.
        {"", "all",
         {"/apps/shopping/c.htx"},
         {"/apps/shop", "/apps/shopping/main.zaf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.types);
        // The fixture is reset by hand for each row. TearDown does not empty the caches, so both
        // are flushed before SetUp fills them again in the same order.
        TearDown();
        app.FlushDocumentCache(nullptr, CText());
        app.FlushIncludeCache(nullptr, CText());
        SetUp();
        GrantPrivilege();
        app.PurgeCache(&request, CText(c.path), CText(c.types));
        EXPECT_EQ(c.includes, IncludeNames());
        EXPECT_EQ(c.documents, DocumentNames());
        EXPECT_EQ(0u, request.GetErrorCount());
        uint32_t bytes = 0;
        for (const std::string& name : c.includes)
            bytes += static_cast<uint32_t>(name.size());
        // Includes count their name length and documents 10 each. In the first case that is 20 for
        // "/apps/shopping/c.htx" plus 2 * 10, so 40.
        EXPECT_EQ(bytes + 10 * c.documents.size(), app.cacheBytes);
        ExpectStatisticsMatch();
    }
}

TEST_F(PurgeCacheTest, ANamedPathNeedsTheConfigurationPassword)
{
    // GrantPrivilege is not called here, so the purge must stop with -623 before it removes
    // anything from either cache.
    app.PurgeCache(&request, CText("/apps/shop"), CText("all"));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(-623, record.number1);
    EXPECT_STREQ("You do not have the correct password to purge cache.", record.message1.GetString());
    EXPECT_EQ(3u, app.includeCache.Count());
    EXPECT_EQ(3u, app.documentCache.Count());
}

TEST_F(PurgeCacheTest, NothingIsPurgedWhileCachingIsOffAndEmptyCachesSaySo)
{
    const std::string logDir = dir.File("logs");
    ASSERT_EQ(kStoreDone, app.permanentStore.SetScalarData(nullptr, "logDir", kSystemScopeKey, logDir.data(),
                                                          static_cast<uint32_t>(logDir.size()), 0, nullptr));
    app.loggingLevel = 2;
    // The include cache is emptied beforehand so that the purge meets an empty one and logs that
    // row.
    app.FlushIncludeCache(nullptr, CText());
    // No password was granted: purging the request's own directory does not need one.
    app.PurgeCache(&request, CText(), CText("all"));
    EXPECT_EQ((std::vector<std::string>{"/apps/shop", "/apps/shopping/main.zaf"}), DocumentNames());

    // This also empties the document cache, and the next purge should just log that caching is
    // off.
    app.SetCaching(false);
    app.PurgeCache(&request, CText(), CText("all"));
    const std::string rows = testsupport::TempDir::ReadPath(logDir + "/Zarvo.log");
    // The logged path comes from the request path /apps/shop/main.zaf, without its file name and
    // leading slash.
    for (const char* row : {"[Thread]  Purging Cache: Path=apps/shop/; Types=all...",
                            "[Thread]  Purging documents from document cache",
                            "[Thread]  Purging include files from include cache",
                            "[Thread]  Nothing to purge. Include cache is empty",
                            "[Thread]  Nothing to purge. Caching is off."})
        EXPECT_NE(std::string::npos, rows.find(row)) << row;
}

}  // namespace
