#pragma once

#include "AbstractManagerAgent.h"
#include "ChatPaneDraft.h"
#include "ChatPaneValues.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "ConversationStore.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/TaskHandle.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The types of the composer and shell properties, for moc.
Q_MOC_INCLUDE("ChatShellModel.h")
Q_MOC_INCLUDE("ComposerState.h")
Q_MOC_INCLUDE("ModelSelectorState.h")

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class ChatMarkdownCache;
class ChatShellModel;
class ChatTranscriptRows;
class AgentQuestionState;
class ComposerState;
class ModelSelectorState;

// The chat pane's view model: everything the pane shows that is worked out
// from its chat (connection, title-bar texts, the pending interaction, the
// transcript), the unsent model choice and the send action, and the work that
// runs while the chat is on screen. One per pane, on the main thread.
class ChatPaneModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(nemba::AbstractManagerAgent *agent READ agent WRITE setAgent NOTIFY agentChanged)
    // The one bot the chat talks to; empty when the manager picks per message.
    Q_PROPERTY(QString fixedBotID READ fixedBotID WRITE setFixedBotID NOTIFY fixedBotIDChanged)
    Q_PROPERTY(bool isDM READ isDM WRITE setIsDM NOTIFY isDMChanged)
    // The draft text: it decides which bot the model choice is for.
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    // The application's rendered-Markdown cache; the pane keeps its own when none is given.
    Q_PROPERTY(QObject *markdownCache READ markdownCacheObject WRITE setMarkdownCacheObject NOTIFY markdownCacheChanged)
    // The composer and its model picker: their Return, prompt and file edits
    // and model choice come to the pane through connections made here, so
    // QML only binds them.
    Q_PROPERTY(nemba::ComposerState *composer READ composer WRITE setComposer NOTIFY composerChanged)
    Q_PROPERTY(nemba::ModelSelectorState *modelSelector READ modelSelector WRITE setModelSelector NOTIFY
                   composerChanged)
    // Where the send and the draft's edits go (the window's shell); without
    // one they only go out as the signals.
    Q_PROPERTY(nemba::ChatShellModel *shell READ shell WRITE setShell NOTIFY shellChanged)

    Q_PROPERTY(nemba::ChatTranscriptModel *transcript READ transcript CONSTANT)
    // The transcript's view is made in the background, over frames: its rows
    // are made once it has a window, not in the event that builds the pane
    // (a switch to a long chat would otherwise build both in one).
    Q_PROPERTY(bool transcriptInBackground READ transcriptInBackground WRITE setTranscriptInBackground NOTIFY
                   transcriptInBackgroundChanged)
    Q_PROPERTY(nemba::ChatTranscriptSession *session READ session CONSTANT)
    Q_PROPERTY(QString chatID READ chatID NOTIFY agentChanged)
    Q_PROPERTY(QStringList textsToPrepare READ textsToPrepare NOTIFY messagesChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY messagesChanged)

    Q_PROPERTY(bool isResponding READ isResponding NOTIFY valuesChanged)
    Q_PROPERTY(bool hasActiveTurn READ hasActiveTurn NOTIFY valuesChanged)
    // "ready", "connecting", "notConnected" or "needsSetup".
    Q_PROPERTY(QString connection READ connection NOTIFY valuesChanged)
    // Empty texts stand for none.
    Q_PROPERTY(QString badgeName READ badgeName NOTIFY valuesChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY valuesChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY valuesChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY valuesChanged)
    Q_PROPERTY(bool offersReconnect READ offersReconnect NOTIFY valuesChanged)
    Q_PROPERTY(bool hasFixedBot READ hasFixedBot NOTIFY valuesChanged)
    Q_PROPERTY(QString fixedBotName READ fixedBotName NOTIFY valuesChanged)

    Q_PROPERTY(bool hasPendingInteraction READ hasPendingInteraction NOTIFY pendingInteractionChanged)
    // id, threadID, turnID, kind ("question", "approval", "unsupported"), title and text.
    Q_PROPERTY(QVariantMap pendingInteraction READ pendingInteraction NOTIFY pendingInteractionChanged)

    Q_PROPERTY(int scrollToLatestTrigger READ scrollToLatestTrigger NOTIFY scrollToLatestTriggerChanged)
    Q_PROPERTY(int keyboardDismissals READ keyboardDismissals NOTIFY keyboardDismissalsChanged)
    // The model choice not sent yet, as BackendSessionConfigurationChange JSON.
    // The user's unsent model choice, a BackendSessionConfigurationChange.
    Q_PROPERTY(QVariant selectedConfiguration READ selectedConfigurationValue NOTIFY draftChanged)
    // The addressed bot's thread in this chat: its reported configuration (BackendSessionConfiguration)
    // and the changes it accepted and that are pending (BackendSessionConfigurationChange).
    Q_PROPERTY(QVariant reportedConfiguration READ reportedConfigurationValue NOTIFY threadConfigurationChanged)
    Q_PROPERTY(QVariant acceptedConfiguration READ acceptedConfigurationValue NOTIFY threadConfigurationChanged)
    Q_PROPERTY(QVariant pendingConfiguration READ pendingConfigurationValue NOTIFY threadConfigurationChanged)

public:
    // What runs while a chat is on screen; cancelled through the token.
    using VisibleChatTask =
        std::function<QCoro::Task<>(QString chatID, QList<FileReference> files, CancellationToken token)>;

    explicit ChatPaneModel(QObject *parent = nullptr);
    ~ChatPaneModel() override;

    [[nodiscard]] AbstractManagerAgent *agent() const { return m_agent; }
    void setAgent(AbstractManagerAgent *agent);
    [[nodiscard]] QString fixedBotID() const { return m_fixedBotID; }
    void setFixedBotID(const QString &id);
    [[nodiscard]] bool isDM() const { return m_isDM; }
    void setIsDM(bool isDM);
    [[nodiscard]] QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    [[nodiscard]] QObject *markdownCacheObject() const;
    void setMarkdownCacheObject(QObject *cache);
    [[nodiscard]] ComposerState *composer() const;
    void setComposer(ComposerState *composer);
    [[nodiscard]] ModelSelectorState *modelSelector() const;
    void setModelSelector(ModelSelectorState *selector);
    [[nodiscard]] ChatShellModel *shell() const;
    void setShell(ChatShellModel *shell);

    // Replaces the default work (prefetch the chat's files, then keep it in
    // step with its bots); takes effect for the next chat.
    void setVisibleChatTask(VisibleChatTask task) { m_visibleChatTask = std::move(task); }

    [[nodiscard]] ChatTranscriptModel *transcript() { return &m_transcript; }
    [[nodiscard]] bool transcriptInBackground() const { return m_transcriptInBackground; }
    void setTranscriptInBackground(bool inBackground);
    [[nodiscard]] ChatTranscriptSession *session() { return &m_session; }
    [[nodiscard]] QString chatID() const { return m_agent ? m_agent->chatID() : QString(); }
    [[nodiscard]] QStringList textsToPrepare() const { return m_textsToPrepare; }
    [[nodiscard]] bool isEmpty() const { return m_isEmpty; }

    [[nodiscard]] const ChatPaneValues &values() const { return m_values; }
    [[nodiscard]] bool isResponding() const { return m_agent && m_agent->isResponding(); }
    [[nodiscard]] bool hasActiveTurn() const;
    [[nodiscard]] QString connection() const { return chatConnectionName(m_values.connection); }
    [[nodiscard]] QString badgeName() const { return m_values.badgeName.value_or(QString()); }
    [[nodiscard]] QString statusText() const { return m_values.statusText.value_or(QString()); }
    [[nodiscard]] QString unavailableReason() const { return m_values.unavailableReason.value_or(QString()); }
    [[nodiscard]] QString placeholder() const { return m_values.placeholder.value_or(QString()); }
    [[nodiscard]] bool offersReconnect() const { return m_values.offersReconnect(); }
    [[nodiscard]] bool hasFixedBot() const { return m_fixedBot.has_value(); }
    [[nodiscard]] QString fixedBotName() const { return m_fixedBot ? m_fixedBot->configuration.name : QString(); }

    [[nodiscard]] const std::optional<ConversationStore::PendingInteraction> &pending() const { return m_pending; }
    [[nodiscard]] bool hasPendingInteraction() const { return m_pending.has_value(); }
    [[nodiscard]] QVariantMap pendingInteraction() const;

    [[nodiscard]] int scrollToLatestTrigger() const { return m_scrollToLatestTrigger; }
    [[nodiscard]] int keyboardDismissals() const { return m_keyboardDismissals; }

    [[nodiscard]] const ComposerConfigurationDraft &configurationDraft() const { return m_draft; }
    [[nodiscard]] const ConfigurationBackendRoute &route() const { return m_route; }
    [[nodiscard]] const ChatPaneBotConfiguration &botConfiguration() const { return m_bot; }
    [[nodiscard]] QVariant selectedConfigurationValue() const { return QVariant::fromValue(m_draft.selection); }
    [[nodiscard]] QVariant reportedConfigurationValue() const { return QVariant::fromValue(m_bot.reported); }
    [[nodiscard]] QVariant acceptedConfigurationValue() const { return QVariant::fromValue(m_bot.accepted); }
    [[nodiscard]] QVariant pendingConfigurationValue() const { return QVariant::fromValue(m_bot.pending); }
    // The picker's write.
    void selectConfiguration(const BackendSessionConfigurationChange &selection);

    // The composer's send: scrolls to the newest message first, then asks for
    // the send with the change that goes out with it (sendRequested).
    void send();
    // The composer should take the keyboard focus for request `counter`: from
    // the next event-loop turn on, unless an interaction waits by then.
    Q_INVOKABLE void requestComposerFocus(int counter);
    Q_INVOKABLE void dismissKeyboard();

    // The pending interaction's card: stops its turn, or answers it
    // (BackendInteractionResolution JSON; a refusal comes back as answerFailed).
    Q_INVOKABLE void cancelPendingTurn();
    Q_INVOKABLE void answer(const QJsonObject &resolution);
    // The shared form state of the pending question; null without one.
    Q_INVOKABLE QObject *questionState();

    // Works the values out now instead of on the next event-loop turn.
    void refreshNow();

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void agentChanged();
    void fixedBotIDChanged();
    void isDMChanged();
    void promptChanged();
    void markdownCacheChanged();
    void transcriptInBackgroundChanged();
    void messagesChanged();
    void valuesChanged();
    void pendingInteractionChanged();
    void scrollToLatestTriggerChanged();
    void keyboardDismissalsChanged();
    void draftChanged();
    void threadConfigurationChanged();
    void composerChanged();
    void shellChanged();
    // The draft goes out with `change`.
    void sendRequested(const nemba::BackendSessionConfigurationChange &change);
    // The composer's edits of the draft's text and files (a FileReference list).
    void promptEdited(const QString &text);
    void attachmentsEdited(const QVariant &attachments);
    void composerFocusRequested();
    void answerFailed(const QString &interactionID, const QString &message);

private:
    void scheduleRefresh();
    void chatChanged();
    void refresh();
    void refreshMessages();
    void updateDraft(const ConfigurationBackendRoute &route, const ChatPaneBotConfiguration &bot);
    void setDraft(const ComposerConfigurationDraft &draft);
    [[nodiscard]] std::optional<BackendID> fixedBackendID() const;
    [[nodiscard]] ChatPaneBotConfiguration readBotConfiguration(const ConfigurationBackendRoute &route) const;
    void makeRows();
    void startVisibleChat();
    void stopVisibleChat();
    [[nodiscard]] VisibleChatTask defaultVisibleChatTask() const;
    static QCoro::Task<> runAnswer(QPointer<ChatPaneModel> self, QPointer<DelegationCenter> center, QString threadID,
                                   BackendInteraction interaction, BackendInteractionResolution resolution);

    QPointer<AbstractManagerAgent> m_agent;
    // The chat of the agent last set, kept apart from the agent that may already be gone.
    QString m_shownChatID;
    QList<QMetaObject::Connection> m_agentConnections;
    QString m_fixedBotID;
    bool m_isDM = false;
    QString m_prompt;

    ChatTranscriptModel m_transcript;
    ChatTranscriptSession m_session;
    std::unique_ptr<ChatTranscriptRows> m_rows;
    bool m_transcriptInBackground = false;
    // Between QML's creation of this object and its completion, while its
    // properties are set in no particular order: the rows wait for the end.
    bool m_building = false;
    bool m_rowsDue = false;
    std::unique_ptr<ChatMarkdownCache> m_ownCache;
    QPointer<ChatMarkdownCache> m_cache;
    QPointer<ComposerState> m_composer;
    QPointer<ModelSelectorState> m_modelSelector;
    QPointer<ChatShellModel> m_shell;
    QList<QMetaObject::Connection> m_composerConnections;
    QMetaObject::Connection m_selectorConnection;
    QList<QMetaObject::Connection> m_shellConnections;

    bool m_isEmpty = true;
    std::optional<Bot> m_fixedBot;
    ChatPaneValues m_values;
    std::optional<ConversationStore::PendingInteraction> m_pending;
    bool m_refreshScheduled = false;
    // The pending interaction is looked up again only after the chat or its threads changed.
    bool m_pendingStale = true;
    QStringList m_textsToPrepare;
    transcriptRows::TextsToPrepare m_preparedTexts;

    int m_scrollToLatestTrigger = 0;
    int m_keyboardDismissals = 0;
    int m_focusGeneration = 0;

    ComposerConfigurationDraft m_draft;
    ConfigurationBackendRoute m_route = ConfigurationBackendRoute::unavailable();
    ChatPaneBotConfiguration m_bot;

    VisibleChatTask m_visibleChatTask;
    std::optional<TaskHandle<>> m_visibleChat;
    QString m_visibleChatID;
};

} // namespace nemba
