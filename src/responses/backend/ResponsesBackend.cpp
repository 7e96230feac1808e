/*
 * Fetches and caches the bot's capability document and creates sessions through the transport. A
 * flag lets one capability request run at a time; other callers queue a waiter, and all of them
 * are woken when the request ends, whether it succeeded or failed. Turns may be answered from the
 * cache and announce a changed document, while other callers always ask the bot. State can change
 * at every await, so it is tested again after each wait.
 */
#include "ResponsesBackend.h"

#include "foundation/async/Cancellation.h"

#include <utility>

namespace nemba {

ResponsesBackend::ResponsesBackend(BackendID id, BackendDescriptor descriptor, QString agentID,
                                   std::shared_ptr<ResponsesTransport> transport, const Clock &clock)
    : m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_agentID(std::move(agentID))
    , m_transport(std::move(transport))
    , m_clock(clock)
{
}

QString ResponsesBackend::newUpperCaseUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

ResponsesBackend::~ResponsesBackend()
{
    m_capabilityChanges.finish();
}

QCoro::Task<BackendCapabilities> ResponsesBackend::capabilities(CancellationToken token)
{
    const NembaCapabilities document = co_await fetchCapabilities(false, std::move(token));
    co_return document.backendCapabilities(m_descriptor.name);
}

QCoro::Task<NembaCapabilities> ResponsesBackend::fetchCapabilities(bool forTurn, CancellationToken token)
{
    // A waiter does not take the result it waited for: the fetch may have
    // failed or been made for capabilities() (which a turn must not reuse).
    for (;;) {
        // Tested on every round because awaitCapabilityFetch returns normally when cancelled; this
        // is where a cancelled waiter actually stops.
        token.throwIfCancelled();
        if (!m_fetchingCapabilities)
            break;
        co_await awaitCapabilityFetch(token);
    }
    // The comparison is strict: after a turn's fetch at second 0, a turn at second 14 reuses the
    // document and one at second 15 asks again.
    if (forTurn && m_latestCapabilities && m_lastTurnCapabilityFetch
        && m_clock.now() - *m_lastTurnCapabilityFetch < turnCapabilityLifetime) {
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        co_return NembaCapabilities(*m_latestCapabilities);
    }

    // No await lies between the loop's test of this flag and this line, so on the one thread two
    // callers cannot both start a request.
    m_fetchingCapabilities = true;
    NembaCapabilities fetched;
    try {
        // Not one conditional expression: GCC 12 mis-compiles co_await in both of its arms.
        if (forTurn)
            fetched = co_await m_transport->capabilities(m_agentID, token);
        else
            fetched = co_await m_transport->connectionCheck(m_agentID, token);
    } catch (...) {
        // A failed or cancelled request must also clear the flag and wake the waiters, or they
        // would stay suspended. The flag goes first, since a waiter that still found it set would
        // queue again.
        m_fetchingCapabilities = false;
        resumeCapabilityWaiters();
        throw;
    }
    if (forTurn) {
        // Has to run before the cache is overwritten. The first document has nothing to differ
        // from, so it is not announced.
        if (m_latestCapabilities && *m_latestCapabilities != fetched)
            m_capabilityChanges.send(BackendChange{m_id});
        m_latestCapabilities = fetched;
        m_lastTurnCapabilityFetch = m_clock.now();
    } else {
        // The time of the last turn fetch is left alone, so a connection check does not lengthen
        // the period in which turns reuse the cache.
        m_latestCapabilities = fetched;
    }
    m_fetchingCapabilities = false;
    resumeCapabilityWaiters();
    co_return fetched;
}

QCoro::Task<> ResponsesBackend::awaitCapabilityFetch(CancellationToken token)
{
    if (!m_fetchingCapabilities || token.isCancelled())
        co_return;
    const CapabilityWaiter waiter{QUuid::createUuid(), AsyncResult<void>()};
    m_capabilityWaiters.append(waiter);
    {
        // Cancelling only wakes this waiter; the caller then sees the
        // cancellation, and the fetch and the other waiters carry on.
        const auto registration = token.onCancel([continuation = waiter.continuation] { continuation.resolve(); });
        co_await waiter.continuation;
    }
    // After a cancellation the waiter is still queued and is removed here; after a normal wake the
    // list was already emptied and nothing is found.
    cancelWaiter(waiter.id);
}

void ResponsesBackend::cancelWaiter(const QUuid &id)
{
    for (qsizetype i = 0; i < m_capabilityWaiters.size(); ++i) {
        if (m_capabilityWaiters.at(i).id == id) {
            const CapabilityWaiter waiter = m_capabilityWaiters.takeAt(i);
            waiter.continuation.resolve();
            return;
        }
    }
}

void ResponsesBackend::resumeCapabilityWaiters()
{
    // Emptying the member first means that a waiter queued again during the loop joins the new
    // list and waits for the next request, and that the loop runs over a list nobody changes.
    const QList<CapabilityWaiter> waiters = std::exchange(m_capabilityWaiters, {});
    for (const CapabilityWaiter &waiter : waiters)
        waiter.continuation.resolve();
}

QCoro::Task<BackendSession> ResponsesBackend::createSession(QString title, std::optional<QString>,
                                                            CancellationToken token)
{
    // Each call gets its own key: for the id "b1" it is "session-b1-" and a new UUID. A caller
    // that needs to repeat a request under the same key uses createSessionWithKey. Passing both
    // values in one arg() call keeps a "%2" inside the id from being replaced.
    return createSessionKeyed(std::move(title),
                              QStringLiteral("session-%1-%2").arg(m_id.rawValue, newUpperCaseUUID()), std::move(token));
}

QCoro::Task<BackendSession> ResponsesBackend::createSessionWithKey(QString title, std::optional<QString>,
                                                                   QString idempotencyKey, CancellationToken token)
{
    return createSessionKeyed(std::move(title), std::move(idempotencyKey), std::move(token));
}

QCoro::Task<BackendSession> ResponsesBackend::createSessionKeyed(QString title, QString idempotencyKey,
                                                                 CancellationToken token)
{
    NembaSessionCreate request{m_agentID, std::move(title), QStringLiteral("interactive")};
    const NembaSession created = co_await m_transport->createSession(std::move(request), std::move(idempotencyKey),
                                                                     std::move(token));
    co_return created.backendSession();
}

} // namespace nemba
