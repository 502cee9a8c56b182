#pragma once
// SharedLibrary: one loaded shared object (dlopen), unloaded when the
// object goes. Symbols found through it stay valid while it lives.
//
// Libraries are opened RTLD_NOW | RTLD_LOCAL: every symbol is resolved at
// load, so a library with a missing dependency fails here, not at a call,
// and its exports do not leak into the lookups of other libraries. Opening
// a library the process holds already only adds a reference to it.
//
// No locking: the owner serialises use.

#include <string>

class SharedLibrary {
public:
    SharedLibrary() = default;
    explicit SharedLibrary(const char* path);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsLoaded() const { return handle_ != nullptr; }
    // Why the load failed; empty after a successful load.
    const std::string& Error() const { return error_; }

    // The exported function of the name, as type F; null when absent.
    template <class F>
    F Find(const char* name) const
    {
        return reinterpret_cast<F>(FindSymbol(name));
    }

private:
    void* FindSymbol(const char* name) const;
    void Close();

    void* handle_ = nullptr;
    std::string error_;
};
