#include "GatewayRun.h"

#include "GatewayLog.h"
#include "WithDeadline.h"

#include "Connection.h"
#include "OvriError.h"

namespace nemba {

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
    }
}

QCoro::Task<std::shared_ptr<ovri::Endpoint>> GatewayRun::bind(ovri::EndpointOptions options, CancellationToken token)
{
    auto self = shared_from_this();
    auto body = [options = std::move(options)](CancellationToken) -> QCoro::Task<std::shared_ptr<ovri::Endpoint>> {
        co_return co_await ovri::Endpoint::bind(options);
    };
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
    if (m_isStopped || token.isCancelled()) {
        co_await closeEndpoint(endpoint, m_clock);
        clearBinding();
        throw CancellationError();
    }
    m_endpoint = endpoint;
    clearBinding();
    changed();
    co_return endpoint;
}

bool GatewayRun::track(Operation operation)
{
    if (m_isStopped)
        return false;
    const QUuid id = QUuid::createUuid();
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
    const auto task = startTask(std::move(body));
    // A task that ended before it could be entered is not kept.
    if (!task.isFinished())
        m_tasks.insert(id, task);
    return true;
}

bool GatewayRun::addConnection(std::shared_ptr<ovri::Connection> connection, const QByteArray &nodeID,
                               std::optional<QString> unpairedFrom)
{
    if (m_isStopped)
        return false;
    m_connections.append(Live{nodeID, std::move(connection), false, std::move(unpairedFrom)});
    changed();
    return true;
}

bool GatewayRun::hasRoomForUnpaired(const QString &address) const
{
    int total = 0;
    int fromAddress = 0;
    for (const Live &live : m_connections) {
        if (live.isAdmitted || !live.unpairedFrom)
            continue;
        ++total;
        if (*live.unpairedFrom == address)
            ++fromAddress;
    }
    return total < unpairedConnectionLimit && fromAddress < unpairedPerAddressLimit;
}

void GatewayRun::removeConnection(const std::shared_ptr<ovri::Connection> &connection)
{
    const qsizetype removed
        = m_connections.removeIf([&](const Live &live) { return live.connection.get() == connection.get(); });
    if (removed > 0)
        changed();
}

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

int GatewayRun::closeUnadmitted(const QByteArray &nodeID, const QString &reason)
{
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

QCoro::Task<> GatewayRun::stop(QString reason)
{
    if (m_isStopped)
        co_return;
    auto self = shared_from_this();
    m_isStopped = true;
    changed();

    const auto tasks = std::exchange(m_tasks, {});
    for (const TaskHandle<> &task : tasks)
        task.cancel();

    const QList<Live> connections = std::exchange(m_connections, {});
    for (const Live &live : connections)
        closeRunQuietly(live.connection, reason);
    changed();

    if (m_binding) {
        const auto binding = *std::exchange(m_binding, std::nullopt);
        binding.cancel();
        std::shared_ptr<ovri::Endpoint> late;
        try {
            late = co_await binding.result();
        } catch (...) {
            // A failed bind leaves nothing to close.
        }
        if (late)
            co_await closeEndpoint(late, m_clock);
    }
    if (m_endpoint) {
        const auto endpoint = std::exchange(m_endpoint, nullptr);
        changed();
        logInfo(QStringLiteral("closing gateway endpoint: ") + reason, lcGatewayRun());
        co_await closeEndpoint(endpoint, m_clock);
    }
}

} // namespace nemba
