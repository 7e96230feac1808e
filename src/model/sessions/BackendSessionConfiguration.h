#pragma once

#include "BackendConfiguredValue.h"

namespace nemba {

// A session's model and reasoning effort as the back end reports them.
// JSON: {"model": {...}, "reasoning_effort": {...}}; both keys are always
// written, and a missing or null key reads as unknown.
struct BackendSessionConfiguration
{
    BackendConfiguredValue model;
    BackendConfiguredValue reasoningEffort;

    // Both values unknown.
    [[nodiscard]] static BackendSessionConfiguration unknown() { return {}; }

    // Takes in a newly reported configuration, value by value (see
    // BackendConfiguredValue::merging).
    void merge(const BackendSessionConfiguration &incoming);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendSessionConfiguration fromJson(const JsonNode &node);

    friend bool operator==(const BackendSessionConfiguration &, const BackendSessionConfiguration &) = default;
};

[[nodiscard]] size_t qHash(const BackendSessionConfiguration &configuration, size_t seed = 0);

} // namespace nemba
