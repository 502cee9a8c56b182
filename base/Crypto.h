// MD5 digests and the passphrase cipher (Blowfish in CBC mode keyed by the
// MD5 digest of a passphrase). Both come from OpenSSL's libcrypto; its
// headers stay inside Crypto.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes of the running MD5 state kept opaque in MD5Context (OpenSSL's
// context needs 92; Crypto.cpp checks that it fits).
inline constexpr std::size_t kMD5WorkBytes = 96;
inline constexpr std::size_t kMD5DigestBytes = 16;

// One MD5 computation (RFC 1321). MD5Final leaves the 16-byte result in
// `digest`; the context is not cleared afterwards.
struct MD5Context {
    alignas(8) unsigned char work[kMD5WorkBytes];
    unsigned char digest[kMD5DigestBytes];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, std::size_t length);
void MD5Final(MD5Context* context);

// Blowfish key schedule with CBC enciphering in place. The schedule is
// wiped when the object goes away.
class CBlowfishCBC {
public:
    static constexpr std::size_t kBlockBytes = 8;
    // Bytes of the key schedule (OpenSSL's BF_KEY; Crypto.cpp checks it).
    static constexpr std::size_t kScheduleBytes = 4168;

    // key: 1 to 72 bytes (longer keys are cut to 72 by the key set-up).
    CBlowfishCBC(const unsigned char* key, int keyLength);
    ~CBlowfishCBC();
    CBlowfishCBC(const CBlowfishCBC&) = delete;
    CBlowfishCBC& operator=(const CBlowfishCBC&) = delete;

    // Chains from a private copy of iv, so the caller's vector is unchanged.
    // A length that is not a multiple of 8 is handled as OpenSSL's CBC
    // routine does: the last partial block is zero-padded and written whole
    // when enciphering, and read whole when deciphering, so the buffer must
    // span `length` rounded up to a multiple of 8 in both directions.
    void Encrypt(unsigned char* buffer, std::size_t length,
                 const unsigned char iv[kBlockBytes]) const;
    void Decrypt(unsigned char* buffer, std::size_t length,
                 const unsigned char iv[kBlockBytes]) const;

private:
    void Run(unsigned char* buffer, std::size_t length,
             const unsigned char iv[kBlockBytes], bool encrypt) const;

    alignas(8) unsigned char schedule_[kScheduleBytes];
};

// The cipher of a passphrase: its key is the MD5 digest of the passphrase's
// characters (a null passphrase counts as empty), the first 5 bytes of it
// when shortKey is true, else all 16. Building the key schedule costs far
// more than enciphering a few kilobytes, so callers that encipher many
// buffers with one passphrase build it once.
std::unique_ptr<CBlowfishCBC> MakePassphraseCipher(const char* passphrase, bool shortKey);

// Key = MD5 digest of the passphrase's characters (a null passphrase counts
// as empty), its first 5 bytes when shortKey is true, else all 16. The buffer
// is enciphered / deciphered in place from a copy of iv (8 bytes); see
// CBlowfishCBC for lengths that are not a multiple of 8.
void EncryptBufferWithPassphrase(unsigned char* buffer, std::size_t length,
                                 const unsigned char iv[8],
                                 const char* passphrase, bool shortKey);
void DecryptBufferWithPassphrase(unsigned char* buffer, std::size_t length,
                                 const unsigned char iv[8],
                                 const char* passphrase, bool shortKey);

// A digest that identifies a secret (a password) without holding it: SHA-256
// of a random salt made once per process, followed by the bytes. Equal
// secrets give equal digests within the process and unrelated ones across
// processes. Thread-safe.
inline constexpr std::size_t kSecretDigestBytes = 32;
void DigestOfSecret(const void* bytes, std::size_t length,
                    unsigned char digest[kSecretDigestBytes]);

// True when the two byte strings are equal. Every byte of the longer one is
// looked at whatever the first difference, so the time taken says nothing
// about how much of a guessed secret was right.
bool EqualInConstantTime(const void* a, std::size_t aLength, const void* b, std::size_t bLength);
