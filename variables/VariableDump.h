// The variable dump file: the expiring store written at shutdown and read
// back at start, so that users' variables survive a restart.
//
// BlockFile carries a text-and-bytes record stream in fixed 2000-byte
// blocks. Enciphered (the server's form), each block goes to disk as
//   8 bytes  initialisation vector (in the clear)
//   16 bytes MD5 digest of the 2000 plain bytes
//   2000     the block, Blowfish-CBC with the 5-byte key of the passphrase
// and plain blocks are the 2000 bytes alone. The last block is padded with
// spaces. Text fields end with a line feed; numbers are decimal ASCII;
// byte strings are raw, their length written before them.
//
// A dump is used whole or not at all: ReadDump reads the stream through
// once without storing anything and stores it only on a second reading
// when every record read, so a damaged file changes nothing in the store.
//
// Reading never trusts what the file says: a field must fit in the window,
// numbers must fit their 32-bit word, and a byte string must lie within the
// blocks the file really holds, so a damaged or hostile file fails cleanly
// instead of reading spaces for ever. Once a block fails its digest, every
// later read fails.
//
// SaveVariableDump / LoadVariableDump wrap one write or read of one dump
// file; ResolveDumpPassphrase picks the passphrase (the setting, or a
// random per-installation secret kept in a 0600 file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class VariableStore;
class CBlowfishCBC;

class BlockFile {
public:
    static constexpr uint32_t kBlockBytes = 2000;
    static constexpr uint32_t kIvBytes = 8;
    static constexpr uint32_t kDigestBytes = 16;
    static constexpr uint32_t kEncipheredBlockBytes = kIvBytes + kDigestBytes + kBlockBytes;
    // Longest text ReadLong / ReadULong accept.
    static constexpr uint32_t kNumberFieldMax = 12;

    // file: opened for binary reading or writing by the caller, who also
    // closes it; null makes every operation answer 0. An enciphered file
    // needs a non-empty passphrase: without one every block write and read
    // fails (there is no built-in key).
    BlockFile(std::FILE* file, bool enciphered, std::string passphrase = std::string());
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // ---- Writing (each answers 0 or 1) ----
    // Appends; each full block is written at once. A length below 1 writes
    // nothing and answers 1.
    int WriteBytes(const void* bytes, int32_t length);
    // "%ld" / "%lu" of the 32-bit value.
    int WriteLong(int32_t value);
    int WriteULong(uint32_t value);
    // Writes the current block (whole, space-padded) and starts a fresh one.
    // Called once after WriteDump for the last block.
    int FlushBlock();
    int WriteBlock();

    // ---- Reading (each answers 0 or 1) ----
    // Loads the next block of the file into the look-ahead.
    int ReadBlock();
    // The bytes up to the next delimiter, searched within the next 2000
    // bytes of the stream; 0 (nothing consumed) when there is none or the
    // field is longer than max. buffer needs max + 1 bytes; the field is
    // copied and terminated, field and delimiter consumed.
    int ReadField(char* buffer, char delimiter, uint32_t max);
    // A field of at most 12 characters scanned as "%ld" / "%lu" scan it
    // (leading white space, an optional sign, at least one digit, the rest
    // ignored) into a 32-bit word; 0 when it does not read or the number
    // does not fit the word. The field is consumed once it was read.
    int ReadLong(int32_t* out, char delimiter);
    int ReadULong(uint32_t* out, char delimiter);
    // Copies length bytes of the stream, crossing blocks; 0 when the file
    // ends before them (nothing useful is copied then).
    int ReadBytes(void* buffer, uint32_t length);
    // Back to where reading started, with the reading state as new; false
    // when the file cannot seek there.
    bool Rewind();
    // Whether length more stream bytes lie in the file's remaining blocks
    // (a reader checks this before it allocates room for a byte string).
    bool HasBytes(uint64_t length);

    // Whether any write failed so far (a save checks this before it keeps
    // the file).
    bool HasFailed() const { return m_writeFailed; }
    bool IsEnciphered() const { return m_enciphered; }

private:
    // Makes at least `count` unread stream bytes available in the window,
    // loading blocks; blocks past the end of the file count only when
    // allowPadding is set (they read as spaces).
    bool Fill(uint32_t count, bool allowPadding);
    bool LoadNextBlock();
    void Compact();

    std::FILE* m_file;
    bool m_enciphered;
    // Built from the passphrase by the constructor; null for a plain file
    // or without a passphrase.
    std::unique_ptr<CBlowfishCBC> m_cipher;

    // Writing: the block being filled and the bytes used in it.
    std::unique_ptr<unsigned char[]> m_current;
    uint32_t m_position = 0;
    bool m_writeFailed = false;

    // Reading: each block is read into the look-ahead and appended to the
    // window; the unread stream is m_window[m_head .. m_tail).
    std::unique_ptr<unsigned char[]> m_lookahead;
    std::unique_ptr<unsigned char[]> m_window;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    // End of the window's bytes that came from blocks the file really
    // holds; the bytes after it are padding past the end of the file.
    uint32_t m_realTail = 0;
    uint32_t m_lastBlockRealBytes = 0;  // set by ReadBlock
    bool m_atEnd = false;       // a block read met the end of the file
    bool m_readFailed = false;  // a block failed its digest (sticky)
    int64_t m_fileBytesLeft = -2;  // -2: not looked at yet, -1: unknown
    long m_readStart = -1;         // file offset of the first block read; -1: unknown
};

// What LoadVariableDump found.
enum class DumpLoadResult {
    Loaded,   // the store read the whole stream
    Missing,  // no dump file: nothing to load
    Failed,   // unreadable or damaged; the store is as it was
};

// Writes the store to path through a temporary file in the same directory
// (mode 0600), checking every write, and renames it into place. On any
// failure the previous dump stays, the temporary file is removed and an
// ERROR line is logged; false.
bool SaveVariableDump(VariableStore& store, const std::string& path, const std::string& passphrase);

// Removes the temporary files that a save of path left behind when the
// process was killed while writing (path + ".tmp." + six characters, in
// path's directory); called at start, before any save can be under way.
void RemoveStaleDumpTemporaries(const std::string& path);

// Reads path into the store (enciphered blocks). A file whose length is no
// whole number of blocks is damaged and read no further.
DumpLoadResult LoadVariableDump(VariableStore& store, const std::string& path,
                                const std::string& passphrase);

// The dump passphrase: the setting when it is not empty; otherwise the
// per-installation secret kept in secretPath (64 hexadecimal digits of 32
// random bytes), created with mode 0600 on first use. False (passphrase
// untouched) when the secret cannot be read or made.
bool ResolveDumpPassphrase(const std::string& setting, const std::string& secretPath,
                           std::string* passphrase);
