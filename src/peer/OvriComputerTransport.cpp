/*
 * Keeps one bound endpoint for this computer and one cached connection per computer id, and runs
 * the gateway operations over them. An operation gets its connection from cachedConnection; the
 * connection asks boundEndpoint for the endpoint, which loads the key and device name first and
 * lets concurrent callers share one bind. rebindEndpoint takes the endpoint away and tears it
 * down, and the next boundEndpoint call binds anew. Other calls can run while a coroutine is
 * suspended, so the code looks at its members again afterwards and compares Bind and Rebind
 * objects by identity to see whether it was overtaken.
 */
#include "OvriComputerTransport.h"

#include "ComputerName.h"
#include "IdentityStore.h"
#include "SystemClock.h"
#include "WithDeadline.h"
#include "transport/ManagedResponsesTransport.h"

#include "Endpoint.h"
#include "EndpointOptions.h"
#include "EndpointTicket.h"
#include "SecretKey.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"

#include <QThreadPool>

namespace nemba {

namespace {

// The outcome is taken by value, so it lives in this coroutine's frame while it is awaited, even
// if its Bind is let go meanwhile.
QCoro::Task<std::shared_ptr<ovri::Endpoint>> awaitBind(AsyncResult<std::shared_ptr<ovri::Endpoint>> outcome)
{
    co_return co_await outcome;
}

} // namespace

OvriComputerTransport::OvriComputerTransport(Dependencies deps)
    : m_deps(std::move(deps))
{
    // The deadlines in retire, tearDown and deliverWithinLimit run on this clock, so one has to be
    // there.
    if (!m_deps.clock)
        m_deps.clock = std::make_shared<SystemClock>();
}

OvriComputerTransport::~OvriComputerTransport()
{
    // Response transports share these connections and may outlive this object, so dropping the map
    // alone would not end the links.
    for (const auto &connection : std::as_const(m_connections))
        connection->disconnect();
}

std::shared_ptr<OvriComputerTransport> OvriComputerTransport::makeLive(std::shared_ptr<Keychain> keychain,
                                                                       NodeTagger tagNode)
{
    Dependencies deps;
    // The keyring blocks: read on a pool thread, awaited here.
    deps.identityKey = [keychain]() -> QCoro::Task<QByteArray> {
        AsyncResult<QByteArray> key;
        QThreadPool::globalInstance()->start([key, keychain] {
            // An exception can't travel from the pool thread to the awaiting coroutine by itself;
            // it is caught here and thrown again at the co_await.
            try {
                key.resolve(IdentityStore(keychain).loadOrCreateIdentityKey());
            } catch (...) {
                key.fail(std::current_exception());
            }
        });
        co_return co_await key;
    };
    deps.tagNode = std::move(tagNode);
    deps.deviceName = [] { return configuredComputerName(); };
    deps.finder = std::make_shared<AvahiGatewayFinder>();
    return std::make_shared<OvriComputerTransport>(std::move(deps));
}

// Loads the key once and caches it. A failed load throws and caches nothing, so the next call
// tries again.
QCoro::Task<QByteArray> OvriComputerTransport::loadIdentityKey()
{
    if (m_identityKey)
        co_return QByteArray(*m_identityKey);
    const QByteArray key = co_await m_deps.identityKey();
    // Two callers may load at the same time. The first to finish sets the key and the other
    // returns that one, so both agree and the node is tagged once.
    if (m_identityKey)
        co_return QByteArray(*m_identityKey);
    m_identityKey = key;
    if (m_deps.tagNode) {
        try {
            m_deps.tagNode(ovri::SecretKey::from_bytes(key).public_().to_bytes());
        } catch (const std::exception &) {
            // No tag for a key that is not one; the key still serves.
        }
    }
    co_return key;
}

// Finds the device descriptor to report, once. m_device is an optional inside an optional: the
// outer one says the question was asked, the inner one whether there was a name. A failed or empty
// answer is therefore kept too and not asked for again.
QCoro::Task<> OvriComputerTransport::loadDevice()
{
    if (m_device || !m_deps.deviceName)
        co_return;
    auto self = shared_from_this();
    std::optional<QString> name;
    try {
        name = co_await m_deps.deviceName();
    } catch (const std::exception &error) {
        logInfo(QStringLiteral("no computer name to report: ") + QString::fromUtf8(error.what()), lcOvri());
    }
    if (m_device)
        co_return;
    const std::optional<DeviceDescriptor> device =
        name ? std::optional(DeviceDescriptor::sanitized(name, deviceFamily)) : std::nullopt;
    m_device = device;
    // Connections made before the name was known were given no descriptor, so they get it now.
    for (const auto &connection : std::as_const(m_connections))
        connection->setDevice(device);
}

// Returns the bound endpoint, binding it if needed. Each round of the loop handles one state:
// bound, being torn down, being bound by another caller, or none of these. After a wait that may
// have changed the state it starts over. A caller whose bind was taken over by a rebind gets a
// CancellationError.
QCoro::Task<std::shared_ptr<ovri::Endpoint>> OvriComputerTransport::boundEndpoint()
{
    auto self = shared_from_this();
    while (true) {
        if (m_endpoint)
            co_return std::shared_ptr<ovri::Endpoint>(m_endpoint);
        if (m_rebinding) {
            const std::shared_ptr<Rebind> rebind = m_rebinding;
            co_await rebind->done;
            // Whoever resumes first clears the finished rebind; the comparison spares a newer one
            // that began in the meantime.
            if (m_rebinding == rebind)
                m_rebinding.reset();
            continue;
        }
        if (m_binding) {
            const std::shared_ptr<Bind> joined = m_binding;
            const std::shared_ptr<ovri::Endpoint> endpoint = co_await awaitBind(joined->outcome);
            // The starter may not have resumed yet, so m_binding is still the joined one, or it
            // has already stored the endpoint. If neither holds, a rebind took the bind away and
            // the endpoint is about to be closed.
            if (m_binding == joined || m_endpoint == endpoint)
                co_return endpoint;
            throw CancellationError();
        }
        const QByteArray key = co_await loadIdentityKey();
        co_await loadDevice();
        // Another caller may have started a bind while the key loaded.
        if (m_endpoint || m_binding || m_rebinding)
            continue;
        logInfo(QStringLiteral("binding endpoint"), lcOvri());
        const auto started = std::make_shared<Bind>();
        // Set with no suspension since the check above, so a second caller joins this bind and
        // doesn't start its own.
        m_binding = started;
        ovri::EndpointOptions options;
        options.secret_key = key;
        options.keep_alive = linkKeepAlive;
        options.idle_timeout = linkIdleLimit;
        // Runs after the defaults are set, so it can override them.
        if (m_deps.tuneEndpoint)
            m_deps.tuneEndpoint(options);
        // Runs as a task of its own and leaves its result in the shared Bind, where joined callers
        // and tearDown can await it as well as the starter.
        auto bind = [started, options](CancellationToken) -> QCoro::Task<> {
            try {
                // Named first: GCC 12 destroys a co_await temporary passed on twice.
                std::shared_ptr<ovri::Endpoint> endpoint = co_await ovri::Endpoint::bind(options);
                started->outcome.resolve(std::move(endpoint));
            } catch (...) {
                started->outcome.fail(std::current_exception());
            }
        };
        (void)startTask(std::move(bind));
        std::shared_ptr<ovri::Endpoint> endpoint;
        std::exception_ptr failure;
        try {
            endpoint = co_await awaitBind(started->outcome);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Only its own bind is cleared, which lets the next caller try afresh; a rebind may
            // already have taken it out.
            if (m_binding == started)
                m_binding.reset();
            std::rethrow_exception(failure);
        }
        if (m_binding != started) {
            // A rebind began meanwhile: this endpoint belongs to the old network.
            co_await retire(endpoint);
            throw CancellationError();
        }
        // Stored before m_binding is cleared, so callers find either the endpoint or the bind.
        m_endpoint = endpoint;
        m_binding.reset();
        logInfo(QStringLiteral("bound endpoint ") + endpoint->id().fmt_short(), lcOvri());
        co_return endpoint;
    }
}

// Closes an endpoint no longer in use and waits for it no longer than endpointCloseLimit. A
// failure to close is set aside, so it doesn't stop the caller's own work.
QCoro::Task<> OvriComputerTransport::retire(std::shared_ptr<ovri::Endpoint> endpoint)
{
    std::function<QCoro::Task<bool>(CancellationToken)> close = [endpoint](CancellationToken) -> QCoro::Task<bool> {
        co_return co_await closeEndpointQuietly(endpoint);
    };
    try {
        (void)co_await withDeadline<bool>(endpointCloseLimit, m_deps.clock, std::move(close));
    } catch (...) {
        setAside(lcOvri(), "Closing a retired endpoint");
    }
}

// Returns the computer's connection, creating it if needed. A cached one is reused when ticket and
// secret match, or when it is linked and the new ticket names the same node; then it takes over
// the new code. In other cases the old connection is removed and replaced.
std::shared_ptr<OvriConnection> OvriComputerTransport::cachedConnection(const QString &computerID,
                                                                        const QString &ticket,
                                                                        const QByteArray &secret)
{
    if (const auto found = m_connections.constFind(computerID); found != m_connections.constEnd()) {
        if ((*found)->answersTo(ticket) && (*found)->secret() == secret)
            return *found;
        // Another code of the computer it is linked to: the link is kept.
        if ((*found)->isConnected() && nodeID(ticket) && nodeID(ticket) == nodeID((*found)->ticket())) {
            (*found)->adoptCode(ticket, secret);
            return *found;
        }
        removeConnection(computerID);
    }
    // The map owns the connection and the connection owns these callbacks, so a strong pointer
    // here would form a cycle that keeps both alive.
    std::weak_ptr<OvriComputerTransport> weak = weak_from_this();
    OvriConnection::EndpointProvider provider = [weak]() -> QCoro::Task<std::shared_ptr<ovri::Endpoint>> {
        const auto transport = weak.lock();
        if (!transport)
            throw CancellationError();
        co_return co_await transport->boundEndpoint();
    };
    OvriConnection::DropCallback onDrop = [weak, computerID] {
        const auto transport = weak.lock();
        if (transport && transport->m_dropHandler)
            transport->m_dropHandler(computerID);
    };
    // If the device name isn't loaded yet, none is passed here and loadDevice supplies it later.
    auto connection = std::make_shared<OvriConnection>(ticket, secret, m_device.value_or(std::nullopt), std::move(provider),
                                                       std::move(onDrop));
    if (m_deps.finder) {
        OvriConnection::Finder finder = [finder = m_deps.finder](QString nodeID) { return finder->find(std::move(nodeID)); };
        // The handler is looked up when an address is found, not captured, so a connection made
        // earlier uses the one set by then.
        connection->setFinder(std::move(finder), [weak, computerID](const QString &found) {
            const auto transport = weak.lock();
            if (transport && transport->m_addressFound)
                transport->m_addressFound(computerID, found);
        });
    }
    m_connections.insert(computerID, connection);
    return connection;
}

QCoro::Task<GatewayManifest> OvriComputerTransport::fetchManifest(const QString &computerID, const QString &ticket,
                                                                  const QByteArray &secret, CancellationToken token)
{
    // The arguments taken by reference are used only up to here; past the suspension the coroutine
    // needs just the connection and the token.
    const std::shared_ptr<OvriConnection> connection = cachedConnection(computerID, ticket, secret);
    co_return co_await connection->fetchManifest(token);
}

// Transports for several agents of one computer share its cached connection, provided the code is
// the same.
std::shared_ptr<ResponsesTransportHandle> OvriComputerTransport::makeResponsesTransport(const QString &computerID,
                                                                                        const QString &ticket,
                                                                                        const QByteArray &secret,
                                                                                        const QString &agentID)
{
    return std::make_shared<ManagedResponsesTransport>(cachedConnection(computerID, ticket, secret), agentID,
                                                       m_deps.recovery);
}

// Node id inside a ticket, as lowercase hex; none when the ticket can't be parsed.
std::optional<QString> OvriComputerTransport::nodeID(const QString &ticket) const
{
    try {
        return QString::fromLatin1(ovri::EndpointTicket::from_string(ticket).endpoint_addr().id().to_bytes().toHex());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void OvriComputerTransport::removeConnection(const QString &computerID)
{
    // Taken out of the map first, so whatever disconnect sets off no longer finds the entry.
    const std::shared_ptr<OvriConnection> connection = m_connections.take(computerID);
    if (connection)
        connection->disconnect();
}

QCoro::Task<> OvriComputerTransport::resetLink(const QString &computerID)
{
    // The entry stays cached, unlike in removeConnection: only the link is dropped, and the same
    // object serves the next operation.
    const std::shared_ptr<OvriConnection> connection = m_connections.value(computerID);
    if (connection)
        connection->disconnect();
    co_return;
}

QCoro::Task<bool> OvriComputerTransport::deliverWithinLimit(std::function<QCoro::Task<bool>(CancellationToken)> send)
{
    // A one-way message: not delivered in time, or failed, is simply not delivered.
    bool delivered = false;
    try {
        // Past the deadline the outcome is empty and counts as false, just as an exception does
        // below.
        const std::optional<bool> outcome = co_await withDeadline<bool>(requestLimit, m_deps.clock, std::move(send));
        delivered = outcome.value_or(false);
    } catch (const std::exception &) {
        delivered = false;
    }
    co_return delivered;
}

// Tells the computer that it is unpaired, then forgets it here. The result says only whether the
// message was delivered.
QCoro::Task<bool> OvriComputerTransport::unpair(const QString &computerIDRef, const QString &ticket,
                                                const QByteArray &secret)
{
    // A copy: the caller's string need not outlive the first suspension.
    const QString computerID = computerIDRef;
    // Keeps the transport alive across the suspension, since removeConnection works on its map
    // afterwards.
    auto self = shared_from_this();
    const std::shared_ptr<OvriConnection> connection = cachedConnection(computerID, ticket, secret);
    std::function<QCoro::Task<bool>(CancellationToken)> send = [connection](CancellationToken token) -> QCoro::Task<bool> {
        OvriConnection::Body<void> body = [connection, token](OvriConnection::Link link) -> QCoro::Task<> {
            co_await connection->sendUnpair(link, token);
        };
        co_await connection->performOperation<void>(std::move(body), token);
        co_return true;
    };
    QCoro::Task<bool> delivering = deliverWithinLimit(std::move(send));
    const bool delivered = co_await std::move(delivering);
    // Done whether or not the message got through, so an unreachable computer can be unpaired too.
    removeConnection(computerID);
    co_return delivered;
}

// Sends the registration over the cached connection within the same time limit as unpair, but
// keeps the connection afterwards.
QCoro::Task<bool> OvriComputerTransport::registerPushToken(const QString &computerID, const QString &ticket,
                                                           const QByteArray &secret,
                                                           const PushTokenRegistration &registration)
{
    auto self = shared_from_this();
    const std::shared_ptr<OvriConnection> connection = cachedConnection(computerID, ticket, secret);
    std::function<QCoro::Task<bool>(CancellationToken)> send
        = [connection, registration](CancellationToken token) -> QCoro::Task<bool> {
        OvriConnection::Body<void> body = [connection, registration, token](OvriConnection::Link link) -> QCoro::Task<> {
            co_await connection->sendPushTokenRegistration(registration, link, token);
        };
        co_await connection->performOperation<void>(std::move(body), token);
        co_return true;
    };
    QCoro::Task<bool> delivering = deliverWithinLimit(std::move(send));
    const bool delivered = co_await std::move(delivering);
    if (!delivered)
        logInfo(QStringLiteral("push registration to computer %1 not delivered").arg(computerID), lcOvri());
    co_return delivered;
}

// Drops the current endpoint, for instance one bound to a network that is gone, and returns when
// the teardown has ended. It binds nothing itself; that is left to the next boundEndpoint call.
// Calls made during a rebind join it.
QCoro::Task<> OvriComputerTransport::rebindEndpoint()
{
    auto self = shared_from_this();
    if (m_rebinding) {
        const std::shared_ptr<Rebind> joined = m_rebinding;
        co_await joined->done;
        co_return;
    }
    // Both are taken out and m_rebinding is set without a suspension in between, so no caller of
    // boundEndpoint can pick up the old endpoint or start a bind too early.
    const std::shared_ptr<Bind> binding = std::exchange(m_binding, nullptr);
    const std::shared_ptr<ovri::Endpoint> endpoint = std::exchange(m_endpoint, nullptr);
    // A copy, because the map may change while the teardown runs. The entries themselves stay
    // cached.
    QList<std::shared_ptr<OvriConnection>> connections = m_connections.values();
    const auto started = std::make_shared<Rebind>();
    m_rebinding = started;
    auto run = [self, started, binding, endpoint, connections](CancellationToken) -> QCoro::Task<> {
        try {
            co_await self->tearDown(binding, endpoint, connections);
        } catch (...) {
            // The new endpoint is bound whatever became of the old one.
            setAside(lcOvri(), "Tearing down the endpoint before a rebind");
        }
        // Reached after a failed teardown too; otherwise this call and those waiting in
        // boundEndpoint would never resume.
        started->done.resolve();
    };
    (void)startTask(std::move(run));
    co_await started->done;
    if (m_rebinding == started)
        m_rebinding.reset();
}

// Ends the links first, then closes the endpoint they ran on. A bind still under way is waited for
// up to endpointCloseLimit, since its endpoint belongs to the old network as well.
QCoro::Task<> OvriComputerTransport::tearDown(std::shared_ptr<Bind> binding, std::shared_ptr<ovri::Endpoint> endpoint,
                                              QList<std::shared_ptr<OvriConnection>> connections)
{
    for (const auto &connection : std::as_const(connections))
        connection->disconnect();
    if (binding) {
        std::function<QCoro::Task<std::shared_ptr<ovri::Endpoint>>(CancellationToken)> wait
            = [binding](CancellationToken) -> QCoro::Task<std::shared_ptr<ovri::Endpoint>> {
            try {
                co_return co_await awaitBind(binding->outcome);
            } catch (const std::exception &) {
                co_return std::shared_ptr<ovri::Endpoint>();
            }
        };
        // Three results are told apart: an endpoint to close, a null pointer when the bind failed
        // and there is nothing to close, and none when the deadline passed first.
        std::optional<std::shared_ptr<ovri::Endpoint>> late;
        late = co_await withDeadline<std::shared_ptr<ovri::Endpoint>>(endpointCloseLimit, m_deps.clock, std::move(wait));
        if (late && *late) {
            co_await retire(*late);
        } else if (!late) {
            // Still binding: whenever it ends, its endpoint is closed.
            auto self = shared_from_this();
            // Holds the transport and the Bind until the outcome arrives, so the rebind needn't
            // wait for it.
            auto closeLate = [self, binding](CancellationToken) -> QCoro::Task<> {
                std::shared_ptr<ovri::Endpoint> arrived;
                try {
                    arrived = co_await awaitBind(binding->outcome);
                } catch (const std::exception &) {
                    setAside(lcOvri(), "Binding the endpoint that came too late");
                }
                if (arrived)
                    co_await self->retire(arrived);
            };
            (void)startTask(std::move(closeLate));
        }
    }
    // Null when nothing was bound at the time of the rebind.
    if (endpoint) {
        logInfo(QStringLiteral("rebinding endpoint"), lcOvri());
        co_await retire(endpoint);
    }
}

void OvriComputerTransport::setConnectionDropHandler(ConnectionDropHandler handler)
{
    // Connections read the handler when they drop, so a new one also applies to those already
    // cached.
    m_dropHandler = std::move(handler);
}

} // namespace nemba
