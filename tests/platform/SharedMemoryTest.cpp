/*
 * Checks the shared memory block from the outside, through the system calls another process would
 * use to open and map it by name, and the memory counters read from process status text. The
 * block's tests follow its life: creation with the given size and private permissions, takeover of
 * an object left under the same name, and removal of that name on Close. The counters are checked
 * on fixed text first, where the sums are known, and then on the running process, where only
 * values above zero can be expected.
 */
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ProcessMemory.h"

namespace {

std::string UniqueName()
{
    // The process id separates test runs, the counter separates calls within one; the atomic keeps
    // it correct from several threads.
    static std::atomic<int> counter{0};
    return "/zarvo-shmtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TEST(SharedMemoryTest, AnotherMappingSeesTheBytesAndCloseRemovesTheName)
{
    const std::string name = UniqueName();
    TSharedMemory block;
    ASSERT_TRUE(block.Create(name, 64));
    std::memcpy(block.Data(), "abc", 3);

    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat info{};
    ASSERT_EQ(0, ::fstat(fd, &info));
    EXPECT_EQ(64, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // The mapping does not depend on the descriptor, which can be closed right after.
    void* view = ::mmap(nullptr, 64, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    ASSERT_NE(MAP_FAILED, view);
    EXPECT_EQ(0, std::memcmp(view, "abc", 3));

    block.Close();
    EXPECT_EQ(nullptr, block.Data());
    EXPECT_LT(::shm_open(name.c_str(), O_RDONLY, 0), 0);
    // A reader that mapped the block keeps its view.
    EXPECT_EQ(0, std::memcmp(view, "abc", 3));
    ::munmap(view, 64);
}

TEST(SharedMemoryTest, ABlockLeftBehindIsTakenOverZeroedAndMadePrivate)
{
    const std::string name = UniqueName();
    // Plays the part of a process that ended without Close. The umask may reduce the mode given
    // here, so fchmod sets the wider 0644 for certain.
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ASSERT_EQ(0, ::ftruncate(fd, 32));
    const std::string junk(32, '\xFF');
    ASSERT_EQ(32, ::write(fd, junk.data(), junk.size()));

    TSharedMemory block;
    // 48 is more than the old 32 bytes, so the check covers both the junk that has to be cleared
    // and the part that was added.
    ASSERT_TRUE(block.Create(name, 48));
    const std::string zeros(48, '\0');
    EXPECT_EQ(0, std::memcmp(block.Data(), zeros.data(), zeros.size()));
    struct stat info{};
    // fd still refers to the old object. Seeing the new mode and size through it shows that Create
    // reused that object and did not make another under the name.
    ASSERT_EQ(0, ::fstat(fd, &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(48, info.st_size);
    ::close(fd);
}

TEST(SharedMemoryTest, BadNamesAndSizesFail)
{
    TSharedMemory block;
    EXPECT_FALSE(block.Create(UniqueName(), 0));
    EXPECT_FALSE(block.Create("/no/slashes/inside", 16));
    EXPECT_EQ(nullptr, block.Data());
}

TEST(ProcessMemoryTest, StatusCountersInBytes)
{
    const char* status =
        "Name:\tzarvo\nVmRSS:\t    2048 kB\nRssAnon:\t    1000 kB\nRssFile:\t 1048 kB\n"
        "VmSwap:\t      24 kB\n";
    const platform::ProcessMemoryCounters counters = platform::ParseProcessStatus(status);
    EXPECT_EQ(2048u * 1024, counters.workingSet);
    // Anonymous resident memory plus swap: 1000 kB + 24 kB = 1024 kB. The file-backed part is not
    // counted.
    EXPECT_EQ(1024u * 1024, counters.privateBytes);

    // The label only begins like VmRSS, so it must not match; counters without a line stay 0.
    const platform::ProcessMemoryCounters none = platform::ParseProcessStatus("VmRSSX: 5 kB\n");
    EXPECT_EQ(0u, none.workingSet);
    EXPECT_EQ(0u, none.privateBytes);

    const platform::ProcessMemoryCounters own = platform::ReadProcessMemoryCounters();
    EXPECT_GT(own.workingSet, 0u);
    EXPECT_GT(own.privateBytes, 0u);
}

}  // namespace
