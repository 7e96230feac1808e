#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// How a session came to be. JSON: the raw value.
enum class BackendSessionOrigin {
    interactive, // started by a user's conversation
    routine,     // started by a routine run
};

template<>
struct EnumTable<BackendSessionOrigin>
{
    static constexpr std::string_view name = "BackendSessionOrigin";
    static constexpr std::array entries{
        EnumEntry<BackendSessionOrigin>{BackendSessionOrigin::interactive, "interactive"},
        EnumEntry<BackendSessionOrigin>{BackendSessionOrigin::routine, "routine"},
    };
};

[[nodiscard]] inline size_t qHash(BackendSessionOrigin origin, size_t seed = 0)
{
    return ::qHash(int(origin), seed);
}

} // namespace nemba
