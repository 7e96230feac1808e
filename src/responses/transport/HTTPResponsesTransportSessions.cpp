// Sessions: the endpoint's session resources, or sessions kept in memory for
// an endpoint without them.

#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "records/NembaList.h"
#include "transport/HTTPError.h"

#include <QJsonObject>

#include <algorithm>
#include <iterator>

namespace nemba {

namespace {

const QString sessionsPath = QStringLiteral("/v1/nemba/sessions");

// Also true for an empty text, as all_of holds on an empty range; createLocalSession relies on
// that to treat an empty title like a blank one.
bool isAllSpace(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

bool HTTPResponsesTransport::isLocalSession(const QString &sessionID) const
{
    // A local session of an earlier run keeps its id in the chat but not its
    // record here: it still never goes to the endpoint.
    return m_localSessions.contains(sessionID) || sessionID.startsWith(localSessionPrefix);
}

QCoro::Task<QList<NembaSession>> HTTPResponsesTransport::listSessions(QString agentID, std::optional<QString> origin,
                                                                      CancellationToken cancellation)
{
    // Asked for its effect on m_hasNemba, which is read again below. If that is still unset
    // afterwards, the comparison with true fails and the sessions in memory are listed.
    if (!m_hasNemba)
        (void)co_await capabilities(agentID, cancellation);

    if (m_hasNemba == true) {
        QList<NembaSession> sessions;
        for (int page = 0;; ++page) {
            // Checked before the request, so at most pageLimit requests go out. Reaching the limit
            // throws away what was gathered instead of returning a list that is cut short.
            if (page == pageLimit) {
                throw BackendError::badResponse(
                    QStringLiteral("The endpoint kept listing sessions past %1 pages.").arg(pageLimit));
            }
            Query query{{QStringLiteral("agent_id"), effectiveAgentID(agentID)}};
            if (origin)
                query.append({QStringLiteral("origin"), *origin});
            query.append({QStringLiteral("limit"), QStringLiteral("100")});
            // The offset counts the sessions received, not the pages asked for: after pages of 100
            // and 40 sessions the next one starts at 140, so a server that sends short pages loses
            // none.
            query.append({QStringLiteral("offset"), QString::number(sessions.size())});
            const QByteArray reply = co_await send("GET", sessionsPath, query, {}, std::nullopt, cancellation);
            const auto list = decodeBody<NembaList<NembaSession>>(reply);
            sessions.append(list.data);
            // An empty page ends the listing even when more are promised: the offset would not
            // move and the same request would go out again.
            if (!list.hasMore || list.data.isEmpty())
                co_return sessions;
        }
    }

    QList<NembaSession> sessions;
    for (const NembaSession &session : std::as_const(m_localSessions)) {
        // Compared with the agent id as the caller gave it, not with effectiveAgentID, because
        // createLocalSession stores it that way. Without an origin, sessions of any origin pass.
        if (session.agentID == agentID && (!origin || session.origin == origin))
            sessions.append(session);
    }
    // Latest first; a session never updated counts as the oldest.
    std::stable_sort(sessions.begin(), sessions.end(), [](const NembaSession &a, const NembaSession &b) {
        // Strictly greater, as a sort comparator has to be: equal times rank neither first, and
        // the stable sort leaves them in the container's order.
        return a.updatedAt > b.updatedAt;
    });
    co_return sessions;
}

QCoro::Task<NembaSession> HTTPResponsesTransport::createSession(NembaSessionCreate request, QString idempotencyKey,
                                                                CancellationToken cancellation)
{
    if (!m_hasNemba)
        (void)co_await capabilities(request.agentID, cancellation);

    if (m_hasNemba == true) {
        NembaSessionCreate body = request;
        // Only the copy that is sent gets the effective agent id; the local path below keeps the
        // caller's own, which listSessions compares with.
        body.agentID = effectiveAgentID(request.agentID);
        // Built outside the awaited call: GCC 12 mis-compiles braced lists inside co_await.
        const Headers headers{{"Idempotency-Key", idempotencyKey.toUtf8()}};
        const QByteArray reply = co_await send("POST", sessionsPath, {}, headers, jsonBody(body), cancellation);
        co_return decodeBody<NembaSession>(reply);
    }
    co_return createLocalSession(request, idempotencyKey);
}

// Makes a create repeatable: the same agent and key give back the session made before, in its
// present state, with a title changed since. The same key under another agent makes a session of
// its own.
NembaSession HTTPResponsesTransport::createLocalSession(const NembaSessionCreate &request,
                                                        const QString &idempotencyKey)
{
    const LocalSessionRequestKey key{request.agentID, idempotencyKey};
    if (const auto made = m_localSessionCreates.constFind(key); made != m_localSessionCreates.constEnd()) {
        if (const auto session = m_localSessions.constFind(*made); session != m_localSessions.constEnd())
            return *session;
    }

    NembaSession session;
    // The prefix lets isLocalSession recognise the id in a later run, when no record of it is
    // held.
    session.id = localSessionPrefix + m_options.makeUUID().toString(QUuid::WithoutBraces).toUpper();
    session.agentID = request.agentID;
    // A missing, empty or blank title becomes "New chat". Any other is stored untrimmed, so " Plan
    // " keeps its spaces.
    session.title = request.title && !isAllSpace(*request.title) ? *request.title : QStringLiteral("New chat");
    session.origin = request.origin;
    session.createdAt = m_options.now();
    session.updatedAt = session.createdAt;
    m_localSessions.insert(session.id, session);
    // Has to come before the insert below, after which the key would always be found and never be
    // queued. Each key is queued once, so dropping the oldest queue entry drops exactly one
    // remembered create.
    if (!m_localSessionCreates.contains(key))
        m_localSessionCreateOrder.append(key);
    m_localSessionCreates.insert(key, session.id);
    // Only the replay of old creates is forgotten; their sessions stay.
    while (m_localSessionCreateOrder.size() > localCreateMemory)
        m_localSessionCreates.remove(m_localSessionCreateOrder.takeFirst());
    return session;
}

QCoro::Task<NembaSession> HTTPResponsesTransport::updateSession(QString sessionID, QString title,
                                                                CancellationToken cancellation)
{
    if (const auto local = m_localSessions.find(sessionID); local != m_localSessions.end()) {
        local->title = title;
        local->updatedAt = m_options.now();
        // A copy: QCoro moves from any non-const lvalue given to co_return.
        co_return NembaSession(*local);
    }
    // Only ids without a record get this far, as the lookup above has already served the others.
    if (isLocalSession(sessionID)) {
        // Of an earlier run: kept again from here on, under its own id.
        NembaSession session;
        session.id = sessionID;
        session.title = title;
        session.createdAt = m_options.now();
        session.updatedAt = session.createdAt;
        m_localSessions.insert(sessionID, session);
        co_return session;
    }
    const Body body = jsonBody(QJsonObject{{QStringLiteral("title"), title}});
    const QByteArray reply =
        co_await send("PATCH", sessionsPath + QLatin1Char('/') + pathSegment(sessionID), {}, {}, body, cancellation);
    co_return decodeBody<NembaSession>(reply);
}

// Gives createResponse a response to continue from when this run has none yet. A head already held
// wins: with "r2" stored, a call with "r1" changes nothing.
void HTTPResponsesTransport::continueResponseChain(const QString &sessionID, const QString &responseID)
{
    if (!responseID.isEmpty() && !m_responseHeads.contains(sessionID))
        m_responseHeads.insert(sessionID, responseID);
}

// With no head left, the next createResponse that chains by itself sends no previous response id
// and so starts a new chain.
void HTTPResponsesTransport::forgetResponseChain(const QString &sessionID)
{
    m_responseHeads.remove(sessionID);
}

QCoro::Task<> HTTPResponsesTransport::deleteSession(QString sessionID, CancellationToken cancellation)
{
    // The creates that led to this session are forgotten with it, so a repeat under the old key
    // makes a new session.
    if (m_localSessions.remove(sessionID)) {
        for (auto entry = m_localSessionCreates.begin(); entry != m_localSessionCreates.end();)
            entry = *entry == sessionID ? m_localSessionCreates.erase(entry) : std::next(entry);
        // Runs after the erasing loop because it keeps just the keys still in the map; the queue
        // and the map must hold the same keys for the eviction in createLocalSession.
        m_localSessionCreateOrder.removeIf(
            [&](const LocalSessionRequestKey &key) { return !m_localSessionCreates.contains(key); });
        m_responseHeads.remove(sessionID);
        co_return;
    }
    // A local id of an earlier run: there is no record to drop and nothing to ask the endpoint,
    // only a chain head that may have been set since.
    if (isLocalSession(sessionID)) {
        m_responseHeads.remove(sessionID);
        co_return;
    }
    co_await sendIgnoringBody("DELETE", sessionsPath + QLatin1Char('/') + pathSegment(sessionID), {},
                              std::move(cancellation));
}

QCoro::Task<QList<ResponseItem>> HTTPResponsesTransport::sessionItems(QString sessionID,
                                                                      CancellationToken cancellation)
{
    // The transport keeps no items for local sessions, so the answer is an empty list without a
    // request.
    if (isLocalSession(sessionID))
        co_return QList<ResponseItem>();
    const QByteArray reply = co_await send("GET", sessionsPath + QLatin1Char('/') + pathSegment(sessionID) +
                                                 QStringLiteral("/items"),
                                      {}, {}, std::nullopt, cancellation);
    co_return decodeBody<NembaList<ResponseItem>>(reply).data;
}

} // namespace nemba
