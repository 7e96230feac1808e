#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace nemba {

// Calls back when the computer wakes from sleep: logind's PrepareForSleep(false)
// on the system bus. Without a bus it logs once and never calls.
class SystemWakeObserver : public QObject
{
    Q_OBJECT

public:
    SystemWakeObserver(const QDBusConnection &bus, std::function<void()> onWake, QObject *parent = nullptr);

    [[nodiscard]] bool isWatching() const { return m_watching; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    std::function<void()> m_onWake;
    bool m_watching = false;
};

} // namespace nemba
