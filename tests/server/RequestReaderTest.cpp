// The reader's judgement of whether it has room for whole answers: its own
// share of work over a stretch of waits, and the processor time the process
// left unused over it, two stretches in a row.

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
};

// Feeds stretches to one judge, as a reader's waits would come.
class StretchFeed {
public:
    // A first stretch, which only starts the readings.
    StretchFeed() : room_(4)
    {
        EXPECT_FALSE(room_.NoteWait(now_, now_ + 8 * kUnit));
        now_ += 8 * kUnit;
        EXPECT_TRUE(room_.NoteWait(now_, now_ + 2 * kUnit));
        now_ += 2 * kUnit;
        EXPECT_FALSE(room_.Judge(processTime_));
    }

    // The waits fill what the work leaves of ten units; only the last one
    // ends the stretch.
    bool Judge(const Stretch& s)
    {
        int64_t busy = 0;
        for (int64_t work : s.workUnits)
            busy += work;
        const int64_t start = now_;
        const int64_t wait = (10 - busy) * kUnit / int64_t(s.workUnits.size());
        for (size_t i = 0; i < s.workUnits.size(); ++i) {
            const bool last = i + 1 == s.workUnits.size();
            const int64_t before = now_ + s.workUnits[i] * kUnit;
            const int64_t after = last ? start + 10 * kUnit : before + wait;
            EXPECT_EQ(room_.NoteWait(before, after), last);
            now_ = after;
        }
        processTime_ += s.processUnits * kUnit;
        return room_.Judge(processTime_);
    }

private:
    ReaderRoom room_;
    int64_t now_ = 0;
    int64_t processTime_ = 1000 * kUnit;
};

TEST(ReaderRoomTest, RoomNeedsAReaderIdleMostOfTheTimeAndProcessorTimeLeftUnused)
{
    struct Case {
        Stretch stretch;
        bool room;
    };
    const Case cases[] = {
        // 3 of 10 at work; 30 of 40 processor units used.
        {{{1, 1, 1}, 30}, true},
        {{{3}, 30}, true},
        // The reader's work is counted across its waits: 4 of 10 is too much.
        {{{1, 1, 1, 1}, 30}, false},
        {{{2, 2}, 30}, false},
        // 36.5 of 40 leaves the least room: 0.35 of a processor.
        {{{1}, 37}, false},
        {{{1}, 36}, true},
        // Less than one processor's time: too quiet to judge a load by.
        {{{1}, 9}, false},
        {{{1}, 10}, true},
    };
    for (const Case& c : cases) {
        StretchFeed feed;
        EXPECT_FALSE(feed.Judge(c.stretch)) << "one stretch is not enough";
        EXPECT_EQ(feed.Judge(c.stretch), c.room) << "process " << c.stretch.processUnits;
    }
}

// A load that begins after a quiet while: the quiet stretch, and the one the
// load began in, however roomy they look, give no room; a busy stretch takes
// it away at once.
TEST(ReaderRoomTest, RoomComesAfterTwoRoomyStretchesInARow)
{
    const Stretch quiet{{0}, 0};
    const Stretch roomy{{2}, 25};
    const Stretch full{{2}, 39};
    StretchFeed feed;
    EXPECT_FALSE(feed.Judge(quiet));
    EXPECT_FALSE(feed.Judge(roomy));
    EXPECT_TRUE(feed.Judge(roomy));
    EXPECT_TRUE(feed.Judge(roomy));
    EXPECT_FALSE(feed.Judge(full));
    EXPECT_FALSE(feed.Judge(roomy));
    EXPECT_TRUE(feed.Judge(roomy));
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
    // The next stretches start where the last one ended: 2 of 10 at work,
    // 10 of 20 processor units used, twice.
    for (int64_t start : {10 * kUnit, 20 * kUnit}) {
        EXPECT_FALSE(room.NoteWait(start + 2 * kUnit, start + 8 * kUnit));
        EXPECT_TRUE(room.NoteWait(start + 8 * kUnit, start + 10 * kUnit));
        EXPECT_EQ(room.Judge(start), start == 20 * kUnit);
    }
}

}  // namespace
