/*
 * Drives one omp process over a shared connection: it sends commands, reads the event stream and
 * decides who may work with omp's single current session. A command goes through request, which
 * prepares the connection, starts the event pump and turns failures into errors for callers. The
 * pump hands each frame to handleFrame, which updates the known model, session and commands,
 * forwards frames to the running turn and notices when that turn settles. Turns and session
 * operations wait in awaitTurnSlot, and whatever frees the slot must call wakeTurnWaiters, or
 * those waiting stay suspended.
 */
#include "OmpBackend.h"

#include "OmpCatalogue.h"
#include "OmpRpcErrors.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QMetaObject>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcOmp, "omp")

namespace {

// The first line of what omp printed before it exited that says something to
// a person: omp gives its reason first and then its advice (variables to set,
// files to make), so the last line is a fragment. Colours, blank lines,
// stack frames and a leading "Error:" are left out; the whole of it is in the
// log already.
QString firstMeaningfulLine(const QString &tail)
{
    // Matches terminal control sequences such as the colour code ESC[31m.
    static const QRegularExpression escapes(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    static const QRegularExpression label(QStringLiteral("^(?:error|fatal)\\s*:\\s*"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Two letters in a row are the least that counts as text, so rules like "-----" and bare
    // numbers are passed over.
    static const QRegularExpression word(QStringLiteral("\\p{L}{2,}"));
    for (const QString &raw : tail.split(QLatin1Char('\n'))) {
        QString line = raw;
        line.remove(escapes);
        line = line.trimmed();
        if (line.startsWith(QLatin1String("at ")))
            continue;
        line.remove(label);
        // "Error:" alone is empty by now and is skipped, as is a heading like "Caused by:". From
        // "Error: No model set" the result is "No model set".
        if (!line.contains(word) || line.endsWith(QLatin1Char(':')))
            continue;
        return line;
    }
    // With no line that qualifies, the caller still gets the whole text, trimmed.
    return tail.trimmed();
}

} // namespace

OmpBackend::OmpBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<OmpRpcConnection> connection,
                       OmpAgentState state, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_connection(std::move(connection))
    , m_state(std::move(state))
    , m_now(std::move(now))
{
}

// Finishing both channels tells their readers that nothing more will come. The pump is only asked
// to stop; it may resume later, which is why it holds a weak pointer.
OmpBackend::~OmpBackend()
{
    m_lifetime.cancel();
    if (m_pump)
        m_pump->cancel();
    if (m_turn)
        m_turn->sink->sink().finish();
    m_capabilityChanges.finish();
}

// MARK: - Commands

QCoro::Task<QJsonObject> OmpBackend::request(QString command, QJsonObject payload, CancellationToken token)
{
    // The local copy keeps the connection alive across the awaits, even if this object is
    // destroyed meanwhile; from here on, members are reached only through the guarded pointer.
    const std::shared_ptr<OmpRpcConnection> connection = m_connection;
    // An abort outlives its back end only as far as the connection goes.
    QPointer<OmpBackend> self(this);
    std::exception_ptr error;
    try {
        co_await connection->prepare(token);
        // Frames of a turn sent before any capability read still reach it.
        if (self)
            self->startEventPump();
        // Built before the await: GCC 12 may destroy temporaries inside one twice.
        QCoro::Task<QByteArray> performing = connection->perform(std::move(command), OmpJsonPayload{std::move(payload)}, token);
        const QByteArray data = co_await std::move(performing);
        // A reply that is not a JSON object, or not JSON at all, comes back as an empty object.
        co_return QJsonDocument::fromJson(data).object();
    } catch (...) {
        error = std::current_exception();
    }
    std::rethrow_exception(backendError(error));
}

// Rethrows the error to sort it by type. A BackendError is returned untouched, so passing an error
// through twice does no harm.
std::exception_ptr OmpBackend::backendError(std::exception_ptr error)
{
    const auto unreachable = [](QString sentence) {
        return std::make_exception_ptr(BackendError::unreachable(std::move(sentence)));
    };
    const auto unreadable = [] {
        return std::make_exception_ptr(BackendError::badResponse(QStringLiteral("omp sent an unreadable reply.")));
    };
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &) {
        return error;
    } catch (const CancellationError &) {
        return error;
    } catch (const OmpRpcError &refusal) {
        if (!isBlank(refusal.message()))
            return std::make_exception_ptr(BackendError::server(refusal.message()));
        return std::make_exception_ptr(BackendError::server(QStringLiteral("omp refused the request.")));
    } catch (const OmpRpcConnectionError &connectionError) {
        // A timed-out "prompt" reads "omp did not answer prompt."; other connection errors share
        // one sentence.
        if (connectionError.kind() == OmpRpcConnectionError::Kind::timedOut)
            return unreachable(QStringLiteral("omp did not answer ") + connectionError.command() + QLatin1Char('.'));
        return unreachable(QStringLiteral("The connection to omp ended."));
    } catch (const OmpRpcFramingError &) {
        return unreadable();
    } catch (const HermesTUIFramingError &) {
        return unreadable();
    } catch (const BackendSpawnError &spawnError) {
        switch (spawnError.kind()) {
        case BackendSpawnError::Kind::environmentDirectoryMissing:
            return unreachable(QStringLiteral("There is no directory at ") + spawnError.path() + QLatin1Char('.'));
        case BackendSpawnError::Kind::launchFailed:
            return unreachable(QStringLiteral("omp could not be started: ") + spawnError.message());
        case BackendSpawnError::Kind::exited:
            if (isBlank(spawnError.stderr()))
                return unreachable(QStringLiteral("omp exited (code %1) before serving.").arg(spawnError.code()));
            // The exit code takes the first line and omp's own reason the second.
            return unreachable(QStringLiteral("omp exited (code %1).\n").arg(spawnError.code())
                               + firstMeaningfulLine(spawnError.stderr()));
        case BackendSpawnError::Kind::closed:
            return unreachable(QStringLiteral("The connection to omp ended."));
        }
    } catch (...) {
        if (isCancellation(error))
            return error;
    }
    return error;
}

// MARK: - State and the index

void OmpBackend::applyState(const QJsonObject &state)
{
    // Blank or non-string values count as absent, so the fields they would set keep their earlier
    // value.
    const auto text = [](const QJsonObject &object, QLatin1StringView key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        return value.isString() ? nonBlank(value.toString()) : std::nullopt;
    };
    // Provider and id are taken separately: a state that names only one of them leaves the other
    // as it was.
    if (const QJsonValue model = state.value(QLatin1StringView("model")); model.isObject()) {
        if (auto provider = text(model.toObject(), QLatin1StringView("provider")))
            m_provider = std::move(provider);
        if (auto id = text(model.toObject(), QLatin1StringView("id")))
            m_model = std::move(id);
    }
    const auto sessionID = text(state, QLatin1StringView("sessionId"));
    if (!sessionID)
        return;
    m_activeSessionID = sessionID;
    // Never over an existing entry: a slot holder may be about to title it.
    if (const auto file = text(state, QLatin1StringView("sessionFile")); file && !m_index.contains(*sessionID))
        m_index.insert(*sessionID, OmpSessionRecord{*file, QString(), m_now()});
}

void OmpBackend::loadIndexIfNeeded()
{
    if (m_indexLoaded)
        return;
    m_indexLoaded = true;
    // The result replaces m_index as a whole; after this one read, the copy in memory is the one
    // that counts.
    m_index = m_state.reconcileIndex(std::nullopt);
}

void OmpBackend::saveIndex()
{
    m_state.saveIndex(m_index);
}

// MARK: - The turn slot

void OmpBackend::later(std::function<void(OmpBackend &)> work)
{
    QPointer<OmpBackend> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, work = std::move(work)] {
            if (weak)
                work(*weak);
        },
        Qt::QueuedConnection);
}

// Being woken is no promise of the slot. Of three waiters woken together, the first to run takes
// it, and the other two find it busy and queue again under new ids.
QCoro::Task<> OmpBackend::awaitTurnSlot(CancellationToken token)
{
    while (!slotIsFree()) {
        token.throwIfCancelled();
        const QUuid id = QUuid::createUuid();
        AsyncResult<void> resumed;
        m_turnWaiters.append(TurnWaiter{id, resumed});
        QPointer<OmpBackend> weak(this);
        const CancellationRegistration registration = token.onCancel([weak, id] {
            if (weak)
                weak->later([id](OmpBackend &backend) { backend.cancelTurnWaiter(id); });
        });
        co_await resumed;
        // cancelTurnWaiter resumes a waiter just as a freed slot does, so only this check tells
        // the two apart.
        token.throwIfCancelled();
    }
}

QCoro::Task<> OmpBackend::reserveTurn(QString sessionID, std::shared_ptr<OmpTurnSink> sink, CancellationToken token)
{
    co_await awaitTurnSlot(token);
    // Nothing is awaited between the wait's end and this assignment; an await here would let a
    // second caller take the same slot.
    m_turn = Turn{std::move(sessionID), std::move(sink)};
}

// Each successful call needs a releaseSessionOperation, on failure paths too, or the slot stays
// taken.
QCoro::Task<> OmpBackend::takeSlotForSessionOperation(CancellationToken token)
{
    co_await awaitTurnSlot(token);
    m_sessionMutationHoldsSlot = true;
}

void OmpBackend::releaseSessionOperation()
{
    m_sessionMutationHoldsSlot = false;
    wakeTurnWaiters();
}

// An id no longer in the list belongs to a waiter already woken, and nothing happens.
void OmpBackend::cancelTurnWaiter(const QUuid &id)
{
    for (qsizetype i = 0; i < m_turnWaiters.size(); ++i) {
        if (m_turnWaiters.at(i).id != id)
            continue;
        const TurnWaiter waiter = m_turnWaiters.takeAt(i);
        waiter.continuation.resolve();
        return;
    }
}

void OmpBackend::wakeTurnWaiters()
{
    // The list is emptied first, so a waiter that queues again while the loop runs lands in the
    // new list and not in the one being walked.
    const QList<TurnWaiter> waiters = std::exchange(m_turnWaiters, {});
    for (const TurnWaiter &waiter : waiters)
        waiter.continuation.resolve();
}

bool OmpBackend::holdsTurn(const std::shared_ptr<OmpTurnSink> &sink) const
{
    // Compares the sink and not the session id, so a late release from an earlier turn cannot free
    // a newer turn of the same session.
    return m_turn && m_turn->sink == sink;
}

// Either this or handleFrame frees the slot. A normal turn settles first and is freed here; an
// interrupted one that has not settled is left for its closing frame. Pending requests of the
// session are dropped in both cases.
void OmpBackend::releaseTurn(const std::shared_ptr<OmpTurnSink> &sink, const QString &sessionID)
{
    // An interrupted turn keeps the slot until omp says it ended.
    if (holdsTurn(sink) && !(m_turn->interrupted && !m_turn->settled)) {
        m_turn.reset();
        wakeTurnWaiters();
    }
    dropPending(sessionID);
}

// MARK: - The event pump

void OmpBackend::startEventPump()
{
    // One pump at a time; connectionEnded clears it, so a later request can start another.
    if (m_pump)
        return;
    QPointer<OmpBackend> weak(this);
    const Channel<OmpRpcFrame> frames = m_connection->events();
    m_pump = startTask([weak, frames](CancellationToken token) { return pumpFrames(weak, frames, std::move(token)); });
    // Frames that had already ended end the pump before it was stored.
    if (m_pump->isFinished())
        m_pump.reset();
}

QCoro::Task<> OmpBackend::pumpFrames(QPointer<OmpBackend> weak, Channel<OmpRpcFrame> frames, CancellationToken token)
{
    for (;;) {
        std::optional<OmpRpcFrame> frame;
        try {
            frame = co_await frames.next(token);
        } catch (...) {
            // A cancelled pump leaves without reporting an end. After any other error the frame is
            // still empty, and the loop ends as it does when the stream closes.
            if (token.isCancelled())
                co_return;
        }
        if (!frame)
            break;
        if (weak)
            weak->handleFrame(*frame);
    }
    if (weak)
        weak->connectionEnded();
}

void OmpBackend::handleFrame(const OmpRpcFrame &frame)
{
    const OmpSessionEvent *event = frame.asEvent();
    if (event && event->type == QLatin1StringView("config_update"))
        applyState(QJsonDocument::fromJson(event->payload).object());
    if (const OmpAvailableCommands *announced = frame.asAvailableCommands()) {
        QList<BackendCommand> commands =
            OmpCatalogue::availableCommands(QJsonDocument::fromJson(announced->payload).object());
        // An unchanged list is not announced. As the stored list starts empty, an empty first
        // announcement sends nothing either.
        if (commands == m_latestCommands)
            return;
        m_latestCommands = std::move(commands);
        m_capabilityChanges.send(BackendChange{m_id});
        return;
    }
    // Outside a turn, the remaining frames have no reader and are dropped.
    if (!m_turn)
        return;
    m_turn->sink->sink().send(frame);

    // A turn settles on a refused prompt, on a prompt result that involved no agent, or on a final
    // "agent_end".
    bool settles = false;
    if (const OmpRpcResponse *response = frame.asResponse())
        settles = response->command == QLatin1StringView("prompt") && !response->success;
    else if (const OmpPromptResult *result = frame.asPromptResult())
        settles = !result->agentInvoked;
    else if (event && event->type == QLatin1StringView("agent_end")) {
        const QJsonValue terminal =
            QJsonDocument::fromJson(event->payload).object().value(QLatin1StringView("isTerminal"));
        // Only an explicit false keeps the turn going: {"isTerminal": false} does not settle it,
        // while a missing or non-boolean value does.
        settles = !(terminal.isBool() && !terminal.toBool());
    }
    if (!settles)
        return;
    if (const auto entry = m_index.find(m_turn->sessionID); entry != m_index.end()) {
        entry->updatedAt = m_now();
        saveIndex();
    }
    // A turn nobody interrupted keeps the slot until releaseTurn, so the next one cannot start
    // before its owner is done.
    if (!m_turn->interrupted) {
        m_turn->settled = true;
        return;
    }
    m_turn.reset();
    wakeTurnWaiters();
}

void OmpBackend::connectionEnded()
{
    // Finished before the reset, which drops this object's hold on the sink. The slot is freed
    // even for an interrupted turn, because no closing frame can arrive any more.
    if (m_turn)
        m_turn->sink->sink().finish();
    m_turn.reset();
    wakeTurnWaiters();
    m_pump.reset();
}

// MARK: - Liveness and shutdown

QCoro::Task<bool> OmpBackend::hasEnded()
{
    co_return m_connection->hasEnded();
}

QCoro::Task<> OmpBackend::shutdown()
{
    // Held locally so that closing can complete even if this object goes first.
    const std::shared_ptr<OmpRpcConnection> connection = m_connection;
    co_await connection->close();
}

} // namespace nemba
