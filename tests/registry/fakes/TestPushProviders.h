#pragma once

#include "DeviceTokenProviding.h"
#include "NotificationKeyProviding.h"

#include <optional>

namespace nemba::test {

// A device that has `token` (none: no token), counting the requests.
class TestDeviceTokenProvider final : public DeviceTokenProviding
{
public:
    std::optional<QByteArray> token;
    int requests = 0;

    QCoro::Task<std::optional<QByteArray>> deviceToken() override
    {
        ++requests;
        return give(token);
    }

private:
    static QCoro::Task<std::optional<QByteArray>> give(std::optional<QByteArray> value) { co_return value; }
};

// A notification key store holding `key`, counting the reads.
class TestNotificationKeyProvider final : public NotificationKeyProviding
{
public:
    std::optional<QByteArray> key;
    int reads = 0;

    std::optional<QByteArray> notificationKey() override
    {
        ++reads;
        return key;
    }
};

} // namespace nemba::test
