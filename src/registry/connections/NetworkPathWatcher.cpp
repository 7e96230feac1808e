/*
 * Debounces path readings. Monitor readings are queued into handlePathUpdate(), which records the
 * latest as pending and restarts the delay; settle() then makes it the settled path and reports
 * it. Comparing pending with settled decides whether there is anything to report.
 */
#include "NetworkPathWatcher.h"

#include "NetworkInformationMonitor.h"

#include <QMetaObject>
#include <QPointer>

namespace nemba {

NetworkPathWatcher::NetworkPathWatcher(Duration settleDelay, Clock &clock, ChangeHandler onChange,
                                       MonitorFactory makeMonitor, QObject *parent)
    : QObject(parent)
    , m_settleDelay(settleDelay)
    , m_onChange(std::move(onChange))
    , m_makeMonitor(std::move(makeMonitor))
    , m_debounce(clock)
{
}

NetworkPathWatcher::~NetworkPathWatcher()
{
    m_debounce.stop();
    m_monitor.reset();
}

NetworkPathWatcher::MonitorFactory NetworkPathWatcher::systemMonitor()
{
    return [] { return std::make_unique<NetworkInformationMonitor>(); };
}

void NetworkPathWatcher::start()
{
    if (m_monitor || !m_makeMonitor)
        return;
    m_monitor = m_makeMonitor();
    if (!m_monitor)
        return;
    // Each reading is handled in a turn of its own, never inside the monitor's call.
    m_monitor->start([self = QPointer<NetworkPathWatcher>(this)](const NetworkPathFingerprint &path) {
        QMetaObject::invokeMethod(
            self,
            [self, path] {
                if (!self)
                    return;
                self->m_hasMonitorPath = true;
                self->handlePathUpdate(path);
            },
            Qt::QueuedConnection);
    });
}

void NetworkPathWatcher::handlePathUpdate(const NetworkPathFingerprint &path)
{
    // A repeat of the pending path leaves the running delay alone; otherwise steady duplicates
    // could postpone the report forever.
    if (m_pendingPath == path)
        return;
    m_pendingPath = path;
    m_debounce.stop();
    if (m_settledPath) {
        // Back where it settled within the delay: nothing to report.
        if (*m_settledPath == path)
            return;
    } else if (path.isSatisfied) {
        // Only a usable first path is adopted at once; an unusable one waits out the delay and is
        // then reported as lost.
        m_settledPath = path;
        return;
    }
    m_debounce.start(m_settleDelay, [this, path] { settle(path); });
}

void NetworkPathWatcher::settle(const NetworkPathFingerprint &path)
{
    if (m_pendingPath != path)
        return;
    // Updated before the callback, so isUnsatisfied() already reflects the change inside it.
    m_settledPath = path;
    if (m_onChange)
        m_onChange(path.isSatisfied ? NetworkPathChange::changed(path) : NetworkPathChange::lost());
}

void NetworkPathWatcher::stop()
{
    m_debounce.stop();
    m_settledPath.reset();
    m_pendingPath.reset();
}

bool NetworkPathWatcher::isUnsatisfied() const
{
    // A loss shows at once through the pending path, while a recovery shows only after it has
    // settled.
    return (m_pendingPath && !m_pendingPath->isSatisfied) || (m_settledPath && !m_settledPath->isSatisfied);
}

std::optional<NetworkPathFingerprint> NetworkPathWatcher::currentMonitorPath() const
{
    // The flag is set in the queued turn, so a path stays hidden until its first reading is being
    // handled.
    if (!m_monitor || !m_hasMonitorPath)
        return std::nullopt;
    return m_monitor->currentPath();
}

} // namespace nemba
