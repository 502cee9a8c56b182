/*
 * Keeps one dlopen handle with a single owner: moves leave the source empty, and Close swaps the
 * handle for null as it hands it to dlclose, so each successful open is released once.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

SharedLibrary::SharedLibrary(const char* path)
{
    handle_ = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : "no library path";
    }
}

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    // Without this test, self-assignment would close the very library the object is meant to keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void SharedLibrary::Close()
{
    if (handle_ != nullptr)
        ::dlclose(std::exchange(handle_, nullptr));
}

void* SharedLibrary::FindSymbol(const char* name) const
{
    return handle_ != nullptr && name != nullptr ? ::dlsym(handle_, name) : nullptr;
}
