#pragma once

#include "foundation/data/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

enum class PushPlatform { apns };

template<>
struct EnumTable<PushPlatform>
{
    static constexpr std::string_view name = "PushPlatform";
    static constexpr std::array<EnumEntry<PushPlatform>, 1> entries{{{PushPlatform::apns, "apns"}}};
};

// What this device sends a paired computer so that it can notify the device
// when a turn finishes.
struct PushTokenRegistration
{
    PushPlatform platform = PushPlatform::apns;
    QByteArray deviceToken;
    // The key the computer seals notification content with.
    QByteArray notificationKey;
    std::optional<QString> computerID;
    std::optional<QString> environment;
    std::optional<QString> topic;

    // Bytes as padded standard Base64; absent texts left out, empty ones written.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PushTokenRegistration fromJson(const JsonNode &node);

    friend bool operator==(const PushTokenRegistration &, const PushTokenRegistration &) = default;
};

} // namespace nemba
