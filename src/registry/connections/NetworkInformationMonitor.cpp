/*
 * Turns Qt's reachability and transport signals into path fingerprints. start() connects both
 * signals to report() and sends a first reading at once; report() rebuilds the fingerprint from
 * the current reachability, the interface list and the kernel's routing table, keeps it for
 * currentPath() and passes it on. Equal readings are not filtered here, so the handler can get the
 * same path twice.
 */
#include "NetworkInformationMonitor.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QtEndian>

#include <algorithm>

namespace nemba {

namespace {

// The IPv4 default gateways of the kernel's routing table, as text.
QStringList defaultGateways()
{
    // Stays empty when the table cannot be opened, which leaves the fingerprint to rest on
    // reachability and interface alone.
    QStringList gateways;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly | QIODevice::Text))
        return gateways;
    // Columns: Iface Destination Gateway Flags ...; addresses in little-endian hex.
    routes.readLine(4096);
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine(4096).simplified().split(' ');
        // Only a row with an all-zero destination can be a default route; the size check keeps
        // at(1) and at(2) in range.
        if (fields.size() < 3 || fields.at(1) != "00000000")
            continue;
        bool ok = false;
        const quint32 raw = fields.at(2).toUInt(&ok, 16);
        // A zero gateway means the route names no next hop.
        if (!ok || raw == 0)
            continue;
        gateways.append(QHostAddress(qFromLittleEndian(raw)).toString());
    }
    // Fingerprints compare this list element by element, so without sorting a mere reordering of
    // routes would read as a new path.
    std::sort(gateways.begin(), gateways.end());
    return gateways;
}

} // namespace

bool NetworkInformationMonitor::isSatisfied(QNetworkInformation::Reachability reachability, bool onASubnet)
{
    // Unknown, Local and Site pass as usable, just as Online does.
    return reachability != QNetworkInformation::Reachability::Disconnected || onASubnet;
}

bool NetworkInformationMonitor::isOnASubnet()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    return std::any_of(interfaces.cbegin(), interfaces.cend(), [](const QNetworkInterface &interface) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            return false;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        return std::any_of(entries.cbegin(), entries.cend(), [](const QNetworkAddressEntry &entry) {
            return !entry.ip().isLinkLocal() && !entry.ip().isLoopback();
        });
    });
}

NetworkPathFingerprint NetworkInformationMonitor::fingerprint(QNetworkInformation::Reachability reachability)
{
    NetworkPathFingerprint path;
    path.isSatisfied = isSatisfied(reachability, isOnASubnet());
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        // Unlike in isOnASubnet(), a link-local address is enough here. When no interface
        // qualifies, name and index stay unset.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack) || interface.addressEntries().isEmpty())
            continue;
        path.primaryInterfaceName = interface.name();
        path.primaryInterfaceIndex = interface.index();
        break;
    }
    path.gateways = defaultGateways();
    return path;
}

void NetworkInformationMonitor::start(PathHandler handler)
{
    m_handler = std::move(handler);
    // The instance is shared by the whole process, so a back end is loaded only when none exists
    // yet.
    if (!QNetworkInformation::instance()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return;
    connect(information, &QNetworkInformation::reachabilityChanged, this, &NetworkInformationMonitor::report);
    connect(information, &QNetworkInformation::transportMediumChanged, this, &NetworkInformationMonitor::report);
    report();
}

void NetworkInformationMonitor::report()
{
    const QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return;
    // Stored before the handler runs, so a handler that calls currentPath() sees the path it was
    // just given.
    m_current = fingerprint(information->reachability());
    if (m_handler)
        m_handler(*m_current);
}

std::optional<NetworkPathFingerprint> NetworkInformationMonitor::currentPath() const
{
    return m_current;
}

} // namespace nemba
