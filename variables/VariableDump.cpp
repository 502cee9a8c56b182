// The dump file's block stream, the store's dump writer and reader, and the
// save, load and passphrase helpers.

#include "variables/VariableDump.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Crypto.h"
#include "base/Log.h"
#include "platform/FileSync.h"
#include "platform/Random.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// Written as the first line of a dump and compared whole on reading, so changing this text makes
// dumps written before the change fail to load.
constexpr char kDumpHeader[] = "Zarvo2000 Variable Dump 1.0";
// These limits count characters without the terminating null, which is why the buffers are one
// byte larger. ReadField refuses a longer field, and the load then fails.
constexpr uint32_t kHeaderFieldMax = 60;
constexpr uint32_t kKeyFieldMax = 100;
constexpr uint32_t kNameFieldMax = 40;

// Flags that say a scalar's bytes name a live thing of this process. A
// value read back from a dump is plain text whatever it was written with.
constexpr uint32_t kHandleFlags = VAR_DOM_DOCUMENT | VAR_OBJECT | VAR_SCRIPT_CONTEXT;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal number the way "%ld" / "%lu" scan it (leading white
// space, an optional sign, at least one digit, the rest ignored) into a
// 64-bit magnitude; false without digits or when it exceeds limit.
bool ScanNumber(const char* text, bool* negative, uint64_t* magnitude, uint64_t limit)
{
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The limit is tested after each digit, so value stays below ten times the limit plus ten
        // and cannot overflow 64 bits with the 32-bit limits used here. With a limit of
        // 2147483648, the text 21474836480 is refused at its last digit.
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > limit)
            return false;
    }
    *magnitude = value;
    return true;
}

bool WriteText(BlockFile& file, const char* text)
{
    return file.WriteBytes(text, static_cast<int32_t>(std::strlen(text))) != 0;
}

bool WriteNewLine(BlockFile& file)
{
    return file.WriteBytes("\n", 1) != 0;
}

// The second character is read only when the first is an underscore, so an empty key is handled
// too. The key "__a" matches and "_a" does not.
bool IsRequestKey(const char* key)
{
    return key[0] == '_' && key[1] == '_';
}

// A key with a line feed would end its field early and make every later
// field misread; such keys are left out of the dump.
bool IsDumpableKey(const KeyRecord& record)
{
    const char* key = record.key.GetString();
    return !IsRequestKey(key) && std::memchr(key, '\n', record.key.GetLength()) == nullptr;
}

void LogError(const char* message)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("ERROR", "%s", message);
}

// Reads up to max bytes of a small file; false when it cannot be opened or
// read.
bool ReadSmallFile(const std::string& path, std::string* out, size_t max, int* error)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The error is
    // then not ENOENT, so ResolveDumpPassphrase gives up instead of creating a secret.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    out->clear();
    char buffer[256];
    bool ok = true;
    // Stops as soon as more than max bytes have arrived, so a huge file is not read to its end.
    // Such a file returns false with *error at 0, which callers must not take for a missing file.
    while (out->size() <= max) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    *error = ok ? 0 : errno;
    ::close(fd);
    return ok && out->size() <= max;
}

bool IsHexSecret(const std::string& text)
{
    // 32 bytes written as two digits each give 64 characters. Only lower-case digits pass, which
    // is the form ResolveDumpPassphrase writes.
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A write may take fewer bytes than asked, so the loop goes on from the first byte not yet taken.
// An interrupted call is repeated; any other error ends the write with false.
bool WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- BlockFile --------------------------------------------------------------

BlockFile::BlockFile(std::FILE* file, bool enciphered, std::string passphrase)
    : m_file(file),
      m_enciphered(enciphered),
      // One key schedule for the whole file: it costs as much as
      // enciphering several blocks.
      m_cipher(enciphered && !passphrase.empty() ? MakePassphraseCipher(passphrase.c_str(), true)
                                                 : nullptr),
      m_current(new unsigned char[kBlockBytes]),
      m_lookahead(new unsigned char[kBlockBytes]),
      m_window(new unsigned char[2 * kBlockBytes])
{
    // Blocks are written whole, so whatever the last one does not fill goes to the file as these
    // spaces.
    std::memset(m_current.get(), ' ', kBlockBytes);
    std::memset(m_lookahead.get(), ' ', kBlockBytes);
}

// Neither flushes the current block nor closes the stream. A writer must call FlushBlock before
// this runs, and whoever opened the stream closes it.
BlockFile::~BlockFile()
{
    // The blocks held user variables in the clear.
    std::memset(m_current.get(), 0, kBlockBytes);
    std::memset(m_lookahead.get(), 0, kBlockBytes);
    std::memset(m_window.get(), 0, 2 * kBlockBytes);
}

// Collects bytes in the current block and writes the block out when it is full. Failure is sticky:
// once m_writeFailed is set every later call returns 0, so a caller may ignore single results and
// ask once at the end, as SaveVariableDump does. A length of zero or less writes nothing and
// counts as success.
int BlockFile::WriteBytes(const void* bytes, int32_t length)
{
    if (m_file == nullptr || m_writeFailed) {
        m_writeFailed = true;
        return 0;
    }
    if (length < 1)
        return 1;
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        const uint32_t n = std::min(left, kBlockBytes - m_position);
        std::memcpy(m_current.get() + m_position, p, n);
        m_position += n;
        p += n;
        left -= n;
        // Flushing at once keeps m_position below kBlockBytes at the top of the loop, so n is at
        // least 1 and the loop advances.
        if (m_position == kBlockBytes && FlushBlock() == 0)
            return 0;
    }
    return 1;
}

int BlockFile::WriteLong(int32_t value)
{
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return WriteBytes(text, n);
}

int BlockFile::WriteULong(uint32_t value)
{
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return WriteBytes(text, n);
}

// Writes the current block whole, even when it is empty or partly filled, and starts a new one.
// The buffer is refilled with spaces after a failure too, because WriteBlock enciphers in place
// and may leave ciphertext behind.
int BlockFile::FlushBlock()
{
    const int result = WriteBlock();
    std::memset(m_current.get(), ' ', kBlockBytes);
    m_position = 0;
    return result;
}

// Writes one block, in enciphered mode as initialisation vector, digest of the plain text, then
// ciphertext; ReadBlock expects that order. Without a cipher, as with an empty passphrase, an
// enciphered file fails here rather than receiving plain text.
int BlockFile::WriteBlock()
{
    if (m_file == nullptr || m_writeFailed || (m_enciphered && m_cipher == nullptr)) {
        m_writeFailed = true;
        return 0;
    }
    if (m_enciphered) {
        MD5Context md5;
        MD5Init(&md5);
        // The digest must be taken before Encrypt overwrites the buffer, since the reader checks
        // it against the deciphered bytes.
        MD5Update(&md5, m_current.get(), kBlockBytes);
        MD5Final(&md5);
        unsigned char iv[kIvBytes];
        std::memcpy(iv, md5.digest, kIvBytes);
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        // Mixes the clock into the first four bytes, lowest byte first: a time of 0x01020304
        // changes iv[0] by 0x04 and iv[3] by 0x01. Equal blocks written in different seconds thus
        // get different vectors.
        for (int i = 0; i < 4; ++i)
            iv[i] ^= static_cast<unsigned char>(now >> (8 * i));
        // The vector goes to the file after this call and the reader deciphers with it, so Encrypt
        // must leave iv as it was.
        m_cipher->Encrypt(m_current.get(), kBlockBytes, iv);
        if (std::fwrite(iv, 1, kIvBytes, m_file) != kIvBytes ||
            std::fwrite(md5.digest, 1, kDigestBytes, m_file) != kDigestBytes) {
            m_writeFailed = true;
            return 0;
        }
    }
    if (std::fwrite(m_current.get(), 1, kBlockBytes, m_file) != kBlockBytes) {
        m_writeFailed = true;
        return 0;
    }
    return 1;
}

// Loads the next block into m_lookahead. The end of the file is no error: it returns 1 with
// m_atEnd set and a buffer of spaces, and m_lastBlockRealBytes tells how many bytes really came
// from the file. It returns 0 for a missing stream or cipher, a cut enciphered block or a digest
// mismatch.
int BlockFile::ReadBlock()
{
    if (m_file == nullptr)
        return 0;
    // -2 means not measured yet and -1 a size that cannot be found out. Measuring seeks to the end
    // and back, so it is done once, before the first block is read.
    if (m_fileBytesLeft == -2) {
        // How much of the file is left decides which byte strings it can
        // still hold (HasBytes).
        m_fileBytesLeft = -1;
        const long start = std::ftell(m_file);
        m_readStart = start;
        if (start >= 0 && std::fseek(m_file, 0, SEEK_END) == 0) {
            const long end = std::ftell(m_file);
            if (std::fseek(m_file, start, SEEK_SET) == 0 && end >= start)
                m_fileBytesLeft = end - start;
        }
    }
    std::memset(m_lookahead.get(), ' ', kBlockBytes);
    m_lastBlockRealBytes = 0;
    auto consumed = [this](size_t n) {
        if (m_fileBytesLeft > 0)
            m_fileBytesLeft = std::max<int64_t>(0, m_fileBytesLeft - static_cast<int64_t>(n));
    };

    unsigned char iv[kIvBytes];
    unsigned char digest[kDigestBytes];
    if (m_enciphered) {
        const size_t got = std::fread(iv, 1, kIvBytes, m_file);
        consumed(got);
        if (got < kIvBytes) {
            m_atEnd = true;
            return 1;
        }
        const size_t gotDigest = std::fread(digest, 1, kDigestBytes, m_file);
        consumed(gotDigest);
        if (gotDigest < kDigestBytes) {
            // No block follows: the file ends here.
            m_atEnd = true;
            return 1;
        }
    }
    const size_t got = std::fread(m_lookahead.get(), 1, kBlockBytes, m_file);
    consumed(got);
    if (got < kBlockBytes)
        m_atEnd = true;
    if (got < kIvBytes)
        return 1;
    if (!m_enciphered) {
        m_lastBlockRealBytes = static_cast<uint32_t>(got);
        return 1;
    }
    if (m_cipher == nullptr)
        return 0;
    // The writer writes whole blocks, so a shorter one is a cut file.
    // Deciphered with the filler spaces in place of the lost bytes it would
    // pass the digest whenever those bytes happened to be spaces.
    if (got < kBlockBytes)
        return 0;
    m_cipher->Decrypt(m_lookahead.get(), kBlockBytes, iv);
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, m_lookahead.get(), kBlockBytes);
    MD5Final(&md5);
    // A wrong passphrase shows up here as well as damaged data, because the deciphered bytes then
    // do not give the stored digest.
    if (std::memcmp(md5.digest, digest, kDigestBytes) != 0)
        return 0;
    m_lastBlockRealBytes = static_cast<uint32_t>(got);
    return 1;
}

// Returns to where the first ReadBlock began, not to the start of the stream. All read state is
// dropped, and the size is set back to -2 so that the next ReadBlock measures it again.
bool BlockFile::Rewind()
{
    if (m_file == nullptr || m_readStart < 0 || std::fseek(m_file, m_readStart, SEEK_SET) != 0)
        return false;
    std::memset(m_lookahead.get(), ' ', kBlockBytes);
    m_head = m_tail = m_realTail = m_lastBlockRealBytes = 0;
    m_atEnd = false;
    m_readFailed = false;
    m_fileBytesLeft = -2;
    return true;
}

// Moves the unread bytes to the front of the window. With head 10, real tail 60 and tail 100 it
// leaves 0, 50 and 90; a real tail at or before the head becomes 0, since only padding is left.
void BlockFile::Compact()
{
    if (m_head == 0)
        return;
    std::memmove(m_window.get(), m_window.get() + m_head, m_tail - m_head);
    m_realTail = m_realTail > m_head ? m_realTail - m_head : 0;
    m_tail -= m_head;
    m_head = 0;
}

bool BlockFile::LoadNextBlock()
{
    if (ReadBlock() == 0) {
        m_readFailed = true;
        return false;
    }
    // Fill loads only while fewer than count bytes are unread, and its callers ask for at most
    // kBlockBytes. After compacting, a whole block therefore fits in the window of two.
    Compact();
    std::memcpy(m_window.get() + m_tail, m_lookahead.get(), kBlockBytes);
    // Real bytes only continue real bytes: once padding has begun, nothing
    // after it counts as the file's.
    if (m_realTail == m_tail)
        m_realTail += m_lastBlockRealBytes;
    m_tail += kBlockBytes;
    return true;
}

// Makes count unread bytes available in the window. With allowPadding the spaces after the end of
// the file count as well, which lets ReadField look at a full block near the end; without it only
// bytes from the file do, so ReadBytes cannot return filler as data.
bool BlockFile::Fill(uint32_t count, bool allowPadding)
{
    if (m_file == nullptr || m_readFailed)
        return false;
    while (m_tail - m_head < count) {
        if (m_atEnd && !allowPadding)
            break;
        if (!LoadNextBlock())
            return false;
    }
    if (allowPadding)
        return true;
    // The head can lie beyond the last real byte after a field was read from padding; the unsigned
    // subtraction would wrap there.
    const uint32_t real = m_realTail > m_head ? m_realTail - m_head : 0;
    return real >= count;
}

// Reads up to the delimiter and steps over it. The delimiter must lie within the next kBlockBytes
// bytes, and buffer must hold max + 1. From "12\n7\n" the first call gives "12" and moves the head
// by 3, so the next gives "7". On failure the head stays where it was.
int BlockFile::ReadField(char* buffer, char delimiter, uint32_t max)
{
    if (buffer == nullptr || !Fill(kBlockBytes, true))
        return 0;
    const unsigned char* start = m_window.get() + m_head;
    const void* found = std::memchr(start, static_cast<unsigned char>(delimiter), kBlockBytes);
    if (found == nullptr)
        return 0;
    const uint32_t length = static_cast<uint32_t>(static_cast<const unsigned char*>(found) - start);
    if (length > max)
        return 0;
    std::memcpy(buffer, start, length);
    buffer[length] = '\0';
    m_head += length + 1;
    return 1;
}

int BlockFile::ReadLong(int32_t* out, char delimiter)
{
    char field[kNumberFieldMax + 1];
    if (out == nullptr || ReadField(field, delimiter, kNumberFieldMax) == 0)
        return 0;
    bool negative = false;
    uint64_t magnitude = 0;
    // The limit is one above INT32_MAX so that -2147483648 can be read; the next test refuses the
    // same magnitude without a sign.
    if (!ScanNumber(field, &negative, &magnitude, uint64_t{INT32_MAX} + 1))
        return 0;
    if (!negative && magnitude > INT32_MAX)
        return 0;
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
    return 1;
}

// Accepts a sign like the signed reader, so the text -1 yields 4294967295. Anything above
// 4294967295 in magnitude is refused.
int BlockFile::ReadULong(uint32_t* out, char delimiter)
{
    char field[kNumberFieldMax + 1];
    if (out == nullptr || ReadField(field, delimiter, kNumberFieldMax) == 0)
        return 0;
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ScanNumber(field, &negative, &magnitude, UINT32_MAX))
        return 0;
    // As strtoul: a minus sign negates modulo 2^32.
    const uint32_t value = static_cast<uint32_t>(magnitude);
    *out = negative ? 0u - value : value;
    return 1;
}

// Copies in pieces of at most one block, the most that Fill may be asked for. When the file ends
// early it returns 0 with the earlier pieces already copied and consumed.
int BlockFile::ReadBytes(void* buffer, uint32_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const uint32_t chunk = std::min(length, kBlockBytes);
        if (!Fill(chunk, false))
            return 0;
        std::memcpy(out, m_window.get() + m_head, chunk);
        m_head += chunk;
        out += chunk;
        length -= chunk;
    }
    return 1;
}

// Tells whether the file can still supply length bytes, without consuming any, so that a count
// read from the file can be checked before memory is allocated for it.
bool BlockFile::HasBytes(uint64_t length)
{
    if (m_file == nullptr || m_readFailed)
        return false;
    if (m_fileBytesLeft == -2 && !Fill(1, true))
        return false;
    uint64_t available = m_realTail > m_head ? m_realTail - m_head : 0;
    if (available >= length)
        return true;
    // Once the end was met or padding has entered the window, no more real bytes can follow those
    // counted above.
    if (m_atEnd || m_realTail < m_tail)
        return false;
    if (m_fileBytesLeft < 0)
        return true;  // a stream whose size is unknown: ReadBytes still stops at its end
    const uint64_t left = static_cast<uint64_t>(m_fileBytesLeft);
    // Each whole enciphered block gives kBlockBytes of data; its vector and digest do not count,
    // and a cut block at the end adds nothing.
    if (m_enciphered)
        available += left / kEncipheredBlockBytes * kBlockBytes;
    else
        available += left;
    return available >= length;
}

// ---- The store's dump ---------------------------------------------------------

bool VariableHeapStore::WriteDump(BlockFile* file)
{
    if (file == nullptr)
        return true;
    WriteText(*file, kDumpHeader);
    WriteNewLine(*file);

    // The reader relies on this count, so the counting loop and the writing loop below must use
    // the same test.
    int32_t keys = 0;
    for (const auto& record : WalkKeys())
        if (IsDumpableKey(*record))
            ++keys;
    file->WriteLong(keys);
    WriteNewLine(*file);

    const int64_t now = VariableStoreNow();
    const int64_t calendarNow = static_cast<int64_t>(std::time(nullptr));
    for (const auto& record : WalkKeys()) {
        if (!IsDumpableKey(*record))
            continue;
        file->WriteBytes(record->key.GetString(), static_cast<int32_t>(record->key.GetLength()));
        WriteNewLine(*file);
        file->WriteLong(record->timeout);
        WriteNewLine(*file);
        // The last use as calendar time; the 32-bit word keeps its low
        // bits as written.
        file->WriteULong(static_cast<uint32_t>(calendarNow + (record->lastUse - now)));
        WriteNewLine(*file);
        file->WriteLong(static_cast<int32_t>(record->variables.Size()));
        WriteNewLine(*file);
        for (const auto& node : record->variables.Walk()) {
            const Variable* variable = node->variable.get();
            // The variable count written above includes transient variables. A lone type 3 stands
            // in for each, which keeps the count right while its name and value stay out of the
            // file.
            if ((variable->GetFlags() & VAR_TRANSIENT) != 0) {
                WriteText(*file, "3");
                WriteNewLine(*file);
            } else {
                variable->WriteToDump(*file);
            }
        }
    }
    return true;
}

// Reads the file twice: the first pass parses everything and stores nothing, the second stores. A
// damaged or cut dump is thus refused before the store has changed.
bool VariableHeapStore::ReadDump(BlockFile* file)
{
    return file != nullptr && ReadDumpRecords(file, false) && file->Rewind() &&
           ReadDumpRecords(file, true);
}

bool VariableHeapStore::ReadDumpRecords(BlockFile* file, bool keep)
{
    char header[kHeaderFieldMax + 1];
    if (file->ReadField(header, '\n', kHeaderFieldMax) == 0 || std::strcmp(header, kDumpHeader) != 0)
        return false;
    int32_t keyCount = 0;
    if (file->ReadLong(&keyCount, '\n') == 0)
        return false;

    for (int32_t k = 0; k < keyCount; ++k) {
        char key[kKeyFieldMax + 1];
        int32_t timeout = 0;
        uint32_t lastUseCalendar = 0;
        int32_t variableCount = 0;
        if (file->ReadField(key, '\n', kKeyFieldMax) == 0 || file->ReadLong(&timeout, '\n') == 0 ||
            file->ReadULong(&lastUseCalendar, '\n') == 0 || file->ReadLong(&variableCount, '\n') == 0)
            return false;

        // A key already in the store keeps its timeout and gets no created callback, but its
        // variables and last use are still taken from the dump.
        if (keep && FindKey(key) == nullptr) {
            if (KeyRecord* record = AddKey(key))
                record->timeout = timeout;
            if (keyCreatedCallback != nullptr)
                keyCreatedCallback(keyCreatedContext, key, this);
        }
        // The key keeps the idle time it had when it was written (the
        // difference of the 32-bit calendar words). A last use in the
        // future (the clock was set back since) counts as now.
        const int64_t now = VariableStoreNow();
        // The unsigned difference read as signed stays right when the 32-bit clock word wraps. A
        // stored 960 read at 1100 gives -140, so the time between saving and loading counts as
        // idle; a stored 1200 gives 100, which becomes 0 below.
        const int32_t offset = static_cast<int32_t>(lastUseCalendar - static_cast<uint32_t>(std::time(nullptr)));
        const int64_t lastUse = now + std::min<int64_t>(offset, 0);

        for (int32_t v = 0; v < variableCount; ++v) {
            int32_t type = 0;
            if (file->ReadLong(&type, '\n') == 0)
                return false;
            if (type == 3)
                continue;
            char name[kNameFieldMax + 1];
            if ((type != 1 && type != 2) || file->ReadField(name, '\n', kNameFieldMax) == 0)
                return false;
            std::unique_ptr<Variable> variable;
            if (type == 1) {
                variable = std::make_unique<Scalar>(name, key, this);
            } else {
                int32_t lastRow = 0;
                int32_t lastCol = 0;
                if (file->ReadLong(&lastRow, '\n') == 0 || file->ReadLong(&lastCol, '\n') == 0 ||
                    lastRow < 0 || lastCol < 0)
                    return false;
                // Every cell takes at least its length line ("0\n"), so a
                // grid the rest of the file cannot hold is refused before
                // it is made.
                const uint64_t cells = (uint64_t{static_cast<uint32_t>(lastRow)} + 1) *
                                       (uint64_t{static_cast<uint32_t>(lastCol)} + 1);
                // A last row of 2 and a last column of 3 make 12 cells, so at least 24 bytes must
                // remain. The largest possible grid needs 2^63 bytes, which still fits in 64 bits.
                if (!file->HasBytes(cells * 2))
                    return false;
                variable = std::make_unique<Array>(name, key, this, lastRow, lastCol);
            }
            // The value is parsed in the checking pass too, since only that moves the reader to
            // the next variable and finds damage inside values.
            if (!variable->ReadFromDump(*file))
                return false;
            if (!keep)
                continue;
            // Must come before StoreCopy. A handle number from the earlier process could otherwise
            // be taken for a live document or object of this one.
            variable->SetFlags(variable->GetFlags() & ~kHandleFlags);
            StoreCopy(variable.get());
        }
        // Set after the variables, so that anything storing them did to the last use is replaced
        // by the dumped time.
        if (KeyRecord* record = keep ? FindKey(key) : nullptr)
            record->lastUse = lastUse;
    }
    return true;
}

// ---- Save, load, passphrase ---------------------------------------------------

bool SaveVariableDump(VariableStore& store, const std::string& path, const std::string& passphrase)
{
    // RemoveStaleDumpTemporaries knows this name.
    std::string temporary = path + ".tmp.XXXXXX";
    // The dump is built in a temporary file in the target's directory and replaces the target only
    // when complete, so a failed save leaves the previous dump in place.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        LogError("Could not save variable cache to disk");
        return false;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::FILE* stream = ok ? ::fdopen(fd, "wb") : nullptr;
    // Until fdopen succeeds the descriptor is ours to close; afterwards fclose closes it along
    // with the stream.
    if (stream == nullptr) {
        ::close(fd);
        ok = false;
    } else {
        {
            BlockFile file(stream, true, passphrase);
            store.WriteDump(&file);
            // Writes the last, partly filled block. Without it the end of the dump would be lost,
            // and HasFailed must be asked after it to include its result.
            file.FlushBlock();
            ok = !file.HasFailed();
        }
        // Each call stands before "&& ok" so that it runs even after a failure; otherwise the
        // stream could stay open. The order moves the data from the stream buffer to the system
        // and then to the disk before the file is renamed.
        ok = std::fflush(stream) == 0 && ok;
        ok = ::fsync(::fileno(stream)) == 0 && ok;
        ok = std::fclose(stream) == 0 && ok;
    }
    if (ok)
        ok = platform::ReplaceFileDurably(temporary, path) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        LogError("Could not save variable cache to disk");
        return false;
    }
    return true;
}

void RemoveStaleDumpTemporaries(const std::string& path)
{
    // For "/a/dump" the directory is "/a/" and the prefix "dump.tmp.". Keeping the slash makes
    // "/dump" give "/" and not an empty name. This must not run during a save to the same path, as
    // it would delete that save's temporary file.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
    constexpr size_t kUniqueCharacters = 6;  // the XXXXXX of mkstemp
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kUniqueCharacters && name.compare(0, prefix.size(), prefix) == 0)
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

DumpLoadResult LoadVariableDump(VariableStore& store, const std::string& path,
                                const std::string& passphrase)
{
    std::FILE* stream = std::fopen(path.c_str(), "rbe");
    if (stream == nullptr)
        return errno == ENOENT ? DumpLoadResult::Missing : DumpLoadResult::Failed;
    bool ok = false;
    struct stat status {};
    // The writer produces whole enciphered blocks and at least one of them, so an empty file or
    // any other size is refused without deciphering.
    if (::fstat(::fileno(stream), &status) == 0 && status.st_size > 0 &&
        status.st_size % BlockFile::kEncipheredBlockBytes == 0) {
        BlockFile file(stream, true, passphrase);
        ok = store.ReadDump(&file);
    }
    std::fclose(stream);
    return ok ? DumpLoadResult::Loaded : DumpLoadResult::Failed;
}

bool ResolveDumpPassphrase(const std::string& setting, const std::string& secretPath,
                           std::string* passphrase)
{
    if (passphrase == nullptr)
        return false;
    // A configured passphrase wins, and the secret file is then neither read nor created.
    if (!setting.empty()) {
        *passphrase = setting;
        return true;
    }
    auto readSecret = [&](int* error) {
        std::string text;
        if (!ReadSmallFile(secretPath, &text, 128, error))
            return false;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The error is set to EINVAL so that a damaged secret file is not mistaken for a missing
        // one below.
        if (!IsHexSecret(text)) {
            *error = EINVAL;
            return false;
        }
        *passphrase = text;
        return true;
    };
    int error = 0;
    if (readSecret(&error))
        return true;
    // Only a missing file leads to a new secret. Replacing one that exists but cannot be read
    // would make dumps enciphered with it unreadable.
    if (error != ENOENT)
        return false;

    // First use: 32 random bytes as hexadecimal, written to a private
    // temporary file and linked into place, so that two processes starting
    // at once end up with one secret.
    unsigned char random[32];
    if (!platform::FillRandom(random, sizeof random))
        return false;
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char byte : random) {
        // High half first: the byte 0xa7 becomes "a7".
        secret += kHex[byte >> 4];
        secret += kHex[byte & 15];
    }
    std::memset(random, 0, sizeof random);

    std::string temporary = secretPath + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const std::string line = secret + "\n";
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, line.data(), line.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    bool linked = false;
    if (ok) {
        // link fails with EEXIST when the name is taken, where a rename would overwrite the other
        // process's secret. The file is written and synced before it gets its final name, so a
        // reader never finds half a secret there.
        linked = ::link(temporary.c_str(), secretPath.c_str()) == 0;
        if (!linked && errno != EEXIST)
            ok = false;
    }
    ::unlink(temporary.c_str());
    if (!ok)
        return false;
    if (linked) {
        // Makes the new directory entry durable before the secret is used to encipher a dump.
        platform::SyncParentDirectory(secretPath);
        *passphrase = secret;
        return true;
    }
    // Another process made it first: use its secret.
    return readSecret(&error);
}
