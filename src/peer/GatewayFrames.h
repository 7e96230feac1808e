#pragma once

// Frame writers of the gateway's records, beside the operation frames in
// peer/JSONFraming.h. Each throws JSONFraming::FramingError (tooLarge) when the
// record's JSON is longer than its limit; a JSON of exactly the limit is framed.

#include "DeviceDescriptor.h"
#include "GatewayManifest.h"
#include "GatewayVersionInfo.h"
#include "PushTokenRegistration.h"

#include "peer/JSONFraming.h"

namespace nemba::JSONFraming {

inline constexpr qint64 deviceDescriptorLimit = 1'024;
inline constexpr qint64 versionInfoLimit = 1'024;
inline constexpr qint64 manifestLimit = 1'048'576;
inline constexpr qint64 registrationLimit = 1'024;

[[nodiscard]] QByteArray encodeDeviceDescriptor(const DeviceDescriptor &descriptor);
[[nodiscard]] QByteArray encodeVersionInfo(const GatewayVersionInfo &info);
[[nodiscard]] QByteArray encodeManifest(const GatewayManifest &manifest);
[[nodiscard]] QByteArray encodeRegistration(const PushTokenRegistration &registration);

} // namespace nemba::JSONFraming
