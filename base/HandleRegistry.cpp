#include "base/HandleRegistry.h"

#include "platform/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

HandleRegistry& HandleRegistry::Instance()
{
    static HandleRegistry registry;
    return registry;
}

uint32_t HandleRegistry::NewHandle() const
{
    // Draws again on 0 or on a number already in use; with few entries the first draw nearly
    // always succeeds.
    for (;;) {
        uint32_t handle = 0;
        if (!platform::FillRandom(&handle, sizeof handle)) {
            // The kernel's random source does not fail once the system is
            // up; without it no handle can be made safely.
            std::abort();
        }
        if (handle != 0 && m_entries.find(handle) == m_entries.end())
            return handle;
    }
}

void HandleRegistry::FormatHandle(uint32_t handle, char (&text)[kHandleTextLength + 1])
{
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(handle));
}

bool HandleRegistry::Register(void* pointer, const char* kind, char (&text)[kHandleTextLength + 1])
{
    if (pointer == nullptr || kind == nullptr || kind[0] == '\0')
        return false;
    const auto known = m_handles.find(pointer);
    if (known != m_handles.end()) {
        const Entry& entry = m_entries.at(known->second);
        // The kind is compared by content, so equal strings at different addresses match.
        if (entry.kind != kind)
            return false;
        FormatHandle(known->second, text);
        return true;
    }
    const uint32_t handle = NewHandle();
    m_entries.emplace(handle, Entry{pointer, kind});
    m_handles.emplace(pointer, handle);
    FormatHandle(handle, text);
    return true;
}

void* HandleRegistry::Lookup(const char* text, uint32_t length, const char* kind) const
{
    if (text == nullptr || kind == nullptr || length != kHandleTextLength)
        return nullptr;
    uint32_t handle = 0;
    for (uint32_t i = 0; i < kHandleTextLength; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return nullptr;
        // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
        // "0000002A" ends as 2 * 16 + 10 = 42.
        handle = (handle << 4) | static_cast<uint32_t>(digit);
    }
    const auto found = m_entries.find(handle);
    if (found == m_entries.end() || found->second.kind != kind)
        return nullptr;
    return found->second.pointer;
}

void* HandleRegistry::Lookup(const char* text, const char* kind) const
{
    if (text == nullptr)
        return nullptr;
    // Counting stops at 9, so a longer text yields 9 and fails the length test without being read
    // further.
    return Lookup(text, static_cast<uint32_t>(strnlen(text, kHandleTextLength + 1)), kind);
}

bool HandleRegistry::Unregister(const void* pointer)
{
    const auto known = m_handles.find(pointer);
    if (known == m_handles.end())
        return false;
    // The entry goes first because its key is read through the iterator that the next line
    // invalidates.
    m_entries.erase(known->second);
    m_handles.erase(known);
    return true;
}
