// The reader's judgement of whether it has room for whole answers: its own
// share of work over a stretch of waits, and the processor time the process
// left unused over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/RequestReader.h"

namespace {

// A tenth of the shortest stretch.
constexpr int64_t kUnit = ReaderRoom::kStretchNanoseconds / 10;

// One stretch of ten units on four processors, cut into waits: work, then a
// wait, repeated; the process used processUnits of processor time over it.
struct Stretch {
    std::vector<int64_t> workUnits;  // work before each wait
    int64_t processUnits;
    bool room;
};

TEST(ReaderRoomTest, RoomNeedsAnIdleReaderAndASpareQuarterOfAProcessor)
{
    const Stretch stretches[] = {
        // 3 of 10 at work; 30 of 40 processor units used: room.
        {{1, 1, 1}, 30, true},
        // The reader's work is counted across its waits: 7 of 10 is too much.
        {{3, 2, 2}, 30, false},
        {{3, 2, 1}, 30, true},
        // 37.5 of 40 leaves a quarter of a processor.
        {{1}, 38, false},
        {{1}, 37, true},
    };
    for (const Stretch& s : stretches) {
        ReaderRoom room(4);
        // A first stretch, which only starts the comparison.
        int64_t now = 0;
        ASSERT_FALSE(room.NoteWait(now, now + 8 * kUnit));
        now += 8 * kUnit;
        ASSERT_TRUE(room.NoteWait(now, now + 2 * kUnit));
        now += 2 * kUnit;
        EXPECT_FALSE(room.Judge(1000 * kUnit)) << "no earlier reading";

        int64_t busy = 0;
        for (int64_t work : s.workUnits)
            busy += work;
        // The waits fill the rest of the ten units; the last one ends the
        // stretch.
        const int64_t start = now;
        const int64_t wait = (10 - busy) * kUnit / int64_t(s.workUnits.size());
        bool ended = false;
        for (size_t i = 0; i < s.workUnits.size(); ++i) {
            const int64_t before = now + s.workUnits[i] * kUnit;
            const int64_t after = i + 1 == s.workUnits.size() ? start + 10 * kUnit : before + wait;
            ended = room.NoteWait(before, after);
            EXPECT_EQ(ended, i + 1 == s.workUnits.size());
            now = after;
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(room.Judge((1000 + s.processUnits) * kUnit), s.room)
            << "busy " << busy << ", process " << s.processUnits;
    }
}

// A wait that does not end a stretch leaves it open: the judgement covers
// every wait since the last one.
TEST(ReaderRoomTest, AStretchEndsOnlyOnceItIsLongEnough)
{
    ReaderRoom room(2);
    EXPECT_FALSE(room.NoteWait(0, 2 * kUnit));
    EXPECT_FALSE(room.NoteWait(4 * kUnit, 8 * kUnit));
    EXPECT_TRUE(room.NoteWait(8 * kUnit, 10 * kUnit));
    EXPECT_FALSE(room.Judge(0));
    // The next stretch starts where this one ended.
    EXPECT_FALSE(room.NoteWait(12 * kUnit, 18 * kUnit));
    EXPECT_TRUE(room.NoteWait(18 * kUnit, 20 * kUnit));
    // 2 of 10 at work; 10 of 20 processor units used.
    EXPECT_TRUE(room.Judge(10 * kUnit));
}

}  // namespace
