#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace nemba {

class UserDefaults;

// The accent colour; stored as its raw value under "appearance.accentColor".
enum class AppAccent { indigo, blue, purple, pink, orange, green };

// Follow the desktop, or force light or dark; "appearance.colorScheme".
enum class AppColorSchemePreference { system, light, dark };

// The interface zoom steps, smallest first; "interface.zoom".
enum class AppInterfaceZoom { extraSmall, small, medium, actual, large, extraLarge, extraExtraLarge, huge, largest };

namespace appearance {

inline const QString colorSchemeKey = QStringLiteral("appearance.colorScheme");
inline const QString accentKey = QStringLiteral("appearance.accentColor");
inline const QString zoomKey = QStringLiteral("interface.zoom");

inline constexpr AppAccent defaultAccent = AppAccent::blue;
inline constexpr AppColorSchemePreference defaultColorScheme = AppColorSchemePreference::system;
inline constexpr AppInterfaceZoom defaultZoom = AppInterfaceZoom::actual;

} // namespace appearance

[[nodiscard]] const QList<AppAccent> &allAccents();
[[nodiscard]] QString rawValue(AppAccent accent);
[[nodiscard]] QString displayName(AppAccent accent);
// Our colour of the accent for a light or a dark window.
[[nodiscard]] QColor accentColor(AppAccent accent, bool dark);
[[nodiscard]] std::optional<AppAccent> accentFromRaw(QStringView raw);

[[nodiscard]] const QList<AppColorSchemePreference> &allColorSchemes();
[[nodiscard]] QString rawValue(AppColorSchemePreference preference);
[[nodiscard]] QString displayName(AppColorSchemePreference preference);
[[nodiscard]] std::optional<AppColorSchemePreference> colorSchemeFromRaw(QStringView raw);

[[nodiscard]] const QList<AppInterfaceZoom> &allZooms();
[[nodiscard]] QString rawValue(AppInterfaceZoom zoom);
[[nodiscard]] double scaleFactor(AppInterfaceZoom zoom);
[[nodiscard]] std::optional<AppInterfaceZoom> zoomFromRaw(QStringView raw);
// One step up (+1) or down (-1), clamped to the ends of the list.
[[nodiscard]] AppInterfaceZoom zoomStep(AppInterfaceZoom zoom, int direction);

// The stored preferences, any missing or unknown value read as its default.
[[nodiscard]] AppAccent storedAccent(const UserDefaults &defaults);
[[nodiscard]] AppColorSchemePreference storedColorScheme(const UserDefaults &defaults);
[[nodiscard]] AppInterfaceZoom storedZoom(const UserDefaults &defaults);
// For code outside the QML scene: the stored zoom's factor, 1.0 when missing or unknown.
[[nodiscard]] double storedInterfaceScale(const UserDefaults &defaults);

} // namespace nemba
