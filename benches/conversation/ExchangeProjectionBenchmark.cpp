// The read path of a long chat, rerun for every streamed update: the visible
// messages the conversation store hands out, then the projection of the reply
// placeholders and the chat's exchanges, over a 10,000-message chat whose
// replies are 5,000 turns in two threads.

#include "ConversationStore.h"
#include "ExchangeProjection.h"

#include "BenchChats.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace nemba;

namespace {

constexpr int kExchanges = bench::kLongChatExchanges;

const bench::LongChat &longChat()
{
    static const bench::LongChat chat = bench::longDelegatedChat(QStringLiteral("long"));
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
    const bench::LongChat &chat = longChat();
    for (auto _ : state) {
        const MessageList visible = ConversationStore::visibleMessages(chat.messages);
        const MessageList projected = ExchangeProjection::messages(visible, chat.threads, diskTest());
        benchmark::DoNotOptimize(projected.size());
    }
}
BENCHMARK(BM_VisibleThenProjectedMessages)->Unit(benchmark::kMillisecond);

void BM_Exchanges(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    for (auto _ : state) {
        const MessageList visible = ConversationStore::visibleMessages(chat.messages);
        const QList<Exchange> exchanges = ExchangeProjection::exchanges(visible, chat.threads, diskTest());
        benchmark::DoNotOptimize(exchanges.constData());
    }
}
BENCHMARK(BM_Exchanges)->Unit(benchmark::kMillisecond);

// The visible messages while a send waits for its bot: the hand-off at the
// chat's end awaits the reply.
void BM_VisibleMessagesAwaitingReply(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    MessageList messages = chat.messages;
    const DelegationThread &thread = chat.threads.constFirst();
    messages.append(ChatMessage::make(QStringLiteral("awaiting"), MessageOrigin::manager(), QString(), true, false,
                                      false, messages.constLast().createdAt.addSecs(1), {thread.id},
                                      {{thread.id, QStringLiteral("awaited")}}, true));
    for (auto _ : state)
        benchmark::DoNotOptimize(ConversationStore::visibleMessages(messages).size());
}
BENCHMARK(BM_VisibleMessagesAwaitingReply)->Unit(benchmark::kMicrosecond);

// Each bot's latest exchange, as the manager's bot choice reads it on a send.
void BM_LatestExchangesKeptProjection(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    LiveMessageProjection live;
    live.update(chat.messages, chat.threads, diskTest());
    for (auto _ : state)
        benchmark::DoNotOptimize(live.latestExchanges().size());
}
BENCHMARK(BM_LatestExchangesKeptProjection)->Unit(benchmark::kMicrosecond);

// One streamed update as the manager agent takes it: the stored messages are
// the same list, the streaming turn got a token; the kept projection compares
// and projects again only the owners of what changed.
void BM_StreamedUpdateKeptProjection(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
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

// A reply recorded at the chat's end, as the manager agent and the transcript
// take it: the last message, which owns the running turn, gets its text; the
// threads are the same. The owners before it stay.
void BM_ReplyRecordedKeptProjections(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    MessageList messages = chat.messages;
    LiveMessageProjection messageProjection;
    LiveExchangeProjection exchangeProjection;
    messageProjection.update(messages, chat.threads, diskTest());
    exchangeProjection.update(messages, chat.threads, diskTest());
    const QStringList texts{QStringLiteral("Done."), QStringLiteral("Done, and checked.")};
    qsizetype round = 0;
    for (auto _ : state) {
        messages.last().content = texts.at(round++ % 2);
        benchmark::DoNotOptimize(messageProjection.update(messages, chat.threads, diskTest()));
        benchmark::DoNotOptimize(exchangeProjection.update(messages, chat.threads, diskTest()).any());
    }
}
BENCHMARK(BM_ReplyRecordedKeptProjections)->Unit(benchmark::kMillisecond);

// A chat opened again after its agent was let go: the new agent projects its
// messages from nothing, and the transcript its exchanges right after.
void BM_OpenedChatProjections(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    for (auto _ : state) {
        LiveMessageProjection messageProjection;
        LiveExchangeProjection exchangeProjection;
        benchmark::DoNotOptimize(messageProjection.update(chat.messages, chat.threads, diskTest()));
        benchmark::DoNotOptimize(exchangeProjection.update(chat.messages, chat.threads, diskTest()).any());
    }
}
BENCHMARK(BM_OpenedChatProjections)->Unit(benchmark::kMillisecond);

// A send at the chat's end: the user's message and the manager's hand-off
// are added, and the bot's thread starts the turn for it. Each round adds one
// more exchange to the chat.
void BM_SendKeptProjections(benchmark::State &state)
{
    const bench::LongChat &chat = longChat();
    MessageList messages = chat.messages;
    QList<DelegationThread> threads = chat.threads;
    LiveMessageProjection messageProjection;
    LiveExchangeProjection exchangeProjection;
    messageProjection.update(messages, threads, diskTest());
    exchangeProjection.update(messages, threads, diskTest());
    const QDateTime start = messages.constLast().createdAt;
    qint64 round = 0;
    for (auto _ : state) {
        ++round;
        const QDateTime at = start.addSecs(round * 10);
        DelegationThread &thread = threads[round % 2];
        const QString turnID = QStringLiteral("sent-%1").arg(round);
        messages.append(ChatMessage::make(QStringLiteral("sent-user-%1").arg(round), MessageOrigin::user(),
                                          QStringLiteral("And now?"), false, false, false, at));
        messages.append(ChatMessage::make(QStringLiteral("sent-owner-%1").arg(round), MessageOrigin::manager(),
                                          QString(), true, false, false, at.addSecs(1), {thread.id},
                                          {{thread.id, turnID}}, true));
        DelegationTurn turn;
        turn.id = turnID;
        turn.startedAt = at.addSecs(1);
        turn.status = DelegationTurnStatus::running();
        thread.turns.append(turn);
        benchmark::DoNotOptimize(messageProjection.update(messages, threads, diskTest()));
        benchmark::DoNotOptimize(exchangeProjection.update(messages, threads, diskTest()).any());
    }
}
BENCHMARK(BM_SendKeptProjections)->Unit(benchmark::kMillisecond);
