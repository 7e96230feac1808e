/*
 * Computes a pairing proof as a keyed hash and checks a received one against the expected value.
 */
#include "PairingProof.h"

#include "foundation/system/Crypto.h"

namespace nemba {

const QByteArray &pairingProofLabel()
{
    static const QByteArray label = QByteArrayLiteral("nemba-pairing-proof/1");
    return label;
}

QByteArray pairingProof(const QByteArray &secret, const QByteArray &gatewayId, const QByteArray &deviceId)
{
    // The two ids are hashed in this order; swapping different ids changes the proof.
    return crypto::hmacSha256(secret, pairingProofLabel() + gatewayId + deviceId);
}

bool pairingProofMatches(const QByteArray &expected, const QByteArray &received)
{
    return crypto::constantTimeEqual(expected, received);
}

} // namespace nemba
