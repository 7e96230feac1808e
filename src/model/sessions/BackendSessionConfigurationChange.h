#pragma once

#include "BackendConfigurationApplication.h"
#include "BackendOverrideChange.h"
#include "BackendSessionConfigurationCapabilities.h"

#include <optional>

namespace nemba {

// A requested change of a session's model and reasoning effort. An absent field
// leaves that setting alone; with both absent the change changes nothing.
// JSON: {"model": {...}, "reasoning_effort": {...}}, each key written only for a
// present field; a missing or null key reads as absent.
struct BackendSessionConfigurationChange
{
    std::optional<BackendOverrideChange> model;
    std::optional<BackendOverrideChange> reasoningEffort;

    // Takes in a newer request: each field `incoming` has replaces the stored
    // one, and an absent field never clears a stored one.
    void merge(const BackendSessionConfigurationChange &incoming);

    // The part of this change that a back end with `capabilities` can apply by
    // `application`: a field is kept when the back end declares it with that
    // application and, for `inherit`, supports going back to its default.
    [[nodiscard]] BackendSessionConfigurationChange applicable(
        const BackendSessionConfigurationCapabilities &capabilities,
        BackendConfigurationApplication application) const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendSessionConfigurationChange fromJson(const JsonNode &node);

    friend bool operator==(const BackendSessionConfigurationChange &,
                           const BackendSessionConfigurationChange &) = default;
};

[[nodiscard]] size_t qHash(const BackendSessionConfigurationChange &change, size_t seed = 0);

} // namespace nemba
