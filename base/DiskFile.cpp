/*
 * Reads and writes typed records at given offsets, over a C stream or over a whole file held in
 * memory. The record methods sit in the base class and reach the bytes only through the virtual
 * Seek, Read and Write, so a derived stream that overrides those three inherits the record
 * formats. Seek sets the position and each Read or Write moves it on, which lets a record be
 * written in pieces after one Seek. Scrambling happens inside TDataFile's Read and Write, so the
 * record code works on unscrambled bytes. Memory mode is for reading: Write and Flush fail there,
 * and Close returns the object to file mode.
 */
#include "base/DiskFile.h"

#include <cstring>
#include <new>
#include <vector>

#include <sys/types.h>

#include "base/ByteOrder.h"

// Unscramble rotates by 8 minus this value, so the range keeps both rotations between 1 and 7 and
// both shifts in RotateLeft below 8.
static_assert(kScrambleRotation >= 1 && kScrambleRotation <= 7, "a byte rotation of 1 to 7 bits");

namespace {

constexpr char kPathSeparator = '/';

// Works in place on each byte alone, so the result does not depend on the byte's offset. 0x81
// rotated by 3 is 0x08 | 0x04 = 0x0C; rotating that by the remaining 5 gives 0x80 | 0x01 = 0x81
// again.
void RotateLeft(uint32_t count, void* buffer, unsigned bits)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>((p[i] << bits) | (p[i] >> (8 - bits)));
}

// A buffer for count bytes, or null when it cannot be had.
std::unique_ptr<char[]> Allocate(uint32_t count)
{
    // The nothrow form turns an oversized count into a null that callers report as a failure
    // status, not an exception. The bytes are not initialised.
    return std::unique_ptr<char[]>(new (std::nothrow) char[count > 0 ? count : 1]);
}

}  // namespace

// ---- TDiskFile: the base stream does nothing --------------------------------

int16_t TDiskFile::Seek(uint32_t, uint32_t) { return kDiskFileOk; }
int16_t TDiskFile::Read(uint32_t, void*) { return kDiskFileOk; }
int16_t TDiskFile::Write(uint32_t, const void*) { return kDiskFileOk; }
void TDiskFile::Scramble(uint32_t, void*) {}
void TDiskFile::Unscramble(uint32_t, void*) {}
int16_t TDiskFile::Open(const CText*, int) { return kDiskFileOk; }
int16_t TDiskFile::Flush() { return kDiskFileOk; }
int16_t TDiskFile::Close() { return kDiskFileOk; }
int16_t TDiskFile::Remove(const CText*) { return kDiskFileOk; }
uint32_t TDiskFile::GetTimeStamp(const CText*) { return 0; }
uint32_t TDiskFile::GetSize() { return 0; }

// ---- TDiskFile: typed records ------------------------------------------------

int16_t TDiskFile::SeekAndRead(uint32_t reserved, uint32_t offset, uint32_t count, void* buffer)
{
    int16_t status = Seek(reserved, offset);
    return status != kDiskFileOk ? status : Read(count, buffer);
}

int16_t TDiskFile::SeekAndWrite(uint32_t reserved, uint32_t offset, uint32_t count, const void* buffer)
{
    int16_t status = Seek(reserved, offset);
    return status != kDiskFileOk ? status : Write(count, buffer);
}

// Needs a temporary buffer of count bytes besides the storage of data itself.
int16_t TDiskFile::ReadData(uint32_t reserved, uint32_t offset, uint32_t count, CData* data)
{
    if (data == nullptr)
        return kDiskFileFailure;
    // Read aside first, so that a failed read leaves the data as it was.
    std::unique_ptr<char[]> bytes = Allocate(count);
    if (!bytes)
        return kDiskFileFailure;
    int16_t status = SeekAndRead(reserved, offset, count, bytes.get());
    if (status != kDiskFileOk)
        return status;
    return data->AssignBytes(bytes.get(), count, count) ? kDiskFileOk : kDiskFileFailure;
}

// The third size argument is ignored: four bytes are read whatever it says. The bytes 00 00 01 02
// give 258, and a failed read leaves value as it was.
int16_t TDiskFile::ReadLong(uint32_t reserved, uint32_t offset, uint32_t, uint32_t* value)
{
    if (value == nullptr)
        return kDiskFileFailure;
    unsigned char bytes[4];
    int16_t status = SeekAndRead(reserved, offset, 4, bytes);
    if (status == kDiskFileOk)
        *value = GetBigEndian(bytes);
    return status;
}

int16_t TDiskFile::ReadText(uint32_t reserved, uint32_t offset, uint32_t count, CText* text)
{
    if (text == nullptr)
        return kDiskFileFailure;
    text->Empty();
    CData bytes;
    int16_t status = ReadData(reserved, offset, count, &bytes);
    if (status != kDiskFileOk)
        return status;
    uint32_t n = bytes.GetLength();
    // One NUL at most is dropped: 'a' 'b' NUL gives two characters, while 'a' NUL NUL still passes
    // on two bytes, the second a NUL.
    if (n > 0 && bytes.CharAtConst(n - 1) == '\0')
        --n;
    if (n > 0 && !text->AssignBytes(bytes.GetBuffer(), n))
        return kDiskFileFailure;
    return kDiskFileOk;
}

// Works in two phases: the whole record is parsed into texts owned here, and only then is the
// array touched. The seven bytes 00 00 00 02 'a' 00 00 give "a" and an empty text. Bytes left
// after the last text are ignored.
int16_t TDiskFile::ReadTextArray(uint32_t reserved, uint32_t offset, uint32_t count, CTextArray* array)
{
    if (array == nullptr)
        return kDiskFileFailure;
    CData record;
    int16_t status = ReadData(reserved, offset, count, &record);
    if (status != kDiskFileOk)
        return status;

    // The record's own count is not trusted: every text must lie, with its
    // NUL, inside the bytes that were read.
    const char* bytes = record.GetBuffer();
    const uint32_t size = record.GetLength();
    if (size < 4)
        return kDiskFileFailure;
    const uint32_t n = GetBigEndian(reinterpret_cast<const unsigned char*>(bytes));
    // Bounding n here also bounds the reserve below. In a 20-byte record a count of 17 is refused
    // before anything is allocated for it. The subtraction cannot wrap, since size is at least 4.
    if (n > size - 4)  // each text takes at least its NUL
        return kDiskFileFailure;
    std::vector<std::unique_ptr<CText>> texts;
    texts.reserve(n);
    uint32_t pos = 4;
    for (uint32_t i = 0; i < n; ++i) {
        // pos never passes size, because each NUL found lies before it. When the bytes run out
        // early, pos equals size, the search covers zero bytes and the record fails.
        const void* nul = std::memchr(bytes + pos, '\0', size - pos);
        if (nul == nullptr)
            return kDiskFileFailure;
        uint32_t length = static_cast<uint32_t>(static_cast<const char*>(nul) - (bytes + pos));
        auto text = std::make_unique<CText>();
        if (length > 0 && !text->AssignBytes(bytes + pos, length))
            return kDiskFileFailure;
        texts.push_back(std::move(text));
        pos += length + 1;
    }

    const uint32_t before = array->GetCount();
    for (auto& text : texts) {
        // Ownership moves one text at a time. On failure this text and the later ones still belong
        // to texts and are freed with it, but the earlier ones were released to the array, so they
        // are deleted by hand until the old count is back.
        if (array->AppendObject(text.get()) < 0) {
            while (array->GetCount() > before) {
                delete array->GetObjectAt(array->GetCount() - 1);
                array->RemoveObjectAt(array->GetCount() - 1);
            }
            return kDiskFileFailure;
        }
        text.release();  // the array's filler now deletes it
    }
    return kDiskFileOk;
}

// length is set before the write is tried, so it counts as bytes written only when the status is
// success. WriteLong and WriteText do the same.
int16_t TDiskFile::WriteData(uint32_t reserved, uint32_t offset, uint32_t* length, const CData* data)
{
    if (data == nullptr)
        return kDiskFileFailure;
    if (length != nullptr)
        *length = data->GetLength();
    return SeekAndWrite(reserved, offset, data->GetLength(), data->GetBuffer());
}

int16_t TDiskFile::WriteLong(uint32_t reserved, uint32_t offset, uint32_t* length, const uint32_t* value)
{
    if (value == nullptr)
        return kDiskFileFailure;
    unsigned char bytes[4];
    PutBigEndian(*value, bytes);
    if (length != nullptr)
        *length = 4;
    return SeekAndWrite(reserved, offset, 4, bytes);
}

int16_t TDiskFile::WriteText(uint32_t reserved, uint32_t offset, uint32_t* length, const CText* text,
                             bool withNul)
{
    if (text == nullptr)
        return kDiskFileFailure;
    // With withNul set, "abc" is written as 4 bytes; the last is the terminator that already
    // follows the characters in GetString's result.
    uint32_t n = text->GetCharCount() + (withNul ? 1 : 0);
    if (length != nullptr)
        *length = n;
    // A text without buffer still has its "" to write.
    return SeekAndWrite(reserved, offset, n, text->GetString());
}

// Writes the layout ReadTextArray parses: {"ab", ""} takes 4 + 3 + 1 = 8 bytes. It seeks once, and
// the pieces follow each other through the stream's own position.
int16_t TDiskFile::WriteTextArray(uint32_t reserved, uint32_t offset, uint32_t* length,
                                  const CTextArray* array)
{
    if (array == nullptr)
        return kDiskFileFailure;
    int16_t status = Seek(reserved, offset);
    if (status != kDiskFileOk)
        return status;
    unsigned char count[4];
    PutBigEndian(array->GetCount(), count);
    uint32_t written = 4;
    if (length != nullptr)
        *length = written;
    status = Write(4, count);
    for (uint32_t i = 0; status == kDiskFileOk && i < array->GetCount(); ++i) {
        const CText* text = array->GetObjectAt(i);
        // A null element is written as a lone NUL, so the number of texts still matches the count
        // already written; it reads back as an empty text.
        const char* s = text != nullptr ? text->GetString() : "";
        uint32_t n = (text != nullptr ? text->GetCharCount() : 0) + 1;
        status = Write(n, s);
        if (status == kDiskFileOk) {
            written += n;
            if (length != nullptr)
                *length = written;
        }
    }
    return status;
}

// ---- TDataFile ---------------------------------------------------------------

TDataFile::TDataFile(std::FILE* stream) : m_stream(stream) {}

// size must not exceed what buffer holds, since Seek and Read check against it alone.
TDataFile::TDataFile(std::unique_ptr<char[]> buffer, uint32_t size)
    : m_inMemory(true), m_memory(std::move(buffer)), m_size(size)
{
}

std::unique_ptr<TDataFile> TDataFile::TDataFileOnBuffer(std::unique_ptr<char[]> buffer, uint32_t size)
{
    return std::make_unique<TDataFile>(std::move(buffer), size);
}

TDataFile::~TDataFile()
{
    if (m_stream != nullptr && m_ownsStream)
        std::fclose(m_stream);
}

// An object in memory mode must be closed before it can be opened again. In file mode the new file
// is opened first and the old stream given up afterwards, so a failed Open keeps the current
// stream.
int16_t TDataFile::Open(const CText* name, int mode)
{
    if (m_inMemory || name == nullptr || name->IsEmpty())
        return kDiskFileFailure;
    const char* path = name->GetString();

    if (mode == kOpenInMemory) {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr)
            return kDiskFileFailure;
        // An empty file, a failed seek and a file too large all become size 0, which leaves got at
        // 0 and ends in failure below.
        off_t end = ::fseeko(file, 0, SEEK_END) == 0 ? ::ftello(file) : 0;
        // size + 1 bytes must fit the 32-bit size.
        uint32_t size = (end > 0 && end < static_cast<off_t>(UINT32_MAX)) ? static_cast<uint32_t>(end) : 0;
        std::unique_ptr<char[]> memory = size > 0 ? Allocate(size + 1) : nullptr;
        size_t got = 0;
        if (memory && ::fseeko(file, 0, SEEK_SET) == 0)
            got = std::fread(memory.get(), 1, size, file);
        std::fclose(file);
        if (got == 0) {
            m_size = 0;
            return kDiskFileFailure;
        }
        memory[got] = '\0';
        if (m_stream != nullptr && m_ownsStream)
            std::fclose(m_stream);
        m_stream = nullptr;
        m_ownsStream = false;
        m_memory = std::move(memory);
        // The size is what was actually read, without the extra NUL stored after it.
        m_size = static_cast<uint32_t>(got);
        m_position = 0;
        m_inMemory = true;
        return kDiskFileOk;
    }

    const char* how;
    switch (mode) {
    case kOpenWrite: how = "wb"; break;
    case kOpenAppend: how = "ab"; break;
    case kOpenUpdate: how = "r+b"; break;
    case kOpenAppendRead: how = "a+b"; break;
    // "w+b" empties an existing file, so an unlisted mode discards its contents.
    default: how = "w+b"; break;
    }
    std::FILE* file = std::fopen(path, how);
    if (file == nullptr)
        return kDiskFileFailure;
    if (m_stream != nullptr && m_ownsStream)
        std::fclose(m_stream);
    m_stream = file;
    m_ownsStream = true;
    return kDiskFileOk;
}

int16_t TDataFile::Seek(uint32_t, uint32_t offset)
{
    if (m_inMemory) {
        // With a size of 10, offsets 0 to 9 are accepted. The end itself is refused, so even a
        // zero-byte SeekAndRead there fails.
        if (offset >= m_size)
            return kDiskFileFailure;
        m_position = offset;
        return kDiskFileOk;
    }
    if (m_stream == nullptr)
        return kDiskFileFailure;
    // C requires a positioning call when an update stream turns from reading to writing; seeking
    // before each record provides it. In the append modes writes go to the end whatever the
    // offset.
    return ::fseeko(m_stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? kDiskFileOk : kDiskFileFailure;
}

int16_t TDataFile::Read(uint32_t count, void* buffer)
{
    if (buffer == nullptr)
        return kDiskFileFailure;
    if (m_inMemory) {
        // m_position never exceeds m_size, so the subtraction cannot wrap, whereas adding count to
        // the position could. A refused read copies nothing and keeps the position.
        if (count > m_size - m_position)
            return kDiskFileFailure;
        std::memcpy(buffer, m_memory.get() + m_position, count);
        m_position += count;
    } else {
        if (m_stream == nullptr)
            return kDiskFileFailure;
        // A short read is a failure: the caller asked for count bytes.
        if (std::fread(buffer, 1, count, m_stream) != count || std::ferror(m_stream))
            return kDiskFileFailure;
    }
    // Only the caller's copy is unscrambled. The bytes in m_memory stay scrambled, so the same
    // range can be read again.
    if (m_scramble)
        Unscramble(count, buffer);
    return kDiskFileOk;
}

int16_t TDataFile::Write(uint32_t count, const void* buffer)
{
    if (m_inMemory || buffer == nullptr || m_stream == nullptr)
        return kDiskFileFailure;
    const void* bytes = buffer;
    std::unique_ptr<char[]> scrambled;
    if (m_scramble && count > 0) {
        // Scrambled aside, so the caller's bytes are never touched.
        scrambled = Allocate(count);
        if (!scrambled)
            return kDiskFileFailure;
        std::memcpy(scrambled.get(), buffer, count);
        Scramble(count, scrambled.get());
        bytes = scrambled.get();
    }
    // The error indicator stays set once raised, so later calls fail too. Success may only mean
    // the bytes are buffered; a disk error can still surface in Flush or Close.
    if (std::fwrite(bytes, 1, count, m_stream) != count || std::ferror(m_stream))
        return kDiskFileFailure;
    return kDiskFileOk;
}

void TDataFile::Scramble(uint32_t count, void* buffer)
{
    RotateLeft(count, buffer, kScrambleRotation);
}

void TDataFile::Unscramble(uint32_t count, void* buffer)
{
    RotateLeft(count, buffer, 8 - kScrambleRotation);
}

int16_t TDataFile::Flush()
{
    if (m_inMemory || m_stream == nullptr)
        return kDiskFileFailure;
    return std::fflush(m_stream) == 0 ? kDiskFileOk : kDiskFileFailure;
}

int16_t TDataFile::Close()
{
    if (m_inMemory) {
        m_memory.reset();
        m_inMemory = false;
        m_size = 0;
        m_position = 0;
        return kDiskFileOk;
    }
    if (m_stream == nullptr)
        return kDiskFileOk;
    // The stream is gone even when fclose fails, so the pointer is dropped before the result is
    // looked at.
    int rc = std::fclose(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
    return rc == 0 ? kDiskFileOk : kDiskFileFailure;
}

int16_t TDataFile::Remove(const CText* name)
{
    if (name == nullptr || name->IsEmpty())
        return kDiskFileFailure;
    return std::remove(name->GetString()) == 0 ? kDiskFileOk : kDiskFileFailure;
}

uint32_t TDataFile::GetTimeStamp(const CText*)
{
    return 0;
}

uint32_t TDataFile::GetSize()
{
    if (m_inMemory)
        return m_size;
    // This moves the stream's position, so a caller must seek before its next sequential Read.
    if (m_stream == nullptr || ::fseeko(m_stream, 0, SEEK_END) != 0)
        return 0;
    off_t end = ::ftello(m_stream);
    return end > 0 && end <= static_cast<off_t>(UINT32_MAX) ? static_cast<uint32_t>(end) : 0;
}

// ---- Paths -------------------------------------------------------------------

void NormalizePathSeparators(CText& path)
{
    const char* s = path.GetString();
    uint32_t n = path.GetCharCount();
    uint32_t skip = 0;
    while (skip < n && (s[skip] == '/' || s[skip] == '\\'))
        ++skip;
    // Builds the result in a separate string, since s points into the text about to be reassigned.
    // "\/dir\file" becomes "dir/file"; doubled separators further in are kept, as "a\\b" becomes
    // "a//b".
    std::string normalised(s + skip, n - skip);
    for (char& c : normalised)
        if (c == '\\')
            c = kPathSeparator;
    path.AssignBytes(normalised.data(), static_cast<uint32_t>(normalised.size()));
}
