#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/RecycledBlocks.h"

namespace {

using Blocks = RecycledBlocks<40>;

#if ZARVO_RECYCLE_BLOCKS
TEST(RecycledBlocks, AThreadGetsBackOnlyTheBlocksItFreed)
{
    // Blocks freed on one thread wait on that thread's list: another thread
    // must never be handed one of them, or two threads would share a block.
    std::vector<void*> mine;
    for (int i = 0; i < 8; ++i)
        mine.push_back(Blocks::Allocate());
    for (void* block : mine)
        Blocks::Release(block);

    std::vector<void*> theirs;
    std::thread other([&theirs] {
        for (int i = 0; i < 8; ++i)
            theirs.push_back(Blocks::Allocate());
        for (void* block : theirs)
            Blocks::Release(block);
    });
    other.join();
    const std::set<void*> kept(mine.begin(), mine.end());
    for (void* block : theirs)
        EXPECT_EQ(0u, kept.count(block));

    // This thread's next blocks are the ones it kept, the last freed first.
    for (auto it = mine.rbegin(); it != mine.rend(); ++it)
        EXPECT_EQ(*it, Blocks::Allocate());
    for (void* block : mine)
        Blocks::Release(block);
}
#endif

TEST(RecycledBlocks, BlocksSurviveTheirThreadAndAnyThreadMayFreeThem)
{
    // A block made on a thread that has ended, and freed by another, is
    // usable all along (under AddressSanitizer every block is a plain one).
    std::vector<int*> made;
    std::thread maker([&made] {
        for (int i = 0; i < 100; ++i) {
            auto* block = static_cast<int*>(Blocks::Allocate());
            *block = i;
            made.push_back(block);
        }
        // Some freed here: they go back with the thread's list.
        for (int i = 0; i < 50; ++i)
            Blocks::Release(made[i]);
    });
    maker.join();
    for (int i = 50; i < 100; ++i) {
        EXPECT_EQ(i, *made[i]);
        Blocks::Release(made[i]);
    }
}

}  // namespace
