#pragma once
// A small file-backed key store standing in for the machine-wide registry.
//
// Keys are paths of names joined by '\' (for example
// "SOFTWARE\Morvalent Software\Zarvo\4.0\Configuration"), all below one
// machine-wide root; key paths and value names compare ignoring ASCII case and
// keep the spelling they were created with. A key holds named values of three
// types; the empty name is the key's default value.
//
// The store is one text file, by default "zvregistry" in the installation
// directory: ZARVO_HOME names the installation directory (default /opt/zarvo).
// Every operation reads the file afresh, so values written by one process or
// one key object are seen by every other. Changes take an advisory lock on
// "<store>.lock", write a complete new file beside the store (mode 0600) and
// rename it over the old one, so a reader never sees half a file.
//
// File layout, one item per line ('#' lines and empty lines are ignored):
//   [key path]
//   name=type:data        type is text, expand or dword; "@" names the default value
// '%', control bytes, ']' in key paths and '=' in names are written as %XX.
//
// Results are 0 or an errno value: ENOENT for a missing key or value, EINVAL
// for a bad path or a value of another type, ENOTEMPTY when a key to delete
// still has subkeys, EBADF when the key object is not open, and the system's
// own code when the store cannot be read or replaced.

#include <cstdint>
#include <string>

namespace platform {

// The installation directory: ZARVO_HOME, or /opt/zarvo when it is unset or empty.
std::string InstallationDirectory();

// The store used by default: "zvregistry" in the installation directory.
std::string DefaultRegistryFile();

enum class RegistryType { Text, ExpandText, Dword };

class RegistryKey {
public:
    // A closed key on the default store (resolved when the key is opened).
    RegistryKey() = default;
    // A closed key on the given store file.
    explicit RegistryKey(std::string storeFile);
    ~RegistryKey() { Close(); }

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;

    // Opens an existing key.
    int Open(const std::string& path);
    // Opens a key, creating it and every missing parent first.
    int Create(const std::string& path);
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    // Values of the open key; the empty name is the default value.
    int ReadText(const std::string& name, std::string& out) const;   // text or expand
    int ReadDword(const std::string& name, std::uint32_t& out) const;
    int ReadType(const std::string& name, RegistryType& out) const;
    int WriteText(const std::string& name, const std::string& value,
                  RegistryType type = RegistryType::Text);
    int WriteDword(const std::string& name, std::uint32_t value);
    int DeleteValue(const std::string& name);

    // Deletes a direct or deeper subkey of the open key (path relative to it);
    // a key that still has subkeys is kept (ENOTEMPTY).
    int DeleteSubKey(const std::string& relativePath);

    // Whether a key exists in the given store (the default store when empty).
    static bool Exists(const std::string& path, const std::string& storeFile = std::string());

private:
    std::string StoreFile() const;
    int Lookup(const std::string& name, RegistryType& type, std::string& data) const;

    std::string store_;     // empty: the default store
    std::string path_;      // normalised path of the open key
    bool open_ = false;
};

}  // namespace platform
