#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// How a change of one session setting reaches the agent.
// JSON: the raw value; the spelling is camel case on the wire.
enum class BackendConfigurationApplication {
    sessionMutation,  // changed on the session itself, by a separate operation
    requestParameter, // sent as a parameter of each request
};

template<>
struct EnumTable<BackendConfigurationApplication>
{
    static constexpr std::string_view name = "BackendConfigurationApplication";
    static constexpr std::array entries{
        EnumEntry<BackendConfigurationApplication>{BackendConfigurationApplication::sessionMutation, "sessionMutation"},
        EnumEntry<BackendConfigurationApplication>{BackendConfigurationApplication::requestParameter, "requestParameter"},
    };
};

[[nodiscard]] inline size_t qHash(BackendConfigurationApplication application, size_t seed = 0)
{
    return ::qHash(int(application), seed);
}

} // namespace nemba
