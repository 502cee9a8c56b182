// The process-wide registry of handles. Whatever a variable refers to that
// is not a value (an object reference, a DOM document, a script context)
// is registered here and the variable keeps only the handle text: exactly
// 8 upper-case hexadecimal digits. A text from outside can therefore never
// become an address: a lookup answers only for a well-formed text that
// names a live entry of the expected kind.
//
// The registry does not own what it names; whoever registered a pointer
// frees it and unregisters it (the variable's release callback).
//
// No lock of its own: every caller holds the process-wide lock, so one
// thread at a time uses it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Kinds the server registers.
inline constexpr const char kHandleKindObject[] = "object";
inline constexpr const char kHandleKindDomDocument[] = "dom-document";
inline constexpr const char kHandleKindScriptContext[] = "script-context";

class HandleRegistry {
public:
    static constexpr uint32_t kHandleTextLength = 8;

    // The one registry of the process.
    static HandleRegistry& Instance();

    HandleRegistry() = default;
    HandleRegistry(const HandleRegistry&) = delete;
    HandleRegistry& operator=(const HandleRegistry&) = delete;

    // Enters pointer under kind and writes its handle text (8 digits and a
    // NUL) to text. A pointer already registered under the same kind keeps
    // its handle. False for a null pointer, an empty kind, or a pointer
    // registered under another kind.
    bool Register(void* pointer, const char* kind, char (&text)[kHandleTextLength + 1]);

    // The pointer named by the length bytes at text, when they are exactly
    // 8 hexadecimal digits naming a live entry of kind; else null.
    void* Lookup(const char* text, uint32_t length, const char* kind) const;
    // The same for a NUL-terminated text.
    void* Lookup(const char* text, const char* kind) const;

    // Removes the pointer's entry; false when it was not registered.
    bool Unregister(const void* pointer);

    uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }

private:
    struct Entry {
        void* pointer;
        std::string kind;
    };

    // A fresh handle value, unused and not 0, drawn from the OS random
    // source so that a handle does not tell what other handles exist.
    uint32_t NewHandle() const;
    static void FormatHandle(uint32_t handle, char (&text)[kHandleTextLength + 1]);

    std::unordered_map<uint32_t, Entry> m_entries;
    std::unordered_map<const void*, uint32_t> m_handles;
};
