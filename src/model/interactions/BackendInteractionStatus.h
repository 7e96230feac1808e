#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// Where an interaction stands. JSON: the case name as a string; building one
// from text (fromRaw) matches the five names exactly.
enum class BackendInteractionStatus { pending, resolved, declined, cancelled, expired };

template<>
struct EnumTable<BackendInteractionStatus>
{
    static constexpr std::string_view name = "BackendInteractionStatus";
    static constexpr std::array entries{
        EnumEntry<BackendInteractionStatus>{BackendInteractionStatus::pending, "pending"},
        EnumEntry<BackendInteractionStatus>{BackendInteractionStatus::resolved, "resolved"},
        EnumEntry<BackendInteractionStatus>{BackendInteractionStatus::declined, "declined"},
        EnumEntry<BackendInteractionStatus>{BackendInteractionStatus::cancelled, "cancelled"},
        EnumEntry<BackendInteractionStatus>{BackendInteractionStatus::expired, "expired"},
    };
};

[[nodiscard]] inline size_t qHash(BackendInteractionStatus status, size_t seed = 0)
{
    return ::qHash(int(status), seed);
}

} // namespace nemba
