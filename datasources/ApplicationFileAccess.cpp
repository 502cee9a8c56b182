// Stand-in: replaced when the application-file access of the server object
// lands. Loads every file afresh (no document cache) and deletes it with its
// last use.
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

TZarvoFile* TQueryApplication::GetApplicationFile(const CText& path, TQueryThread* thread)
{
    CText name;
    if (thread != nullptr && thread->HasConnection()) {
        // The request fetches it from the web server's side, which puts
        // the document directory in front itself (as for include files).
        name.AssignText(path);
        NormalizePathSeparators(name);
    } else {
        if (thread != nullptr && !thread->documentDirectory.IsEmpty()) {
            name.AssignText(thread->documentDirectory);
            const uint32_t n = name.GetCharCount();
            if (n > 0 && name.GetString()[n - 1] == '/' && !path.IsEmpty() &&
                path.GetString()[0] == '/')
                name.KeepRange(0, n - 1);
        }
        name.AppendText(path);
    }
    TQuerySpecificationServer loader(this);
    std::unique_ptr<TZarvoFile> file = loader.LoadFile(name, thread);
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
