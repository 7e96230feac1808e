#pragma once

#include "BackendConfigurationFieldCapabilities.h"

#include <optional>

namespace nemba {

// Which session settings a bot lets the user change, and how. This is the
// session-configuration part of a bot's capabilities document.
// JSON: {"model": {...}, "reasoning_effort": {...}}; an absent field is left out,
// and a missing or null key reads as absent.
struct BackendSessionConfigurationCapabilities
{
    // A value made without arguments: the model is changed on the session, the
    // reasoning effort per request, neither can go back to inheriting. Reading
    // JSON does not start from these: missing keys give absent fields.
    std::optional<BackendConfigurationFieldCapabilities> model =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    std::optional<BackendConfigurationFieldCapabilities> reasoningEffort =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, false};

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendSessionConfigurationCapabilities fromJson(const JsonNode &node);

    friend bool operator==(const BackendSessionConfigurationCapabilities &,
                           const BackendSessionConfigurationCapabilities &) = default;
};

[[nodiscard]] size_t qHash(const BackendSessionConfigurationCapabilities &capabilities, size_t seed = 0);

} // namespace nemba
