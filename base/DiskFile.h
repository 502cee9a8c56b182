// File streams: TDiskFile, positioned reads and writes of raw bytes with
// typed records on top (32-bit big-endian integers, texts, counted lists of
// texts), and TDataFile, its implementation over a standard I/O file or over
// the whole file held in memory.
//
// Statuses are 16-bit: 0 success, -1 (0xFFFF) failure. The first argument of
// the positioned operations is a reserved word (callers pass a four-character
// tag naming the data); streams address data by offset alone and ignore it.
//
// A stream may scramble its bytes: with scramble set, the bytes on disk are
// the caller's bytes rotated left by kScrambleRotation bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/Arrays.h"
#include "base/Text.h"

// The rotation of the scramble transform, in bits: one value for every
// scrambled stream, since files written with it must read back.
constexpr unsigned kScrambleRotation = 3;

constexpr int16_t kDiskFileOk = 0;
constexpr int16_t kDiskFileFailure = -1;

class TDiskFile {
public:
    TDiskFile() = default;
    TDiskFile(const TDiskFile&) = delete;
    TDiskFile& operator=(const TDiskFile&) = delete;

    virtual int16_t Seek(uint32_t reserved, uint32_t offset);
    virtual int16_t Read(uint32_t count, void* buffer);
    virtual int16_t Write(uint32_t count, const void* buffer);
    virtual void Scramble(uint32_t count, void* buffer);
    virtual void Unscramble(uint32_t count, void* buffer);
    virtual ~TDiskFile() = default;
    virtual int16_t Open(const CText* name, int mode);
    virtual int16_t Flush();
    virtual int16_t Close();
    virtual int16_t Remove(const CText* name);
    virtual uint32_t GetTimeStamp(const CText* name);
    virtual uint32_t GetSize();

    // Typed records, built on Seek, Read and Write.
    // count bytes at offset; one final NUL is dropped. The text is emptied
    // first and stays empty on failure.
    virtual int16_t ReadText(uint32_t reserved, uint32_t offset, uint32_t count, CText* text);
    // A record of count bytes: a big-endian count n, then n NUL-terminated
    // texts, each appended to array as a new CText. A record whose count or
    // texts do not fit in its bytes fails and appends nothing.
    virtual int16_t ReadTextArray(uint32_t reserved, uint32_t offset, uint32_t count,
                                  CTextArray* array);
    virtual int16_t ReadLong(uint32_t reserved, uint32_t offset, uint32_t ignored,
                             uint32_t* value);
    // On success data holds exactly the count bytes read.
    virtual int16_t ReadData(uint32_t reserved, uint32_t offset, uint32_t count, CData* data);
    virtual int16_t SeekAndRead(uint32_t reserved, uint32_t offset, uint32_t count,
                                void* buffer);
    // The text's characters, and its NUL when withNul is set; length gets
    // the bytes written.
    virtual int16_t WriteText(uint32_t reserved, uint32_t offset, uint32_t* length,
                              const CText* text, bool withNul);
    virtual int16_t WriteTextArray(uint32_t reserved, uint32_t offset, uint32_t* length,
                                   const CTextArray* array);
    virtual int16_t WriteLong(uint32_t reserved, uint32_t offset, uint32_t* length,
                              const uint32_t* value);
    virtual int16_t WriteData(uint32_t reserved, uint32_t offset, uint32_t* length,
                              const CData* data);
    virtual int16_t SeekAndWrite(uint32_t reserved, uint32_t offset, uint32_t count,
                                 const void* buffer);

    void SetScramble(bool on) { m_scramble = on; }
    bool GetScramble() const { return m_scramble; }

protected:
    bool m_scramble = false;
};

// Open modes of TDataFile::Open.
enum : int {
    kOpenInMemory = 1,   // the whole file read into memory ("rb")
    kOpenWrite = 2,      // "wb"
    kOpenAppend = 3,     // "ab"
    kOpenUpdate = 4,     // "r+b"
    kOpenReadWrite = 5,  // "w+b"; also any mode not listed
    kOpenAppendRead = 6, // "a+b"
};

class TDataFile : public TDiskFile {
public:
    // File mode over an open stream, or none yet. A stream given here stays
    // the caller's: the destructor leaves it open (Close closes it).
    explicit TDataFile(std::FILE* stream = nullptr);
    // Memory mode over the bytes of buffer at position 0; the object owns
    // the buffer (Close frees it).
    TDataFile(std::unique_ptr<char[]> buffer, uint32_t size);
    static std::unique_ptr<TDataFile> TDataFileOnBuffer(std::unique_ptr<char[]> buffer, uint32_t size);
    // Frees the memory copy and closes a stream that Open opened.
    ~TDataFile() override;

    int16_t Seek(uint32_t reserved, uint32_t offset) override;
    int16_t Read(uint32_t count, void* buffer) override;
    int16_t Write(uint32_t count, const void* buffer) override;
    void Scramble(uint32_t count, void* buffer) override;
    void Unscramble(uint32_t count, void* buffer) override;
    int16_t Open(const CText* name, int mode) override;
    int16_t Flush() override;
    int16_t Close() override;
    int16_t Remove(const CText* name) override;
    uint32_t GetTimeStamp(const CText* name) override;
    // Memory mode: the size; file mode: the end position (the stream is left
    // there), 0 when it cannot be found.
    uint32_t GetSize() override;

    bool IsInMemory() const { return m_inMemory; }

private:
    std::FILE* m_stream = nullptr;
    bool m_inMemory = false;
    std::unique_ptr<char[]> m_memory;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    bool m_ownsStream = false;
};

// Removes every leading "/" and "\" and turns every remaining "\" into "/".
void NormalizePathSeparators(CText& path);
