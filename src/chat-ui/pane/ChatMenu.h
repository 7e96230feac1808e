#pragma once

#include "ChatCoordinator.h"
#include "Bot.h"
#include "Chat.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {


// What a chat menu is about: an ordinary chat, or a bot with its direct chat
// when one exists.
struct ChatMenuSubject
{
    enum class Kind { chat, bot };

    Kind kind = Kind::chat;
    // Set for `chat`.
    std::optional<Chat> chat;
    // Set for `bot`, with its direct chat when there is one.
    std::optional<Bot> bot;
    std::optional<Chat> dm;

    [[nodiscard]] static ChatMenuSubject forChat(Chat chat) { return {Kind::chat, std::move(chat), {}, {}}; }
    [[nodiscard]] static ChatMenuSubject forBot(Bot bot, std::optional<Chat> dm)
    {
        return {Kind::bot, {}, std::move(bot), std::move(dm)};
    }

    friend bool operator==(const ChatMenuSubject &, const ChatMenuSubject &) = default;
};

// One entry of a chat menu: a divider, or a plain text button.
struct ChatMenuEntry
{
    enum class Action { divider, rename, archiveChat, deleteChat, newChat, editBot, manageBot, archiveDM, deleteDM, deleteBot };

    Action action = Action::divider;
    QString text;
    bool isDestructive = false;

    friend bool operator==(const ChatMenuEntry &, const ChatMenuEntry &) = default;
};

namespace chatMenu {

// Our own agents and direct bots are edited here; a bot on a paired computer
// is managed there.
[[nodiscard]] bool isEditableHere(const Bot &bot);
// The entries in menu order. `isDMRecipient`: the user is writing the first
// message of the bot's direct chat, which has no record yet.
[[nodiscard]] QList<ChatMenuEntry> entries(const ChatMenuSubject &subject, bool isDMRecipient);

} // namespace chatMenu

// The subject of the window's own conversation menu: the addressed bot while
// the window shows its direct chat, else the active chat; none shows no menu.
[[nodiscard]] std::optional<ChatMenuSubject> menuSubject(const ChatCoordinator &coordinator);

// The chat menu of one subject for QML: its entries, and what choosing one
// does. Chat changes go to the coordinator at once; a rename, a direct-chat
// deletion and the bot's settings are handed to the host through signals,
// since the host owns the dialogs and the settings window.
class ChatMenuItems : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window\'s ChatCoordinator.
    Q_PROPERTY(QObject *coordinator READ coordinatorObject WRITE setCoordinatorObject NOTIFY subjectChanged)
    // A chat row's menu: the chat's id.
    Q_PROPERTY(QString chatID READ chatID WRITE setChatID NOTIFY subjectChanged)
    // A bot row's menu: the bot's id.
    Q_PROPERTY(QString botID READ botID WRITE setBotID NOTIFY subjectChanged)
    // The window's conversation menu: the subject follows the coordinator.
    Q_PROPERTY(bool followsWindow READ followsWindow WRITE setFollowsWindow NOTIFY subjectChanged)

public:
    explicit ChatMenuItems(QObject *parent = nullptr);

    [[nodiscard]] ChatCoordinator *coordinator() const { return m_coordinator; }
    void setCoordinator(ChatCoordinator *coordinator);
    [[nodiscard]] QObject *coordinatorObject() const;
    void setCoordinatorObject(QObject *coordinator);
    [[nodiscard]] QString chatID() const { return m_chatID; }
    void setChatID(const QString &id);
    [[nodiscard]] QString botID() const { return m_botID; }
    void setBotID(const QString &id);
    [[nodiscard]] bool followsWindow() const { return m_followsWindow; }
    void setFollowsWindow(bool follows);

    [[nodiscard]] std::optional<ChatMenuSubject> subject() const;
    // The entries as they stand now: maps of "text", "destructive" and "divider".
    Q_INVOKABLE [[nodiscard]] QVariantList entries() const;
    // Chooses the entry at `index` of what `entries` gave.
    Q_INVOKABLE void choose(int index);

Q_SIGNALS:
    void subjectChanged();
    void renameRequested(const QString &chatID, const QString &title);
    void deleteDMRequested(const QString &botID, const QString &botName);
    // `kind`: "detail", "edit" or "delete".
    void botSettingsRequested(const QString &kind, const QString &botID);

private:
    QPointer<ChatCoordinator> m_coordinator;
    QString m_chatID;
    QString m_botID;
    bool m_followsWindow = false;
};

} // namespace nemba
