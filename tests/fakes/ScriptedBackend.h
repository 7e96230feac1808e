#pragma once

#include "AgentBackend.h"
#include "BackendEventSource.h"
#include "BackendFactory.h"
#include "BackendLiveness.h"
#include "BackendShutdown.h"
#include "foundation/async/AsyncResult.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace nemba::test {

// A back end that plays a script: per turn, updates with optional gates in
// between and then a result or an error; per history request, a reply. It
// honours the token at every step and logs each call as "<operation> <args>".
// It also reports whether its connection ended, can be shut down and offers a
// stream of change announcements; these are counted apart from `log`.
class ScriptedBackend final : public AgentBackend,
                              public BackendLiveness,
                              public BackendShutdown,
                              public BackendEventSource
{
public:
    struct Step
    {
        std::optional<BackendUpdate> update;
        // Awaited before the update (when both are set).
        std::optional<AsyncResult<void>> gate;
    };

    struct Turn
    {
        QList<Step> steps;
        BackendResult result;
        // Thrown after the steps instead of returning the result.
        std::exception_ptr error;
    };

    struct HistoryReply
    {
        QList<ConversationTurn<BackendFile>> history;
        std::optional<AsyncResult<void>> gate;
        std::exception_ptr error;
    };

    ScriptedBackend(BackendID id, BackendDescriptor descriptor);

    // Played in order, one per send; a send past the script returns an empty result.
    QList<Turn> turns;
    // Taken in order, one per history request; past them, `history` answers.
    QList<HistoryReply> historyReplies;
    QList<ConversationTurn<BackendFile>> history;
    BackendCapabilities capabilityDocument;
    // What new sessions report.
    BackendSessionConfiguration sessionConfiguration;
    std::exception_ptr createError;
    std::optional<AsyncResult<void>> createGate;
    // What listSessions answers, after its gate, unless it fails.
    QList<BackendSession> sessions;
    std::optional<AsyncResult<void>> listGate;
    std::exception_ptr listError;

    struct SessionReply
    {
        std::optional<AsyncResult<void>> gate;
        std::exception_ptr error;
    };
    // Taken in order, one per rename, hide or delete; past them, each succeeds at once.
    QList<SessionReply> sessionReplies;

    QStringList log;
    QList<BackendInput> inputs;
    QList<BackendSessionConfigurationChange> creationChanges;
    QList<QList<ConversationTurn<BackendFile>>> knownTurnsSeen;

    // --- Liveness, shutdown and changes ---
    // What hasEnded reports.
    bool ended = false;
    int livenessQueries = 0;
    // Awaited by shutdown before it counts.
    std::optional<AsyncResult<void>> shutdownGate;
    int shutdowns = 0;
    // When set, shutdown appends "shutdown <name>" here, so tests can order
    // the shutdowns of several back ends against other steps.
    std::shared_ptr<QStringList> lifecycle;
    // What changes() hands out; the test sends into it.
    Channel<BackendChange> changeStream;
    // A back end that runs its turn to the end whatever the token says.
    bool ignoresCancellation = false;
    // Files loadFile answers with, by handle, each request noted in `loads`;
    // other handles get the refusing default.
    QHash<QString, QByteArray> files;
    QStringList loads;
    std::optional<AsyncResult<void>> loadGate;

    QCoro::Task<bool> hasEnded() override;
    QCoro::Task<> shutdown() override;
    Channel<BackendChange> changes() const override { return changeStream; }
    QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token = {}) override;

    [[nodiscard]] static Step update(BackendUpdate update) { return Step{std::move(update), std::nullopt}; }
    [[nodiscard]] static Step wait(AsyncResult<void> gate) { return Step{std::nullopt, std::move(gate)}; }

    BackendID id() const override { return m_id; }
    BackendDescriptor descriptor() const override { return m_descriptor; }
    QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                              CancellationToken token = {}) override;
    QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                         BackendSessionConfigurationChange configuration,
                                                         QString idempotencyKey, CancellationToken token = {}) override;
    QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(QString sessionID,
                                                                     QList<ConversationTurn<BackendFile>> knownTurns,
                                                                     CancellationToken token = {}) override;
    QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                    CancellationToken token = {}) override;
    // Logged as "rename <session> <title>", "hide <session> <true|false>" and "delete <session>".
    QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    QCoro::Task<> setSessionHidden(QString sessionID, bool hidden, CancellationToken token = {}) override;
    QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    // --- Pending interactions and answers ---
    struct PendingReply
    {
        QList<BackendInteraction> interactions;
        std::optional<AsyncResult<void>> gate;
        std::exception_ptr error;
    };
    struct RespondReply
    {
        // Past the script, or when empty: the interaction resolved with the answer.
        std::optional<BackendInteraction> interaction;
        std::optional<AsyncResult<void>> gate;
        std::exception_ptr error;
    };
    // Taken in order, one per pending-list request; past them, `pending` answers.
    QList<PendingReply> pendingReplies;
    QList<BackendInteraction> pending;
    QList<RespondReply> respondReplies;
    QList<BackendInteractionResolution> resolutions;
    // What each send was given, in order.
    QList<CancellationToken> sendTokens;
    QList<BackendUpdateSink> sendSinks;

    QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                            BackendInteractionResolution resolution,
                                            CancellationToken token = {}) override;
    QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID, CancellationToken token = {}) override;

private:
    QCoro::Task<> sessionOperation(QString line, CancellationToken token);

    BackendID m_id;
    BackendDescriptor m_descriptor;
    int m_sessions = 0;
};

// Hands the registry the one scripted back end, whatever the bot.
class ScriptedBackendFactory final : public BackendFactory
{
public:
    explicit ScriptedBackendFactory(std::shared_ptr<ScriptedBackend> backend)
        : m_backend(std::move(backend))
    {
    }

    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &) override
    {
        ++made;
        return m_backend;
    }

    int made = 0;

private:
    std::shared_ptr<ScriptedBackend> m_backend;
};

} // namespace nemba::test
