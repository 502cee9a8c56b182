// The roots of names from pages and requests: see FileRoots.h.

#include "datasources/FileRoots.h"

#include "base/PathConfinement.h"
#include "base/Text.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"

namespace {

// Both public entry points follow one path: pick a root, then let Confine resolve the name below
// it and turn the resolver's yes or no into a NameReach. The root comes from a setting first and
// from the request's document directory when that is empty. Each clears path before anything can
// fail, so an early refusal hands back no stale path.
std::string Bytes(const CText& text)
{
    return std::string(text.GetString() != nullptr ? text.GetString() : "", text.GetCharCount());
}

NameReach Confine(const std::string& root, const std::string& name, std::string& path)
{
    // An empty root is passed on as it is; what becomes of the name then is up to the resolver.
    return CPathConfinement(root).Resolve(name, path) ? NameReach::Confined : NameReach::Refused;
}

std::string DocumentDirectory(TQueryThread* thread)
{
    const char* directory = thread != nullptr ? thread->GetDocumentDirectory() : nullptr;
    return directory != nullptr ? directory : "";
}

}  // namespace

std::string ServerSetting(TQueryThread* thread, const char* name)
{
    CText value;
    if (thread != nullptr && thread->Server() != nullptr)
        thread->Server()->GetVariableText(nullptr, CText(name), CText(kScopeSystem), value);
    return Bytes(value);
}

NameReach ConfineFileName(TQueryThread* thread, const std::string& name, std::string& path)
{
    path.clear();
    if (thread == nullptr || thread->Server() == nullptr)
        return NameReach::Refused;
    // An unset setting reads as empty text, which is not "false", so confinement stays on by
    // default.
    if (CText(ServerSetting(thread, kConfineFilePathsSetting).c_str()).IsEqualString("false")) {
        // The unconfined form the administrator asked for: any file the
        // server's user can reach. A NUL would still cut the name.
        if (name.find('\0') != std::string::npos)
            return NameReach::Refused;
        path = name;
        return NameReach::Anywhere;
    }
    // Resolving an empty name yields the prefix by itself.
    std::string root = Bytes(thread->Server()->ResolveFilePath(thread, CText()));
    if (root.empty())
        root = DocumentDirectory(thread);
    return Confine(root, name, path);
}

NameReach ConfineProgramName(TQueryThread* thread, const std::string& name, std::string& path)
{
    // A null thread needs no test here: both root lookups answer it with empty text.
    path.clear();
    std::string root = ServerSetting(thread, kProgramDirectorySetting);
    if (root.empty())
        root = DocumentDirectory(thread);
    return Confine(root, name, path);
}
