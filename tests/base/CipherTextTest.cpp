/*
 * Runs the cipher methods on texts and compares the result code and the text that remains. Apply
 * builds a fresh CCipherText for each call, converts it in place and returns both as an Outcome.
 * Code 0 stands for success, 1 for a method index out of range and 2 for a key the method does not
 * accept; a refused call must leave the text as it was.
 */
#include "base/CipherText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the length from the object, so a zero byte inside the text does not cut the comparison
// short.
std::string Chars(const CText& t) {
    return std::string(t.GetString(), t.GetCharCount());
}

struct Outcome {
    int result;
    std::string text;
};

Outcome Apply(bool encrypt, int32_t method, const char* key, const std::string& input) {
    CCipherText text;
    text.AssignBytes(input.data(), static_cast<uint32_t>(input.size()));
    CText keyText(key);
    // A null key reaches the cipher as a null pointer, distinct from an empty key text. The tables
    // below test both.
    const CText* keyArg = key != nullptr ? &keyText : nullptr;
    int result = encrypt ? text.Encrypt(method, keyArg) : text.Decrypt(method, keyArg);
    return {result, Chars(text)};
}

}  // namespace

TEST(CipherText, ShiftMethods) {
    struct Case {
        bool encrypt;
        int32_t method;
        const char* key;
        const char* input;
        int result;
        const char* expected;
    };
    const int32_t caesar = CCipherText::kCaesar, rot13 = CCipherText::kRot13,
                  pad = CCipherText::kOneTimePad;
    // Caesar shifts by 3 without a key, and a given shift counts modulo 26: 29 acts as 3, -27 as
    // -1. Blanks may follow the number but not precede it. For the pad, a shifts by 1 and z by 26.
    // The key also advances over characters that stay unchanged: with "ab", the second letter of
    // "a-b" meets the key's a again and becomes c, not d.
    const Case cases[] = {
        {true, caesar, nullptr, "Abc-xyz", 0, "Def-abc"},
        {true, caesar, "", "Abc-xyz", 0, "Def-abc"},
        {false, caesar, nullptr, "Def-abc", 0, "Abc-xyz"},
        {true, caesar, "-1", "Abc", 0, "Zab"},
        {false, caesar, "-1", "Zab", 0, "Abc"},
        {true, caesar, "26", "Abc", 0, "Abc"},
        {false, caesar, "26", "Abc", 0, "Abc"},
        {true, caesar, "29", "Abc", 0, "Def"},
        {true, caesar, "+3 \t", "Abc", 0, "Def"},
        {true, caesar, "-27", "Abc", 0, "Zab"},
        {true, caesar, "2600000000000000000000003", "a", 0, "d"},  // 26*10^23+3, beyond 64 bits
        {true, caesar, "3x", "Abc", 2, "Abc"},
        {true, caesar, "x", "Abc", 2, "Abc"},
        {true, caesar, "-", "Abc", 2, "Abc"},
        {true, caesar, " 3", "Abc", 2, "Abc"},
        {false, caesar, "3 3", "Abc", 2, "Abc"},
        {true, rot13, nullptr, "Hello", 0, "Uryyb"},
        {false, rot13, nullptr, "Uryyb", 0, "Hello"},
        {true, rot13, "", "Hello", 0, "Uryyb"},
        {true, rot13, "13", "Hello", 2, "Hello"},
        {false, rot13, "5", "Hello", 2, "Hello"},
        {true, pad, "ab", "a-b", 0, "b-c"},
        {false, pad, "ab", "b-c", 0, "a-b"},
        {true, pad, "Z", "Hello", 0, "Hello"},        // z shifts by 26
        {true, pad, "A", "Zz\xC9", 0, "Aa\xC9"},      // only ASCII letters change
        {true, pad, "a1", "abc", 2, "abc"},
        {true, pad, "", "abc", 2, "abc"},
        {false, pad, nullptr, "abc", 2, "abc"},
    };
    for (const Case& c : cases) {
        Outcome out = Apply(c.encrypt, c.method, c.key, c.input);
        EXPECT_EQ(out.result, c.result) << c.method << (c.encrypt ? " enc " : " dec ")
                                        << (c.key ? c.key : "(null)") << " on " << c.input;
        EXPECT_EQ(out.text, c.expected) << c.method << (c.encrypt ? " enc " : " dec ")
                                        << (c.key ? c.key : "(null)") << " on " << c.input;
    }
}

TEST(CipherText, OneTimePadRoundTripWithLongKey) {
    const std::string plain = "The Quick, brown FOX; 42 jumps!";
    // The 9-letter key is used several times over the 31 characters, and its mixed case must not
    // matter to the way back.
    Outcome enc = Apply(true, CCipherText::kOneTimePad, "sEcReTkEy", plain);
    ASSERT_EQ(enc.result, 0);
    // Without this check, a method that changed nothing would pass the round trip.
    EXPECT_NE(enc.text, plain);
    Outcome dec = Apply(false, CCipherText::kOneTimePad, "sEcReTkEy", enc.text);
    EXPECT_EQ(dec.text, plain);
}

// The loop derives its expected bytes from kBitRollBits and would follow a changed constant; the
// literal result for "A" further down would not, and so pins the stored form.
TEST(CipherText, BitRollRoundTripsBinaryAndTouchesEveryByte) {
    // Every non-zero byte value, then a text longer than 65535 characters.
    std::string all;
    for (int i = 1; i < 256; ++i)
        all += static_cast<char>(i);
    std::string big(70000, 'A');
    for (const std::string& plain : {all, big}) {
        Outcome enc = Apply(true, CCipherText::kBitRoll, nullptr, plain);
        ASSERT_EQ(enc.result, 0);
        // Must stop the test on failure, as the loop below indexes the result by the length of the
        // input.
        ASSERT_EQ(enc.text.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const unsigned b = static_cast<unsigned char>(plain[i]);
            // For 0x41: shifted left by 3 it is 0x208, the top bits add 0x02, and the mask cuts
            // 0x20A down to 0x0A.
            const unsigned rolled = ((b << kBitRollBits) | (b >> (8 - kBitRollBits))) & 0xFF;
            ASSERT_EQ(static_cast<unsigned char>(enc.text[i]), rolled) << "byte " << i;
        }
        Outcome dec = Apply(false, CCipherText::kBitRoll, nullptr, enc.text);
        EXPECT_EQ(dec.text, plain);
    }
    // 'A' (0x41) rolled left by 3 bits is 0x0A: the stored form of legacy
    // user names and passwords depends on this rotation.
    EXPECT_EQ(Apply(true, CCipherText::kBitRoll, nullptr, "A").text, "\x0A");
    // This method has no use for a key and refuses one instead of ignoring it.
    EXPECT_EQ(Apply(true, CCipherText::kBitRoll, "k", "A").result, 2);
}

TEST(CipherText, MD5ReplacesTextWithLowerCaseDigest) {
    struct Case { const char* input; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Apply(true, CCipherText::kMD5, nullptr, c.input).text, c.digest);
        // A digest cannot be reversed, so Decrypt computes it as well. Unlike rot13 and the bit
        // roll, MD5 accepts a key and ignores it.
        EXPECT_EQ(Apply(false, CCipherText::kMD5, "ignored", c.input).text, c.digest);
    }
    // Digest of the characters only, a NUL inside included.
    EXPECT_EQ(Apply(true, CCipherText::kMD5, nullptr, std::string("a\0b", 3)).text,
              "70350f6027bce3713f6b76473084309b");
}

TEST(CipherText, MethodIndexOutOfRange) {
    // Valid indexes run from 0 to 4, so 5 is the first one past the end. The index is judged
    // before the key: the result is 1 with or without one.
    for (int32_t method : {-1, 5, 1000}) {
        EXPECT_EQ(Apply(true, method, nullptr, "abc").result, 1);
        Outcome out = Apply(false, method, "k", "abc");
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.text, "abc");
    }
}

TEST(CipherText, FindCipherMethod) {
    struct Case { const char* name; int32_t index; };
    // Names match as a whole, ignoring case, so "Rot" and "Rot130" both fail. The indexes are
    // written as numbers, so reordering the methods fails here.
    const Case cases[] = {
        {"BitRoll", 0}, {"bitroll", 0}, {"caesar", 1}, {"CAESAR", 1}, {"md5", 2},
        {"OneTimePad", 3}, {"rot13", 4}, {"ROT13", 4}, {"Blowfish", -1},
        {"", -1}, {"Rot", -1}, {"Rot130", -1}, {"zzz", -1}, {"Bit", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCipherMethod(c.name), c.index) << c.name;
    // A failed lookup gives -1, which Encrypt and Decrypt in turn reject with result 1.
    EXPECT_EQ(FindCipherMethod(nullptr), -1);
}
