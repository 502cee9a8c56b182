// CData and the core of CText: storage, growth, assignment, appending,
// comparison and conversion. Search and editing live in TextEditing.cpp.
#include "base/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include <malloc.h>

#include "base/ByteCopy.h"
#include "base/CaseFold.h"

namespace {

constexpr uint32_t kSmallShrink = 32;
constexpr uint32_t kFineStepLimit = 4096;

constexpr uint32_t MakeUpperEntry(uint32_t i)
{
    if (i >= 'a' && i <= 'z')
        return i - 'a' + 'A';
    if (i == 0xC9)
        return 'e';
    return i;
}

constexpr uint32_t MakeLowerEntry(uint32_t i)
{
    if (i >= 'A' && i <= 'Z')
        return i - 'A' + 'a';
    if (i == 0xC9)
        return 'e';
    return i;
}

template <uint32_t (*Make)(uint32_t)>
struct CaseTable {
    uint32_t entries[256];
    constexpr CaseTable() : entries()
    {
        for (uint32_t i = 0; i < 256; ++i)
            entries[i] = Make(i);
    }
};

constexpr CaseTable<MakeUpperEntry> kUpper;
constexpr CaseTable<MakeLowerEntry> kLower;

// The writable byte CharAt hands out for an index it cannot serve; one per
// thread so that resetting it never races.
thread_local char g_outOfRangeByte = 0;

bool PointsInto(const void* p, const char* buffer, uint32_t capacity)
{
    if (p == nullptr || buffer == nullptr)
        return false;
    auto address = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(buffer);
    return address >= start && address < start + capacity;
}

// Eight bytes at a time: the comparisons ignoring case run over names and
// keywords on every request.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t Load8(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// 0x20 in every byte of x that lies between lo and hi (both below 0x80).
inline uint64_t CaseBits(uint64_t x, unsigned char lo, unsigned char hi)
{
    uint64_t heptets = x & ~kHighBits;
    uint64_t atLeastLo = heptets + (0x80 - lo) * kOnes;
    uint64_t aboveHi = heptets + (0x7F - hi) * kOnes;
    return ((atLeastLo ^ aboveHi) & ~x & kHighBits) >> 2;
}

inline uint32_t Load4(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether x and y, up to eight bytes of a and b each (the same bytes of
// both, some maybe twice), are equal through the upper-case table; count
// bytes from a and b are what they were loaded from.
inline bool EqualLoadedIgnoringCase(uint64_t x, uint64_t y, const unsigned char* a,
                                    const unsigned char* b, uint32_t count)
{
    if (x == y)
        return true;
    if (((x | y) & kHighBits) == 0) {
        // Plain ASCII: the table only folds 'a'..'z'.
        return (x & ~CaseBits(x, 'a', 'z')) == (y & ~CaseBits(y, 'a', 'z'));
    }
    for (uint32_t j = 0; j < count; ++j) {
        if (g_UpperCaseTable[a[j]] != g_UpperCaseTable[b[j]])
            return false;
    }
    return true;
}

// Equal through the upper-case table. Names and keywords are mostly
// shorter than eight bytes: those are loaded as one word too (two
// overlapping halves, or the first, middle and last byte), and so is the
// end of a longer text (its last eight bytes, overlapping the word before).
bool EqualIgnoringCase(const unsigned char* a, const unsigned char* b, uint32_t n)
{
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8) {
            if (!EqualLoadedIgnoringCase(Load8(a + i), Load8(b + i), a + i, b + i, 8))
                return false;
        }
        const uint32_t last = n - 8;
        return EqualLoadedIgnoringCase(Load8(a + last), Load8(b + last), a + last, b + last, 8);
    }
    if (n >= 4) {
        const uint64_t x = Load4(a) | uint64_t(Load4(a + n - 4)) << 32;
        const uint64_t y = Load4(b) | uint64_t(Load4(b + n - 4)) << 32;
        return EqualLoadedIgnoringCase(x, y, a, b, n);
    }
    if (n == 0)
        return true;
    const uint64_t x = a[0] | uint64_t(a[n / 2]) << 8 | uint64_t(a[n - 1]) << 16;
    const uint64_t y = b[0] | uint64_t(b[n / 2]) << 8 | uint64_t(b[n - 1]) << 16;
    return EqualLoadedIgnoringCase(x, y, a, b, n);
}

// Decimal digits, NUL-terminated; the count of digits (and sign).
template <typename Number>
uint32_t FormatDecimal(char (&out)[16], Number v)
{
    const std::to_chars_result end = std::to_chars(out, out + sizeof out - 1, v);
    *end.ptr = '\0';
    return static_cast<uint32_t>(end.ptr - out);
}

uint32_t FormatSigned(char (&out)[16], int32_t v)
{
    return FormatDecimal(out, v);
}

uint32_t FormatUnsigned(char (&out)[16], uint32_t v)
{
    return FormatDecimal(out, v);
}

}  // namespace

extern const uint32_t g_UpperCaseTable[256];
extern const uint32_t g_LowerCaseTable[256];

#define ZARVO_TABLE_ROW(t, r)                                                               \
    t.entries[r + 0], t.entries[r + 1], t.entries[r + 2], t.entries[r + 3],                  \
        t.entries[r + 4], t.entries[r + 5], t.entries[r + 6], t.entries[r + 7],              \
        t.entries[r + 8], t.entries[r + 9], t.entries[r + 10], t.entries[r + 11],            \
        t.entries[r + 12], t.entries[r + 13], t.entries[r + 14], t.entries[r + 15]
#define ZARVO_TABLE(t)                                                                       \
    {ZARVO_TABLE_ROW(t, 0),   ZARVO_TABLE_ROW(t, 16),  ZARVO_TABLE_ROW(t, 32),               \
     ZARVO_TABLE_ROW(t, 48),  ZARVO_TABLE_ROW(t, 64),  ZARVO_TABLE_ROW(t, 80),               \
     ZARVO_TABLE_ROW(t, 96),  ZARVO_TABLE_ROW(t, 112), ZARVO_TABLE_ROW(t, 128),              \
     ZARVO_TABLE_ROW(t, 144), ZARVO_TABLE_ROW(t, 160), ZARVO_TABLE_ROW(t, 176),              \
     ZARVO_TABLE_ROW(t, 192), ZARVO_TABLE_ROW(t, 208), ZARVO_TABLE_ROW(t, 224),              \
     ZARVO_TABLE_ROW(t, 240)}

// Constant-initialised, so other translation units may use them during
// their own static initialisation.
constexpr uint32_t g_UpperCaseTable[256] = ZARVO_TABLE(kUpper);
constexpr uint32_t g_LowerCaseTable[256] = ZARVO_TABLE(kLower);

#undef ZARVO_TABLE
#undef ZARVO_TABLE_ROW

// ---------------------------------------------------------------- CData

CData::CData() = default;

CData::CData(uint32_t capacity)
{
    if (capacity != 0)
        SetCapacity(capacity);
}

CData::CData(const CData& other)
{
    AssignData(other);
}

CData& CData::operator=(const CData& other)
{
    AssignData(other);
    return *this;
}

CData::~CData()
{
    // Most texts of a request end empty and never had a block.
    if (m_data != nullptr)
        std::free(m_data);
}

bool CData::SetCapacity(uint32_t n)
{
    if (n == 0) {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
        m_length = 0;
        return true;
    }
    if (n <= m_capacity && m_capacity - n < kSmallShrink)
        return true;
    if (n > m_capacity && m_capacity > 0) {
        // Grow in rounded steps chosen by the current size, so that runs of
        // appends reallocate rarely.
        uint64_t rounded = m_capacity <= kFineStepLimit ? (uint64_t(n) & ~uint64_t(0xF)) + 16
                                                        : (uint64_t(n) & ~uint64_t(0xFFF)) + 4096;
        if (rounded > UINT32_MAX)
            return false;
        n = static_cast<uint32_t>(rounded);
    }
    bool fresh = m_data == nullptr;
    if (!fresh && n > m_capacity && n <= malloc_usable_size(m_data)) {
        // The block already has the room: a growth step costs no call to
        // the allocator.
        m_capacity = n;
        return true;
    }
    void* block = nullptr;
    if (!fresh && n > m_capacity && m_length == 0) {
        // Nothing to keep (the caller is about to fill the room): a new
        // block, without the reallocation's copy.
        block = std::malloc(n);
        if (block == nullptr)
            return false;
        std::free(m_data);
        m_data = static_cast<char*>(block);
        m_data[0] = '\0';
        m_capacity = n;
        return true;
    }
    if (!fresh && n > m_capacity) {
        // Ask for half as much again as the block held, so that a text that
        // keeps growing in small steps reallocates only a logarithmic number
        // of times. The capacity itself still follows the steps above.
        uint64_t generous = uint64_t(m_capacity) + m_capacity / 2;
        const size_t size = generous > n && generous <= UINT32_MAX ? generous : n;
        if (m_capacity <= kFineStepLimit) {
            // A small block outgrown moves to another size class anyway: a
            // fresh block and a copy of our bytes cost far less than the
            // allocator's reallocation road.
            block = std::malloc(size);
            if (block != nullptr) {
                std::memcpy(block, m_data, m_capacity);
                std::free(m_data);
            }
        } else if (size != n) {
            block = std::realloc(m_data, size);
        }
    }
    if (block == nullptr)
        block = std::realloc(m_data, n);
    if (block == nullptr)
        return false;
    m_data = static_cast<char*>(block);
    if (fresh)
        m_data[0] = '\0';
    m_capacity = n;
    if (m_length > n)
        m_length = n;
    return true;
}

void CData::FreeBuffer()
{
    Empty();
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

bool CData::IsEqualBytes(const void* bytes, uint32_t n) const
{
    if (m_length != n)
        return false;
    if (n == 0)
        return true;
    if (bytes == nullptr)
        return false;
    return std::memcmp(GetBuffer(), bytes, n) == 0;
}

bool CData::IsEqualData(const CData& other) const
{
    if (m_length != other.m_length)
        return false;
    if (m_length == 0)
        return true;
    return std::memcmp(GetBuffer(), other.GetBuffer(), m_length) == 0;
}

bool CData::SizeForReplacing(uint32_t n)
{
    // With no length the sizing keeps nothing (a growth need not copy).
    const uint32_t before = m_length;
    m_length = 0;
    if (SetCapacity(n))
        return true;
    m_length = before;
    return false;
}

bool CData::AssignBytes(const void* source, uint32_t n, uint32_t reserve)
{
    char* buffer = GetBuffer();
    uint32_t room = m_capacity;
    if (PointsInto(source, buffer, m_capacity)) {
        // A source inside our own buffer is already in place: no resizing,
        // which could move it.
        room = m_capacity - static_cast<uint32_t>(static_cast<const char*>(source) - buffer);
    } else {
        uint32_t wanted = n > reserve ? n : reserve;
        // An emptied object keeps its buffer for the value that follows, so
        // that a text reused in a loop is not shrunk and grown again.
        if (wanted > 0 && !(m_length == 0 && wanted <= m_capacity)) {
            if (!SizeForReplacing(wanted))
                return false;
            buffer = GetBuffer();
        }
        room = m_capacity;
    }
    if (n > room)
        n = room;
    if (source != nullptr && source != buffer && n > 0)
        std::memmove(buffer, source, n);
    m_length = n;
    return true;
}

bool CData::AssignData(const CData& other)
{
    if (&other == this)
        return true;
    uint32_t n = other.m_length;
    if (n == 0) {
        Empty();
        return true;
    }
    if (!(m_length == 0 && n <= m_capacity) && !SizeForReplacing(n))
        return false;
    std::memcpy(GetBuffer(), other.GetBuffer(), n);
    m_length = n;
    return true;
}

uint32_t CData::CopyRangeOut(void* destination, uint32_t size, uint32_t offset,
                             uint32_t count) const
{
    if (destination == nullptr || offset > m_length)
        return 0;
    uint32_t n = m_length - offset;
    if (count < n)
        n = count;
    if (size < n)
        n = size;
    if (n > 0)
        std::memcpy(destination, GetBuffer() + offset, n);
    return n;
}

uint32_t CData::CopyOut(void* destination, uint32_t size) const
{
    return CData::CopyRangeOut(destination, size, 0, m_length);
}

void CData::CopyRangeTo(CData& destination, uint32_t offset, uint32_t count) const
{
    if (offset > m_length) {
        destination.AssignBytes(nullptr, 0, 0);
        return;
    }
    uint32_t n = m_length - offset;
    if (count < n)
        n = count;
    const char* buffer = GetBuffer();
    destination.AssignBytes(buffer != nullptr ? buffer + offset : nullptr, n, 0);
}

void CData::CopyTo(CData& destination) const
{
    destination.AssignData(*this);
}

uint32_t CData::ReplaceWithNumber(uint32_t offset, uint32_t count, int32_t value)
{
    char digits[16];
    uint32_t n = FormatSigned(digits, value);
    return Replace(offset, count, digits, n);
}

uint32_t CData::ReplaceWithChar(uint32_t offset, uint32_t count, char c)
{
    return Replace(offset, count, &c, 1);
}

uint32_t CData::Replace(uint32_t offset, uint32_t oldCount, const void* source, uint32_t newCount)
{
    if (m_length == 0)
        return AssignBytes(source, newCount, 0) ? m_length : 0;

    uint32_t length = m_length;
    // Offsets come from callers that computed them on this text; one past
    // the end is still a valid insertion point, anything further is refused.
    if (offset > length)
        return 0;
    if (oldCount > length - offset)
        oldCount = length - offset;

    char* buffer = GetBuffer();
    // A source inside our own buffer would move with a reallocation and be
    // overwritten by the tail move: work from a copy of it.
    std::unique_ptr<char[]> ownCopy;
    if (newCount > 0 && PointsInto(source, buffer, m_capacity)) {
        ownCopy.reset(new (std::nothrow) char[newCount]);
        if (!ownCopy)
            return 0;
        std::memcpy(ownCopy.get(), source, newCount);
        source = ownCopy.get();
    }

    if (newCount > oldCount) {
        uint32_t grow = newCount - oldCount;
        if (uint64_t(length) + grow > UINT32_MAX)
            return 0;
        if (length + grow > m_capacity) {
            if (uint64_t(m_capacity) + grow > UINT32_MAX || !SetCapacity(m_capacity + grow))
                return 0;
            buffer = GetBuffer();
        }
    }
    if (newCount != oldCount) {
        uint32_t tail = length - offset - oldCount;
        if (tail > 0)
            std::memmove(buffer + offset + newCount, buffer + offset + oldCount, tail);
    }
    if (source != nullptr && newCount > 0)
        std::memmove(buffer + offset, source, newCount);
    m_length = length + newCount - oldCount;
    return m_length;
}

uint32_t CData::ReplaceWithData(uint32_t offset, uint32_t count, const CData& other)
{
    return Replace(offset, count, other.GetBuffer(), other.m_length);
}

char& CData::CharAt(uint32_t i)
{
    char* buffer = GetBuffer();
    if (buffer == nullptr || i > m_length || i >= m_capacity) {
        g_outOfRangeByte = '\0';
        return g_outOfRangeByte;
    }
    return buffer[i];
}

char CData::CharAtConst(uint32_t i) const
{
    const char* buffer = GetBuffer();
    if (buffer == nullptr || i > m_length || i >= m_capacity)
        return '\0';
    return buffer[i];
}

// ---------------------------------------------------------------- CText

CText::CText() = default;

// A text being made is a plain CText (a derived text's buffer is not
// there yet) with no buffer: its first block is taken straight, as the
// growth of an empty text would size it.
CText::CText(const char* s)
{
    if (s == nullptr || *s == '\0')
        return;
    const auto n = static_cast<uint32_t>(std::strlen(s));
    if (n != UINT32_MAX)
        TakeFirstBlock(s, n + 1);
}

CText::CText(char c)
{
    AssignChar(c);
}

CText::CText(const CText& other) : CData()
{
    if (other.m_length != 0)
        TakeFirstBlock(other.GetBuffer(), other.m_length);
}

void CText::TakeFirstBlock(const char* bytes, uint32_t length)
{
    // A failed allocation leaves the text empty.
    auto* block = static_cast<char*>(std::malloc(length));
    if (block == nullptr)
        return;
    std::memcpy(block, bytes, length - 1);
    block[length - 1] = '\0';
    m_data = block;
    m_capacity = length;
    m_length = length;
}

CText::CText(CapacityTag, uint32_t n)
{
    if (n < UINT32_MAX)
        SetCapacity(n + 1);
}

CText::~CText() = default;

CText CText::WithCapacity(uint32_t n)
{
    return CText(CapacityTag{}, n);
}

CText CText::FromChar(char c)
{
    return CText(c);
}

bool CText::SetCapacity(uint32_t n)
{
    uint32_t before = m_length;
    if (!CData::SetCapacity(n))
        return false;
    if (m_length < before && n > 0)
        GetBuffer()[n - 1] = '\0';
    return true;
}

bool CText::IsEqualBytes(const void* s, uint32_t n) const
{
    uint32_t count = GetCharCount();
    if (s == nullptr)
        n = 0;
    if (count == 0 || n == 0)
        return count == 0 && n == 0;
    if (count != n)
        return false;
    return EqualIgnoringCase(reinterpret_cast<const unsigned char*>(GetBuffer()),
                             static_cast<const unsigned char*>(s), n);
}

bool CText::IsEqualData(const CData& other) const
{
    uint32_t length = other.GetLength();
    return IsEqualBytes(other.GetBuffer(), length > 0 ? length - 1 : 0);
}

bool CText::IsEqualBytesCase(const void* s, uint32_t n, bool caseSensitive) const
{
    if (!caseSensitive)
        return IsEqualBytes(s, n);
    uint32_t count = GetCharCount();
    if (s == nullptr)
        n = 0;
    if (count == 0 || n == 0)
        return count == 0 && n == 0;
    return count == n && std::memcmp(GetBuffer(), s, n) == 0;
}

bool CText::IsEqualDataCase(const CData& other, bool caseSensitive) const
{
    uint32_t length = other.GetLength();
    return IsEqualBytesCase(other.GetBuffer(), length > 0 ? length - 1 : 0, caseSensitive);
}

bool CText::IsEqualString(const char* s) const
{
    return IsEqualBytes(s, s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0);
}

bool CText::StartsWith(const char* s, uint32_t n, bool caseSensitive) const
{
    if (n == 0)
        return true;
    if (s == nullptr || GetCharCount() < n)
        return false;
    const auto* a = reinterpret_cast<const unsigned char*>(GetBuffer());
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    if (caseSensitive)
        return std::memcmp(a, b, n) == 0;
    return EqualIgnoringCase(a, b, n);
}

int CText::CompareNoCase(const CText& other) const
{
    uint32_t a = GetCharCount();
    uint32_t b = other.GetCharCount();
    if (a == 0 || b == 0)
        return (a == 0 ? 0 : 1) - (b == 0 ? 0 : 1);
    const auto* pa = reinterpret_cast<const unsigned char*>(GetBuffer());
    const auto* pb = reinterpret_cast<const unsigned char*>(other.GetBuffer());
    uint32_t n = a < b ? a : b;
    uint32_t i = 0;
    // Skip whole words that are equal once 'A'..'Z' are folded; the first
    // difference is then found byte by byte.
    for (; i + 8 <= n; i += 8) {
        uint64_t x = Load8(pa + i);
        uint64_t y = Load8(pb + i);
        if ((x | CaseBits(x, 'A', 'Z')) != (y | CaseBits(y, 'A', 'Z')))
            break;
    }
    for (; i < n; ++i) {
        int ca = FoldAsciiLower(pa[i]);
        int cb = FoldAsciiLower(pb[i]);
        if (ca != cb)
            return ca - cb;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool CText::AssignBytes(const void* source, uint32_t n, uint32_t reserve)
{
    if (n == 0) {
        Empty();
        return true;
    }
    // An emptied text refilled with what fits (a tag's output, a loop's
    // value): no resizing to decide, so copy straight in.
    if (m_length == 0 && n < m_capacity && reserve <= m_capacity && source != nullptr) {
        char* buffer = GetBuffer();
        if (buffer != nullptr && !PointsInto(source, buffer, m_capacity)) {
            CopyBytes(buffer, static_cast<const char*>(source), n);
            buffer[n] = '\0';
            m_length = n + 1;
            return true;
        }
    }
    if (n == UINT32_MAX)
        return false;
    uint32_t wanted = n + 1 > reserve ? n + 1 : reserve;
    if (!CData::AssignBytes(source, n, wanted))
        return false;
    // The base cut n to the room it had; keep one byte of it for the NUL.
    uint32_t count = m_length;
    if (count >= m_capacity)
        count = m_capacity - 1;
    GetBuffer()[count] = '\0';
    m_length = count + 1;
    return true;
}

bool CText::AssignData(const CData& other)
{
    if (&other == this)
        return true;
    if (other.GetLength() == 0) {
        Empty();
        return true;
    }
    if (!CData::AssignData(other))
        return false;
    GetBuffer()[m_length - 1] = '\0';
    return true;
}

void CText::CopyRangeTo(CData& destination, uint32_t offset, uint32_t count) const
{
    uint32_t chars = GetCharCount();
    if (offset > chars) {
        destination.AssignBytes(nullptr, 0, 0);
        return;
    }
    uint32_t n = chars - offset;
    if (count < n)
        n = count;
    const char* buffer = GetBuffer();
    destination.AssignBytes(buffer != nullptr ? buffer + offset : nullptr, n, 0);
}

void CText::CopyTo(CData& destination) const
{
    destination.AssignData(*this);
}

CText& CText::AssignText(const CText& other)
{
    AssignData(other);
    return *this;
}

CText& CText::AssignString(const char* s)
{
    if (s == nullptr || *s == '\0')
        Empty();
    else
        AssignBytes(s, static_cast<uint32_t>(std::strlen(s)), 0);
    return *this;
}

CText& CText::AssignChar(char c)
{
    if (c == '\0')
        Empty();
    else
        AssignBytes(&c, 1, 0);
    return *this;
}

CText& CText::AssignLong(int32_t v)
{
    char digits[16];
    AssignBytes(digits, FormatSigned(digits, v), 0);
    return *this;
}

CText& CText::AssignULong(uint32_t v)
{
    char digits[16];
    AssignBytes(digits, FormatUnsigned(digits, v), 0);
    return *this;
}

bool CText::SwapWith(CText& other)
{
    if (typeid(*this) != typeid(CText) || typeid(other) != typeid(CText))
        return false;
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
    return true;
}

CText& CText::AppendTextElsewise(const CText& other)
{
    uint32_t n = other.GetCharCount();
    if (n == 0)
        return *this;
    if (IsEmpty())
        return AssignText(other);
    if (&other != this)
        return AppendBytes(other.GetBuffer(), n);
    Replace(m_length - 1, 1, other.GetBuffer(), n + 1);
    return *this;
}

CText& CText::AppendBytesGrowing(const char* bytes, uint32_t n)
{
    if (n == 0)
        return *this;
    if (IsEmpty()) {
        AssignBytes(bytes, n);
        return *this;
    }
    // The bytes take the place of our NUL, which moves behind them. Pages
    // are built by many small appends: the room grows by half again when it
    // runs out, so that most appends are a plain copy (no other text shares
    // our buffer).
    const uint64_t needed = uint64_t(m_length) + n;
    if (needed > m_capacity && needed <= UINT32_MAX) {
        uint64_t grown = std::max<uint64_t>(needed, uint64_t(m_capacity) + m_capacity / 2);
        if (grown > UINT32_MAX)
            grown = needed;
        SetCapacity(static_cast<uint32_t>(grown));
    }
    if (needed <= m_capacity) {
        char* end = GetBuffer() + m_length - 1;
        std::memcpy(end, bytes, n);
        end[n] = '\0';
        m_length += n;
        return *this;
    }
    Replace(m_length - 1, 0, bytes, n);
    return *this;
}

CText& CText::AppendString(const char* s)
{
    if (s == nullptr || *s == '\0')
        return *this;
    const auto n = static_cast<uint32_t>(std::strlen(s));
    // As AppendBytes, a text with the room takes the characters as a plain
    // copy (a move: they may be our own).
    if (m_length > 1 && uint64_t(m_length) + n <= m_capacity) {
        char* end = GetBuffer() + m_length - 1;
        std::memmove(end, s, n);
        end[n] = '\0';
        m_length += n;
        return *this;
    }
    // The rest grow by what the characters need, in the capacity's steps;
    // the splice works from a copy of a string that lies in our buffer,
    // which the growth may move.
    if (IsEmpty())
        AssignBytes(s, n, 0);
    else
        Replace(m_length - 1, 1, s, n + 1);
    return *this;
}

CText& CText::AppendCharGrowing(char c)
{
    if (c == '\0')
        return *this;
    if (IsEmpty())
        return AssignChar(c);
    Replace(m_length - 1, 0, &c, 1);
    return *this;
}

CText& CText::AppendLong(int32_t v)
{
    char digits[16];
    return AppendBytes(digits, FormatSigned(digits, v));
}

CText& CText::AppendULong(uint32_t v)
{
    char digits[16];
    return AppendBytes(digits, FormatUnsigned(digits, v));
}

uint32_t CText::ToFourCharCode() const
{
    const auto* buffer = reinterpret_cast<const unsigned char*>(GetBuffer());
    if (buffer == nullptr)
        return 0;
    uint32_t count = GetCharCount();
    uint32_t code = 0;
    for (uint32_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < count ? buffer[i] : 0u);
    return code;
}

namespace {

// What sscanf's "%u" and "%lu" read (blanks, a sign, decimal digits; an
// overflow gives the largest value, cut to 32 bits like the stored
// result), with strtoul: no stream is set up for each number. 0 when the
// text does not start with a number.
uint32_t ScanUnsigned(const char* text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end == text ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

uint32_t CText::ToUInt() const
{
    if (GetBuffer() == nullptr || IsEmpty())
        return 0;
    return ScanUnsigned(GetBuffer());
}

uint32_t CText::ToULong() const
{
    if (GetBuffer() == nullptr || IsEmpty())
        return 0;
    return ScanUnsigned(GetBuffer());
}

uint32_t CText::ReplaceWithText(uint32_t offset, uint32_t count, const CText& other)
{
    if (IsEmpty()) {
        AssignText(other);
        return m_length;
    }
    return Replace(offset, count, other.GetBuffer(), other.GetCharCount());
}
