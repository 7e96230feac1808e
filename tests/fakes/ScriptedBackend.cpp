/*
 * Answers back-end calls from queues and fields that a test fills in, and records what it was
 * asked. A logged call first throws if its token is already cancelled, then notes its arguments,
 * picks its reply, waits at the reply's gates and finally throws the scripted error or returns the
 * value. Since the noting comes before the gate, a test can see that a call has arrived while it
 * is still held, and a call cancelled or failed later stays on record. Nothing is locked, so calls
 * and the test's edits must not run at the same time on different threads.
 */
#include "ScriptedBackend.h"

#include "foundation/async/AsyncToolkit.h"

namespace nemba::test {

namespace {

// Without a gate this is only a cancellation check, so callers need no separate one. Gate and
// token are taken by value because the coroutine may outlive the caller's copies while it is
// suspended.
QCoro::Task<> passGate(std::optional<AsyncResult<void>> gate, CancellationToken token)
{
    if (gate) {
        QCoro::Task<> opened = untilCancelled(gate->task(), token);
        co_await std::move(opened);
    }
    // Checked again after the wait, so a call whose gate opened but whose token was cancelled
    // still throws.
    token.throwIfCancelled();
}

} // namespace

ScriptedBackend::ScriptedBackend(BackendID id, BackendDescriptor descriptor)
    : m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
{
}

QCoro::Task<BackendCapabilities> ScriptedBackend::capabilities(CancellationToken)
{
    BackendCapabilities document = capabilityDocument;
    co_return document;
}

QCoro::Task<BackendSession> ScriptedBackend::createSession(QString title, std::optional<QString> instructions,
                                                           CancellationToken token)
{
    return createSessionWithOptions(std::move(title), std::move(instructions), {}, QString(), std::move(token));
}

// The instructions are ignored, and the requested configuration is only recorded: the session
// reports `sessionConfiguration` instead.
QCoro::Task<BackendSession> ScriptedBackend::createSessionWithOptions(QString title, std::optional<QString>,
                                                                      BackendSessionConfigurationChange configuration,
                                                                      QString idempotencyKey, CancellationToken token)
{
    token.throwIfCancelled();
    log.append(QStringLiteral("createSession %1 %2").arg(title, idempotencyKey));
    creationChanges.append(configuration);
    co_await passGate(createGate, token);
    // Read after the gate, so a test may set it while the call is held. It isn't consumed:
    // creations keep failing until it is cleared.
    if (createError)
        std::rethrow_exception(createError);
    BackendSession session;
    // Counted only on success: if the first creation throws and the second succeeds, the second
    // gets "remote-1".
    session.id = QStringLiteral("remote-%1").arg(++m_sessions);
    session.title = title;
    session.configuration = sessionConfiguration;
    co_return session;
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> ScriptedBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token)
{
    token.throwIfCancelled();
    log.append(QStringLiteral("refreshHistory ") + sessionID);
    knownTurnsSeen.append(knownTurns);
    if (historyReplies.isEmpty()) {
        QList<ConversationTurn<BackendFile>> current = history;
        co_return current;
    }
    // Taken before the gate, so overlapping requests get their replies in call order, whichever
    // gate opens first. A request cancelled at its gate has still used up its reply.
    const HistoryReply reply = historyReplies.takeFirst();
    co_await passGate(reply.gate, token);
    if (reply.error)
        std::rethrow_exception(reply.error);
    QList<ConversationTurn<BackendFile>> answer = reply.history;
    co_return answer;
}

QCoro::Task<QList<BackendSession>> ScriptedBackend::listSessions(CancellationToken token)
{
    token.throwIfCancelled();
    log.append(QStringLiteral("listSessions"));
    co_await passGate(listGate, token);
    if (listError)
        std::rethrow_exception(listError);
    // Copied after the gate, so changes made to `sessions` during the wait show up in the answer.
    QList<BackendSession> listed = sessions;
    co_return listed;
}

QCoro::Task<BackendResult> ScriptedBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                 CancellationToken given)
{
    // Replaces only the token that is checked here; `sendTokens` still gets the caller's own, so a
    // test can see its cancellation.
    const CancellationToken token = ignoresCancellation ? CancellationToken() : given;
    token.throwIfCancelled();
    log.append(QStringLiteral("send %1 %2").arg(sessionID, input.text));
    inputs.append(input);
    sendTokens.append(given);
    sendSinks.append(onUpdate);
    const Turn turn = turns.isEmpty() ? Turn{} : turns.takeFirst();
    for (const Step &step : turn.steps) {
        co_await passGate(step.gate, token);
        if (step.update) {
            // The sink's task is awaited before the next step, which keeps updates in order; an
            // exception from it ends the turn.
            QCoro::Task<> delivering = onUpdate(*step.update);
            co_await std::move(delivering);
        }
    }
    // Catches a cancellation made during the last update, which no later gate would notice. It
    // also wins over the turn's scripted error.
    token.throwIfCancelled();
    if (turn.error)
        std::rethrow_exception(turn.error);
    BackendResult result = turn.result;
    co_return result;
}

QCoro::Task<BackendInteraction> ScriptedBackend::respond(QString sessionID, QString interactionID,
                                                         BackendInteractionResolution resolution, CancellationToken token)
{
    token.throwIfCancelled();
    log.append(QStringLiteral("respond %1 %2").arg(sessionID, interactionID));
    resolutions.append(resolution);
    const RespondReply reply = respondReplies.isEmpty() ? RespondReply{} : respondReplies.takeFirst();
    co_await passGate(reply.gate, token);
    if (reply.error)
        std::rethrow_exception(reply.error);
    if (reply.interaction) {
        BackendInteraction given = *reply.interaction;
        co_return given;
    }
    BackendInteraction resolved;
    resolved.id = interactionID;
    resolved.status = BackendInteractionStatus::resolved;
    resolved.resolution = resolution;
    co_return resolved;
}

QCoro::Task<QList<BackendInteraction>> ScriptedBackend::pendingInteractions(QString sessionID, CancellationToken token)
{
    token.throwIfCancelled();
    log.append(QStringLiteral("pendingInteractions ") + sessionID);
    if (pendingReplies.isEmpty()) {
        QList<BackendInteraction> current = pending;
        co_return current;
    }
    const PendingReply reply = pendingReplies.takeFirst();
    co_await passGate(reply.gate, token);
    if (reply.error)
        std::rethrow_exception(reply.error);
    QList<BackendInteraction> listed = reply.interactions;
    co_return listed;
}

QCoro::Task<> ScriptedBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    return sessionOperation(QStringLiteral("rename %1 %2").arg(sessionID, title), std::move(token));
}

QCoro::Task<> ScriptedBackend::setSessionHidden(QString sessionID, bool hidden, CancellationToken token)
{
    return sessionOperation(QStringLiteral("hide %1 %2").arg(sessionID, hidden ? QStringLiteral("true")
                                                                                : QStringLiteral("false")),
                            std::move(token));
}

QCoro::Task<> ScriptedBackend::deleteSession(QString sessionID, CancellationToken token)
{
    return sessionOperation(QStringLiteral("delete ") + sessionID, std::move(token));
}

// Rename, hide and delete share one queue: with a single failing reply, a rename followed by a
// delete fails the rename and lets the delete succeed.
QCoro::Task<> ScriptedBackend::sessionOperation(QString line, CancellationToken token)
{
    token.throwIfCancelled();
    log.append(line);
    if (sessionReplies.isEmpty())
        co_return;
    const SessionReply reply = sessionReplies.takeFirst();
    co_await passGate(reply.gate, token);
    if (reply.error)
        std::rethrow_exception(reply.error);
}

QCoro::Task<bool> ScriptedBackend::hasEnded()
{
    ++livenessQueries;
    co_return ended;
}

QCoro::Task<> ScriptedBackend::shutdown()
{
    // Takes no token, so cancellation can't release it; `shutdowns` stays unchanged while it
    // waits.
    if (shutdownGate)
        co_await *shutdownGate;
    ++shutdowns;
    if (lifecycle)
        lifecycle->append(QStringLiteral("shutdown ") + descriptor().name);
}

QCoro::Task<QByteArray> ScriptedBackend::loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token)
{
    const auto it = files.constFind(handle.rawValue);
    if (it == files.constEnd()) {
        // Unknown handles go to the base class before the token check here and leave no entry in
        // `loads`.
        QByteArray refused = co_await AgentBackend::loadFile(std::move(handle), std::move(sessionID), std::move(token));
        co_return refused;
    }
    token.throwIfCancelled();
    loads.append(handle.rawValue);
    co_await passGate(loadGate, token);
    // Looked up afresh, since `files` may have changed during the wait and made the iterator
    // invalid. A file removed meanwhile yields empty bytes.
    QByteArray bytes = files.value(handle.rawValue);
    co_return bytes;
}

} // namespace nemba::test
