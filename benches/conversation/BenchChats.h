#pragma once

#include "Chat.h"
#include "ChatMessage.h"

#include <QFile>
#include <QStringList>

namespace nemba::bench {

// Alternating user messages and four-sentence replies, a second apart from
// `start`; replies name `replyThreads` as their delegation threads.
inline QList<ChatMessage> chatMessages(int count, qint64 start, const QStringList &replyThreads = {})
{
    QList<ChatMessage> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool fromUser = i % 2 == 0;
        result.append(ChatMessage::make(
            ChatMessage::newID(), fromUser ? MessageOrigin::user() : MessageOrigin::backend(QStringLiteral("Writer")),
            QStringLiteral("Message %1 with a sentence or two of ordinary text, the kind a reply carries. ").arg(i)
                .repeated(fromUser ? 1 : 4),
            false, false, false, QDateTime::fromSecsSinceEpoch(1700000000 + start + i, Qt::UTC),
            fromUser ? QStringList() : replyThreads));
    }
    return result;
}

inline void writeChat(const QString &folder, const QString &id, const QString &title, const QList<ChatMessage> &messages)
{
    Chat chat;
    chat.id = id;
    chat.title = title;
    chat.messages = messages;
    chat.updatedAt = messages.last().createdAt;
    QFile file(folder + u'/' + id + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the benchmark folder");
    file.write(Chat::encodeFile(chat));
}

} // namespace nemba::bench
