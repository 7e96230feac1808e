/*
 * Wraps OpenSSL for random bytes, Ed25519 keys and signatures, HMAC and HKDF over SHA-256, and
 * AES-256-GCM, with QByteArray going in and out. No state is kept between calls: each operation
 * builds its OpenSSL objects anew and owns them through unique_ptr, so they are freed on early
 * returns and exceptions too. Setup failures and wrong key sizes mostly throw, while input that
 * merely fails a check comes back as false or nullopt. HKDF is built on the HMAC function here,
 * and sealing and opening share one context setup.
 */
#include "foundation/system/Crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QUuid>

#include <memory>
#include <stdexcept>

namespace nemba::crypto {

namespace {

const auto *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// The non-const data() detaches a shared array first, so OpenSSL writing through this pointer
// can't alter another QByteArray that shares the same buffer.
auto *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

struct BigNumberDeleter
{
    void operator()(BIGNUM *number) const { BN_free(number); }
};
using BigNumber = std::unique_ptr<BIGNUM, BigNumberDeleter>;

struct BigNumberContextDeleter
{
    void operator()(BN_CTX *context) const { BN_CTX_free(context); }
};

// Both signing and public key derivation start here, so a seed of the wrong size is refused before
// OpenSSL reads from its buffer.
Key privateKey(const QByteArray &seed)
{
    if (seed.size() != ed25519KeyLength)
        throw std::invalid_argument("an Ed25519 seed is 32 bytes");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), size_t(seed.size())));
    if (!key)
        throw std::runtime_error("OpenSSL refused an Ed25519 seed");
    return key;
}

BigNumber number()
{
    BigNumber result(BN_new());
    if (!result)
        throw std::bad_alloc();
    return result;
}

// For the small constants of the curve arithmetic; the result is a fresh number that the caller
// may overwrite in place.
BigNumber fromWord(BN_ULONG word)
{
    BigNumber result = number();
    BN_set_word(result.get(), word);
    return result;
}

} // namespace

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A count of zero skips the generator and gives an empty array. The buffer starts
    // uninitialized, so it must not be returned unless RAND_bytes reports 1.
    if (count > 0 && RAND_bytes(bytesOf(bytes), int(count)) != 1)
        throw std::runtime_error("the secure random source failed");
    return bytes;
}

QByteArray ed25519PublicKey(const QByteArray &seed)
{
    const Key key = privateKey(seed);
    QByteArray publicKey(ed25519KeyLength, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes out as the bytes written, hence the comparison
    // afterwards.
    size_t length = size_t(publicKey.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), bytesOf(publicKey), &length) != 1 || length != size_t(ed25519KeyLength))
        throw std::runtime_error("OpenSSL could not derive an Ed25519 public key");
    return publicKey;
}

QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &message)
{
    const Key key = privateKey(seed);
    const DigestContext context(EVP_MD_CTX_new());
    QByteArray signature(ed25519SignatureLength, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // The digest argument is null because Ed25519 does its own hashing, and the message has to be
    // passed whole in one EVP_DigestSign call. The || chain stops at the first failure, so a null
    // context is never used.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(message), size_t(message.size())) != 1
        || length != size_t(ed25519SignatureLength))
        throw std::runtime_error("OpenSSL could not make an Ed25519 signature");
    return signature;
}

// Malformed input is an ordinary false here, not an exception: a key or signature of the wrong
// length, or a key OpenSSL won't load, counts as not verified.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != ed25519KeyLength || signature.size() != ed25519SignatureLength)
        return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), size_t(publicKey.size())));
    const DigestContext context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may also return a negative value on error, which would
    // convert to true as a plain bool.
    return EVP_DigestVerify(context.get(), bytesOf(signature), size_t(signature.size()), bytesOf(message),
                            size_t(message.size()))
        == 1;
}

// RFC 8032, 5.1.3: y from the low 255 bits (little-endian), the sign of x from
// the top bit; x^2 = (y^2 - 1) / (d y^2 + 1) must have a root. The key is public,
// so plain big-number arithmetic is fine here.
bool isEd25519Point(const QByteArray &publicKey)
{
    if (publicKey.size() != ed25519KeyLength)
        return false;
    const std::unique_ptr<BN_CTX, BigNumberContextDeleter> owner(BN_CTX_new());
    if (!owner)
        throw std::bad_alloc();
    BN_CTX *ctx = owner.get();

    QByteArray encoded = publicKey;
    // Byte 31 is the most significant one, so its top bit is bit 255. A last byte of 0x81 gives a
    // set sign and leaves 0x01 as part of y. Writing to the copy detaches it, and publicKey stays
    // as it was.
    const bool xSign = (quint8(encoded[31]) & 0x80) != 0;
    encoded[31] = char(quint8(encoded[31]) & 0x7F);

    // p = 2^255 - 19
    BigNumber p = number();
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);

    BigNumber y(BN_lebin2bn(bytesOf(encoded), int(encoded.size()), nullptr));
    if (!y)
        throw std::bad_alloc();
    // 255 bits can hold values up to p + 18, so p to p + 18 would be second spellings of 0 to 18.
    // Only the reduced form of y is accepted.
    if (BN_cmp(y.get(), p.get()) >= 0)
        return false;

    // d = -121665 / 121666
    BigNumber d = number();
    BigNumber denominator = fromWord(121666);
    BigNumber inverse(BN_mod_inverse(nullptr, denominator.get(), p.get(), ctx));
    BigNumber numerator = fromWord(121665);
    // p - 121665 stands for -121665 modulo p and keeps the number non-negative.
    BN_sub(numerator.get(), p.get(), numerator.get());
    BN_mod_mul(d.get(), numerator.get(), inverse.get(), p.get(), ctx);

    BigNumber ySquared = number();
    BN_mod_sqr(ySquared.get(), y.get(), p.get(), ctx);
    BigNumber one = fromWord(1);
    BigNumber u = number(); // y^2 - 1
    BN_mod_sub(u.get(), ySquared.get(), one.get(), p.get(), ctx);
    BigNumber v = number(); // d y^2 + 1
    BN_mod_mul(v.get(), d.get(), ySquared.get(), p.get(), ctx);
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx);

    // x = u v^3 (u v^7)^((p - 5) / 8)
    BigNumber v3 = number();
    BN_mod_sqr(v3.get(), v.get(), p.get(), ctx);
    BN_mod_mul(v3.get(), v3.get(), v.get(), p.get(), ctx);
    BigNumber v7 = number();
    BN_mod_sqr(v7.get(), v3.get(), p.get(), ctx);
    BN_mod_mul(v7.get(), v7.get(), v.get(), p.get(), ctx);
    // (p - 5) / 8 is (2^255 - 24) / 8 = 2^252 - 3, so the shift by 3 bits drops no remainder.
    BigNumber exponent = number();
    BN_copy(exponent.get(), p.get());
    BN_sub_word(exponent.get(), 5);
    BN_rshift(exponent.get(), exponent.get(), 3);
    BigNumber x = number();
    BN_mod_mul(x.get(), u.get(), v7.get(), p.get(), ctx);
    BN_mod_exp(x.get(), x.get(), exponent.get(), p.get(), ctx);
    BN_mod_mul(x.get(), x.get(), v3.get(), p.get(), ctx);
    BN_mod_mul(x.get(), x.get(), u.get(), p.get(), ctx);

    // The x above is only a candidate. If v x^2 equals u it is a root; if it equals -u, a root
    // exists as well; any other result means that no x belongs to this y.
    BigNumber check = number(); // v x^2
    BN_mod_sqr(check.get(), x.get(), p.get(), ctx);
    BN_mod_mul(check.get(), check.get(), v.get(), p.get(), ctx);
    BigNumber minusU = number();
    // The modular subtraction turns p - 0 into 0, so for u = 0 this stays comparable with the
    // reduced check value. That case is y = 1, where x is 0: the encoding is accepted with a clear
    // sign bit and refused with a set one, since 0 has no negative.
    BN_mod_sub(minusU.get(), p.get(), u.get(), p.get(), ctx);
    const bool root = BN_cmp(check.get(), u.get()) == 0;
    const bool rootOfMinus = BN_cmp(check.get(), minusU.get()) == 0;
    if (!root && !rootOfMinus)
        return false;
    // Multiplying by sqrt(-1) turns a root of -u into a root of u; x stays 0 exactly when u is 0.
    return !(BN_is_zero(x.get()) && xSign);
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    QByteArray mac(sha256Length, Qt::Uninitialized);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), bytesOf(message), size_t(message.size()), bytesOf(mac),
              &length)
        || length != unsigned(sha256Length))
        throw std::runtime_error("OpenSSL could not compute an HMAC");
    return mac;
}

QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info, qsizetype length)
{
    // The block counter is a single byte running from 1 to 255, and each block is 32 bytes, which
    // sets the limit of 255 * 32 = 8,160.
    if (length < 0 || length > 255 * sha256Length)
        throw std::invalid_argument("HKDF-SHA256 gives at most 8,160 bytes");
    // An absent salt is a block of zeros (RFC 5869, 2.2).
    const QByteArray pseudoRandomKey = hmacSha256(salt.isEmpty() ? QByteArray(sha256Length, '\0') : salt, inputKey);
    QByteArray output;
    QByteArray block;
    // Each block is an HMAC over the previous block, info and the counter, with the previous block
    // empty in the first round. For a length of 42, two rounds make 64 bytes and the truncation
    // below keeps the first 42. A length of 0 runs no round and gives an empty array.
    for (int counter = 1; output.size() < length; ++counter) {
        block = hmacSha256(pseudoRandomKey, block + info + char(counter));
        output += block;
    }
    output.truncate(length);
    return output;
}

namespace {

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

CipherContext gcmContext(const QByteArray &key, const QByteArray &nonce, bool encrypting)
{
    if (key.size() != aesGcmKeyLength)
        throw std::invalid_argument("an AES-256 key is 32 bytes");
    if (nonce.size() != aesGcmNonceLength)
        throw std::invalid_argument("an AES-GCM nonce here is 12 bytes");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw std::bad_alloc();
    // The order matters: the first call picks the cipher, then the nonce length is set, and only
    // then are key and nonce loaded. The null cipher in the last call keeps the one already
    // chosen.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting ? 1 : 0) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), encrypting ? 1 : 0) != 1)
        throw std::runtime_error("OpenSSL could not set up AES-256-GCM");
    return context;
}

} // namespace

// The result is the ciphertext, as long as the plaintext, followed by the tag. The nonce is not
// part of it, so the caller must keep it for opening, and must never use the same nonce twice with
// one key.
QByteArray aes256GcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext)
{
    const CipherContext context = gcmContext(key, nonce, true);
    QByteArray output(plaintext.size() + aesGcmTagLength, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptUpdate(context.get(), bytesOf(output), &written, bytesOf(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), bytesOf(output) + written, &finalWritten) != 1
        || written + finalWritten != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(aesGcmTagLength),
                               bytesOf(output) + plaintext.size())
            != 1)
        throw std::runtime_error("OpenSSL could not encrypt with AES-256-GCM");
    return output;
}

std::optional<QByteArray> aes256GcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed)
{
    // Input too short to hold a tag gives nullopt before key and nonce are looked at; for longer
    // input, a key or nonce of the wrong size throws.
    if (sealed.size() < aesGcmTagLength)
        return std::nullopt;
    const CipherContext context = gcmContext(key, nonce, false);
    const qsizetype cipherLength = sealed.size() - aesGcmTagLength;
    QByteArray tag = sealed.right(aesGcmTagLength);
    QByteArray output(cipherLength, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // The tag must be set before EVP_DecryptFinal_ex, which is the call that checks it. Until that
    // succeeds the decrypted bytes are unauthenticated, so on failure they are dropped and the
    // caller gets only nullopt.
    if (EVP_DecryptUpdate(context.get(), bytesOf(output), &written, bytesOf(sealed), int(cipherLength)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(aesGcmTagLength), bytesOf(tag)) != 1
        || EVP_DecryptFinal_ex(context.get(), bytesOf(output) + written, &finalWritten) != 1)
        return std::nullopt;
    output.truncate(written + finalWritten);
    return output;
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both arrays. Its
// running time depends on that length, not on where the contents differ.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace nemba::crypto

namespace nemba {

QByteArray makeRandomSecret()
{
    try {
        return crypto::randomBytes(32);
    } catch (const std::runtime_error &) {
        return uuidPairSecret();
    }
}

// A UUID without braces is 36 characters, so the result is 72 bytes of uppercase ASCII text with
// hyphens, unlike the 32 raw bytes that randomBytes(32) gives.
QByteArray uuidPairSecret()
{
    const auto text = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8(); };
    return text() + text();
}

} // namespace nemba
