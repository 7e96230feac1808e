/*
 * Runs chat sessions over one Hermes connection. A session's durable ID is resumed into a live
 * handle, and a turn reserves that handle with its sink. A single pump reads the connection's
 * events and routes them to the sink of the turn they belong to. The turn's flags (prompting,
 * submitted, interrupted, settled) decide who frees the reservation: finishTurn for a turn that
 * ran its course, the event router for one interrupted before it settled. When the events end, all
 * turns are closed and the handles forgotten.
 */
#include "HermesTUIBackend.h"

#include "BackendError.h"
#include "HermesMediaFolders.h"
#include "HermesTUIConnectionError.h"
#include "HermesTUIParams.h"
#include "HermesTUIPayload.h"

#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"
#include "services/LocalAgentFile.h"

#include <QJsonDocument>
#include <QMetaObject>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcHermesTUI, "hermes-tui")

using namespace HermesTUIParams;

HermesTUIBackend::HermesTUIBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<HermesTUIConnection> connection,
                                   QStringList mediaFolders, CronJobOriginStore &origins, std::function<QDateTime()> now,
                                   Reconnect reconnect, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_connection(std::move(connection))
    , m_reconnect(std::move(reconnect))
    , m_mediaFolders(std::move(mediaFolders))
    , m_now(std::move(now))
    , m_origins(origins)
{
}

// Cancelling the lifetime token ends interrupt requests still in flight. Finishing each sink's
// events and the change channel lets their readers stop instead of waiting on a back end that is
// gone.
HermesTUIBackend::~HermesTUIBackend()
{
    m_lifetime.cancel();
    if (m_pump)
        m_pump->cancel();
    for (auto it = m_turns.begin(); it != m_turns.end(); ++it)
        it->sink->events().finish();
    m_changes.finish();
}

// The fresh UUID in the ID keeps two checks running at once from being taken for the same back
// end.
std::shared_ptr<HermesTUIBackend> HermesTUIBackend::makeSetupCheck(std::shared_ptr<HermesTUIConnection> connection,
                                                                   Reconnect reconnect)
{
    BackendDescriptor descriptor{BackendKind::hermes(), QStringLiteral("Hermes"), QString()};
    return std::make_shared<HermesTUIBackend>(
        BackendID{QStringLiteral("hermes-tui-check.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        descriptor, std::move(connection), QStringList(), CronJobOriginStore::shared(), &QDateTime::currentDateTimeUtc,
        std::move(reconnect));
}

// MARK: - Requests

QCoro::Task<QJsonObject> HermesTUIBackend::request(QString method, QJsonObject params, CancellationToken token)
{
    // Failures of callRaw leave through hermesBackendError. Cancellation has no case of its own
    // there and comes out as it went in, which interruptSession relies on to tell it from a real
    // failure.
    std::exception_ptr error;
    try {
        co_return co_await callRaw(std::move(method), std::move(params), std::move(token));
    } catch (...) {
        error = std::current_exception();
    }
    std::rethrow_exception(hermesBackendError(error));
}

// Rethrows the error to sort it by type and returns its replacement rather than throwing it. Types
// without a case, cancellation among them, come back unchanged.
std::exception_ptr HermesTUIBackend::hermesBackendError(std::exception_ptr error)
{
    const auto unreachable = [](QString sentence) { return std::make_exception_ptr(BackendError::unreachable(std::move(sentence))); };
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &) {
        // Already in final form, so an error that passes through here twice keeps its first
        // sentence.
        return error;
    } catch (const HermesTUIFailure &failure) {
        // The server's own message wins; a blank one with code 12 becomes "Hermes refused the
        // request (code 12)."
        if (!isBlank(failure.message))
            return std::make_exception_ptr(BackendError::server(failure.message));
        return std::make_exception_ptr(
            BackendError::server(QStringLiteral("Hermes refused the request (code %1).").arg(failure.code)));
    } catch (const HermesTUIConnectionError &connectionError) {
        if (connectionError.kind() == HermesTUIConnectionError::Kind::timedOut)
            return unreachable(QStringLiteral("Hermes did not answer %1.").arg(connectionError.method()));
        return unreachable(QStringLiteral("The connection to Hermes ended."));
    } catch (const HermesTUIFramingError &) {
        return std::make_exception_ptr(BackendError::badResponse(QStringLiteral("Hermes sent an unreadable reply.")));
    } catch (const BackendSpawnError &spawnError) {
        switch (spawnError.kind()) {
        case BackendSpawnError::Kind::environmentDirectoryMissing:
            if (spawnError.path().isEmpty())
                return unreachable(QStringLiteral("The bot's launch names no Hermes home."));
            return unreachable(QStringLiteral("There is no Hermes home at %1.").arg(spawnError.path()));
        case BackendSpawnError::Kind::launchFailed:
            return unreachable(QStringLiteral("Hermes could not be started: ") + spawnError.message());
        case BackendSpawnError::Kind::exited:
            // Error output, when there is some, follows on its own line after the exit code, since
            // it usually holds the actual cause.
            if (isBlank(spawnError.stderr()))
                return unreachable(QStringLiteral("Hermes exited (code %1) before serving.").arg(spawnError.code()));
            return unreachable(QStringLiteral("Hermes exited (code %1).\n").arg(spawnError.code()) + spawnError.stderr());
        case BackendSpawnError::Kind::closed:
            return unreachable(QStringLiteral("The connection to Hermes ended."));
        }
    } catch (...) {
    }
    return error;
}

// MARK: - Handles

QCoro::Task<QString> HermesTUIBackend::liveHandle(QString durable, CancellationToken token)
{
    // A cached handle saves the round trip. Entries go when Hermes reclaims the session or the
    // pump ends, and the next call then resumes it.
    if (const auto it = m_handles.constFind(durable); it != m_handles.constEnd())
        co_return *it;
    auto [handle, reply] = co_await resumeSession(durable, std::move(token));
    co_return handle;
}

QCoro::Task<std::pair<QString, QJsonObject>> HermesTUIBackend::resumeSession(QString durable, CancellationToken token)
{
    const QJsonObject params = SessionParams{durable}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("session.resume"), params, std::move(token));
    const auto handle = hermesString(reply, "session_id");
    if (!handle)
        throw BackendError::badResponse(QStringLiteral("Hermes resumed a session without a handle."));
    // A resume that raced with another keeps the handle a running turn is on.
    const auto known = m_handles.constFind(durable);
    // Example: the session is known as h1 with a turn running, and the resume answers h2. Storing
    // h2 would send later calls to a handle under which that turn is not registered, so h1 is kept
    // and returned with the new reply.
    if (known != m_handles.constEnd() && *known != *handle && m_turns.contains(*known)) {
        logDebug(QStringLiteral("Hermes resumed %1 under a new handle while a turn is running").arg(durable), lcHermesTUI());
        co_return std::pair{*known, reply};
    }
    m_handles.insert(durable, *handle);
    co_return std::pair{*handle, reply};
}

// MARK: - Serialising mutations

QCoro::Task<> HermesTUIBackend::enterSerialized(CancellationToken token)
{
    // A loop, because another caller can take the lock between the wake-up and the moment this one
    // resumes; it then queues again at the back. Cancellation is not noticed while queued, only
    // once the lock is free.
    while (m_mutating) {
        AsyncResult<void> waiter;
        m_mutationWaiters.push_back(waiter);
        co_await waiter;
    }
    if (token.isCancelled()) {
        // This caller's turn came and it no longer wants it: the next one goes.
        if (!m_mutationWaiters.empty()) {
            // One wake-up is handed out per release. Dropping it here would leave the remaining
            // waiters asleep although nobody holds the lock.
            const AsyncResult<void> next = m_mutationWaiters.front();
            m_mutationWaiters.pop_front();
            next.resolve();
        }
        throw CancellationError();
    }
    // No await lies between the loop's last check and this line, so two callers on the same thread
    // cannot both get in.
    m_mutating = true;
}

// Must follow every enterSerialized that returned normally, or later mutations wait forever; one
// that threw does not hold the lock. The flag is cleared before the oldest waiter is woken so that
// it finds the lock free.
void HermesTUIBackend::leaveSerialized()
{
    m_mutating = false;
    if (!m_mutationWaiters.empty()) {
        const AsyncResult<void> next = m_mutationWaiters.front();
        m_mutationWaiters.pop_front();
        next.resolve();
    }
}

// MARK: - Turn reservations

void HermesTUIBackend::later(std::function<void(HermesTUIBackend &)> work)
{
    QPointer<HermesTUIBackend> weak(this);
    // Queued even when called on the object's own thread, so the work runs from the event loop and
    // not inside the caller's stack.
    QMetaObject::invokeMethod(
        this,
        [weak, work = std::move(work)] {
            if (weak)
                work(*weak);
        },
        Qt::QueuedConnection);
}

// Holds at most one turn per handle and waits while another has it. A release wakes all waiters at
// once, so each checks again: the first to resume takes the handle and the others queue anew.
QCoro::Task<> HermesTUIBackend::reserveTurn(QString handle, QString durable, std::shared_ptr<HermesTUITurnSink> sink,
                                            CancellationToken token)
{
    while (m_turns.contains(handle)) {
        token.throwIfCancelled();
        const QUuid id = QUuid::createUuid();
        AsyncResult<void> released;
        m_turnReleaseWaiters[handle].append(TurnReleaseWaiter{id, released});
        QPointer<HermesTUIBackend> weak(this);
        // The cancel callback only posts the removal, so the waiter list is not changed from
        // within the cancelling call. The removal resolves `released`, and the check after the
        // await then throws.
        const CancellationRegistration registration = token.onCancel([weak, handle, id] {
            if (weak)
                weak->later([handle, id](HermesTUIBackend &backend) { backend.cancelReleaseWait(handle, id); });
        });
        co_await released;
        token.throwIfCancelled();
    }
    // Checked after the wait, so a caller woken by the end of a turn cannot start another one on a
    // session being deleted.
    if (m_deletingHandles.contains(handle))
        throw CancellationError();
    Turn turn;
    turn.durable = durable;
    turn.sink = std::move(sink);
    m_turns.insert(handle, std::move(turn));
}

// Comparing the sink as well as the handle keeps a late call from an earlier turn from acting on
// the turn that now holds the same handle. The pointer leads into m_turns and must not be used
// after the map has changed.
HermesTUIBackend::Turn *HermesTUIBackend::turnHeldBy(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    const auto it = m_turns.find(currentHandle(handle));
    if (it == m_turns.end() || it->sink != sink)
        return nullptr;
    return &*it;
}

void HermesTUIBackend::releaseTurn(const QString &rawHandle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    if (!turnHeldBy(rawHandle, sink))
        return;
    const QString handle = currentHandle(rawHandle);
    // The turn goes before the waiters are resolved, so a resumed reserveTurn finds the handle
    // free. Their list is taken out of the map first, since a resumed waiter may add itself again.
    m_turns.remove(handle);
    m_handleAliases.removeIf([&handle](QHash<QString, QString>::iterator alias) { return alias.value() == handle; });
    const QList<TurnReleaseWaiter> waiters = m_turnReleaseWaiters.take(handle);
    for (const TurnReleaseWaiter &waiter : waiters)
        waiter.continuation.resolve();
}

// Finds nothing, and does nothing, when the turn was released before this queued call ran.
void HermesTUIBackend::cancelReleaseWait(const QString &handle, const QUuid &id)
{
    const auto it = m_turnReleaseWaiters.find(currentHandle(handle));
    if (it == m_turnReleaseWaiters.end())
        return;
    for (qsizetype i = 0; i < it->size(); ++i) {
        if (it->at(i).id != id)
            continue;
        const TurnReleaseWaiter waiter = it->takeAt(i);
        // The list is tidied before the waiter is resolved, because resuming it may change the
        // map; the iterator is not touched afterwards.
        if (it->isEmpty())
            m_turnReleaseWaiters.erase(it);
        waiter.continuation.resolve();
        return;
    }
}

// From here on an "error" event counts as the turn's own; before it, route shows the error as a
// notice and the turn goes on.
void HermesTUIBackend::markPrompting(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    if (Turn *turn = turnHeldBy(handle, sink))
        turn->prompting = true;
}

void HermesTUIBackend::markSubmitted(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    Turn *turn = turnHeldBy(handle, sink);
    if (!turn)
        return;
    turn->submitted = true;
    // A deletion that came before the submission could only leave its mark, as there was nothing
    // to interrupt yet. It is carried out here.
    if (turn->deleteRequested)
        interruptTurn(handle, sink);
}

// Gives up a turn according to how far it got. Before submission Hermes has nothing to stop and
// the handle is freed at once; afterwards the turn has to be interrupted and settle first. A turn
// whose dispatch is owned elsewhere is left alone.
void HermesTUIBackend::abandonTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    Turn *turn = turnHeldBy(handle, sink);
    if (!turn || turn->dispatchOwned)
        return;
    if (turn->submitted) {
        interruptTurn(handle, sink);
        return;
    }
    sink->events().finish();
    releaseTurn(handle, sink);
}

void HermesTUIBackend::interruptTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    Turn *turn = turnHeldBy(handle, sink);
    if (!turn)
        return;
    // Hermes is already done with this turn, so there is no request to send and no later event to
    // wait for.
    if (turn->settled) {
        releaseTurn(handle, sink);
        return;
    }
    if (turn->interrupted)
        return;
    // Set before the request goes out, so a second call sends no second interrupt. The reader is
    // let go now, but the handle stays reserved until route sees the turn finish; otherwise a new
    // turn could receive the old one's remaining events.
    turn->interrupted = true;
    sink->events().finish();
    // The gateway waits on nothing of a turn that is being stopped.
    m_connection->declineRequests(currentHandle(handle));
    QPointer<HermesTUIBackend> weak(this);
    (void)startTask([weak, handle = currentHandle(handle)](CancellationToken) -> QCoro::Task<> {
        if (weak)
            co_await weak->interruptSession(handle);
    });
}

void HermesTUIBackend::finishTurn(const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink, const QString &durable)
{
    // An interrupted turn that has not settled keeps its reservation, and route releases it later.
    // In the other cases, unless dispatch is owned, the caller is the last user and the handle is
    // freed here.
    if (Turn *turn = turnHeldBy(handle, sink); turn && !turn->dispatchOwned && (turn->settled || !turn->interrupted))
        releaseTurn(handle, sink);
    // Pending entries are keyed by the durable session ID and are dropped even when the turn
    // itself stays reserved.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.key().sessionID == durable)
            it = m_pending.erase(it);
        else
            ++it;
    }
}

QCoro::Task<> HermesTUIBackend::interruptSession(QString handle)
{
    // The interrupt runs detached and the back end can be freed while it waits
    // (the child died, the agent was removed): nothing of `this` is read after
    // the await, so the token is our own copy.
    const CancellationToken lifetime = m_lifetime;
    try {
        const QJsonObject params = SessionParams{handle}.toJson();
        (void)co_await request(QStringLiteral("session.interrupt"), params, lifetime);
    } catch (...) {
        // Cancellation through the back end's own lifetime is a normal shutdown and stays quiet.
        // Other failures are logged and the turn is not released, since Hermes may still be
        // working on it.
        if (isCancellation(std::current_exception()) && lifetime.isCancelled())
            co_return;
        logError(QStringLiteral("Hermes turn interrupt failed; the chat remains reserved until settlement"), lcHermesTUI());
    }
}

// Returns once no turn holds the handle or the turn that did has been released. A turn not yet
// submitted is only marked, and markSubmitted interrupts it when it gets that far.
QCoro::Task<> HermesTUIBackend::quiesceForDeletion(QString rawHandle)
{
    const QString handle = currentHandle(rawHandle);
    const auto it = m_turns.find(handle);
    if (it == m_turns.end())
        co_return;
    it->deleteRequested = true;
    if (it->submitted) {
        const std::shared_ptr<HermesTUITurnSink> sink = it->sink;
        interruptTurn(handle, sink);
    }
    // interruptTurn frees a settled turn immediately. Without this check the waiter below would be
    // added after the release that should wake it, and `it` may no longer be valid either.
    if (!m_turns.contains(handle))
        co_return;
    AsyncResult<void> released;
    m_turnReleaseWaiters[handle].append(TurnReleaseWaiter{QUuid::createUuid(), released});
    co_await released;
}

// MARK: - The event pump

void HermesTUIBackend::startPump()
{
    // One pump per connection: two would each take part of the events, and a turn would miss some
    // of its own.
    if (m_pump)
        return;
    QPointer<HermesTUIBackend> weak(this);
    const Channel<HermesTUIEvent> events = m_connection->events();
    m_pump = startTask([weak, events](CancellationToken token) { return pumpEvents(weak, events, std::move(token)); });
    // Events that had already ended end the pump before it was stored.
    if (m_pump->isFinished())
        m_pump.reset();
}

// Static in effect: it holds a weak pointer and its own channel, so waiting for an event neither
// keeps the back end alive nor reads from it after it is freed.
QCoro::Task<> HermesTUIBackend::pumpEvents(QPointer<HermesTUIBackend> weak, Channel<HermesTUIEvent> events,
                                           CancellationToken token)
{
    for (;;) {
        std::optional<HermesTUIEvent> event;
        try {
            event = co_await events.next(token);
        } catch (...) {
            // The destructor cancels the pump and has its own clean-up, so pumpEnded is skipped.
            // Any other error leaves `event` empty and is treated like the end of the channel.
            if (token.isCancelled())
                co_return;
        }
        if (!event)
            break;
        if (weak)
            weak->route(*event);
    }
    if (weak)
        weak->pumpEnded();
}

// The order of the tests matters: events for all clients come first, then those without a session,
// then errors outside a prompt, and only what is left reaches a turn.
void HermesTUIBackend::route(const HermesTUIEvent &event)
{
    // Sent to every client, the session named in its payload.
    if (event.type == QLatin1String("session.reclaimed")) {
        forgetReclaimed(event);
        return;
    }
    if (event.sessionID.isEmpty()) {
        if (event.type == QLatin1String("cron.changed") || event.type == QLatin1String("sessions.changed"))
            m_changes.send(BackendChange{m_id});
        return;
    }
    const auto it = m_turns.find(event.sessionID);
    // A session's failure outside a turn (a model switch, a resume) is the
    // session's error: shown by its turn, which goes on.
    if (event.type == QLatin1String("error") && (it == m_turns.end() || !it->prompting)) {
        const QString message = hermesNonBlankString(hermesPayloadObject(event.payload), "message")
                                    .value_or(QStringLiteral("Hermes reported an error."));
        logWarning(QStringLiteral("Hermes reported an error outside a turn: ") + message, lcHermesTUI());
        // Three outcomes: a reserved turn gets a notice, a known session without a turn keeps the
        // message under its durable ID, and an unknown handle leaves just the log line.
        if (it != m_turns.end()) {
            it->sink->events().send(HermesTUITurnSink::notice(QStringLiteral("error"), message));
        } else if (const QString durable = m_handles.key(event.sessionID); !durable.isEmpty()) {
            m_sessionErrors.insert(durable, message);
        }
        return;
    }
    if (it == m_turns.end())
        return;
    if (event.isRequest() && it->interrupted) {
        // Asked while the turn is being stopped: nobody will see the card.
        m_connection->declineRequests(event.sessionID);
        return;
    }
    // Observed before the event is sent, and the result kept, so the last event still reaches the
    // sink before the turn is marked settled.
    const HermesTUIBackgroundTurn::Observation progress = it->background.observe(event);
    recordCronOrigin(event, *it);
    it->sink->events().send(event);
    if (progress != HermesTUIBackgroundTurn::Observation::finished)
        return;
    it->settled = true;
    // A turn that finished undisturbed stays reserved until finishTurn. An interrupted one has
    // lost its reader, so it is released here.
    if (it->interrupted) {
        // A copy, because releaseTurn removes the turn that owns `it->sink` while still using its
        // sink argument.
        const std::shared_ptr<HermesTUITurnSink> sink = it->sink;
        releaseTurn(event.sessionID, sink);
    }
}

// Drops only the mapping from durable ID to handle; a turn registered under the handle stays. The
// payload's "session_id" comes before the event's own, and with neither there is nothing to
// forget.
void HermesTUIBackend::forgetReclaimed(const HermesTUIEvent &event)
{
    const QJsonObject payload = hermesPayloadObject(event.payload);
    const QString handle = hermesString(payload, "session_id").value_or(event.sessionID);
    if (handle.isEmpty())
        return;
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it.value() == handle) {
            logInfo(QStringLiteral("Hermes took back session %1 (%2); the next send resumes it")
                        .arg(it.key(), hermesString(payload, "reason").value_or(QString())),
                    lcHermesTUI());
            it = m_handles.erase(it);
        } else {
            ++it;
        }
    }
}

// Remembers which chat created a cron job. It takes a completed "cronjob" tool call whose args say
// "create" and whose result holds a non-blank "job_id"; other actions and results without an ID
// are passed over.
void HermesTUIBackend::recordCronOrigin(const HermesTUIEvent &event, const Turn &turn)
{
    if (event.type != QLatin1String("tool.complete"))
        return;
    const QJsonObject payload = hermesPayloadObject(event.payload);
    if (payload.value(QLatin1String("name")) != QJsonValue(QStringLiteral("cronjob")))
        return;
    const QJsonObject args = payload.value(QLatin1String("args")).toObject();
    if (args.value(QLatin1String("action")) != QJsonValue(QStringLiteral("create")))
        return;
    const auto jobID = hermesNonBlankString(payload.value(QLatin1String("result")).toObject(), "job_id");
    if (!jobID)
        return;
    // Contained here because route still has to deliver the event to the turn; a failed record
    // costs only the job's origin.
    try {
        m_origins.record(turn.durable, *jobID, m_id);
    } catch (...) {
        logError(QStringLiteral("cron origin not recorded for job ") + *jobID + QStringLiteral(": ")
                     + describeError(std::current_exception()),
                 lcHermesTUI());
    }
}

void HermesTUIBackend::pumpEnded()
{
    // The keys are copied first because the loop removes the turns it visits.
    const QStringList handles = m_turns.keys();
    for (const QString &handle : handles) {
        const Turn turn = m_turns.take(handle);
        // Readers see their turn end, then those waiting for the handle are woken; with the turn
        // already out of the map they no longer find it taken.
        turn.sink->events().finish();
        const QList<TurnReleaseWaiter> waiters = m_turnReleaseWaiters.take(handle);
        for (const TurnReleaseWaiter &waiter : waiters)
            waiter.continuation.resolve();
    }
    // Handles belong to the connection that ended, so a later liveHandle has to resume the
    // session. The empty m_pump lets startPump run again.
    m_handles.clear();
    m_pump.reset();
}

// MARK: - Files, liveness, shutdown

QCoro::Task<QByteArray> HermesTUIBackend::loadFile(BackendFileHandle handle, QString, CancellationToken token)
{
    // The raw value comes from the caller, so it is decoded and its path checked against the
    // folders before anything is read.
    const auto named = LocalAgentFile::decodeHandle(handle.rawValue);
    if (!named)
        throw BackendError::badResponse(QStringLiteral("The local agent returned an invalid file handle."));
    const auto gone = [] { return BackendError::unreachable(QStringLiteral("That agent file is no longer available.")); };
    // A handle is only ever made inside these folders; one that names another
    // place was not made here and reads as a file that is gone.
    auto resolve = [folders = m_mediaFolders] { return HermesMediaFolders::resolved(folders); };
    const QStringList folders = co_await runDetached<QStringList>(std::move(resolve));
    if (!HermesMediaFolders::contains(folders, named->path))
        throw gone();
    // Resolving the folders may have taken a while; a caller that gave up meanwhile is spared the
    // read.
    token.throwIfCancelled();
    const std::optional<QByteArray> data = co_await LocalAgentFile::readVerified(*named);
    if (!data)
        throw gone();
    co_return *data;
}

QCoro::Task<bool> HermesTUIBackend::hasEnded()
{
    co_return m_connection->ended() != nullptr;
}

QCoro::Task<> HermesTUIBackend::shutdown()
{
    // Ended before the carrier is shut down, so the connection records a deliberate close as its
    // reason. The local carrier pointer keeps the carrier alive through the await, even if the
    // connection is freed meanwhile.
    m_connection->finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
    const std::shared_ptr<BackendByteCarrier> carrier = m_connection->carrier();
    co_await carrier->shutdown();
}

} // namespace nemba
