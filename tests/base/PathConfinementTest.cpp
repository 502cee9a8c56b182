// The one confinement rule on a real tree: a root with a sub-directory,
// a secret beside the root, and links that stay inside, lead out, dangle
// out, dangle in and loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/PathConfinement.h"
#include "support/TempDir.h"

namespace {

class PathConfinementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = std::filesystem::canonical(dir.Path()).string();
        root = base + "/root";
        dir.Write("root/sub/a.txt", "a");
        dir.Write("secret.txt", "s");
        Link("sub/a.txt", "root/in");            // stays inside
        Link(base + "/secret.txt", "root/out");  // leads out
        Link("..", "root/sub/up");               // climbs to the root: inside
        Link("../..", "root/sub/upup");          // climbs above it
        Link(base + "/new.txt", "root/dangle");  // would create a file outside
        Link("sub/new.txt", "root/dangleIn");    // would create one inside
        Link("loop", "root/loop");
    }
    void Link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(0, ::symlink(target.c_str(), dir.File(name).c_str()));
    }

    testsupport::TempDir dir;
    std::string base;
    std::string root;
};

TEST_F(PathConfinementTest, NamesResolveBelowTheRootAndLinksAreFollowed)
{
    const struct {
        std::string name;
        std::string resolved;  // below root; empty: refused
    } cases[] = {
        {"sub/a.txt", "/sub/a.txt"},
        {"sub\\a.txt", "/sub/a.txt"},
        {"./sub//a.txt", "/sub/a.txt"},
        {"new/file.txt", "/new/file.txt"},
        {"", ""},  // the root itself
        {"in", "/sub/a.txt"},
        {"sub/up/sub/a.txt", "/sub/a.txt"},
        {"dangleIn", "/sub/new.txt"},
        {"out", ""},
        {"sub/upup/secret.txt", ""},
        {"dangle", ""},
        {"loop", ""},
        {"../secret.txt", ""},
        {"sub/../sub/a.txt", ""},
        {"sub\\..\\..\\secret.txt", ""},
        {std::string("sub/a.txt\0/../../secret.txt", 27), ""},
        {std::string("a\0b", 3), ""},
    };
    const CPathConfinement confinement(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        const bool inside = confinement.Resolve(c.name, path);
        if (c.name.empty()) {
            EXPECT_TRUE(inside);
            EXPECT_EQ(path, root);
        } else if (c.resolved.empty()) {
            EXPECT_FALSE(inside);
            EXPECT_EQ(path, "");
        } else {
            EXPECT_TRUE(inside);
            EXPECT_EQ(path, root + c.resolved);
        }
    }
}

TEST_F(PathConfinementTest, AbsoluteNamesMustAlreadyLieBelowTheRoot)
{
    const CPathConfinement confinement(root);
    std::string path;
    EXPECT_TRUE(confinement.Resolve(root + "/sub/a.txt", path));
    EXPECT_EQ(path, root + "/sub/a.txt");
    EXPECT_FALSE(confinement.Resolve(base + "/secret.txt", path));
    EXPECT_FALSE(confinement.Resolve(root + "x/a.txt", path));  // a sibling sharing the prefix
    EXPECT_FALSE(confinement.Resolve("/etc/passwd", path));
    EXPECT_FALSE(confinement.Resolve(root + "/out", path));

    // A root reached through a link takes names below either spelling.
    Link(root, "alias");
    const CPathConfinement alias(dir.File("alias"));
    EXPECT_TRUE(alias.Resolve("sub/a.txt", path));
    EXPECT_EQ(path, root + "/sub/a.txt");
    EXPECT_TRUE(alias.Resolve(dir.File("alias") + "/sub/a.txt", path));
    EXPECT_EQ(path, root + "/sub/a.txt");
    EXPECT_TRUE(alias.Resolve(root + "/sub/a.txt", path));
    EXPECT_FALSE(alias.Resolve(dir.File("alias") + "/out", path));
    // The file-system root confines only the steps; a missing root or an
    // empty one refuses every name.
    EXPECT_TRUE(CPathConfinement("/").Resolve("/etc/passwd", path));
    EXPECT_FALSE(CPathConfinement("/").Resolve("/etc/../etc/passwd", path));
    EXPECT_FALSE(CPathConfinement(base + "/missing").Resolve("a.txt", path));
    EXPECT_FALSE(CPathConfinement("").Resolve("a.txt", path));
}

}  // namespace
