#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

enum class PushPlatform { apns };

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

    friend bool operator==(const PushTokenRegistration &, const PushTokenRegistration &) = default;
};

} // namespace nemba
