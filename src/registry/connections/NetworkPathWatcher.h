#pragma once

#include "NetworkPathChange.h"
#include "NetworkPathMonitor.h"

#include "foundation/time/ClockTimer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// Turns the monitor's path updates into a few settled reports: a path must
// stay the latest for the settle delay before it is reported as `changed`
// (usable) or `lost` (not usable). The first usable path is adopted silently.
// Lives on the main thread, where it reports.
class NetworkPathWatcher : public QObject
{
public:
    using ChangeHandler = std::function<void(const NetworkPathChange &change)>;
    using MonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

    // The settle delay runs on `clock`, which must outlive the watcher.
    NetworkPathWatcher(Duration settleDelay, Clock &clock, ChangeHandler onChange, MonitorFactory makeMonitor,
                       QObject *parent = nullptr);
    ~NetworkPathWatcher() override;

    // The system's monitor (QNetworkInformation).
    [[nodiscard]] static MonitorFactory systemMonitor();

    // Makes and starts the monitor; a second call does nothing.
    void start();
    // One path reading, from the monitor or handed in again by its owner.
    void handlePathUpdate(const NetworkPathFingerprint &path);
    // Forgets every reading and a settling change, reporting nothing; the
    // monitor keeps running and its next path counts as a first one.
    void stop();

    // The latest or the settled path is not usable. False before any reading.
    [[nodiscard]] bool isUnsatisfied() const;
    // A change is waiting out the settle delay.
    [[nodiscard]] bool isSettling() const { return m_debounce.isActive(); }
    // The monitor's current path once it has reported one; none before, or
    // when the watcher was never started.
    [[nodiscard]] std::optional<NetworkPathFingerprint> currentMonitorPath() const;
    [[nodiscard]] bool isStarted() const { return m_monitor != nullptr; }
    [[nodiscard]] Duration settleDelay() const { return m_settleDelay; }

private:
    void settle(const NetworkPathFingerprint &path);

    Duration m_settleDelay;
    ChangeHandler m_onChange;
    MonitorFactory m_makeMonitor;
    std::unique_ptr<NetworkPathMonitor> m_monitor;
    bool m_hasMonitorPath = false;
    std::optional<NetworkPathFingerprint> m_settledPath;
    std::optional<NetworkPathFingerprint> m_pendingPath;
    ClockTimer m_debounce;
};

} // namespace nemba
