// The system's byte buffer and text family: CData (owned, growable bytes),
// CText (NUL-terminated text whose stored length counts the NUL),
// CTextLocal<N> (a text whose bytes live inside the object, never on the heap)
// and CTextSmall<N> (inside the object while they fit, else on the heap).
//
// Construction map:
//   CData()                 empty, no buffer
//   CData(n) (explicit)     empty with n bytes reserved
//   CText()                 empty, no buffer
//   CText(const char*)      from a string (null or "" gives an empty text)
//   CText(char) (explicit)  from one character ('\0' gives an empty text)
//   CText::WithCapacity(n)  empty with room for n characters (n+1 bytes)
//   CText::FromChar(c)      same as CText(char)
//   CText(const CText&)     deep copy of the stored bytes, NUL included
// Lengths: GetLength() is the stored length (a text's counts its NUL),
// GetCharCount() the number of characters, IsEmpty() "no characters".
// GetString() never returns null: a text without buffer gives "".
// GetBuffer() is the raw data pointer and is null without a buffer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Case tables indexed by byte value; only the low byte of an entry is used.
// The upper-case table maps 'a'..'z' to 'A'..'Z', the lower-case table
// 'A'..'Z' to 'a'..'z'; both map 0xC9 to 'e'.
extern const uint32_t g_UpperCaseTable[256];
extern const uint32_t g_LowerCaseTable[256];

inline char UpperCaseChar(char c)
{
    return static_cast<char>(g_UpperCaseTable[static_cast<unsigned char>(c)]);
}

inline char LowerCaseChar(char c)
{
    return static_cast<char>(g_LowerCaseTable[static_cast<unsigned char>(c)]);
}

// First occurrence of needle in haystack, folding only 'A'..'Z'; null when
// either is null or nothing matches.
const char* StrStrNoCase(const char* haystack, const char* needle);

class CData {
public:
    CData();
    explicit CData(uint32_t capacity);
    CData(const CData& other);
    CData& operator=(const CData& other);

    virtual ~CData();
    // Inline so that the tag driver's hot loops can devirtualize it.
    virtual char* GetBuffer() const { return m_data; }
    virtual bool SetCapacity(uint32_t n);
    virtual void FreeBuffer();
    // Inline: requests empty dozens of texts, most of them without a buffer.
    void Empty()
    {
        m_length = 0;
        if (m_capacity > 0)
            if (char* buffer = GetBuffer())
                buffer[0] = '\0';
    }
    virtual bool IsEqualBytes(const void* bytes, uint32_t n) const;
    virtual bool IsEqualData(const CData& other) const;
    // Returns false (object unchanged) when the buffer could not be sized.
    virtual bool AssignBytes(const void* source, uint32_t n, uint32_t reserve = 0);
    virtual bool AssignData(const CData& other);
    virtual uint32_t CopyRangeOut(void* destination, uint32_t size, uint32_t offset,
                                  uint32_t count) const;
    virtual uint32_t CopyOut(void* destination, uint32_t size) const;
    virtual void CopyRangeTo(CData& destination, uint32_t offset, uint32_t count) const;
    virtual void CopyTo(CData& destination) const;
    // The Replace family returns the new stored length, or 0 when it could
    // not grow (nothing changed then).
    uint32_t ReplaceWithNumber(uint32_t offset, uint32_t count, int32_t value);
    uint32_t ReplaceWithChar(uint32_t offset, uint32_t count, char c);
    uint32_t Replace(uint32_t offset, uint32_t oldCount, const void* source, uint32_t newCount);
    uint32_t ReplaceWithData(uint32_t offset, uint32_t count, const CData& other);

    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }

    // Byte i; i may equal the length. Out of range (or no buffer) gives a
    // shared zero byte.
    char& CharAt(uint32_t i);
    char CharAtConst(uint32_t i) const;

protected:
    // Room for n bytes that are about to replace the present ones, so the
    // sizing need not keep them; false, nothing changed, when it cannot be
    // had. The caller writes the bytes and the length.
    bool SizeForReplacing(uint32_t n);

    uint32_t m_capacity = 0;
    char* m_data = nullptr;
    uint32_t m_length = 0;
};

class CText : public CData {
public:
    CText();
    CText(const char* s);
    explicit CText(char c);
    CText(const CText& other);
    CText& operator=(const CText& other) { return AssignText(other); }
    CText& operator=(const char* s) { return AssignString(s); }
    ~CText() override;

    static CText WithCapacity(uint32_t n);
    static CText FromChar(char c);

    // Overrides of CData's capacity, comparison, assignment and copy operations.
    bool SetCapacity(uint32_t n) override;
    bool IsEqualBytes(const void* s, uint32_t n) const override;    // ignoring case
    bool IsEqualData(const CData& other) const override;             // ignoring case
    bool AssignBytes(const void* source, uint32_t n, uint32_t reserve = 0) override;
    bool AssignData(const CData& other) override;
    // Copies out: see TextEditing.cpp for the exact termination rules.
    uint32_t CopyRangeOut(void* destination, uint32_t size, uint32_t offset,
                          uint32_t count) const override;
    uint32_t CopyOut(void* destination, uint32_t size) const override;
    void CopyRangeTo(CData& destination, uint32_t offset, uint32_t count) const override;
    void CopyTo(CData& destination) const override;

    uint32_t CopyRangeOutPascal(void* destination, uint32_t size, uint32_t offset,
                                uint32_t count) const;
    uint32_t CopyOutPascal(void* destination, uint32_t size) const;
    uint32_t ReplaceWithText(uint32_t offset, uint32_t count, const CText& other);
    void ReplaceAll(const char* find, const char* replacement, bool caseSensitive);
    void ReplaceAllExact(const char* find, const char* replacement);
    // mode 1: exact; any other mode: ignoring case. n is 1-based.
    void ReplaceNth(const char* find, const char* replacement, uint32_t n, int mode);
    bool IsEqualBytesCase(const void* s, uint32_t n, bool caseSensitive) const;
    bool IsEqualDataCase(const CData& other, bool caseSensitive) const;
    bool StartsWith(const char* s, uint32_t n, bool caseSensitive) const;

    // Assignment and appending; each returns the text itself. A failed grow
    // leaves the text as it was.
    CText& AssignText(const CText& other);
    // Exchanges the bytes of two plain texts (both exactly CText, whose
    // bytes live in their own heap block) without a copy; false, nothing
    // changed, for any other kind of text (an inline buffer, or one that
    // wipes its bytes).
    bool SwapWith(CText& other);
    CText& AssignString(const char* s);
    CText& AssignChar(char c);
    CText& AssignLong(int32_t v);
    CText& AssignULong(uint32_t v);
    CText& AppendText(const CText& other)
    {
        // Pages are built by many small appends to a text that has the room:
        // those are a plain copy, here; the rest take the general road.
        if (&other != this && other.m_length > 1 && m_length > 1)
            return AppendBytes(other.GetBuffer(), other.m_length - 1);
        return AppendTextElsewise(other);
    }
    // n bytes from outside this text's own buffer (they need no NUL).
    CText& AppendBytes(const char* bytes, uint32_t n)
    {
        if (n != 0 && m_length > 1 && uint64_t(m_length) + n <= m_capacity) {
            char* end = GetBuffer() + m_length - 1;
            std::memcpy(end, bytes, n);
            end[n] = '\0';
            m_length += n;
            return *this;
        }
        return AppendBytesGrowing(bytes, n);
    }
    // s may lie in this text's own buffer. A text with the room takes the
    // characters as a plain copy; one without grows by what they need.
    CText& AppendString(const char* s);
    CText& AppendChar(char c)
    {
        // Texts are built a character at a time too: one that has the room
        // takes it here.
        if (c != '\0' && m_length > 1 && m_length < m_capacity) {
            char* end = GetBuffer() + m_length - 1;
            end[0] = c;
            end[1] = '\0';
            ++m_length;
            return *this;
        }
        return AppendCharGrowing(c);
    }
    CText& AppendLong(int32_t v);
    CText& AppendULong(uint32_t v);

    const char* GetString() const
    {
        const char* buffer = GetBuffer();
        return buffer != nullptr ? buffer : "";
    }
    uint32_t GetCharCount() const { return m_length > 0 ? m_length - 1 : 0; }
    bool IsEmpty() const { return GetCharCount() == 0; }

    uint32_t ToFourCharCode() const;
    uint32_t ToUInt() const;
    uint32_t ToULong() const;

    bool IsEqualText(const CText& other) const { return IsEqualData(other); }
    bool IsEqualString(const char* s) const;
    bool IsNotEqualText(const CText& other) const { return !IsEqualData(other); }
    int CompareNoCase(const CText& other) const;
    bool IsLessNoCase(const CText& other) const { return CompareNoCase(other) < 0; }
    bool IsNotLessNoCase(const CText& other) const { return CompareNoCase(other) >= 0; }

    // Search and editing.
    // direction 1: forward from start; otherwise backward (the match ends at
    // or before start). -1 when not found.
    int32_t Find(const char* s, int32_t start, int direction) const;
    void FilterChars(const char* set, bool removeSet);
    void KeepRange(uint32_t offset, uint32_t count);
    void TrimChar(char c, bool flag);
    void TrimBlanks(bool atEnd);
    void TrimWhitespace(bool atEnd);
    void ToUpper();
    void ToLower();
    CText Left(uint32_t n) const;
    CText Right(uint32_t n) const;
    bool IsQuoted() const;
    void Unquote();
    void WrapLines(uint32_t width);

private:
    struct CapacityTag {};
    CText(CapacityTag, uint32_t n);
    // For a constructor: a heap block of exactly length bytes holding the
    // first length - 1 of bytes and a NUL.
    void TakeFirstBlock(const char* bytes, uint32_t length);
    CText& AppendTextElsewise(const CText& other);
    CText& AppendBytesGrowing(const char* bytes, uint32_t n);
    // AppendChar for an empty text or a full one.
    CText& AppendCharGrowing(char c);
};

// A text with an inline buffer of N+1 bytes and capacity N (the NUL
// included, so at most N-1 characters). It never allocates; an assignment
// or append that does not fit leaves the text unchanged. Its buffer is found
// from the object's own address, so a byte-for-byte copy of the object
// still reads its own characters.
template <uint32_t N>
class CTextLocal : public CText {
public:
    CTextLocal() { Attach(); }
    explicit CTextLocal(char c) { Attach(); AssignChar(c); }
    CTextLocal(const char* s) { Attach(); AssignString(s); }
    CTextLocal(const CText& other) { Attach(); AssignText(other); }
    CTextLocal(const CTextLocal& other) : CText() { Attach(); AssignText(other); }
    CTextLocal& operator=(const CText& other) { AssignText(other); return *this; }
    CTextLocal& operator=(const CTextLocal& other) { AssignText(other); return *this; }
    CTextLocal& operator=(const char* s) { AssignString(s); return *this; }
    CTextLocal& operator=(char c) { AssignChar(c); return *this; }

    ~CTextLocal() override
    {
        // The base destructor must not free the inline buffer.
        m_data = nullptr;
        m_capacity = 0;
        m_length = 0;
    }

    char* GetBuffer() const override { return const_cast<char*>(m_local); }

    bool SetCapacity(uint32_t n) override
    {
        if (n > N)
            return false;
        if (m_length > n) {
            m_length = n;
            // A cut to nothing must also read as empty.
            m_local[n > 0 ? n - 1 : 0] = '\0';
        }
        return true;
    }

    void FreeBuffer() override { Empty(); }

private:
    void Attach()
    {
        m_capacity = N;
        m_data = m_local;
        m_local[0] = '\0';
    }

    char m_local[N + 1];
};

// A text whose bytes live inside the object while they fit in N bytes (the
// NUL included) and move to a heap block, as a CText's, once it grows past
// them: for the short names and values a tag handler reads, fills and drops
// on every request, which then cost no allocation. Unlike CTextLocal it
// takes any length. Its buffer may be the object's own, so it is copied only
// through its constructors and assignments.
template <uint32_t N>
class CTextSmall : public CText {
    // A room this small is never shrunk by a CText either, so the inline
    // bytes need no shrinking rule of their own.
    static_assert(N > 1 && N <= 32);

public:
    CTextSmall() = default;
    CTextSmall(const char* s) { AssignString(s); }
    CTextSmall(const CText& other) { AssignText(other); }
    CTextSmall(const CTextSmall& other) : CText() { AssignText(other); }
    CTextSmall& operator=(const CText& other) { AssignText(other); return *this; }
    CTextSmall& operator=(const CTextSmall& other) { AssignText(other); return *this; }
    CTextSmall& operator=(const char* s) { AssignString(s); return *this; }

    ~CTextSmall() override
    {
        // The base destructor frees a heap block only.
        if (m_data == m_local)
            m_data = nullptr;
    }

    bool SetCapacity(uint32_t n) override
    {
        if (m_data == nullptr && n > 0 && n <= N) {
            m_data = m_local;
            m_local[0] = '\0';
            m_capacity = n;
            return true;
        }
        if (m_data != m_local)
            return CText::SetCapacity(n);
        if (n == 0) {
            m_data = nullptr;
            m_capacity = 0;
            m_length = 0;
            return true;
        }
        // A smaller room keeps the bytes, as a CText's small shrink does.
        if (n <= m_capacity)
            return true;
        if (n <= N) {
            m_capacity = n;
            return true;
        }
        char* block = static_cast<char*>(std::malloc(n));
        if (block == nullptr)
            return false;
        std::memcpy(block, m_local, m_capacity);
        m_data = block;
        m_capacity = n;
        return true;
    }

    void FreeBuffer() override
    {
        if (m_data != m_local) {
            CText::FreeBuffer();
            return;
        }
        Empty();
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    char m_local[N];
};
