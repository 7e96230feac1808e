/*
 * Finds a name for this computer, asking the hostname1 service on the given bus for its pretty
 * name and falling back to the machine's host name.
 */
#include "ComputerName.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSysInfo>

#include <QCoro/QCoroDBusPendingCall>

namespace nemba {

QCoro::Task<std::optional<QString>> configuredComputerName(QDBusConnection bus)
{
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
        // Waits without blocking the thread, for at most 5000 milliseconds; an error reply leads
        // to the fallback below.
        const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Get wraps the property in a D-Bus variant, so it is unwrapped before conversion to
            // text.
            const QString pretty = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
            if (!pretty.trimmed().isEmpty())
                co_return pretty;
        }
    }
    const QString host = QSysInfo::machineHostName();
    if (host.trimmed().isEmpty())
        co_return std::nullopt;
    co_return host;
}

} // namespace nemba
