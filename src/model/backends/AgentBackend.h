#pragma once

#include "BackendCapabilities.h"
#include "BackendFile.h"
#include "BackendFileHandle.h"
#include "BackendID.h"
#include "BackendInput.h"
#include "BackendInteraction.h"
#include "BackendInteractionResolution.h"
#include "BackendKind.h"
#include "BackendResult.h"
#include "BackendRoutine.h"
#include "BackendRoutineDraft.h"
#include "BackendRoutineRun.h"
#include "BackendSession.h"
#include "BackendSessionConfigurationChange.h"
#include "BackendSessionOrigin.h"
#include "BackendUpdate.h"
#include "ConversationTurn.h"
#include "FileRepresentation.h"
#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nemba {

// Receives the updates of a running turn. The back end awaits each call before
// it reports the next update, so they arrive one at a time and in order.
using BackendUpdateSink = std::function<QCoro::Task<>(BackendUpdate)>;

// The one interface through which the rest of the program talks to a bot.
//
// A back end implements what its agent supports; the rest has a default that
// refuses with BackendError::unsupported and a fixed sentence, or falls back on
// a simpler operation. Refusals are raised when the task runs, whatever the
// arguments, and change nothing.
//
// Operations run on the thread the back end lives on and may interleave at
// their awaits. `id()` and `descriptor()` never change and may be read from any
// thread. Arguments are taken by value: overrides are coroutines that keep them
// across awaits. The back end must outlive the tasks it hands out.
//
// Every operation takes a trailing CancellationToken: cancelling it is how a
// caller stops the work (the stop button, a chat or bot removed mid-turn), as
// the protocol has no cancel operation of its own. A cancelled operation ends
// with CancellationError; the refusing defaults ignore the token.
class AgentBackend
{
public:
    virtual ~AgentBackend() = default;

    [[nodiscard]] virtual BackendID id() const = 0;
    [[nodiscard]] virtual BackendDescriptor descriptor() const = 0;
    // True while the back end keeps its sessions on this computer, so that
    // listing, making, reading and changing them never reaches the bot.
    [[nodiscard]] virtual bool keepsSessionsLocally() const { return false; }

    // May be asked again at any time (see BackendCapabilityEventSource).
    [[nodiscard]] virtual QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) = 0;

    [[nodiscard]] virtual QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {});
    // Default: the sessions of listSessions() whose origin is `origin`, in their
    // order; sessions without an origin are left out.
    [[nodiscard]] virtual QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken token = {});

    [[nodiscard]] virtual QCoro::Task<QList<BackendRoutine>> routines(CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<> deleteRoutine(QString routineID, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit, CancellationToken token = {});

    // The back end makes its own idempotency key.
    [[nodiscard]] virtual QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions, CancellationToken token = {}) = 0;
    // Default: createSession, ignoring the key.
    [[nodiscard]] virtual QCoro::Task<BackendSession> createSessionWithKey(QString title,
                                                                           std::optional<QString> instructions,
                                                                           QString idempotencyKey, CancellationToken token = {});
    // Also applies the model and reasoning-effort choices to the new session.
    // Default: createSessionWithKey, ignoring the configuration.
    [[nodiscard]] virtual QCoro::Task<BackendSession> createSessionWithOptions(
        QString title, std::optional<QString> instructions, BackendSessionConfigurationChange configuration,
        QString idempotencyKey, CancellationToken token = {});

    [[nodiscard]] virtual QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken token = {});
    // The history reconciled with the turns the caller shows, so the live
    // turn's tool entries survive. Default: history(), ignoring the known turns.
    [[nodiscard]] virtual QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token = {});

    [[nodiscard]] virtual QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token = {});
    // Default: loadFile, ignoring the representation.
    [[nodiscard]] virtual QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                                  FileRepresentation representation, CancellationToken token = {});

    // Runs one turn, awaiting `onUpdate` for each update, and completes when
    // the agent's turn is over. How a back end stops a turn whose token is
    // cancelled (a cancel request, closing the stream) is its own.
    [[nodiscard]] virtual QCoro::Task<BackendResult> send(QString sessionID, BackendInput input,
                                                          BackendUpdateSink onUpdate, CancellationToken token = {}) = 0;
    // Answers a pending question or approval request; gives the interaction as
    // the bot now holds it.
    [[nodiscard]] virtual QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                                  BackendInteractionResolution resolution, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID, CancellationToken token = {});

    [[nodiscard]] virtual QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {});
    // Default: does nothing and succeeds.
    [[nodiscard]] virtual QCoro::Task<> setSessionHidden(QString sessionID, bool hidden, CancellationToken token = {});
    [[nodiscard]] virtual QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {});

protected:
    AgentBackend() = default;
    AgentBackend(const AgentBackend &) = delete;
    AgentBackend &operator=(const AgentBackend &) = delete;
};

} // namespace nemba
