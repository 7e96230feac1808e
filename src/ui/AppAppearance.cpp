/*
 * Maps the accent, colour scheme and zoom enums to their stored raw values, shown names, colours
 * and factors, using one constant table per enum. Going from enum to row is a plain index through
 * rowOf; going from stored text to enum is a search through rowNamed. The stored... functions
 * chain these: read the text from UserDefaults, look it up, and fall back to the default when no
 * row matches.
 */
#include "AppAppearance.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <array>

namespace nemba {

namespace {

// The raw text is what preferences are saved as, so changing it makes values already stored
// unknown, and they then read as the default. The name is only for display and can change freely.
struct AccentRow
{
    AppAccent accent;
    const char *raw;
    const char *name;
    QRgb light;
    QRgb dark;
};

// One table: raw value, shown name, and our light and dark colour.
constexpr std::array<AccentRow, 6> accentRows{{
    {AppAccent::indigo, "indigo", "Indigo", 0xff5856d6, 0xff5e5ce6},
    {AppAccent::blue, "blue", "Blue", 0xff007aff, 0xff0a84ff},
    {AppAccent::purple, "purple", "Purple", 0xffaf52de, 0xffbf5af2},
    {AppAccent::pink, "pink", "Pink", 0xffff2d55, 0xffff375f},
    {AppAccent::orange, "orange", "Orange", 0xffff9500, 0xffff9f0a},
    {AppAccent::green, "green", "Green", 0xff34c759, 0xff30d158},
}};

struct SchemeRow
{
    AppColorSchemePreference preference;
    const char *raw;
    const char *name;
};

constexpr std::array<SchemeRow, 3> schemeRows{{
    {AppColorSchemePreference::system, "system", "System"},
    {AppColorSchemePreference::light, "light", "Light"},
    {AppColorSchemePreference::dark, "dark", "Dark"},
}};

// Has no display name, unlike the other two rows. Row order is also the order in which zoomStep
// moves.
struct ZoomRow
{
    AppInterfaceZoom zoom;
    const char *raw;
    double scale;
};

constexpr std::array<ZoomRow, 9> zoomRows{{
    {AppInterfaceZoom::extraSmall, "extraSmall", 0.82},
    {AppInterfaceZoom::small, "small", 0.88},
    {AppInterfaceZoom::medium, "medium", 0.94},
    {AppInterfaceZoom::actual, "actual", 1.0},
    {AppInterfaceZoom::large, "large", 1.12},
    {AppInterfaceZoom::extraLarge, "extraLarge", 1.24},
    {AppInterfaceZoom::extraExtraLarge, "extraExtraLarge", 1.35},
    {AppInterfaceZoom::huge, "huge", 1.5},
    {AppInterfaceZoom::largest, "largest", 1.7},
}};

// Uses the enumerator's number as the row index, without a search or a bounds check. Rows must
// therefore stand in the order of the enum: AppAccent::purple is 2 and has to be the third row.
// Inserting an enumerator without its row at the same place shifts the ones after it.
template<typename Row, size_t N, typename E>
const Row &rowOf(const std::array<Row, N> &rows, E value)
{
    return rows[static_cast<size_t>(value)];
}

// Exact, case-sensitive match of a raw value.
template<typename Row, size_t N>
const Row *rowNamed(const std::array<Row, N> &rows, QStringView raw)
{
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [raw](const Row &row) { return raw == QLatin1String(row.raw); });
    // The pointer refers into the constexpr table, so it stays valid for the whole run.
    return it == rows.end() ? nullptr : &*it;
}

} // namespace

// Written out by hand, so a new accent has to be added here as well as to the enum and accentRows.
const QList<AppAccent> &allAccents()
{
    static const QList<AppAccent> all{AppAccent::indigo, AppAccent::blue, AppAccent::purple,
                                      AppAccent::pink,   AppAccent::orange, AppAccent::green};
    return all;
}

QString rawValue(AppAccent accent)
{
    return QLatin1String(rowOf(accentRows, accent).raw);
}

QString displayName(AppAccent accent)
{
    return QLatin1String(rowOf(accentRows, accent).name);
}

QColor accentColor(AppAccent accent, bool dark)
{
    const AccentRow &row = rowOf(accentRows, accent);
    // fromRgb ignores the alpha byte of the table value and gives an opaque colour.
    return QColor::fromRgb(dark ? row.dark : row.light);
}

std::optional<AppAccent> accentFromRaw(QStringView raw)
{
    const AccentRow *row = rowNamed(accentRows, raw);
    return row ? std::optional(row->accent) : std::nullopt;
}

const QList<AppColorSchemePreference> &allColorSchemes()
{
    static const QList<AppColorSchemePreference> all{AppColorSchemePreference::system, AppColorSchemePreference::light,
                                                     AppColorSchemePreference::dark};
    return all;
}

QString rawValue(AppColorSchemePreference preference)
{
    return QLatin1String(rowOf(schemeRows, preference).raw);
}

QString displayName(AppColorSchemePreference preference)
{
    return QLatin1String(rowOf(schemeRows, preference).name);
}

std::optional<AppColorSchemePreference> colorSchemeFromRaw(QStringView raw)
{
    const SchemeRow *row = rowNamed(schemeRows, raw);
    return row ? std::optional(row->preference) : std::nullopt;
}

const QList<AppInterfaceZoom> &allZooms()
{
    // Built from the table on first use and then kept, so a new zoom row appears here without
    // further change.
    static const QList<AppInterfaceZoom> all = [] {
        QList<AppInterfaceZoom> zooms;
        for (const ZoomRow &row : zoomRows)
            zooms.append(row.zoom);
        return zooms;
    }();
    return all;
}

QString rawValue(AppInterfaceZoom zoom)
{
    return QLatin1String(rowOf(zoomRows, zoom).raw);
}

double scaleFactor(AppInterfaceZoom zoom)
{
    return rowOf(zoomRows, zoom).scale;
}

std::optional<AppInterfaceZoom> zoomFromRaw(QStringView raw)
{
    const ZoomRow *row = rowNamed(zoomRows, raw);
    return row ? std::optional(row->zoom) : std::nullopt;
}

AppInterfaceZoom zoomStep(AppInterfaceZoom zoom, int direction)
{
    // Stepping past an end stays there instead of wrapping: largest is 8, so +1 gives 9, clamped
    // back to 8. From actual, 3, a step of -1 gives 2, which is medium at 0.94.
    const int index = std::clamp(static_cast<int>(zoom) + direction, 0, static_cast<int>(zoomRows.size()) - 1);
    return zoomRows[static_cast<size_t>(index)].zoom;
}

AppAccent storedAccent(const UserDefaults &defaults)
{
    // A missing key is searched for as empty text, which is no row's raw value, so it takes the
    // same path as an unknown one. The default is only returned, not written back to the
    // preferences.
    return accentFromRaw(defaults.string(appearance::accentKey).value_or(QString())).value_or(appearance::defaultAccent);
}

AppColorSchemePreference storedColorScheme(const UserDefaults &defaults)
{
    return colorSchemeFromRaw(defaults.string(appearance::colorSchemeKey).value_or(QString()))
        .value_or(appearance::defaultColorScheme);
}

AppInterfaceZoom storedZoom(const UserDefaults &defaults)
{
    return zoomFromRaw(defaults.string(appearance::zoomKey).value_or(QString())).value_or(appearance::defaultZoom);
}

// Works on the stored step name, not on a number: "extraLarge" gives 1.24, while a stored "1.24"
// matches no row and gives the default step's 1.0.
double storedInterfaceScale(const UserDefaults &defaults)
{
    return scaleFactor(storedZoom(defaults));
}

} // namespace nemba
