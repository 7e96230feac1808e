#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

namespace nemba {

// What the desktop says about looks: a dark colour scheme, and whether
// animations are on. Light with animations until the desktop says otherwise;
// watchPortal() follows the freedesktop settings portal.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    explicit DesktopAppearance(QObject *parent = nullptr);

    [[nodiscard]] bool prefersDark() const { return m_prefersDark; }
    [[nodiscard]] bool animationsEnabled() const { return m_animationsEnabled; }
    void setPrefersDark(bool dark);
    void setAnimationsEnabled(bool enabled);

    // Reads the portal's "color-scheme" and "enable-animations" without
    // blocking and follows their changes. No portal on `bus`: stays as it is.
    void watchPortal(const QDBusConnection &bus);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QDBusConnection &bus, const QString &nameSpace, const QString &key);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);

    bool m_prefersDark = false;
    bool m_animationsEnabled = true;
};

} // namespace nemba
