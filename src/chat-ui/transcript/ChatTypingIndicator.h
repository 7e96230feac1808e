#pragma once

namespace nemba {

// The three pulsing dots of a reply that has no text yet.
struct ChatTypingIndicator
{
    ChatTypingIndicator() = delete;

    static constexpr double kDiameter = 6;
    static constexpr double kSpacing = 4;
    static constexpr double kCycle = 0.9;
    static constexpr double kDelay = 0.15;
    // Redraws at most this often.
    static constexpr int kFrameIntervalMs = 34;

    // Dot `index`'s level `elapsed` seconds after the indicator appeared: 0 at
    // rest, 1 at its peak, once per cycle, each dot `delay` after the one before.
    [[nodiscard]] static double level(int index, double elapsed, double cycle = kCycle, double delay = kDelay);
    [[nodiscard]] static double opacity(double level) { return 0.3 + 0.7 * level; }
    [[nodiscard]] static double size(double level, double diameter = kDiameter) { return diameter * (0.65 + 0.35 * level); }
};

} // namespace nemba
