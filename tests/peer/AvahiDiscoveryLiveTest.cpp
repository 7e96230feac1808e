// Announcing and finding a gateway through a real avahi-daemon, when
// avahi-test.sh starts one on a private system bus in a network namespace of
// its own; skips otherwise.
#include "LocalDiscovery.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// The daemon answers on the bus before it has probed its host name.
bool avahiLiveRunning(QDBusConnection bus)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"), QStringLiteral("org.freedesktop.Avahi.Server"),
        QStringLiteral("GetState")));
    // An error reply, such as the one for a name not yet on the bus, counts as not running, so
    // waitUntil() can go on polling.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toInt() == 2;
}

// Asks the bus itself, so it works when there is no daemon left to answer.
bool avahiLiveStopped(QDBusConnection bus)
{
    return !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Avahi")).value();
}

TEST(AvahiLive, AGatewayAnnouncedIsFoundByItsIdAndAnotherIdIsNotAlsoAfterTheDaemonRestarts)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_AVAHI"))
        GTEST_SKIP() << "needs avahi-test.sh";
    QDBusConnection bus = QDBusConnection::systemBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(waitUntil([&] { return avahiLiveRunning(bus); }, std::chrono::seconds(10)));

    // Sixteen characters four times over make an id of 64.
    const QString id = QStringLiteral("0123456789abcdef").repeated(4);
    AvahiGatewayAnnouncer announcer;
    announcer.announce(id, 4433);
    AvahiGatewayFinder finder;
    QStringList found;
    EXPECT_TRUE(waitUntil(
        [&] {
            // A lookup may return before both address families have answered, so it is repeated
            // until two addresses are there. On a time-out the last result remains for the
            // comparison below.
            found = runSync(finder.find(id));
            return found.size() >= 2;
        },
        std::chrono::seconds(10)));
    // The families can answer in either order; sorted, the IPv4 address comes before the bracketed
    // IPv6 one.
    found.sort();
    const QStringList both{QStringLiteral("10.77.0.1:4433"), QStringLiteral("[fd77::1]:4433")};
    EXPECT_EQ(found, both);

    EXPECT_EQ(runSync(finder.find(QStringLiteral("fedcba9876543210").repeated(4))), QStringList());

    // A new daemon knows nothing of the old one's announcements.
    ASSERT_EQ(QProcess::execute(QStringLiteral("avahi-daemon"), {QStringLiteral("-k")}), 0);
    // Without this wait, the old daemon could still answer the check for the new one.
    ASSERT_TRUE(waitUntil([&] { return avahiLiveStopped(bus); }, std::chrono::seconds(10)));
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    again.setStandardOutputFile(QProcess::nullDevice());
    // The announcer and the finder are the same objects as before and are told nothing: they have
    // to notice the new daemon themselves.
    again.start(QStringLiteral("avahi-daemon"),
                {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits"),
                 QStringLiteral("-f"), qEnvironmentVariable("NEMBA_TEST_AVAHI_CONF")});
    ASSERT_TRUE(waitUntil([&] { return avahiLiveRunning(bus); }, std::chrono::seconds(10)));
    // Addresses from the old daemon must not pass for new ones.
    found.clear();
    EXPECT_TRUE(waitUntil(
        [&] {
            found = runSync(finder.find(id));
            return found.size() >= 2;
        },
        std::chrono::seconds(10)))
        << "announced again";
    found.sort();
    EXPECT_EQ(found, both);
    again.terminate();
    // A QProcess destroyed while its program runs kills it, so the daemon is given time to end.
    again.waitForFinished();
}

} // namespace
