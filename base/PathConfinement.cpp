#include "base/PathConfinement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Links followed for one name before it is refused (the kernel's own bound).
constexpr int kLinkLimit = 40;

// The steps of a name, '\' and '/' both separating; empty steps and "."
// are dropped.
std::vector<std::string> Steps(const std::string& name)
{
    std::vector<std::string> steps;
    std::string step;
    for (const char c : name + '/') {
        if (c != '/' && c != '\\') {
            step += c;
            continue;
        }
        if (!step.empty() && step != ".")
            steps.push_back(step);
        step.clear();
    }
    return steps;
}

std::string Join(const std::string& directory, const std::string& step)
{
    return directory == "/" ? "/" + step : directory + "/" + step;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool IsBelow(const std::string& path, const std::string& root)
{
    return path == root || root == "/" || path.rfind(root + "/", 0) == 0;
}

// The absolute name with empty and "." steps dropped (it has no "..").
std::string Lexical(const std::string& name)
{
    std::string path;
    for (const std::string& step : Steps(name))
        path = Join(path.empty() ? "/" : path, step);
    return path.empty() ? "/" : path;
}

}  // namespace

CPathConfinement::CPathConfinement(std::string root)
{
    if (root.empty() || HasUnsafeStep(root))
        return;
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    const std::unique_ptr<char, FreeDeleter> real(::realpath(root.c_str(), nullptr));
    if (!real)
        return;
    root_ = real.get();
    // The root as it was written (made absolute): names joined to it
    // before they got here are below it even where it is reached by a link.
    if (root[0] == '/') {
        given_ = Lexical(root);
    } else if (const std::unique_ptr<char, FreeDeleter> cwd(::getcwd(nullptr, 0)); cwd) {
        given_ = Lexical(std::string(cwd.get()) + "/" + root);
    }
}

bool CPathConfinement::HasUnsafeStep(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
        return true;
    std::string step;
    for (const char c : name + '/') {
        if (c != '/' && c != '\\') {
            step += c;
            continue;
        }
        if (step == "..")
            return true;
        step.clear();
    }
    return false;
}

bool CPathConfinement::Resolve(const std::string& name, std::string& path) const
{
    path.clear();
    if (root_.empty() || HasUnsafeStep(name))
        return false;
    std::string relative(name);
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        // An absolute name is accepted only where it already lies below
        // the root; it is then walked from the root like any other.
        const std::string absolute = Lexical(name);
        if (IsBelow(absolute, root_))
            relative = absolute.substr(root_ == "/" ? 0 : root_.size());
        else if (!given_.empty() && IsBelow(absolute, given_))
            relative = absolute.substr(given_ == "/" ? 0 : given_.size());
        else
            return false;
    }

    std::deque<std::string> pending;
    for (const std::string& step : Steps(relative))
        pending.push_back(step);
    std::string current = root_;
    int links = 0;
    while (!pending.empty()) {
        const std::string step = pending.front();
        pending.pop_front();
        if (step == "..") {  // only a link's target brings these
            current = Parent(current);
            continue;
        }
        const std::string candidate = Join(current, step);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            current = candidate;
            continue;
        }
        if (++links > kLinkLimit)
            return false;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return false;
        target.resize(static_cast<size_t>(length));
        const std::vector<std::string> targetSteps = Steps(target);
        pending.insert(pending.begin(), targetSteps.begin(), targetSteps.end());
        if (target[0] == '/')
            current = "/";
    }
    if (!IsBelow(current, root_))
        return false;
    path = current;
    return true;
}
