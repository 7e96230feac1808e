/*
 * Builds the menu of a chat or a bot and carries out the chosen entry. A subject is found first,
 * from the window's state or from a set chat or bot id; chatMenu::entries turns it into an ordered
 * list, which goes to QML as plain maps. A choice comes back as an index, for which the subject
 * and the list are worked out again from the current state. Nothing is cached between the two
 * calls, so both must build the list by the same rules.
 */
#include "ChatMenu.h"

#include "BackendRegistry.h"
#include "ChatCoordinator.h"
#include "ConversationStore.h"

#include <QVariantMap>

namespace nemba {

namespace chatMenu {

// A direct bot passes before its computer is looked at. A bot that is not direct needs a computer
// id equal to "local"; one without an id counts as managed elsewhere.
bool isEditableHere(const Bot &bot)
{
    if (bot.configuration.isDirect())
        return true;
    const std::optional<QString> computer = bot.configuration.computerID();
    return computer && *computer == QStringLiteral("local");
}

// The positions in the result matter, because choose() takes an index into this list with the
// dividers counted. For a chat, index 0 is rename, 1 the divider, 2 archive and 3 delete.
QList<ChatMenuEntry> entries(const ChatMenuSubject &subject, bool isDMRecipient)
{
    using Action = ChatMenuEntry::Action;
    const ChatMenuEntry divider{Action::divider, {}, false};
    if (subject.kind == ChatMenuSubject::Kind::chat) {
        return {{Action::rename, QStringLiteral("Rename"), false},
                divider,
                {Action::archiveChat, QStringLiteral("Archive chat"), false},
                {Action::deleteChat, QStringLiteral("Delete chat"), true}};
    }

    // From here on the subject must hold a bot; ChatMenuSubject::forBot sees to that for this
    // kind.
    const Bot &bot = *subject.bot;
    const bool editable = isEditableHere(bot);
    // Counts a direct chat that is only being started as well, so the user can get rid of it
    // before a record exists.
    const bool hasDM = subject.dm.has_value() || isDMRecipient;
    QList<ChatMenuEntry> result{{Action::newChat, QStringLiteral("New chat with ") + bot.configuration.name, false},
                                divider};
    if (editable)
        result.append({Action::editBot, QStringLiteral("Edit bot"), false});
    else
        result.append({Action::manageBot, QStringLiteral("Manage on ") + bot.host, false});
    // The divider is added only when an entry follows it. A bot managed elsewhere without a direct
    // chat ends after "Manage on", with three entries in all.
    if (hasDM || editable)
        result.append(divider);
    // Archiving needs an actual record, so a direct chat known only through isDMRecipient gets
    // "Delete chat" but no "Archive chat".
    if (hasDM && subject.dm && subject.dm->canArchive())
        result.append({Action::archiveDM, QStringLiteral("Archive chat"), false});
    // The two deletions exclude each other: while there is a direct chat the menu offers to delete
    // that, and the bot itself can be deleted here only once there is none. An editable bot with
    // an archivable direct chat gets six entries, ending in "Delete chat".
    if (hasDM)
        result.append({Action::deleteDM, QStringLiteral("Delete chat"), true});
    else if (editable)
        result.append({Action::deleteBot, QStringLiteral("Delete bot"), true});
    return result;
}

} // namespace chatMenu

std::optional<ChatMenuSubject> menuSubject(const ChatCoordinator &coordinator)
{
    const ConversationStore &conversations = coordinator.conversations();
    if (const std::optional<ChatRecipient> recipient = coordinator.recipient(); recipient && coordinator.recipientIsDM()) {
        // When no bot can be made for the recipient, the search goes on to the active chat below
        // instead of giving up.
        if (std::optional<Bot> bot = Bot::make(recipient->backendID, coordinator.registry()))
            return ChatMenuSubject::forBot(std::move(*bot), conversations.dmChat(recipient->backendID));
    }
    const QString activeID = coordinator.activeID();
    for (const Chat &chat : conversations.cachedChats()) {
        if (chat.id == activeID)
            return ChatMenuSubject::forChat(chat);
    }
    return std::nullopt;
}

ChatMenuItems::ChatMenuItems(QObject *parent)
    : QObject(parent)
{
}

QObject *ChatMenuItems::coordinatorObject() const
{
    return m_coordinator.data();
}

void ChatMenuItems::setCoordinatorObject(QObject *coordinator)
{
    // An object of another type casts to null and so clears the coordinator.
    setCoordinator(qobject_cast<ChatCoordinator *>(coordinator));
}

void ChatMenuItems::setCoordinator(ChatCoordinator *coordinator)
{
    if (coordinator == m_coordinator)
        return;
    m_coordinator = coordinator;
    Q_EMIT subjectChanged();
}

void ChatMenuItems::setChatID(const QString &id)
{
    if (id == m_chatID)
        return;
    m_chatID = id;
    Q_EMIT subjectChanged();
}

void ChatMenuItems::setBotID(const QString &id)
{
    if (id == m_botID)
        return;
    m_botID = id;
    Q_EMIT subjectChanged();
}

void ChatMenuItems::setFollowsWindow(bool follows)
{
    if (follows == m_followsWindow)
        return;
    m_followsWindow = follows;
    Q_EMIT subjectChanged();
}

// The sources have a fixed precedence: the window, then the chat id, then the bot id. A chat id
// that no longer finds a chat gives no subject, even when a bot id is set too.
std::optional<ChatMenuSubject> ChatMenuItems::subject() const
{
    if (!m_coordinator)
        return std::nullopt;
    if (m_followsWindow)
        return menuSubject(*m_coordinator);
    const ConversationStore &conversations = m_coordinator->conversations();
    if (!m_chatID.isEmpty()) {
        if (std::optional<Chat> chat = conversations.chat(m_chatID))
            return ChatMenuSubject::forChat(std::move(*chat));
        return std::nullopt;
    }
    if (!m_botID.isEmpty()) {
        const BackendID id{m_botID};
        if (std::optional<Bot> bot = Bot::make(id, m_coordinator->registry()))
            return ChatMenuSubject::forBot(std::move(*bot), conversations.dmChat(id));
    }
    return std::nullopt;
}

QVariantList ChatMenuItems::entries() const
{
    QVariantList result;
    const std::optional<ChatMenuSubject> current = subject();
    if (!current)
        return result;
    // Reading m_coordinator without a check relies on subject() having returned nothing when it is
    // null.
    const bool isDMRecipient = current->bot && m_coordinator->isDMRecipient(current->bot->id());
    for (const ChatMenuEntry &entry : chatMenu::entries(*current, isDMRecipient)) {
        // The action itself is not handed out, so QML can refer to an entry only by its position.
        result.append(QVariantMap{{QStringLiteral("text"), entry.text},
                                  {QStringLiteral("destructive"), entry.isDestructive},
                                  {QStringLiteral("divider"), entry.action == ChatMenuEntry::Action::divider}});
    }
    return result;
}

void ChatMenuItems::choose(int index)
{
    const std::optional<ChatMenuSubject> current = subject();
    if (!current)
        return;
    const bool isDMRecipient = current->bot && m_coordinator->isDMRecipient(current->bot->id());
    const QList<ChatMenuEntry> list = chatMenu::entries(*current, isDMRecipient);
    // The list may be shorter now than when the menu was shown, so the index is checked against
    // the fresh one.
    if (index < 0 || index >= list.size())
        return;
    ChatCoordinator &coordinator = *m_coordinator;
    using Action = ChatMenuEntry::Action;
    // Each action is produced for one kind of subject only, which is why the cases read
    // current->chat or current->bot without testing them.
    switch (list[index].action) {
    case Action::divider:
        return;
    case Action::rename:
        // The stored title, not the one the sidebar shows for an untitled chat.
        Q_EMIT renameRequested(current->chat->id, current->chat->title);
        return;
    case Action::archiveChat:
        coordinator.archiveChat(current->chat->id);
        return;
    case Action::deleteChat:
        coordinator.deleteChat(current->chat->id);
        return;
    case Action::newChat:
        coordinator.startChatWith(*current->bot);
        return;
    case Action::editBot:
        Q_EMIT botSettingsRequested(QStringLiteral("edit"), current->bot->id().rawValue);
        return;
    case Action::manageBot:
        Q_EMIT botSettingsRequested(QStringLiteral("detail"), current->bot->id().rawValue);
        return;
    case Action::archiveDM:
        // The direct chat may have gone since the menu opened.
        if (const std::optional<Chat> dm = coordinator.conversations().dmChat(current->bot->id()))
            coordinator.archiveChat(dm->id);
        return;
    case Action::deleteDM:
        Q_EMIT deleteDMRequested(current->bot->id().rawValue, current->bot->configuration.name);
        return;
    case Action::deleteBot:
        Q_EMIT botSettingsRequested(QStringLiteral("delete"), current->bot->id().rawValue);
        return;
    }
}

} // namespace nemba
