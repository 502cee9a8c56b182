#pragma once
// The document cache and the include cache of the server object.
//
// The document cache keeps loaded application and class files; the include
// cache keeps the texts of included files. Both are TNamedCache containers
// of named entries in a fixed order (lookups by name ignore letter case) and
// share the server's one byte budget (TQueryApplication: cacheSize,
// cacheBytes). The server object's members that fill, flush and purge them
// live in server/DocumentCache.cpp.
//
// Ownership of cached files. A loaded file (TCachedFile) is shared by the
// cache and by the requests that run it: useCount counts the requests,
// heldByCache says whether the cache still holds it. The cache deletes a
// file it drops only when no request uses it; otherwise it clears the flag
// and the last request to release it deletes it
// (TQueryApplication::ReleaseApplicationFile).
//
// No lock of their own: every operation runs under the process-wide lock,
// and the use counts and held-by-cache flags say so to the analysis.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "threads/Threads.h"

// What the cache needs of a loaded application file. The application-file
// class derives from it and sets size to the bytes the cache counts for it.
class TCachedFile {
public:
    TCachedFile() = default;
    virtual ~TCachedFile() = default;

    TCachedFile(const TCachedFile&) = delete;
    TCachedFile& operator=(const TCachedFile&) = delete;

    // Bytes the cache counts for the file.
    uint32_t size = 0;
    // Requests using it now.
    uint32_t useCount GUARDED_BY(GetGlobalLock()) = 0;
    // An entry of the document cache holds it.
    bool heldByCache GUARDED_BY(GetGlobalLock()) = false;
};

// The cache's hold on a file: dropping it deletes the file when no request
// uses it, else only clears the held-by-cache flag.
class TCachedFileHold {
public:
    explicit TCachedFileHold(TCachedFile* file) : file_(file)
    {
        if (file_ != nullptr)
            file_->heldByCache = true;
    }
    ~TCachedFileHold() { Drop(); }
    TCachedFileHold(TCachedFileHold&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    TCachedFileHold& operator=(TCachedFileHold&& other) noexcept REQUIRES(GetGlobalLock())
    {
        if (this != &other) {
            Drop();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }

    TCachedFile* Get() const { return file_; }
    uint32_t Bytes() const { return file_ != nullptr ? file_->size : 0; }

private:
    void Drop() REQUIRES(GetGlobalLock())
    {
        if (file_ == nullptr)
            return;
        if (file_->useCount == 0)
            delete file_;
        else
            file_->heldByCache = false;
        file_ = nullptr;
    }

    TCachedFile* file_;
};

// The cached text of an include file.
struct TCachedText {
    CText content;
    uint32_t Bytes() const { return content.GetCharCount(); }
};

// Named entries in order. Payload is moved in and destroyed when its entry
// goes; Payload::Bytes() is what the entry counts against the budget.
template <class Payload>
class TNamedCache {
public:
    struct Entry {
        CText name;
        uint32_t stamp;
        Payload payload;
    };

    uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
    bool IsEmpty() const { return entries_.empty(); }
    Entry& At(uint32_t index) { return entries_[index]; }
    const Entry& At(uint32_t index) const { return entries_[index]; }

    // The index of the first entry whose name equals name (letter case
    // ignored), or -1.
    int32_t Find(const CText& name) const
    {
        for (uint32_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].name.IsEqualText(name))
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    // The index of the first entry below the directory path, or -1 (see
    // TQueryApplication::FindCachedEntryUnderPath).
    int32_t FindUnderPath(const CText& path) const;

    void AddFront(const CText& name, uint32_t stamp, Payload payload)
    {
        entries_.insert(entries_.begin(), Entry{name, stamp, std::move(payload)});
    }
    void AddBack(const CText& name, uint32_t stamp, Payload payload)
    {
        entries_.push_back(Entry{name, stamp, std::move(payload)});
    }

    // Removes the entry; the bytes it counted.
    uint32_t RemoveAt(uint32_t index)
    {
        const uint32_t bytes = entries_[index].payload.Bytes();
        entries_.erase(entries_.begin() + index);
        return bytes;
    }

    // Removes every entry below the directory path in one pass; the bytes
    // they counted.
    uint32_t RemoveUnderPath(const CText& path);

    // Removes every entry; the bytes they counted.
    uint32_t Clear()
    {
        uint32_t bytes = 0;
        for (const Entry& entry : entries_)
            bytes += entry.payload.Bytes();
        entries_.clear();
        return bytes;
    }

private:
    std::vector<Entry> entries_;
};

// True when name (its separators normalised) lies below the directory path
// (already normalised): an empty path matches every name; otherwise the name
// is longer than the path, begins with it (letter case ignored), and the
// path ends with "/" or the name goes on with "/".
bool IsCachedNameUnderPath(const CText& name, const CText& path);

template <class Payload>
int32_t TNamedCache<Payload>::FindUnderPath(const CText& path) const
{
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        if (IsCachedNameUnderPath(entries_[i].name, path))
            return static_cast<int32_t>(i);
    }
    return -1;
}

template <class Payload>
uint32_t TNamedCache<Payload>::RemoveUnderPath(const CText& path)
{
    uint32_t bytes = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (IsCachedNameUnderPath(entries_[i].name, path)) {
            bytes += entries_[i].payload.Bytes();
            continue;
        }
        if (kept != i)
            entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    return bytes;
}

using TDocumentCache = TNamedCache<TCachedFileHold>;
using TIncludeCache = TNamedCache<TCachedText>;
