#pragma once

#include <algorithm>

namespace nemba {

// Why a check is wanted, weakest first; when two requests meet, the stronger wins.
enum class ConnectionCheckMode {
    routine,    // a first check, a retry, a follow-up, a canary or a drop verification
    capability, // owed so that a bot's capabilities are fetched again
    recovery,   // asked by connection recovery; probed under the recovery deadline
};

[[nodiscard]] constexpr ConnectionCheckMode strongerMode(ConnectionCheckMode a, ConnectionCheckMode b)
{
    return std::max(a, b);
}

} // namespace nemba
