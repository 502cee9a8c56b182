/*
 * Wraps libcrypto's MD5, Blowfish-CBC and SHA-256 so that callers see only plain byte arrays. A
 * passphrase is hashed through the MD5 calls, the digest keys a CBlowfishCBC, and both directions
 * of that cipher run through one private routine that works in place. The MD5 calls must run in
 * the order init, updates, final, since they share the state kept in the caller's context. Secrets
 * can also be reduced to salted digests and compared without stopping at the first difference.
 */
#include "base/Crypto.h"

#include <array>
#include <cstring>

// The low-level MD5 and Blowfish calls are deprecated in OpenSSL 3 but are
// the only Blowfish interface that needs no provider configuration; keep the
// deprecation silenced here, where the library is wrapped.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "platform/Random.h"

// The header declares raw byte arrays in place of the OpenSSL types, and the casts below hold only
// while size and alignment fit. These checks turn a mismatch with the installed headers into a
// build error instead of a memory overrun.
static_assert(sizeof(MD5_CTX) <= kMD5WorkBytes, "MD5Context work area too small");
static_assert(alignof(MD5_CTX) <= 8, "MD5Context work area misaligned");
static_assert(MD5_DIGEST_LENGTH == kMD5DigestBytes);
static_assert(sizeof(BF_KEY) == CBlowfishCBC::kScheduleBytes, "Blowfish schedule size");
static_assert(alignof(BF_KEY) <= 8, "Blowfish schedule misaligned");
static_assert(BF_BLOCK == CBlowfishCBC::kBlockBytes);

namespace {

MD5_CTX* Work(MD5Context* context) {
    return reinterpret_cast<MD5_CTX*>(context->work);
}

}  // namespace

void MD5Init(MD5Context* context) {
    std::memset(context->digest, 0, sizeof context->digest);
    MD5_Init(Work(context));
}

void MD5Update(MD5Context* context, const void* bytes, std::size_t length) {
    // Skipping empty input leaves the running state untouched, so a context that gets no bytes
    // ends with the digest of the empty message.
    if (bytes == nullptr || length == 0)
        return;
    MD5_Update(Work(context), bytes, length);
}

void MD5Final(MD5Context* context) {
    // MD5_Final wipes its context; work on a copy so that the caller's
    // context stays as it was, with only the digest added.
    MD5_CTX copy = *Work(context);
    // Since the running state survives, further updates may follow, and the next call then gives
    // the digest of the whole longer input.
    MD5_Final(context->digest, &copy);
}

CBlowfishCBC::CBlowfishCBC(const unsigned char* key, int keyLength) {
    static const unsigned char kZero = 0;
    if (key == nullptr || keyLength < 1) {
        // The key set-up cycles over the key bytes and cannot take none.
        key = &kZero;
        keyLength = 1;
    }
    BF_set_key(reinterpret_cast<BF_KEY*>(schedule_), keyLength, key);
}

CBlowfishCBC::~CBlowfishCBC() {
    // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(schedule_, sizeof schedule_);
}

void CBlowfishCBC::Run(unsigned char* buffer, std::size_t length,
                       const unsigned char iv[kBlockBytes], bool encrypt) const {
    if (buffer == nullptr || length == 0)
        return;
    unsigned char chain[kBlockBytes];
    std::memcpy(chain, iv, kBlockBytes);
    const BF_KEY* schedule = reinterpret_cast<const BF_KEY*>(schedule_);
    // BF_cbc_encrypt takes a long; feed very large buffers in whole-block
    // pieces, carrying the chaining vector across.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (length > 0) {
        // The piece size is a multiple of 8 and fits a 32-bit long, so only the final piece can
        // end in a partial block. For example, 2^30 + 5 bytes run as 2^30 and then 5, and the 5
        // occupy a full 8-byte block in the buffer.
        std::size_t n = length > kPiece ? kPiece : length;
        BF_cbc_encrypt(buffer, buffer, static_cast<long>(n), schedule, chain,
                       encrypt ? BF_ENCRYPT : BF_DECRYPT);
        buffer += n;
        length -= n;
    }
    OPENSSL_cleanse(chain, sizeof chain);
}

void CBlowfishCBC::Encrypt(unsigned char* buffer, std::size_t length,
                           const unsigned char iv[kBlockBytes]) const {
    Run(buffer, length, iv, true);
}

void CBlowfishCBC::Decrypt(unsigned char* buffer, std::size_t length,
                           const unsigned char iv[kBlockBytes]) const {
    Run(buffer, length, iv, false);
}

std::unique_ptr<CBlowfishCBC> MakePassphraseCipher(const char* passphrase, bool shortKey) {
    MD5Context md5;
    MD5Init(&md5);
    if (passphrase != nullptr)
        MD5Update(&md5, passphrase, std::strlen(passphrase));
    MD5Final(&md5);
    auto cipher = std::make_unique<CBlowfishCBC>(
        md5.digest, shortKey ? 5 : static_cast<int>(kMD5DigestBytes));
    // The digest is the cipher key, so it is wiped here, but only after the constructor has
    // expanded it into the schedule.
    OPENSSL_cleanse(&md5, sizeof md5);
    return cipher;
}

namespace {

void RunWithPassphrase(unsigned char* buffer, std::size_t length,
                       const unsigned char iv[8], const char* passphrase,
                       bool shortKey, bool encrypt) {
    // The key schedule is built anew on each call and wiped when the cipher leaves scope.
    const std::unique_ptr<CBlowfishCBC> cipher = MakePassphraseCipher(passphrase, shortKey);
    if (encrypt)
        cipher->Encrypt(buffer, length, iv);
    else
        cipher->Decrypt(buffer, length, iv);
}

}  // namespace

void EncryptBufferWithPassphrase(unsigned char* buffer, std::size_t length,
                                 const unsigned char iv[8],
                                 const char* passphrase, bool shortKey) {
    RunWithPassphrase(buffer, length, iv, passphrase, shortKey, true);
}

void DecryptBufferWithPassphrase(unsigned char* buffer, std::size_t length,
                                 const unsigned char iv[8],
                                 const char* passphrase, bool shortKey) {
    RunWithPassphrase(buffer, length, iv, passphrase, shortKey, false);
}

void DigestOfSecret(const void* bytes, std::size_t length,
                    unsigned char digest[kSecretDigestBytes])
{
    static_assert(SHA256_DIGEST_LENGTH == kSecretDigestBytes);
    // Without the kernel's randomness the digests stay one-way, only
    // comparable across processes.
    static const std::array<unsigned char, 16> salt = [] {
        // Runs once, on the first call; concurrent first callers wait for the static to be
        // initialised, so all of them use the same salt.
        std::array<unsigned char, 16> bytes{};
        platform::FillRandom(bytes.data(), bytes.size());
        return bytes;
    }();
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, salt.data(), salt.size());
    SHA256_Update(&context, bytes, length);
    SHA256_Final(digest, &context);
    OPENSSL_cleanse(&context, sizeof context);
}

bool EqualInConstantTime(const void* a, std::size_t aLength, const void* b, std::size_t bLength)
{
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    const std::size_t n = aLength > bLength ? aLength : bLength;
    // Starting at 1 for unequal lengths is needed because the shorter string is read as if padded
    // with zeros: "ab" against "ab" plus a zero byte gives only zero XORs, yet must not match.
    unsigned difference = aLength == bLength ? 0u : 1u;
    // Differing bits are only ever added: 0x61 against 0x63 sets 0x02, and no later byte can clear
    // it. Two empty strings skip the loop and compare equal.
    for (std::size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned>((i < aLength ? pa[i] : 0) ^ (i < bLength ? pb[i] : 0));
    return difference == 0;
}
