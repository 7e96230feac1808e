#pragma once

#include "BackendConfigurationApplication.h"

namespace nemba {

// How one session setting may be changed.
// JSON: {"application": "<raw value>", "supports_inheritance": <bool>}, both required.
struct BackendConfigurationFieldCapabilities
{
    BackendConfigurationApplication application = BackendConfigurationApplication::sessionMutation;
    // The setting can be reset to follow the bot's default again.
    bool supportsInheritance = false;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendConfigurationFieldCapabilities fromJson(const JsonNode &node);

    friend bool operator==(const BackendConfigurationFieldCapabilities &,
                           const BackendConfigurationFieldCapabilities &) = default;
};

[[nodiscard]] size_t qHash(const BackendConfigurationFieldCapabilities &capabilities, size_t seed = 0);

} // namespace nemba
