// Durable file replacement: the rename and the flush of its directory.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/FileSync.h"
#include "support/TempDir.h"

namespace {

TEST(FileSync, ReplacesTheFileAndReportsAMissingDirectory)
{
    testsupport::TempDir dir;
    const std::string target = dir.Write("settings.ini", "old");
    const std::string temporary = dir.Write("settings.ini.tmp", "new");
    // Success is 0 and failure an errno value. The target already exists and is replaced.
    EXPECT_EQ(platform::ReplaceFileDurably(temporary, target), 0);
    EXPECT_EQ(dir.Read("settings.ini"), "new");
    EXPECT_FALSE(std::filesystem::exists(temporary));

    EXPECT_EQ(platform::SyncParentDirectory(dir.File("missing/file")), ENOENT);
    // With no source to rename, the call fails and the target keeps the content of the earlier
    // replacement, as the next line checks.
    EXPECT_EQ(platform::ReplaceFileDurably(dir.File("gone.tmp"), target), ENOENT);
    EXPECT_EQ(dir.Read("settings.ini"), "new");
}

}  // namespace
