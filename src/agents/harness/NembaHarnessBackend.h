/*
 * Declares a back end whose operations are coroutines over one HTTP transport. Session ids tie the
 * calls together: listSessions() or a create call yields an id, and history, turns, interactions
 * and files are then asked for with it. Operations use the members again after a wait, so the
 * object must outlive those still running. The public static functions are plain conversions that
 * need neither an object nor the network.
 */
#pragma once

#include "AgentBackend.h"
#include "BackendHTTPTransport.h"
#include "BackendModel.h"

#include <QJsonObject>
#include <QObject>

namespace nemba {

// The back end of a built-in bot: speaks the HTTP agent API of the bot's
// helper process. Keeps no state of its own; everything is asked of the
// helper when an operation runs. Lives on one thread; operations interleave
// at their network waits.
class NembaHarnessBackend final : public QObject, public AgentBackend
{
    Q_OBJECT

public:
    // Only stores its arguments; no request is made until an operation runs.
    NembaHarnessBackend(BackendID id, BackendDescriptor descriptor, BackendHTTPTransport transport,
                        QObject *parent = nullptr);

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }
    // Refers to a member, so the reference is valid only while this object lives.
    [[nodiscard]] const BackendHTTPTransport &transport() const { return m_transport; }

    // Fails if either of its two requests fails, the one for the capabilities or the one for the
    // models.
    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    // Instructions are ignored by all three create calls; they go out with a turn instead, through
    // BackendInput.
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    // For creates that may be retried: pass the same key again.
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey,
                                                                   CancellationToken token = {}) override;
    // The configuration is not sent: model and effort travel with every turn.
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title,
                                                                       std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey,
                                                                       CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID,
                                                                            CancellationToken token = {}) override;
    // knownTurns is not used, so it may be empty or out of date.
    [[nodiscard]] QCoro::Task<QList<ConversationTurn<BackendFile>>> refreshHistory(
        QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID,
                                                   CancellationToken token = {}) override;
    // The representation has no effect; the bytes are those of loadFile().
    [[nodiscard]] QCoro::Task<QByteArray> loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                          FileRepresentation representation,
                                                          CancellationToken token = {}) override;
    // Check the result's error as well as catching exceptions: an error reported within the stream
    // is returned, while a broken or cancelled stream throws.
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;
    // Takes question resolutions only, and throws for others before any request is made.
    [[nodiscard]] QCoro::Task<BackendInteraction> respond(QString sessionID, QString interactionID,
                                                          BackendInteractionResolution resolution,
                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(QString sessionID,
                                                                             CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    // Asks the helper to stop the session's running turn.
    [[nodiscard]] QCoro::Task<> cancel(QString sessionID, CancellationToken token = {});

    // The request body of a turn; fails on a blank model or effort override.
    [[nodiscard]] static QJsonObject turnBody(const BackendInput &input);
    // Entries without a non-blank id are skipped; a document without models gives an empty list.
    [[nodiscard]] static QList<BackendModel> harnessModels(const QJsonObject &document);
    // None when the id is missing or not a string.
    [[nodiscard]] static std::optional<BackendSession> harnessSession(const QJsonObject &object);

private:
    [[nodiscard]] QCoro::Task<QJsonObject> getObject(QString path, CancellationToken token);
    // Without a key the request is sent with no idempotency key.
    [[nodiscard]] QCoro::Task<BackendSession> create(QString title, std::optional<QString> idempotencyKey,
                                                     CancellationToken token);
    // The id is encoded here, so callers pass it raw; encoding it beforehand would encode it
    // twice.
    [[nodiscard]] static QString sessionPath(const QString &sessionID);

    BackendID m_id;
    BackendDescriptor m_descriptor;
    BackendHTTPTransport m_transport;
};

} // namespace nemba
