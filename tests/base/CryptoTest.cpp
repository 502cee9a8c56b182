#include "base/Crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/sha.h>

using namespace std::string_literals;

namespace {

std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string Md5Hex(const std::string& text) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, text.data(), text.size());
    MD5Final(&context);
    return Hex(context.digest, sizeof context.digest);
}

const char kPassphrase[] = "A passphrase of words and spaces for the tests";
const unsigned char kIv[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// 16 bytes holding a NUL and bytes above 127.
const unsigned char kPlain[16] = {'Z', 'a', 'r', 'v', 'o', 0x00, 0xFF, 0x80,
                                  'b', 'l', 'o', 'w', 'f', 'i', 's', 'h'};

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(CryptoMD5, Rfc1321TestSuite) {
    struct Case { const char* input; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(CryptoMD5, PiecewiseUpdatesAcrossBlockBoundaries) {
    // 130 bytes fed in uneven pieces, straddling the 64-byte blocks.
    std::string text;
    for (int i = 0; i < 130; ++i)
        text += static_cast<char>(i * 7);
    MD5Context context;
    MD5Init(&context);
    std::size_t sizes[] = {1, 62, 3, 0, 64};
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        MD5Update(&context, text.data() + at, n);
        at += n;
    }
    MD5Final(&context);
    EXPECT_EQ(Hex(context.digest, 16), Md5Hex(text));
}

TEST(CryptoPassphrase, KnownAnswerWithFullKey) {
    // Computed once with the command-line tool:
    //   KEY=$(printf '%s' 'A passphrase of words and spaces for the tests' | openssl md5 -r | cut -c1-32)
    //   printf 'Zarvo\000\377\200blowfish' | openssl enc -bf-cbc -provider legacy -provider default -K $KEY -iv 0123456789ABCDEF -nopad | xxd -p
    const std::vector<unsigned char> expected = FromHex("ede2c6164eef687bf08a565b8af00c9c");
    unsigned char buffer[16];
    std::memcpy(buffer, kPlain, sizeof buffer);
    EncryptBufferWithPassphrase(buffer, sizeof buffer, kIv, kPassphrase, false);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 16), expected);
    DecryptBufferWithPassphrase(buffer, sizeof buffer, kIv, kPassphrase, false);
    EXPECT_EQ(0, std::memcmp(buffer, kPlain, sizeof buffer));
}

TEST(CryptoPassphrase, KnownAnswerWithShortKey) {
    // The command-line tool always keys Blowfish with 16 bytes, so this one
    // was computed with Python's cryptography package over the same MD5 key:
    //   k = hashlib.md5(b'A passphrase of words and spaces for the tests').digest()[:5]
    //   e = Cipher(Blowfish(k), modes.CBC(bytes.fromhex('0123456789ABCDEF'))).encryptor()
    //   (e.update(b'Zarvo\x00\xff\x80blowfish') + e.finalize()).hex()
    // The 40-byte key k*8 gives the same schedule and the same answer.
    const std::vector<unsigned char> expected = FromHex("81a7f143896a966af14851fe6c9e0eb1");
    unsigned char buffer[16];
    std::memcpy(buffer, kPlain, sizeof buffer);
    EncryptBufferWithPassphrase(buffer, sizeof buffer, kIv, kPassphrase, true);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 16), expected);
    DecryptBufferWithPassphrase(buffer, sizeof buffer, kIv, kPassphrase, true);
    EXPECT_EQ(0, std::memcmp(buffer, kPlain, sizeof buffer));
}

TEST(CryptoPassphrase, RoundTripOverBinaryBlocksKeepsCallersVector) {
    // A 2000-byte block of every byte value, as the dump file enciphers.
    std::vector<unsigned char> plain(2000);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 131 + 7);
    for (bool shortKey : {true, false}) {
        unsigned char iv[8];
        std::memcpy(iv, kIv, 8);
        std::vector<unsigned char> buffer = plain;
        EncryptBufferWithPassphrase(buffer.data(), buffer.size(), iv, kPassphrase, shortKey);
        EXPECT_NE(buffer, plain);
        EXPECT_EQ(0, std::memcmp(iv, kIv, 8)) << "vector changed by enciphering";
        DecryptBufferWithPassphrase(buffer.data(), buffer.size(), iv, kPassphrase, shortKey);
        EXPECT_EQ(0, std::memcmp(iv, kIv, 8)) << "vector changed by deciphering";
        EXPECT_EQ(buffer, plain) << "shortKey=" << shortKey;
    }
}

TEST(CryptoPassphrase, KeyLengthPassphraseAndVectorEachChangeTheCipherText) {
    auto encipher = [](const char* passphrase, const unsigned char* iv, bool shortKey) {
        std::array<unsigned char, 16> buffer;
        std::memcpy(buffer.data(), kPlain, 16);
        EncryptBufferWithPassphrase(buffer.data(), 16, iv, passphrase, shortKey);
        return buffer;
    };
    const unsigned char otherIv[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEE};
    const auto base = encipher(kPassphrase, kIv, true);
    EXPECT_NE(base, encipher(kPassphrase, kIv, false));
    EXPECT_NE(base, encipher("A passphrase of words and spaces for the Tests", kIv, true));
    EXPECT_NE(base, encipher(kPassphrase, otherIv, true));

    // Deciphering with the wrong key length gives wrong bytes, not the text.
    auto buffer = encipher(kPassphrase, kIv, true);
    DecryptBufferWithPassphrase(buffer.data(), 16, kIv, kPassphrase, false);
    EXPECT_NE(0, std::memcmp(buffer.data(), kPlain, 16));
}

TEST(CryptoPassphrase, PartialLastBlockIsPaddedWithZerosWhenEnciphering) {
    // 11 bytes enciphered in a buffer with room for 16: the tail block is
    // zero-padded and written whole, so it equals enciphering the padded 16.
    unsigned char partial[16];
    std::memset(partial, 0xEE, sizeof partial);
    std::memcpy(partial, kPlain, 11);
    EncryptBufferWithPassphrase(partial, 11, kIv, kPassphrase, false);

    unsigned char padded[16] = {};
    std::memcpy(padded, kPlain, 11);
    EncryptBufferWithPassphrase(padded, 16, kIv, kPassphrase, false);
    EXPECT_EQ(0, std::memcmp(partial, padded, 16));

    // Deciphering 11 bytes writes only those 11.
    const unsigned char tail[5] = {partial[11], partial[12], partial[13], partial[14],
                                   partial[15]};
    DecryptBufferWithPassphrase(partial, 11, kIv, kPassphrase, false);
    EXPECT_EQ(0, std::memcmp(partial, kPlain, 11));
    EXPECT_EQ(0, std::memcmp(partial + 11, tail, 5));
}

TEST(CryptoBlowfish, ZeroLengthAndNullBufferAreNoOps) {
    const unsigned char key[5] = {1, 2, 3, 4, 5};
    CBlowfishCBC cipher(key, 5);
    unsigned char buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    cipher.Encrypt(buffer, 0, kIv);
    cipher.Encrypt(nullptr, 8, kIv);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 9);
}

TEST(CryptoSecrets, ConstantTimeCompareSeesLengthAndEveryByte) {
    struct Case { std::string a, b; bool equal; };
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"Secret", "secret", false},
        {"secret", "secret\0"s, false},  // a longer text with a NUL is not equal
        {"secret", "", false},
        {"", "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, EqualInConstantTime(c.a.data(), c.a.size(), c.b.data(), c.b.size()))
            << c.a << " / " << c.b;
        EXPECT_EQ(c.equal, EqualInConstantTime(c.b.data(), c.b.size(), c.a.data(), c.a.size()));
    }
}

TEST(CryptoSecrets, DigestOfSecretIsStableInTheProcessAndHidesTheSecret) {
    unsigned char one[kSecretDigestBytes];
    unsigned char two[kSecretDigestBytes];
    unsigned char other[kSecretDigestBytes];
    DigestOfSecret("password", 8, one);
    DigestOfSecret("password", 8, two);
    DigestOfSecret("passwore", 8, other);
    EXPECT_EQ(0, std::memcmp(one, two, sizeof one));
    EXPECT_NE(0, std::memcmp(one, other, sizeof one));
    // Salted: not the bare SHA-256 of the secret.
    unsigned char bare[kSecretDigestBytes];
    SHA256(reinterpret_cast<const unsigned char*>("password"), 8, bare);
    EXPECT_NE(0, std::memcmp(one, bare, sizeof one));
}
