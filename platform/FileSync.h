#pragma once
// Durable replacement of a file. A rewritten file goes to a temporary file
// beside it, which is flushed to disk and renamed over the old one; the
// rename itself lives in the directory, so the directory is flushed too, or a
// crash right after the rename may bring the old file back.

#include <string>

namespace platform {

// Flushes the directory that holds path (its part before the last '/'; the
// current directory when there is none). 0, or the system's error number.
int SyncParentDirectory(const std::string& path);

// Renames temporary over target and flushes target's directory. 0, or the
// system's error number (the temporary file is then left for the caller).
int ReplaceFileDurably(const std::string& temporary, const std::string& target);

}  // namespace platform
