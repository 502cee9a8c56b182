#pragma once
// One holder of a counted, shared value: copying a holder shares the value,
// destroying the last holder frees it, and Write gives the holder a private
// copy first (copy on write), so no holder ever sees another one's write.
// A holder may have no value at all; Read and Write then give it an empty
// (default-made) one.
//
// Threads: a holder itself is used by one thread at a time (under the
// process-wide lock, or as a request's own). The count is atomic, so that
// holders of one value may be copied and dropped on different threads at
// once: a request's values are freed after it gave the lock up, and walked
// by row loops that run without it, while the lock's holder shares or
// writes the same cells. A value is written in place only by its sole
// holder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/RecycledBlocks.h"

template <typename T>
class CopyOnWrite {
public:
    CopyOnWrite() = default;
    CopyOnWrite(const CopyOnWrite& other) : m_node(other.m_node)
    {
        if (m_node != nullptr)
            m_node->count.fetch_add(1, std::memory_order_relaxed);
    }
    CopyOnWrite(CopyOnWrite&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
    // Shares before it releases, so a value both hold never dies between.
    CopyOnWrite& operator=(const CopyOnWrite& other)
    {
        CopyOnWrite shared(other);
        std::swap(m_node, shared.m_node);
        return *this;
    }
    CopyOnWrite& operator=(CopyOnWrite&& other) noexcept
    {
        CopyOnWrite taken(std::move(other));
        std::swap(m_node, taken.m_node);
        return *this;
    }
    ~CopyOnWrite() { Reset(); }

    // Drops this holder's share.
    void Reset()
    {
        if (m_node != nullptr && DropShare(m_node))
            delete m_node;
        m_node = nullptr;
    }

    // The value, or null when the holder has none; nothing is made.
    const T* Peek() const { return m_node != nullptr ? &m_node->value : nullptr; }
    // Holders sharing the value (0 without one).
    uint32_t ShareCount() const
    {
        return m_node != nullptr ? m_node->count.load(std::memory_order_acquire) : 0;
    }

    // The value for reading, made empty when missing.
    const T& Read()
    {
        if (m_node == nullptr)
            m_node = new Node();
        return m_node->value;
    }
    // Write for a holder known to have no value (a new row's): the empty
    // value made for it, without Write's checks.
    T& WriteNew()
    {
        m_node = new Node();
        return m_node->value;
    }
    // The value for writing: private to this holder from now on.
    T& Write()
    {
        if (m_node == nullptr) {
            m_node = new Node();
        } else if (m_node->count.load(std::memory_order_acquire) > 1) {
            // The other holders may drop their shares meanwhile: whichever
            // drops the last one frees the shared value.
            Node* own = new Node(m_node->value);
            Reset();
            m_node = own;
        }
        return m_node->value;
    }

private:
    struct Node {
        Node() = default;
        explicit Node(const T& source) : value(source) {}
        T value;
        std::atomic<uint32_t> count{1};

        // Values are made and dropped by the thousand (an array's cells):
        // their blocks are kept for the thread's next ones.
        static void* operator new(std::size_t) { return RecycledBlocks<sizeof(Node)>::Allocate(); }
        static void operator delete(void* block) noexcept { RecycledBlocks<sizeof(Node)>::Release(block); }
    };

    // Drops one share of node: whether it was the last. The sole holder
    // (a count of 1) takes the value down without the locked decrement,
    // which costs as much as a cache miss and is paid for every cell of an
    // array at its end. Nothing can share the value meanwhile: a share is
    // made only from a holder, and this one is the last. The acquire read
    // orders the teardown after the other holders' uses, which their
    // release decrements published.
    static bool DropShare(Node* node) noexcept
    {
        return node->count.load(std::memory_order_acquire) == 1 ||
               node->count.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }

    Node* m_node = nullptr;

public:
    // The blocks of values that end together, handed back to the thread's
    // cache as one chain when it ends.
    using Freed = typename RecycledBlocks<sizeof(Node)>::Batch;

    // Drops the shares of holders [0, n), as Reset would one by one; the
    // blocks of the values that end go into freed (a grid's rows share one).
    static void ResetAll(CopyOnWrite* holders, uint32_t n, Freed& freed) noexcept
    {
        for (uint32_t i = 0; i < n; ++i) {
            Node* node = std::exchange(holders[i].m_node, nullptr);
            if (node != nullptr && DropShare(node)) {
                node->~Node();
                freed.Add(node);
            }
        }
    }
    static void ResetAll(CopyOnWrite* holders, uint32_t n) noexcept
    {
        Freed freed;
        ResetAll(holders, n, freed);
    }
};
