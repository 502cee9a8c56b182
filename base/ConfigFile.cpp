/*
 * Keeps named stanzas of key=value entries in memory, reads them from a text file and writes them
 * back. Read loads the whole file, TokenReader cuts it into tokens, and the entries of a stanza
 * gather in an AttributeList before AddStanza stores them. One stanza serves as the directory: its
 * keys name other stanzas, and merging and enumeration go by it. A merging Write and SaveStanza
 * read the file again under a RewriteLock, bring their changes into that fresh copy and replace
 * the file through WriteFile. The last functions build the path of such a file from a registry
 * value.
 */
#include "base/ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Log.h"
#include "platform/FileSync.h"
#include "platform/Registry.h"

const char* const kConfigurationKeyPath = "SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration";

namespace {

// Names and keys of this many characters or more are not used.
constexpr uint32_t kMaxNameLength = 255;
// The reader's token buffers; a token holds one byte less.
constexpr size_t kTokenBufferSize = 4096;
constexpr uint32_t kInstallDirectorySize = 255;

// The numbers appear in the CONFIG log lines, so changing them changes what a logged kind means.
enum TokenKind {
    kEndOfFile = 1,
    kWord = 2,
    kEndOfLine = 3,
    kStanzaName = 4,
    kValue = 5,
    kEquals = 6,
};

// One CONFIG line naming the token that was expected and the kind found.
void LogConfig(const char* expected, int kind)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("CONFIG", "%s(%d)", expected, kind);
}

// The pointer belongs to the text, so it is good only while that text lives unchanged.
const char* TextOrEmpty(const CText& t)
{
    const char* s = t.GetString();
    return s != nullptr ? s : "";
}

// Takes the length from the text and not from a terminator, so zero bytes inside a value are
// compared and written too. The view borrows the text's buffer.
std::string_view Bytes(const CText& t)
{
    const char* s = t.GetString();
    return s != nullptr ? std::string_view(s, t.GetCharCount()) : std::string_view();
}

CText TextFromBytes(const std::string& bytes)
{
    CText t;
    t.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return t;
}

// The bytes of a file being parsed. Carriage returns before line feeds are
// dropped, as a text-mode read does.
class TokenReader {
public:
    explicit TokenReader(std::string bytes) : m_bytes(std::move(bytes))
    {
        std::string cleaned;
        cleaned.reserve(m_bytes.size());
        // Only a carriage return directly before a line feed goes; one elsewhere in a line stays
        // as data.
        for (size_t i = 0; i < m_bytes.size(); ++i)
            if (!(m_bytes[i] == '\r' && i + 1 < m_bytes.size() && m_bytes[i + 1] == '\n'))
                cleaned += m_bytes[i];
        m_bytes.swap(cleaned);
        size_t firstLine = m_bytes.find('\n');
        if (firstLine == std::string::npos)
            firstLine = m_bytes.size();
        // A first line too long for the buffers enlarges them to fit it.
        m_bufferSize = firstLine > kTokenBufferSize - 1 ? firstLine + 2 : kTokenBufferSize;
    }

    // Reads one token into text (value mode after an "=").
    int ReadToken(std::string& text, bool valueMode)
    {
        text.clear();
        return valueMode ? ReadValue(text) : ReadOther(text);
    }

private:
    // Bytes come back as 0 to 255, so a 0xFF byte in the file cannot be taken for EOF.
    int Get() { return m_pos < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_pos++]) : EOF; }
    void Unget(int c)
    {
        // Get does not advance at the end of the bytes, so stepping back for EOF would repeat the
        // last byte.
        if (c != EOF)
            --m_pos;
    }
    size_t Limit() const { return m_bufferSize - 1; }
    // Bytes beyond the limit are dropped while the caller goes on reading, so an over-long name or
    // key is cut but its closing character is still found.
    void Store(std::string& text, int c) const
    {
        if (text.size() < Limit())
            text += static_cast<char>(c);
    }
    void SkipLine()
    {
        for (int c = Get(); c != EOF && c != '\n'; c = Get()) {
        }
    }
    // Returns -1 for anything that is not an escape, EOF included; the callers then keep the
    // backslash as an ordinary character.
    static int Escaped(int c)
    {
        switch (c) {
        case 'r': return '\r';
        case 'n': return '\n';
        case '\\': return '\\';
        default: return -1;
        }
    }

    // Takes everything up to the line end, so '=', ';' and '[' are plain data here. The line feed
    // is consumed as well: the next end-of-line token then means an empty line, which ends the
    // stanza. A value cut off by the end of the file is kept, and an empty one still returns
    // kValue.
    int ReadValue(std::string& text)
    {
        for (;;) {
            int c = Get();
            if (c == EOF || c == '\n')
                break;
            if (c == '\\') {
                int d = Get();
                if (int e = Escaped(d); e >= 0) {
                    Store(text, e);
                } else if (d == '\n' || d == EOF) {
                    Store(text, '\\');  // no continuation: the line ends here
                    break;
                } else {
                    Store(text, '\\');
                    Store(text, d);
                }
            } else {
                Store(text, c);
            }
            // A full value ends here and the rest of its line is thrown away, so that the
            // remainder is not parsed as the next key. With the usual buffer that is at 4095
            // bytes.
            if (text.size() >= Limit()) {
                SkipLine();
                break;
            }
        }
        return kValue;
    }

    // Decides by the first character that is not a blank. Blanks before a key are dropped, while
    // blanks between a key and its "=" become part of the key.
    int ReadOther(std::string& text)
    {
        int c = Get();
        if (c == '=')
            return kEquals;
        if (c == '\n')
            return kEndOfLine;
        bool skipped = false;
        while (c == ' ' || c == '\t') {
            c = Get();
            skipped = true;
        }
        // Blanks alone on a line (or after "]") count as an empty line.
        if (skipped && c == '\n')
            return kEndOfLine;
        // A comment line gives the same token as an empty line, so inside a stanza it ends the
        // entries. After "[name]" it may follow on the same line.
        if (c == ';') {
            SkipLine();
            return kEndOfLine;
        }
        if (c == '[')
            return ReadName(text);
        if (c == EOF)
            return kEndOfFile;
        // The character already belongs to the word, so ReadWord has to see it again.
        Unget(c);
        return ReadWord(text);
    }

    // Runs to the closing "]" even across line feeds, and the end of the file closes the name too.
    // A backslash before "]" is kept in the name and does not stop the bracket from closing it.
    int ReadName(std::string& text)
    {
        for (;;) {
            int c = Get();
            if (c == EOF || c == ']')
                return kStanzaName;
            if (c != '\\') {
                Store(text, c);
                continue;
            }
            int d = Get();
            if (int e = Escaped(d); e >= 0) {
                Store(text, e);
            } else if (d == ']' || d == EOF) {
                Store(text, '\\');
                return kStanzaName;
            } else {
                Store(text, '\\');
                Store(text, d);
            }
        }
    }

    int ReadWord(std::string& text)
    {
        for (;;) {
            int c = Get();
            if (c == EOF)
                return kEndOfFile;  // a word cut off by the end of the file is lost
            if (c == '\n' || c == ';' || c == '=' || c == '[') {
                // The delimiter goes back so that the next ReadToken can report it: for
                // "key=value" this call returns "key" and the following one kEquals.
                Unget(c);
                return kWord;
            }
            if (c != '\\') {
                Store(text, c);
                continue;
            }
            int d = Get();
            if (int e = Escaped(d); e >= 0) {
                Store(text, e);
            } else if (d == '\n' || d == ';' || d == '=' || d == EOF) {
                Store(text, '\\');
                if (d == EOF)
                    return kEndOfFile;
                // A backslash does not protect a delimiter: "a\=b" gives the key "a\" and the
                // value "b".
                Unget(d);
                return kWord;
            } else {
                Store(text, '\\');
                Store(text, d);
            }
        }
    }

    std::string m_bytes;
    size_t m_pos = 0;
    size_t m_bufferSize = kTokenBufferSize;
};

// Writes the three sequences that TokenReader turns back. The backslash must be doubled: C:\new
// written as it stands would read back with a line feed in place of "\n".
bool WriteEscaped(std::FILE* stream, std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return std::fwrite(out.data(), 1, out.size(), stream) == out.size();
}

// Holds the advisory lock that serialises rewrites of one stanza file among
// threads and processes. The lock lives on a companion file because the
// stanza file itself is replaced by every rewrite.
class RewriteLock {
public:
    explicit RewriteLock(const char* path)
    {
        std::string lockPath = std::string(path) + ".lock";
        // Each lock opens the file anew, and flock locks belong to the open file, so two threads
        // of one process exclude each other as well. O_CLOEXEC keeps a program started meanwhile
        // from inheriting the descriptor and holding the lock on after it is closed here.
        m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            // A signal may interrupt the wait, which is then simply taken up again; any other
            // error leaves the object without the lock, as IsHeld tells.
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~RewriteLock()
    {
        // Closing the descriptor releases the lock. The companion file stays on disk for the next
        // writer.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RewriteLock(const RewriteLock&) = delete;
    RewriteLock& operator=(const RewriteLock&) = delete;
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool DirectoryExists(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- Attribute ----------------------------------------------------------

Attribute::Attribute(const char* key, const char* value)
{
    // A null key leaves the attribute without a key, which HasKey never matches; an empty key is a
    // key like any other.
    if (key != nullptr)
        m_key.emplace(key);
    m_value.emplace(value);  // a null value becomes the empty text
}

Attribute::Attribute(const CText& key, const CText& value) : m_key(key), m_value(value) {}

void Attribute::SetValue(const char* value)
{
    m_value.emplace(value);
}

void Attribute::SetValue(const CText& value)
{
    m_value.emplace(value);
}

bool Attribute::HasKey(const char* key) const
{
    return m_key && key != nullptr && m_key->IsEqualString(key);
}

bool Attribute::KeyLess(const Attribute& a, const Attribute& b)
{
    // Attributes without a key sort before all others and are equal among themselves, which keeps
    // this a valid order for sorting.
    if (!a.m_key || !b.m_key)
        return !a.m_key && b.m_key;
    return Bytes(*a.m_key) < Bytes(*b.m_key);  // unsigned bytes, case significant
}

// ---- AttributeList ------------------------------------------------------

void AttributeList::Add(const char* key, const char* value)
{
    Append(Attribute(key, value));
}

void AttributeList::Add(const Attribute& attribute)
{
    Append(attribute);
}

// Attributes without a key are always appended, since there is nothing to compare them by.
bool AttributeList::AddIfAbsent(const Attribute& attribute)
{
    const CText* key = attribute.GetKey();
    if (key != nullptr && HasKey(TextOrEmpty(*key)))
        return false;
    Append(attribute);
    return true;
}

void AttributeList::Set(const char* key, const char* value)
{
    // Only the first entry with the key changes; later duplicates keep their values.
    if (Attribute* a = Find(key))
        a->SetValue(value);
    else
        Add(key, value);
}

void AttributeList::Set(const Attribute& attribute)
{
    const CText* key = attribute.GetKey();
    Attribute* a = key != nullptr ? Find(TextOrEmpty(*key)) : nullptr;
    if (a != nullptr)
        a->SetValue(attribute.GetValue() ? *attribute.GetValue() : CText());
    else
        Append(attribute);
}

Attribute* AttributeList::Find(const char* key) const
{
    for (ListIterators<Attribute> it(*this); it; it.Next())
        if (it.Current().HasKey(key))
            return &it.Current();
    return nullptr;
}

const CText* AttributeList::GetValue(const char* key) const
{
    const Attribute* a = Find(key);
    return a != nullptr ? a->GetValue() : nullptr;
}

Attribute& AttributeList::AttributeAt(uint32_t index)
{
    ListIterators<Attribute> it(*this);
    for (uint32_t i = 0; i < index; ++i)
        it.Next();  // throws past the end
    return it.Current();
}

const Attribute& AttributeList::AttributeAt(uint32_t index) const
{
    return const_cast<AttributeList*>(this)->AttributeAt(index);
}

const CText* AttributeList::GetValueAt(uint32_t index) const
{
    return AttributeAt(index).GetValue();
}

const CText* AttributeList::GetNthValue(const char* key, uint32_t n) const
{
    uint32_t seen = 0;
    // n counts from 1: for K=a, K=b, n = 2 gives "b". Zero or a number beyond the duplicates gives
    // null.
    for (ListIterators<Attribute> it(*this); it; it.Next())
        if (it.Current().HasKey(key) && ++seen == n)
            return it.Current().GetValue();
    return nullptr;
}

uint32_t AttributeList::CountKey(const char* key) const
{
    uint32_t n = 0;
    for (ListIterators<Attribute> it(*this); it; it.Next())
        if (it.Current().HasKey(key))
            ++n;
    return n;
}

bool AttributeList::HasKey(const char* key) const
{
    return Find(key) != nullptr;
}

void AttributeList::MergeEntries(const AttributeList& other)
{
    if (this == &other)
        return;
    // Duplicates in the other list collapse, the last one winning: merging K=1, K=2 into a list
    // without K first appends K=1 and then overwrites it, leaving K=2 alone. Entries found only in
    // this list stay.
    for (ListIterators<Attribute> it(other); it; it.Next())
        Set(it.Current());
}

// ---- Stanza -------------------------------------------------------------

Stanza::Stanza(const char* name, const AttributeList& attributes) : m_name(name)
{
    m_attributes.Assign(attributes);
}

Stanza::Stanza(const CText& name, const AttributeList& attributes) : m_name(name)
{
    m_attributes.Assign(attributes);
}

bool Stanza::HasKey(const char* key) const
{
    return m_attributes.HasKey(key);
}

char* Stanza::GetValueInto(const char* key, char* buffer, uint32_t size) const
{
    if (buffer == nullptr)
        return nullptr;
    // Emptied before the lookup, so that a missing key returns null but still leaves a terminated
    // string. A key with an empty value returns the buffer.
    buffer[0] = '\0';
    if (!m_attributes.HasKey(key))
        return nullptr;
    const CText* value = m_attributes.GetValue(key);
    std::string_view bytes = value != nullptr ? Bytes(*value) : std::string_view();
    size_t n = std::min<size_t>(bytes.size(), size);
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = '\0';
    return buffer;
}

const CText* Stanza::GetNthValue(const char* key, uint32_t n) const
{
    return m_attributes.GetNthValue(key, n);
}

const CText* Stanza::GetValue(const char* key) const
{
    return m_attributes.GetValue(key);
}

uint32_t Stanza::CountKey(const char* key) const
{
    return m_attributes.CountKey(key);
}

std::unique_ptr<Stanza> Stanza::NewStanza(const CText& name, const AttributeList& attributes) const
{
    return std::make_unique<Stanza>(name, attributes);
}

bool Stanza::WriteTo(std::FILE* stream) const
{
    std::vector<const Attribute*> sorted;
    for (ListIterators<Attribute> it(m_attributes); it; it.Next())
        sorted.push_back(&it.Current());
    // Sorting pointers leaves the list itself in its order. The sort must be stable: duplicates of
    // a key keep their sequence in the file, and GetNthValue counts by it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Attribute* a, const Attribute* b) { return Attribute::KeyLess(*a, *b); });

    bool ok = std::fputc('[', stream) != EOF && WriteEscaped(stream, Bytes(m_name))
              && std::fputs("]\n", stream) != EOF;
    for (const Attribute* a : sorted) {
        if (!ok)
            break;
        // An attribute without a key is written as "=value" and reads back with an empty key.
        if (a->GetKey() != nullptr)
            ok = WriteEscaped(stream, Bytes(*a->GetKey()));
        ok = ok && std::fputc('=', stream) != EOF;
        if (ok && a->GetValue() != nullptr)
            ok = WriteEscaped(stream, Bytes(*a->GetValue()));
        ok = ok && std::fputc('\n', stream) != EOF;
    }
    // The empty line is what ends the stanza for the reader; without it the next "[name]" line
    // would stand where a key is expected and Read would fail.
    return ok && std::fputc('\n', stream) != EOF && std::ferror(stream) == 0;
}

// ---- ConfigFile ---------------------------------------------------------

ConfigFile::ConfigFile(const char* path, const char* ownStanzaName)
    : m_path(path), m_ownStanzaName(ownStanzaName)
{
}

std::unique_ptr<Stanza> ConfigFile::NewStanza(const CText& name, const AttributeList& attributes) const
{
    return std::make_unique<Stanza>(name, attributes);
}

// Adds the file's stanzas to those already held, so a reload needs DeleteStanzas first. A missing,
// empty or malformed file returns false; stanzas completed before a syntax error remain in the
// object.
bool ConfigFile::Read()
{
    const char* path = TextOrEmpty(m_path);
    struct stat st {};
    if (::stat(path, &st) != 0 && errno == ENOENT) {
        // A missing file is normal; a missing configuration directory means
        // the installation is broken, which the caller must decide about.
        char directory[kInstallDirectorySize];
        if (!GetInstallDirectory(directory, sizeof directory) || !DirectoryExists(directory)) {
            std::fputs("Zarvo Enterprise has not been properly installed on this machine.\n", stdout);
            std::fflush(stdout);
        }
        return false;
    }

    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr)
        return false;
    std::string bytes;
    // Taken from the open stream and not from the path, so the time kept below belongs to the very
    // file that was read, even if a rewrite replaces the path meanwhile.
    struct stat opened {};
    bool ok = ::fstat(::fileno(stream), &opened) == 0 && opened.st_size > 0;
    if (ok) {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
            bytes.append(buffer, n);
        ok = std::ferror(stream) == 0 && !bytes.empty();
    }
    std::fclose(stream);
    if (!ok)
        return false;

    TokenReader reader(std::move(bytes));
    std::string token;
    for (;;) {
        int kind;
        do
            kind = reader.ReadToken(token, false);
        while (kind == kEndOfLine);
        if (kind == kEndOfFile)
            break;
        if (kind != kStanzaName) {
            LogConfig("Expected a stanza name", kind);
            return false;
        }
        CText name;
        // Up to 254 bytes are accepted; a longer name leaves the stanza with an empty one, and its
        // entries are still read.
        if (token.size() < kMaxNameLength)
            name = TextFromBytes(token);

        kind = reader.ReadToken(token, false);
        // Only blanks or a comment may follow the "]" on its line. A file that ends right after
        // the bracket fails here too.
        if (kind != kEndOfLine) {
            LogConfig("Expected a newline", kind);
            return false;
        }

        AttributeList entries;
        for (;;) {
            kind = reader.ReadToken(token, false);
            // A key without "=" at the very end of the file arrives as kEndOfFile, so it is
            // dropped while the entries before it are kept.
            if (kind == kEndOfLine || kind == kEndOfFile)
                break;
            CText key;
            if (kind == kEquals) {
                // A line starting with "=" has an empty key. The writer
                // writes empty keys that way, so they must read back.
            } else if (kind != kWord) {
                LogConfig("Expected a key", kind);
                return false;
            } else {
                // An over-long key is not used: the entry gets an empty key.
                if (token.size() < kMaxNameLength)
                    key = TextFromBytes(token);
                kind = reader.ReadToken(token, false);
                if (kind != kEquals) {
                    LogConfig("Expected an '='", kind);
                    return false;
                }
            }
            // Value mode has to be asked for: in the other mode a value such as "a;b" would be
            // split at the semicolon.
            kind = reader.ReadToken(token, true);
            if (kind != kValue) {
                LogConfig("Expected a value", kind);
                return false;
            }
            entries.Add(Attribute(key, TextFromBytes(token)));
        }
        // Not listed in the directory stanza, because the file brings its own directory and
        // reading must not add to it.
        AddStanza(NewStanza(name, entries), false);
        // The kind that ended the entry loop is still in hand: after the end of the file there is
        // no further stanza to look for.
        if (kind == kEndOfFile)
            break;
    }
    m_modificationTime = static_cast<uint32_t>(opened.st_mtime);
    return true;
}

bool ConfigFile::Write(bool merge)
{
    // Held until return, so that no other writer using this lock can replace the file between the
    // read and the rewrite and have its changes lost.
    RewriteLock lock(TextOrEmpty(m_path));
    if (!lock.IsHeld())
        return false;
    if (merge) {
        ConfigFile current(TextOrEmpty(m_path), TextOrEmpty(m_ownStanzaName));
        // When the file cannot be read, there is nothing to merge with and this object's stanzas
        // become the whole file.
        if (current.Read()) {
            MergeInto(current);
            return current.WriteFile();
        }
    }
    return WriteFile();
}

// Writes a temporary file beside the target and then puts it in the target's place, so that a
// failure on the way leaves the old file intact. Takes no lock itself; Write and SaveStanza hold
// it around the call.
bool ConfigFile::WriteFile()
{
    const std::string path = TextOrEmpty(m_path);
    if (path.empty())
        return false;
    // A new file is for its owner alone; an existing one passes its permission bits on to its
    // replacement.
    mode_t mode = 0600;
    struct stat st {};
    bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed)
        mode = st.st_mode & 07777;

    std::string temp = path + ".XXXXXX";
    // mkstemp fills in the X's in the string itself, so temp holds the real name for the
    // replacement and the cleanup.
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keep the owner when we may (running as root); when we may not, the
        // new file is ours, with the old mode.
        [[maybe_unused]] int kept = ::fchown(fd, st.st_uid, st.st_gid);
    }
    std::FILE* stream = ok ? ::fdopen(fd, "wb") : nullptr;
    // Until fdopen succeeds the descriptor must be closed by hand; afterwards fclose closes it
    // along with the stream.
    if (stream == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    for (const auto& stanza : m_stanzas) {
        ok = stanza->WriteTo(stream) && std::fflush(stream) == 0;
        if (!ok)
            break;
    }
    // The contents must be on disk before the name moves to them; otherwise a crash could leave
    // the path pointing at a file with missing data.
    ok = ok && std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
    // Closing can still report a failed write, so its result counts before the old file is given
    // up.
    if (std::fclose(stream) != 0)
        ok = false;
    if (ok && platform::ReplaceFileDurably(temp, path) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Carries over the directory and the stanzas it lists; a stanza held here but not listed is left
// out. Values from this object win and everything else in the target stays: [a] x=1 merged into
// [a] x=0, y=2 gives x=1, y=2. An entry removed only in memory therefore remains in the file.
void ConfigFile::MergeInto(ConfigFile& target) const
{
    Stanza* own = OwnStanza();
    if (own == nullptr)
        return;
    target.EnsureOwnStanza();
    target.OwnStanza()->GetAttributes().MergeEntries(own->GetAttributes());
    for (ListIterators<Attribute> it(own->GetAttributes()); it; it.Next()) {
        const CText* entry = it.Current().GetKey();
        if (entry == nullptr)
            continue;
        Stanza* mine = FindStanza(TextOrEmpty(*entry));
        if (mine == nullptr) {
            if (IsLoggingOn()) {
                LogLinePrefix();
                LogMessage("CONFIG", "There is no stanza for directory entry \"%s\"", TextOrEmpty(*entry));
            }
            // A listed name without a stanza is only logged; its directory entry has already been
            // merged above.
            continue;
        }
        if (Stanza* theirs = target.FindStanza(TextOrEmpty(*entry)))
            theirs->GetAttributes().MergeEntries(mine->GetAttributes());
        else
            target.AddStanza(target.NewStanza(mine->GetName(), mine->GetAttributes()), false);
    }
}

// Brings one stanza up to date in the file and leaves the others as they are on disk. Unlike
// Write, it fails when the file cannot be read.
bool ConfigFile::SaveStanza(const char* name)
{
    RewriteLock lock(TextOrEmpty(m_path));
    if (!lock.IsHeld())
        return false;
    ConfigFile current(TextOrEmpty(m_path), TextOrEmpty(m_ownStanzaName));
    if (!current.Read())
        return false;
    Stanza* mine = FindStanza(name);
    Stanza* theirs = current.FindStanza(name);
    if (mine != nullptr && theirs != nullptr) {
        // Assign replaces the whole list where a merge would only add, so attributes removed in
        // memory disappear from the file too.
        theirs->GetAttributes().Assign(mine->GetAttributes());
    } else if (mine != nullptr) {
        // A stanza new to the file needs its directory entry as well, or the enumeration of
        // entries would not find it there.
        if (Stanza* own = OwnStanza()) {
            current.EnsureOwnStanza();
            current.OwnStanza()->GetAttributes().MergeEntries(own->GetAttributes());
        }
        current.AddStanza(current.NewStanza(mine->GetName(), mine->GetAttributes()), false);
    }
    // Calling Write here would open the lock file a second time and wait forever for the lock this
    // function already holds.
    return current.WriteFile();
}

void ConfigFile::AddStanza(std::unique_ptr<Stanza> stanza, bool listIt)
{
    if (!stanza)
        return;
    // The raw pointer stays good after the move, since only the ownership goes into the vector and
    // the stanza itself does not move.
    Stanza* added = stanza.get();
    if (listIt)
        EnsureOwnStanza();  // the directory goes before what it lists
    m_stanzas.push_back(std::move(stanza));
    if (listIt) {
        Stanza* own = OwnStanza();
        // The directory does not list itself, and adding a second stanza of the same name does not
        // list that name twice.
        if (own != nullptr && own != added)
            own->GetAttributes().AddIfAbsent(Attribute(added->GetName(), CText()));
    }
}

// Returns the first match, so a later stanza of the same name is out of reach by name. The object
// keeps ownership, and DeleteStanzas ends the life of the pointer.
Stanza* ConfigFile::FindStanza(const char* name) const
{
    for (const auto& stanza : m_stanzas)
        if (stanza->GetName().IsEqualString(name != nullptr ? name : ""))
            return stanza.get();
    return nullptr;
}

void ConfigFile::EnsureOwnStanza()
{
    if (OwnStanza() == nullptr)
        m_stanzas.push_back(NewStanza(m_ownStanzaName, AttributeList()));
}

void ConfigFile::DeleteStanzas()
{
    m_stanzas.clear();
}

// Asks the disk at every call, in whole seconds, and returns 0 when the file cannot be examined.
// Read keeps the time of the loaded contents separately.
uint32_t ConfigFile::GetModificationTime() const
{
    struct stat st {};
    if (::stat(TextOrEmpty(m_path), &st) != 0)
        return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

Stanza* ConfigFile::StanzaAt(uint32_t index) const
{
    return index < m_stanzas.size() ? m_stanzas[index].get() : nullptr;
}

uint32_t ConfigFile::CountEntries() const
{
    Stanza* own = OwnStanza();
    return own != nullptr ? own->GetAttributes().Count() : 0;
}

// False leaves name untouched; an entry without a key succeeds with an empty name.
bool ConfigFile::EntryNameAt(uint32_t index, CText& name) const
{
    Stanza* own = OwnStanza();
    if (own == nullptr || index >= own->GetAttributes().Count())
        return false;
    const CText* key = own->GetAttributes().AttributeAt(index).GetKey();
    if (key != nullptr)
        name.AssignText(*key);
    else
        name.AssignString(nullptr);
    return true;
}

bool ConfigFile::FirstEntryName(CText& name)
{
    m_enumIndex = 0;
    return EntryNameAt(0, name);
}

// Call FirstEntryName first, then this until it returns false. The position is kept in the object,
// so two enumerations cannot run side by side, and entries added or removed meanwhile shift what
// comes next.
bool ConfigFile::NextEntryName(CText& name)
{
    ++m_enumIndex;
    if (m_enumIndex >= CountEntries()) {
        m_enumIndex = 0;
        return false;
    }
    return EntryNameAt(m_enumIndex, name);
}

// Null means either that the index is past the directory or that the listed name has no stanza.
Stanza* ConfigFile::FindEntryStanza(uint32_t index) const
{
    CText name;
    if (!EntryNameAt(index, name))
        return nullptr;
    return FindStanza(TextOrEmpty(name));
}

// ---- Configuration directory -------------------------------------------

bool GetInstallDirectory(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size < 2)
        return false;
    auto fail = [&](const char* format, int code) {
        std::snprintf(buffer, size, format, kConfigurationKeyPath, code);
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "%s", buffer);
        }
        return false;
    };
    platform::RegistryKey key;
    int rc = key.Open(kConfigurationKeyPath);
    if (rc != 0)
        return fail("Could not open the registry key %s Error Code: %d", rc);
    std::string value;
    rc = key.ReadText("Path", value);
    if (rc != 0)
        return fail("Could not open the registry value %s\\Path Error Code: %d", rc);
    if (value.empty())
        return fail("Could not find the registry value %s\\Path Error Code: %d", rc);

    // Our separator is "/": a value written with "\" still names the directory.
    value.resize(std::min<size_t>(value.size(), size - 2));
    std::replace(value.begin(), value.end(), '\\', '/');
    // A buffer of two bytes leaves no room for the value: only the separator.
    if (value.empty() || value.back() != '/')
        value += '/';
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

bool LocateConfigFile(const char* fileName, CText& path)
{
    char directory[kInstallDirectorySize];
    if (!GetInstallDirectory(directory, sizeof directory))
        return false;
    path.AssignString(directory);
    // Joined without a separator, because GetInstallDirectory ends the directory with "/". On
    // failure the path is left as it was.
    path.AppendString(fileName);
    return true;
}
