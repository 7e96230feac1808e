/*
 * Subscribes once, in the constructor, and runs the callback from the slot when the signal's
 * argument is false.
 */
#include "SystemWakeObserver.h"

#include "AppLog.h"

#include <atomic>

namespace nemba {

SystemWakeObserver::SystemWakeObserver(const QDBusConnection &bus, std::function<void()> onWake, QObject *parent)
    : QObject(parent)
    , m_onWake(std::move(onWake))
{
    if (bus.isConnected()) {
        // connect() is not const, so it is called on a copy, which refers to the same bus
        // connection.
        m_watching = QDBusConnection(bus).connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)));
    }
    // Shared by all instances: exchange() returns the earlier value, so only the first failure
    // logs.
    static std::atomic_bool logged = false;
    if (!m_watching && !logged.exchange(true))
        logWarning(QStringLiteral("No system bus: waking from sleep will not be noticed"), lcApp());
}

void SystemWakeObserver::onPrepareForSleep(bool sleeping)
{
    if (!sleeping && m_onWake)
        m_onWake();
}

} // namespace nemba
