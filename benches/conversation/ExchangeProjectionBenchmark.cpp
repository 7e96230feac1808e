// The read path of a long chat, rerun for every streamed update: the visible
// messages the conversation store hands out, then the projection of the reply
// placeholders and the chat's exchanges, over a 10,000-message chat whose
// replies are 5,000 turns in two threads.

#include "ConversationStore.h"
#include "ExchangeProjection.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace nemba;

namespace {

constexpr int kExchanges = 5000;

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC);
}

FileReference botFile(const QString &id)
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
    QList<ChatMessage> messages;
    QList<DelegationThread> threads;
};

// Each exchange: the user's request, then the manager's placeholder that owns
// a turn of one of the two threads. Every tenth placeholder records no turn id
// (found by start time); every twentieth turn produced a file and its
// placeholder still lists one the turn no longer does. The last turn streams.
const LongChat &longChat()
{
    static const LongChat chat = [] {
        LongChat result;
        for (int t = 0; t < 2; ++t) {
            DelegationThread thread;
            thread.id = QStringLiteral("thread-%1").arg(t);
            thread.backendID = BackendID{QStringLiteral("bot-%1").arg(t)};
            thread.backendName = QStringLiteral("Bot %1").arg(t);
            thread.chatID = QStringLiteral("long");
            thread.sessionID = QStringLiteral("session");
            result.threads.append(thread);
        }
        const QString reply = QStringLiteral("A reply of a few sentences, about as long as a bot's usual answer. ").repeated(6);
        for (int i = 0; i < kExchanges; ++i) {
            DelegationThread &thread = result.threads[i % 2];
            const QString turnID = QStringLiteral("turn-%1").arg(i);
            DelegationTurn turn;
            turn.id = turnID;
            turn.request = QStringLiteral("Request %1").arg(i);
            turn.startedAt = at(qint64(i) * 10 + 1);
            turn.finishedAt = at(qint64(i) * 10 + 5);
            turn.status = i + 1 == kExchanges ? DelegationTurnStatus::running() : DelegationTurnStatus::completed();
            turn.appendActivity(QStringLiteral("Looking into it"));
            turn.upsertTool(BackendToolEvent(QStringLiteral("tool-%1").arg(i), QStringLiteral("shell"),
                                             QStringLiteral("ls -l"), {}, {}, BackendToolStatus::complete));
            turn.items.append(DelegationTurnItem::answer(DelegationText{QStringLiteral("answer-%1").arg(i), reply}));
            if (i % 20 == 0)
                turn.media = {botFile(QStringLiteral("media-%1").arg(i))};
            thread.turns.append(turn);

            result.messages.append(ChatMessage::make(QStringLiteral("user-%1").arg(i), MessageOrigin::user(),
                                                     turn.request, false, false, false, at(qint64(i) * 10)));
            // Older placeholders recorded only the thread, and kept the reply's text.
            QMap<QString, QString> turnIDs;
            QString content;
            if (i % 10 != 3)
                turnIDs.insert(thread.id, turnID);
            else
                content = reply;
            ChatMessage owner = ChatMessage::make(QStringLiteral("owner-%1").arg(i), MessageOrigin::manager(), content,
                                                  false, false, false, at(qint64(i) * 10 + 1), {thread.id}, turnIDs,
                                                  i + 1 == kExchanges);
            if (i % 20 == 0)
                owner.attachments = {botFile(QStringLiteral("old-%1").arg(i))};
            result.messages.append(owner);
        }
        return result;
    }();
    return chat;
}

// Asks the disk, as the file cache would, in a folder where nothing is cached.
const FileOnDiskTest &diskTest()
{
    static QTemporaryDir folder;
    static const FileOnDiskTest test = [](const FileReference &file) {
        return QFileInfo::exists(folder.filePath(file.id));
    };
    return test;
}

void BM_VisibleThenProjectedMessages(benchmark::State &state)
{
    const LongChat &chat = longChat();
    for (auto _ : state) {
        const QList<ChatMessage> visible = ConversationStore::visibleMessages(chat.messages);
        const QList<ChatMessage> projected = ExchangeProjection::messages(visible, chat.threads, diskTest());
        benchmark::DoNotOptimize(projected.constData());
    }
}
BENCHMARK(BM_VisibleThenProjectedMessages)->Unit(benchmark::kMillisecond);

void BM_Exchanges(benchmark::State &state)
{
    const LongChat &chat = longChat();
    for (auto _ : state) {
        const QList<ChatMessage> visible = ConversationStore::visibleMessages(chat.messages);
        const QList<Exchange> exchanges = ExchangeProjection::exchanges(visible, chat.threads, diskTest());
        benchmark::DoNotOptimize(exchanges.constData());
    }
}
BENCHMARK(BM_Exchanges)->Unit(benchmark::kMillisecond);

// One streamed update as the manager agent takes it: the stored messages are
// the same list, the streaming turn got a token; the kept projection compares
// and projects again only the owners of what changed.
void BM_StreamedUpdateKeptProjection(benchmark::State &state)
{
    const LongChat &chat = longChat();
    QList<DelegationThread> threads = chat.threads;
    LiveMessageProjection live;
    live.update(chat.messages, threads, diskTest());
    for (auto _ : state) {
        threads[(kExchanges - 1) % 2].turns.last().appendActivity(QStringLiteral("word "));
        benchmark::DoNotOptimize(live.update(chat.messages, threads, diskTest()));
    }
}
BENCHMARK(BM_StreamedUpdateKeptProjection)->Unit(benchmark::kMillisecond);

} // namespace
