#pragma once

#include "foundation/data/Json.h"

#include <QHash>

namespace nemba {

// The state of a tool call, or of a reasoning segment still being written.
enum class BackendToolStatus {
    working,
    complete,
    failed, // finished with an error
    thinking,
};

template<>
struct EnumTable<BackendToolStatus>
{
    static constexpr std::string_view name = "BackendToolStatus";
    static constexpr std::array entries{
        EnumEntry<BackendToolStatus>{BackendToolStatus::working, "working"},
        EnumEntry<BackendToolStatus>{BackendToolStatus::complete, "complete"},
        EnumEntry<BackendToolStatus>{BackendToolStatus::failed, "failed"},
        EnumEntry<BackendToolStatus>{BackendToolStatus::thinking, "thinking"},
    };
};

[[nodiscard]] inline size_t qHash(BackendToolStatus status, size_t seed = 0)
{
    return qHash(rawValue(status), seed);
}

} // namespace nemba
