/*
 * Keeps two flags about the desktop's look and emits one shared signal when either of them really
 * changes. Watching the portal subscribes to its change signal and sends two asynchronous reads.
 * Replies and later signals then take the same path: the value is unwrapped, and its namespace and
 * key choose the setter. A setting that matches neither pair is ignored.
 */
#include "DesktopAppearance.h"

#include "UiLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace nemba {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Read() answers a variant holding a variant; unwrap every layer.
QVariant unwrapped(QVariant value)
{
    // A plain value leaves on the first pass. A number wrapped twice is bare after two passes and
    // leaves on the third; the bound of four keeps the loop finite whatever the nesting.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = qvariant_cast<QDBusVariant>(value).variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            // The value is still in its marshalled form here, so it has to be streamed out before
            // its content can be looked at.
            QDBusVariant inner;
            qvariant_cast<QDBusArgument>(value) >> inner;
            value = inner.variant();
        } else
            break;
    }
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject *parent)
    : QObject(parent)
{
}

void DesktopAppearance::setPrefersDark(bool dark)
{
    if (m_prefersDark == dark)
        return;
    m_prefersDark = dark;
    Q_EMIT changed();
}

void DesktopAppearance::setAnimationsEnabled(bool enabled)
{
    if (m_animationsEnabled == enabled)
        return;
    m_animationsEnabled = enabled;
    Q_EMIT changed();
}

void DesktopAppearance::watchPortal(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    // QtDBus finds the slot's argument types by name; QDBusVariant has none
    // until it is registered, and without it the connection silently fails.
    qRegisterMetaType<QDBusVariant>();
    // connect() is not const, hence the copy of `bus`; copies of a QDBusConnection refer to the
    // same connection, so the subscription outlasts this temporary.
    const bool following = QDBusConnection(bus).connect(portalService, portalPath, settingsInterface,
                                                        QStringLiteral("SettingChanged"), this,
                                                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (!following)
        logWarning(QStringLiteral("Cannot follow the desktop's appearance settings"), lcUi());
    // The reads come after the subscription, so a change made in between is signalled and not
    // missed. They are sent even when subscribing failed, which still gives the current values.
    read(bus, appearanceNamespace, colorSchemeKey);
    read(bus, interfaceNamespace, animationsKey);
}

void DesktopAppearance::read(const QDBusConnection &bus, const QString &nameSpace, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << nameSpace << key;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, nameSpace, key] {
        // The watcher is emitting its own signal at this point, so deletion waits for the event
        // loop and the reply can still be taken from it below.
        watcher->deleteLater();
        const QDBusPendingReply<QVariant> reply = *watcher;
        // No portal, or no such setting: keep what we have.
        if (reply.isError())
            return;
        apply(nameSpace, key, unwrapped(reply.value()));
    });
}

void DesktopAppearance::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    apply(nameSpace, key, unwrapped(value.variant()));
}

void DesktopAppearance::apply(const QString &nameSpace, const QString &key, const QVariant &value)
{
    // Only 1 means dark. 0, 2 or a value that does not convert to a number, for which toUInt()
    // gives 0, all select light.
    if (nameSpace == appearanceNamespace && key == colorSchemeKey)
        setPrefersDark(value.toUInt() == 1);
    else if (nameSpace == interfaceNamespace && key == animationsKey && value.canConvert<bool>())
        setAnimationsEnabled(value.toBool());
}

} // namespace nemba
