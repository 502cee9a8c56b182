// Two light string classes that live beside CText:
//   Strings / CIStrings  a small string with a 41-byte inline buffer and a
//                        heap block for longer texts; Strings compares
//                        exactly, CIStrings ignoring ASCII letter case.
//   TIString             a growable NUL-terminated string that owns or
//                        borrows its buffer, formats printf-style and reads
//                        and writes itself on a byte stream.
// TByteStream is the byte stream TIString travels on; TStreamable is the
// base of objects that write and read themselves on one.
#pragma once

#include <cstdarg>
#include <cstdint>

class Strings {
public:
    static constexpr uint32_t kInlineSize = 41;  // 40 characters and the NUL

    Strings();
    Strings(const char* s);
    Strings(const Strings& other);
    Strings& operator=(const Strings& other);
    Strings& operator=(const char* s);
    virtual ~Strings();

    // Negative, 0 or positive as this text sorts before, equal to or after s.
    virtual int Compare(const char* s) const;

    void AssignText(const char* s);
    void Assign(const Strings& other);

    bool Equals(const char* s) const { return Compare(s) == 0; }
    bool NotLessThan(const char* s) const { return Compare(s) >= 0; }

    // Never null: an empty object reads as "".
    const char* GetString() const { return m_buffer; }
    uint32_t GetLength() const { return m_length; }
    // 0 when empty, 41 for the inline buffer, else the heap block's size.
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool IsCaseSensitive() const { return m_caseSensitive != 0; }

protected:
    // Frees a heap block and returns to the empty inline state.
    void Free();
    void SetCaseSensitive(bool on) { m_caseSensitive = on ? 1 : 0; }

private:
    char* m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint8_t m_ownsHeap = 0;
    char m_inline[kInlineSize];
    uint8_t m_caseSensitive = 1;
};

// A Strings that compares ignoring ASCII letter case, whatever was assigned.
class CIStrings : public Strings {
public:
    CIStrings() { SetCaseSensitive(false); }
    CIStrings(const char* s) : Strings(s) { SetCaseSensitive(false); }
    CIStrings(const Strings& other) : Strings(other) { SetCaseSensitive(false); }
    CIStrings(const CIStrings& other) : Strings(other) { SetCaseSensitive(false); }
    CIStrings& operator=(const CIStrings& other)
    {
        Assign(other);
        SetCaseSensitive(false);
        return *this;
    }
    CIStrings& operator=(const Strings& other)
    {
        Assign(other);
        SetCaseSensitive(false);
        return *this;
    }
    CIStrings& operator=(const char* s)
    {
        AssignText(s);
        SetCaseSensitive(false);
        return *this;
    }
};

// The byte stream a streamable object is written to and read from.
class TByteStream {
public:
    virtual ~TByteStream() = default;
    // False once the stream has failed or was never opened.
    virtual bool IsUsable() const = 0;
    // Each returns the number of bytes actually moved.
    virtual uint32_t ReadBytes(void* buffer, uint32_t count) = 0;
    virtual uint32_t WriteBytes(const void* buffer, uint32_t count) = 0;
};

// Base of objects that write and read themselves on a byte stream.
class TStreamable {
public:
    virtual void WriteTo(TByteStream& stream) const = 0;
    virtual void ReadFrom(TByteStream& stream) = 0;
    virtual const char* ClassName() const = 0;
    virtual const char* StreamableName() const = 0;
    virtual uint32_t Version() const { return 0; }
    virtual bool IsStreamable() const { return true; }
    virtual ~TStreamable() = default;
};

// 4 bytes of a 32-bit number, least significant byte first. ReadUInt32
// gives false (and leaves out alone) on a short read.
bool WriteUInt32(TByteStream& stream, uint32_t value);
bool ReadUInt32(TByteStream& stream, uint32_t& out);

class TIString : public TStreamable {
public:
    // Results longer than this leave a formatted text empty.
    static constexpr uint32_t kMaxFormatSize = 16384;

    TIString();
    // copy true: an owned buffer of max(minimum, length + 1) bytes holding
    // a copy of s; copy false: borrow s itself, never growing or freeing it.
    TIString(const char* s, uint32_t minimum = 0, bool copy = true);
    TIString(const TIString& other);
    TIString(TIString&& other) noexcept;
    TIString& operator=(const TIString& other);
    TIString& operator=(TIString&& other) noexcept;
    ~TIString() override;

    void WriteTo(TByteStream& stream) const override;
    void ReadFrom(TByteStream& stream) override;
    const char* ClassName() const override { return "TIString"; }
    const char* StreamableName() const override { return "TIString"; }

    void Clear();
    void Assign(const char* s);
    // n characters of s (0: all of it).
    void Append(const char* s, uint32_t n = 0);
    bool Equals(const char* s) const;

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // The buffer, or null when the object has none.
    const char* GetString() const { return m_buffer; }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool OwnsBuffer() const { return m_owns != 0; }

private:
    void Release();
    // Replaces the buffer by an owned block of exactly n characters and NUL.
    void TakeCopy(const char* s, uint32_t n);

    uint32_t m_capacity = 0;
    uint32_t m_owns = 1;
    uint32_t m_length = 0;
    char* m_buffer = nullptr;
};
