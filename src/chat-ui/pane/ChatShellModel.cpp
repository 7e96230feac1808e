#include "ChatShellModel.h"

#include "BackendRegistry.h"
#include "BackendSessionConfigurationChange.h"
#include "Bot.h"
#include "ChatCoordinator.h"
#include "ChatMenu.h"
#include "ConnectionSupervising.h"
#include "ConversationStore.h"
#include "ManagerAgent.h"

#include <QVariantMap>

namespace nemba {

namespace chatShell {

QStringList recentReplies(const QList<Chat> &activeChats)
{
    QStringList texts;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, activeChats.size()); ++i) {
        const MessageList &messages = activeChats[i].messages;
        for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
            if (message->origin.kind() == MessageOrigin::Kind::manager && !message->isStreaming
                && !QStringView(message->content).trimmed().isEmpty()) {
                texts.append(message->content);
                break;
            }
        }
    }
    return texts;
}

} // namespace chatShell

ChatShellModel::ChatShellModel(QObject *parent)
    : QObject(parent)
{
}

QObject *ChatShellModel::coordinatorObject() const
{
    return m_coordinator.data();
}

void ChatShellModel::setCoordinatorObject(QObject *coordinator)
{
    setCoordinator(qobject_cast<ChatCoordinator *>(coordinator));
}

void ChatShellModel::setCoordinator(ChatCoordinator *coordinator)
{
    if (coordinator == m_coordinator)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_coordinator = coordinator;
    Q_EMIT coordinatorChanged();
    if (coordinator) {
        m_connections = {
            connect(coordinator, &ChatCoordinator::presentationChanged, this, &ChatShellModel::refresh),
            connect(&coordinator->registry(), &BackendRegistry::statusesChanged, this, &ChatShellModel::refresh),
            connect(&coordinator->registry(), &BackendRegistry::pairedComputersChanged, this, &ChatShellModel::refresh),
        };
    }
    refresh();
}

void ChatShellModel::refresh()
{
    QVariant fixedBot;
    QStringList replies;
    bool hasMenuSubject = false;
    if (m_coordinator) {
        hasMenuSubject = menuSubject(*m_coordinator).has_value();
        if (const std::optional<ChatRecipient> recipient = m_coordinator->recipient()) {
            if (const std::optional<Bot> bot = Bot::make(recipient->backendID, m_coordinator->registry())) {
                fixedBot = QVariantMap{
                    {QStringLiteral("id"), bot->id().rawValue},
                    {QStringLiteral("name"), bot->configuration.name},
                    {QStringLiteral("kind"), bot->configuration.kind.rawValue},
                    {QStringLiteral("kindName"), bot->configuration.kind.displayName()},
                    {QStringLiteral("host"), bot->host},
                    {QStringLiteral("status"), BackendConnectionStatus::kindName(bot->status.kind())},
                    {QStringLiteral("statusText"), Bot::statusText(bot->configuration, bot->status)},
                };
            }
        }
        replies = chatShell::recentReplies(m_coordinator->conversations().activeChats());
    }
    if (fixedBot != m_fixedBot) {
        m_fixedBot = fixedBot;
        Q_EMIT fixedBotChanged();
    }
    if (hasMenuSubject != m_hasMenuSubject) {
        m_hasMenuSubject = hasMenuSubject;
        Q_EMIT hasMenuSubjectChanged();
    }
    if (replies != m_recentReplies) {
        m_recentReplies = replies;
        Q_EMIT recentRepliesChanged();
    }
}

void ChatShellModel::send(const QVariant &change)
{
    if (!m_coordinator)
        return;
    const BackendSessionConfigurationChange configuration = change.canConvert<BackendSessionConfigurationChange>()
        ? change.value<BackendSessionConfigurationChange>()
        : BackendSessionConfigurationChange{};
    m_coordinator->send(configuration);
}

void ChatShellModel::stop(QObject *agent)
{
    if (auto *manager = qobject_cast<ManagerAgent *>(agent))
        manager->stop();
}

void ChatShellModel::reconnect()
{
    if (m_coordinator)
        m_coordinator->registry().connections().recover(1);
}

} // namespace nemba
