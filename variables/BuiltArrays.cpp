/*
 * Keeps a few arrays with the inputs they were split from, in a list ordered by last use. Find
 * compares inputs entry by entry and moves a hit to the end; Keep drops entries from the front
 * until the new one fits. Keep does not look for an equal entry, so Find should come first.
 */
#include "variables/BuiltArrays.h"

#include <algorithm>

#include "variables/Variable.h"

struct BuiltArrays::Entry {
    std::string text;
    std::string rowDelimiter;
    std::string cellDelimiter;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::unique_ptr<Array> array;

    bool Matches(const Inputs& inputs) const
    {
        // The text, the longest, last (its length is compared first).
        return rows == inputs.rows && cols == inputs.cols && rowDelimiter == inputs.rowDelimiter &&
               cellDelimiter == inputs.cellDelimiter && text == inputs.text;
    }
};

BuiltArrays::BuiltArrays() = default;
BuiltArrays::~BuiltArrays() = default;

const Array* BuiltArrays::Find(const Inputs& inputs)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!(*it)->Matches(inputs))
            continue;
        // The newest goes last, so that the oldest is the first to go.
        std::rotate(it, it + 1, entries_.end());
        // The rotation moved the hit, so it is read from the end: with A, B, C, D kept, finding B
        // leaves A, C, D, B.
        return entries_.back()->array.get();
    }
    return nullptr;
}

void BuiltArrays::Keep(const Inputs& inputs, const Array& built)
{
    // The check also bounds rows * cols, so the product below can't overflow, and an entry that
    // passes fits once the list is empty.
    if (!IsKept(inputs))
        return;
    // Whether the new entry fits beside the ones kept now.
    const auto fits = [&] {
        std::size_t textBytes = inputs.text.size();
        std::int64_t cells = inputs.rows * inputs.cols;
        for (const auto& entry : entries_) {
            textBytes += entry->text.size();
            cells += entry->rows * entry->cols;
        }
        return entries_.size() < kMaxEntries && textBytes <= kMaxTextBytes && cells <= kMaxCells;
    };
    while (!entries_.empty() && !fits())
        entries_.erase(entries_.begin());
    auto entry = std::make_unique<Entry>();
    entry->text.assign(inputs.text);
    entry->rowDelimiter.assign(inputs.rowDelimiter);
    entry->cellDelimiter.assign(inputs.cellDelimiter);
    entry->rows = inputs.rows;
    entry->cols = inputs.cols;
    entry->array = std::make_unique<Array>(built);
    entries_.push_back(std::move(entry));
}
