// CaseFoldedTable: the index of a variable store's keys and of each key's
// variables. It owns its elements, finds one by text in O(1) on average
// whatever its size, and hands them out in the store's walk order.
//
// Texts compare ignoring ASCII letter case (CIStrings). An element type
// provides `const CIStrings& Text() const` and the three bookkeeping fields
// of CaseFoldedEntry, which only the table writes.
//
// Lookup: open addressing with linear probing over 64-bit hashes of the
// case-folded text; the slot array is allocated at the first insertion and
// doubles when half full.
//
// Walk order: by HashText(text, walkBuckets), then by the case-ignoring
// comparison; it does not depend on the order of insertion. Insertions
// append and removals leave a hole (the last removal empties it all);
// Walk() sorts the new tail, merges it and closes the holes, so a walk
// costs O(n) after a change and nothing when nothing changed.
//
// Pointers to elements stay valid until the element is removed. The vector
// Walk() returns stays valid until the next Insert, Remove or Walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/CaseFold.h"
#include "base/SmallStrings.h"

struct CaseFoldedEntry {
    uint64_t hash = 0;        // of the case-folded text
    uint32_t walkBucket = 0;  // HashText(text, walkBuckets)
    uint32_t walkIndex = 0;   // position in the walk vector
};

// 64-bit hash of text[0, length) with 'A'..'Z' folded to 'a'..'z', eight
// bytes at a time.
uint64_t CaseFoldedHash(const char* text, uint32_t length);

// The bucket of a text among n buckets: h := (h * 128 + U(c)) mod n over its
// bytes, U the upper-case table; it fixes the walk order.
uint32_t WalkBucketOf(const char* text, uint32_t buckets);

template <typename Element>
class CaseFoldedTable {
public:
    explicit CaseFoldedTable(uint32_t walkBuckets) : m_walkBuckets(walkBuckets) {}
    CaseFoldedTable(const CaseFoldedTable&) = delete;
    CaseFoldedTable& operator=(const CaseFoldedTable&) = delete;

    uint32_t Size() const { return m_size; }

    // The element whose text equals text ignoring case; null when none.
    Element* Find(const char* text) const
    {
        return Find(text, static_cast<uint32_t>(std::strlen(text)));
    }
    // The same for the text's first length bytes (no NUL needed after them).
    Element* Find(const char* text, uint32_t length) const
    {
        if (m_size == 0)
            return nullptr;
        return FindHashed(text, length, CaseFoldedHash(text, length));
    }

    // Takes the element; null (and the element destroyed) when its text is
    // present already.
    Element* Insert(std::unique_ptr<Element> element)
    {
        const char* text = element->Text().GetString();
        const uint32_t length = element->Text().GetLength();
        // One hash serves the check and the new slot.
        const uint64_t hash = CaseFoldedHash(text, length);
        if (m_size != 0 && FindHashed(text, length, hash) != nullptr)
            return nullptr;
        if ((size_t(m_size) + 1) * 2 > m_slots.size())
            Grow();
        Element* added = element.get();
        added->hash = hash;
        added->walkBucket = WalkBucketOf(text, m_walkBuckets);
        added->walkIndex = static_cast<uint32_t>(m_walk.size());
        m_walk.push_back(std::move(element));
        Place(added);
        ++m_size;
        return added;
    }

    // Unlinks the element and hands it back to the caller.
    std::unique_ptr<Element> Remove(Element* element)
    {
        if (element == nullptr || element->walkIndex >= m_walk.size() ||
            m_walk[element->walkIndex].get() != element)
            return nullptr;
        size_t i = element->hash & Mask();
        while (m_slots[i].element != element)
            i = (i + 1) & Mask();
        // Backward-shift deletion: later members of the probe run move up
        // so that no lookup stops early at the hole.
        for (size_t next = (i + 1) & Mask();; next = (next + 1) & Mask()) {
            Slot& candidate = m_slots[next];
            if (candidate.element == nullptr)
                break;
            const size_t home = candidate.hash & Mask();
            const bool movable = (next > i) ? (home <= i || home > next) : (home <= i && home > next);
            if (movable) {
                m_slots[i] = candidate;
                i = next;
            }
        }
        m_slots[i] = Slot{};
        --m_size;
        std::unique_ptr<Element> taken = std::move(m_walk[element->walkIndex]);
        ++m_holes;
        // A table emptied between walks (a store whose one key comes and
        // goes with every request) starts its walk afresh instead of
        // keeping a hole per removal until the next Walk.
        if (m_size == 0) {
            m_walk.clear();
            m_sorted = 0;
            m_holes = 0;
        }
        return taken;
    }

    // Whether every element satisfies test, in no particular order.
    template <typename Test>
    bool AllOf(Test test) const
    {
        for (const std::unique_ptr<Element>& element : m_walk)
            if (element && !test(*element))
                return false;
        return true;
    }

    // Empties the table, handing every element to take (called with the
    // element's std::unique_ptr, to move from or leave), in no particular
    // order; the elements left are destroyed.
    template <typename Take>
    void TakeAll(Take take)
    {
        for (std::unique_ptr<Element>& element : m_walk)
            if (element)
                take(element);
        m_walk.clear();
        std::fill(m_slots.begin(), m_slots.end(), Slot{});
        m_size = 0;
        m_sorted = 0;
        m_holes = 0;
    }

    // Every element in walk order.
    const std::vector<std::unique_ptr<Element>>& Walk()
    {
        if (m_holes == 0 && m_sorted == m_walk.size())
            return m_walk;
        // Close the holes; the sorted part stays sorted.
        size_t kept = 0;
        size_t sortedKept = 0;
        for (size_t i = 0; i < m_walk.size(); ++i) {
            if (!m_walk[i])
                continue;
            if (i < m_sorted)
                ++sortedKept;
            m_walk[kept++] = std::move(m_walk[i]);
        }
        m_walk.resize(kept);
        auto before = [](const std::unique_ptr<Element>& a, const std::unique_ptr<Element>& b) {
            if (a->walkBucket != b->walkBucket)
                return a->walkBucket < b->walkBucket;
            return a->Text().Compare(b->Text().GetString()) < 0;
        };
        const auto middle = m_walk.begin() + static_cast<std::ptrdiff_t>(sortedKept);
        std::sort(middle, m_walk.end(), before);
        std::inplace_merge(m_walk.begin(), middle, m_walk.end(), before);
        for (size_t i = 0; i < m_walk.size(); ++i)
            m_walk[i]->walkIndex = static_cast<uint32_t>(i);
        m_sorted = m_walk.size();
        m_holes = 0;
        return m_walk;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        Element* element = nullptr;
    };

    size_t Mask() const { return m_slots.size() - 1; }

    // Find with the text's hash at hand; the table is not empty.
    Element* FindHashed(const char* text, uint32_t length, uint64_t hash) const
    {
        // The slot holds the hash, so a probe reads the element itself
        // only on a full hash match; the check then needs no virtual call.
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const Slot& slot = m_slots[i];
            if (slot.element == nullptr)
                return nullptr;
            if (slot.hash != hash)
                continue;
            const CIStrings& found = slot.element->Text();
            if (found.GetLength() == length && EqualFoldedAscii(found.GetString(), text, length))
                return slot.element;
        }
    }

    void Place(Element* element)
    {
        size_t i = element->hash & Mask();
        while (m_slots[i].element != nullptr)
            i = (i + 1) & Mask();
        m_slots[i] = Slot{element->hash, element};
    }

    void Grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 8 : old.size() * 2, Slot{});
        for (const Slot& slot : old)
            if (slot.element != nullptr)
                Place(slot.element);
    }

    uint32_t m_walkBuckets;
    uint32_t m_size = 0;
    std::vector<Slot> m_slots;
    // Owns the elements: the first m_sorted in walk order, then those
    // inserted since; removed ones leave null holes until the next Walk.
    std::vector<std::unique_ptr<Element>> m_walk;
    size_t m_sorted = 0;
    size_t m_holes = 0;
};
