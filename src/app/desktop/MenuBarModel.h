#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace nemba {

class BackendRegistry;
class GatewayServicing;

// What the tray item shows: its icon and its status lines, from the registry's
// connected bots and, where there is one, the gateway.
class MenuBarModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    // The icon as the tray item shows it: the app icon from the icon theme
    // (themeIconName) with the built-in copy as fallback, or the failure
    // symbol (no theme name), drawn in the tray's own colour (iconMask).
    Q_PROPERTY(QString themeIconName READ themeIconName NOTIFY changed)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY changed)
    Q_PROPERTY(bool iconMask READ iconMask NOTIFY changed)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY changed)

public:
    struct Status
    {
        QString bots;
        QString device; // empty when not shown
        QString warning; // empty when not shown
        bool failed = false;

        [[nodiscard]] QStringList lines() const;
        friend bool operator==(const Status &, const Status &) = default;
    };

    // `gateway` may be null.
    [[nodiscard]] static Status status(int connectedBots, const GatewayServicing *gateway);

    MenuBarModel(BackendRegistry &registry, GatewayServicing *gateway, QObject *parent = nullptr);

    [[nodiscard]] QStringList lines() const { return m_status.lines(); }
    [[nodiscard]] QString themeIconName() const;
    [[nodiscard]] QString iconSource() const;
    [[nodiscard]] bool iconMask() const { return m_status.failed; }
    // The lines joined by ", ": the tooltip and what assistive technology reads.
    [[nodiscard]] QString accessibleValue() const { return lines().join(QStringLiteral(", ")); }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    BackendRegistry &m_registry;
    QPointer<GatewayServicing> m_gateway;
    Status m_status;
};

} // namespace nemba
