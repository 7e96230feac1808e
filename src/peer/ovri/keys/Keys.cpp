// EndpointId, SecretKey and Signature: the identity values every connection
// stands on.

#include "Base32.h"
#include "OvriError.h"
#include "SecretKey.h"
#include "SipHash.h"

#include "foundation/system/Crypto.h"
#include "foundation/text/HexText.h"

namespace nemba::ovri {

namespace {

[[noreturn]] void keyParsing(const QString &reason)
{
    throw OvriError(OvriErrorKind::KeyParsing, reason);
}

// Expects an even number of digits, as the loop reads pairs and would pass over a single last one;
// from_string calls it only with 64. Upper-case digits are refused.
QByteArray lowerHexDecoded(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    const auto digit = [](QChar c) -> int {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            return c.unicode() - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        // Reports the first bad digit of the pair: if both are wrong, the offset is that of the
        // high one.
        if (high < 0 || low < 0)
            keyParsing(QStringLiteral("invalid hexadecimal character in the key at offset %1").arg(high < 0 ? i : i + 1));
        bytes += char(high * 16 + low);
    }
    return bytes;
}

void requirePoint(const QByteArray &bytes)
{
    if (!crypto::isEd25519Point(bytes))
        keyParsing(QStringLiteral("invalid public key: the bytes are not a point of the Ed25519 curve"));
}

} // namespace

EndpointId EndpointId::from_bytes(const QByteArray &bytes)
{
    // The length is checked before the curve test because the two failures have different kinds:
    // InvalidInput here, KeyParsing from requirePoint.
    if (bytes.size() != crypto::ed25519KeyLength)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("the EndpointId must be 32 bytes in length"));
    requirePoint(bytes);
    return EndpointId(bytes);
}

EndpointId EndpointId::from_string(const QString &s)
{
    QByteArray bytes;
    // Length alone picks the format, so 64 characters are never tried as base32. A 32-byte key
    // takes 52 characters in base32, so the two forms cannot be confused.
    if (s.size() == 64) {
        bytes = lowerHexDecoded(s);
    } else {
        QString error;
        // Non-ASCII text can never be base32; Latin-1 would fold it onto letters.
        for (const QChar c : s) {
            if (c.unicode() > 0x7F)
                keyParsing(QStringLiteral("invalid base32 symbol in the key"));
        }
        const auto decoded = base32::decodeUpper(base32::asciiUpper(s.toLatin1()), &error);
        if (!decoded)
            keyParsing(error);
        // An empty text decodes without error to no bytes and is stopped here, with "0 bytes" in
        // the message.
        if (decoded->size() != crypto::ed25519KeyLength)
            keyParsing(QStringLiteral("invalid key length: %1 bytes, expected 32").arg(decoded->size()));
        bytes = *decoded;
    }
    // Both formats meet here, so neither can yield an id that is not a curve point.
    requirePoint(bytes);
    return EndpointId(bytes);
}

QString EndpointId::fmt_short() const
{
    return digestPrefixHexString(m_bytes, 5);
}

void EndpointId::verify(const QByteArray &message, const Signature &signature) const
{
    // Success is a plain return; a mismatch is reported only by the exception, so callers must not
    // swallow it.
    if (!crypto::ed25519Verify(m_bytes, message, signature.to_bytes())) {
        throw OvriError(OvriErrorKind::Internal,
                        QStringLiteral("signature verification failed: the signature does not match the message under this key"));
    }
}

QString EndpointId::toString() const
{
    return dataHexString(m_bytes);
}

std::uint64_t EndpointId::hash() const
{
    // Hashes the same bytes that equality compares, so equal ids have equal hashes.
    return SipHasher().addSized(m_bytes).finish();
}

Signature Signature::from_bytes(const QByteArray &bytes)
{
    if (bytes.size() != crypto::ed25519SignatureLength)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("Signature requires exactly 64 bytes"));
    return Signature(bytes);
}

QString Signature::toString() const
{
    return dataHexString(m_bytes);
}

std::uint64_t Signature::hash() const
{
    return SipHasher().addSized(m_bytes).finish();
}

// The public key is derived from m_seed, not from the parameter, which has been moved from by
// then. m_seed must therefore stay declared before m_public.
SecretKey::SecretKey(QByteArray seed)
    : m_seed(std::move(seed))
    , m_public(crypto::ed25519PublicKey(m_seed))
{
}

SecretKey SecretKey::generate()
{
    // Any 32 bytes are a valid Ed25519 seed, so random bytes need no further test.
    return SecretKey(crypto::randomBytes(crypto::ed25519KeyLength));
}

SecretKey SecretKey::from_bytes(const QByteArray &bytes)
{
    if (bytes.size() != crypto::ed25519KeyLength)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("SecretKey requires exactly 32 bytes"));
    return SecretKey(bytes);
}

Signature SecretKey::sign(const QByteArray &message) const
{
    // As a friend, SecretKey uses the private Signature constructor, so the 64-byte check of
    // Signature::from_bytes is not run here.
    return Signature(crypto::ed25519Sign(m_seed, message));
}

} // namespace nemba::ovri
