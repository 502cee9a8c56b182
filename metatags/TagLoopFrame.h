// TagLoopFrame: one running tag loop on the request's loop stack
// (TQueryThread::tagLoopFrames, innermost last). @ROWS pushes a frame that
// owns a private copy of the array it walks; @FOR pushes one without an
// array, its row being the loop counter. @COLS pushes none: it moves the
// column of the innermost @ROWS frame. The row and column tags (@CURROW,
// @CURCOL, @COL) read the frames while a pass is expanded.
//
// The frames belong to the request and are touched only by its own thread
// while it holds the process-wide lock. A loop pops its frame when it ends,
// also when a time-out is thrown at its yield point; TQueryThread::Reset
// drops whatever a request left behind. Frames move when the stack grows, so
// a loop keeps the index of its frame, never a reference to it.
#pragma once

#include <cstdint>
#include <memory>

class Array;

struct TagLoopFrame {
    TagLoopFrame();
    explicit TagLoopFrame(std::unique_ptr<Array> walked);
    TagLoopFrame(TagLoopFrame&& other) noexcept;
    TagLoopFrame& operator=(TagLoopFrame&& other) noexcept;
    ~TagLoopFrame();

    // The loop's own copy of the array it walks; null for the counting loop.
    std::unique_ptr<Array> array;
    // The row being expanded (the counter of @FOR).
    int32_t row = 0;
    // The column @COLS has reached; 0 until the first @COLS of the loop.
    int32_t column = 0;
};
