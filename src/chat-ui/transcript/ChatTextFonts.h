#pragma once

#include "Color.h"
#include "TextFonts.h"

#include <QString>

namespace nemba {

// The fonts of chat text (replies, the user's messages, the composer): the
// interface's body face in four faces, following the interface scale.

// The body fonts at `scale`; bold is the semibold weight. Each set is made once
// per face and kept for the life of the process (main thread only).
[[nodiscard]] TextFonts chatTextFonts(double scale);

// Every face and both measures of `fonts` at `scale` times their size; the
// input unchanged at exactly 1. Not cached.
[[nodiscard]] TextFonts chatScaledTextFonts(const TextFonts &fonts, double scale);

// The key a set is cached under: the face's family, "-", and its size with at
// least one digit after the point ("Inter-13.0", "Inter-14.3").
[[nodiscard]] QString chatTextFontsKey(const FontDescription &regular);

// Chat body text: the primary colour at 0.86.
[[nodiscard]] Color chatTextColor();

} // namespace nemba
