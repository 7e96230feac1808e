#pragma once

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

// This device's push token, which paired computers use to notify it.
class DeviceTokenProviding
{
public:
    virtual ~DeviceTokenProviding() = default;

    // None when the device has no token. Runs on the main thread.
    virtual QCoro::Task<std::optional<QByteArray>> deviceToken() = 0;

protected:
    DeviceTokenProviding() = default;
    DeviceTokenProviding(const DeviceTokenProviding &) = delete;
    DeviceTokenProviding &operator=(const DeviceTokenProviding &) = delete;
};

} // namespace nemba
