#pragma once

#include "BackendConfiguration.h"
#include "BackendID.h"
#include "BackendModel.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationCapabilities.h"
#include "BackendSessionConfigurationChange.h"
#include "ChatConnection.h"
#include "ChatMessage.h"
#include "ConfigurationBackendRoute.h"
#include "FileReference.h"
#include "foundation/async/TaskHandle.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;
class ConversationStore;
class DelegationCenter;
class LiveMessageProjection;

// One chat's manager agent as the chat window drives it: it shows the chat's
// messages, routes the user's messages to bots and says whether a reply runs.
// Main thread.
class AbstractManagerAgent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(nemba::MessageList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool isResponding READ isResponding NOTIFY isRespondingChanged)
    Q_PROPERTY(QString chatID READ chatID CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] virtual QString chatID() const = 0;
    // The chat's messages as the transcript shows them.
    [[nodiscard]] virtual MessageList messages() const = 0;
    [[nodiscard]] virtual bool isResponding() const = 0;
    // The running turn, or none.
    [[nodiscard]] virtual std::optional<TaskHandle<>> turn() const = 0;

    // Listens to the chat's changes and the delegation center; replays missed completions.
    virtual void attach() = 0;
    virtual void stopListening() = 0;
    // Cancels the running turn, stops listening and marks the agent discarded.
    virtual void detach() = 0;
    // Gets ready to choose a bot for the draft; the draft may be empty.
    virtual void prewarm(const QString &draft) = 0;
    // Ignores blank text without attachments and a call while responding;
    // otherwise stores the user's message at once and starts the turn.
    virtual void send(const QString &text, const QList<FileReference> &attachments,
                      const std::optional<BackendID> &recipient,
                      const BackendSessionConfigurationChange &configuration) = 0;

    // Sends the user's request before an interrupted reply again.
    virtual void retry(const QString &messageID, const std::optional<BackendID> &recipient)
    {
        Q_UNUSED(messageID);
        Q_UNUSED(recipient);
    }

    // --- What the chat pane reads; an agent without a store answers "nothing known".
    [[nodiscard]] virtual ConversationStore *conversationStore() const { return nullptr; }
    [[nodiscard]] virtual DelegationCenter *delegationCenter() const { return nullptr; }
    [[nodiscard]] virtual const BackendRegistry *backendRegistry() const { return nullptr; }
    // What messages() is the projection of, when the agent keeps one: the
    // transcript's exchanges start from its owners.
    [[nodiscard]] virtual const LiveMessageProjection *messageProjection() const { return nullptr; }
    // The chat's connection when no bot is fixed for it.
    [[nodiscard]] virtual ChatConnection connection() const { return ChatConnection::needsSetup; }
    // The bot of the chat's latest thread with a session, while it is configured.
    [[nodiscard]] virtual std::optional<BackendConfiguration> lastSessionBackend() const { return std::nullopt; }
    // Which bot the draft would reach, and that bot's models and session controls.
    [[nodiscard]] virtual ConfigurationBackendRoute addressedBackendID(const QString &draft,
                                                                       const std::optional<BackendID> &recipient) const
    {
        Q_UNUSED(draft);
        Q_UNUSED(recipient);
        return ConfigurationBackendRoute::unavailable();
    }
    [[nodiscard]] virtual QList<BackendModel> models(const QString &draft,
                                                     const std::optional<BackendID> &recipient) const
    {
        Q_UNUSED(draft);
        Q_UNUSED(recipient);
        return {};
    }
    [[nodiscard]] virtual std::optional<QString> defaultModelID(const QString &draft,
                                                                const std::optional<BackendID> &recipient) const
    {
        Q_UNUSED(draft);
        Q_UNUSED(recipient);
        return std::nullopt;
    }
    [[nodiscard]] virtual BackendSessionConfigurationCapabilities sessionConfigurationCapabilities(
        const QString &draft, const std::optional<BackendID> &recipient) const
    {
        Q_UNUSED(draft);
        Q_UNUSED(recipient);
        return {};
    }
    // The session configuration of the chat's newest thread with the bot: what the bot
    // reported (a thread with a session only), a change it accepted and has not reported
    // yet, and a change sent and not accepted yet. Nothing known reads as unknown or as
    // no change. They move with the delegation center's threads.
    [[nodiscard]] virtual BackendSessionConfiguration reportedConfiguration(const BackendID &backendID) const;
    [[nodiscard]] virtual BackendSessionConfigurationChange acceptedConfiguration(const BackendID &backendID) const;
    [[nodiscard]] virtual BackendSessionConfigurationChange pendingConfiguration(const BackendID &backendID) const;

Q_SIGNALS:
    void messagesChanged();
    void isRespondingChanged();
    // Anything the views show may have changed: messages, bot states, upload progress.
    void changed();
};

// Makes a chat's agent: loads its messages, attaches it when asked and prewarms it with an empty text.
using ManagerAgentFactory = std::function<std::shared_ptr<AbstractManagerAgent>(
    BackendRegistry &registry, ConversationStore &conversations, const QString &chatID, bool attach)>;

} // namespace nemba

namespace nemba {

class BackendTurnTracing;
class DelegationCenter;
class LanguageModel;

// The factory the app gives its chat coordinator: real manager agents that
// hand their turns to `center` (which must outlive them), trace their
// choices through `tracing` (nothing recorded when null) and pick bots with
// the on-device `model` (which must outlive them; none: the first bot answers).
[[nodiscard]] ManagerAgentFactory liveManagerAgentFactory(DelegationCenter &center,
                                                          std::shared_ptr<BackendTurnTracing> tracing = {},
                                                          LanguageModel *model = nullptr);

} // namespace nemba
