#include <gtest/gtest.h>

#include <algorithm>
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

// Blocks freed in a batch are kept as Release one by one keeps them: the
// last freed first, ahead of the blocks the list had, and no more than the
// list's room, the rest going to the general allocator. Each case runs on
// a thread of its own, whose list starts empty.
TEST(RecycledBlocks, ABatchKeepsWhatReleaseOneByOneKeeps)
{
    using Few = RecycledBlocks<48, 4>;
    struct Case {
        int listed;   // blocks on the list before
        int batched;  // blocks freed in the batch
    };
    const Case cases[] = {{0, 0}, {0, 1}, {0, 4}, {2, 2}, {1, 3}, {2, 3}, {0, 7}, {4, 2}};
    for (const Case& c : cases) {
        // The order in which the list gives the blocks back.
        auto run = [&c](bool batch) {
            std::vector<void*> blocks;
            for (int i = 0; i < c.listed + c.batched; ++i)
                blocks.push_back(Few::Allocate());
            for (int i = 0; i < c.listed; ++i)
                Few::Release(blocks[static_cast<size_t>(i)]);
            if (batch) {
                Few::Batch freed;
                for (int i = c.listed; i < c.listed + c.batched; ++i)
                    freed.Add(blocks[static_cast<size_t>(i)]);
            } else {
                for (int i = c.listed; i < c.listed + c.batched; ++i)
                    Few::Release(blocks[static_cast<size_t>(i)]);
            }
            // Only as many as the list holds: a block from the general
            // allocator may be one freed there just now.
            const int expected = std::min(c.listed + c.batched, static_cast<int>(Few::kMaxBlocks));
            std::vector<int> order;
            std::vector<void*> again;
            for (int i = 0; i < expected; ++i) {
                void* block = Few::Allocate();
                again.push_back(block);
                const auto at = std::find(blocks.begin(), blocks.end(), block);
                order.push_back(at == blocks.end() ? -1 : static_cast<int>(at - blocks.begin()));
            }
            for (void* block : again)
                Few::Release(block);
            return order;
        };
        std::vector<int> oneByOne;
        std::vector<int> batched;
        std::thread([&] { oneByOne = run(false); }).join();
        std::thread([&] { batched = run(true); }).join();
        EXPECT_EQ(oneByOne, batched) << c.listed << " + " << c.batched;
        for (int index : batched)
            EXPECT_GE(index, 0) << c.listed << " + " << c.batched;
    }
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
