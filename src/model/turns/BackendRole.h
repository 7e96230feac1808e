#pragma once

#include "foundation/data/Json.h"

#include <QHash>

namespace nemba {

// Who wrote a history message. JSON: the raw value; any other text fails as
// corrupted data.
enum class BackendRole { user, assistant };

template<>
struct EnumTable<BackendRole>
{
    static constexpr std::string_view name = "BackendRole";
    static constexpr std::array entries{
        EnumEntry<BackendRole>{BackendRole::user, "user"},
        EnumEntry<BackendRole>{BackendRole::assistant, "assistant"},
    };
};

[[nodiscard]] inline size_t qHash(BackendRole role, size_t seed = 0)
{
    return qHash(rawValue(role), seed);
}

} // namespace nemba
