// A text that transforms itself in place by one of the named methods of the
// cipher method table: BitRoll, Caesar, MD5, OneTimePad and Rot13. They are
// text scramblers and a digest, not protection against an attacker.
#pragma once

#include "base/Text.h"

// Bits by which BitRoll rotates every byte left when enciphering (it rotates
// by 8 minus this when deciphering). Stored user names and passwords of
// application files are kept in this form, so it must never change.
inline constexpr unsigned kBitRollBits = 3;

class CCipherText : public CText {
public:
    // Result codes of Encrypt and Decrypt.
    enum Result : int {
        kDone = 0,
        kNotPossible = 1,  // method index out of range or operation unusable
        kBadKey = 2,       // key missing, not allowed or invalid
    };

    // Method indexes in the (name-sorted) method table.
    enum Method : int32_t {
        kBitRoll = 0,
        kCaesar = 1,
        kMD5 = 2,
        kOneTimePad = 3,
        kRot13 = 4,
    };
    static constexpr int32_t kMethodCount = 5;

    CCipherText() = default;
    CCipherText(const char* s) : CText(s) {}
    CCipherText(const CText& other) : CText(other) {}
    ~CCipherText() override;

    CCipherText& operator=(const CText& other) { AssignText(other); return *this; }
    CCipherText& operator=(const char* s) { AssignString(s); return *this; }

    // Runs the method's encrypt or decrypt entry under its key rule; key may
    // be null. On result 1 or 2 the text is unchanged.
    int Encrypt(int32_t method, const CText* key);
    int Decrypt(int32_t method, const CText* key);

private:
    friend int32_t FindCipherMethod(const char* name);

    // An encrypt or decrypt entry of the method table.
    using Operation = int (CCipherText::*)(const char* key);
    struct Entry {
        int32_t keyRule;         // 0 unusable, 1 optional, 2 none allowed, 3 required
        const char* defaultKey;  // or null
        Operation operation;
    };
    struct MethodRecord {
        const char* name;
        Entry encrypt;
        Entry decrypt;
    };
    static const MethodRecord s_methods[kMethodCount];

    int Run(int32_t method, const CText* key, bool encrypt);

    // The operations; each takes the effective key (may be null).
    int RollBitsForward(const char* key);
    int RollBitsBackward(const char* key);
    int CaesarForward(const char* key);
    int CaesarBackward(const char* key);
    int HashMD5(const char* key);
    int OneTimePadForward(const char* key);
    int OneTimePadBackward(const char* key);
    int ApplyOneTimePad(const char* key, unsigned (*shiftFor)(char keyLetter));

    void RollBits(unsigned bits);
    void ShiftLetters(unsigned shift);
};

// Index of the method called name (ignoring case) or -1; null gives -1.
int32_t FindCipherMethod(const char* name);
