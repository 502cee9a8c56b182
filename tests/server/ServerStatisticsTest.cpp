/*
 * Checks the shared memory block of 32-bit counters that a server publishes for its watchdog. The
 * tests record through TServerStatistics and read the result back either with Get or through a
 * second, read-only mapping opened by name, which shows what another process would see. Create has
 * to come before recording: without a block the calls do nothing and Get gives 0. One test drives
 * the same block through TQueryApplication, from refreshing the counts to the clearing when the
 * server object is destroyed. The last one covers the separate record kept for a data source.
 * Where time matters, a test clock is set up before the object that reads it.
 */
#include "server/ServerStatistics.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/NamedSemaphore.h"
#include "server/QueryApplication.h"
#include "support/StoreClock.h"

namespace {

// The block as the watchdog sees it: its own read-only mapping of the name.
class WatcherView {
public:
    // Opens the name without creating it, so a missing block leaves the view unmapped. The tests
    // use this through IsMapped to tell whether a name exists.
    explicit WatcherView(const std::string& posixName)
    {
        const int fd = ::shm_open(posixName.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return;
        struct stat info{};
        if (::fstat(fd, &info) == 0) {
            // The size is taken from the object and not assumed, so that a test can check it. An
            // object of size 0 cannot be mapped and leaves the view unmapped.
            size_ = static_cast<size_t>(info.st_size);
            mode_ = info.st_mode & 0777;
            // MAP_SHARED lets values written after this point show in the view without mapping
            // again. The mapping stays valid once the descriptor is closed, and also after the
            // name is removed.
            void* view = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED)
                bytes_ = static_cast<const unsigned char*>(view);
        }
        ::close(fd);
    }
    // Unmapping needs the length that was mapped, so size_ must not change after the constructor.
    ~WatcherView()
    {
        if (bytes_ != nullptr)
            ::munmap(const_cast<unsigned char*>(bytes_), size_);
    }
    bool IsMapped() const { return bytes_ != nullptr; }
    size_t Size() const { return size_; }
    unsigned Mode() const { return mode_; }
    // The little-endian word at byte offset 4 * index.
    uint32_t Word(uint32_t index) const
    {
        // Call this on a mapped view with an index inside the block; neither is checked. Index 37,
        // for example, reads the bytes 148 to 151. Putting the word together from bytes fixes the
        // byte order of the layout whatever machine runs the test.
        const unsigned char* p = bytes_ + 4 * index;
        // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more
        // moved up 24 places does not fit a signed int.
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

private:
    const unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
    unsigned mode_ = 0;
};

class ServerStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // the tests of one program apart. Shared memory names are visible across the system, so
        // equal names would mix their counts.
        static std::atomic<int> counter{0};
        configuration_ = "ztest_stats_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        posixName_ = "/zarvo." + configuration_;
    }

    std::string configuration_;
    std::string posixName_;
};

TEST_F(ServerStatisticsTest, ANewBlockHoldsVersionProcessIdAndExitCodeAndZeroElsewhere)
{
    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    WatcherView view(posixName_);
    ASSERT_TRUE(view.IsMapped());
    // 156 bytes are 39 words of 4, with indices 0 to 38. Mode 0600 keeps other accounts from
    // opening the block.
    EXPECT_EQ(156u, view.Size());
    EXPECT_EQ(0600u, view.Mode());
    for (uint32_t i = 0; i < kStatWordCount; ++i) {
        uint32_t expected = 0;
        if (i == 0)
            expected = 4;
        else if (i == 1)
            expected = static_cast<uint32_t>(::getpid());
        else if (i == 37)
            expected = 2;
        EXPECT_EQ(expected, view.Word(i)) << TServerStatistics::NameOf(i);
    }
}

TEST_F(ServerStatisticsTest, ABlockLeftByAKilledServerIsReusedAndZeroed)
{
    // What a killed server leaves: its name, with its last counts.
    const int fd = ::shm_open(posixName_.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The filler is not zero, so a word that Create failed to clear would read 0xABABABAB. The
    // length is that of a full block, as a server of the same layout would leave it.
    std::vector<unsigned char> old(156, 0xAB);
    ASSERT_EQ(156, ::write(fd, old.data(), old.size()));
    ::close(fd);

    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    WatcherView view(posixName_);
    ASSERT_TRUE(view.IsMapped());
    EXPECT_EQ(4u, view.Word(kStatVersion));
    EXPECT_EQ(static_cast<uint32_t>(::getpid()), view.Word(kStatProcessID));
    EXPECT_EQ(0u, view.Word(kStatNumQryServed));
    EXPECT_EQ(0u, view.Word(kStatWatcherPid));
}

TEST_F(ServerStatisticsTest, WordsLieAtFourTimesTheirIndexInTheirNamesOrder)
{
    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    // A different value in each word reveals swapped or overlapping words, and the differing bytes
    // of 0x01020300 reveal a wrong byte order. Word 38 gets 0x01020326.
    for (uint32_t i = 0; i < kStatWordCount; ++i)
        stats.Set(static_cast<TStatisticsWord>(i), 0x01020300u + i);
    WatcherView view(posixName_);
    for (uint32_t i = 0; i < kStatWordCount; ++i)
        EXPECT_EQ(0x01020300u + i, view.Word(i));

    // Names are found in any mixture of upper and lower case but must match in full: one letter
    // too many gives -1, as do an empty name and a null pointer.
    const struct {
        const char* name;
        int32_t index;
    } names[] = {
        {"Version", 0},        {"numqryserved", 7},     {"NUMCACHEDINCL", 22},
        {"CacheBytesUsed", 30}, {"QryLapsedTime", 35},  {"Heartbeat", 36},
        {"WatcherPid", 38},     {"NumQryServedX", -1},  {"", -1},
        {nullptr, -1},
    };
    for (const auto& c : names) {
        EXPECT_EQ(c.index, TServerStatistics::IndexOfName(c.name)) << (c.name ? c.name : "null");
        // A name that is not found reads as kUnknownValue, which keeps it apart from a counter
        // that stands at 0.
        const uint32_t value = c.index < 0 ? TServerStatistics::kUnknownValue : 0x01020300u + c.index;
        EXPECT_EQ(value, stats.GetValueByName(c.name));
    }
    EXPECT_EQ(nullptr, TServerStatistics::NameOf(kStatWordCount));
}

TEST_F(ServerStatisticsTest, TheNameIsQualifiedLikeTheSemaphores)
{
    // Characters with a meaning in the name are escaped: the space becomes %20 and the slash %2F.
    // A slash after the leading one is not portable in a shared memory name.
    EXPECT_EQ("/zarvo.My%20Server", platform::QualifiedConfigurationName("My Server"));
    TServerStatistics stats;
    ASSERT_TRUE(stats.Create("a/b"));
    EXPECT_TRUE(WatcherView("/zarvo.a%2Fb").IsMapped());
}

// The averages of a series of requests, recomputed here by hand.
TEST_F(ServerStatisticsTest, RequestTimesKeepCountsAveragesAndExtremes)
{
    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    // The arguments are the read, processing and write times, then whether the request was killed.
    // A new block holds 0 as its minimum, so the first request has to set it to 7 instead of
    // keeping the smaller value.
    stats.RecordRequestTimes(2, 7, 1, false);
    EXPECT_EQ(7u, stats.Get(kStatMinQryProcTime));
    EXPECT_EQ(7u, stats.Get(kStatMaxQryProcTime));
    EXPECT_EQ(7u, stats.Get(kStatAvgQryProcTime));
    stats.RecordRequestTimes(5, 3, 4, true);
    EXPECT_EQ(3u, stats.Get(kStatMinQryProcTime));
    EXPECT_EQ(7u, stats.Get(kStatMaxQryProcTime));
    EXPECT_EQ(5u, stats.Get(kStatAvgQryProcTime));
    EXPECT_EQ(3u, stats.Get(kStatAvgQryReadTime));   // (2 + 5) / 2
    EXPECT_EQ(2u, stats.Get(kStatAvgQryWriteTime));  // (1 + 4) / 2
    EXPECT_EQ(3u, stats.Get(kStatLstQryProcTime));
    EXPECT_EQ(2u, stats.Get(kStatNumQryServed));
    EXPECT_EQ(1u, stats.Get(kStatNumQryKilled));

    const uint32_t series[] = {100, 0, 31, 4000, 17, 17, 9};
    // The recomputation starts from the stored average 5 over 2 requests. The first step gives (5
    // * 2 + 100) / 3 = 36 and the next (36 * 3 + 0) / 4 = 27. Since the remainder is dropped each
    // time, dividing the full sum once at the end could give a different figure.
    uint64_t average = stats.Get(kStatAvgQryProcTime);
    uint64_t n = 2;
    for (uint32_t proc : series) {
        stats.RecordRequestTimes(0, proc, 0, false);
        average = (average * n + proc) / (n + 1);  // truncated at every step
        ++n;
        EXPECT_EQ(average, stats.Get(kStatAvgQryProcTime));
    }
    // A request under one tick is the minimum, and later ones do not undo it.
    EXPECT_EQ(0u, stats.Get(kStatMinQryProcTime));
    EXPECT_EQ(4000u, stats.Get(kStatMaxQryProcTime));

    // The first argument is the time and the second the size. (1000 + 3001) / 2 is 2000.5 and is
    // stored as 2000.
    stats.RecordApplicationFileRead(10, 1000);
    stats.RecordApplicationFileRead(20, 3001);
    EXPECT_EQ(2u, stats.Get(kStatNumAFRead));
    EXPECT_EQ(15u, stats.Get(kStatAvgAFReadTime));
    EXPECT_EQ(2000u, stats.Get(kStatAvgAFSize));

    // Here the bytes come first and the time second, and the words hold totals instead of
    // averages.
    stats.RecordNetworkFileRead(300, 6);
    stats.RecordNetworkFileRead(200, 4);
    EXPECT_EQ(2u, stats.Get(kStatTotlTripRdFiles));
    EXPECT_EQ(500u, stats.Get(kStatTotlTripRdBytes));
    EXPECT_EQ(10u, stats.Get(kStatTotlTripRdTime));
}

TEST_F(ServerStatisticsTest, AveragesDoNotOverflowNearTwoToTheThirtyTwoRequests)
{
    // These rows sit at the edge of 32 bits, where n + 1 no longer fits. In the second,
    // (4000000000 * 4294967295 + 1) / 4294967296 comes to 3999999999; in the fourth the quotient
    // lies just under 4 and is cut to 3. With n = 0 the old average 10 carries no weight and the
    // result is 7.
    const struct {
        uint32_t average;
        uint32_t n;
        uint32_t value;
    } cases[] = {
        {4000000000u, 0xFFFFFFFEu, 4000000000u},
        {4000000000u, 0xFFFFFFFFu, 1u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {3u, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {10u, 0u, 7u},
    };
    for (const auto& c : cases) {
        const unsigned __int128 total = static_cast<unsigned __int128>(c.average) * c.n + c.value;
        // The count is widened before 1 is added; in 32 bits 0xFFFFFFFF + 1 would be 0 and the
        // division would fail.
        const uint32_t expected = static_cast<uint32_t>(total / (static_cast<unsigned __int128>(c.n) + 1));
        EXPECT_EQ(expected, TServerStatistics::RunningAverage(c.average, c.n, c.value))
            << c.average << " " << c.n << " " << c.value;
    }

    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    // Setting the count directly stands for some four billion requests. The first call below is
    // averaged over 0xFFFFFFFE earlier ones, the second over 0xFFFFFFFF.
    stats.Set(kStatNumQryServed, 0xFFFFFFFEu);
    stats.Set(kStatAvgQryProcTime, 4000000000u);
    stats.RecordRequestTimes(0, 4000000000u, 0, false);
    EXPECT_EQ(4000000000u, stats.Get(kStatAvgQryProcTime));
    stats.RecordRequestTimes(0, 1, 0, false);
    EXPECT_EQ(3999999999u, stats.Get(kStatAvgQryProcTime));
    EXPECT_EQ(0u, stats.Get(kStatNumQryServed));  // the 32-bit count wraps
}

TEST_F(ServerStatisticsTest, ThreadCountsHeartbeatUpTimeAndMemory)
{
    // The clock comes before Create, so that the block's starting time is the test's 1000 and the
    // up time below is exact.
    testsupport::StoreClock clock(1000);
    TServerStatistics stats;
    ASSERT_TRUE(stats.Create(configuration_));
    stats.ThreadStarted();
    stats.ThreadStarted();
    // The active count runs 1, 2, 1, 2, 1. The maximum stays at 2 because taking a thread away
    // does not lower it.
    stats.Add(kStatActiveQryThr, -1);
    stats.ThreadStarted();
    stats.Add(kStatActiveQryThr, -1);
    EXPECT_EQ(1u, stats.Get(kStatActiveQryThr));
    EXPECT_EQ(2u, stats.Get(kStatMaxActiveQryThr));

    stats.Heartbeat();
    EXPECT_EQ(1u, stats.Get(kStatHeartbeat));

    stats.UpdateUpTime();
    EXPECT_EQ(0u, stats.Get(kStatUpTime));
    clock.Advance(200);  // 192 seconds
    stats.UpdateUpTime();
    // 192 seconds are 3.2 minutes; the fraction is dropped.
    EXPECT_EQ(3u, stats.Get(kStatUpTime));

    stats.UpdateMemorySizes();
    EXPECT_GT(stats.Get(kStatProcessSize), 0u);
    EXPECT_GT(stats.Get(kStatHeapSize), 0u);
}

TEST_F(ServerStatisticsTest, WithoutABlockNothingHappens)
{
    TServerStatistics stats;
    stats.RecordRequestTimes(1, 2, 3, true);
    stats.Heartbeat();
    stats.UpdateMemorySizes();
    EXPECT_FALSE(stats.Exists());
    EXPECT_EQ(0u, stats.Get(kStatNumQryServed));
    // Without a block the two ways of reading differ: Get gives 0, and the lookup by name gives
    // kUnknownValue even for a name that exists.
    EXPECT_EQ(TServerStatistics::kUnknownValue, stats.GetValueByName("NumQryServed"));

    ASSERT_TRUE(stats.Create(configuration_));
    stats.Destroy();
    // Destroy takes the name away and also detaches the object, which is why the version reads 0
    // below and no longer 4.
    EXPECT_FALSE(WatcherView(posixName_).IsMapped());
    EXPECT_EQ(0u, stats.Get(kStatVersion));
}

TEST_F(ServerStatisticsTest, TheServerObjectRefreshesCountsAndClearsThreadWordsWhenItGoes)
{
    // Held by pointer so that the test can destroy the server while its own view of the block is
    // still mapped.
    auto app = std::make_unique<TQueryApplication>();
    app->RecordRequestTimes(1, 1, 1, false);  // no block yet: nothing
    ASSERT_TRUE(app->CreateStatistics(configuration_));
    WatcherView view(posixName_);
    ASSERT_TRUE(view.IsMapped());

    // Two variables for user1 and one for user2 make 2 users and 3 variables in the expiring
    // store, which the block counts as shared. The permanent store's single entry is counted as
    // local.
    ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "a", "user1", "xy", 2, 0, nullptr));
    ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "b", "user1", "z", 1, 0, nullptr));
    ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "a", "user2", "q", 1, 0, nullptr));
    ASSERT_EQ(kStoreDone, app->permanentStore.SetScalarData(nullptr, "c", "system", "w", 1, 0, nullptr));
    // With false the counts are refreshed but the size of the stores stays at 0; the call with
    // true fills it in.
    app->RefreshStatistics(false);
    EXPECT_EQ(2u, view.Word(kStatNumUsersShared));
    EXPECT_EQ(3u, view.Word(kStatNumVarsShared));
    EXPECT_EQ(1u, view.Word(kStatNumUsersLocal));
    EXPECT_EQ(1u, view.Word(kStatNumVarsLocal));
    EXPECT_EQ(0u, view.Word(kStatVariableStoreSize));
    app->RefreshStatistics(true);
    EXPECT_GT(view.Word(kStatVariableStoreSize), 0u);

    app->RecordRequestTimes(1, 6, 2, true);
    EXPECT_EQ(1u, view.Word(kStatNumQryKilled));
    EXPECT_EQ(6u, view.Word(kStatLstQryProcTime));

    // The words get a value other than 0 first, so the zeros read after the reset can come from
    // nothing but the server's clean-up.
    for (TStatisticsWord word : {kStatActiveQryThr, kStatQryThrCount, kStatActiveDataSrc, kStatDataSrcCount})
        app->statistics->Set(word, 5);
    app.reset();
    // The watchdog's mapping outlives the name and shows the final values.
    for (TStatisticsWord word : {kStatActiveQryThr, kStatQryThrCount, kStatActiveDataSrc, kStatDataSrcCount})
        EXPECT_EQ(0u, view.Word(word));
    EXPECT_FALSE(WatcherView(posixName_).IsMapped());
}

TEST(DataSourceStatisticsTest, QueriesFetchesAndIdleMinutes)
{
    // Set before the record is made, so its last use starts out at 100 and the idle time at 0.
    testsupport::StoreClock clock(100);
    TDataSourceStatistics record("orders", "sa", "dbhost", "shop");
    EXPECT_EQ(0u, record.TicksSinceLastUse());
    record.RecordQuery(30);
    record.RecordQuery(12);
    record.RecordFetch(5);
    record.RecordFetch(40);
    record.RecordFetch(7);
    // Queries and fetches are tallied apart: 30 + 12 = 42 with 30 the longest, and 5 + 40 + 7 = 52
    // with 40 the largest.
    EXPECT_EQ(2u, record.statementCount);
    EXPECT_EQ(30u, record.longestStatement);
    EXPECT_EQ(42u, record.totalStatementTime);
    EXPECT_EQ(40u, record.largestFetch);
    EXPECT_EQ(52u, record.totalFetch);
    EXPECT_EQ(1u, record.threadSafe);
    CText name;
    record.GetName(name);
    EXPECT_STREQ("orders", name.GetString());

    clock.Advance(59);  // 3540 ticks of 16 ms
    EXPECT_EQ(0u, record.TicksSinceLastUse());
    clock.Advance(1);
    EXPECT_EQ(1u, record.TicksSinceLastUse());
    // Asking for the idle time does not restart it. The steps add up to 59, 60 and 180 clock units
    // since the last use and give 0, 1 and 3.
    clock.Advance(120);
    EXPECT_EQ(3u, record.TicksSinceLastUse());
}

}  // namespace
