#pragma once

#include "FontDescription.h"

#include <cstddef>
#include <optional>

namespace nemba {

// The four faces of one text style with the letter spacing (applied as
// kerning) and line height the text views apply, in logical pixels.
struct TextFonts
{
    FontDescription normal;
    std::optional<FontDescription> italic;
    std::optional<FontDescription> bold;
    std::optional<FontDescription> boldItalic;
    std::optional<double> preferredLetterSpacing;
    std::optional<double> preferredLineHeight;

    // The package's standard styles; each call builds a new value.
    [[nodiscard]] static TextFonts body();
    [[nodiscard]] static TextFonts heading1();
    [[nodiscard]] static TextFonts heading2();
    [[nodiscard]] static TextFonts heading3();
    [[nodiscard]] static TextFonts compact();

    // The system style of `size`: regular and semibold faces with their
    // italic variants, spacing and line height always present.
    [[nodiscard]] static TextFonts systemStyle(double size, double letterSpacing, double lineHeight);

    // The face for bold/italic text: the bold or italic face when present,
    // else `normal`.
    [[nodiscard]] const FontDescription &face(bool bold, bool italic) const;

    friend bool operator==(const TextFonts &, const TextFonts &) = default;
};

[[nodiscard]] size_t qHash(const TextFonts &fonts, size_t seed = 0);

} // namespace nemba
