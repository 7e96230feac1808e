// The connection a Hermes back end talks through: requests the gateway did
// not take in, and a fresh connection when the gateway went, retired, or
// refused to start beside another one.

#include "HermesTUIBackend.h"

#include "HermesGatewayConnector.h"
#include "HermesTUIConnectionError.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"

#include <QJsonDocument>

#include <algorithm>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcHermesTUI)

namespace {

bool isTimeout(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HermesTUIConnectionError &connectionError) {
        return connectionError.kind() == HermesTUIConnectionError::Kind::timedOut;
    } catch (...) {
    }
    return false;
}

// The connection of a gateway that served it went away on its own (an idle
// exit, a restart, a crash), not shut down from here.
bool wentAway(const HermesTUIConnection &connection)
{
    if (!connection.ended() || !connection.wasReady())
        return false;
    try {
        std::rethrow_exception(connection.ended());
    } catch (const HermesTUIConnectionError &error) {
        return error.kind() == HermesTUIConnectionError::Kind::disconnected;
    } catch (...) {
    }
    return true;
}

// The gateway took the request nowhere: all its workers are busy, or it is
// retiring and takes no new work (its successor does).
constexpr std::int64_t workersBusyCode = 4032;
constexpr std::int64_t retiringCode = 5035;
constexpr Duration firstRetryPause = std::chrono::milliseconds(250);
constexpr Duration longestRetryPause = std::chrono::seconds(4);

} // namespace

QCoro::Task<QJsonObject> HermesTUIBackend::callRaw(QString method, QJsonObject params, CancellationToken token)
{
    Clock &clock = m_connection->clock();
    const Instant deadline = clock.now() + m_connection->timeout();
    Duration pause = firstRetryPause;
    bool refusedOnce = false;
    bool foundAgain = false;
    bool retiring = false;
    for (;;) {
        params = co_await followRenewal(std::move(params), token);
        startPump();
        const std::shared_ptr<HermesTUIConnection> connection = m_connection;
        std::exception_ptr error;
        std::int64_t code = 0;
        try {
            const QByteArray bytes = co_await connection->call(method, params, token);
            co_return QJsonDocument::fromJson(bytes).object();
        } catch (const HermesTUIFailure &failure) {
            code = failure.code;
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        if (token.isCancelled() || isCancellation(error))
            std::rethrow_exception(error);
        // Another gateway took the home as this one started: that one is attached to.
        if (!refusedOnce && HermesGatewayConnector::isHomeOwnedRefusal(error)) {
            refusedOnce = true;
            if (co_await renewConnection(connection))
                continue;
            std::rethrow_exception(error);
        }
        // The gateway went as the request went out (it never takes work in
        // while it goes): it is found, or started, again and takes it there.
        const bool failedOnWire = code == 0 && !isTimeout(error);
        if (failedOnWire && !foundAgain && wentAway(*connection)) {
            foundAgain = true;
            if (co_await renewConnection(connection))
                continue;
        }
        // The retiring gateway finished its work and went: its successor takes the request.
        // (A co_await is kept out of && chains: GCC 12 crashes lowering one there.)
        if (retiring && connection->ended() && clock.now() < deadline) {
            if (co_await renewConnection(connection))
                continue;
        }
        if (code != workersBusyCode && code != retiringCode)
            std::rethrow_exception(error);
        if (clock.now() + pause > deadline)
            std::rethrow_exception(error);
        retiring = retiring || code == retiringCode;
        if (code == retiringCode) {
            if (co_await renewConnection(connection))
                continue;
        }
        logDebug(QStringLiteral("Hermes did not take %1 in (%2); asking again").arg(method).arg(code), lcHermesTUI());
        co_await sleepFor(clock, pause, token);
        pause = std::min<Duration>(pause * 2, longestRetryPause);
    }
}

QCoro::Task<> HermesTUIBackend::awaitReady(CancellationToken token)
{
    for (bool renewedOnce = false;;) {
        const std::shared_ptr<HermesTUIConnection> connection = m_connection;
        std::exception_ptr error;
        try {
            (void)co_await connection->ready(token);
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        if (!renewedOnce && !token.isCancelled()
            && (HermesGatewayConnector::isHomeOwnedRefusal(error) || wentAway(*connection))) {
            renewedOnce = true;
            if (co_await renewConnection(connection))
                continue;
        }
        std::rethrow_exception(hermesBackendError(error));
    }
}

// MARK: - Renewing the connection

QCoro::Task<bool> HermesTUIBackend::renewConnection(std::shared_ptr<HermesTUIConnection> failed)
{
    if (m_connection != failed)
        co_return true;
    if (!m_reconnect)
        co_return false;
    // A live gateway still runs these turns to their end: they stay with it.
    if (!failed->ended()) {
        for (const Turn &turn : std::as_const(m_turns)) {
            if (turn.submitted && !turn.settled)
                co_return false;
        }
    }
    QPointer<HermesTUIBackend> weak(this);
    const Reconnect reconnect = m_reconnect;
    auto renew = [weak, reconnect, failed]() -> QCoro::Task<> {
        std::shared_ptr<HermesTUIConnection> fresh = co_await reconnect();
        if (!weak) {
            fresh->finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
            co_await fresh->carrier()->shutdown();
            co_return;
        }
        if (weak->m_connection == failed)
            weak->adoptConnection(std::move(fresh));
    };
    QCoro::Task<> renewing = m_renewal.run(std::move(renew));
    co_await std::move(renewing);
    co_return true;
}

void HermesTUIBackend::adoptConnection(std::shared_ptr<HermesTUIConnection> fresh)
{
    const std::shared_ptr<HermesTUIConnection> old = std::exchange(m_connection, std::move(fresh));
    logInfo(QStringLiteral("Hermes: reconnected"), lcHermesTUI());
    if (m_pump) {
        m_pump->cancel();
        m_pump.reset();
    }
    // Turns the old gateway ran end with it; the ones not submitted yet follow their session.
    for (auto it = m_turns.begin(); it != m_turns.end();) {
        if (!it->submitted) {
            ++it;
            continue;
        }
        it->sink->events().finish();
        const QList<TurnReleaseWaiter> waiters = m_turnReleaseWaiters.take(it.key());
        for (const TurnReleaseWaiter &waiter : waiters)
            waiter.continuation.resolve();
        it = m_turns.erase(it);
    }
    for (auto it = m_handles.cbegin(); it != m_handles.cend(); ++it)
        m_retiredHandles.insert(it.value(), it.key());
    m_handles.clear();
    m_acknowledgesApprovals.reset();
    old->finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
    const std::shared_ptr<BackendByteCarrier> carrier = old->carrier();
    (void)startTask([carrier](CancellationToken) { return carrier->shutdown(); });
}

QCoro::Task<QJsonObject> HermesTUIBackend::followRenewal(QJsonObject params, CancellationToken token)
{
    const QString handle = params.value(QLatin1String("session_id")).toString();
    if (handle.isEmpty() || (m_retiredHandles.isEmpty() && m_handleAliases.isEmpty()))
        co_return params;
    if (m_handleAliases.contains(handle)) {
        params.insert(QStringLiteral("session_id"), currentHandle(handle));
        co_return params;
    }
    const auto retired = m_retiredHandles.constFind(handle);
    if (retired == m_retiredHandles.constEnd())
        co_return params;
    const QString durable = *retired;
    const QString fresh = co_await liveHandle(durable, token);
    m_retiredHandles.remove(handle);
    if (fresh == handle)
        co_return params;
    m_handleAliases.insert(handle, fresh);
    // A turn reserved under the old handle now receives the new one's events.
    if (m_turns.contains(handle) && !m_turns.contains(fresh)) {
        m_turns.insert(fresh, m_turns.take(handle));
        if (m_turnReleaseWaiters.contains(handle))
            m_turnReleaseWaiters.insert(fresh, m_turnReleaseWaiters.take(handle));
    }
    params.insert(QStringLiteral("session_id"), fresh);
    co_return params;
}

QString HermesTUIBackend::currentHandle(const QString &handle) const
{
    QString current = handle;
    // Bounded: each renewal adds at most one step.
    for (qsizetype steps = 0; steps <= m_handleAliases.size(); ++steps) {
        const auto next = m_handleAliases.constFind(current);
        if (next == m_handleAliases.constEnd())
            break;
        current = *next;
    }
    return current;
}

} // namespace nemba
