// Fuzzes the confinement of names from pages and requests below a root: a
// small tree made once holds a directory, a link that stays inside and
// links that lead out. Whatever the name, an accepted one resolves below
// the root's real path and held neither a NUL nor a ".." step.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/PathConfinement.h"

namespace {

std::string MakeTree()
{
    char pattern[] = "/tmp/zarvo-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        std::abort();
    const std::string base = pattern;
    const std::string root = base + "/root";
    if (::mkdir(root.c_str(), 0700) != 0 || ::mkdir((root + "/sub").c_str(), 0700) != 0 ||
        ::symlink("sub", (root + "/in").c_str()) != 0 || ::symlink("..", (root + "/sub/up").c_str()) != 0 ||
        ::symlink("../..", (root + "/sub/out").c_str()) != 0 || ::symlink("/", (root + "/top").c_str()) != 0 ||
        ::symlink(base.c_str(), (root + "/base").c_str()) != 0)
        std::abort();
    char* real = ::realpath(root.c_str(), nullptr);
    if (real == nullptr)
        std::abort();
    const std::string resolved = real;
    std::free(real);
    return resolved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = MakeTree();
    static const CPathConfinement confinement(root);
    if (size > 4096)
        return 0;
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string path;
    if (!confinement.Resolve(name, path))
        return 0;
    if (CPathConfinement::HasUnsafeStep(name) || (path != root && path.rfind(root + "/", 0) != 0))
        std::abort();
    return 0;
}
