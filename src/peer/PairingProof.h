#pragma once

#include <QByteArray>

namespace nemba {

// "nemba-pairing-proof/1": names the proof and its version, the same on the
// gateway and every device.
[[nodiscard]] const QByteArray &pairingProofLabel();

// HMAC-SHA256, keyed with the whole pairing secret, of the label, the
// gateway's id and the device's id (raw key bytes, nothing between them).
[[nodiscard]] QByteArray pairingProof(const QByteArray &secret, const QByteArray &gatewayId, const QByteArray &deviceId);

// Compares a received proof with the expected one in constant time; a proof of
// another length never matches.
[[nodiscard]] bool pairingProofMatches(const QByteArray &expected, const QByteArray &received);

} // namespace nemba
