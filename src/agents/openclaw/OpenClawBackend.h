#pragma once

#include "OpenClawConnection.h"

#include "AgentBackend.h"
#include "BackendEventSource.h"
#include "BackendKind.h"

#include "foundation/Channel.h"
#include "foundation/Clock.h"
#include "foundation/TaskHandle.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace nemba {

// The bot of one agent behind an OpenClaw gateway. Every operation goes
// through the one connection it owns; its routines' changes come from a cron
// watch that capabilities() starts. Use it from the thread that made it.
class OpenClawBackend final : public AgentBackend,
                              public BackendEventSource,
                              public std::enable_shared_from_this<OpenClawBackend>
{
public:
    static constexpr Duration cronResubscribeDelay = std::chrono::seconds(5);

    struct SlashDispatch
    {
        QString spelling;
        bool acceptsArguments = false;
        friend bool operator==(const SlashDispatch &, const SlashDispatch &) = default;
    };

    // Over a connection the caller built (the local agent host's factory).
    [[nodiscard]] static std::shared_ptr<OpenClawBackend> create(BackendID id, BackendDescriptor descriptor,
                                                                 std::shared_ptr<OpenClawConnection> connection,
                                                                 QString agentID, Clock &clock);
    // Builds the connection from the endpoint and token; throws its errors
    // (invalidEndpoint, a plain address off this computer) before any traffic.
    [[nodiscard]] static std::shared_ptr<OpenClawBackend> create(BackendID id, BackendDescriptor descriptor,
                                                                 const QString &endpoint, QString token, QString agentID,
                                                                 OpenClawIdentitySource identity, Clock &clock,
                                                                 OpenClawConnection::Options options = {});
    ~OpenClawBackend() override;

    [[nodiscard]] BackendID id() const override { return m_id; }
    [[nodiscard]] BackendDescriptor descriptor() const override { return m_descriptor; }
    [[nodiscard]] Channel<BackendChange> changes() const override { return m_changes; }

    [[nodiscard]] QCoro::Task<BackendCapabilities> capabilities(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessions(CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin,
                                                                          CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSession(QString title, std::optional<QString> instructions,
                                                            CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithKey(QString title, std::optional<QString> instructions,
                                                                   QString idempotencyKey, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<BackendSession> createSessionWithOptions(QString title, std::optional<QString> instructions,
                                                                       BackendSessionConfigurationChange configuration,
                                                                       QString idempotencyKey, CancellationToken token = {}) override;
    // Turns over the gateway are not built yet: refused with a sentence.
    [[nodiscard]] QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> renameSession(QString sessionID, QString title, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken token = {}) override;

    [[nodiscard]] const std::shared_ptr<OpenClawConnection> &connection() const { return m_connection; }
    [[nodiscard]] const QString &agentID() const { return m_agentID; }
    [[nodiscard]] const QSet<QString> &availableModelIDs() const { return m_availableModelIDs; }
    [[nodiscard]] const std::optional<QString> &availableDefaultModelID() const { return m_availableDefaultModelID; }
    [[nodiscard]] const QHash<QString, SlashDispatch> &slashCommands() const { return m_slashCommands; }
    [[nodiscard]] const QHash<QString, QString> &sessionInstructions() const { return m_sessionInstructions; }
    [[nodiscard]] bool isWatchingCron() const;

    // Readers of the gateway's replies.
    [[nodiscard]] static std::optional<BackendModel> modelFromEntry(const QJsonValue &entry);
    [[nodiscard]] static QList<BackendModel> modelsFromReply(const QJsonValue &reply);
    [[nodiscard]] static std::optional<BackendModel> agentDefaultModel(const QList<BackendModel> &models,
                                                                       const std::optional<QJsonObject> &agent);
    [[nodiscard]] static std::optional<QString> modelAvailabilityHint(const QJsonObject &entry);
    [[nodiscard]] static std::pair<QList<BackendCommand>, QHash<QString, SlashDispatch>> commandsFromReply(const QJsonValue &reply);
    [[nodiscard]] static std::optional<BackendCommandArgument> commandArgument(const QJsonValue &entry);
    [[nodiscard]] static std::optional<BackendSession> sessionFromRow(const QJsonValue &row);
    [[nodiscard]] static std::optional<QString> routineIDFromSessionKey(const QString &key);
    [[nodiscard]] static std::optional<QString> sessionModelID(const QJsonObject &row);

    // Stops paging a gateway that never stops announcing full pages.
    static constexpr int maxSessionPages = 1000;

private:
    struct CronWatch
    {
        std::optional<TaskHandle<>> task;
        quint64 token = 0;
    };

    OpenClawBackend(BackendID id, BackendDescriptor descriptor, std::shared_ptr<OpenClawConnection> connection,
                    QString agentID, Clock &clock);

    void startCronWatch();
    static QCoro::Task<> watchCron(std::weak_ptr<OpenClawBackend> weak, Channel<BackendChange> announce, quint64 watchToken,
                                   Clock *clock, CancellationToken token);
    QCoro::Task<QJsonValue> call(QString method, QJsonObject params, CancellationToken token);
    QCoro::Task<BackendSession> createSessionWithModel(QString title, std::optional<QString> instructions,
                                                       std::optional<BackendOverrideChange> model, CancellationToken token);
    [[nodiscard]] QString resolveSessionModel(const std::optional<BackendOverrideChange> &model) const;

    const BackendID m_id;
    const BackendDescriptor m_descriptor;
    const QString m_agentID;
    const std::shared_ptr<OpenClawConnection> m_connection;
    Clock &m_clock;
    const Channel<BackendChange> m_changes;

    mutable std::mutex m_cronMutex;
    std::optional<CronWatch> m_cronWatch;
    quint64 m_nextCronToken = 1;

    QHash<QString, QString> m_sessionInstructions;
    QSet<QString> m_availableModelIDs;
    std::optional<QString> m_availableDefaultModelID;
    QHash<QString, SlashDispatch> m_slashCommands;
};

} // namespace nemba
