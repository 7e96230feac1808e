#pragma once

#include "foundation/time/Clock.h"

#include <QtGlobal>

#include <chrono>

namespace nemba {

// A streaming reply shows in steps of this length, thirty a second (the
// least rate at which its words' fades may step): its snapshots are parsed,
// applied and faded in once a step at most, so a slow stream costs no more
// a second than a fast one.
inline constexpr int kStreamStepsPerSecond = 30;
inline constexpr Duration kStreamStep = std::chrono::nanoseconds(1'000'000'000 / kStreamStepsPerSecond);

// A slow stream's text is parsed once it has grown by kStreamGrowthPerParse
// characters, or kStreamStepsPerParse steps after the last parse began: an
// update's words start their fades spread over a tenth of a second, so
// updates that far apart still show word after word, for a third of the
// work of one a step.
inline constexpr qsizetype kStreamGrowthPerParse = 96;
inline constexpr int kStreamStepsPerParse = 3;

// When a stream may start its next parse: `lastStarted` is when the last
// began, on a text of `lastLength` characters; the newest text has
// `newestLength`. A text that did not grow (another reply), or the stream's
// last, is parsed a step after the last parse at the latest.
[[nodiscard]] constexpr Instant nextParseAt(Instant lastStarted, qsizetype lastLength, qsizetype newestLength,
                                            bool last)
{
    const bool grewEnough = newestLength < lastLength || newestLength - lastLength >= kStreamGrowthPerParse;
    return lastStarted + (grewEnough || last ? 1 : kStreamStepsPerParse) * kStreamStep;
}

} // namespace nemba
