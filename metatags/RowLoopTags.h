// The loop tags that walk rows: @ROWS repeats its body once per row of an
// array (by default the action's result set), @COLS once per column of the
// row the enclosing @ROWS has reached, and @FOR (metatags/ArgumentTags.h)
// once per value of a counter. TagLoop is what @ROWS and @FOR share.
//
// Each handler keeps the protocol of metatags/MetaTagHandler.h. The body is
// expanded once in restricted mode before the passes, so that the tags that
// do not depend on the row are evaluated once; each pass then expands a copy
// and appends it to the loop's output, so a loop costs time linear in what
// it produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include "threads/Threads.h"

class Array;
class CText;
class CTagIterator;
class TQueryThread;

// @ROWS ARRAY SCOPE START STOP STEP PUSH ... /@ROWS.
bool RowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// @COLS ... /@COLS: only directly inside an @ROWS pass.
bool ColsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// One run of a counting or row loop. The constructor pushes the loop's frame
// (owning walked, which may be null) on the request's loop stack; the
// destructor pops it and restores the in-tag-loop flag, also when a time-out
// is thrown at the yield point between passes.
class TagLoop {
public:
    TagLoop(TQueryThread* thread, std::unique_ptr<Array> walked);
    ~TagLoop();
    TagLoop(const TagLoop&) = delete;
    TagLoop& operator=(const TagLoop&) = delete;

    // The walked array; null for the counting loop.
    const Array* Walked() const;

    // The counter's walk: upwards when start < stop and step > 0, downwards
    // when start > stop and step < 0, one pass when start = stop, none
    // otherwise. push: stream the output every push passes (0: never).
    struct Walk {
        int32_t start = 1;
        int32_t stop = 0;
        int32_t step = 1;
        uint32_t push = 0;
    };
    // Reads the tag's START (default 1), STOP (absent or empty:
    // stopWhenAbsent), STEP (default 1) and PUSH (default 0), each expanded.
    static Walk ReadWalk(CTagIterator* tag, TQueryThread* thread, int32_t stopWhenAbsent) REQUIRES(GetGlobalLock());
    // Expands body once in restricted mode, then a copy of it once per
    // counter value (encodeRows: with HTML encoding of tag output), appending
    // each pass to out, which is emptied first. After each pass: the output
    // is streamed when PUSH passes have gone by; @EXIT (and, with
    // endOnError, an error reported since the passes began) ends the loop
    // and drops the text after the tag; @BREAK ends it; @CONTINUE is spent;
    // then the request's yield point is passed. A loop that does not stream
    // and whose tags only read its row (@COL, @CURROW, @CURCOL, without
    // ENCODING or a tag inside, with FORMAT only while nothing is logged)
    // runs its passes with the lock given up while a processor is spare,
    // checking the time-out after each pass instead of the yield point.
    // Such a body, when every @COL names its column, is read once and each
    // pass is written from that reading: the same bytes without scanning
    // the body again. The worker keeps the readings of its last few bodies
    // for its next loops with the same body.
    void Run(CTagIterator* tag, CText& body, const Walk& walk, bool encodeRows,
             bool referencesAsText, bool endOnError, CText* out) REQUIRES(GetGlobalLock());

private:
    void Begin(const Walk& walk);
    // Whether the counter still lies within the walk (and within the walked
    // array); the frame's row is then the counter.
    bool InRange() const;
    // The header once, then the request's pending output, the scanned text
    // before the tag and out as one chunk; all three then leave the result,
    // so that nothing is sent twice.
    void StreamIfDue(CTagIterator* tag, CText* out) REQUIRES(GetGlobalLock());
    // The counter is kept in 64 bits: a walk that ends at the limit of the
    // 32-bit range stops there instead of wrapping round. outsideLock: the
    // passes run with the lock given up, so the time-out is checked instead
    // of passing the request's yield point.
    void Advance(bool outsideLock);
    // After the first pass of a loop that does not stream: room in out for
    // as many passes of that size as the walk has left (bounded), so that a
    // long loop's output is not copied by each growth of its buffer.
    void ReserveForPasses(CText* out) const;

    TQueryThread* thread;
    std::size_t frameIndex;
    bool wasInLoop;
    bool begun = false;
    int64_t counter = 0;
    int64_t stop = 0;
    int64_t step = 0;
    bool ascending = true;
    bool walks = false;
    uint32_t push = 0;
    uint32_t untilPush = 0;
};
