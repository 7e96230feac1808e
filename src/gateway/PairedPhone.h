#pragma once

#include "foundation/data/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// One paired device, identified by its endpoint id. Stored as JSON with keys
// equal to the field names; byte strings as padded Base64, dates as seconds
// since 2001-01-01.
struct PairedPhone
{
    QByteArray id;
    std::optional<QString> reportedName;
    std::optional<QString> deviceFamily;
    std::optional<QDateTime> pairedAt;
    std::optional<QDateTime> lastSeen;
    // The proof the device presented when it enrolled or last proved the secret.
    std::optional<QByteArray> enrollmentProof;
    std::optional<QByteArray> apnsDeviceToken;
    std::optional<QByteArray> notificationKey;
    std::optional<QString> pushGrant;
    std::optional<QDateTime> pushGrantExpiresAt;
    std::optional<QString> pushGrantOrigin;
    std::optional<QString> phoneComputerID;
    std::optional<QString> pushEnvironment;
    std::optional<QString> pushTopic;

    friend bool operator==(const PairedPhone &, const PairedPhone &) = default;

    // The reported name, else the family, trimmed; "Device" when both are blank.
    [[nodiscard]] QString displayName() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PairedPhone fromJson(const JsonNode &node);
};

// A record with only an id, as an older stored form converts to.
[[nodiscard]] inline PairedPhone pairedPhone(const QByteArray &id)
{
    PairedPhone phone;
    phone.id = id;
    return phone;
}

// The stored list: a JSON array of records. Throws DecodingError when any
// record is unreadable.
[[nodiscard]] QByteArray encodePairedPhones(const QList<PairedPhone> &phones);
[[nodiscard]] QList<PairedPhone> decodePairedPhones(const QByteArray &data);

} // namespace nemba
