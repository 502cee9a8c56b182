// Stand-in: replaced when the application-file access of the server object
// lands. Loads every file afresh (no document cache) and deletes it with its
// last use.
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

TZarvoFile* TQueryApplication::GetApplicationFile(const CText& path, TQueryThread* thread)
{
    CText diskName;
    if (thread != nullptr && !thread->documentDirectory.IsEmpty()) {
        diskName.AssignText(thread->documentDirectory);
        const uint32_t n = diskName.GetCharCount();
        if (n > 0 && diskName.GetString()[n - 1] == '/' && !path.IsEmpty() &&
            path.GetString()[0] == '/')
            diskName.KeepRange(0, n - 1);
    }
    diskName.AppendText(path);
    TQuerySpecificationServer loader(this);
    std::unique_ptr<TZarvoFile> file = loader.LoadFile(diskName, thread);
    if (file == nullptr)
        return nullptr;
    file->useCount = 1;
    return file.release();
}

void TQueryApplication::ReleaseApplicationFile(TZarvoFile* file)
{
    if (file == nullptr || file->useCount == 0)
        return;
    if (--file->useCount == 0 && !file->heldByCache)
        delete file;
}
