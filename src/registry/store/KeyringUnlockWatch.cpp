/*
 * Follows the lock state of the default collection: one question at construction sets the
 * baseline, and each change signal asks again. Answers arrive asynchronously through the event
 * loop, and the callback runs only when the remembered state goes from locked to unlocked.
 */
#include "KeyringUnlockWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace nemba {

namespace {

const QString secretService = QStringLiteral("org.freedesktop.secrets");

} // namespace

KeyringUnlockWatch::KeyringUnlockWatch(std::function<void()> unlocked, QObject *parent)
    : QObject(parent)
    , m_unlocked(std::move(unlocked))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(secretService, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                QStringLiteral("CollectionChanged"), this, SLOT(collectionChanged(QDBusMessage)));
    // Asked after subscribing, so a change in between still brings a signal.
    askLockState();
}

void KeyringUnlockWatch::collectionChanged(const QDBusMessage &)
{
    // The signal names the collection only (taken as a message: QtDBus would
    // not connect it to a slot of an object path); its state is asked for.
    askLockState();
}

void KeyringUnlockWatch::askLockState()
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretService, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto *pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // With `this` as parent and context, an answer that comes after the watch is destroyed calls
    // nothing.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        // An error or a value that is not a bool leaves m_locked as it was, so an earlier locked
        // state still counts.
        if (reply.isError())
            return;
        const QVariant value = reply.value().variant();
        if (value.typeId() != QMetaType::Bool)
            return;
        const bool locked = value.toBool();
        // Before the first answer m_locked is empty, which does not equal true. Answers of
        // unlocked, locked, unlocked, unlocked therefore call back once, at the third.
        const bool opened = m_locked == true && !locked;
        m_locked = locked;
        if (opened && m_unlocked)
            m_unlocked();
    });
}

} // namespace nemba
