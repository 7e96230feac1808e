/*
 * Creates, renames and deletes an agent's sessions on the gateway, and turns the gateway's cron
 * events into change announcements. Session requests go through call() to the one connection,
 * while the instructions given at creation stay in this object under the gateway's session key.
 * The cron watch is a separate task that holds the back end only weakly; m_cronMutex guards the
 * slot that records it. The model tables must be filled before a session is created, since a model
 * outside them is refused.
 */
#include "OpenClawBackend.h"

#include "BackendError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

#include <QUuid>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcOpenClaw)

std::shared_ptr<OpenClawBackend> OpenClawBackend::create(BackendID id, BackendDescriptor descriptor,
                                                         std::shared_ptr<OpenClawConnection> connection, QString agentID,
                                                         Clock &clock, QStringList mediaFolders)
{
    // The constructor is private, which rules out std::make_shared. The object has to live in a
    // shared_ptr, because the cron watch and the session coroutines call weak_from_this().
    return std::shared_ptr<OpenClawBackend>(new OpenClawBackend(std::move(id), std::move(descriptor), std::move(connection),
                                                                std::move(agentID), clock, std::move(mediaFolders)));
}

std::shared_ptr<OpenClawBackend> OpenClawBackend::create(BackendID id, BackendDescriptor descriptor, const QString &endpoint,
                                                         QString token, QString agentID, OpenClawIdentitySource identity,
                                                         Clock &clock, OpenClawConnection::Options options,
                                                         QStringList mediaFolders)
{
    auto connection = OpenClawConnection::create(endpoint, std::move(token), std::move(identity), clock, std::move(options));
    return create(std::move(id), std::move(descriptor), std::move(connection), std::move(agentID), clock,
                  std::move(mediaFolders));
}

// The connection must not be null. m_mediaFolders asks m_connection, not the moved-from parameter,
// which works because m_connection is declared earlier in the class. The clock is kept by
// reference and must outlive the back end and its cron watch.
OpenClawBackend::OpenClawBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<OpenClawConnection> connection,
                                 QString agentID, Clock &clock, QStringList mediaFolders)
    : m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_agentID(std::move(agentID))
    , m_connection(std::move(connection))
    , m_clock(clock)
    // A gateway on another computer names its own files: none of them is read here.
    , m_mediaFolders(m_connection->isOnThisComputer() ? std::move(mediaFolders) : QStringList())
{
}

// The watch does not keep the back end alive, so it is cancelled here. Its weak pointer has
// expired by now, so a watch resumed by cancel() cannot reach the code that locks m_cronMutex
// again.
OpenClawBackend::~OpenClawBackend()
{
    std::lock_guard lock(m_cronMutex);
    if (m_cronWatch && m_cronWatch->task)
        m_cronWatch->task->cancel();
    m_changes.finish();
}

bool OpenClawBackend::isWatchingCron() const
{
    std::lock_guard lock(m_cronMutex);
    return m_cronWatch.has_value();
}

// Allows one recorded watch at a time: the slot is reserved under the lock, the task is started
// without it, and the handle is stored under the lock again. Holding the mutex across startTask()
// would deadlock if the task ran to its end at once, since watchCron() locks it to clear the slot.
void OpenClawBackend::startCronWatch()
{
    quint64 watchToken = 0;
    {
        std::lock_guard lock(m_cronMutex);
        if (m_cronWatch)
            return;
        watchToken = m_nextCronToken++;
        m_cronWatch = CronWatch{std::nullopt, watchToken};
    }
    std::weak_ptr<OpenClawBackend> weak = weak_from_this();
    TaskHandle<> task = startTask([weak, announce = m_changes, watchToken, clock = &m_clock](CancellationToken token) {
        return watchCron(weak, announce, watchToken, clock, std::move(token));
    });
    std::lock_guard lock(m_cronMutex);
    // The watch may already have ended and cleared its slot. If watch 1 fails at once, nothing
    // matches token 1 any more, and storing its handle would record a dead watch as running.
    if (m_cronWatch && m_cronWatch->token == watchToken)
        m_cronWatch->task = task;
    else
        task.cancel();
}

// Static, so that a running watch holds the back end only for short moments. The outer loop
// connects, the inner loop reads until the stream ends, then the watch waits cronResubscribeDelay
// (5 seconds) and connects again.
QCoro::Task<> OpenClawBackend::watchCron(std::weak_ptr<OpenClawBackend> weak, Channel<BackendChange> announce,
                                         quint64 watchToken, Clock *clock, CancellationToken token)
{
    try {
        while (!token.isCancelled()) {
            OpenClawEvents events;
            BackendID id;
            {
                std::shared_ptr<OpenClawConnection> connection;
                if (auto owner = weak.lock()) {
                    connection = owner->m_connection;
                    id = owner->m_id;
                } else {
                    co_return;
                }
                // Held only while the handshake runs: releasing the back end must close the socket.
                QCoro::Task<> connecting = connection->ensureConnected();
                // The stream is taken now because the local pointer is dropped before the wait.
                events = connection->events();
                connection.reset();
                co_await std::move(connecting);
            }
            for (;;) {
                const std::optional<openclaw::Event> event = co_await events.next(token);
                if (!event)
                    break;
                if (event->event != QStringLiteral("cron"))
                    continue;
                if (weak.expired())
                    co_return;
                announce.send(BackendChange{id});
            }
            co_await sleepFor(*clock, cronResubscribeDelay, token);
        }
    } catch (...) {
        // The watch tells no one: a failed connect or a cancellation ends it.
        setAside(lcOpenClaw(), "Watching the gateway's routines");
    }
    // The token check keeps an ending watch from clearing a slot that a later one has taken. Once
    // the slot is empty, startCronWatch() can start another watch under the next token, for
    // instance 2 after 1.
    if (auto ending = weak.lock()) {
        std::lock_guard lock(ending->m_cronMutex);
        if (ending->m_cronWatch && ending->m_cronWatch->token == watchToken)
            ending->m_cronWatch.reset();
    }
}

QCoro::Task<QJsonValue> OpenClawBackend::call(QString method, QJsonObject params, CancellationToken token)
{
    return m_connection->request(std::move(method), std::move(params), false, {}, std::move(token));
}

QCoro::Task<BackendSession> OpenClawBackend::createSession(QString title, std::optional<QString> instructions,
                                                           CancellationToken token)
{
    return createSessionWithModel(std::move(title), std::move(instructions), std::nullopt, std::move(token));
}

QCoro::Task<BackendSession> OpenClawBackend::createSessionWithKey(QString title, std::optional<QString> instructions, QString,
                                                                  CancellationToken token)
{
    return createSessionWithModel(std::move(title), std::move(instructions), std::nullopt, std::move(token));
}

QCoro::Task<BackendSession> OpenClawBackend::createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                      BackendSessionConfigurationChange configuration, QString,
                                                                      CancellationToken token)
{
    // The gateway takes a session's model at creation only; its effort goes with each run.
    return createSessionWithModel(std::move(title), std::move(instructions), std::move(configuration.model), std::move(token));
}

// A non-blank override wins over the default, and either must be among the available ids. With "a"
// and "b" available and "a" the default, no override gives "a", an override of "b" gives "b", and
// "c" throws. While the set is empty, each call throws.
QString OpenClawBackend::resolveSessionModel(const std::optional<BackendOverrideChange> &model) const
{
    std::optional<QString> candidate = m_availableDefaultModelID;
    if (model && model->value() && !isBlank(*model->value()))
        candidate = model->value();
    if (!candidate || !m_availableModelIDs.contains(*candidate))
        throw BackendError::unsupported(QStringLiteral(
            "OpenClaw did not report this model as available. Configure its provider in OpenClaw, then reconnect."));
    return *candidate;
}

QCoro::Task<BackendSession> OpenClawBackend::createSessionWithModel(QString title, std::optional<QString> instructions,
                                                                    std::optional<BackendOverrideChange> model,
                                                                    CancellationToken token)
{
    if (model && model->kind() == BackendOverrideChange::Kind::inherit)
        throw BackendError::unsupported(QStringLiteral("OpenClaw does not reset a session model."));
    const QString modelID = resolveSessionModel(model);
    QJsonObject params{{QStringLiteral("agentId"), m_agentID}, {QStringLiteral("label"), title}};
    // A blank override never gets here, as resolveSessionModel() passes over it. Only a blank
    // default listed among the available ids does, and then the field is left out.
    if (!isBlank(modelID))
        params.insert(QStringLiteral("model"), modelID);
    std::weak_ptr<OpenClawBackend> weak = weak_from_this();
    const QJsonValue reply = co_await call(QStringLiteral("sessions.create"), params, token);
    const QJsonValue key = reply.toObject().value(QStringLiteral("key"));
    if (!key.isString())
        throw BackendError::badResponse(QStringLiteral("OpenClaw created a session without a key."));
    // The back end may have been released during the request, so it is locked again before its
    // members are touched.
    auto self = weak.lock();
    if (!self)
        throw CancellationError();
    // The instructions were not part of the request; they are only remembered here. The removal
    // keeps a key seen before from holding on to older instructions.
    if (instructions && !isBlank(*instructions))
        m_sessionInstructions.insert(key.toString(), *instructions);
    else
        m_sessionInstructions.remove(key.toString());
    BackendSession session;
    session.id = key.toString();
    session.title = title;
    session.origin = BackendSessionOrigin::interactive;
    session.configuration.model = model ? BackendConfiguredValue::overridden(modelID) : BackendConfiguredValue::known(modelID);
    co_return session;
}

// Needs no weak pointer, as no member is touched after the wait.
QCoro::Task<> OpenClawBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    const QJsonObject params{{QStringLiteral("key"), sessionID}, {QStringLiteral("agentId"), m_agentID}, {QStringLiteral("label"), title}};
    (void)co_await call(QStringLiteral("sessions.patch"), params, token);
}

// The delete request sets archivedOnly, so the session is archived first. If the delete then
// fails, the session stays archived and its instructions stay remembered.
QCoro::Task<> OpenClawBackend::deleteSession(QString sessionID, CancellationToken token)
{
    std::weak_ptr<OpenClawBackend> weak = weak_from_this();
    const QString agentID = m_agentID;
    const QJsonObject archive{{QStringLiteral("key"), sessionID}, {QStringLiteral("agentId"), agentID}, {QStringLiteral("archived"), true}};
    (void)co_await call(QStringLiteral("sessions.patch"), archive, token);
    // Holding self through the second request keeps m_sessionInstructions valid for the removal at
    // the end.
    auto self = weak.lock();
    if (!self)
        throw CancellationError();
    const QJsonObject remove{{QStringLiteral("key"), sessionID},
                             {QStringLiteral("agentId"), agentID},
                             {QStringLiteral("deleteTranscript"), true},
                             {QStringLiteral("archivedOnly"), true}};
    (void)co_await call(QStringLiteral("sessions.delete"), remove, token);
    m_sessionInstructions.remove(sessionID);
}

} // namespace nemba
