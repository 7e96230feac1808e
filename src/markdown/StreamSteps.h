#pragma once

#include "foundation/Clock.h"

#include <chrono>

namespace nemba {

// A streaming reply shows in steps of this length, thirty a second (the
// least rate at which its words' fades may step): its snapshots are parsed,
// applied and faded in once a step at most, so a slow stream costs no more
// a second than a fast one.
inline constexpr int kStreamStepsPerSecond = 30;
inline constexpr Duration kStreamStep = std::chrono::nanoseconds(1'000'000'000 / kStreamStepsPerSecond);

} // namespace nemba
