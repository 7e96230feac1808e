/*
 * Checks that the appearance follows the desktop's settings portal over D-Bus and keeps its
 * defaults when no portal answers. Each test has a private bus, so the real desktop's settings
 * play no part. The fake portal is put on one connection and the appearance watches from another;
 * replies and signals take time to arrive, so results are awaited rather than read at once.
 */
#include "DesktopAppearance.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// The settings portal as desktops serve it: Read answers a variant inside a variant.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Both values are the opposite of the defaults, light with animations on, so the first wait
    // can pass only after both have been read. In the portal's scheme 1 prefers dark and 2 prefers
    // light.
    uint colorScheme = 1;
    bool animations = false;

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        QVariant inner;
        if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            inner = QVariant::fromValue(colorScheme);
        else
            inner = QVariant::fromValue(animations);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(inner)));
    }
};

TEST(DesktopAppearanceTest, ReadsAndFollowsThePortal)
{
    PrivateBus bus;
    QDBusConnection desktop = bus.connect(QStringLiteral("portal"));
    ASSERT_TRUE(desktop.isConnected());
    FakePortal portal;
    ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots));
    // The object is exported before the name is claimed, so whoever finds the name finds an object
    // that answers.
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    DesktopAppearance appearance;
    appearance.watchPortal(bus.connect(QStringLiteral("app")));
    EXPECT_TRUE(waitUntil([&] { return appearance.prefersDark() && !appearance.animationsEnabled(); }));

    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    // The signal wraps its value in one variant, unlike the two layers Read returns, so the reader
    // has to cope with both shapes.
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)));
    desktop.send(changed);
    EXPECT_TRUE(waitUntil([&] { return !appearance.prefersDark(); }));
}

TEST(DesktopAppearanceTest, WithoutAPortalItStaysLight)
{
    PrivateBus bus;
    DesktopAppearance appearance;
    appearance.watchPortal(bus.connect(QStringLiteral("lonely")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(appearance.prefersDark());
    EXPECT_TRUE(appearance.animationsEnabled());
}

} // namespace
} // namespace nemba::test

#include "DesktopAppearanceTest.moc"
