/*
 * Keeps a text as one NUL-terminated 16-bit buffer plus a byte copy derived from it on demand.
 * Every change of value builds its new buffer first or starts from nothing, then ends in Adopt,
 * which drops the byte copy and turns an empty result into a null buffer. The emptiness test and
 * the comparisons rely on that null. No length is stored, so each length request walks the
 * characters.
 */
#include "objects/metaobj/WideText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

const CWideText CWideText::Empty;
const char16_t CWideText::EmptyWide[1] = {0};

namespace {

// Only A to Z fold, so accented letters stay distinct by case. Folding goes to lower case, which
// affects order: Z becomes 122 and sorts after the underscore (95), though unfolded (90) it sorts
// before it.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

int Sign(int v) { return (v > 0) - (v < 0); }

// Compares at most limit characters (limit 0: no limit) of two strings.
int CompareWide(const char16_t* a, const char16_t* b, uint32_t limit, bool noCase)
{
    // The ending NUL takes part as the lowest character: "ab" against "abc" gives -1 at index 2,
    // while limit 2 ends the loop first and gives 0.
    for (uint32_t i = 0; limit == 0 || i < limit; ++i) {
        const char16_t x = noCase ? FoldAscii(a[i]) : a[i];
        const char16_t y = noCase ? FoldAscii(b[i]) : b[i];
        if (x != y)
            return x < y ? -1 : 1;
        // Both strings end here; going on would read past their buffers.
        if (x == 0)
            return 0;
    }
    return 0;
}

// s needs n readable characters but no NUL after them, which lets Mid copy a slice from the middle
// of a text.
std::unique_ptr<char16_t[]> CopyWide(const char16_t* s, uint32_t n)
{
    auto copy = std::make_unique<char16_t[]>(n + 1);
    std::copy(s, s + n, copy.get());
    copy[n] = 0;
    return copy;
}

}  // namespace

uint32_t WideLength(const char16_t* s)
{
    uint32_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

CWideText& CWideText::operator=(const CWideText& other)
{
    if (this != &other)
        Assign(other.m_wide.get());
    return *this;
}

CWideText CWideText::ConstructFromNarrow(const char* s)
{
    CWideText text;
    text.AssignNarrow(s);
    return text;
}

CWideText CWideText::ConstructFromWide(const char16_t* s)
{
    CWideText text;
    text.Assign(s);
    return text;
}

void CWideText::Adopt(std::unique_ptr<char16_t[]> wide)
{
    m_narrow.reset();
    // A buffer holding only its NUL is released here, as when an empty string is appended to an
    // empty text.
    m_wide = (wide != nullptr && wide[0] != 0) ? std::move(wide) : nullptr;
}

CWideText& CWideText::Assign(const char16_t* s)
{
    // s may point into this text's own buffer: copy before freeing.
    Adopt(s != nullptr && s[0] != 0 ? CopyWide(s, WideLength(s)) : nullptr);
    return *this;
}

const CWideText& CWideText::AssignNarrow(const char* s)
{
    Adopt(nullptr);
    if (s == nullptr || s[0] == 0)
        return Empty;
    Adopt(NarrowToWide(s));
    return *this;
}

CWideText& CWideText::Append(const char16_t* s)
{
    if (s == nullptr)
        return *this;
    const uint32_t have = Length();
    const uint32_t add = WideLength(s);
    auto joined = std::make_unique<char16_t[]>(have + add + 1);
    if (have > 0)
        std::copy(m_wide.get(), m_wide.get() + have, joined.get());
    std::copy(s, s + add, joined.get() + have);
    joined[have + add] = 0;
    // The old buffer is freed only now, after both parts were copied, so s may point into this
    // text.
    Adopt(std::move(joined));
    return *this;
}

const CWideText& CWideText::AppendNarrow(const char* s)
{
    if (IsEmpty())
        return AssignNarrow(s);
    const std::unique_ptr<char16_t[]> wide = NarrowToWide(s);
    if (wide == nullptr)
        return Empty;
    return Append(wide.get());
}

uint32_t CWideText::Length() const { return WideLength(m_wide.get()); }

const char* CWideText::GetNarrow() const
{
    if (m_narrow == nullptr && m_wide != nullptr)
        m_narrow = WideToNarrow(m_wide.get());
    return m_narrow.get();
}

int CWideText::CompareWith(const char16_t* s, uint32_t count, bool noCase) const
{
    if (IsEmpty())
        return s == nullptr ? 0 : -1;
    if (s == nullptr)
        return 1;
    return Sign(CompareWide(m_wide.get(), s, count, noCase));
}

int CWideText::Compare(const char16_t* s, uint32_t count) const { return CompareWith(s, count, false); }

int CWideText::CompareNoCase(const char16_t* s, uint32_t count) const { return CompareWith(s, count, true); }

CWideText CWideText::Mid(uint32_t start, uint32_t count) const
{
    CWideText part;
    const uint32_t length = Length();
    if (length == 0 || start >= length)
        return part;
    // start is below length here, so the subtraction cannot wrap. With length 5 and start 3,
    // kToEnd is cut to 2.
    const uint32_t take = std::min(count, length - start);
    if (take > 0)
        part.Adopt(CopyWide(m_wide.get() + start, take));
    return part;
}

int32_t CWideText::Find(const char16_t* needle) const
{
    if (IsEmpty() || needle == nullptr)
        return -1;
    const std::u16string_view hay(m_wide.get());
    // An empty needle is found at index 0 of a non-empty text.
    const size_t at = hay.find(std::u16string_view(needle));
    return at == std::u16string_view::npos ? -1 : static_cast<int32_t>(at);
}

std::unique_ptr<char16_t[]> CWideText::NarrowToWide(const char* s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = std::strlen(s);
    auto wide = std::make_unique<char16_t[]>(n + 1);
    for (size_t i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(s[i]);
    wide[n] = 0;
    return wide;
}

std::unique_ptr<char[]> CWideText::WideToNarrow(const char16_t* s)
{
    if (s == nullptr)
        return nullptr;
    const uint32_t n = WideLength(s);
    auto narrow = std::make_unique<char[]>(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] > 0xFF)
            return nullptr;
        narrow[i] = static_cast<char>(s[i]);
    }
    narrow[n] = 0;
    return narrow;
}
