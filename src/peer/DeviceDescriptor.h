#pragma once

#include "foundation/data/Json.h"

#include <QString>

#include <optional>

namespace nemba {

// A device's own name and kind of device, as it reports them after a
// listAgentsWithDevice header.
struct DeviceDescriptor
{
    QString name;
    QString family;

    friend bool operator==(const DeviceDescriptor &, const DeviceDescriptor &) = default;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static DeviceDescriptor fromJson(const JsonNode &node);

    // Both cleaned; the name falls back to the family, then to "Device".
    [[nodiscard]] static DeviceDescriptor sanitized(const std::optional<QString> &name,
                                                    const std::optional<QString> &family);
};

// A reported device name made fit to keep and show: each newline becomes a
// space, the ends are trimmed, at most 80 characters stay. None when nothing is left.
[[nodiscard]] std::optional<QString> sanitizedDeviceName(const std::optional<QString> &name);

} // namespace nemba
