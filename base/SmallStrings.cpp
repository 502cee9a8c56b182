/*
 * Keeps texts in two kinds of buffer and carries one kind over a byte stream. Strings points
 * m_buffer at its inline array or at a heap block, and Free restores the empty inline state before
 * a new text goes in. TIString may own its buffer, borrow it or have none; m_owns decides whether
 * Release deletes it and whether Append may replace it. Where the source may lie inside the old
 * buffer, the new block is filled before the old one is deleted. WriteTo and ReadFrom send a
 * length and then the bytes, allowing for short transfers.
 */
#include "base/SmallStrings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/CaseFold.h"

// ---------------------------------------------------------------- Strings

Strings::Strings() : m_buffer(m_inline)
{
    m_inline[0] = '\0';
}

// AssignText compares s with m_buffer and frees the old block, so the default constructor has to
// set up the empty state first.
Strings::Strings(const char* s) : Strings()
{
    AssignText(s);
}

Strings::Strings(const Strings& other) : Strings()
{
    Assign(other);
}

Strings& Strings::operator=(const Strings& other)
{
    Assign(other);
    return *this;
}

Strings& Strings::operator=(const char* s)
{
    AssignText(s);
    return *this;
}

Strings::~Strings()
{
    Free();
}

void Strings::Free()
{
    if (m_ownsHeap)
        delete[] m_buffer;
    m_buffer = m_inline;
    m_inline[0] = '\0';
    m_capacity = 0;
    m_length = 0;
    m_ownsHeap = 0;
}

void Strings::AssignText(const char* s)
{
    if (s == m_buffer)
        return;
    const uint32_t n = s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0;
    // 40 characters need 41 bytes with the NUL and stay inline; 41 characters need 42 and go to
    // the heap.
    if (n + 1 <= kInlineSize) {
        // s may lie inside the heap block about to be freed: keep its bytes.
        char copy[kInlineSize];
        if (n > 0)
            std::memcpy(copy, s, n);
        Free();
        if (n == 0)
            return;
        std::memcpy(m_inline, copy, n);
        m_inline[n] = '\0';
        m_capacity = kInlineSize;
        m_length = n;
        return;
    }
    // The new block is filled before the old one goes, for the same reason.
    char* block = new char[n + 1];
    std::memcpy(block, s, n + 1);
    Free();
    m_buffer = block;
    m_capacity = n + 1;
    m_length = n;
    m_ownsHeap = 1;
}

// Copies the text and its capacity but not the case setting, so a Strings copied from a CIStrings
// still compares exactly.
void Strings::Assign(const Strings& other)
{
    if (&other == this)
        return;
    // The source is another object with its own buffer, so freeing first cannot harm it. If the
    // allocation below throws, this object is left empty but valid.
    Free();
    if (other.m_length == 0)
        return;
    if (other.m_capacity <= kInlineSize) {
        m_capacity = kInlineSize;
    } else {
        m_buffer = new char[other.m_capacity];
        m_capacity = other.m_capacity;
        m_ownsHeap = 1;
    }
    std::memcpy(m_buffer, other.m_buffer, other.m_length + 1);
    m_length = other.m_length;
}

int Strings::Compare(const char* s) const
{
    if (s == m_buffer)
        return 0;
    if (m_buffer == nullptr)
        return s == nullptr ? 0 : -1;
    if (s == nullptr)
        return 1;
    // Compared as unsigned bytes, so that bytes from 0x80 up sort after ASCII whether or not plain
    // char is signed.
    const auto* a = reinterpret_cast<const unsigned char*>(m_buffer);
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    for (;; ++a, ++b) {
        unsigned ca = m_caseSensitive == 0 ? FoldAsciiLower(*a) : *a;
        unsigned cb = m_caseSensitive == 0 ? FoldAsciiLower(*b) : *b;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

// ------------------------------------------------------------ byte numbers

namespace {

// Streams may move fewer bytes than asked; keep going until they move none.
uint32_t ReadFully(TByteStream& stream, void* buffer, uint32_t count)
{
    auto* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = stream.ReadBytes(p + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

uint32_t WriteFully(TByteStream& stream, const void* buffer, uint32_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = stream.WriteBytes(p + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

bool WriteUInt32(TByteStream& stream, uint32_t value)
{
    // Shifts rather than a memory copy fix the byte order on every machine: 0x01020304 goes out as
    // 04 03 02 01.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return WriteFully(stream, bytes, 4) == 4;
}

bool ReadUInt32(TByteStream& stream, uint32_t& out)
{
    unsigned char bytes[4];
    if (ReadFully(stream, bytes, 4) != 4)
        return false;
    // Each byte is widened before its shift; left as a promoted int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

// --------------------------------------------------------------- TIString

TIString::TIString() = default;

TIString::TIString(const char* s, uint32_t minimum, bool copy)
{
    const uint32_t n = s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0;
    const uint32_t size = minimum > n + 1 ? minimum : n + 1;
    // A borrowed buffer's capacity is whatever minimum claims, so minimum must not exceed the real
    // size. Clear and Append write into s, so a caller who uses them must lend writable memory.
    if (!copy) {
        m_owns = 0;
        m_buffer = const_cast<char*>(s);
        m_capacity = s != nullptr ? size : 0;
        m_length = n;
        return;
    }
    // An empty text with no minimum allocates nothing, so GetString gives null here rather than
    // "".
    if (n == 0 && minimum == 0)
        return;
    m_buffer = new char[size];
    if (n > 0)
        std::memcpy(m_buffer, s, n);
    m_buffer[n] = '\0';
    m_capacity = size;
    m_length = n;
}

// The copy owns its buffer even when other only borrows, and other's spare capacity is not carried
// over.
TIString::TIString(const TIString& other) : TIString(other.m_buffer, 0, true) {}

TIString::TIString(TIString&& other) noexcept
    : m_capacity(other.m_capacity), m_owns(other.m_owns), m_length(other.m_length),
      m_buffer(other.m_buffer)
{
    other.m_buffer = nullptr;
    other.m_capacity = 0;
    other.m_length = 0;
    // Owning a null buffer is the normal empty state: deleting it does nothing, and a later Append
    // can still allocate.
    other.m_owns = 1;
}

TIString& TIString::operator=(const TIString& other)
{
    if (&other != this) {
        // Copying into a temporary first means that an allocation that throws leaves this text as
        // it was.
        TIString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TIString& TIString::operator=(TIString&& other) noexcept
{
    if (&other != this) {
        // Release leaves this object empty and owning, and the swaps hand that state to other.
        Release();
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_owns, other.m_owns);
        std::swap(m_length, other.m_length);
        std::swap(m_buffer, other.m_buffer);
    }
    return *this;
}

TIString::~TIString()
{
    Release();
}

void TIString::Release()
{
    if (m_owns)
        delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_owns = 1;
}

void TIString::TakeCopy(const char* s, uint32_t n)
{
    char* block = new char[n + 1];
    if (n > 0)
        std::memcpy(block, s, n);
    block[n] = '\0';
    Release();
    m_buffer = block;
    m_capacity = n + 1;
    m_length = n;
}

void TIString::Clear()
{
    if (m_buffer != nullptr && m_capacity > 0)
        m_buffer[0] = '\0';
    m_length = 0;
}

void TIString::Assign(const char* s)
{
    // Clearing first would cut a text assigned to itself to nothing.
    if (s != nullptr && s == m_buffer)
        return;
    // Clear keeps the buffer and overwrites only its first byte, so s may also point further
    // inside this text. If a borrowed buffer is too small for s, the result is an empty text, as
    // Append then has no characters to mark.
    Clear();
    Append(s);
}

void TIString::Append(const char* s, uint32_t n)
{
    if (s == nullptr || *s == '\0')
        return;
    // Never read past the end of s, whatever count the caller gave.
    n = static_cast<uint32_t>(n == 0 ? std::strlen(s) : strnlen(s, n));
    // An object built to borrow a null pointer has nowhere to write and may not allocate, so the
    // text is dropped.
    if (m_buffer == nullptr) {
        if (m_owns)
            TakeCopy(s, n);
        return;
    }
    // The test is strict: with capacity 8 and length 4, two more characters fit here, while three
    // take the path below.
    if (m_length + n + 1 < m_capacity) {
        // The ranges can overlap when Assign is given a later part of this same text, hence
        // memmove.
        std::memmove(m_buffer + m_length, s, n);
        m_length += n;
        m_buffer[m_length] = '\0';
        return;
    }
    if (m_owns) {
        // The block is sized exactly, with no room to spare, so the next non-empty Append
        // allocates again.
        char* block = new char[m_length + n + 1];
        std::memcpy(block, m_buffer, m_length);
        std::memcpy(block + m_length, s, n);  // s may be inside the old block
        const uint32_t length = m_length + n;
        block[length] = '\0';
        delete[] m_buffer;
        m_buffer = block;
        m_capacity = length + 1;
        m_length = length;
        return;
    }
    // A borrowed buffer is never grown; the text is marked instead of
    // overrunning memory that belongs to someone else.
    std::memset(m_buffer, '#', m_length);
}

bool TIString::Equals(const char* s) const
{
    // Null equals only null: an object without a buffer is not equal to "".
    if (m_buffer == nullptr || s == nullptr)
        return m_buffer == s;
    return std::strcmp(m_buffer, s) == 0;
}

void TIString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void TIString::FormatV(const char* format, va_list args)
{
    if (format == nullptr) {
        Clear();
        return;
    }
    // Tries 64, 128 and so on up to 16384 bytes, so the longest result is 16383 characters. A
    // 100-character result fails at 64, fits at 128 and leaves the capacity at 128.
    for (uint32_t size = 64; size <= kMaxFormatSize; size *= 2) {
        char* attempt = new char[size];
        // vsnprintf uses up the list it is given, so each attempt needs a fresh copy.
        va_list copy;
        va_copy(copy, args);
        const int written = std::vsnprintf(attempt, size, format, copy);
        va_end(copy);
        if (written < 0) {
            delete[] attempt;
            break;
        }
        if (static_cast<uint32_t>(written) < size) {
            // The arguments may point into this text: they were read above.
            Release();
            m_buffer = attempt;
            m_capacity = size;
            m_length = static_cast<uint32_t>(written);
            return;
        }
        delete[] attempt;
    }
    Clear();
}

// The length goes first and the NUL is not sent: "abc" travels as 03 00 00 00 61 62 63, and an
// empty text as four zero bytes.
void TIString::WriteTo(TByteStream& stream) const
{
    if (!stream.IsUsable())
        return;
    if (!WriteUInt32(stream, m_length))
        return;
    if (m_length > 0)
        WriteFully(stream, m_buffer, m_length);
}

void TIString::ReadFrom(TByteStream& stream)
{
    // Releasing first means that every early return below leaves the object without a buffer.
    Release();
    if (!stream.IsUsable())
        return;
    uint32_t length = 0;
    if (!ReadUInt32(stream, length) || length == 0)
        return;
    // length + 1 would wrap round to 0 here.
    if (length == UINT32_MAX)
        return;
    // The length comes from outside: grow with what actually arrives rather
    // than trusting it with one huge allocation.
    constexpr uint32_t kChunk = 64 * 1024;
    uint32_t capacity = (length < kChunk ? length : kChunk) + 1;
    char* block = new char[capacity];
    uint32_t got = 0;
    while (got < length) {
        // One byte is always kept for the NUL. For a length of 200000 the capacity goes 65537,
        // 131074, 200001: it doubles while more than a whole capacity is still to come, then takes
        // the exact size, so the doubling cannot overflow.
        if (got + 1 == capacity) {
            const uint32_t grown =
                length - got > capacity ? capacity * 2 : length + 1;
            char* bigger = new char[grown];
            std::memcpy(bigger, block, got);
            delete[] block;
            block = bigger;
            capacity = grown;
        }
        // The capacity never exceeds length + 1, so this never asks for bytes that follow the text
        // on the stream.
        const uint32_t want = capacity - 1 - got;
        const uint32_t read = stream.ReadBytes(block + got, want);
        if (read == 0)
            break;
        got += read;
    }
    if (got < length) {
        // A stream that ends inside the text gives no text at all.
        delete[] block;
        return;
    }
    block[length] = '\0';
    m_buffer = block;
    m_capacity = capacity;
    m_length = length;
}
