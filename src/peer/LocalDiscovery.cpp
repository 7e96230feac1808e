/*
 * Announces a gateway through the Avahi daemon and looks gateways up by node id. The functions in
 * localDiscovery build the D-Bus messages and judge what a reply says; the announcer and the
 * finder send them and await the answers. The announcer keeps its state in a shared object, where
 * a serial number tells a publish in flight that a later announce, withdraw or daemon change has
 * overtaken it. The finder asks once per address family and returns the addresses that pass
 * foundAddress.
 */
#include "LocalDiscovery.h"

#include "OvriConnection.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QHostAddress>

#include <QCoro/QCoroDBusPendingCall>

#include <array>

namespace nemba {

namespace {

const QString avahiService = QStringLiteral("org.freedesktop.Avahi");
const QString avahiServer = QStringLiteral("org.freedesktop.Avahi.Server");
const QString avahiEntryGroup = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
constexpr qint32 avahiAnyInterface = -1;
constexpr qint32 avahiAnyProtocol = -1;
constexpr qint32 avahiIPv4 = 0;
constexpr qint32 avahiIPv6 = 1;
// An awaited call without an answer ends as an error message after this time, so no coroutine
// waits on a silent daemon for good.
constexpr int avahiCallLimitMs = 3000;

// TXT records travel as "aay", which QtDBus marshals only once told.
void registerAvahiTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)registered;
}

QDBusMessage avahiCall(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(avahiService, path, interface, method);
}

} // namespace

namespace localDiscovery {

QString instanceName(const QString &nodeID)
{
    // 6 characters and 32 digits make 38 bytes; with all 64 digits it would be 70, over the limit
    // of 63.
    return QStringLiteral("Nemba ") + nodeID.left(32);
}

QList<QByteArray> txtRecord(const QString &nodeID, quint16 port)
{
    return {QByteArrayLiteral("id=") + nodeID.toLatin1(), QByteArrayLiteral("port=") + QByteArray::number(port)};
}

std::optional<QString> foundAddress(const QString &nodeID, const QString &address, quint16 port,
                                    const QList<QByteArray> &txt)
{
    // The whole id is compared, as the instance name holds only its first half: two ids that share
    // 32 digits share a name too.
    if (!txt.contains(QByteArrayLiteral("id=") + nodeID.toLatin1()) || port == 0)
        return std::nullopt;
    const QHostAddress host(address);
    // Text that is no address gives a null host. A scope id, as in fe80::1%eth0, names an
    // interface of this machine only.
    if (host.isNull() || host.isLinkLocal() || !host.scopeId().isEmpty())
        return std::nullopt;
    if (host.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

QDBusMessage addServiceCall(const QString &group, const QString &nodeID, quint16 port)
{
    registerAvahiTypes();
    // Argument order of AddService: interface, protocol, flags, name, type, domain, host, port,
    // TXT.
    QDBusMessage add = avahiCall(group, avahiEntryGroup, QStringLiteral("AddService"));
    // Each value wrapped as its own type: a bare quint16 would go as an int.
    add << QVariant::fromValue(avahiAnyInterface) << QVariant::fromValue(avahiAnyProtocol) << QVariant::fromValue(quint32(0))
        << instanceName(nodeID) << serviceType << QString() << QString() << QVariant::fromValue(port)
        << QVariant::fromValue(txtRecord(nodeID, port));
    return add;
}

QDBusMessage resolveServiceCall(const QString &nodeID, qint32 addressProtocol)
{
    // The family goes in twice: once as the protocol to ask over, once as the kind of address
    // wanted.
    QDBusMessage resolve = avahiCall(QStringLiteral("/"), avahiServer, QStringLiteral("ResolveService"));
    // Asked over the same family: the daemon publishes IPv4 addresses over IPv4 only.
    resolve << QVariant::fromValue(avahiAnyInterface) << QVariant::fromValue(addressProtocol) << instanceName(nodeID)
            << serviceType << QStringLiteral("local") << QVariant::fromValue(addressProtocol)
            << QVariant::fromValue(quint32(0));
    return resolve;
}

} // namespace localDiscovery

// Shared with each publish in flight, which may outlast the announcer.
struct AvahiGatewayAnnouncer::State
{
    QDBusConnection bus;
    // Object path of the entry group in the daemon, kept for reuse by the next announcement; none
    // until one is made.
    std::optional<QString> group;
    // Raised by announce, withdraw and daemonChanged. A publish carries the value it started with
    // and gives up when the two differ.
    quint64 serial = 0;
    bool saidUnavailable = false;
    // What is to be announced, again when the daemon starts anew.
    std::optional<std::pair<QString, quint16>> wanted;
};

AvahiGatewayAnnouncer::AvahiGatewayAnnouncer(QDBusConnection bus)
    : m_state(std::make_shared<State>(State{std::move(bus), std::nullopt, 0, false, std::nullopt}))
{
    registerAvahiTypes();
    // Without a bus there is no watch. announce still works and leaves it to publish to log the
    // lack.
    if (!m_state->bus.isConnected())
        return;
    m_watcher = std::make_unique<QDBusServiceWatcher>(avahiService, m_state->bus, QDBusServiceWatcher::WatchForOwnerChange);
    // The watcher is the context object and belongs to the announcer, so the captured pointer is
    // not used after the announcer is gone. An empty owner means the daemon left the bus.
    QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_watcher.get(),
                     [this](const QString &, const QString &, const QString &owner) { daemonChanged(!owner.isEmpty()); });
}

void AvahiGatewayAnnouncer::daemonChanged(bool running)
{
    // Entry groups live in the daemon: a new one knows none of ours.
    m_state->group = std::nullopt;
    // Stops a publish still talking to the old daemon. The wanted pair stays, so a daemon that
    // leaves now and starts later gets the announcement again.
    ++m_state->serial;
    if (running && m_state->wanted)
        (void)publish(m_state, m_state->wanted->first, m_state->wanted->second, m_state->serial);
}

AvahiGatewayAnnouncer::~AvahiGatewayAnnouncer()
{
    withdraw();
}

void AvahiGatewayAnnouncer::announce(const QString &nodeID, quint16 port)
{
    // Stored before publishing, so that the announcement is made later even if no daemon runs now.
    m_state->wanted = std::pair(nodeID, port);
    (void)publish(m_state, nodeID, port, ++m_state->serial);
}

void AvahiGatewayAnnouncer::withdraw()
{
    m_state->wanted = std::nullopt;
    // A publish that is still waiting for its group sees the new serial and frees that group
    // itself; a group already stored is freed below.
    ++m_state->serial;
    if (const std::optional<QString> group = std::exchange(m_state->group, std::nullopt))
        m_state->bus.asyncCall(avahiCall(*group, avahiEntryGroup, QStringLiteral("Free")));
}

// Makes or resets the entry group, adds the service and commits it. Nobody awaits the task, so it
// is static and owns copies of its arguments. After an await the serial and the group are checked
// again before the group is used.
QCoro::Task<> AvahiGatewayAnnouncer::publish(std::shared_ptr<State> state, QString nodeID, quint16 port, quint64 serial)
{
    const auto unavailable = [&](const QString &error) {
        if (!state->saidUnavailable)
            logInfo(QStringLiteral("not announced on the local network: ") + error, lcOvri());
        state->saidUnavailable = true;
    };
    if (!state->bus.isConnected()) {
        unavailable(QStringLiteral("no system bus"));
        co_return;
    }
    if (!state->group) {
        // Each message named first: GCC 12 destroys a temporary inside a co_await expression twice.
        const QDBusMessage making = avahiCall(QStringLiteral("/"), avahiServer, QStringLiteral("EntryGroupNew"));
        const QDBusMessage made = co_await state->bus.asyncCall(making, avahiCallLimitMs);
        if (made.type() != QDBusMessage::ReplyMessage || made.arguments().isEmpty()) {
            unavailable(made.errorMessage());
            co_return;
        }
        const QString path = qvariant_cast<QDBusObjectPath>(made.arguments().constFirst()).path();
        // Two quick announcements both find no group and ask for one. The first returns with
        // serial 1 while the state says 2, so its group is freed; the second keeps its own.
        if (state->group || serial != state->serial) {
            // Another announcement got there first, or a withdrawal came.
            state->bus.asyncCall(avahiCall(path, avahiEntryGroup, QStringLiteral("Free")));
            co_return;
        }
        state->group = path;
    } else {
        // Reset empties the group but keeps its path, so the new entry replaces the old one.
        const QDBusMessage reset = avahiCall(*state->group, avahiEntryGroup, QStringLiteral("Reset"));
        (void)co_await state->bus.asyncCall(reset, avahiCallLimitMs);
        if (serial != state->serial || !state->group)
            co_return;
    }
    const QDBusMessage add = localDiscovery::addServiceCall(*state->group, nodeID, port);
    const QDBusMessage added = co_await state->bus.asyncCall(add, avahiCallLimitMs);
    if (added.type() != QDBusMessage::ReplyMessage) {
        unavailable(added.errorMessage());
        co_return;
    }
    // An overtaken publish must not commit: Commit is what makes the added service visible on the
    // network.
    if (serial != state->serial || !state->group)
        co_return;
    const QDBusMessage commit = avahiCall(*state->group, avahiEntryGroup, QStringLiteral("Commit"));
    const QDBusMessage committed = co_await state->bus.asyncCall(commit, avahiCallLimitMs);
    if (committed.type() != QDBusMessage::ReplyMessage) {
        unavailable(committed.errorMessage());
        co_return;
    }
    logInfo(QStringLiteral("announced on the local network on port %1").arg(port), lcOvri());
}

AvahiGatewayFinder::AvahiGatewayFinder(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    registerAvahiTypes();
}

QCoro::Task<QStringList> AvahiGatewayFinder::find(QString nodeID)
{
    // Copied before the first suspension; from there on the coroutine uses no member, so the
    // finder may be destroyed meanwhile.
    QDBusConnection bus = m_bus;
    const std::shared_ptr<bool> saidUnavailable = m_saidUnavailable;
    if (!bus.isConnected())
        co_return QStringList();
    // An address of each family: asked for any, the daemon answers with one,
    // often an IPv6 link-local one, which is no use, where a routable one exists.
    const QDBusMessage resolve4 = localDiscovery::resolveServiceCall(nodeID, avahiIPv4);
    const QDBusMessage resolve6 = localDiscovery::resolveServiceCall(nodeID, avahiIPv6);
    // Both calls go out before either is awaited, so two silent families cost about 3 seconds, not
    // 6.
    const std::array<QDBusPendingCall, 2> pending{bus.asyncCall(resolve4, avahiCallLimitMs),
                                                  bus.asyncCall(resolve6, avahiCallLimitMs)};
    QStringList found;
    QString error;
    for (const QDBusPendingCall &call : pending) {
        const QDBusMessage reply = co_await call;
        const QList<QVariant> fields = reply.arguments();
        // Fields 7, 8 and 9 are the address, the port and the TXT record, hence at least 10. One
        // family without an answer doesn't spoil the other.
        if (reply.type() != QDBusMessage::ReplyMessage || fields.size() < 10) {
            error = reply.errorMessage();
            continue;
        }
        const std::optional<QString> address = localDiscovery::foundAddress(
            nodeID, fields.at(7).toString(), quint16(fields.at(8).toUInt()), qdbus_cast<QList<QByteArray>>(fields.at(9)));
        if (address && !found.contains(*address))
            found.append(*address);
    }
    // Logged only when neither family gave an address and an error came back, and once for the
    // finder's lifetime.
    if (found.isEmpty() && !error.isEmpty() && !*saidUnavailable) {
        logInfo(QStringLiteral("nothing found on the local network: ") + error, lcOvri());
        *saidUnavailable = true;
    }
    co_return found;
}

} // namespace nemba
