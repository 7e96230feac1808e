/*
 * Provides a scripted agent over a fixture's conversation store, plus helpers that open and close
 * a question in a chat. Messages and the registry come from the fixture, while the connection,
 * routes, models and configurations are plain fields that a test sets and the getters return. The
 * question helpers go through the fixture's feed of threads, not through the agent.
 */
#pragma once

#include "AbstractManagerAgent.h"
#include "ConversationStore.h"
#include "ConversationTestSupport.h"
#include "BackendQuestionInteraction.h"

namespace nemba::test {

// A chat's agent over the fixture's store whose connection, session bot and
// addressed bot the test sets; counts what the pane asks of it.
class PaneAgent final : public AbstractManagerAgent
{
public:
    PaneAgent(ConversationFixture &fixture, QString chatID)
        : m_fixture(fixture)
        , m_chatID(std::move(chatID))
    {
        // A change of this chat in the store is passed on as two signals, first the one for
        // messages and then the general one.
        m_fixture.store->connectChatChanges(m_chatID, this, [this] {
            Q_EMIT messagesChanged();
            Q_EMIT changed();
        });
    }

    ChatConnection chatConnection = ChatConnection::ready;
    std::optional<BackendConfiguration> sessionBot;
    // Starts undecided, so models() returns an empty list until a test sets a resolved route, even
    // if `botModels` is filled.
    ConfigurationBackendRoute route = ConfigurationBackendRoute::unavailable();
    QList<BackendModel> botModels;
    // The addressed bot's thread configuration.
    BackendSessionConfiguration reported;
    BackendSessionConfigurationChange accepted;
    BackendSessionConfigurationChange pending;
    bool responding = false;
    QList<std::pair<QString, std::optional<BackendID>>> retries;

    // To be called after setting fields, which signal nothing by themselves.
    void announce() { Q_EMIT changed(); }

    [[nodiscard]] QString chatID() const override { return m_chatID; }
    [[nodiscard]] MessageList messages() const override { return m_fixture.store->messages(m_chatID); }
    [[nodiscard]] bool isResponding() const override { return responding; }
    [[nodiscard]] std::optional<TaskHandle<>> turn() const override { return std::nullopt; }
    void attach() override {}
    void stopListening() override {}
    void detach() override {}
    void prewarm(const QString &) override {}
    void retry(const QString &messageID, const std::optional<BackendID> &recipient) override
    {
        // Retries are recorded for the test to look at, in the order they come; no message is
        // changed.
        retries.append({messageID, recipient});
    }
    void send(const QString &, const QList<FileReference> &, const std::optional<BackendID> &,
              const BackendSessionConfigurationChange &) override
    {
    }
    [[nodiscard]] ConversationStore *conversationStore() const override { return m_fixture.store.get(); }
    [[nodiscard]] const BackendRegistry *backendRegistry() const override { return m_fixture.registry.get(); }
    [[nodiscard]] ChatConnection connection() const override { return chatConnection; }
    [[nodiscard]] std::optional<BackendConfiguration> lastSessionBackend() const override { return sessionBot; }
    // The text and the recipient are ignored: the answer is the route the test has set.
    [[nodiscard]] ConfigurationBackendRoute addressedBackendID(const QString &,
                                                               const std::optional<BackendID> &) const override
    {
        return route;
    }
    [[nodiscard]] QList<BackendModel> models(const QString &, const std::optional<BackendID> &) const override
    {
        return route.kind() == ConfigurationBackendRoute::Kind::resolved ? botModels : QList<BackendModel>();
    }

    // This and the next two getters ignore the bot they are asked about, so two bots cannot differ
    // at the same time.
    [[nodiscard]] BackendSessionConfiguration reportedConfiguration(const BackendID &) const override { return reported; }
    [[nodiscard]] BackendSessionConfigurationChange acceptedConfiguration(const BackendID &) const override
    {
        return accepted;
    }
    [[nodiscard]] BackendSessionConfigurationChange pendingConfiguration(const BackendID &) const override
    {
        return pending;
    }

private:
    // A reference, so the fixture must outlive the agent.
    ConversationFixture &m_fixture;
    QString m_chatID;
};

// A pending question asking "Which one?".
inline BackendInteraction paneQuestion(const QString &id)
{
    BackendQuestion asked;
    asked.id = QStringLiteral("q");
    asked.text = QStringLiteral("Which one?");
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({asked}));
    return interaction;
}

// Publishes a thread of the chat whose running turn asks question `id`.
inline void askQuestion(ConversationFixture &fixture, const QString &chatID, const QString &id)
{
    // Ids are derived from the arguments: "ask-1" in "chat-1" gives turn "turn-ask-1" in thread
    // "thread-chat-1", so questions in different chats do not share a thread.
    DelegationTurn asking = turnWith(QStringLiteral("turn-") + id, {}, DelegationTurnStatus::running());
    asking.upsertInteraction(paneQuestion(id));
    DelegationThread thread = threadWith(QStringLiteral("thread-") + chatID, chatID, {asking});
    thread.backendID = BackendID{QStringLiteral("bot-a")};
    thread.sessionID = QStringLiteral("session");
    fixture.feed.publish({thread});
}

inline void answerAll(ConversationFixture &fixture)
{
    // Records no answer: the published list of threads is empty, so the question goes away along
    // with its thread.
    fixture.feed.publish({});
}

} // namespace nemba::test
