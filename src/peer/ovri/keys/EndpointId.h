#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstdint>

namespace nemba::ovri {

class Signature;

// An endpoint's identifier: its Ed25519 public key, always a point of the
// curve. Immutable; copies share nothing mutable.
class EndpointId
{
public:
    // 32 bytes that name a curve point. InvalidInput for another length,
    // KeyParsing for a non-point.
    [[nodiscard]] static EndpointId from_bytes(const QByteArray &bytes);
    // 64 lower-case hexadecimal digits, or (any other length) unpadded base32
    // in either case. Every failure is KeyParsing.
    [[nodiscard]] static EndpointId from_string(const QString &s);

    [[nodiscard]] QByteArray to_bytes() const { return m_bytes; }
    // The first 5 bytes as 10 hexadecimal digits.
    [[nodiscard]] QString fmt_short() const;
    // Throws OvriError Internal, "signature verification failed: …", when the
    // signature does not verify.
    void verify(const QByteArray &message, const Signature &signature) const;
    // 64 lower-case hexadecimal digits.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] std::uint64_t hash() const;

    friend bool operator==(const EndpointId &, const EndpointId &) = default;

private:
    explicit EndpointId(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    friend class SecretKey;

    QByteArray m_bytes;
};

[[nodiscard]] inline size_t qHash(const EndpointId &id, size_t seed = 0)
{
    return ::qHash(quint64(id.hash()), seed);
}

} // namespace nemba::ovri
