#include "SystemWakeObserver.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// A private bus for one test: its own dbus-daemon, stopped with the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(5000) && m_daemon.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    QDBusConnection connect(const QString &name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

TEST(WakeTest, WakingFromSleepCallsBackAndGoingToSleepDoesNot)
{
    PrivateBus bus;
    QDBusConnection logind = bus.connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    int wakes = 0;
    SystemWakeObserver observer(app, [&] { ++wakes; });
    ASSERT_TRUE(observer.isWatching());

    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        logind.send(signal);
    }
    QElapsedTimer waited;
    waited.start();
    while (wakes == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    pumpEvents();
    EXPECT_EQ(wakes, 1);
}

TEST(WakeTest, WithoutABusNothingIsWatched)
{
    SystemWakeObserver observer(QDBusConnection(QString()), [] {});
    EXPECT_FALSE(observer.isWatching());
}

} // namespace
} // namespace nemba::test
