#pragma once

#include "DeviceTokenProviding.h"

namespace nemba {

// This application receives no pushes, so it never has a device token.
class NullDeviceTokenProvider final : public DeviceTokenProviding
{
public:
    NullDeviceTokenProvider() = default;

    QCoro::Task<std::optional<QByteArray>> deviceToken() override;
};

} // namespace nemba
