/*
 * Keeps the gateway's endpoint bound and serving, from the retry loop down to the streams of one
 * connection. acceptLoop calls serveOnce, which creates a run, binds it with the stored key and
 * port, prepares the ticket and then takes incoming attempts. Each admitted attempt becomes a
 * tracked task in handleConnection, which in turn starts a task for each stream. A failed run is
 * tried again after a delay, while a cancelled one ends the loop. The service can be destroyed or
 * its run replaced during a co_await, so the code rechecks its QPointer, and in places m_run,
 * before it goes on.
 */
#include "GatewayService.h"

#include "GatewayLog.h"

#include "ConnectionManager.h"
#include "IdentityStore.h"
#include "NembaWire.h"
#include "WithDeadline.h"

#include "BiStream.h"
#include "Connection.h"
#include "Endpoint.h"
#include "EndpointAddr.h"
#include "TransportAddr.h"
#include "EndpointTicket.h"
#include "Incoming.h"
#include "OvriError.h"
#include "RecvStream.h"
#include "SendStream.h"

namespace nemba {

namespace {

// Passed to ConnectionManager::backoffSeconds, whose result acceptLoop sleeps for in seconds.
constexpr qint64 backoffBase = 1;
constexpr qint64 backoffCeiling = 60;
constexpr qint64 backoffMaxShift = 6;

QString errorText(const std::exception &error)
{
    // A NembaError brings its own description; other exceptions have only the what() text, read as
    // UTF-8.
    if (const auto *nemba = dynamic_cast<const NembaError *>(&error))
        return nemba->description();
    return QString::fromUtf8(error.what());
}

// The port of the first bound socket (every socket takes the same one while it is free).
quint16 boundPortOf(const ovri::Endpoint &endpoint)
{
    const QStringList sockets = endpoint.bound_sockets();
    if (sockets.isEmpty())
        return 0;
    try {
        return ovri::IpSocketAddress::parse(sockets.constFirst()).port;
    } catch (const std::exception &) {
        // Zero stands for "not known": serveOnce then neither stores nor announces a port.
        return 0;
    }
}

bool isLoopbackAddress(const QString &text)
{
    try {
        const ovri::IpSocketAddress address = ovri::IpSocketAddress::parse(text);
        // In IPv4 every address whose first byte is 127 is loopback; IPv6 has the single address
        // ::1.
        if (!address.v6)
            return address.address[0] == 127;
        static constexpr std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return address.address == v6Loopback;
    } catch (const std::exception &) {
        // Text that does not parse is not loopback, so shownTicket leaves it in the list.
        return false;
    }
}

QString acceptSecondsText(qint64 seconds)
{
    return QString::number(double(seconds), 'f', 1) + QStringLiteral(" seconds");
}

// What the per-address limits count as one address: the host without its
// port. An IPv6 address counts alone, not its /64: a network is commonly one
// /64, and every honest device on it would share one count.
QString acceptedAddressKey(const ovri::IncomingAddr &address)
{
    const auto *ip = std::get_if<ovri::IncomingAddr::Ip>(&address.value);
    // Peers that are not reached by an IP address share one key, and so one count.
    if (!ip)
        return QStringLiteral("other");
    // Cut at the last colon, since an IPv6 host has colons of its own: "[::1]:4433" becomes
    // "[::1]", and the brackets come off below to give "::1".
    const QString host = ip->addr.left(ip->addr.lastIndexOf(QLatin1Char(':')));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

// The pointer is taken by value, so the coroutine frame keeps the attempt alive while it waits.
QCoro::Task<> retryQuietly(std::shared_ptr<ovri::Incoming> incoming)
{
    try {
        co_await incoming->retry();
    } catch (const std::exception &) {
        // A declined retry refuses the attempt.
    }
}

QCoro::Task<> refuseQuietly(std::shared_ptr<ovri::Incoming> incoming)
{
    try {
        co_await incoming->refuse();
    } catch (const std::exception &) {
        // Already decided.
    }
}

// A connection's next stream. One accept stays in flight however many waits
// give up on it: a wait that gave up on an accept of its own would lose the
// stream that accept takes.
class NextStream
{
public:
    explicit NextStream(std::shared_ptr<ovri::Connection> connection)
        : m_connection(std::move(connection))
    {
    }

    // The stream, or none when `deadline` passes first (no deadline when
    // absent). Rethrows the accept's failure; CancellationError when `token`
    // is cancelled first.
    QCoro::Task<std::shared_ptr<ovri::BiStream>> take(std::optional<Instant> deadline,
                                                      std::shared_ptr<DeadlineClock> clock, CancellationToken token)
    {
        // An accept left over from a wait that timed out is picked up again instead of starting a
        // second one. A fresh accept also needs a fresh m_arrived, because a resolved one would
        // end the wait at once.
        if (!m_pending) {
            m_pending.emplace();
            m_arrived = AsyncResult<void>();
            (void)accept(m_connection, *m_pending, m_arrived);
        }
        // A local handle, so the wait does not depend on the member.
        const AsyncResult<void> arrived = m_arrived;
        if (deadline) {
            const bool inTime = co_await waitUntil(*deadline, arrived, std::move(clock), token);
            // Checked before the result, so that a cancel is reported as CancellationError and not
            // as a passed deadline.
            if (token.isCancelled())
                throw CancellationError();
            // m_pending stays set on this path: the next call waits for the same accept and gets
            // its stream.
            if (!inTime)
                co_return std::shared_ptr<ovri::BiStream>();
        } else {
            co_await untilCancelled(settled(arrived), token);
        }
        // The slot is emptied before the result is read, so the next call starts a new accept even
        // when this one rethrows a failure.
        const AsyncResult<std::shared_ptr<ovri::BiStream>> pending = *std::exchange(m_pending, std::nullopt);
        co_return co_await pending;
    }

private:
    static QCoro::Task<> accept(std::shared_ptr<ovri::Connection> connection,
                                AsyncResult<std::shared_ptr<ovri::BiStream>> into, AsyncResult<void> arrived)
    {
        // take discards this task, so an exception leaving it would reach nobody. It is stored in
        // the result instead, where take rethrows it.
        try {
            into.resolve(co_await connection->accept_bi());
        } catch (...) {
            into.fail(std::current_exception());
        }
        // Resolved on success and failure alike, and only after the result is set, so whoever
        // wakes here finds it ready.
        arrived.resolve();
    }

    // Wraps the result in a task that untilCancelled can wait on.
    static QCoro::Task<> settled(AsyncResult<void> arrived) { co_await arrived; }

    std::shared_ptr<ovri::Connection> m_connection;
    // Set from the start of an accept until take hands its outcome over.
    std::optional<AsyncResult<std::shared_ptr<ovri::BiStream>>> m_pending;
    AsyncResult<void> m_arrived;
};

} // namespace

QString GatewayService::shownTicket(const ovri::Endpoint &endpoint)
{
    // The ticket keeps the endpoint's id and relay URL; only the direct addresses are filtered.
    const ovri::EndpointAddr addr = endpoint.addr();
    QStringList reachable = addr.direct_addresses();
    // A loopback address reaches only this machine, where another device dialling it first would wait in vain.
    reachable.removeIf(isLoopbackAddress);
    // When every address is loopback the full list is used, so the ticket does not lose its direct
    // addresses.
    if (reachable.isEmpty())
        reachable = addr.direct_addresses();
    return ovri::EndpointTicket::from_addr(ovri::EndpointAddr(addr.id(), addr.relay_url(), reachable)).toString();
}

QCoro::Task<> GatewayService::acceptLoop(CancellationToken token)
{
    QPointer<GatewayService> self(this);
    while (!token.isCancelled()) {
        const GatewayStop stop = co_await serveOnce(token);
        // Only a cancelled stop or a cancelled token ends the loop for a living service; failed
        // binds and ended accepts go on to the retry below.
        if (!self || token.isCancelled() || stop.kind == GatewayStop::Kind::cancelled)
            co_return;
        // serveOnce sets this back to 0 once it is serving. The count therefore grows over
        // attempts that fail before that, and a run that served and then broke off counts as the
        // first failure.
        ++m_attempts;
        const qint64 delay = ConnectionManager::backoffSeconds(m_attempts, backoffBase, backoffCeiling, backoffMaxShift);
        logError(QStringLiteral("gateway stopped (%1); retrying in %2").arg(stop.description(), acceptSecondsText(delay)),
                 lcGateway());
        setState(State::failed, stop.kind == GatewayStop::Kind::bindFailed ? bindFailedText() : acceptEndedText());
        // Held locally, so the sleep does not need the service to stay alive.
        const auto clock = m_deadlineClock;
        try {
            co_await clock->sleep(clock->now() + std::chrono::seconds(delay), token);
        } catch (const CancellationError &) {
            co_return;
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<QByteArray> GatewayService::endpointSecretKey()
{
    // Copies: QCoro moves out of an lvalue handed to co_return.
    if (m_secretKey)
        co_return QByteArray(*m_secretKey);
    QPointer<GatewayService> self(this);
    const KeychainRead stored
        = co_await m_storage->run([](GatewayPairingStorage &storage) { return storage.loadSecretKey(); });
    if (!self)
        throw CancellationError();
    QByteArray key;
    switch (stored.status) {
    case KeychainRead::Status::failed:
        // A failed read ends the attempt instead of making a key: a good one may still be stored,
        // and saving another would replace it. Only a missing key leads to a new one.
        throw IdentityStoreError(IdentityStoreError::Kind::unavailable);
    case KeychainRead::Status::found:
        try {
            // The round trip through SecretKey checks the stored bytes. Bytes it rejects are
            // reported as invalid and are not overwritten.
            key = ovri::SecretKey::from_bytes(stored.data).to_bytes();
        } catch (const ovri::OvriError &) {
            throw IdentityStoreError(IdentityStoreError::Kind::invalid);
        }
        break;
    case KeychainRead::Status::missing: {
        const QByteArray bytes = ovri::SecretKey::generate().to_bytes();
        // Named, not built inside the awaited call: GCC 12 mishandles
        // temporaries with non-trivial members there.
        const AsyncResult<bool> saving
            = m_storage->run([bytes](GatewayPairingStorage &storage) { return storage.saveSecretKey(bytes); });
        const bool saved = co_await saving;
        if (!self)
            throw CancellationError();
        // An unsaved key is dropped: the next attempt makes another.
        if (!saved)
            throw IdentityStoreError(IdentityStoreError::Kind::notSaved);
        key = bytes;
        break;
    }
    }
    // Another attempt may have set it while this one waited.
    if (!m_secretKey) {
        // The first attempt to get here sets the key. A later one returns that same key, whatever
        // it read or made itself.
        m_secretKey = key;
        notify();
    }
    co_return QByteArray(*m_secretKey);
}

QCoro::Task<std::optional<quint16>> GatewayService::endpointPort()
{
    // Once set, the port is not read from storage again.
    if (m_endpointPort)
        co_return std::optional<quint16>(*m_endpointPort);
    QPointer<GatewayService> self(this);
    const KeychainRead stored = co_await m_storage->run([](GatewayPairingStorage &storage) { return storage.loadPort(); });
    if (!self)
        throw CancellationError();
    std::optional<quint16> port;
    bool readable = false;
    // "0", "70000" and "abc" all fail the check below and lead to a warning and any free port. A
    // port that was never stored gives the same result without the warning.
    const uint value = stored.data.toUInt(&readable);
    if (stored.status == KeychainRead::Status::found && readable && value > 0 && value <= 65535)
        port = quint16(value);
    else if (stored.status == KeychainRead::Status::found)
        logWarning(QStringLiteral("the stored gateway port is unreadable; binding any port"), lcGateway());
    // A failed read is tried again at the next attempt.
    if (stored.status != KeychainRead::Status::failed && !m_endpointPort)
        m_endpointPort = port;
    co_return port;
}

QCoro::Task<> GatewayService::keepEndpointPort(quint16 bound)
{
    // Binding the same port again costs no write.
    if (m_endpointPort && *m_endpointPort == bound)
        co_return;
    QPointer<GatewayService> self(this);
    const AsyncResult<bool> saving = m_storage->run([bound](GatewayPairingStorage &storage) { return storage.savePort(bound); });
    const bool saved = co_await saving;
    if (!self)
        co_return;
    if (!saved) {
        logWarning(QStringLiteral("could not store the gateway port %1").arg(bound), lcGateway());
        co_return;
    }
    // Set only after the save succeeded, so after a failed one the next bind of this port tries to
    // store it again.
    m_endpointPort = std::optional<quint16>(bound);
}

QCoro::Task<GatewayStop> GatewayService::serveOnce(CancellationToken token)
{
    QPointer<GatewayService> self(this);
    const QString superseded = QStringLiteral("superseded");
    // An earlier run is stopped before the new bind, since an endpoint still holding the stored
    // port would push this one to another.
    co_await stopRun(superseded);
    if (!self)
        co_return GatewayStop::cancelled();
    QPointer<GatewayService> weak(this);
    // The run is shared with its tasks and can outlive the service, so its callback holds only a
    // weak pointer.
    const auto run = std::make_shared<GatewayRun>(m_deadlineClock, [weak] {
        if (weak)
            weak->notify();
    });
    // Set before the first wait of this run. From here on, m_run != run tells this attempt that
    // another one has taken over.
    m_run = run;
    notify();

    // Writes a member, so it may be called only while the service is alive. A cancelled attempt
    // leaves m_recovering as it is.
    const auto failed = [&](const std::exception &error) {
        if (!token.isCancelled())
            m_recovering = false;
        return GatewayStop::bindFailed(errorText(error));
    };

    std::shared_ptr<ovri::Endpoint> endpoint;
    std::optional<quint16> wantedPort;
    try {
        const QByteArray key = co_await endpointSecretKey();
        if (!self)
            co_return GatewayStop::cancelled();
        ovri::EndpointOptions options;
        options.secret_key = key;
        options.alpns = QList<QByteArray>{NembaWire::gatewayAlpn(), NembaWire::versionProbeAlpn()};
        wantedPort = co_await endpointPort();
        if (!self)
            co_return GatewayStop::cancelled();
        // A preference only: the bound port may differ, and that case is handled after the bind.
        options.preferred_port = wantedPort;
        // Runs after the options are filled in, so it can change any of them.
        if (m_tuneEndpoint)
            m_tuneEndpoint(options);
        endpoint = co_await run->bind(std::move(options), token);
    } catch (const CancellationError &) {
        co_return GatewayStop::cancelled();
    } catch (const std::exception &error) {
        if (!self)
            co_return GatewayStop::cancelled();
        co_return failed(error);
    }
    if (!self)
        co_return GatewayStop::cancelled();
    if (token.isCancelled() || m_run != run) {
        // The bind finished too late to be used. This run is stopped directly, because m_run may
        // already be another one.
        co_await run->stop(superseded);
        co_return GatewayStop::cancelled();
    }

    const quint16 boundPort = boundPortOf(*endpoint);
    // The new port is stored below, so the next attempt asks for this one and not for the port
    // that was taken.
    if (wantedPort && boundPort != *wantedPort)
        logWarning(QStringLiteral("gateway port %1 is taken; serving on port %2").arg(*wantedPort).arg(boundPort),
                   lcGateway());
    if (boundPort != 0) {
        co_await keepEndpointPort(boundPort);
        if (!self)
            co_return GatewayStop::cancelled();
    }

    // Must be set before any device is served: proofVerifies computes the expected proof from this
    // id.
    m_gatewayNodeID = endpoint->id().to_bytes();
    notify();
    if (m_tagNode)
        m_tagNode(m_gatewayNodeID);
    try {
        m_ticketDescription = shownTicket(*endpoint);
    } catch (const std::exception &error) {
        co_return failed(error);
    }
    if (!m_computerName) {
        std::optional<QString> name;
        try {
            name = co_await m_computerNameSource();
        } catch (const std::exception &) {
            // The code goes without a name.
        }
        if (!self)
            co_return GatewayStop::cancelled();
        m_computerName = name;
        // Asking for the name can take long enough for a cancel or another run to come in between,
        // so both are checked before the state becomes running.
        if (token.isCancelled() || m_run != run) {
            co_await run->stop(superseded);
            co_return GatewayStop::cancelled();
        }
    }
    setState(State::running, pairingCodeText());
    // Serving was reached, so the next failure starts again from the shortest delay.
    m_attempts = 0;
    if (!token.isCancelled())
        m_recovering = false;
    logInfo(QStringLiteral("gateway serving as ") + endpoint->id().toString(), lcGateway());
    m_servingPort = boundPort;
    if (boundPort != 0)
        m_announcer->announce(endpoint->id().toString(), boundPort);

    while (!token.isCancelled() && !run->isStopped()) {
        // Fetched on every round, because the run may have given its endpoint up since the last
        // one.
        const std::shared_ptr<ovri::Endpoint> current = run->endpoint();
        if (!current)
            co_return GatewayStop::acceptEnded();
        std::shared_ptr<ovri::Incoming> incoming;
        try {
            auto next = current->accept_next();
            incoming = co_await untilCancelled(std::move(next), token);
        } catch (const CancellationError &) {
            break;
        } catch (const std::exception &) {
            // A throwing accept is treated like one that returns nothing; the check below decides
            // what it means.
            incoming = nullptr;
        }
        if (!self)
            co_return GatewayStop::cancelled();
        // On a stopped run the end is expected and must not cause a retry. Otherwise the endpoint
        // broke off, and acceptLoop binds again after its delay.
        if (!incoming)
            co_return run->isStopped() ? GatewayStop::cancelled() : GatewayStop::acceptEnded();
        // Named, not temporaries of the awaited calls: GCC 12 mishandles those.
        QString address;
        bool validated = false;
        try {
            const ovri::IncomingAddr remote = co_await incoming->remote_addr();
            address = acceptedAddressKey(remote);
            validated = co_await incoming->remote_addr_validated();
        } catch (const std::exception &) {
            // A peer that is gone before its address is known costs only this attempt; the
            // endpoint goes on accepting.
            continue;
        }
        if (!self)
            co_return GatewayStop::cancelled();
        // Decided before accept() is called, so an attempt over the limits never gets as far as a
        // handshake here. A retried peer that comes back arrives as a new attempt and is judged
        // again.
        switch (run->admitHandshake(address, validated)) {
        case GatewayRun::HandshakeAdmission::retry:
            co_await retryQuietly(incoming);
            continue;
        case GatewayRun::HandshakeAdmission::refuse:
            co_await refuseQuietly(incoming);
            continue;
        case GatewayRun::HandshakeAdmission::accept:
            break;
        }
        if (!self)
            co_return GatewayStop::cancelled();
        // Shared with the task below; handleConnection ends it as soon as the connection stands.
        auto handshake = run->startHandshake(address);
        // The service and the run are captured weakly, so a task that starts after either is gone
        // does nothing.
        auto serve = [weak, incoming, address, handshake,
                      weakRun = std::weak_ptr<GatewayRun>(run)](CancellationToken taskToken) -> QCoro::Task<> {
            const auto liveRun = weakRun.lock();
            if (weak && liveRun)
                co_await weak->handleConnection(incoming, address, handshake, liveRun, taskToken);
        };
        // The run takes no more tasks. The attempt is refused so that the peer is not left waiting
        // for an answer.
        if (!run->track(std::move(serve))) {
            co_await incoming->refuse();
            co_return GatewayStop::cancelled();
        }
    }
    co_return GatewayStop::cancelled();
}

// Goes through fixed stages: finish the handshake, apply the limits for unpaired devices, register
// with the run, then hand out streams. The limits come after the handshake because the node id,
// and with it the pairing, is known only then.
QCoro::Task<> GatewayService::handleConnection(std::shared_ptr<ovri::Incoming> incoming, QString address,
                                               std::shared_ptr<GatewayRun::Handshake> handshake,
                                               std::shared_ptr<GatewayRun> run, CancellationToken token)
{
    QPointer<GatewayService> self(this);
    // Until the handshake is complete there is no node id to name, so early failures are logged
    // for "unknown".
    const auto ended = [](const QString &who, const std::exception &error) {
        logInfo(QStringLiteral("connection from phone %1 ended: %2").arg(who, errorText(error)), lcGateway());
    };
    std::shared_ptr<ovri::Accepting> accepting;
    QByteArray alpn;
    try {
        accepting = co_await incoming->accept();
        alpn = co_await accepting->alpn();
    } catch (const std::exception &error) {
        ended(QStringLiteral("unknown"), error);
        co_return;
    }
    if (!self || m_run != run || run->isStopped())
        co_return;
    std::shared_ptr<ovri::Connection> connection;
    try {
        connection = co_await accepting->connect();
    } catch (const std::exception &error) {
        ended(QStringLiteral("unknown"), error);
        co_return;
    }
    // Ended right here and not at the end of the function, so a long connection does not keep
    // counting as a handshake.
    handshake->end();
    if (!self) {
        connection->close(0, QByteArrayLiteral("superseded"));
        co_return;
    }
    const QByteArray nodeID = connection->remote_id().to_bytes();
    const QString who = shortID(nodeID);
    logInfo(QStringLiteral("accepted connection from phone ") + who, lcGateway());
    const bool paired = isPaired(nodeID);
    // Paired devices skip this limit, so strangers cannot use up their places.
    if (!paired && !run->makeRoomForUnpaired(address)) {
        logError(QStringLiteral("connection from unpaired phone %1 refused: too many from %2 or in all")
                     .arg(who, address),
                 lcGateway());
        connection->close(0, QByteArrayLiteral("busy"));
        co_return;
    }
    // Settled once, when the connection opens. A device admitted later still has a value here,
    // which is why the loop below also asks isConnected.
    const auto unpairedFrom = paired ? std::nullopt : std::optional<QString>(address);
    // The run may have been replaced or stopped during the handshake; the connection is then
    // closed without being registered.
    if (m_run != run || !run->addConnection(connection, nodeID, unpairedFrom)) {
        connection->close(0, QByteArrayLiteral("superseded"));
        co_return;
    }
    // A version probe gets its answer and is done. It needs no pairing, but has passed the same
    // limits as other connections.
    if (alpn == NembaWire::versionProbeAlpn()) {
        co_await answerVersion(connection, token);
        run->removeConnection(connection);
        co_return;
    }
    QPointer<GatewayService> weak(this);
    const auto clock = m_deadlineClock;
    // A device that is not paired gets a short while between streams and,
    // until a stream of it proves the pairing secret, a short while in all,
    // whatever it sends meanwhile.
    const Instant strangerUntil = clock->now() + unpairedLifetime;
    // Moves forward with each stream, while strangerUntil stays where it is.
    Instant idleUntil = clock->now() + unpairedIdleLimit;
    NextStream next(connection);
    while (!token.isCancelled() && !run->isStopped()) {
        std::shared_ptr<ovri::BiStream> stream;
        try {
            // Worked out on every round, because a stream served meanwhile may have admitted the
            // device, which lifts the deadline.
            const bool bounded = unpairedFrom && !run->isConnected(nodeID);
            std::optional<Instant> deadline;
            // With idleUntil at second 40 and strangerUntil at second 30, a connection without
            // proof waits until 30 and one with proof until 40.
            if (bounded)
                deadline = run->hasProvedSecret(connection) ? idleUntil : std::min(idleUntil, strangerUntil);
            stream = co_await next.take(deadline, clock, token);
            if (!self)
                co_return;
            if (!stream) {
                // Admitted or proved meanwhile: the wait goes on by the rule that now applies.
                const Instant now = clock->now();
                // An admitted device waits on without a deadline, a proved one until idleUntil.
                // The accept is still held by next, so no stream is lost between the two waits.
                if (run->isConnected(nodeID) || (now < idleUntil && run->hasProvedSecret(connection)))
                    continue;
                // Whichever limit has passed decides the reason given to the peer; idleness wins
                // when both have.
                if (now >= idleUntil) {
                    logInfo(QStringLiteral("closing idle connection from unpaired phone ") + who, lcGateway());
                    connection->close(0, QByteArrayLiteral("idle"));
                } else {
                    logInfo(QStringLiteral("closing connection from unpaired phone %1: no pairing request within %2")
                                .arg(who, acceptSecondsText(unpairedLifetime.count())),
                            lcGateway());
                    connection->close(0, QByteArrayLiteral("no pairing request"));
                }
                break;
            }
        } catch (const CancellationError &) {
            break;
        } catch (const std::exception &error) {
            ended(who, error);
            run->removeConnection(connection);
            co_return;
        }
        // Counted from the arrival of a stream, not from its end.
        idleUntil = clock->now() + unpairedIdleLimit;
        if (run->isStopped()) {
            // The run stopped while the stream was arriving, so it is aborted and not left open
            // unanswered.
            co_await abortStream(stream);
            break;
        }
        // Each stream runs as its own task, so a slow one does not hold up the next accept.
        auto serve = [weak, stream, nodeID, weakRun = std::weak_ptr<GatewayRun>(run)](CancellationToken taskToken) -> QCoro::Task<> {
            const auto liveRun = weakRun.lock();
            if (weak && liveRun)
                co_await weak->serveStream(stream, nodeID, liveRun, taskToken);
        };
        if (!run->track(std::move(serve))) {
            co_await abortStream(stream);
            break;
        }
    }
    // Reached by every break above: cancel, stop, a passed deadline or a run that takes no more
    // tasks.
    run->removeConnection(connection);
}

} // namespace nemba
