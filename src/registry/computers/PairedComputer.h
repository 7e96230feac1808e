#pragma once

#include "foundation/data/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// A computer this device reaches over the peer transport. Identity is `id`.
//
// JSON (one element of "backends.pairedComputers"): "id", "name", "ticket" and,
// once one was registered, "lastRegisteredDeviceToken" (Base64). The pairing
// secret is not part of it: the store keeps it in the credential store. Records
// of older releases carried it as "secret" (Base64); fromJson still reads that.
struct PairedComputer
{
    QString id;
    // The name the user gave the computer.
    QString name;
    // The peer ticket the computer's gateway is dialled with.
    QString ticket;
    // Shared with the computer's gateway; proves this device to it.
    QByteArray secret;
    // The push token last registered with this computer.
    std::optional<QByteArray> lastRegisteredDeviceToken;

    // Leaves the secret out; the token only when present.
    [[nodiscard]] QJsonObject toJson() const;
    // "id", "name" and "ticket" are required; a missing "secret" gives empty bytes.
    [[nodiscard]] static PairedComputer fromJson(const JsonNode &node);

    // All five fields; names compare canonically, bytes by content.
    friend bool operator==(const PairedComputer &a, const PairedComputer &b);
};

} // namespace nemba
