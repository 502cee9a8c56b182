#pragma once
// Arrays a worker built from text, kept so that the same text builds again
// without being split anew.
//
// A page that builds a table from a literal (<@ARRAY VALUE='1,a;2,b;...'>)
// splits the same text into the same cells on every request. The split is
// a pure function of the text, the two delimiters and the dimensions; the
// worker keeps the grid it made, and a later build with the same inputs
// shares that grid (copy on write: the first write to either copy copies
// it, cell by cell), which costs one comparison of the text.
//
// Only texts of kMinTextBytes and more are kept (a smaller one costs little
// to split, and would push larger ones out), at most kMaxEntries of them
// and, together, at most kMaxTextBytes of text and kMaxCells cells, the
// least recently used going first: a worker keeps well under a megabyte,
// and a text that changes on every request costs one comparison and one
// copy of itself.
//
// Threads: an object belongs to one worker thread and is used by it alone
// (beside the process-wide lock or under it). The grids it keeps may be
// shared with arrays in any store; their share counts are atomic, and the
// kept arrays are never written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Array;

class BuiltArrays {
public:
    static constexpr std::size_t kMinTextBytes = 256;
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;
    static constexpr std::int64_t kMaxCells = 16 * 1024;
    static constexpr std::size_t kMaxEntries = 4;

    // What decides the cells of an array split from text.
    struct Inputs {
        std::string_view text;
        std::string_view rowDelimiter;
        std::string_view cellDelimiter;
        std::int64_t rows = 0;
        std::int64_t cols = 0;
    };

    BuiltArrays();
    ~BuiltArrays();
    BuiltArrays(const BuiltArrays&) = delete;
    BuiltArrays& operator=(const BuiltArrays&) = delete;

    // Whether an array split from inputs is kept.
    static bool IsKept(const Inputs& inputs)
    {
        return inputs.text.size() >= kMinTextBytes && inputs.text.size() <= kMaxTextBytes &&
               inputs.rows > 0 && inputs.cols > 0 && inputs.rows <= kMaxCells / inputs.cols;
    }
    // The array kept for these inputs, or null. Valid until the next Keep.
    const Array* Find(const Inputs& inputs);
    // Keeps a copy of built (sharing its grid), just filled from inputs and
    // not yet written otherwise, dropping the oldest entries until the
    // bounds hold; inputs that IsKept refuses are ignored.
    void Keep(const Inputs& inputs, const Array& built);
    std::size_t Count() const { return entries_.size(); }

private:
    struct Entry;
    // Most recently used last.
    std::vector<std::unique_ptr<Entry>> entries_;
};
