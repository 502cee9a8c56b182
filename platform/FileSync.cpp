/*
 * Renames a file over another and then flushes the directory entry, reporting failure as an errno
 * value.
 */
#include "platform/FileSync.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

int SyncParentDirectory(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/" rather than an empty name, and "b" gives ".".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

int ReplaceFileDurably(const std::string& temporary, const std::string& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return errno;
    // An error from here comes after the rename: target is already replaced and temporary is gone.
    return SyncParentDirectory(target);
}

}  // namespace platform
