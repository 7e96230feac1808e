#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace nemba {

// The text styles of the interface, largest first.
enum class TextStyle { largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2 };

enum class FontDesign { standard, serif, rounded, monospaced };

// The three families we ship and load at start-up.
namespace fontFamily {
inline const QString interface = QStringLiteral("Inter");
inline const QString monospaced = QStringLiteral("JetBrains Mono");
inline const QString emoji = QStringLiteral("Noto Color Emoji");
} // namespace fontFamily

// A font that follows the interface zoom: a text style or a fixed size, an
// optional weight and design. Resolved at a scale into a concrete font.
struct AppFont
{
    struct Size
    {
        double points = 13;
        friend bool operator==(const Size &, const Size &) = default;
    };

    std::variant<TextStyle, Size> base = TextStyle::body;
    std::optional<QFont::Weight> weight;
    std::optional<FontDesign> design;
    // Qt 6.4 cannot switch OpenType features on a QFont, and Inter's digits are
    // proportional by default, so this is carried but changes nothing yet.
    bool usesMonospacedDigits = false;

    [[nodiscard]] static AppFont style(TextStyle style) { return {style, {}, {}, false}; }
    [[nodiscard]] static AppFont size(double points) { return {Size{points}, {}, {}, false}; }

    // The size at `scale`: the style's (or the fixed) size times the scale.
    [[nodiscard]] double resolvedSize(double scale) const;
    // The explicit weight, else the style's own, else regular.
    [[nodiscard]] QFont::Weight resolvedWeight() const;
    [[nodiscard]] QFont resolved(double scale) const;

    friend bool operator==(const AppFont &, const AppFont &) = default;
};

// The size (logical pixels) and weight each text style was drawn at.
struct TextStyleMetrics
{
    double size;
    QFont::Weight weight;
};
[[nodiscard]] TextStyleMetrics textStyleMetrics(TextStyle style);
[[nodiscard]] std::optional<TextStyle> textStyleFromName(QStringView name);

// Adds the interface, monospaced and emoji fonts to the application from the
// system's font folders; false when one family could not be loaded (logged).
bool loadApplicationFonts();

} // namespace nemba
