#pragma once

#include "Chat.h"
#include "ChatMessage.h"
#include "DelegationStore.h"
#include "DelegationThread.h"
#include "StoredThread.h"
#include "foundation/data/Json.h"
#include "DelegationTurn.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace nemba::bench {

// Alternating user messages and four-sentence replies, a second apart from
// `start`; replies name `replyThreads` as their delegation threads.
inline MessageList chatMessages(int count, qint64 start, const QStringList &replyThreads = {})
{
    MessageList result;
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

constexpr int kLongChatExchanges = 5000;

inline FileReference botFile(const QString &id)
{
    FileReference file;
    file.id = id;
    file.kind = FileReference::Kind::image;
    file.mimeType = QStringLiteral("image/png");
    file.source = FileSource::backend(DeferredFileLocator{BackendID{QStringLiteral("bot")}, QStringLiteral("session"),
                                                          BackendFileHandle{id}});
    return file;
}

struct LongChat
{
    MessageList messages;
    QList<DelegationThread> threads;
};

// A delegated chat of kLongChatExchanges exchanges. Each exchange: the user's
// request, then the manager's placeholder that owns a turn of one of two
// threads. Every tenth placeholder records no turn id (found by start time);
// every twentieth turn produced a file and its placeholder still lists one the
// turn no longer does. The last turn streams.
inline LongChat longDelegatedChat(const QString &chatID)
{
    const auto at = [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC); };
    LongChat result;
    for (int t = 0; t < 2; ++t) {
        DelegationThread thread;
        thread.id = chatID + QStringLiteral("-thread-%1").arg(t);
        thread.backendID = BackendID{QStringLiteral("bot-%1").arg(t)};
        thread.backendName = QStringLiteral("Bot %1").arg(t);
        thread.chatID = chatID;
        thread.sessionID = QStringLiteral("session");
        result.threads.append(thread);
    }
    const QString reply = QStringLiteral("A reply of a few sentences, about as long as a bot's usual answer. ").repeated(6);
    for (int i = 0; i < kLongChatExchanges; ++i) {
        DelegationThread &thread = result.threads[i % 2];
        const QString turnID = QStringLiteral("turn-%1").arg(i);
        DelegationTurn turn;
        turn.id = turnID;
        turn.request = QStringLiteral("Request %1").arg(i);
        turn.startedAt = at(qint64(i) * 10 + 1);
        turn.finishedAt = at(qint64(i) * 10 + 5);
        turn.status = i + 1 == kLongChatExchanges ? DelegationTurnStatus::running() : DelegationTurnStatus::completed();
        turn.appendActivity(QStringLiteral("Looking into it"));
        turn.upsertTool(BackendToolEvent(QStringLiteral("tool-%1").arg(i), QStringLiteral("shell"),
                                         QStringLiteral("ls -l"), {}, {}, BackendToolStatus::complete));
        turn.items.append(DelegationTurnItem::answer(DelegationText{QStringLiteral("answer-%1").arg(i), reply}));
        if (i % 20 == 0)
            turn.media = {botFile(QStringLiteral("media-%1").arg(i))};
        thread.turns.append(turn);

        result.messages.append(ChatMessage::make(QStringLiteral("user-%1").arg(i), MessageOrigin::user(), turn.request,
                                                 false, false, false, at(qint64(i) * 10)));
        // Older placeholders recorded only the thread, and kept the reply's text.
        QMap<QString, QString> turnIDs;
        QString content;
        if (i % 10 != 3)
            turnIDs.insert(thread.id, turnID);
        else
            content = reply;
        ChatMessage owner = ChatMessage::make(QStringLiteral("owner-%1").arg(i), MessageOrigin::manager(), content,
                                              false, false, false, at(qint64(i) * 10 + 1), {thread.id}, turnIDs,
                                              i + 1 == kLongChatExchanges);
        if (i % 20 == 0)
            owner.attachments = {botFile(QStringLiteral("old-%1").arg(i))};
        result.messages.append(owner);
    }
    return result;
}

// A direct chat with `bot` of `count` messages as the app stores one, a second
// apart from `start`: each request, then the manager's placeholder for the
// reply, its own text cleared, naming the turn of the chat's one thread that
// holds the bot's answer (the four sentences of chatMessages' replies).
inline LongChat directBotChat(const QString &chatID, const BackendID &bot, int count, qint64 start)
{
    const auto at = [start](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + start + seconds, Qt::UTC); };
    LongChat result;
    DelegationThread thread;
    thread.id = chatID + QStringLiteral("-thread");
    thread.backendID = bot;
    thread.backendName = QStringLiteral("Writer");
    thread.chatID = chatID;
    thread.sessionID = QStringLiteral("session-") + chatID;
    result.messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            result.messages.append(ChatMessage::make(
                ChatMessage::newID(), MessageOrigin::user(),
                QStringLiteral("Message %1 with a sentence or two of ordinary text, the kind a reply carries. ").arg(i),
                false, false, false, at(i)));
            continue;
        }
        DelegationTurn turn;
        turn.id = QStringLiteral("turn-%1").arg(i);
        turn.request = result.messages.constLast().content;
        turn.startedAt = at(i);
        turn.finishedAt = at(i);
        turn.status = DelegationTurnStatus::completed();
        turn.items.append(DelegationTurnItem::answer(DelegationText{
            QStringLiteral("answer-%1").arg(i),
            QStringLiteral("Message %1 with a sentence or two of ordinary text, the kind a reply carries. ").arg(i).repeated(4)}));
        result.messages.append(ChatMessage::make(ChatMessage::newID(), MessageOrigin::manager(), QString(), false, false,
                                                 false, at(i), {thread.id}, {{thread.id, turn.id}}));
        thread.turns.append(turn);
    }
    result.threads.append(thread);
    return result;
}

inline void writeChat(const QString &folder, const QString &id, const QString &title, const MessageList &messages,
                      const std::optional<BackendID> &bot = std::nullopt)
{
    Chat chat;
    chat.id = id;
    chat.title = title;
    chat.messages = messages;
    chat.backendID = bot;
    chat.updatedAt = messages.last().createdAt;
    QFile file(folder + u'/' + id + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the benchmark folder");
    file.write(Chat::encodeFile(chat));
}

// A chat's delegation threads into the store's folder, encoded as the app saves them.
inline void writeThreads(const QString &folder, const QString &chatID, const QList<DelegationThread> &threads)
{
    QDir().mkpath(folder);
    QFile file(folder + u'/' + DelegationStore::fileName(chatID));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the benchmark folder");
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    StoredThread::encodeFile(threads, [&file](QByteArrayView bytes) { file.write(bytes.data(), bytes.size()); });
}

} // namespace nemba::bench
