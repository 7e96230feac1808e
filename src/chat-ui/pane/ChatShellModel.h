#pragma once

#include "ChatCoordinator.h"
#include "Chat.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace nemba {


namespace chatShell {

inline const QString recentChatsPreparationID = QStringLiteral("recent-chats");

// What the last search of one chat's messages read and found (-1: none).
struct ReplySearch
{
    MessageList searched;
    qsizetype found = -1;
};
// The searches by chat id.
using ReplySearches = QHash<QString, ReplySearch>;

// The latest finished, non-blank manager reply of each of the first three
// active chats, as stored, in the chats' order. With `kept`, a chat searched
// before is read only from its first message that changed since (a delegated
// chat's stored replies are blank, so a search from the end would read all of
// it at every change of the window); `kept` then holds these chats' searches.
[[nodiscard]] QStringList recentReplies(const QList<Chat> &activeChats, ReplySearches *kept = nullptr);

} // namespace chatShell

// What the chat window's shell reads and does beyond the coordinator's own
// properties: the pane's fixed bot, the replies to render ahead, and the
// pane's send, stop and reconnect. Main thread.
class ChatShellModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The window\'s ChatCoordinator.
    Q_PROPERTY(QObject *coordinator READ coordinatorObject WRITE setCoordinatorObject NOTIFY coordinatorChanged)
    // The recipient's bot as a map ("id", "name", "kind", "kindName", "host",
    // "status", "statusText"); null without a recipient or when no bot has its id.
    Q_PROPERTY(QVariant fixedBot READ fixedBot NOTIFY fixedBotChanged)
    Q_PROPERTY(QStringList recentReplies READ recentReplies NOTIFY recentRepliesChanged)
    // Whether the window's conversation has a menu.
    Q_PROPERTY(bool hasMenuSubject READ hasMenuSubject NOTIFY hasMenuSubjectChanged)

public:
    explicit ChatShellModel(QObject *parent = nullptr);

    [[nodiscard]] ChatCoordinator *coordinator() const { return m_coordinator; }
    void setCoordinator(ChatCoordinator *coordinator);
    [[nodiscard]] QObject *coordinatorObject() const;
    void setCoordinatorObject(QObject *coordinator);
    [[nodiscard]] QVariant fixedBot() const { return m_fixedBot; }
    [[nodiscard]] QStringList recentReplies() const { return m_recentReplies; }
    [[nodiscard]] bool hasMenuSubject() const { return m_hasMenuSubject; }

    // The pane's send and edits of the draft (ChatPaneModel connects them).
    void send(const BackendSessionConfigurationChange &change);
    void editDraftText(const QString &text);
    // `attachments`: a FileReference list.
    void editDraftAttachments(const QVariant &attachments);
    // Stops the turn of the agent the pane was built with.
    Q_INVOKABLE void stop(QObject *agent);
    // One round of recovery of the registry's connections.
    Q_INVOKABLE void reconnect();

Q_SIGNALS:
    void coordinatorChanged();
    void fixedBotChanged();
    void recentRepliesChanged();
    void hasMenuSubjectChanged();

private:
    void refresh();

    QPointer<ChatCoordinator> m_coordinator;
    QList<QMetaObject::Connection> m_connections;
    QVariant m_fixedBot;
    QStringList m_recentReplies;
    chatShell::ReplySearches m_replySearches;
    bool m_hasMenuSubject = false;
};

} // namespace nemba
