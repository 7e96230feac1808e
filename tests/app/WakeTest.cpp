/*
 * Checks that the wake observer reacts to logind's PrepareForSleep signal on a private bus, where
 * the test plays the part of logind. One connection owns the service name and sends the signals,
 * while the other belongs to the observer.
 */
#include "SystemWakeObserver.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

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

    // logind sends true before sleep and false after waking, so only the second signal may call
    // back.
    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        logind.send(signal);
    }
    QElapsedTimer waited;
    waited.start();
    // Delivery crosses a real bus, so the wait is bounded by real time.
    while (wakes == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Gives a wrong second callback the chance to arrive before the count is checked.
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
