// Routines: only on an endpoint with the Nemba extension; changing them also
// needs its "routine_management" feature.

#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "records/NembaList.h"

#include <QJsonObject>

namespace nemba {

namespace {

// Ids are appended through pathSegment, so an id such as "a/b" stays one segment, a%2Fb, and
// cannot reach another route.
const QString routinesPath = QStringLiteral("/v1/nemba/routines");

} // namespace

// Returns normally only when the endpoint has the extension and reports the feature. Callers await
// it before anything else, which also settles discovery, so effectiveAgentID can use the agent id
// the endpoint gave.
QCoro::Task<> HTTPResponsesTransport::requireRoutineManagement(QString agentID, CancellationToken cancellation)
{
    // A known plain endpoint is refused without a request.
    if (m_hasNemba == false)
        throw routineManagementUnsupported();
    if (!m_hasNemba) {
        (void)co_await capabilities(agentID, cancellation);
        // Discovery can end normally on a plain endpoint, so the flag has to be read again after
        // the wait.
        if (m_hasNemba != true)
            throw routineManagementUnsupported();
    }
    // Asked on every call: the answer is not kept.
    const NembaCapabilities capabilities = co_await this->capabilities(agentID, cancellation);
    // A feature the endpoint does not mention counts as off.
    if (!capabilities.features.value(QStringLiteral("routine_management"), false))
        throw routineManagementUnsupported();
}

QCoro::Task<QList<NembaRoutine>> HTTPResponsesTransport::routines(QString agentID, CancellationToken cancellation)
{
    // Listing needs the extension but not "routine_management", so discovery runs only while the
    // endpoint is unknown.
    if (!m_hasNemba)
        (void)co_await capabilities(agentID, cancellation);
    if (m_hasNemba != true)
        throw ResponsesTransportError(QStringLiteral("nemba:unsupported"),
                                      QStringLiteral("This endpoint does not list routines."));

    QList<NembaRoutine> routines;
    // The offset is the number of routines gathered so far, not page times 100, so an endpoint
    // that returns shorter pages is still followed without gaps. Pages of 100, 100 and 30 are
    // asked for at offsets 0, 100 and 200 and give 230 routines.
    for (int page = 0;; ++page) {
        // Tested before the request, so up to 1000 pages are read. Going past that fails the whole
        // call, and the routines gathered are not returned.
        if (page == pageLimit) {
            throw BackendError::badResponse(
                QStringLiteral("The endpoint kept listing routines past %1 pages.").arg(pageLimit));
        }
        const Query query{{QStringLiteral("agent_id"), effectiveAgentID(agentID)},
                          {QStringLiteral("limit"), QStringLiteral("100")},
                          {QStringLiteral("offset"), QString::number(routines.size())}};
        const QByteArray reply = co_await send("GET", routinesPath, query, {}, std::nullopt, cancellation);
        const auto list = decodeBody<NembaList<NembaRoutine>>(reply);
        routines.append(list.data);
        // An empty page ends the listing even if it claims more, because the offset would not move
        // and the same page would be asked for again.
        if (!list.hasMore || list.data.isEmpty())
            co_return routines;
    }
}

QCoro::Task<NembaRoutine> HTTPResponsesTransport::createRoutine(QString agentID, NembaRoutineDraft draft,
                                                                CancellationToken cancellation)
{
    // Must finish before the query is built, since it may be what sets m_nembaAgentID.
    co_await requireRoutineManagement(agentID, cancellation);
    // Arguments built outside the awaited call: GCC 12 mis-compiles braced
    // lists inside co_await expressions.
    const Query query{{QStringLiteral("agent_id"), effectiveAgentID(agentID)}};
    const QByteArray reply = co_await send("POST", routinesPath, query, {}, jsonBody(draft), cancellation);
    co_return decodeBody<NembaRoutine>(reply);
}

QCoro::Task<NembaRoutine> HTTPResponsesTransport::updateRoutine(QString agentID, QString routineID,
                                                                NembaRoutineDraft draft, CancellationToken cancellation)
{
    // The agent id serves only this check; the request names the routine by its path alone.
    co_await requireRoutineManagement(agentID, cancellation);
    const QByteArray reply = co_await send("PATCH", routinesPath + QLatin1Char('/') + pathSegment(routineID), {}, {},
                                      jsonBody(draft), cancellation);
    co_return decodeBody<NembaRoutine>(reply);
}

QCoro::Task<NembaRoutine> HTTPResponsesTransport::setRoutineEnabled(QString agentID, QString routineID, bool enabled,
                                                                    CancellationToken cancellation)
{
    co_await requireRoutineManagement(agentID, cancellation);
    // Only "enabled" is sent, so the caller needs no draft of the routine to switch it on or off.
    const Body body = jsonBody(QJsonObject{{QStringLiteral("enabled"), enabled}});
    const QByteArray reply =
        co_await send("PATCH", routinesPath + QLatin1Char('/') + pathSegment(routineID), {}, {}, body, cancellation);
    co_return decodeBody<NembaRoutine>(reply);
}

QCoro::Task<NembaRoutineRun> HTTPResponsesTransport::runRoutine(QString agentID, QString routineID,
                                                                CancellationToken cancellation)
{
    co_await requireRoutineManagement(agentID, cancellation);
    // A POST without a body; the path alone says which routine to run, and the reply describes the
    // run.
    const QByteArray reply = co_await send("POST", routinesPath + QLatin1Char('/') + pathSegment(routineID) +
                                                  QStringLiteral("/run"),
                                      {}, {}, std::nullopt, cancellation);
    co_return decodeBody<NembaRoutineRun>(reply);
}

QCoro::Task<> HTTPResponsesTransport::deleteRoutine(QString agentID, QString routineID, CancellationToken cancellation)
{
    co_await requireRoutineManagement(agentID, cancellation);
    // The reply body is not read, so any 2xx status counts as deleted and any other fails with
    // HTTPError.
    co_await sendIgnoringBody("DELETE", routinesPath + QLatin1Char('/') + pathSegment(routineID), {},
                              std::move(cancellation));
}

QCoro::Task<QList<NembaRoutineRun>> HTTPResponsesTransport::routineRuns(QString agentID, QString routineID,
                                                                        qint64 limit, CancellationToken cancellation)
{
    // Reading the runs passes the same check as changing a routine, unlike the listing in
    // routines.
    co_await requireRoutineManagement(agentID, cancellation);
    // The limit goes to the endpoint as given. One page is read and hasMore is not followed, so
    // the result is what that single reply holds.
    const Query query{{QStringLiteral("limit"), QString::number(limit)}};
    const QByteArray reply = co_await send(
        "GET", routinesPath + QLatin1Char('/') + pathSegment(routineID) + QStringLiteral("/runs"), query, {},
        std::nullopt, cancellation);
    co_return decodeBody<NembaList<NembaRoutineRun>>(reply).data;
}

} // namespace nemba
