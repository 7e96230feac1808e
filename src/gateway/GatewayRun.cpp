/*
 * Holds what one run of the gateway has open (a bind under way, the endpoint, the connections and
 * the tasks serving them) and takes it all down in stop(). A connection enters unadmitted, is
 * admitted by its node ID, and leaves when it is removed, evicted or closed by the run. The counts
 * kept here also decide whether another handshake or unpaired connection may come in. Once
 * m_isStopped is set nothing here clears it, and new tasks, connections and endpoints are turned
 * away. The run has to be owned by a shared_ptr, because bind() and stop() keep it alive while
 * they wait.
 */
#include "GatewayRun.h"

#include "GatewayLog.h"
#include "WithDeadline.h"

#include "Connection.h"
#include "OvriError.h"
#include "foundation/async/SetAside.h"

namespace nemba {

namespace {

void closeRunQuietly(const std::shared_ptr<ovri::Connection> &connection, const QString &reason)
{
    try {
        connection->close(0, reason.toUtf8());
    } catch (const std::exception &) {
        // One connection that fails to close does not keep the others open.
    }
}

} // namespace

// Only a failed bind carries its failure text: "port in use" gives bindFailed("port in use").
QString GatewayStop::description() const
{
    switch (kind) {
    case Kind::bindFailed:
        return QStringLiteral("bindFailed(\"%1\")").arg(failure);
    case Kind::acceptEnded:
        return QStringLiteral("acceptEnded");
    case Kind::cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

GatewayRun::GatewayRun(std::shared_ptr<DeadlineClock> clock, std::function<void()> onChange)
    : m_clock(std::move(clock))
    , m_onChange(std::move(onChange))
{
}

GatewayRun::~GatewayRun() = default;

void GatewayRun::changed()
{
    if (m_onChange)
        m_onChange();
}

// Uses only its arguments, not the run's state. The closing task holds the endpoint, which
// therefore lives until the close has ended.
QCoro::Task<> GatewayRun::closeEndpoint(std::shared_ptr<ovri::Endpoint> endpoint, std::shared_ptr<DeadlineClock> clock)
{
    // Named, not built inside the awaited call: GCC 12 mishandles temporaries
    // with non-trivial members there.
    std::function<QCoro::Task<bool>(CancellationToken)> close = [endpoint](CancellationToken) -> QCoro::Task<bool> {
        co_await endpoint->close();
        co_return true;
    };
    try {
        (void)co_await withDeadline<bool>(endpointCloseLimit, std::move(clock), std::move(close));
    } catch (...) {
        // Closing on the way out never fails the shutdown.
        setAside(lcGatewayRun(), "Closing the gateway's endpoint");
    }
}

QCoro::Task<std::shared_ptr<ovri::Endpoint>> GatewayRun::bind(ovri::EndpointOptions options, CancellationToken token)
{
    auto self = shared_from_this();
    auto body = [options = std::move(options)](CancellationToken) -> QCoro::Task<std::shared_ptr<ovri::Endpoint>> {
        co_return co_await ovri::Endpoint::bind(options);
    };
    // The bind runs as a task of its own, so that stop() can find it in m_binding, cancel it and
    // wait for it. The caller's token is not passed on; it is looked at once the bind has ended.
    const auto binding = startTask(std::move(body));
    const quint64 serial = ++m_bindingSerial;
    m_binding = binding;
    changed();

    std::shared_ptr<ovri::Endpoint> endpoint;
    std::exception_ptr failure;
    try {
        endpoint = co_await binding.result();
    } catch (...) {
        failure = std::current_exception();
    }
    // The serial keeps an earlier bind from clearing a later one's handle: if bind 1 ends while
    // m_binding belongs to bind 2, the numbers differ and the handle stays.
    const auto clearBinding = [&] {
        if (m_binding && m_bindingSerial == serial) {
            m_binding.reset();
            changed();
        }
    };
    if (failure) {
        clearBinding();
        std::rethrow_exception(failure);
    }
    // The run may have been stopped while the bind was under way. The new endpoint belongs to
    // nobody then, so it is closed here before the caller sees the cancellation.
    if (m_isStopped || token.isCancelled()) {
        co_await closeEndpoint(endpoint, m_clock);
        clearBinding();
        throw CancellationError();
    }
    // Set before the binding is cleared, so that a listener called in between does not find the
    // run with neither a bind nor an endpoint.
    m_endpoint = endpoint;
    clearBinding();
    changed();
    co_return endpoint;
}

// Returns false, without starting the operation, once the run has stopped. Cancellation ends a
// task silently, and other standard exceptions are logged and go no further.
bool GatewayRun::track(Operation operation)
{
    if (m_isStopped)
        return false;
    const QUuid id = QUuid::createUuid();
    // Weak, because the run holds its tasks; a strong pointer in the body would let a task keep
    // the run alive.
    std::weak_ptr<GatewayRun> weak = weak_from_this();
    auto body = [operation = std::move(operation), weak, id](CancellationToken token) -> QCoro::Task<> {
        try {
            co_await operation(token);
        } catch (const CancellationError &) {
        } catch (const std::exception &error) {
            logDebug(QStringLiteral("gateway task ended: ") + QString::fromUtf8(error.what()), lcGatewayRun());
        }
        if (const auto run = weak.lock())
            run->m_tasks.remove(id);
    };
    // The body may run to its end inside startTask. Its own remove(id) then finds nothing, and
    // inserting the task afterwards would leave an entry until stop().
    const auto task = startTask(std::move(body));
    // A task that ended before it could be entered is not kept.
    if (!task.isFinished())
        m_tasks.insert(id, task);
    return true;
}

// A connection starts out unadmitted, and unpairedFrom is its address if the phone is not paired.
// The limits are not checked here, so makeRoomForUnpaired has to be asked first. Appending keeps
// the list in order of age, which eviction relies on.
bool GatewayRun::addConnection(std::shared_ptr<ovri::Connection> connection, const QByteArray &nodeID,
                               std::optional<QString> unpairedFrom)
{
    if (m_isStopped)
        return false;
    m_connections.append(Live{nodeID, std::move(connection), false, std::move(unpairedFrom)});
    changed();
    return true;
}

// Returns whether one more unpaired connection fits, closing older ones if needed. Only
// connections not yet admitted count, and those that proved the secret count too but are never
// evicted. With a limit of 2 per address and two waiting from this one, the older unproved one is
// closed; if both have proved the secret, the answer is false.
bool GatewayRun::makeRoomForUnpaired(const QString &address)
{
    const auto waiting = [](const Live &live) { return live.unpairedFrom && !live.isAdmitted; };
    const auto count = [&](const std::optional<QString> &from) {
        return int(std::count_if(m_connections.cbegin(), m_connections.cend(), [&](const Live &live) {
            return waiting(live) && (!from || *live.unpairedFrom == *from);
        }));
    };
    // Oldest first: connections are kept in the order they came.
    const auto giveWay = [&](const std::optional<QString> &from) {
        const auto oldest = std::find_if(m_connections.cbegin(), m_connections.cend(), [&](const Live &live) {
            return waiting(live) && !live.hasProvedSecret && (!from || *live.unpairedFrom == *from);
        });
        if (oldest == m_connections.cend())
            return false;
        // Copied first, because erasing invalidates the iterator while the log line and the close
        // still need the entry.
        const Live evicted = *oldest;
        m_connections.erase(oldest);
        logInfo(QStringLiteral("closing connection from unpaired phone %1 (%2) to make room for one from %3")
                    .arg(shortID(evicted.nodeID), *evicted.unpairedFrom, address),
                lcGatewayRun());
        closeRunQuietly(evicted.connection, QStringLiteral("busy"));
        changed();
        return true;
    };
    // The address's own limit comes first. An eviction there also lowers the total, which can
    // spare a phone at another address.
    if (count(address) >= unpairedPerAddressLimit && !giveWay(address))
        return false;
    return count(std::nullopt) < unpairedConnectionLimit || giveWay(std::nullopt);
}

void GatewayRun::markProvedSecret(const QByteArray &nodeID)
{
    for (Live &live : m_connections) {
        if (live.nodeID == nodeID)
            live.hasProvedSecret = true;
    }
}

bool GatewayRun::hasProvedSecret(const std::shared_ptr<ovri::Connection> &connection) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const Live &live) {
        return live.connection.get() == connection.get() && live.hasProvedSecret;
    });
}

// Only decides; startHandshake does the counting. An unvalidated address is told to retry when its
// own count or the total is high. A validated one is judged by its own count alone: with the total
// at the threshold but few from its address it is accepted, and with its address full it is
// refused.
GatewayRun::HandshakeAdmission GatewayRun::admitHandshake(const QString &address, bool validated) const
{
    const bool addressFull = m_handshakesFrom.value(address) >= handshakePerAddressLimit;
    if (!validated && (addressFull || m_handshakes >= handshakeRetryThreshold))
        return HandshakeAdmission::retry;
    return addressFull ? HandshakeAdmission::refuse : HandshakeAdmission::accept;
}

GatewayRun::Handshake::Handshake(std::weak_ptr<GatewayRun> run, QString address)
    : m_run(std::move(run))
    , m_address(std::move(address))
{
}

// Only the first call lowers the counts, so ending twice is harmless, as is ending after the run
// is gone.
void GatewayRun::Handshake::end()
{
    if (std::exchange(m_ended, true))
        return;
    if (const auto run = m_run.lock())
        run->endHandshake(m_address);
}

std::shared_ptr<GatewayRun::Handshake> GatewayRun::startHandshake(const QString &address)
{
    ++m_handshakes;
    ++m_handshakesFrom[address];
    return std::make_shared<Handshake>(weak_from_this(), address);
}

// An address is dropped when its count reaches zero, so the map holds only addresses with
// handshakes under way. An unknown address changes neither count, which keeps the total equal to
// their sum.
void GatewayRun::endHandshake(const QString &address)
{
    const auto from = m_handshakesFrom.find(address);
    if (from == m_handshakesFrom.end())
        return;
    --m_handshakes;
    if (--*from == 0)
        m_handshakesFrom.erase(from);
}

// Matches the connection object, not the node ID, since one phone can have several connections.
// Removing one that is already gone notifies nobody.
void GatewayRun::removeConnection(const std::shared_ptr<ovri::Connection> &connection)
{
    const qsizetype removed
        = m_connections.removeIf([&](const Live &live) { return live.connection.get() == connection.get(); });
    if (removed > 0)
        changed();
}

// Admits every connection the device has open and raises its receive window. Admitted connections
// no longer count towards the limits for unpaired ones.
void GatewayRun::admit(const QByteArray &nodeID)
{
    bool any = false;
    for (Live &live : m_connections) {
        if (live.nodeID == nodeID && !live.isAdmitted) {
            live.isAdmitted = true;
            any = true;
            try {
                live.connection->set_receive_window(admittedReceiveWindow);
            } catch (const std::exception &) {
                // A closing connection keeps the window it had.
            }
        }
    }
    if (any)
        changed();
}

bool GatewayRun::isConnected(const QByteArray &nodeID) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(),
                       [&](const Live &live) { return live.isAdmitted && live.nodeID == nodeID; });
}

int GatewayRun::closeUnadmitted(const QByteArray &nodeID, const QString &reason)
{
    // Entries are taken out first and closed afterwards, so no connection is closed while the list
    // is being walked.
    QList<Live> closing;
    m_connections.removeIf([&](const Live &live) {
        if (live.nodeID != nodeID || live.isAdmitted)
            return false;
        closing.append(live);
        return true;
    });
    for (const Live &live : closing)
        closeRunQuietly(live.connection, reason);
    if (!closing.isEmpty())
        changed();
    return int(closing.size());
}

// Without forget the entries stay listed until removeConnection takes them out. The result counts
// the connections it tried to close, either way.
int GatewayRun::closeAllConnections(const QString &reason, bool forget)
{
    const QList<Live> snapshot = m_connections;
    for (const Live &live : snapshot)
        closeRunQuietly(live.connection, reason);
    if (forget && !m_connections.isEmpty()) {
        m_connections.clear();
        changed();
    }
    return int(snapshot.size());
}

// A second call returns at once and does not wait for the first to finish.
QCoro::Task<> GatewayRun::stop(QString reason)
{
    if (m_isStopped)
        co_return;
    auto self = shared_from_this();
    // Set before the first wait, so that nothing new is added during the shutdown and a bind that
    // completes late closes its endpoint.
    m_isStopped = true;
    changed();

    // Moved out before cancelling, because a task that ends at once removes itself from m_tasks,
    // which must not be the container being walked.
    const auto tasks = std::exchange(m_tasks, {});
    for (const TaskHandle<> &task : tasks)
        task.cancel();

    const QList<Live> connections = std::exchange(m_connections, {});
    for (const Live &live : connections)
        closeRunQuietly(live.connection, reason);
    changed();

    if (m_binding) {
        // Cancelling may come too late to prevent the bind, so its result is awaited and an
        // endpoint that did open is closed.
        const auto binding = *std::exchange(m_binding, std::nullopt);
        binding.cancel();
        std::shared_ptr<ovri::Endpoint> late;
        try {
            late = co_await binding.result();
        } catch (...) {
            // A failed bind leaves nothing to close.
            setAside(lcGatewayRun(), "Binding the gateway's endpoint");
        }
        if (late)
            co_await closeEndpoint(late, m_clock);
    }
    // The endpoint goes last, after its connections were closed with the reason.
    if (m_endpoint) {
        const auto endpoint = std::exchange(m_endpoint, nullptr);
        changed();
        logInfo(QStringLiteral("closing gateway endpoint: ") + reason, lcGatewayRun());
        co_await closeEndpoint(endpoint, m_clock);
    }
}

} // namespace nemba
