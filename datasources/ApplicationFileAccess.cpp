// Application files of the request road: a request gets its parsed file from
// the document cache or has it loaded, and a loaded file that fits the
// cache's budget is admitted into the cache, where every later request of
// the same name finds it. The statistics block counts every file handed out
// (NumAFRead, the running averages of read time and size) and the cache's
// entries and bytes.
#include <memory>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "base/PathConfinement.h"
#include "base/EncodeDecode.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"

namespace {

// The document cache's hold on an application file. The requests' uses are
// counted on the file itself (TZarvoFile::useCount), so the hold's own count
// stays 0 and the cache deletes the hold whenever it drops the entry; the
// hold then deletes the file only when no request uses it, and otherwise
// leaves it to the last request that releases it.
class TCachedApplicationFile final : public TCachedFile {
public:
    explicit TCachedApplicationFile(TZarvoFile* file) : file_(file)
    {
        size = file->GetSize();
        file->heldByCache = true;
    }
    ~TCachedApplicationFile() override
    {
        if (file_->useCount == 0)
            delete file_;
        else
            file_->heldByCache = false;
    }

    TZarvoFile* File() const { return file_; }

private:
    TZarvoFile* file_;
};

// The cached application file of name, or null.
TZarvoFile* FindCachedApplicationFile(const TDocumentCache& cache, const CText& name)
{
    const int32_t index = cache.Find(name);
    if (index < 0)
        return nullptr;
    const auto* held =
        dynamic_cast<const TCachedApplicationFile*>(cache.At(static_cast<uint32_t>(index)).payload.Get());
    return held != nullptr ? held->File() : nullptr;
}

// The name the loader reads: without a connection to the web server's side,
// the key rests on the request's document directory.
CText LoadName(const CText& key, TQueryThread* thread)
{
    if (thread != nullptr && thread->HasConnection())
        return key;
    CText name;
    if (thread != nullptr && !thread->documentDirectory.IsEmpty()) {
        name.AssignText(thread->documentDirectory);
        const bool slashAtEnd = name.GetString()[name.GetCharCount() - 1] == '/';
        const bool slashAtStart = !key.IsEmpty() && key.GetString()[0] == '/';
        if (slashAtEnd && slashAtStart)
            name.KeepRange(0, name.GetCharCount() - 1);
        else if (!slashAtEnd && !slashAtStart)
            name.AppendChar('/');
    }
    name.AppendText(key);
    return name;
}

}  // namespace

bool TQueryApplication::MakeApplicationFileKey(const CText& path, TQueryThread* thread, CText& key)
{
    key = path;
    TEncodeDecode(&key).Decode(TEncodeDecode::kUrl);
    if (thread != nullptr)
        thread->NormalizeFilePath(key);
    else
        NormalizePathSeparators(key);
    // Once its escapes are decoded a name must neither climb out of the
    // document directory nor hold a NUL that would cut it short.
    return !CPathConfinement::HasUnsafeStep(
        std::string(key.GetString() != nullptr ? key.GetString() : "", key.GetCharCount()));
}

TZarvoFile* TQueryApplication::GetApplicationFile(const CText& path, TQueryThread* thread)
{
    CText key;
    const bool safe = MakeApplicationFileKey(path, thread, key);
    return GetApplicationFileByKey(key, safe, thread);
}

TZarvoFile* TQueryApplication::GetApplicationFileByKey(const CText& key, bool safe, TQueryThread* thread)
{
    const int64_t start = GetTicks();
    if (!safe) {
        if (thread != nullptr)
            thread->ReportError(kErrorFileOpen);
        return nullptr;
    }

    TZarvoFile* file = cachingOn ? FindCachedApplicationFile(documentCache, key) : nullptr;
    if (file == nullptr) {
        TQuerySpecificationServer loader(this);
        std::unique_ptr<TZarvoFile> loaded = loader.LoadFile(LoadName(key, thread), thread);
        if (loaded == nullptr)
            return nullptr;
        const uint32_t size = loaded->GetSize();
        // MakeCacheRoom refuses a file as large as the whole budget and
        // flushes the include cache, then the document cache, for one that
        // does not fit beside what is held.
        const bool cacheable = cachingOn && MakeCacheRoom(thread, size);
        // Loading gave up the process-wide lock: another request may have
        // cached the same file meanwhile.
        file = cacheable ? FindCachedApplicationFile(documentCache, key) : nullptr;
        if (file == nullptr) {
            file = loaded.release();
            if (cacheable) {
                const uint32_t stamp =
                    thread != nullptr && thread->HasConnection() ? thread->GetRequestNumber() : 0;
                documentCache.AddBack(key, stamp,
                                      TCachedFileHold(new TCachedApplicationFile(file)));
                cacheBytes += size;
            }
        }
    }
    file->useCount += 1;
    if (statistics)
        statistics->RecordApplicationFileRead(static_cast<uint32_t>(GetTicks() - start),
                                              file->GetSize());
    UpdateCacheStatistics();
    return file;
}

TZarvoFile* TQueryApplication::ReleaseApplicationFile(TZarvoFile* file)
{
    if (file == nullptr || file->useCount == 0)
        return file;
    file->useCount -= 1;
    // A cache entry that still holds the file deletes it when it goes.
    if (file->useCount == 0 && !file->heldByCache)
        delete file;
    return file;
}
