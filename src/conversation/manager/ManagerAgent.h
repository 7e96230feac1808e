#pragma once

#include "AbstractManagerAgent.h"
#include "AgentMention.h"
#include "BackendSelecting.h"
#include "BackendTurnTrace.h"
#include "BotChoice.h"
#include "ChatConnection.h"
#include "ConfigurationBackendRoute.h"
#include "ExchangeProjection.h"
#include "PendingQueue.h"

#include "BackendCapabilities.h"
#include "BackendCommand.h"
#include "BackendConfiguration.h"
#include "BackendModel.h"
#include "BackendSessionConfigurationCapabilities.h"
#include "DeferredFileLocator.h"
#include "FileRepresentation.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace nemba {

class BackendRegistry;
class ConversationStore;
class DelegationCenter;

// What a manager agent is given besides the chat's stores.
struct ManagerAgentServices
{
    // Records nothing when null.
    std::shared_ptr<BackendTurnTracing> tracing;
    // Whether the on-device model can be used now; never when empty.
    std::function<bool()> modelIsAvailable;
    // A selector over a fresh model session, or none; none when empty.
    std::function<std::unique_ptr<BackendSelecting>()> makeSelector;
    // Times the model's choice; the system clock when null.
    Clock *clock = nullptr;
};

// One chat's front desk: shows the chat's messages merged with its bots'
// replies, stores each accepted user message with a placeholder after it and
// runs one manager turn for it, which picks the bot that answers and hands
// the request to the delegation center, or says why no bot can.
//
// Main thread. Agents live in shared pointers (make() gives one): a turn holds
// its agent weakly until it starts, on a later event-loop turn, and strongly
// from then to its last step; the feeds hold it through Qt connections to it.
class ManagerAgent final : public AbstractManagerAgent, public std::enable_shared_from_this<ManagerAgent>
{
    Q_OBJECT

public:
    using Services = ManagerAgentServices;

    // The model's choice waits no longer: the first connected bot answers then.
    static constexpr std::chrono::seconds choiceLimit{2};

    // Loads the chat's messages, attaches when asked, then prewarms with an
    // empty draft. The registry, store and center must outlive the agent.
    [[nodiscard]] static std::shared_ptr<ManagerAgent> make(BackendRegistry &registry, ConversationStore &store,
                                                            DelegationCenter &center, const QString &chatID,
                                                            bool attach, Services services = {});

    ~ManagerAgent() override;

    // --- AbstractManagerAgent ----------------------------------------------------
    [[nodiscard]] QString chatID() const override { return m_chatID; }
    [[nodiscard]] MessageList messages() const override { return m_messages; }
    [[nodiscard]] bool isResponding() const override { return m_isResponding; }
    [[nodiscard]] std::optional<TaskHandle<>> turn() const override { return m_turn; }
    void attach() override;
    void stopListening() override;
    void detach() override;
    void prewarm(const QString &draft) override;
    void send(const QString &text, const QList<FileReference> &attachments, const std::optional<BackendID> &recipient,
              const BackendSessionConfigurationChange &configuration) override;

    // Sends the user's request before an interrupted reply again.
    void retry(const QString &messageID, const std::optional<BackendID> &recipient) override;
    // Cancels the manager turn and the chat's running delegated turns.
    void stop();

    [[nodiscard]] bool isAttached() const { return m_isAttached; }
    [[nodiscard]] bool isDiscarded() const { return m_isDiscarded; }
    [[nodiscard]] bool hasSelector() const { return m_selector != nullptr; }
    // Upload progress (file id to fraction) of the attachments of this chat's messages.
    [[nodiscard]] const QMap<QString, double> &attachmentProgress() const { return m_attachmentProgress; }

    [[nodiscard]] ConversationStore *conversationStore() const override { return &m_store; }
    [[nodiscard]] DelegationCenter *delegationCenter() const override { return &m_center; }
    [[nodiscard]] const LiveMessageProjection *messageProjection() const override { return &m_projection; }
    [[nodiscard]] const BackendRegistry *backendRegistry() const override { return &m_registry; }

    // --- What the composer asks about the draft's bot ----------------------------
    [[nodiscard]] ChatConnection connection() const override;
    [[nodiscard]] ConfigurationBackendRoute addressedBackendID(const QString &draft,
                                                               const std::optional<BackendID> &recipient) const override;
    [[nodiscard]] QList<BackendCommand> commands(const QString &draft, const std::optional<BackendID> &recipient) const;
    [[nodiscard]] QList<BackendModel> models(const QString &draft,
                                             const std::optional<BackendID> &recipient) const override;
    [[nodiscard]] std::optional<QString> defaultModelID(const QString &draft,
                                                        const std::optional<BackendID> &recipient) const override;
    [[nodiscard]] BackendSessionConfigurationCapabilities sessionConfigurationCapabilities(
        const QString &draft, const std::optional<BackendID> &recipient) const override;
    [[nodiscard]] QList<MentionCandidate> mentionCandidates() const;
    // The chat is not bound to a session bot.
    [[nodiscard]] bool isOpen() const { return !lastSessionBackend(); }
    // The bot (else the session bot, else any bot) runs on a computer rather than at an endpoint.
    [[nodiscard]] bool isManagedTarget(const std::optional<BackendID> &backendID) const;
    // The bot of the chat's latest thread with a session, while it is configured.
    [[nodiscard]] std::optional<BackendConfiguration> lastSessionBackend() const override;
    // A bot's deferred file, through the registry; cancelling `token` ends the load.
    [[nodiscard]] QCoro::Task<QByteArray> loadFile(DeferredFileLocator locator, FileRepresentation representation,
                                                   CancellationToken token = {});

private:
    struct Key
    {
        explicit Key() = default;
    };

public:
    ManagerAgent(Key, BackendRegistry &registry, ConversationStore &store, DelegationCenter &center, QString chatID,
                 Services services);

private:
    struct TurnArguments
    {
        QString text;
        QList<FileReference> attachments;
        std::optional<BackendID> recipient;
        BackendSessionConfigurationChange configuration;
        QString placeholderID;
    };

    struct Delegate
    {
        BackendCandidate candidate;
        std::optional<QString> instructions;
    };
    struct Unavailable
    {
        QString text;
    };
    using TurnDecision = std::variant<Delegate, Unavailable>;

    struct ExplicitAddress
    {
        enum class Kind { configured, none, removed };
        Kind kind = Kind::none;
        // The bot of `configured`.
        std::optional<BackendConfiguration> configuration;
    };

    enum class Outcome { delegated, failed, unavailable, cancelled };

    // The merged messages, assigned only when they differ; announces a change either way.
    void refresh();
    // The merged messages made current with the store, announced when they differ.
    void projectMessages();
    void setResponding(bool responding);
    void startTurn(TurnArguments arguments);
    void noteAttachmentProgress();

    static QCoro::Task<> runTurn(std::weak_ptr<ManagerAgent> agent, TurnArguments arguments, CancellationToken token);
    static QCoro::Task<> manageTurn(std::shared_ptr<ManagerAgent> self, TurnArguments arguments,
                                    CancellationToken token);
    [[nodiscard]] ExplicitAddress explicitAddress(const std::optional<BackendID> &addressID) const;
    QCoro::Task<TurnDecision> decide(QString requestText, MessageList messages,
                                     QList<BackendCandidate> candidates, QList<BackendConfiguration> pool,
                                     ExplicitAddress address, std::shared_ptr<TraceSpan> transaction,
                                     CancellationToken token);
    // Whether the delegation center took the turn.
    bool handOff(const BackendCandidate &candidate, const TurnRequest &request,
                 const std::optional<QString> &instructions, const QString &placeholderID);
    [[nodiscard]] std::optional<BackendCapabilities> addressedCapabilities(
        const QString &draft, const std::optional<BackendID> &recipient) const;
    [[nodiscard]] bool needsChoice() const;

    BackendRegistry &m_registry;
    ConversationStore &m_store;
    DelegationCenter &m_center;
    QString m_chatID;
    Services m_services;

    LiveMessageProjection m_projection;
    MessageList m_messages;
    bool m_isResponding = false;
    std::unique_ptr<BackendSelecting> m_selector;
    std::optional<TaskHandle<>> m_turn;
    QList<QMetaObject::Connection> m_subscriptions;
    QMap<QString, double> m_attachmentProgress;
    bool m_isAttached = false;
    bool m_isDiscarded = false;
};

} // namespace nemba
