/*
 * Supplies a factory whose agents have an empty transcript, never respond and ignore what is sent
 * to them. An agent holds nothing but its chat id, which is the one argument the factory uses.
 */
#include "AbstractManagerAgent.h"

namespace nemba {

namespace {

// Placeholder until the manager agent lands: shows nothing and sends nothing.
class InertManagerAgent final : public AbstractManagerAgent
{
public:
    explicit InertManagerAgent(QString chatID)
        : m_chatID(std::move(chatID))
    {
    }

    QString chatID() const override { return m_chatID; }
    QList<ChatMessage> messages() const override { return {}; }
    bool isResponding() const override { return false; }
    std::optional<TaskHandle<>> turn() const override { return std::nullopt; }
    void attach() override {}
    void stopListening() override {}
    void detach() override {}
    void prewarm(const QString &) override {}
    void send(const QString &, const QList<FileReference> &, const std::optional<BackendID> &,
              const BackendSessionConfigurationChange &) override
    {
    }

private:
    QString m_chatID;
};

} // namespace

ManagerAgentFactory liveManagerAgentFactory()
{
    // Each call makes a new agent, even for the same chat id, so two callers share one only by
    // sharing the pointer.
    return [](BackendRegistry &, ConversationStore &, const QString &chatID, bool) {
        return std::make_shared<InertManagerAgent>(chatID);
    };
}

} // namespace nemba
