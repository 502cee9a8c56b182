// The server object's document and include caches: include files read
// through the include cache, flushes, purges by directory, and the loader's
// side of the document cache.
#include "server/DocumentCache.h"

#include <cstdio>
#include <memory>

#include "base/DiskFile.h"
#include "base/ErrorNumbers.h"
#include "base/Log.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {


constexpr const char kDocumentCacheName[] = "document cache";
constexpr const char kIncludeCacheName[] = "include cache";

void DebugRow(TQueryThread* thread, const char* text) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr)
        thread->AddDebugRow(CText(text));
}

// Flushes the whole cache (empty name) or the first entry of the name; the
// bytes the removed entries counted.
template <class Cache>
uint32_t FlushNamedCache(Cache& cache, TQueryThread* thread, const CText& name,
                         const char* cacheName) REQUIRES(GetGlobalLock())
{
    // Taken before anything is removed, since clearing the cache would leave nothing to count. An
    // empty cache writes no flushing row.
    const uint32_t count = cache.Count();
    if (count > 0 && thread != nullptr && thread->GetLoggingLevel() > 0) {
        CText row("[Warning] Memory is low, flushing ");
        row.AppendString(cacheName);
        thread->AddDebugRow(row);
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("INFO", "Flushing %u documents from %s", count, cacheName);
        }
    }
    if (name.IsEmpty())
        return cache.Clear();
    // The removed bytes are returned, not subtracted here; the caller passes them to
    // ForgetCacheBytes. A name that is not cached gives 0, so the total stays as it was.
    const int32_t index = cache.Find(name);
    if (index >= 0)
        return cache.RemoveAt(static_cast<uint32_t>(index));
    if (thread != nullptr) {
        CText row("[Warning] Cache unable to find the file:");
        row.AppendText(name);
        thread->AddDebugRow(row);
    }
    return 0;
}

// Drops the entries of the cache below the directory, with the trace rows of
// a purge; the bytes they counted.
template <class Cache>
uint32_t PurgeNamedCache(Cache& cache, TQueryThread* thread, int32_t level, const CText& directory,
                         const char* purgingRow, const char* emptyRow) REQUIRES(GetGlobalLock())
{
    if (level >= 2)
        DebugRow(thread, purgingRow);
    if (cache.IsEmpty()) {
        if (level >= 2)
            DebugRow(thread, emptyRow);
        return 0;
    }
    // As with a flush, only the byte count is returned, which lets PurgeCache add up both caches
    // and correct the total once.
    return cache.RemoveUnderPath(directory);
}

// Reads the whole file; errnum::kObjectNotFound when it does not open or read,
// errnum::kOutOfMemory when its bytes do not fit in memory.
int32_t ReadWholeFile(const CText& path, CText& out)
{
    // The deleter closes the file on every return below, and it is not called when the open failed
    // and the pointer is null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.GetString(), "rb"),
                                                          &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return errnum::kObjectNotFound;
    const long size = std::ftell(file.get());
    if (size < 0 || size >= static_cast<long>(UINT32_MAX) || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return errnum::kObjectNotFound;
    // The extra byte means that an empty file still asks for one byte. The nothrow form gives null
    // on failure, which becomes an error number instead of an exception.
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    if (!bytes)
        return errnum::kOutOfMemory;
    // A file that yields fewer bytes than its measured size counts as unreadable, and out is not
    // assigned a partial text.
    if (std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file.get()) !=
        static_cast<std::size_t>(size))
        return errnum::kObjectNotFound;
    if (!out.AssignBytes(bytes.get(), static_cast<uint32_t>(size)))
        return errnum::kOutOfMemory;
    return 0;
}

}  // namespace

// Letter case is ignored. Only the name has its separators normalised, so the path must come in
// normalised, as PurgeCache does. A name equal to the path is not under it.
bool IsCachedNameUnderPath(const CText& name, const CText& path)
{
    if (path.IsEmpty())
        return true;
    CText normalised(name);
    NormalizePathSeparators(normalised);
    const uint32_t pathLength = path.GetCharCount();
    if (normalised.GetCharCount() <= pathLength ||
        !normalised.StartsWith(path.GetString(), pathLength, false))
        return false;
    // The match must end at a directory boundary: for path "/a/b", "/a/b/x" is under it but
    // "/a/bc/x" is not. The length test above keeps the index within the name.
    return path.GetString()[pathLength - 1] == '/' || normalised.GetString()[pathLength] == '/';
}

void TQueryApplication::UpdateCacheStatistics()
{
    if (!statistics)
        return;
    statistics->Set(kStatNumCachedDocs, documentCache.Count());
    statistics->Set(kStatNumCachedIncl, includeCache.Count());
    statistics->Set(kStatCacheBytesUsed, cacheBytes);
}

// Stops at zero: with 100 bytes counted, forgetting 150 leaves 0 rather than wrapping or going
// negative.
void TQueryApplication::ForgetCacheBytes(uint32_t bytes)
{
    cacheBytes -= bytes <= cacheBytes ? bytes : cacheBytes;
}

// A budget of 0 means no limit. Something as large as the whole budget is refused before any
// flush, so it does not cost the entries already cached.
bool TQueryApplication::MakeCacheRoom(TQueryThread* thread, uint32_t bytes)
{
    if (cacheSize == 0)
        return true;
    if (bytes >= cacheSize)
        return false;
    // cacheBytes may pass the budget after the budget was lowered.
    const auto room = [this]() REQUIRES(GetGlobalLock()) { return static_cast<int64_t>(cacheSize) - cacheBytes; };
    // Includes go first, and documents only if that was not enough. With a budget of 1000 and 900
    // bytes used, 300 of them includes, a request for 200 flushes the includes and keeps the
    // documents. Room is a signed 64-bit value, so a lowered budget gives a negative number that
    // compares correctly.
    if (bytes > room())
        FlushIncludeCache(thread, CText());
    if (bytes > room())
        FlushDocumentCache(thread, CText());
    return true;
}

void TQueryApplication::SetCaching(bool on)
{
    // Switching off empties both caches while switching on flushes nothing. The null request means
    // the flushes add no trace rows.
    if (!on) {
        FlushDocumentCache(nullptr, CText());
        FlushIncludeCache(nullptr, CText());
    }
    cachingOn = on;
}

void TQueryApplication::SetIncludeCaching(bool on)
{
    // Documents are flushed here too, although only include caching is being switched off.
    if (!on) {
        FlushDocumentCache(nullptr, CText());
        FlushIncludeCache(nullptr, CText());
    }
    includeCachingOn = on;
}

int32_t TQueryApplication::GetIncludeFile(CText& path, CText& out, TQueryThread* thread)
{
    if (path.IsEmpty())
        return errnum::kInvalidValue;
    // Changes the caller's path. It has to happen before the cache is searched, so that a quoted
    // and an unquoted spelling find the same entry.
    path.Unquote();
    CText fileName(path);
    NormalizePathSeparators(fileName);

    if (cachingOn && includeCachingOn) {
        const int32_t index = includeCache.Find(path);
        if (index >= 0) {
            // A hit returns a copy without looking at the file, so a changed file is seen only
            // after its entry has been flushed or purged.
            out = includeCache.At(static_cast<uint32_t>(index)).payload.content;
            return 0;
        }
    }

    int32_t result = 0;
    // A request with a connection gets the file through that connection, any other from disk. A
    // negative length is treated like a failed transfer.
    if (thread != nullptr && thread->HasConnection()) {
        std::unique_ptr<char[]> data;
        int32_t length = 0;
        if (!thread->GetNetworkFile(fileName.GetString(), data, length) || length < 0)
            result = errnum::kObjectNotFound;
        else if (!out.AssignBytes(data.get(), static_cast<uint32_t>(length)))
            result = errnum::kOutOfMemory;
    } else if (fileName.IsEmpty()) {
        result = errnum::kObjectNotFound;
    } else {
        // Relative names rest on the request's document directory; the
        // process never changes its working directory for them.
        CText full;
        if (thread != nullptr && !thread->documentDirectory.IsEmpty()) {
            full = thread->documentDirectory;
            if (full.GetString()[full.GetCharCount() - 1] != '/')
                full.AppendChar('/');
        }
        full.AppendText(fileName);
        result = ReadWholeFile(full, out);
    }

    // Only a successful read is cached, and room is made before the new bytes are counted. A text
    // too large for the budget is still returned to the caller, just not kept.
    if (result == 0 && cachingOn && MakeCacheRoom(thread, out.GetCharCount()) && includeCachingOn) {
        includeCache.AddFront(path, 0, TCachedText{out});
        cacheBytes += out.GetCharCount();
    }
    UpdateCacheStatistics();
    return result;
}

void TQueryApplication::FlushDocumentCache(TQueryThread* thread, const CText& name)
{
    // Removing, correcting the byte total and publishing the statistics belong together; without
    // the second step the budget would still count entries that are gone.
    const uint32_t bytes = FlushNamedCache(documentCache, thread, name, kDocumentCacheName);
    ForgetCacheBytes(bytes);
    UpdateCacheStatistics();
}

void TQueryApplication::FlushIncludeCache(TQueryThread* thread, const CText& name)
{
    const uint32_t bytes = FlushNamedCache(includeCache, thread, name, kIncludeCacheName);
    ForgetCacheBytes(bytes);
    UpdateCacheStatistics();
}

void TQueryApplication::PurgeCache(TQueryThread* thread, const CText& path, const CText& types)
{
    if (thread == nullptr)
        return;
    const int32_t level = thread->GetLoggingLevel();
    if (!cachingOn) {
        if (level >= 2)
            DebugRow(thread, "[Thread]  Nothing to purge. Caching is off.");
        return;
    }

    CText directory;
    if (!path.IsEmpty()) {
        // An explicit path needs the configuration privilege. Without a path the purge is confined
        // to the directory of the request's own path and no privilege is asked for.
        if (!HasConfigPrivilege(thread)) {
            thread->ReportError(errnum::kPurgeCachePassword);
            return;
        }
        directory = path;
    } else {
        const CText& request = thread->requestPath;
        const int32_t slash = request.Find("/", static_cast<int32_t>(request.GetCharCount()), 0);
        // The slash is kept, so "/app/main.zaf" with its last slash at index 4 gives the five
        // characters "/app/".
        if (slash >= 0)
            directory = request.Left(static_cast<uint32_t>(slash) + 1);
    }
    NormalizePathSeparators(directory);

    // Each test excludes one cache: "include" leaves documents alone, "zaf" leaves includes alone,
    // and any other text, an empty one included, purges both.
    const bool documents = !types.IsEqualString("include");
    const bool includes = !types.IsEqualString("zaf");

    if (level >= 2) {
        CText row("[Thread]  Purging Cache: Path=");
        row.AppendText(directory).AppendString("; Types=").AppendText(types).AppendString("...");
        thread->AddDebugRow(row);
    }
    uint32_t removed = 0;
    if (documents) {
        removed += PurgeNamedCache(documentCache, thread, level, directory,
                                   "[Thread]  Purging documents from document cache",
                                   "[Thread]  Nothing to purge. Documents cache is empty");
    }
    if (includes) {
        removed += PurgeNamedCache(includeCache, thread, level, directory,
                                   "[Thread]  Purging include files from include cache",
                                   "[Thread]  Nothing to purge. Include cache is empty");
    }
    ForgetCacheBytes(removed);
    UpdateCacheStatistics();
}

// Returns null when the caller has to load the document itself. A returned file is counted as in
// use, and each such result must be given back through ReleaseApplicationFile.
TCachedFile* TQueryApplication::AcquireCachedDocument(const CText& name, uint32_t stamp)
{
    const int32_t index = documentCache.Find(name);
    if (index < 0)
        return nullptr;
    TDocumentCache::Entry& entry = documentCache.At(static_cast<uint32_t>(index));
    // A different stamp means the cached copy does not match the file asked for. The entry is
    // dropped at once, and the reference to it must not be used after the removal.
    if (entry.stamp != stamp) {
        const uint32_t bytes = documentCache.RemoveAt(static_cast<uint32_t>(index));
        ForgetCacheBytes(bytes);
        UpdateCacheStatistics();
        return nullptr;
    }
    TCachedFile* file = entry.payload.Get();
    file->useCount += 1;
    return file;
}

// True means the cache now holds the file. On false the cache has not taken it, and the caller
// remains responsible for releasing it.
bool TQueryApplication::CacheDocument(TQueryThread* thread, const CText& name, uint32_t stamp,
                                      TCachedFile* file)
{
    if (file == nullptr || !cachingOn)
        return false;
    // A second load of a name replaces the first entry.
    const int32_t index = documentCache.Find(name);
    // The old entry goes before room is made, so its bytes do not count against its successor:
    // with a budget of 1000, replacing 600 bytes by 700 then needs no flush. The old entry is gone
    // even if the new file is refused.
    if (index >= 0) {
        const uint32_t bytes = documentCache.RemoveAt(static_cast<uint32_t>(index));
        ForgetCacheBytes(bytes);
    }
    const bool cached = MakeCacheRoom(thread, file->size);
    if (cached) {
        documentCache.AddFront(name, stamp, TCachedFileHold(file));
        cacheBytes += file->size;
    }
    UpdateCacheStatistics();
    return cached;
}

void TQueryApplication::ReleaseApplicationFile(TCachedFile* file)
{
    if (file == nullptr)
        return;
    if (file->useCount > 0)
        file->useCount -= 1;
    // The file is deleted only when no request uses it and the cache does not hold it. A cached
    // file with a count of 0 stays for the next AcquireCachedDocument; otherwise the caller's
    // pointer is dead after this call.
    if (file->useCount == 0 && !file->heldByCache)
        delete file;
}
