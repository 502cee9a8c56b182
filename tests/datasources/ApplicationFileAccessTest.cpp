// Application files handed to requests: admission into the document cache
// within its byte budget, sharing, release, and the statistics counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/AppFileErrors.h"
#include "appfiles/ZarvoFile.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "support/TempDir.h"
#include "tests/appfiles/TreeBuilder.h"

namespace {

// A request that reads its files through the web server's side: the files of
// the test directory, with a hook that runs while a file is being fetched
// (where a real fetch gives up the process-wide lock).
class NetworkRequest : public TQueryThread {
public:
    NetworkRequest(TQueryApplication* app, const testsupport::TempDir& dir)
        : TQueryThread(app), dir_(dir)
    {
    }
    bool HasConnection() override { return true; }
    // Runs the hook before reading, so the hook sees the request with its fetch begun but nothing
    // loaded yet. An empty file is reported like a missing one, with false, and then buffer and
    // size stay untouched.
    bool GetNetworkFile(const char* name, std::unique_ptr<char[]>& buffer, int32_t& size) override
    {
        if (duringFetch) {
            // Moving the hook to a local keeps the callable alive while it runs, even if it sets a
            // new hook on the member.
            auto hook = std::move(duringFetch);
            hook();
        }
        // Names count from the test directory, so one leading slash is skipped: "/small.zaf" reads
        // "small.zaf".
        const std::string bytes = dir_.Read(name + (name[0] == '/' ? 1 : 0));
        if (bytes.empty())
            return false;
        size = static_cast<int32_t>(bytes.size());
        buffer = std::make_unique<char[]>(bytes.size());
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        return true;
    }

    std::function<void()> duringFetch;

private:
    // Held by reference, so the directory must outlive the request.
    const testsupport::TempDir& dir_;
};

// The request points at the application, so it is declared after it and destroyed before it.
class ApplicationFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps the names apart when several test processes run at once.
        ASSERT_TRUE(app.CreateStatistics("appfiles-" + std::to_string(::getpid())));
        request.documentDirectory = dir.Path().string().c_str();
        small = Write("small.zaf", 1);
        large = Write("large.zaf", 12);
    }
    // An application file of n actions; the bytes the cache counts for it.
    uint32_t Write(const char* name, int actions)
    {
        appfiletest::TreeBuilder tree;
        for (int i = 0; i < actions; ++i)
            tree.Add(tree.Root(), kActionNull, ("Show" + std::to_string(i)).c_str());
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        EXPECT_EQ(0, appfiletest::Save(file, dir.File(name)));
        // The size comes from a file loaded back from disk, without going through the
        // application's cache. A failed load fails the test and gives 0.
        std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(dir.File(name), request);
        EXPECT_NE(nullptr, loaded);
        return loaded ? loaded->GetSize() : 0;
    }
    // Without a thread the fixture's own request asks. Each successful call adds a use that the
    // caller has to release.
    TZarvoFile* Get(const char* path, TQueryThread* thread = nullptr)
    {
        return app.GetApplicationFile(CText(path), thread != nullptr ? thread : &request);
    }
    uint32_t Word(TStatisticsWord word) const { return app.statistics->Get(word); }

    testsupport::TempDir dir;
    TQueryApplication app;
    TQueryThread request{&app};
    uint32_t small = 0;
    uint32_t large = 0;
};

TEST_F(ApplicationFileAccessTest, AdmissionByCachingAndBudget)
{
    ASSERT_LT(small, large);
    struct Case {
        const char* label;
        bool caching;
        uint32_t cacheSize;
        bool shared;  // a second request gets the same parsed file
    };
    // A size of 0 means no limit. Otherwise a file must be strictly smaller than the budget: large
    // + 1 admits it, large does not.
    const Case cases[] = {
        {"no limit", true, 0, true},
        {"fits the budget", true, large + 1, true},
        {"as large as the budget", true, large, false},
        {"larger than the budget", true, large - 1, false},
        {"caching off", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A shared case leaves its file cached, so caching goes off first to start the next case
        // with an empty cache.
        app.SetCaching(false);
        app.SetCaching(c.caching);
        app.SetCacheSize(c.cacheSize);
        const uint32_t readBefore = Word(kStatNumAFRead);

        TZarvoFile* first = Get("/large.zaf");
        TZarvoFile* second = Get("/large.zaf");
        ASSERT_NE(nullptr, first) << (request.GetErrorCount() ? request.errors.RecordAt(0)->number1 : 0);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(c.shared, first == second);
        EXPECT_EQ(c.shared ? 1u : 0u, app.documentCache.Count());
        EXPECT_EQ(c.shared ? large : 0u, Word(kStatCacheBytesUsed));
        EXPECT_EQ(app.documentCache.Count(), Word(kStatNumCachedDocs));
        // Both calls count as reads, even when the second is answered from the cache.
        EXPECT_EQ(readBefore + 2, Word(kStatNumAFRead));
        EXPECT_EQ(large, Word(kStatAvgAFSize));
        // An uncached file goes with its last use; a cached one stays.
        EXPECT_EQ(first, app.ReleaseApplicationFile(first));
        // When shared, this is the same file with one use left. Its count drops to zero, yet the
        // cache keeps it.
        app.ReleaseApplicationFile(second);
        EXPECT_EQ(c.shared ? 1u : 0u, app.documentCache.Count());
    }
}

TEST_F(ApplicationFileAccessTest, RoomIsMadeFromTheIncludeCacheFirst)
{
    // With sizes of, say, 100 and 400 the budget is 510. The small file and the include text take
    // 500, so large.zaf fits only after the include text goes. A third file of 400 would need 900.
    app.SetCacheSize(small + large + 10);
    TZarvoFile* kept = Get("/small.zaf");
    ASSERT_NE(nullptr, kept);
    CText include("big.inc");
    dir.Write("big.inc", std::string(large, 'x'));
    CText content;
    ASSERT_EQ(0, app.GetIncludeFile(include, content, &request));
    ASSERT_EQ(1u, app.includeCache.Count());

    // Fits beside the small file once the include file is gone.
    TZarvoFile* fits = Get("/large.zaf");
    ASSERT_NE(nullptr, fits);
    EXPECT_EQ(0u, app.includeCache.Count());
    EXPECT_EQ(2u, app.documentCache.Count());

    // Does not fit beside both: the document cache goes as well, and the
    // files it held stay with the requests that use them.
    ASSERT_EQ(large, Write("other.zaf", 12));
    TZarvoFile* other = Get("/other.zaf");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(1u, app.documentCache.Count());
    EXPECT_EQ(large, Word(kStatCacheBytesUsed));
    // Checked before the releases below: once the cache has let go, the request's single use is
    // all that keeps the file alive.
    EXPECT_FALSE(kept->heldByCache);
    EXPECT_EQ(1u, kept->useCount);
    for (TZarvoFile* file : {kept, fits, other})
        app.ReleaseApplicationFile(file);
}

TEST_F(ApplicationFileAccessTest, AFileCachedWhileItWasLoadingIsTheOneUsed)
{
    NetworkRequest slow(&app, dir);
    NetworkRequest quick(&app, dir);
    TZarvoFile* quickFile = nullptr;
    // The hook loads and caches the file for the quick request in the middle of the slow one's
    // fetch. The slow request must then drop its own copy and take the cached one, giving two uses
    // of one file.
    slow.duringFetch = [&] { quickFile = Get("/small.zaf", &quick); };
    TZarvoFile* slowFile = Get("/small.zaf", &slow);
    ASSERT_NE(nullptr, quickFile);
    EXPECT_EQ(quickFile, slowFile);
    EXPECT_EQ(1u, app.documentCache.Count());
    EXPECT_EQ(2u, slowFile->useCount);
    app.ReleaseApplicationFile(slowFile);
    app.ReleaseApplicationFile(quickFile);
}

TEST_F(ApplicationFileAccessTest, PathsAreDecodedButMayNotClimbOut)
{
    // %61 is the letter a, so both spellings must lead to one cache entry.
    TZarvoFile* file = Get("/sm%61ll.zaf");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(file, Get("/small.zaf"));
    app.ReleaseApplicationFile(file);
    app.ReleaseApplicationFile(file);

    // %2e is a dot and %2f a slash. Even "/x/../small.zaf", which would end inside the directory,
    // is refused.
    for (const char* path : {"/x/%2e%2e/small.zaf", "/x/../small.zaf", "..%2fsmall.zaf"}) {
        SCOPED_TRACE(path);
        // Errors add up on the request, so they are cleared to let each path be checked for
        // exactly one.
        request.ClearErrors();
        EXPECT_EQ(nullptr, Get(path));
        ASSERT_EQ(1u, request.GetErrorCount());
        EXPECT_EQ(kErrorFileOpen, request.errors.RecordAt(0)->number1);
    }
}

TEST_F(ApplicationFileAccessTest, ReleasingNothingOrAnUnusedFileChangesNothing)
{
    EXPECT_EQ(nullptr, app.ReleaseApplicationFile(static_cast<TZarvoFile*>(nullptr)));
    // This file is on the stack with no uses, so a release must neither delete it nor take the
    // count below zero.
    TZarvoFile unused(kFileKindApplication);
    EXPECT_EQ(&unused, app.ReleaseApplicationFile(&unused));
    EXPECT_EQ(0u, unused.useCount);
}

}  // namespace
