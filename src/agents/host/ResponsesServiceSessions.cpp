/*
 * Serves session, capability and routine calls by getting the agent's back end from backendFor,
 * passing the request on and converting the records it returns. Session titles seen on the way are
 * kept in m_sessionTitles under session and agent, refreshed by listing, creating and renaming,
 * and removed after a deletion. Creating a session is idempotent: a repeated key gets the
 * remembered session or joins the creation still running, and only otherwise is a new one started.
 */
#include "NembaResponsesService.h"

#include "records/NembaCommand.h"
#include "records/NembaEndpoint.h"
#include "records/NembaModel.h"

#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcHostResponses, "gateway.responses")

const QString untitledSession = QStringLiteral("New chat");

// The service streams, resumes and replaces output and takes files and
// session settings; approvals travel as interactions, not as this feature.
QMap<QString, bool> features(const BackendCapabilities &capabilities)
{
    // Only the two routine entries depend on the back end; the rest are the same for every agent.
    return {
        {QStringLiteral("sessions"), true},
        {QStringLiteral("files"), true},
        {QStringLiteral("routines"), capabilities.routines},
        {QStringLiteral("routine_management"), capabilities.routineManagement},
        {QStringLiteral("cancellation"), true},
        {QStringLiteral("stream_resume"), true},
        {QStringLiteral("output_replacement"), true},
        {QStringLiteral("approvals"), false},
        {QStringLiteral("session_configuration"), true},
    };
}

// The shared-file store's own limits: 100 MiB a file, kept 7 days, 2 GiB in all.
QMap<QString, JSONValue> limits()
{
    // 100 * 1024 * 1024 is 104857600, 7 * 86400 is 604800 and 2 * 1024^3 is 2147483648, one more
    // than a 32-bit int can hold. The numbers are written out here and not read from the store, so
    // a changed store limit has to be changed here as well.
    return {
        {QStringLiteral("file_bytes"), JSONValue::number(104857600)},
        {QStringLiteral("file_ttl_seconds"), JSONValue::number(604800)},
        {QStringLiteral("file_cache_bytes"), JSONValue::number(2147483648.0)},
    };
}

// {routine_id} is sent as it stands, for the client to replace with a real ID. The table only
// describes the routes, so a changed route must be changed here too.
QMap<QString, NembaEndpoint> endpoints()
{
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    const QString routine = QStringLiteral("/v1/nemba/routines/{routine_id}");
    return {
        {QStringLiteral("responses"), {post, QStringLiteral("/v1/responses")}},
        {QStringLiteral("sessions"), {get, QStringLiteral("/v1/nemba/sessions")}},
        {QStringLiteral("files"), {post, QStringLiteral("/v1/nemba/files")}},
        {QStringLiteral("routines"), {get, QStringLiteral("/v1/nemba/routines")}},
        {QStringLiteral("create_routine"), {post, QStringLiteral("/v1/nemba/routines")}},
        {QStringLiteral("update_routine"), {QStringLiteral("PATCH"), routine}},
        {QStringLiteral("delete_routine"), {QStringLiteral("DELETE"), routine}},
        {QStringLiteral("run_routine"), {post, routine + QStringLiteral("/run")}},
        {QStringLiteral("routine_runs"), {get, routine + QStringLiteral("/runs")}},
    };
}

// The values are matched to NembaModel's fields by position, so reordering those fields means
// reordering this list and the stand-alone entry built in capabilities.
NembaModel nembaModel(const BackendModel &model)
{
    return {model.id(),
            model.name(),
            model.providerID(),
            model.providerName(),
            model.isAvailable(),
            model.reasoningEfforts(),
            model.reasoningEffortsAreExact()};
}

// Blank means nothing but white space and line breaks; a real title is kept as typed.
QString sessionTitle(const std::optional<QString> &requested)
{
    // Trimming serves the test only: "  Plan " is returned with its spaces, while "  \n" or no
    // title at all gives "New chat".
    if (requested && !requested->trimmed().isEmpty())
        return *requested;
    return untitledSession;
}

} // namespace

// An origin passed by the caller wins over the one the back end recorded; with neither, the field
// keeps its default.
NembaSession NembaResponsesService::nembaSession(const BackendSession &session, const QString &agentID,
                                                 const std::optional<QString> &origin)
{
    NembaSession converted;
    converted.id = session.id;
    converted.agentID = agentID;
    converted.title = session.title;
    if (origin)
        converted.origin = origin;
    else if (session.origin)
        converted.origin = rawValue(*session.origin);
    converted.updatedAt = session.updatedAt;
    // Anything but true leaves the status at its default, so a session is not reported as
    // completed without a clear statement from the back end.
    if (session.isFinished == true)
        converted.status = QStringLiteral("completed");
    // Unknown has no value; inherited gives its effective model when it has one.
    converted.lastModel = session.configuration.model.value();
    converted.configuration = session.configuration;
    converted.parentSessionID = session.parentID;
    converted.routineID = session.routineID;
    converted.messageCount = session.messageCount;
    return converted;
}

// Combines what the back end reports with the fixed tables above.
QCoro::Task<NembaCapabilities> NembaResponsesService::capabilities(QString agentID)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<BackendCapabilities> asking = backend->capabilities();
    const BackendCapabilities reported = co_await std::move(asking);

    NembaCapabilities document;
    document.object = QStringLiteral("nemba:capabilities");
    document.agentID = agentID;
    document.defaultModelID = reported.defaultModelID;
    // If this adds nothing, the fallback entry uses the reported model string as both ID and name,
    // marks it available and gives no provider and no reasoning efforts.
    for (const BackendModel &model : reported.models)
        document.models.append(nembaModel(model));
    // A back end without a model list still names the model it runs.
    if (document.models.isEmpty())
        document.models.append(NembaModel{reported.model, reported.model, std::nullopt, std::nullopt, true, {}, false});
    QList<NembaCommand> commands;
    for (const BackendCommand &command : reported.commands)
        commands.append(NembaCommand::fromBackend(command));
    document.commands = commands;
    document.features = features(reported);
    document.limits = limits();
    document.endpoints = endpoints();
    document.sessionConfiguration = reported.sessionConfiguration;
    co_return document;
}

// "interactive" and "routine" select the back end's filtered listing. No origin, or any other
// word, gives the full list rather than an error.
QCoro::Task<QList<NembaSession>> NembaResponsesService::listSessions(QString agentID, std::optional<QString> origin)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    std::optional<BackendSessionOrigin> wanted;
    if (origin == QLatin1String("interactive"))
        wanted = BackendSessionOrigin::interactive;
    else if (origin == QLatin1String("routine"))
        wanted = BackendSessionOrigin::routine;
    QCoro::Task<QList<BackendSession>> listing
        = wanted ? backend->listSessionsOfOrigin(*wanted) : backend->listSessions();
    const QList<BackendSession> sessions = co_await std::move(listing);

    QList<NembaSession> converted;
    converted.reserve(sessions.size());
    for (const BackendSession &session : sessions) {
        // Overwrites the title kept so far, so a rename made elsewhere is picked up by the next
        // listing. Titles of sessions that are not in the list are left in place.
        m_sessionTitles.insert(ChatIdentity{session.id, agentID}, session.title);
        converted.append(nembaSession(session, agentID));
    }
    co_return converted;
}

// The order of the lookups is finished creations, running ones, then a new one. The title is not
// part of the key, so a repeat with the same key but another title still gets the first session.
QCoro::Task<NembaSession> NembaResponsesService::createSession(NembaSessionCreate request, QString idempotencyKey,
                                                               QString ownerID)
{
    const SessionRequestKey key{ownerID, request.agentID, idempotencyKey};
    // The remembered copy is the session as it was created; updateSession does not change it.
    if (const auto created = m_sessionCreates.constFind(key); created != m_sessionCreates.constEnd())
        co_return *created;
    if (const std::shared_ptr<SessionFlight> running = m_sessionCreateTasks.value(key))
        co_return co_await running->result();

    // The task holds copies of the request and the key, and the service only through a QPointer,
    // so it does not rely on this caller's arguments.
    const auto flight = std::make_shared<SessionFlight>(
        startTask([service = QPointer(this), request, idempotencyKey](CancellationToken) -> QCoro::Task<NembaSession> {
            if (!service)
                throw CancellationError();
            co_return co_await service->makeSession(request, idempotencyKey);
        }));
    // Entered before the first co_await, so a second call with the same key finds the flight and
    // joins it.
    m_sessionCreateTasks.insert(key, flight);
    std::optional<NembaSession> session;
    std::exception_ptr failure;
    // The exception is kept until the flight has been removed. A failure is not remembered, so a
    // later call with the same key tries again.
    try {
        session = co_await flight->result();
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the caller that started the creation files its outcome; joiners write nothing.
    if (m_sessionCreateTasks.value(key) == flight)
        m_sessionCreateTasks.remove(key);
    if (failure)
        std::rethrow_exception(failure);
    // Reached only on success, when session is known to hold a value. There is no wait between
    // removing the flight and this call, so on one thread a repeat finds either the flight or the
    // finished session.
    rememberSession(key, *session);
    co_return *session;
}

// The idempotency key also goes to the back end, and the origin from the request takes precedence
// over the one the back end reports.
QCoro::Task<NembaSession> NembaResponsesService::makeSession(NembaSessionCreate request, QString idempotencyKey)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(request.agentID);
    QCoro::Task<BackendSession> creating
        = backend->createSessionWithKey(sessionTitle(request.title), std::nullopt, idempotencyKey);
    const BackendSession created = co_await std::move(creating);
    co_return nembaSession(created, request.agentID, request.origin);
}

// Keeps the newest creations, up to sessionCreationsKept, and forgets the oldest first. A key that
// has been pushed out no longer finds its session here, so using it again starts a new creation.
// Its title stays in m_sessionTitles.
void NembaResponsesService::rememberSession(const SessionRequestKey &key, const NembaSession &session)
{
    m_sessionCreates.insert(key, session);
    m_sessionTitles.insert(ChatIdentity{session.id, key.agentID}, session.title);
    // The order list and m_sessionCreates must hold the same keys. createSession returns early for
    // a remembered key, so a key is not appended again while it is still kept.
    m_sessionCreateOrder.append(key);
    while (m_sessionCreateOrder.size() > sessionCreationsKept)
        m_sessionCreates.remove(m_sessionCreateOrder.takeFirst());
}

// renameSession returns no session, so the list is read again to find it. The title stored and
// returned is therefore the one the back end now reports, which need not equal the one requested.
QCoro::Task<NembaSession> NembaResponsesService::updateSession(QString agentID, QString sessionID, QString title)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<> renaming = backend->renameSession(sessionID, title);
    co_await std::move(renaming);
    QCoro::Task<QList<BackendSession>> listing = backend->listSessions();
    const QList<BackendSession> sessions = co_await std::move(listing);
    for (const BackendSession &session : sessions) {
        if (session.id != sessionID)
            continue;
        m_sessionTitles.insert(ChatIdentity{sessionID, agentID}, session.title);
        co_return nembaSession(session, agentID);
    }
    // Reached when the rename went through without an exception but the session is not in the list
    // read afterwards.
    throw ResponsesTransportError(QStringLiteral("nemba:session_not_found"),
                                  QStringLiteral("The session no longer exists."));
}

// ownerID serves the log entry only and is not passed to the back end.
QCoro::Task<> NembaResponsesService::deleteSession(QString agentID, QString sessionID, QString ownerID)
{
    // Logged first, so a deletion is on record whatever the agent then does.
    logInfo(QStringLiteral("deleting session %1 for agent %2 requested by %3").arg(sessionID, agentID, ownerID),
            lcHostResponses());
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<> deleting = backend->deleteSession(sessionID);
    co_await std::move(deleting);
    // Comes after the back end has finished, so a deletion that throws leaves the title in place.
    m_sessionTitles.remove(ChatIdentity{sessionID, agentID});
}

QCoro::Task<QList<NembaRoutine>> NembaResponsesService::routines(QString agentID)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<QList<BackendRoutine>> listing = backend->routines();
    const QList<BackendRoutine> listed = co_await std::move(listing);
    QList<NembaRoutine> converted;
    converted.reserve(listed.size());
    for (const BackendRoutine &routine : listed)
        converted.append(NembaRoutine::fromBackend(routine));
    co_return converted;
}

// The result is built from the record the back end returns, not from the draft, so it shows
// whatever the back end filled in or changed.
QCoro::Task<NembaRoutine> NembaResponsesService::createRoutine(QString agentID, NembaRoutineDraft draft)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<BackendRoutine> creating = backend->createRoutine(draft.backendDraft());
    const BackendRoutine created = co_await std::move(creating);
    co_return NembaRoutine::fromBackend(created);
}

// As in deleteSession, the log entry is written before the back end is asked, so a failed attempt
// is logged as well, and ownerID appears only there.
QCoro::Task<> NembaResponsesService::deleteRoutine(QString agentID, QString routineID, QString ownerID)
{
    logInfo(QStringLiteral("deleting routine %1 for agent %2 requested by %3").arg(routineID, agentID, ownerID),
            lcHostResponses());
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<> deleting = backend->deleteRoutine(routineID);
    co_await std::move(deleting);
}

// The limit is handed on unchanged and the list is not shortened here, so the number of runs is
// whatever the back end returned, in its order.
QCoro::Task<QList<NembaRoutineRun>> NembaResponsesService::routineRuns(QString agentID, QString routineID,
                                                                       qint64 limit)
{
    const std::shared_ptr<AgentBackend> backend = co_await backendFor(agentID);
    QCoro::Task<QList<BackendRoutineRun>> listing = backend->routineRuns(routineID, limit);
    const QList<BackendRoutineRun> runs = co_await std::move(listing);
    QList<NembaRoutineRun> converted;
    converted.reserve(runs.size());
    for (const BackendRoutineRun &run : runs)
        converted.append(NembaRoutineRun::fromBackend(run));
    co_return converted;
}

} // namespace nemba
