/*
 * Maps elapsed time onto a dot's pulse with a raised cosine, which starts and ends each cycle at
 * 0.
 */
#include "ChatTypingIndicator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemba {

double ChatTypingIndicator::level(int index, double elapsed, double cycle, double delay)
{
    // Dot 2 rests at level 0 for its first 0.3 s.
    const double running = std::max(elapsed - index * delay, 0.0);
    return (1 - std::cos(2 * std::numbers::pi * running / cycle)) / 2;
}

} // namespace nemba
