/*
 * Checks that configuredComputerName() prefers the pretty host name served over D-Bus and
 * otherwise falls back to the machine's own. One connection to a private bus plays the service and
 * another asks, so the system's real hostnamed is not involved.
 */
#include "ComputerName.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// ExportAllProperties publishes the property under the interface named in the class info, so that
// name must match the one asked for.
class FakeHostnamed : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)

public:
    QString pretty;
    [[nodiscard]] QString prettyHostname() const { return pretty; }
};

TEST(ComputerNameTest, PrettyHostnameFirstThenTheHostName)
{
    PrivateBus bus;
    QDBusConnection system = bus.connect(QStringLiteral("hostnamed"));
    ASSERT_TRUE(system.isConnected());
    FakeHostnamed hostnamed;
    hostnamed.pretty = QStringLiteral("Ann's Studio");
    ASSERT_TRUE(system.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &hostnamed,
                                      QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(system.registerService(QStringLiteral("org.freedesktop.hostname1")));
    const QDBusConnection app = bus.connect(QStringLiteral("app"));

    EXPECT_EQ(runSync(configuredComputerName(app)), QStringLiteral("Ann's Studio"));

    // Worked out from the machine the test runs on; one without a host name must give nullopt.
    const std::optional<QString> host =
        QSysInfo::machineHostName().trimmed().isEmpty() ? std::nullopt : std::optional(QSysInfo::machineHostName());
    // A name made of blanks counts as none.
    hostnamed.pretty = QStringLiteral("  ");
    EXPECT_EQ(runSync(configuredComputerName(app)), host);
    // No hostnamed on the bus at all.
    EXPECT_EQ(runSync(configuredComputerName(bus.connect(QStringLiteral("empty")))), host);
    // The object stays registered and just the service name goes, so the caller has to cope with a
    // name nobody owns.
    system.unregisterService(QStringLiteral("org.freedesktop.hostname1"));
    EXPECT_EQ(runSync(configuredComputerName(app)), host);
}

} // namespace
} // namespace nemba::test

#include "ComputerNameTest.moc"
