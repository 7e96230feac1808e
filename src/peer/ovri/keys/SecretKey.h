#pragma once

#include "EndpointId.h"
#include "Signature.h"

#include <QByteArray>

namespace nemba::ovri {

// The private half of an endpoint identity: a 32-byte Ed25519 seed and the
// public key derived from it. It has no text, equality or hash, so it never
// ends up in a log line or a description.
class SecretKey
{
public:
    // 32 fresh bytes from the operating system's random source.
    [[nodiscard]] static SecretKey generate();
    // InvalidInput "SecretKey requires exactly 32 bytes" for another length.
    [[nodiscard]] static SecretKey from_bytes(const QByteArray &bytes);

    // `public` in the library's own naming.
    [[nodiscard]] EndpointId public_() const { return m_public; }
    [[nodiscard]] Signature sign(const QByteArray &message) const;
    [[nodiscard]] QByteArray to_bytes() const { return m_seed; }

private:
    explicit SecretKey(QByteArray seed);

    QByteArray m_seed;
    EndpointId m_public;
};

} // namespace nemba::ovri
