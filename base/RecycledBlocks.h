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
