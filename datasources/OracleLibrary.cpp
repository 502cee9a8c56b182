// Loading and binding the call-interface client library.

#include "datasources/OracleLibrary.h"

#include <cstdlib>
#include <mutex>

#include "platform/SharedLibrary.h"

namespace {

// Binds the call-interface client library for the whole process and hands out its function
// pointers. LoadOCILibrary picks the path and has the one TOCILibrary load it, bind its names, or
// drop it again if a name is missing. OCI() returns that object's table without loading anything,
// so callers test IsOCILoaded() first. Loading and unloading share one mutex.
constexpr const char* kDefaultLibrary = "libociw32.so";

std::mutex& LoadMutex()
{
    static std::mutex mutex;
    return mutex;
}

TOCILibrary& ProcessLibrary()
{
    static TOCILibrary library;
    return library;
}

template <class F>
bool Bind(const SharedLibrary& library, const char* name, F& target)
{
    // The cast to F cannot be checked against the library, so each member's type must match the
    // function exported under that name.
    target = library.Find<F>(name);
    return target != nullptr;
}

}  // namespace

bool IsOCIError(int32_t code)
{
    // kOciNoSuchColumn is not exempt, so code that walks the columns tests for it separately.
    return code != 0 && code != kOciNoMoreRows && code != kOciStillExecuting;
}

TOCILibrary::TOCILibrary() = default;

TOCILibrary::~TOCILibrary() = default;

bool TOCILibrary::Load(const char* path)
{
    if (library)
        return true;
    auto loaded = std::make_unique<SharedLibrary>(path);
    if (!loaded->IsLoaded())
        return false;
    // The member is set before binding because ResolveOCIEntryPoints reads it; on failure Unload
    // also clears the pointers bound so far.
    library = std::move(loaded);
    if (!ResolveOCIEntryPoints()) {
        Unload();
        return false;
    }
    return true;
}

void TOCILibrary::Unload()
{
    ClearOCIEntryPoints();
    library.reset();
}

bool TOCILibrary::ResolveOCIEntryPoints()
{
    const SharedLibrary& lib = *library;
    return Bind(lib, "olog", entry.olog) && Bind(lib, "ologof", entry.ologof) &&
           Bind(lib, "obreak", entry.obreak) && Bind(lib, "oopen", entry.oopen) &&
           Bind(lib, "oclose", entry.oclose) && Bind(lib, "oparse", entry.oparse) &&
           Bind(lib, "oexec", entry.oexec) && Bind(lib, "odescr", entry.odescr) &&
           Bind(lib, "odefin", entry.odefin) && Bind(lib, "ocom", entry.ocom) &&
           Bind(lib, "orol", entry.orol) && Bind(lib, "oerhms", entry.oerhms) &&
           Bind(lib, "ofetch", entry.ofetch) && Bind(lib, "obndrv", entry.obndrv) &&
           Bind(lib, "oexfet", entry.oexfet) && Bind(lib, "onbset", entry.onbset) &&
           Bind(lib, "onbtst", entry.onbtst) && Bind(lib, "onbclr", entry.onbclr);
}

bool LoadOCILibrary()
{
    std::lock_guard<std::mutex> hold(LoadMutex());
    const char* path = std::getenv("ZARVO_OCI_LIBRARY");
    // An empty variable counts as unset.
    if (path == nullptr || *path == '\0')
        path = kDefaultLibrary;
    return ProcessLibrary().Load(path);
}

void UnloadOCILibrary()
{
    std::lock_guard<std::mutex> hold(LoadMutex());
    ProcessLibrary().Unload();
}

bool IsOCILoaded()
{
    return ProcessLibrary().IsLoaded();
}

const TOCIEntryPoints& OCI()
{
    return ProcessLibrary().Entry();
}
