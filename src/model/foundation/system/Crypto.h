#pragma once

// The one place Nemba calls OpenSSL's libcrypto.

#include <QByteArray>

#include <optional>

namespace nemba::crypto {

inline constexpr qsizetype ed25519KeyLength = 32;
inline constexpr qsizetype ed25519SignatureLength = 64;
inline constexpr qsizetype sha256Length = 32;

// Bytes from the operating system's secure random source; throws std::runtime_error
// when the source fails (it never hands out weak bytes).
[[nodiscard]] QByteArray randomBytes(qsizetype count);

// The public key of a 32-byte Ed25519 secret seed (RFC 8032 key generation).
[[nodiscard]] QByteArray ed25519PublicKey(const QByteArray &seed);
// The deterministic Ed25519 signature of `message` under a 32-byte seed.
[[nodiscard]] QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &message);
// True when `signature` (64 bytes) is a valid signature of `message` under the
// 32-byte public key.
[[nodiscard]] bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
// True when 32 bytes decode to a point of the curve (RFC 8032, 5.1.3). OpenSSL
// takes any 32 bytes as a public key, so a key that must name a real point is
// checked here.
[[nodiscard]] bool isEd25519Point(const QByteArray &publicKey);

[[nodiscard]] QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
// RFC 5869 HKDF with SHA-256: `length` bytes (at most 8,160) from the input key
// material, salt and info.
[[nodiscard]] QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info,
                                    qsizetype length);

inline constexpr qsizetype aesGcmKeyLength = 32;
inline constexpr qsizetype aesGcmNonceLength = 12;
inline constexpr qsizetype aesGcmTagLength = 16;

// AES-256-GCM without additional data: the ciphertext followed by the 16-byte
// tag. Throws std::invalid_argument for a key other than 32 bytes or a nonce
// other than 12, std::runtime_error when the cipher fails.
[[nodiscard]] QByteArray aes256GcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext);
// The plaintext of aes256GcmSeal's output; none when the tag does not verify.
[[nodiscard]] std::optional<QByteArray> aes256GcmOpen(const QByteArray &key, const QByteArray &nonce,
                                                      const QByteArray &sealed);
// Compares in time independent of the content; different lengths never match.
[[nodiscard]] bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

} // namespace nemba::crypto

namespace nemba {

// 32 fresh bytes for a secret (a pairing secret, a generated agent key). When
// the secure source fails, the text of two fresh UUIDs (72 bytes): those come
// from the system generator too, never from a clock or a counter.
[[nodiscard]] QByteArray makeRandomSecret();
// The fallback on its own: two upper-case UUID texts with hyphens, as UTF-8.
[[nodiscard]] QByteArray uuidPairSecret();

} // namespace nemba
