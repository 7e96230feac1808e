/*
 * Pairs each gateway record with its own size limit: the record turns itself into JSON, and
 * encodeFrame makes the frame or refuses it by that limit.
 */
#include "GatewayFrames.h"

namespace nemba::JSONFraming {

QByteArray encodeDeviceDescriptor(const DeviceDescriptor &descriptor)
{
    return encodeFrame(descriptor.toJson(), deviceDescriptorLimit);
}

QByteArray encodeVersionInfo(const GatewayVersionInfo &info)
{
    return encodeFrame(info.toJson(), versionInfoLimit);
}

QByteArray encodeManifest(const GatewayManifest &manifest)
{
    return encodeFrame(manifest.toJson(), manifestLimit);
}

QByteArray encodeRegistration(const PushTokenRegistration &registration)
{
    return encodeFrame(registration.toJson(), registrationLimit);
}

} // namespace nemba::JSONFraming
