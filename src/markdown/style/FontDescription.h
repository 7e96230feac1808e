#pragma once

#include <QFont>

#include <cstddef>

namespace nemba {

// A font as a value: the interface's system face or the monospaced one, a
// size in logical pixels, a weight and an italic flag. Every font the engine
// uses is described here and made into a QFont in one place.
struct FontDescription
{
    enum class Family { system, monospaced };

    Family family = Family::system;
    double pixelSize = 17;
    int weight = QFont::Normal;
    bool italic = false;

    [[nodiscard]] static FontDescription systemFont(double pixelSize, int weight = QFont::Normal);
    [[nodiscard]] static FontDescription monospacedSystemFont(double pixelSize, int weight = QFont::Normal);

    // The same face with the italic trait. Descriptions always have one, so
    // there is no fallback to the upright face here.
    [[nodiscard]] FontDescription italicVariant() const;

    [[nodiscard]] QFont toQFont() const;
    // Distance below the baseline as a negative number, from the font's metrics
    // (needs a QGuiApplication).
    [[nodiscard]] double descender() const;

    friend bool operator==(const FontDescription &, const FontDescription &) = default;
};

[[nodiscard]] size_t qHash(const FontDescription &font, size_t seed = 0);

} // namespace nemba
