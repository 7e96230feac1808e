/*
 * Keeps the current look and derives from it the colours, fonts and palette that views read. The
 * setters and zoom commands write only to UserDefaults; its change signal, like the desktop's,
 * leads to reload(), which reads everything afresh and emits changed() if something differs. The
 * look therefore has one path in, whoever wrote the preference. QML gets its instance through
 * create(), which hands out the theme registered earlier with provide().
 */
#include "Theme.h"

#include "DesktopAppearance.h"

#include "platform/UserDefaults.h"

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <numbers>

namespace nemba {

namespace {

// A static inside the function exists from its first use, whatever the order of start-up, and the
// QPointer turns null if the theme is destroyed.
QPointer<Theme> &providedTheme()
{
    static QPointer<Theme> theme;
    return theme;
}

// The values are 0xAARRGGBB, but fromRgb() ignores the alpha byte and gives an opaque colour.
QColor pick(bool dark, QRgb light, QRgb darkValue)
{
    return QColor::fromRgb(dark ? darkValue : light);
}

// A negative weight keeps the base font's own, and a design other than "monospaced" leaves the
// base's design alone.
AppFont fontOf(const AppFont &base, int weight, const QString &design)
{
    AppFont font = base;
    if (weight >= 0)
        font.weight = static_cast<QFont::Weight>(weight);
    if (design == QLatin1String("monospaced"))
        font.design = FontDesign::monospaced;
    return font;
}

} // namespace

Theme::Theme(UserDefaults &defaults, DesktopAppearance &desktop, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_desktop(desktop)
{
    // The first read comes before anyone can be connected, so its changed() reaches no listener
    // and the members are right once construction ends.
    reload();
    // Other preferences share this signal; the filter spares a reload for keys that have no part
    // in the look.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == appearance::accentKey || key == appearance::colorSchemeKey || key == appearance::zoomKey)
            reload();
    });
    connect(&m_desktop, &DesktopAppearance::changed, this, &Theme::reload);
}

void Theme::provide(Theme *theme)
{
    providedTheme() = theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    Theme *theme = providedTheme();
    Q_ASSERT_X(theme, "Theme::create", "Theme::provide() must run before QML loads");
    // Without this the QML engine could take ownership of the object it is given and delete a
    // theme that C++ code still holds.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::reload()
{
    const AppAccent accent = storedAccent(m_defaults);
    const AppColorSchemePreference scheme = storedColorScheme(m_defaults);
    const AppInterfaceZoom zoom = storedZoom(m_defaults);
    // The desktop's preference counts only while the scheme is "system"; an explicit light or dark
    // overrides it.
    const bool dark = scheme == AppColorSchemePreference::dark
        || (scheme == AppColorSchemePreference::system && m_desktop.prefersDark());
    const bool reduceMotion = !m_desktop.animationsEnabled();
    // The stored scheme is compared as well as the resulting darkness: going from "system" on a
    // dark desktop to "dark" leaves m_dark as it was, yet the colorScheme property has changed.
    if (accent == m_accent && scheme == m_colorScheme && zoom == m_zoom && dark == m_dark && reduceMotion == m_reduceMotion)
        return;
    m_accent = accent;
    m_colorScheme = scheme;
    m_zoom = zoom;
    m_dark = dark;
    m_reduceMotion = reduceMotion;
    // Emitted after all five members are set, so a listener that reads several properties never
    // sees a mix of old and new.
    Q_EMIT changed();
}

// An unknown name is ignored. The member is not touched here; it follows when the preference
// reports its change.
void Theme::setAccentName(const QString &raw)
{
    if (const auto accent = accentFromRaw(raw))
        m_defaults.set(appearance::accentKey, rawValue(*accent));
}

// "System" removes the preference rather than storing a choice.
void Theme::setColorSchemeName(const QString &raw)
{
    const auto scheme = colorSchemeFromRaw(raw);
    if (!scheme)
        return;
    if (*scheme == AppColorSchemePreference::system)
        m_defaults.remove(appearance::colorSchemeKey);
    else
        m_defaults.set(appearance::colorSchemeKey, rawValue(*scheme));
}

// The swatches depend on light or dark, so this list is read again on changed(), while the list of
// colour schemes is constant.
QVariantList Theme::accents() const
{
    QVariantList rows;
    for (const AppAccent accent : allAccents()) {
        rows.append(QVariantMap{{QStringLiteral("value"), rawValue(accent)},
                                {QStringLiteral("name"), displayName(accent)},
                                {QStringLiteral("color"), nemba::accentColor(accent, m_dark)}});
    }
    return rows;
}

QVariantList Theme::colorSchemes() const
{
    QVariantList rows;
    for (const AppColorSchemePreference scheme : allColorSchemes())
        rows.append(QVariantMap{{QStringLiteral("value"), rawValue(scheme)}, {QStringLiteral("name"), displayName(scheme)}});
    return rows;
}

QColor Theme::windowColor() const { return pick(m_dark, 0xfff2f2f4, 0xff1e1e20); }
QColor Theme::surfaceColor() const { return pick(m_dark, 0xffffffff, 0xff2b2b2e); }
QColor Theme::textColor() const { return pick(m_dark, 0xff1d1d1f, 0xfff2f2f4); }
QColor Theme::secondaryTextColor() const { return pick(m_dark, 0xff6e6e73, 0xff98989f); }
QColor Theme::separatorColor() const { return pick(m_dark, 0xffd2d2d7, 0xff3c3c40); }

// Translucent, so whatever lies beneath the pressed row shows through.
QColor Theme::pressedFill() const
{
    QColor fill = secondaryTextColor();
    fill.setAlphaF(0.28f);
    return fill;
}

QColor Theme::selectedTextFill() const
{
    QColor fill = accentColor();
    fill.setAlphaF(0.3f);
    return fill;
}

// setColor() without a group fills the active, inactive and disabled groups alike, so the Disabled
// entries must come after the general ones or they would be overwritten.
QPalette Theme::palette() const
{
    QPalette palette;
    const QColor accent = accentColor();
    palette.setColor(QPalette::Window, windowColor());
    palette.setColor(QPalette::WindowText, textColor());
    palette.setColor(QPalette::Base, surfaceColor());
    palette.setColor(QPalette::AlternateBase, windowColor());
    palette.setColor(QPalette::Text, textColor());
    palette.setColor(QPalette::Button, surfaceColor());
    palette.setColor(QPalette::ButtonText, textColor());
    palette.setColor(QPalette::PlaceholderText, secondaryTextColor());
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Mid, separatorColor());
    palette.setColor(QPalette::ToolTipBase, surfaceColor());
    palette.setColor(QPalette::ToolTipText, textColor());
    palette.setColor(QPalette::Disabled, QPalette::Text, secondaryTextColor());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, secondaryTextColor());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryTextColor());
    // A default button that cannot be pressed must not wear the accent.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, surfaceColor());
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, secondaryTextColor());
    return palette;
}

// An unknown style name gives the body style.
QFont Theme::fontAt(double scale, const QString &style, int weight, const QString &design) const
{
    return fontOf(AppFont::style(textStyleFromName(style).value_or(TextStyle::body)), weight, design).resolved(scale);
}

QFont Theme::fixedFontAt(double scale, double size, int weight, const QString &design) const
{
    return fontOf(AppFont::size(size), weight, design).resolved(scale);
}

// An unknown accent name gives the default accent, in the shade for the current light or dark
// look.
QColor Theme::accentColorOf(const QString &raw) const
{
    return nemba::accentColor(accentFromRaw(raw).value_or(appearance::defaultAccent), m_dark);
}

double Theme::springStiffness(double response)
{
    const double angular = 2 * std::numbers::pi / response;
    return angular * angular;
}

// For unit mass this is twice the fraction times the angular frequency. With a response of 0.5, a
// fraction of 1 gives about 25.1, which is critical damping, and 0.8 gives about 20.1, which
// overshoots a little.
double Theme::springDamping(double response, double dampingFraction)
{
    return 4 * std::numbers::pi * dampingFraction / response;
}

void Theme::zoomIn() { stepZoom(+1); }
void Theme::zoomOut() { stepZoom(-1); }

// Stores the actual size as a value of its own, unlike the "system" colour scheme, which removes
// its key.
void Theme::actualSize()
{
    m_defaults.set(appearance::zoomKey, rawValue(AppInterfaceZoom::actual));
}

// Steps from the stored zoom rather than m_zoom, so the result does not depend on reload() having
// run since the last write.
void Theme::stepZoom(int direction)
{
    // An unknown stored text reads as the default, so it steps from there.
    m_defaults.set(appearance::zoomKey, rawValue(zoomStep(storedZoom(m_defaults), direction)));
}

} // namespace nemba
