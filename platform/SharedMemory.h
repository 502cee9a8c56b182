#pragma once
// TSharedMemory: a block of memory that other processes of the machine can map
// by name (POSIX shared memory: shm_open, ftruncate, mmap).
//
// Ownership. The object owns its descriptor and its mapping and gives both
// back when it closes or goes away; it also removes the name then, so the
// block disappears for new readers when its owner stops. Readers that mapped
// it already keep their mapping.
//
// Access. A block is created mode 0600 (only processes of the same user can
// map it). An existing block of the same name (left by a process that was
// killed) is taken over: it is set to mode 0600 and to the asked size and
// zeroed; one that belongs to another user cannot be taken over and the open
// fails.
//
// No lock: the bytes are plain memory shared with other processes; callers
// decide how they read and write them.

#include <cstddef>
#include <string>

class TSharedMemory {
public:
    TSharedMemory() = default;
    ~TSharedMemory();

    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // Creates (or takes over) the block of size bytes under the POSIX name
    // (which begins with "/") and maps it for reading and writing, zeroed.
    // Closes what the object held before. False, with nothing held, when
    // any step fails.
    bool Create(const std::string& posixName, std::size_t size);
    // Unmaps, closes and removes the name; nothing when nothing is held.
    void Close();

    // The mapped bytes; null when nothing is held. Valid until Close.
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    const std::string& Name() const { return name_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::string name_;
};
