#pragma once

#include <QDBusMessage>
#include <QObject>

#include <functional>
#include <optional>

namespace nemba {

// Watches the Secret Service's default collection over the session bus and
// calls `unlocked` each time it is seen unlocked after it was seen locked (the
// person answered the unlock prompt, or unlocked it elsewhere). The lock state
// is asked for without a prompt, as the service announces a change of any
// collection. Lives on the thread that made it, which runs an event loop.
class KeyringUnlockWatch final : public QObject
{
    Q_OBJECT

public:
    explicit KeyringUnlockWatch(std::function<void()> unlocked, QObject *parent = nullptr);

private Q_SLOTS:
    void collectionChanged(const QDBusMessage &changed);

private:
    void askLockState();

    std::function<void()> m_unlocked;
    std::optional<bool> m_locked;
};

} // namespace nemba
