/*
 * Condenses the registry's and the gateway's state into one Status value and signals only when
 * that value differs from the last. The constructor takes the first snapshot silently; afterwards
 * a signal from either source runs refresh(), which builds a whole new Status through the static
 * status(). The lines and icon properties are all read from the stored value, so they agree with
 * one another whenever changed() is emitted.
 */
#include "MenuBarModel.h"

#include "AppIcon.h"
#include "GatewaySide.h"

#include "BackendRegistry.h"

namespace nemba {

QStringList MenuBarModel::Status::lines() const
{
    QStringList lines{bots};
    // The bots line goes in unchecked because status() fills it for every count, zero included.
    if (!device.isEmpty())
        lines.append(device);
    if (!warning.isEmpty())
        lines.append(warning);
    return lines;
}

MenuBarModel::Status MenuBarModel::status(int connectedBots, const GatewayServicing *gateway)
{
    Status status;
    status.bots = connectedBots == 0   ? QStringLiteral("No bots available")
        : connectedBots == 1           ? QStringLiteral("1 bot available")
                                       : QString::number(connectedBots) + QStringLiteral(" bots available");
    if (!gateway)
        return status;
    const GatewayServicing::State state = gateway->state();
    status.failed = state == GatewayServicing::State::failed;
    if (state == GatewayServicing::State::running) {
        // The first match wins: a pending request hides the device state, and the connection is
        // asked about only once a device is paired. Two paired devices with neither connected give
        // "Device not connected".
        status.device = gateway->hasPendingPairingRequest() ? QStringLiteral("Waiting for approval")
            : gateway->pairedDeviceCount() == 0             ? QStringLiteral("No devices paired")
            : gateway->hasConnectedDevice()                 ? QStringLiteral("Device connected")
                                                            : QStringLiteral("Device not connected");
    }
    // A failure takes the place of the gateway's own warnings; otherwise the first of them is
    // shown and the rest are dropped.
    if (status.failed)
        status.warning = QStringLiteral("Nemba can't accept connections on this computer right now.");
    else if (const QStringList warnings = gateway->warningMessages(); !warnings.isEmpty())
        status.warning = warnings.first();
    return status;
}

MenuBarModel::MenuBarModel(BackendRegistry &registry, GatewayServicing *gateway, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_gateway(gateway)
{
    connect(&m_registry, &BackendRegistry::configurationsChanged, this, &MenuBarModel::refresh);
    connect(&m_registry, &BackendRegistry::statusesChanged, this, &MenuBarModel::refresh);
    if (gateway)
        connect(gateway, &GatewayServicing::changed, this, &MenuBarModel::refresh);
    m_status = status(int(m_registry.connectedConfigurations().size()), m_gateway);
}

QString MenuBarModel::themeIconName() const
{
    return m_status.failed ? QString() : appIcon::themeName();
}

QString MenuBarModel::iconSource() const
{
    const QString resource =
        m_status.failed ? QStringLiteral(":/nemba/icons/MenuBarIconFailure.svg") : appIcon::embeddedSource;
    // The resource path already starts with a colon, so the prefix alone makes it a URL:
    // ":/nemba/app/nemba.svg" becomes "qrc:/nemba/app/nemba.svg".
    return QStringLiteral("qrc") + resource;
}

void MenuBarModel::refresh()
{
    // A gateway destroyed in the meantime reads as null here, which gives the same status as
    // having none.
    Status next = status(int(m_registry.connectedConfigurations().size()), m_gateway);
    if (next == m_status)
        return;
    m_status = std::move(next);
    Q_EMIT changed();
}

} // namespace nemba
