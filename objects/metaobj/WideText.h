// CWideText: the string type of the object framework. Every text that
// crosses the handler interface (names, values, types, messages) is one.
//
// The value is held as 16-bit characters; the server's own code works with
// Latin-1 bytes, so a narrow copy is made on request and kept until the
// value changes. Conversions are byte for character: byte b becomes the
// character of code b, and a value holding a character above 255 has no
// narrow form at all (GetNarrow answers null).
//
// Ownership: both buffers belong to the text. An empty text holds no wide
// buffer. The pointers GetWide and GetNarrow hand out stay valid until the
// text is changed or destroyed.
//
// No locking: a text is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

class CWideText {
public:
    // Count meaning "to the end" for Mid.
    static constexpr uint32_t kToEnd = 0xFFFFFFFFu;

    CWideText() = default;
    CWideText(const CWideText& other) { Assign(other.m_wide.get()); }
    CWideText(CWideText&& other) noexcept = default;
    CWideText& operator=(const CWideText& other);
    CWideText& operator=(CWideText&& other) noexcept = default;
    ~CWideText() = default;

    static CWideText ConstructFromNarrow(const char* s);
    static CWideText ConstructFromWide(const char16_t* s);

    // A process-wide empty text; callers never change what they get back.
    static const CWideText Empty;
    // A wide string holding only its NUL.
    static const char16_t EmptyWide[1];

    // Replaces the value; a null or empty s leaves the text empty.
    CWideText& Assign(const char16_t* s);
    // As Assign with the conversion of s; a null or empty s gives Empty.
    const CWideText& AssignNarrow(const char* s);
    // A null s changes nothing.
    CWideText& Append(const char16_t* s);
    // On an empty text as AssignNarrow.
    const CWideText& AppendNarrow(const char* s);

    // Null for an empty text.
    const char16_t* GetWide() const { return m_wide.get(); }
    uint32_t Length() const;
    bool IsEmpty() const { return m_wide == nullptr; }
    // The Latin-1 form; null for an empty text or when a character is
    // above 255 (asked again next time).
    const char* GetNarrow() const;

    // -1, 0 or 1. An empty text sorts before any given s (even an empty
    // one); a null s sorts before a non-empty text; count 0 compares the
    // whole strings, else at most count characters.
    int Compare(const char16_t* s, uint32_t count = 0) const;
    // The same, ignoring the case of the letters A to Z.
    int CompareNoCase(const char16_t* s, uint32_t count = 0) const;
    // Up to count characters from start (kToEnd: the rest); empty when the
    // text is empty or start lies past the last character.
    CWideText Mid(uint32_t start, uint32_t count) const;
    // Index of the first occurrence of needle; -1 when none or when the
    // text is empty.
    int32_t Find(const char16_t* needle) const;

    // Conversions; null for a null s, and WideToNarrow also when a
    // character is above 255.
    static std::unique_ptr<char16_t[]> NarrowToWide(const char* s);
    static std::unique_ptr<char[]> WideToNarrow(const char16_t* s);

private:
    int CompareWith(const char16_t* s, uint32_t count, bool noCase) const;
    void Adopt(std::unique_ptr<char16_t[]> wide);

    std::unique_ptr<char16_t[]> m_wide;
    mutable std::unique_ptr<char[]> m_narrow;
};

// Length of a NUL-terminated wide string.
uint32_t WideLength(const char16_t* s);
