/*
 * Exercises named semaphores as real system objects: how names are built, who may open them, how
 * counts move, and what closing does. The fixture sets a fresh configuration name before each test
 * and restores the old one afterwards, so plain names such as "shutdown" lead to different
 * semaphores in each test. The namespace counts when a semaphore is opened: an object keeps what
 * it opened even if the namespace changes later, which lets one test hold two configurations at
 * once.
 */
#include "platform/NamedSemaphore.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in its own namespace so that runs never meet each other or
// a real server.
class NamedSemaphoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = platform::SemaphoreNamespace();
        // The process id separates runs going on at the same time, the counter the tests within
        // one run: process 4321 uses ztest_4321_0, then ztest_4321_1.
        static std::atomic<int> counter{0};
        space_ = "ztest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        platform::SetSemaphoreNamespace(space_);
    }
    void TearDown() override { platform::SetSemaphoreNamespace(saved_); }

    static std::string ShmPath(const std::string& name)
    {
        // On Linux the semaphore "/name" appears as the file /dev/shm/sem.name, so the leading
        // slash is dropped. The path follows the namespace set at the time of the call.
        return "/dev/shm/sem." + platform::QualifiedSemaphoreName(name).substr(1);
    }

    std::string saved_;
    std::string space_;
};

TEST_F(NamedSemaphoreTest, NamesAreQualifiedByTheConfigurationName)
{
    // Special characters become a percent sign and two hex digits, and the percent sign itself
    // becomes %25, so different inputs cannot meet. The dot in "tq.8000" may stay, because only
    // the first dot after the configuration has to be unambiguous.
    struct Case {
        const char* configuration;
        const char* name;
        const char* expected;
    } cases[] = {
        {"Zarvo_2000_Server", "shutdown", "/zarvo.Zarvo_2000_Server.shutdown"},
        {"Zarvo_2000_Server", "tq.8000", "/zarvo.Zarvo_2000_Server.tq.8000"},
        // a dot in the configuration cannot be mistaken for the separator
        {"my.server", "tq.8000", "/zarvo.my%2Eserver.tq.8000"},
        {"a b/c", "x/y%", "/zarvo.a%20b%2Fc.x%2Fy%25"},
        {"", "shutdown", "/zarvo..shutdown"},
    };
    for (const Case& c : cases) {
        platform::SetSemaphoreNamespace(c.configuration);
        EXPECT_EQ(platform::QualifiedSemaphoreName(c.name), c.expected) << c.configuration << " " << c.name;
    }
}

TEST_F(NamedSemaphoreTest, OverlongNamesStayDistinctWithinTheSystemLimit)
{
    platform::SetSemaphoreNamespace(std::string(255, 'c'));
    // The two names differ only in their last character, so simply cutting them off would make
    // them equal. The limit of 251 is the 255 of a file name less the four characters of "sem.".
    const std::string a = platform::QualifiedSemaphoreName(std::string(200, 'n') + "a");
    const std::string b = platform::QualifiedSemaphoreName(std::string(200, 'n') + "b");
    EXPECT_LE(a.size(), 251u);
    EXPECT_LE(b.size(), 251u);
    EXPECT_NE(a, b);

    // Opening it shows that the system accepts the shortened name.
    TNamedSemaphore semaphore((std::string(200, 'n') + "a").c_str(), 1, 1);
    EXPECT_TRUE(semaphore.IsOpen());
    EXPECT_TRUE(semaphore.Wait(0));
}

TEST_F(NamedSemaphoreTest, OnlyTheOwningUserMayOpenIt)
{
    TNamedSemaphore semaphore("shutdown", 1, 0);
    ASSERT_TRUE(semaphore.IsOpen());
    struct stat info{};
    ASSERT_EQ(::stat(ShmPath("shutdown").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NamedSemaphoreTest, ReleaseWakesAWaiterOnAnotherThread)
{
    TNamedSemaphore semaphore("tq.8000", 10000, 0);
    ASSERT_TRUE(semaphore.IsOpen());
    EXPECT_FALSE(semaphore.Wait(0));

    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool woke = false;
    std::thread waiter([&] {
        {
            std::lock_guard<std::mutex> hold(mutex);
            waiting = true;
        }
        changed.notify_all();
        // Waits without holding the mutex, which the main thread needs to see the flag. A release
        // that comes before this call is not lost, since the semaphore counts it.
        const bool signalled = semaphore.Wait(TNamedSemaphore::kInfinite);
        std::lock_guard<std::mutex> hold(mutex);
        woke = signalled;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return waiting; });
    }
    EXPECT_TRUE(semaphore.Release(1));
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The time limit turns a lost wake-up into a failed check here.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return woke; }));
    }
    waiter.join();
    EXPECT_FALSE(semaphore.Wait(0));  // the one release was used up
}

TEST_F(NamedSemaphoreTest, CountsRespectTheMaximum)
{
    TNamedSemaphore semaphore("counted", 3, 1);
    EXPECT_TRUE(semaphore.Release(2));
    // The count is 1 + 2 = 3, already the maximum. The refused release adds nothing, as the three
    // successful waits below confirm.
    EXPECT_FALSE(semaphore.Release(1));  // would be 4
    EXPECT_FALSE(semaphore.Release(0));
    int taken = 0;
    while (semaphore.Wait(0)) ++taken;
    EXPECT_EQ(taken, 3);
    EXPECT_FALSE(semaphore.Wait(20));  // times out
}

TEST_F(NamedSemaphoreTest, ASecondObjectOpensTheSameSemaphore)
{
    TNamedSemaphore creator("shared", 5, 0);
    {
        // The initial count of 4 is ignored because the semaphore exists, so the first wait finds
        // 0.
        TNamedSemaphore other("shared", 5, 4);  // exists: its count is kept
        EXPECT_FALSE(other.Wait(0));
        EXPECT_TRUE(creator.Release(1));
        EXPECT_TRUE(other.Wait(0));
    }
    // Closing an object that only opened the name leaves the name in place.
    struct stat info{};
    EXPECT_EQ(::stat(ShmPath("shared").c_str(), &info), 0);
    EXPECT_TRUE(creator.Release(1));
    EXPECT_TRUE(creator.Wait(0));
    // Closing the creator, unlike closing the second object, removes the name from the system.
    creator.Close();
    EXPECT_NE(::stat(ShmPath("shared").c_str(), &info), 0);
}

TEST_F(NamedSemaphoreTest, ConfigurationsDoNotShareSemaphores)
{
    TNamedSemaphore mine("shutdown", 1, 0);
    platform::SetSemaphoreNamespace(space_ + "_other");
    TNamedSemaphore theirs("shutdown", 1, 0);
    EXPECT_TRUE(theirs.Release(1));
    EXPECT_FALSE(mine.Wait(0));
    EXPECT_TRUE(theirs.Wait(0));
}

TEST_F(NamedSemaphoreTest, ClosedSemaphoreFails)
{
    // Starts with a count of 1, so the failing wait is due to the close and not to an empty
    // semaphore.
    TNamedSemaphore semaphore("closed", 1, 1);
    semaphore.Close();
    EXPECT_FALSE(semaphore.IsOpen());
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Release(1));
    EXPECT_EQ(semaphore.GetName(), "closed");
}

}  // namespace
