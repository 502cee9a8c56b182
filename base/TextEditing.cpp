// Search, replacement, trimming, pieces, copies out and line wrapping of
// CText. Every change of length goes through Replace or AssignBytes, so the
// capacity rules and the fixed size of CTextLocal apply unchanged.
//
// A replacement that cannot grow the text (out of memory, or a CTextLocal
// that is full) ends the whole ReplaceAll/ReplaceAllExact/ReplaceNth call:
// the occurrences already replaced stay replaced, that occurrence and every
// later one are left as they were.
#include "base/Text.h"

#include <cstring>
#include <string>

#include "base/CaseFold.h"

namespace {

// Offset of the first needle in haystack, or -1; bytes compared exactly.
int64_t FindExact(const char* haystack, uint32_t haystackLength, const char* needle,
                  uint32_t needleLength)
{
    if (needleLength == 0 || needleLength > haystackLength)
        return -1;
    const void* hit = memmem(haystack, haystackLength, needle, needleLength);
    return hit != nullptr ? static_cast<const char*>(hit) - haystack : -1;
}

// Offset of the first needle in haystack folding only 'A'..'Z', or -1.
int64_t FindFolded(const char* haystack, uint32_t haystackLength, const char* needle,
                   uint32_t needleLength)
{
    if (needleLength == 0 || needleLength > haystackLength)
        return -1;
    const auto* h = reinterpret_cast<const unsigned char*>(haystack);
    const auto* n = reinterpret_cast<const unsigned char*>(needle);
    unsigned char first = FoldAsciiLower(n[0]);
    for (uint32_t i = 0; i + needleLength <= haystackLength; ++i) {
        if (FoldAsciiLower(h[i]) != first)
            continue;
        uint32_t j = 1;
        while (j < needleLength && FoldAsciiLower(h[i + j]) == FoldAsciiLower(n[j]))
            ++j;
        if (j == needleLength)
            return i;
    }
    return -1;
}

bool IsBlankOrControlBreak(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Removes the run of characters matching the predicate at the end (atEnd)
// or at the start of the text; the text is rewritten only when something
// was removed.
template <typename Predicate>
void TrimRun(CText& text, bool atEnd, Predicate matches)
{
    const uint32_t count = text.GetCharCount();
    if (count == 0)
        return;
    char* buffer = text.GetBuffer();
    if (atEnd) {
        uint32_t end = count;
        while (end > 0 && matches(buffer[end - 1]))
            --end;
        if (end != count)
            text.AssignBytes(buffer, end, 0);
    } else {
        uint32_t start = 0;
        while (start < count && matches(buffer[start]))
            ++start;
        if (start != 0)
            text.AssignBytes(buffer + start, count - start, 0);
    }
}

// The find and replacement strings of one call, copied when they point into
// the text being edited (the edits would otherwise change them under us).
struct ReplaceArguments {
    ReplaceArguments(const CText& text, const char* find, const char* replacement)
    {
        const char* buffer = text.GetBuffer();
        uint32_t capacity = text.GetCapacity();
        findText = Stable(find, buffer, capacity, findCopy);
        replacementText = Stable(replacement, buffer, capacity, replacementCopy);
        findLength = static_cast<uint32_t>(std::strlen(findText));
        replacementLength = static_cast<uint32_t>(std::strlen(replacementText));
    }

    static const char* Stable(const char* s, const char* buffer, uint32_t capacity,
                              std::string& copy)
    {
        if (buffer != nullptr && s >= buffer && s < buffer + capacity) {
            copy.assign(s);
            return copy.c_str();
        }
        return s;
    }

    std::string findCopy;
    std::string replacementCopy;
    const char* findText;
    const char* replacementText;
    uint32_t findLength;
    uint32_t replacementLength;
};

}  // namespace

const char* StrStrNoCase(const char* haystack, const char* needle)
{
    if (haystack == nullptr || needle == nullptr)
        return nullptr;
    auto haystackLength = static_cast<uint32_t>(std::strlen(haystack));
    auto needleLength = static_cast<uint32_t>(std::strlen(needle));
    if (needleLength > haystackLength)
        return nullptr;
    if (needleLength == 0)
        return haystack;
    int64_t at = FindFolded(haystack, haystackLength, needle, needleLength);
    return at >= 0 ? haystack + at : nullptr;
}

int32_t CText::Find(const char* s, int32_t start, int direction) const
{
    const char* buffer = GetBuffer();
    if (buffer == nullptr || s == nullptr || *s == '\0')
        return -1;
    int64_t count = GetCharCount();
    auto length = static_cast<int64_t>(std::strlen(s));
    if (length > count)
        return -1;
    if (direction == 1) {
        int64_t from = start < 0 ? 0 : start;
        if (from + length > count)
            return -1;
        int64_t at = FindExact(buffer + from, static_cast<uint32_t>(count - from), s,
                               static_cast<uint32_t>(length));
        return at >= 0 ? static_cast<int32_t>(from + at) : -1;
    }
    if (start < 0)
        return -1;
    // Backward: the last occurrence whose last character is at or before
    // start and that lies wholly inside the text.
    int64_t last = start < count ? start : count - 1;
    for (int64_t i = last - length + 1; i >= 0; --i) {
        if (std::memcmp(buffer + i, s, static_cast<size_t>(length)) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void CText::ReplaceAllExact(const char* find, const char* replacement)
{
    if (find == nullptr || replacement == nullptr || *find == '\0' || IsEmpty())
        return;
    ReplaceArguments args(*this, find, replacement);
    uint32_t position = 0;
    while (!IsEmpty()) {
        uint32_t count = GetCharCount();
        if (position > count)
            break;
        int64_t at = FindExact(GetBuffer() + position, count - position, args.findText,
                               args.findLength);
        if (at < 0)
            break;
        auto offset = static_cast<uint32_t>(position + at);
        if (Replace(offset, args.findLength, args.replacementText, args.replacementLength) == 0)
            break;
        // Resume after the inserted replacement, which is never rescanned.
        position = offset + args.replacementLength;
    }
}

void CText::ReplaceAll(const char* find, const char* replacement, bool caseSensitive)
{
    if (caseSensitive) {
        ReplaceAllExact(find, replacement);
        return;
    }
    if (find == nullptr || replacement == nullptr || *find == '\0' || IsEmpty())
        return;
    ReplaceArguments args(*this, find, replacement);

    // Search upper-cased copies of the text as it was and of the search
    // text, then map each match back to the edited text by offset.
    uint32_t count = GetCharCount();
    std::string upperText(GetBuffer(), count);
    for (char& c : upperText)
        c = UpperCaseChar(c);
    std::string upperFind(args.findText, args.findLength);
    for (char& c : upperFind)
        c = UpperCaseChar(c);

    int64_t shift = 0;
    uint32_t position = 0;
    while (position < count) {
        int64_t at = FindExact(upperText.data() + position, count - position, upperFind.data(),
                               args.findLength);
        if (at < 0)
            break;
        auto match = static_cast<uint32_t>(position + at);
        if (Replace(static_cast<uint32_t>(match + shift), args.findLength, args.replacementText,
                    args.replacementLength) == 0)
            break;
        shift += int64_t(args.replacementLength) - int64_t(args.findLength);
        position = match + args.findLength;
    }
}

void CText::ReplaceNth(const char* find, const char* replacement, uint32_t n, int mode)
{
    if (find == nullptr || replacement == nullptr || n == 0 || *find == '\0' || IsEmpty())
        return;
    ReplaceArguments args(*this, find, replacement);
    uint32_t count = GetCharCount();
    const char* buffer = GetBuffer();
    uint32_t position = 0;
    for (uint32_t seen = 0; position <= count;) {
        int64_t at = mode == 1
                         ? FindExact(buffer + position, count - position, args.findText,
                                     args.findLength)
                         : FindFolded(buffer + position, count - position, args.findText,
                                      args.findLength);
        if (at < 0)
            return;
        auto offset = static_cast<uint32_t>(position + at);
        if (++seen == n) {
            Replace(offset, args.findLength, args.replacementText, args.replacementLength);
            return;
        }
        position = offset + args.findLength;
    }
}

void CText::FilterChars(const char* set, bool removeSet)
{
    if (IsEmpty() || set == nullptr || *set == '\0')
        return;
    bool inSet[256] = {};
    for (const char* p = set; *p != '\0'; ++p)
        inSet[static_cast<unsigned char>(*p)] = true;
    // The result is never longer, so it is built in place and assigned once.
    char* buffer = GetBuffer();
    uint32_t count = GetCharCount();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char c = buffer[i];
        if (inSet[static_cast<unsigned char>(c)] != removeSet)
            buffer[kept++] = c;
    }
    AssignBytes(buffer, kept, 0);
}

void CText::KeepRange(uint32_t offset, uint32_t count)
{
    uint32_t chars = GetCharCount();
    if (offset > chars || count > chars)
        return;
    if (count > chars - offset)
        count = chars - offset;
    AssignBytes(GetBuffer() + offset, count, 0);
}

void CText::TrimChar(char c, bool flag)
{
    if (IsEmpty())
        return;
    char* buffer = GetBuffer();
    if (flag && buffer[0] == c) {
        buffer[0] = ' ';
        return;
    }
    TrimRun(*this, true, [c](char x) { return x == c; });
}

void CText::TrimBlanks(bool atEnd)
{
    TrimRun(*this, atEnd, [](char x) { return x == ' '; });
}

void CText::TrimWhitespace(bool atEnd)
{
    TrimRun(*this, atEnd, IsBlankOrControlBreak);
}

void CText::ToUpper()
{
    char* buffer = GetBuffer();
    uint32_t count = GetCharCount();
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = UpperCaseChar(buffer[i]);
}

void CText::ToLower()
{
    char* buffer = GetBuffer();
    uint32_t count = GetCharCount();
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = LowerCaseChar(buffer[i]);
}

CText CText::Left(uint32_t n) const
{
    CText piece;
    uint32_t count = GetCharCount();
    piece.AssignBytes(GetBuffer(), n < count ? n : count, 0);
    return piece;
}

CText CText::Right(uint32_t n) const
{
    CText piece;
    uint32_t count = GetCharCount();
    if (n > count)
        n = count;
    if (n > 0)
        piece.AssignBytes(GetBuffer() + (count - n), n, 0);
    return piece;
}

bool CText::IsQuoted() const
{
    uint32_t count = GetCharCount();
    if (count < 2)
        return false;
    const char* buffer = GetBuffer();
    return (buffer[0] == '\'' || buffer[0] == '"') && buffer[count - 1] == buffer[0];
}

void CText::Unquote()
{
    if (IsQuoted())
        AssignBytes(GetBuffer() + 1, GetCharCount() - 2, 0);
}

void CText::WrapLines(uint32_t width)
{
    uint32_t count = GetCharCount();
    if (width == 0 || count < width)
        return;
    char* buffer = GetBuffer();
    // Walking back from the current character always stops at the latest
    // blank, tab, line feed or carriage return seen so far (or at the start
    // of the text), so that position is tracked instead of rescanned.
    uint64_t column = 0;
    uint32_t lastBreak = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char c = buffer[i];
        if (IsBlankOrControlBreak(c))
            lastBreak = i;
        if (c == '\r' || c == '\n')
            column = 0;
        else if (c == '\t')
            column += 8;
        else
            column += 1;
        if (column >= width && lastBreak > 0) {
            buffer[lastBreak] = '\r';
            column = i - lastBreak;
        }
    }
}

// ---------------------------------------------------------------- copies out

uint32_t CText::CopyOut(void* destination, uint32_t size) const
{
    if (destination == nullptr)
        return 0;
    auto* out = static_cast<char*>(destination);
    uint32_t n = m_length < size ? m_length : size;
    if (n > 0)
        std::memcpy(out, GetBuffer(), n);
    if (n == 0) {
        if (size > 0)
            out[0] = '\0';
        return 0;
    }
    if (n == size) {
        out[size - 1] = '\0';
        return size - 1;
    }
    return n - 1;
}

uint32_t CText::CopyRangeOut(void* destination, uint32_t size, uint32_t offset,
                             uint32_t count) const
{
    if (destination == nullptr)
        return 0;
    auto* out = static_cast<char*>(destination);
    uint32_t n = 0;
    if (offset < m_length) {
        n = m_length - offset;
        if (count < n)
            n = count;
        if (size < n)
            n = size;
    }
    if (n == 0) {
        if (size > 0)
            out[0] = '\0';
        return 0;
    }
    std::memcpy(out, GetBuffer() + offset, n);
    if (n == size)
        out[size - 1] = '\0';
    return IsEmpty() ? 0 : n - 1;
}

uint32_t CText::CopyOutPascal(void* destination, uint32_t size) const
{
    if (destination == nullptr)
        return 0;
    auto* out = static_cast<unsigned char*>(destination);
    // The length byte cannot count past 255 characters (plus the NUL).
    uint32_t n = m_length < size ? m_length : size;
    if (n > 256)
        n = 256;
    if (n > 0)
        std::memcpy(out + 1, GetBuffer(), n);
    out[0] = static_cast<unsigned char>(n > 0 ? n - 1 : 0);
    return out[0];
}

uint32_t CText::CopyRangeOutPascal(void* destination, uint32_t size, uint32_t offset,
                                   uint32_t count) const
{
    if (destination == nullptr)
        return 0;
    auto* out = static_cast<unsigned char*>(destination);
    uint32_t n = 0;
    if (offset < m_length) {
        n = m_length - offset;
        if (count < n)
            n = count;
        if (size < n)
            n = size;
        if (n > 255)
            n = 255;
    }
    if (n > 0)
        std::memcpy(out + 1, GetBuffer() + offset, n);
    out[0] = static_cast<unsigned char>(n);
    return n;
}
