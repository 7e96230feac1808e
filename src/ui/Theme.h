#pragma once

#include "AppAppearance.h"
#include "AppFont.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace nemba {

class DesktopAppearance;
class UserDefaults;

// The app-wide look every view reads: accent, light or dark, interface zoom,
// reduce motion, text styles and colours. It follows the stored preferences
// (any writer, any window) and the desktop, so every window changes at once.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString accent READ accentName WRITE setAccentName NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    Q_PROPERTY(QVariantList accents READ accents NOTIFY changed)
    Q_PROPERTY(QString colorScheme READ colorSchemeName WRITE setColorSchemeName NOTIFY changed)
    Q_PROPERTY(QVariantList colorSchemes READ colorSchemes CONSTANT)
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QString zoom READ zoomName NOTIFY changed)
    Q_PROPERTY(double scale READ scale NOTIFY changed)
    Q_PROPERTY(bool canZoomIn READ canZoomIn NOTIFY changed)
    Q_PROPERTY(bool canZoomOut READ canZoomOut NOTIFY changed)
    Q_PROPERTY(bool canResetZoom READ canResetZoom NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

    Q_PROPERTY(QColor windowColor READ windowColor NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY changed)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY changed)
    Q_PROPERTY(QColor pressedFill READ pressedFill NOTIFY changed)
    Q_PROPERTY(QColor selectedTextFill READ selectedTextFill NOTIFY changed)

    Q_PROPERTY(QFont largeTitle READ largeTitle NOTIFY changed)
    Q_PROPERTY(QFont title READ title NOTIFY changed)
    Q_PROPERTY(QFont title2 READ title2 NOTIFY changed)
    Q_PROPERTY(QFont title3 READ title3 NOTIFY changed)
    Q_PROPERTY(QFont headline READ headline NOTIFY changed)
    Q_PROPERTY(QFont subheadline READ subheadline NOTIFY changed)
    Q_PROPERTY(QFont body READ body NOTIFY changed)
    Q_PROPERTY(QFont callout READ callout NOTIFY changed)
    Q_PROPERTY(QFont footnote READ footnote NOTIFY changed)
    Q_PROPERTY(QFont caption READ caption NOTIFY changed)
    Q_PROPERTY(QFont caption2 READ caption2 NOTIFY changed)

public:
    // `defaults` and `desktop` must outlive the theme.
    Theme(UserDefaults &defaults, DesktopAppearance &desktop, QObject *parent = nullptr);

    // The one theme QML sees; set before the first QML that imports Nemba.Ui loads.
    static void provide(Theme *theme);
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    [[nodiscard]] AppAccent accent() const { return m_accent; }
    [[nodiscard]] AppColorSchemePreference colorSchemePreference() const { return m_colorScheme; }
    [[nodiscard]] AppInterfaceZoom zoom() const { return m_zoom; }

    [[nodiscard]] QString accentName() const { return rawValue(m_accent); }
    void setAccentName(const QString &raw);
    [[nodiscard]] QColor accentColor() const { return nemba::accentColor(m_accent, m_dark); }
    [[nodiscard]] QVariantList accents() const;
    [[nodiscard]] QString colorSchemeName() const { return rawValue(m_colorScheme); }
    void setColorSchemeName(const QString &raw);
    [[nodiscard]] QVariantList colorSchemes() const;
    [[nodiscard]] bool isDark() const { return m_dark; }
    [[nodiscard]] QString zoomName() const { return rawValue(m_zoom); }
    [[nodiscard]] double scale() const { return scaleFactor(m_zoom); }
    [[nodiscard]] bool canZoomIn() const { return m_zoom != AppInterfaceZoom::largest; }
    [[nodiscard]] bool canZoomOut() const { return m_zoom != AppInterfaceZoom::extraSmall; }
    [[nodiscard]] bool canResetZoom() const { return m_zoom != AppInterfaceZoom::actual; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }

    [[nodiscard]] QColor windowColor() const;
    [[nodiscard]] QColor surfaceColor() const;
    [[nodiscard]] QColor textColor() const;
    [[nodiscard]] QColor secondaryTextColor() const;
    [[nodiscard]] QColor separatorColor() const;
    // The secondary colour at 0.28: a pressed row.
    [[nodiscard]] QColor pressedFill() const;
    // The accent at 0.3: behind selected text.
    [[nodiscard]] QColor selectedTextFill() const;
    // The application palette for the current look; controls draw with it.
    [[nodiscard]] QPalette palette() const;

    [[nodiscard]] QFont largeTitle() const { return styleFont(TextStyle::largeTitle); }
    [[nodiscard]] QFont title() const { return styleFont(TextStyle::title); }
    [[nodiscard]] QFont title2() const { return styleFont(TextStyle::title2); }
    [[nodiscard]] QFont title3() const { return styleFont(TextStyle::title3); }
    [[nodiscard]] QFont headline() const { return styleFont(TextStyle::headline); }
    [[nodiscard]] QFont subheadline() const { return styleFont(TextStyle::subheadline); }
    [[nodiscard]] QFont body() const { return styleFont(TextStyle::body); }
    [[nodiscard]] QFont callout() const { return styleFont(TextStyle::callout); }
    [[nodiscard]] QFont footnote() const { return styleFont(TextStyle::footnote); }
    [[nodiscard]] QFont caption() const { return styleFont(TextStyle::caption); }
    [[nodiscard]] QFont caption2() const { return styleFont(TextStyle::caption2); }

    // A style's font with an explicit weight (-1: the style's) and design
    // ("monospaced", or empty), at `scale`; pass Theme.scale so bindings follow it.
    Q_INVOKABLE QFont fontAt(double scale, const QString &style, int weight = -1, const QString &design = QString()) const;
    // A fixed-size font at `scale`.
    Q_INVOKABLE QFont fixedFontAt(double scale, double size, int weight = -1, const QString &design = QString()) const;
    Q_INVOKABLE QColor accentColorOf(const QString &raw) const;

    // A spring of unit mass: stiffness (2π/response)², damping 4π·fraction/response.
    Q_INVOKABLE static double springStiffness(double response);
    Q_INVOKABLE static double springDamping(double response, double dampingFraction);

    // The zoom commands; each is a no-op at its limit.
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void actualSize();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] QFont styleFont(TextStyle style) const { return AppFont::style(style).resolved(scale()); }
    void reload();
    void stepZoom(int direction);

    UserDefaults &m_defaults;
    DesktopAppearance &m_desktop;
    AppAccent m_accent = appearance::defaultAccent;
    AppColorSchemePreference m_colorScheme = appearance::defaultColorScheme;
    AppInterfaceZoom m_zoom = appearance::defaultZoom;
    bool m_dark = false;
    bool m_reduceMotion = false;
};

} // namespace nemba
