/*
 * Stands in for a live back end by logging each call as text and handing back a prepared task.
 * Most operations go through answer() or answerVoid(), which log at once and then start a static
 * coroutine with copies of the failure and the value. send() and a gated capabilities() log for
 * themselves and wrap their wait in untilCancelled(); they are the only places where a token has
 * an effect. Set the public fields before the call they should shape, since they are read when the
 * operation is called, not when its task is awaited.
 */
#pragma once

#include "AgentBackend.h"
#include "BackendCapabilityEventSource.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Channel.h"

#include <QStringList>

#include <exception>
#include <optional>

namespace nemba::test {

// A back end that records every operation as "<operation> <arguments>" and
// answers with empty values, or fails every operation with `failure`. A turn
// waits for `turnGate` when one is set, a capability fetch for
// `capabilitiesGate` (a gate never settled hangs until the back end goes). It
// announces capability changes on `capabilityEvents`. A turn or a gated fetch
// ends with CancellationError once its token is cancelled.
class TestAgentBackend final : public AgentBackend, public BackendCapabilityEventSource
{
public:
    explicit TestAgentBackend(BackendID backendID, QString name = QStringLiteral("Test"))
        : m_id(std::move(backendID))
        , m_name(std::move(name))
    {
    }

    // Waiting coroutines are static and hold their own copy of the gate, so failing it here lets
    // them end without touching this object.
    ~TestAgentBackend() override
    {
        capabilityEvents.finish();
        if (turnGate)
            turnGate->fail(std::make_exception_ptr(std::runtime_error("back end gone")));
        if (capabilitiesGate)
            capabilitiesGate->fail(std::make_exception_ptr(std::runtime_error("back end gone")));
    }

    QStringList calls;
    // Null means success. It is copied at each call, so a later change does not affect a task
    // already handed out.
    std::exception_ptr failure;
    // What capabilities() answers while no gate is set.
    BackendCapabilities reported;
    std::optional<AsyncResult<BackendResult>> turnGate;
    std::optional<AsyncResult<BackendCapabilities>> capabilitiesGate;
    Channel<BackendChange> capabilityEvents;
    // One entry per send(), in call order, so a test can match a token to its turn.
    QList<CancellationToken> sendTokens; // a turn ends early when its token is cancelled

    BackendID id() const override { return m_id; }
    BackendDescriptor descriptor() const override { return {BackendKind::hermes(), m_name, QString()}; }
    Channel<BackendChange> capabilityChanges() const override { return capabilityEvents; }

    QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override
    {
        // Without a gate, `failure` applies as it does elsewhere. With one, `failure` is not
        // looked at: the outcome comes from the gate or the token.
        if (!capabilitiesGate)
            return answer(QStringLiteral("capabilities"), reported);
        calls.append(QStringLiteral("capabilities"));
        return untilCancelled(gated(*capabilitiesGate), std::move(token));
    }
    QCoro::Task<QList<BackendSession>> listSessions(CancellationToken = {}) override
    {
        return answer(QStringLiteral("listSessions"), QList<BackendSession>());
    }
    QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken = {}) override
    {
        return answer(QStringLiteral("listSessionsOfOrigin ") + rawValue(origin), QList<BackendSession>());
    }
    QCoro::Task<QList<BackendRoutine>> routines(CancellationToken = {}) override
    {
        return answer(QStringLiteral("routines"), QList<BackendRoutine>());
    }
    QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken = {}) override
    {
        return answer(QStringLiteral("createRoutine ") + draft.name, BackendRoutine());
    }
    QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft, CancellationToken = {}) override
    {
        // Both arguments go into one arg() call, so a "%2" inside the routine id stays as text and
        // is not replaced by the name.
        return answer(QStringLiteral("updateRoutine %1 %2").arg(routineID, draft.name), BackendRoutine());
    }
    QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled, CancellationToken = {}) override
    {
        // The flag is logged as a number: enabling r1 gives "setRoutineEnabled r1 1", and
        // disabling it ends in 0.
        return answer(QStringLiteral("setRoutineEnabled %1 %2").arg(routineID).arg(enabled), BackendRoutine());
    }
    QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken = {}) override
    {
        return answer(QStringLiteral("runRoutine ") + routineID, BackendRoutineRun());
    }
    QCoro::Task<> deleteRoutine(QString routineID, CancellationToken = {}) override { return answerVoid(QStringLiteral("deleteRoutine ") + routineID); }
    QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit, CancellationToken = {}) override
    {
        return answer(QStringLiteral("routineRuns %1 %2").arg(routineID).arg(limit), QList<BackendRoutineRun>());
    }
    QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions, CancellationToken = {}) override
    {
        // Absent instructions are logged as "-": the title Trip without any gives "createSession
        // Trip -".
        return answer(QStringLiteral("createSession %1 %2").arg(title, instructions.value_or(QStringLiteral("-"))),
                      BackendSession());
    }
    QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                     QString idempotencyKey, CancellationToken = {}) override
    {
        return answer(QStringLiteral("createSessionWithKey %1 %2 %3")
                          .arg(title, instructions.value_or(QStringLiteral("-")), idempotencyKey),
                      BackendSession());
    }
    QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                         BackendSessionConfigurationChange configuration,
                                                         QString idempotencyKey, CancellationToken = {}) override
    {
        // The configuration change is logged as its JSON text, so a test can compare all of it
        // within one string.
        return answer(QStringLiteral("createSessionWithOptions %1 %2 %3 %4")
                          .arg(title, instructions.value_or(QStringLiteral("-")),
                               QString::fromUtf8(serializeJson(configuration.toJson())), idempotencyKey),
                      BackendSession());
    }
    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken = {}) override
    {
        return answer(QStringLiteral("history ") + sessionID, QList<ConversationTurn<BackendFile>>());
    }
    QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(QString sessionID,
                                                                     QList<ConversationTurn<BackendFile>> known, CancellationToken = {}) override
    {
        // Only the number of known turns is logged, and the answer is an empty list, not those
        // turns: three turns for s1 give "refreshHistory s1 3".
        return answer(QStringLiteral("refreshHistory %1 %2").arg(sessionID).arg(known.size()),
                      QList<ConversationTurn<BackendFile>>());
    }
    QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken = {}) override
    {
        // Answers the handle's own text as bytes, so a test can tell which file it got: the handle
        // f1 yields "f1".
        return answer(QStringLiteral("loadFile %1 %2").arg(handle.rawValue, sessionID), handle.rawValue.toUtf8());
    }
    QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                            FileRepresentation representation, CancellationToken = {}) override
    {
        // The bytes are the same for each representation; only the log tells them apart.
        return answer(QStringLiteral("loadFileVariant %1 %2 %3").arg(handle.rawValue, sessionID, rawValue(representation)),
                      handle.rawValue.toUtf8());
    }
    // The update sink is unnamed and never called, so a turn gives no updates, just its final
    // result or an error.
    QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink, CancellationToken token = {}) override
    {
        calls.append(QStringLiteral("send %1 %2").arg(sessionID, input.text));
        sendTokens.append(token);
        return untilCancelled(turn(failure, turnGate), token);
    }
    QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                            BackendInteractionResolution resolution, CancellationToken = {}) override
    {
        return answer(QStringLiteral("respond %1 %2 %3")
                          .arg(sessionID, interactionID, QString::fromUtf8(serializeJson(resolution.toJson()))),
                      BackendInteraction());
    }
    QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID, CancellationToken = {}) override
    {
        return answer(QStringLiteral("pendingInteractions ") + sessionID, QList<BackendInteraction>());
    }
    QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken = {}) override
    {
        return answerVoid(QStringLiteral("renameSession %1 %2").arg(sessionID, title));
    }
    QCoro::Task<> setSessionHidden(QString sessionID, bool hidden, CancellationToken = {}) override
    {
        return answerVoid(QStringLiteral("setSessionHidden %1 %2").arg(sessionID).arg(hidden));
    }
    QCoro::Task<> deleteSession(QString sessionID, CancellationToken = {}) override { return answerVoid(QStringLiteral("deleteSession ") + sessionID); }

private:
    // Values travel in optionals: GCC 12 copies an aggregate parameter of a
    // coroutine into its frame bit for bit.
    template<typename T>
    QCoro::Task<T> answer(QString call, T value)
    {
        // This is a plain function, not a coroutine: the call is logged before the task exists,
        // also when `failure` is set.
        calls.append(call);
        return produce<T>(failure, std::optional<T>(std::move(value)));
    }

    QCoro::Task<> answerVoid(QString call)
    {
        calls.append(call);
        return produceVoid(failure);
    }

    template<typename T>
    static QCoro::Task<T> produce(std::exception_ptr error, std::optional<T> value)
    {
        // Thrown inside the coroutine, so the error is kept in the task and reaches whoever awaits
        // it, not the code that called the operation.
        if (error)
            std::rethrow_exception(error);
        // answer() always fills the optional, so it is dereferenced unchecked.
        co_return std::move(*value);
    }

    static QCoro::Task<> produceVoid(std::exception_ptr error)
    {
        if (error)
            std::rethrow_exception(error);
        // Makes this function a coroutine; without it the error would be thrown straight at the
        // caller instead of through the task.
        co_return;
    }

    // Turns the gate into a task for untilCancelled(). The copy shares its state with the field,
    // so settling the field resumes the wait.
    static QCoro::Task<BackendCapabilities> gated(AsyncResult<BackendCapabilities> gate) { co_return co_await gate; }

    static QCoro::Task<BackendResult> turn(std::exception_ptr error, std::optional<AsyncResult<BackendResult>> gate)
    {
        // Checked before the gate, so a turn with both set fails at once instead of waiting.
        if (error)
            std::rethrow_exception(error);
        if (gate)
            co_return co_await *gate;
        co_return BackendResult{};
    }

    BackendID m_id;
    QString m_name;
};

} // namespace nemba::test
