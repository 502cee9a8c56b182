#pragma once
// A thread's cache of freed memory blocks of one size, for small objects
// that are made and dropped by the thousand on a request's road (the cells
// of an array: a 100-row table is 400 of them), or for a large one a thread
// makes and drops once a request (MaxBlocks 1: a wire connection). A block
// freed goes on the freeing thread's list, up to kMaxBlocks; a block asked
// for comes off the
// asking thread's list, else from the general allocator. Each list belongs
// to its thread alone, so nothing here is shared: a block made on one
// thread and freed on another simply joins the other's list (the caller's
// own synchronisation, such as a share count's release, orders the two).
// A thread's list goes back to the general allocator when the thread ends;
// blocks freed later on that thread (by other thread-local objects' ends)
// go there directly.
//
// Under AddressSanitizer every block goes straight to the general
// allocator, so that a use after free is still caught.

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZARVO_RECYCLE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVO_RECYCLE_BLOCKS 0
#endif
#endif
#ifndef ZARVO_RECYCLE_BLOCKS
#define ZARVO_RECYCLE_BLOCKS 1
#endif

template <std::size_t Size, std::uint32_t MaxBlocks = 4096>
class RecycledBlocks {
    static_assert(Size >= sizeof(void*), "a free block holds the link to the next");
    static_assert(MaxBlocks >= 1, "a list keeps at least one block");

public:
    static constexpr std::uint32_t kMaxBlocks = MaxBlocks;

    static void* Allocate()
    {
#if ZARVO_RECYCLE_BLOCKS
        List& list = t_list;
        if (Free* block = list.head) {
            list.head = block->next;
            --list.count;
            return block;
        }
#endif
        return ::operator new(Size);
    }

    static void Release(void* block) noexcept
    {
#if ZARVO_RECYCLE_BLOCKS
        List& list = t_list;
        if (!list.closed && list.count < kMaxBlocks) {
            // The first block kept makes sure the list is emptied when the
            // thread ends.
            if (list.head == nullptr)
                (void)&t_closer;
            list.head = ::new (block) Free{list.head};
            ++list.count;
            return;
        }
#endif
        ::operator delete(block);
    }

private:
    struct Free {
        Free* next;
    };

public:
    // Blocks freed together (a row's cells): linked as they come, without a
    // look at the thread's list each, and handed to it at once when the
    // batch ends, in the order Release one by one would have kept them;
    // what the list has no room for goes as Release would send it.
    class Batch {
    public:
        Batch() = default;
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() { ReleaseLinked(m_head, m_last, m_count); }

        void Add(void* block) noexcept
        {
#if ZARVO_RECYCLE_BLOCKS
            m_head = ::new (block) Free{m_head};
            if (m_last == nullptr)
                m_last = m_head;
            ++m_count;
#else
            ::operator delete(block);
#endif
        }

    private:
        Free* m_head = nullptr;  // the last block added
        Free* m_last = nullptr;  // the first block added, whose link ends the chain
        std::uint32_t m_count = 0;
    };

private:
    // The count blocks linked from head (the last freed) down to last.
    static void ReleaseLinked(Free* head, Free* last, std::uint32_t count) noexcept
    {
#if ZARVO_RECYCLE_BLOCKS
        if (count == 0)
            return;
        List& list = t_list;
        const std::uint32_t room = list.closed ? 0 : kMaxBlocks - list.count;
        // One by one, the first freed would fill the room and the later
        // ones go to the general allocator: those are the chain's head.
        for (; count > room; --count) {
            Free* next = head->next;
            ::operator delete(static_cast<void*>(head));
            head = next;
        }
        if (count == 0)
            return;
        if (list.head == nullptr)
            (void)&t_closer;
        last->next = list.head;
        list.head = head;
        list.count += count;
#else
        (void)head;
        (void)last;
        (void)count;
#endif
    }

    // Trivially destructible, so that it may be used while other
    // thread-local objects end.
    struct List {
        Free* head;
        std::uint32_t count;
        bool closed;
    };
    struct Closer {
        ~Closer()
        {
            List& list = t_list;
            list.closed = true;
            while (Free* block = list.head) {
                list.head = block->next;
                ::operator delete(static_cast<void*>(block));
            }
            list.count = 0;
        }
    };

    static thread_local List t_list;
    static thread_local Closer t_closer;
};

template <std::size_t Size, std::uint32_t MaxBlocks>
thread_local typename RecycledBlocks<Size, MaxBlocks>::List RecycledBlocks<Size, MaxBlocks>::t_list{};
template <std::size_t Size, std::uint32_t MaxBlocks>
thread_local typename RecycledBlocks<Size, MaxBlocks>::Closer RecycledBlocks<Size, MaxBlocks>::t_closer;
