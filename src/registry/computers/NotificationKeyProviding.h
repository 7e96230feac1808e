#pragma once

#include <QByteArray>

#include <optional>

namespace nemba {

// The key paired computers seal notification content with for this device.
class NotificationKeyProviding
{
public:
    virtual ~NotificationKeyProviding() = default;

    // Loaded, or made on first use; none when it cannot be had.
    [[nodiscard]] virtual std::optional<QByteArray> notificationKey() = 0;

protected:
    NotificationKeyProviding() = default;
    NotificationKeyProviding(const NotificationKeyProviding &) = delete;
    NotificationKeyProviding &operator=(const NotificationKeyProviding &) = delete;
};

} // namespace nemba
