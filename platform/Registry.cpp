/*
 * Keeps keys and typed values as a flat list that is parsed from text, searched or changed in
 * memory, and written out again. Reads of values go through Lookup; changes go through Modify,
 * which runs a lambda on the loaded list and saves only when the lambda returns 0. A RegistryKey
 * holds a file name, a path and a flag, but no descriptor and no lock between calls, so its key
 * can vanish while it is open, and each operation looks the path up again. Serialise and Parse
 * must stay mirror images, or saved stores stop loading.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSync.h"

namespace platform {

namespace {

constexpr const char* kDefaultInstallDirectory = "/opt/zarvo";
constexpr const char* kRegistryFileName = "zvregistry";

struct Value {
    std::string name;
    RegistryType type = RegistryType::Text;
    // For a Dword these are decimal digits: ParseValueLine and WriteDword both put them in that
    // form, and ReadDword relies on it.
    std::string data;
};

// One listed key. Nesting exists only in the path text, so a parent can exist merely because a
// deeper key is listed, without an entry of its own.
struct Key {
    std::string path;
    std::vector<Value> values;
};

using Store = std::vector<Key>;

// Independent of the locale; bytes outside a to z, including those of UTF-8 sequences, pass
// unchanged and so compare exactly.
char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// Splits on '\' and drops empty components, so "\A\\B\" is "A\B".
std::string NormalisePath(std::string_view path) {
    // A path that is empty or made only of separators yields an empty string, which the callers
    // treat as invalid.
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) {
            if (!out.empty()) out += '\\';
            out.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// True when key equals path or lies below it.
bool IsAtOrBelow(std::string_view key, std::string_view path) {
    if (key.size() < path.size()) return false;
    if (!SameNoCase(key.substr(0, path.size()), path)) return false;
    // The byte after the prefix must be a separator: "A\BC" is not below "A\B", although it begins
    // with it, while "A\B\C" is.
    return key.size() == path.size() || key[path.size()] == '\\';
}

bool IsStrictlyBelow(std::string_view key, std::string_view path) {
    return key.size() > path.size() && IsAtOrBelow(key, path);
}

// Also true for a key that is only implied: with just "A\B" listed, "A" exists here, yet FindKey
// returns null for it.
bool KeyExists(const Store& store, const std::string& path) {
    for (const Key& k : store)
        if (IsAtOrBelow(k.path, path)) return true;
    return false;
}

// Finds only a key with its own entry. The pointer goes into the vector, so adding or erasing keys
// makes it invalid.
Key* FindKey(Store& store, const std::string& path) {
    for (Key& k : store)
        if (SameNoCase(k.path, path)) return &k;
    return nullptr;
}

const Value* FindValue(const Key& key, const std::string& name) {
    for (const Value& v : key.values)
        if (SameNoCase(v.name, name)) return &v;
    return nullptr;
}

// ---- file text ----

bool NeedsEscape(unsigned char c, std::string_view extra) {
    // '%' is included so that Unescape can tell an escape from a plain character, and control
    // bytes so that a line end in the data cannot split an item.
    return c == '%' || c < 0x20 || c == 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Escape(std::string_view s, std::string_view extra) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // Unsigned, so that bytes from 0x80 up do not turn negative, which would make them look
        // like control bytes and break the shift below.
        unsigned char c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c, extra)) {
            out += '%';
            // High half first: a line feed, 0x0A, becomes "%0A".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes Escape and also takes lower-case digits. On false, out holds only the part decoded so
// far.
bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" fails, while "%41" gives 'A'.
        if (i + 2 >= s.size()) return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

const char* TypeName(RegistryType t) {
    switch (t) {
    case RegistryType::Text: return "text";
    case RegistryType::ExpandText: return "expand";
    case RegistryType::Dword: return "dword";
    }
    return "text";
}

std::string Serialise(const Store& store) {
    std::string out = "# Zarvo key store. Written by the server; keep the layout when editing.\n";
    for (const Key& k : store) {
        out += '[';
        out += Escape(k.path, "]");
        out += "]\n";
        for (const Value& v : k.values) {
            // The empty name is written as a bare '@', which is why a real name beginning with '@'
            // has to be escaped below.
            if (v.name.empty()) {
                out += '@';
            } else {
                // Only the first character is escaped a second time; running the whole name
                // through again would turn each '%' already written into "%25". The name "@x" ends
                // up as "%40x".
                std::string name = Escape(v.name, "=");
                // A leading '@', '[' or '#' would read as something else.
                if (name[0] == '@' || name[0] == '[' || name[0] == '#')
                    name = Escape(name.substr(0, 1), name.substr(0, 1)) + name.substr(1);
                out += name;
            }
            out += '=';
            out += TypeName(v.type);
            out += ':';
            // Data needs no extra characters escaped, because the parser splits at the first '='
            // and the first ':' after it, and both come before the data.
            out += Escape(v.data, "");
            out += '\n';
        }
    }
    return out;
}

bool ParseValueLine(std::string_view line, Value& v) {
    // Splits at the first '=', which cannot belong to a written name. The line "port=dword:0x1F"
    // gives the name "port" and the data "31".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = line.substr(0, eq), rest = line.substr(eq + 1);
    // Compared before unescaping, so "%40" remains an ordinary value named "@" and is not taken
    // for the default value.
    if (name == "@") {
        v.name.clear();
    } else if (name.empty() || !Unescape(name, v.name)) {
        return false;
    }
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view type = rest.substr(0, colon), data = rest.substr(colon + 1);
    if (type == "text") {
        v.type = RegistryType::Text;
    } else if (type == "expand") {
        v.type = RegistryType::ExpandText;
    } else if (type == "dword") {
        v.type = RegistryType::Dword;
        std::string digits(data);
        char* end = nullptr;
        errno = 0;
        // Base 0 lets a hand-edited file use hexadecimal with 0x, or octal with a leading 0.
        // Trailing characters, overflow and numbers above 32 bits reject the line.
        unsigned long long n = std::strtoull(digits.c_str(), &end, 0);
        if (digits.empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull) return false;
        v.data = std::to_string(n);
        return true;
    } else {
        return false;
    }
    return Unescape(data, v.data);
}

// Strict: one malformed line fails the whole text. The store may then be partly filled, so callers
// must not use it after false.
bool Parse(std::string_view text, Store& store) {
    store.clear();
    Key* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Accepts files saved with CR LF line ends by an editor.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            std::string path;
            if (!Unescape(line.substr(1, line.size() - 2), path)) return false;
            // Paths from the file get the same form as those passed by callers, so the comparisons
            // work on both.
            path = NormalisePath(path);
            if (path.empty()) return false;
            // A section that appears twice is merged into the first one, which keeps each path to
            // a single entry.
            current = FindKey(store, path);
            if (current == nullptr) {
                store.push_back(Key{path, {}});
                // Taken after the push, since growing the vector can move the entries and leave an
                // earlier pointer dangling.
                current = &store.back();
            }
            continue;
        }
        Value v;
        // A value before the first section has no key to belong to and fails the parse.
        if (current == nullptr || !ParseValueLine(line, v)) return false;
        // When a name is repeated within a key, the last line wins, in the position of the first.
        bool replaced = false;
        for (Value& old : current->values)
            if (SameNoCase(old.name, v.name)) { old = v; replaced = true; break; }
        if (!replaced) current->values.push_back(std::move(v));
    }
    return true;
}

// Reads the store; a missing file is an empty store.
int Load(const std::string& file, Store& store) {
    store.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // Malformed text is an error rather than an empty store; Modify then stops before saving and
    // the file stays as it was.
    return Parse(text, store) ? 0 : EINVAL;
}

int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; the next round continues after the bytes already
        // accepted.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes the whole store to a new file beside it and renames it into place.
int Save(const std::string& file, const Store& store) {
    // The same directory means the same file system, which a rename requires.
    std::string tmp = file + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());  // created 0600
    if (fd < 0) return errno;
    int rc = WriteAll(fd, Serialise(store));
    if (rc == 0 && ::fchmod(fd, 0600) != 0) rc = errno;
    // The content must reach the disk before the new name does; otherwise a crash could leave the
    // store's name on an incomplete file.
    if (rc == 0 && ::fsync(fd) != 0) rc = errno;
    // The descriptor is closed in every case, but a close error counts only when no earlier step
    // failed, so the first error is the one reported.
    if (::close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0) rc = platform::ReplaceFileDurably(tmp, file);
    if (rc != 0) ::unlink(tmp.c_str());
    return rc;
}

// Holds the store's advisory lock for one read-change-write.
class StoreLock {
public:
    explicit StoreLock(const std::string& file) {
        // The lock lives on a file of its own because saving replaces the store: a lock on the old
        // store file would not stop a process that opens the new one.
        std::string lockFile = file + ".lock";
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // Blocks until the holder lets go. Each StoreLock opens the file itself, so two threads of
        // one process exclude each other as well.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Runs change on a freshly loaded store under the lock and saves the result
// when change returns 0.
template <typename F>
int Modify(const std::string& file, F change) {
    // Held until return, so it covers load, change and save. Loading before the lock was taken
    // could overwrite another writer's change with old data.
    StoreLock lock(file);
    if (lock.Error() != 0) return lock.Error();
    Store store;
    int rc = Load(file, store);
    if (rc != 0) return rc;
    rc = change(store);
    if (rc != 0) return rc;
    return Save(file, store);
}

int SetValue(const std::string& file, const std::string& path, Value value) {
    return Modify(file, [&](Store& store) {
        if (!KeyExists(store, path)) return ENOENT;  // deleted since it was opened
        Key* k = FindKey(store, path);
        // The key is only implied by a subkey, so it gets an entry to hold the value.
        if (k == nullptr) {
            store.push_back(Key{path, {}});
            k = &store.back();
        }
        for (Value& v : k->values)
            if (SameNoCase(v.name, value.name)) {
                // The name is left alone, so the spelling of the first write survives.
                v.type = value.type;
                v.data = std::move(value.data);
                return 0;
            }
        k->values.push_back(std::move(value));
        return 0;
    });
}

}  // namespace

std::string InstallationDirectory() {
    const char* home = std::getenv("ZARVO_HOME");
    return (home != nullptr && *home != '\0') ? std::string(home) : std::string(kDefaultInstallDirectory);
}

std::string DefaultRegistryFile() {
    std::string dir = InstallationDirectory();
    // The directory is never empty here, so back() is valid.
    if (dir.back() != '/') dir += '/';
    return dir + kRegistryFileName;
}

RegistryKey::RegistryKey(std::string storeFile) : store_(std::move(storeFile)) {}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : store_(std::move(other.store_)), path_(std::move(other.path_)), open_(other.open_) {
    // The source becomes a closed key, whose value operations return EBADF.
    other.open_ = false;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        store_ = std::move(other.store_);
        path_ = std::move(other.path_);
        open_ = other.open_;
        other.open_ = false;
    }
    return *this;
}

// Worked out at each call, so a key on the default store follows the current environment.
std::string RegistryKey::StoreFile() const {
    return store_.empty() ? DefaultRegistryFile() : store_;
}

int RegistryKey::Open(const std::string& path) {
    // Closing first means that a failed open leaves the object closed instead of on its former
    // key.
    Close();
    std::string p = NormalisePath(path);
    if (p.empty()) return EINVAL;
    Store store;
    int rc = Load(StoreFile(), store);
    if (rc != 0) return rc;
    if (!KeyExists(store, p)) return ENOENT;
    path_ = p;
    open_ = true;
    return 0;
}

int RegistryKey::Create(const std::string& path) {
    Close();
    std::string p = NormalisePath(path);
    if (p.empty()) return EINVAL;
    // A look without the lock, so opening a key that already exists writes nothing.
    Store probe;
    int rc = Load(StoreFile(), probe);
    if (rc != 0) return rc;
    if (!KeyExists(probe, p)) {
        rc = Modify(StoreFile(), [&](Store& store) {
            // Every missing parent becomes a key of its own, so it outlives
            // the deletion of this one.
            for (size_t end = p.find('\\'); ; end = p.find('\\', end + 1)) {
                // For "A\B\C" the prefixes are "A", "A\B" and, once no separator is left, the
                // whole path. The check on the next line is made under the lock, so a key that
                // another process added since the probe is not listed twice.
                std::string prefix = p.substr(0, end);
                if (FindKey(store, prefix) == nullptr) store.push_back(Key{prefix, {}});
                if (end == std::string::npos) break;
            }
            return 0;
        });
        if (rc != 0) return rc;
    }
    path_ = p;
    open_ = true;
    return 0;
}

void RegistryKey::Close() {
    open_ = false;
    path_.clear();
}

int RegistryKey::Lookup(const std::string& name, RegistryType& type, std::string& data) const {
    if (!open_) return EBADF;
    Store store;
    if (int rc = Load(StoreFile(), store); rc != 0) return rc;
    // An implied key has no entry and therefore no values, so both it and a deleted key end in
    // ENOENT.
    const Key* k = FindKey(store, path_);
    const Value* v = k ? FindValue(*k, name) : nullptr;
    if (v == nullptr) return ENOENT;
    type = v->type;
    data = v->data;
    return 0;
}

int RegistryKey::ReadText(const std::string& name, std::string& out) const {
    RegistryType type;
    std::string data;
    if (int rc = Lookup(name, type, data); rc != 0) return rc;
    if (type == RegistryType::Dword) return EINVAL;
    // Assigned only on success; after an error the caller's string is unchanged.
    out = std::move(data);
    return 0;
}

int RegistryKey::ReadDword(const std::string& name, std::uint32_t& out) const {
    RegistryType type;
    std::string data;
    if (int rc = Lookup(name, type, data); rc != 0) return rc;
    if (type != RegistryType::Dword) return EINVAL;
    // The digits are decimal and were limited to 32 bits when parsed, so the conversion loses
    // nothing.
    out = static_cast<std::uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
    return 0;
}

int RegistryKey::ReadType(const std::string& name, RegistryType& out) const {
    std::string data;
    return Lookup(name, out, data);
}

int RegistryKey::WriteText(const std::string& name, const std::string& value, RegistryType type) {
    if (!open_) return EBADF;
    // Free text stored under the numeric type could make the whole file fail to parse.
    if (type == RegistryType::Dword) return EINVAL;
    return SetValue(StoreFile(), path_, Value{name, type, value});
}

int RegistryKey::WriteDword(const std::string& name, std::uint32_t value) {
    if (!open_) return EBADF;
    return SetValue(StoreFile(), path_, Value{name, RegistryType::Dword, std::to_string(value)});
}

int RegistryKey::DeleteValue(const std::string& name) {
    if (!open_) return EBADF;
    return Modify(StoreFile(), [&](Store& store) {
        Key* k = FindKey(store, path_);
        // Any result other than 0 makes Modify skip the save.
        if (k == nullptr) return ENOENT;
        for (size_t i = 0; i < k->values.size(); ++i)
            if (SameNoCase(k->values[i].name, name)) {
                k->values.erase(k->values.begin() + static_cast<std::ptrdiff_t>(i));
                return 0;
            }
        return ENOENT;
    });
}

int RegistryKey::DeleteSubKey(const std::string& relativePath) {
    if (!open_) return EBADF;
    std::string rel = NormalisePath(relativePath);
    if (rel.empty()) return EINVAL;
    std::string target = path_ + '\\' + rel;
    return Modify(StoreFile(), [&](Store& store) {
        if (!KeyExists(store, target)) return ENOENT;
        // Checked before anything is erased, so a refused deletion changes nothing.
        for (const Key& k : store)
            if (IsStrictlyBelow(k.path, target)) return ENOTEMPTY;
        // The target exists and nothing lies below it, so it must have an entry of its own, and
        // just one.
        for (size_t i = 0; i < store.size(); ++i)
            if (SameNoCase(store[i].path, target)) {
                store.erase(store.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        // The parent stays: it is still open and must keep existing.
        if (!KeyExists(store, path_)) store.push_back(Key{path_, {}});
        return 0;
    });
}

bool RegistryKey::Exists(const std::string& path, const std::string& storeFile) {
    std::string p = NormalisePath(path);
    if (p.empty()) return false;
    Store store;
    // A store that cannot be read or parsed counts as not having the key.
    if (Load(storeFile.empty() ? DefaultRegistryFile() : storeFile, store) != 0) return false;
    return KeyExists(store, p);
}

}  // namespace platform
