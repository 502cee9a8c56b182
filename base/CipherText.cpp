/*
 * Changes a text in place by one of five methods, picked by index. Encrypt and Decrypt both go
 * through Run, which takes the table entry for the direction, settles the effective key by that
 * entry's key rule and calls the operation through a member pointer. The letter methods count
 * modulo 26 and are undone by shifting on through the rest of the alphabet; the byte rotation is
 * undone by rotating the remaining bits. Operations that use a key check it before they touch the
 * buffer, so a refused key leaves the text as it was.
 */
#include "base/CipherText.h"

#include <cstring>

#include "base/CaseFold.h"
#include "base/Crypto.h"

// With 0 or 8 bits the rotation would give back each byte unchanged; within 1 to 7 the opposite
// rotation by 8 minus the bits is in range too.
static_assert(kBitRollBits >= 1 && kBitRollBits <= 7, "BitRoll rotates by 1 to 7 bits");

namespace {

enum KeyRule : int32_t {
    kUnusable = 0,
    kKeyOptional = 1,
    kNoKeyAllowed = 2,
    kKeyRequired = 3,
};

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A Caesar key: a decimal integer, optionally signed, optionally followed
// by white space and nothing else. *shift receives the key modulo 26 with
// the key's sign (taken digit by digit, so long keys cannot overflow).
bool ParseCaesarKey(const char* key, int* shift) {
    if (key == nullptr)
        return false;
    const char* p = key;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    // "-29" gives 2, then 29 % 26 = 3, so *shift becomes -3.
    int remainder = 0;
    while (*p >= '0' && *p <= '9')
        remainder = (remainder * 10 + (*p++ - '0')) % 26;
    while (IsCSpace(*p))
        ++p;
    if (*p != '\0')
        return false;
    *shift = negative ? -remainder : remainder;
    return true;
}

// Case-insensitive order of method names, folding only 'A'..'Z'.
int CompareMethodNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = FoldAsciiLower(static_cast<unsigned char>(*a));
        unsigned char y = FoldAsciiLower(static_cast<unsigned char>(*b));
        // A name that is the start of the other sorts first, because its terminating zero is below
        // any other byte.
        if (x != y || x == 0)
            return static_cast<int>(x) - static_cast<int>(y);
    }
}

}  // namespace

// Sorted by name ignoring case; FindCipherMethod relies on the order.
const CCipherText::MethodRecord CCipherText::s_methods[kMethodCount] = {
    {"BitRoll",
     {kNoKeyAllowed, nullptr, &CCipherText::RollBitsForward},
     {kNoKeyAllowed, nullptr, &CCipherText::RollBitsBackward}},
    {"Caesar",
     {kKeyOptional, "3", &CCipherText::CaesarForward},
     {kKeyOptional, "3", &CCipherText::CaesarBackward}},
    {"MD5",
     {kKeyOptional, nullptr, &CCipherText::HashMD5},
     {kKeyOptional, nullptr, &CCipherText::HashMD5}},
    {"OneTimePad",
     {kKeyRequired, nullptr, &CCipherText::OneTimePadForward},
     {kKeyRequired, nullptr, &CCipherText::OneTimePadBackward}},
    {"Rot13",
     {kNoKeyAllowed, "13", &CCipherText::CaesarForward},
     {kNoKeyAllowed, "13", &CCipherText::CaesarForward}},
};

CCipherText::~CCipherText() = default;

int CCipherText::Encrypt(int32_t method, const CText* key) {
    return Run(method, key, true);
}

int CCipherText::Decrypt(int32_t method, const CText* key) {
    return Run(method, key, false);
}

int CCipherText::Run(int32_t method, const CText* key, bool encrypt) {
    if (method < 0 || method >= kMethodCount)
        return kNotPossible;
    const Entry& entry = encrypt ? s_methods[method].encrypt : s_methods[method].decrypt;
    // An empty key counts as no key: it selects the default where a key is optional and is refused
    // where one is required.
    const bool keyGiven = key != nullptr && !key->IsEmpty();
    const char* effective = nullptr;
    switch (entry.keyRule) {
    case kKeyOptional:
        effective = keyGiven ? key->GetString() : entry.defaultKey;
        break;
    case kNoKeyAllowed:
        if (keyGiven)
            return kBadKey;
        effective = entry.defaultKey;
        break;
    case kKeyRequired:
        if (!keyGiven)
            return kBadKey;
        effective = key->GetString();
        break;
    default:
        return kNotPossible;
    }
    if (entry.operation == nullptr)
        return kNotPossible;
    return (this->*entry.operation)(effective);
}

// With 3 bits 'A' (0x41) becomes 0x0A: 0x208 | 0x02, cut to a byte. Rotating 0x0A by 5 gives 0x140
// | 0x01, which is 0x41 again.
void CCipherText::RollBits(unsigned bits) {
    char* p = GetBuffer();
    const uint32_t n = GetCharCount();
    for (uint32_t i = 0; i < n; ++i) {
        // Going through unsigned char keeps the right shift from bringing in sign bits for bytes
        // of 0x80 and above.
        unsigned b = static_cast<unsigned char>(p[i]);
        p[i] = static_cast<char>(((b << bits) | (b >> (8 - bits))) & 0xFF);
    }
}

// Moves every ASCII letter `shift` (0 to 26) places on in the alphabet,
// keeping its case; other bytes stay.
void CCipherText::ShiftLetters(unsigned shift) {
    char* p = GetBuffer();
    const uint32_t n = GetCharCount();
    for (uint32_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (!IsAsciiLetter(c))
            continue;
        const char base = (c >= 'a') ? 'a' : 'A';
        // 'Y' moved by 3 is 24 + 3 = 27, which wraps to 1 and gives 'B'.
        p[i] = static_cast<char>(base + (LowerCaseChar(c) - 'a' + shift) % 26);
    }
}

int CCipherText::RollBitsForward(const char*) {
    RollBits(kBitRollBits);
    return kDone;
}

int CCipherText::RollBitsBackward(const char*) {
    RollBits(8 - kBitRollBits);
    return kDone;
}

int CCipherText::CaesarForward(const char* key) {
    int k = 0;
    if (!ParseCaesarKey(key, &k))
        return kBadKey;
    if (k != 0)
        ShiftLetters(static_cast<unsigned>(k < 0 ? k + 26 : k));
    return kDone;
}

int CCipherText::CaesarBackward(const char* key) {
    int k = 0;
    if (!ParseCaesarKey(key, &k))
        return kBadKey;
    // Key 3 shifts by 23 and key -3 by 3; key 0 shifts by 26, which the modulo in ShiftLetters
    // turns into no move.
    ShiftLetters(static_cast<unsigned>(26 - (k < 0 ? k + 26 : k)));
    return kDone;
}

// Shifts every ASCII letter by an amount taken from the key letter at the
// same position; the key position moves on with every character, letter or not.
int CCipherText::ApplyOneTimePad(const char* key, unsigned (*shiftFor)(char keyLetter)) {
    const std::size_t keyLength = key != nullptr ? std::strlen(key) : 0;
    if (keyLength == 0)
        return kBadKey;
    // The whole key is checked before the first letter changes, so kBadKey cannot leave a
    // half-converted text.
    for (std::size_t j = 0; j < keyLength; ++j)
        if (!IsAsciiLetter(key[j]))
            return kBadKey;
    char* p = GetBuffer();
    const uint32_t n = GetCharCount();
    for (uint32_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (!IsAsciiLetter(c))
            continue;
        // A key shorter than the text repeats. With key "xy" the 'b' in "a b" is at position 2 and
        // uses 'x', since the blank used up 'y'.
        const unsigned shift = shiftFor(LowerCaseChar(key[i % keyLength]));
        const char base = (c >= 'a') ? 'a' : 'A';
        p[i] = static_cast<char>(base + (LowerCaseChar(c) - 'a' + shift) % 26);
    }
    return kDone;
}

// Key letter 'a' moves a letter by 1 and 'z' by 26, which is no move.
int CCipherText::OneTimePadForward(const char* key) {
    return ApplyOneTimePad(key, [](char k) { return static_cast<unsigned>(k - 'a' + 1); });
}

// The two directions add up to 26 for every key letter: 'c' shifts by 3 forward and by 23
// backward.
int CCipherText::OneTimePadBackward(const char* key) {
    return ApplyOneTimePad(key, [](char k) { return static_cast<unsigned>('z' - k); });
}

// Serves both directions of the MD5 entry and ignores the key. The digest is complete in the
// context before the text is replaced by its 32 lower-case hex digits.
int CCipherText::HashMD5(const char*) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, GetBuffer(), GetCharCount());
    MD5Final(&context);
    static const char kDigits[] = "0123456789abcdef";
    char hex[2 * kMD5DigestBytes];
    for (std::size_t i = 0; i < kMD5DigestBytes; ++i) {
        hex[2 * i] = kDigits[context.digest[i] >> 4];
        hex[2 * i + 1] = kDigits[context.digest[i] & 0x0F];
    }
    // Only a failed allocation can stop the digest from being stored.
    return AssignBytes(hex, sizeof hex) ? kDone : kNotPossible;
}

// The table order allows an early stop: "Enigma" passes BitRoll and Caesar, then MD5 sorts after
// it and the search ends with -1.
int32_t FindCipherMethod(const char* name) {
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < CCipherText::kMethodCount; ++i) {
        const int order = CompareMethodNames(CCipherText::s_methods[i].name, name);
        if (order == 0)
            return i;
        if (order > 0)
            return -1;
    }
    return -1;
}
