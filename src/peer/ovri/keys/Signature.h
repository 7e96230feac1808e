#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstdint>

namespace nemba::ovri {

// An Ed25519 signature (R then s). Any 64 bytes are one; only verification
// judges them.
class Signature
{
public:
    // InvalidInput "Signature requires exactly 64 bytes" for another length.
    [[nodiscard]] static Signature from_bytes(const QByteArray &bytes);

    [[nodiscard]] QByteArray to_bytes() const { return m_bytes; }
    // 128 lower-case hexadecimal digits.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] std::uint64_t hash() const;

    friend bool operator==(const Signature &, const Signature &) = default;

private:
    explicit Signature(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    friend class SecretKey;

    QByteArray m_bytes;
};

[[nodiscard]] inline size_t qHash(const Signature &signature, size_t seed = 0)
{
    return ::qHash(quint64(signature.hash()), seed);
}

} // namespace nemba::ovri
