// Main-thread work of one streamed update (a delegation flush) with many
// stored chats: 1,000 short chats, each with a thread of one finished turn,
// and a long delegated chat (10,000 messages, 5,000 turns in two threads)
// whose last turn streams. Per flush, apart:
//   store_ms: the thread list published to the conversation store (its
//     mirrors of chats and threads, and the changed chats announced);
//   pending_ms: the long chat's pending interaction, as the chat pane asks it;
//   sections_ms: the sidebar's sections from the mirrored chats;
//   exchanges_full_ms: the long chat's exchanges from scratch;
//   exchanges_kept_ms: the same, kept between updates, as the transcript keeps them.

#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationThreadFeed.h"
#include "ExchangeProjection.h"
#include "SidebarBotSection.h"

#include "BenchChats.h"
#include "QuietRegistry.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::bench;

namespace {

constexpr int kShortChats = 1000;
const QString kLongChat = QStringLiteral("long");

struct ManyChats
{
    QTemporaryDir root;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<BackendRegistry> registry = makeQuietRegistry(clock, *defaults);
    std::unique_ptr<ChatStore> chats;
    DelegationThreadFeed feed;
    QList<DelegationThread> threads;
    std::unique_ptr<ConversationStore> store;
    qsizetype streaming = 0;

    ManyChats()
    {
        const QString folder = root.filePath(QStringLiteral("Conversations"));
        QDir().mkpath(folder);
        const LongChat longChat = longDelegatedChat(kLongChat);
        writeChat(folder, kLongChat, kLongChat, longChat.messages, longChat.threads.first().backendID);
        for (int i = 0; i < kShortChats; ++i) {
            const QString id = QStringLiteral("chat-%1").arg(i);
            const BackendID bot{QStringLiteral("bot-%1").arg(i % 5)};
            DelegationThread thread;
            thread.id = id + QStringLiteral("-thread");
            thread.backendID = bot;
            thread.backendName = QStringLiteral("Bot %1").arg(i % 5);
            thread.chatID = id;
            thread.sessionID = QStringLiteral("session-%1").arg(i);
            DelegationTurn turn;
            turn.id = id + QStringLiteral("-turn");
            turn.request = QStringLiteral("Request");
            turn.status = DelegationTurnStatus::completed();
            turn.startedAt = QDateTime::fromSecsSinceEpoch(1800000000 + i, Qt::UTC);
            turn.items.append(DelegationTurnItem::answer(DelegationText{id + QStringLiteral("-answer"),
                                                                        QStringLiteral("A short answer.")}));
            thread.turns.append(turn);
            threads.append(thread);
            writeChat(folder, id, id, chatMessages(4, 200000 + i * 10, {thread.id}), bot);
        }
        streaming = threads.size() + 1;
        threads.append(longChat.threads);
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        feed.publish(threads);
        const FileOnDiskTest nothingCached = [](const FileReference &) { return false; };
        store = std::make_unique<ConversationStore>(*chats, feed, *registry, ConversationStore::DateSource(),
                                                    nothingCached);
    }

    ~ManyChats()
    {
        store.reset();
        chats->waitForWrites();
    }

    // The streaming turn gets a token, as the delegation center's flush hands it over.
    void streamToken() { threads[streaming].turns.last().appendActivity(QStringLiteral("word ")); }
};

double elapsedMs(QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_StreamedFlushWithManyChats(benchmark::State &state)
{
    ManyChats chats;
    LiveExchangeProjection kept;
    kept.update(chats.store->messages(kLongChat), chats.store->threadsByChat(kLongChat), chats.store->cacheTest());
    double store = 0;
    double pending = 0;
    double sections = 0;
    double full = 0;
    double keptMs = 0;
    for (auto _ : state) {
        chats.streamToken();
        QElapsedTimer timer;
        timer.start();
        chats.feed.publish(chats.threads);
        store += elapsedMs(timer);

        timer.restart();
        benchmark::DoNotOptimize(chats.store->pendingInteraction(kLongChat).has_value());
        pending += elapsedMs(timer);

        timer.restart();
        benchmark::DoNotOptimize(SidebarBotSection::sections(chats.store->cachedChats(), {}).sections.size());
        sections += elapsedMs(timer);

        timer.restart();
        const QList<Exchange> exchanges = ExchangeProjection::exchanges(
            chats.store->messages(kLongChat), chats.store->threadsByChat(kLongChat), chats.store->cacheTest());
        benchmark::DoNotOptimize(exchanges.constData());
        full += elapsedMs(timer);

        timer.restart();
        benchmark::DoNotOptimize(kept.update(chats.store->messages(kLongChat), chats.store->threadsByChat(kLongChat),
                                             chats.store->cacheTest())
                                     .any());
        keptMs += elapsedMs(timer);
    }
    const double n = double(state.iterations());
    state.counters["store_ms"] = store / n;
    state.counters["pending_ms"] = pending / n;
    state.counters["sections_ms"] = sections / n;
    state.counters["exchanges_full_ms"] = full / n;
    state.counters["exchanges_kept_ms"] = keptMs / n;
}
BENCHMARK(BM_StreamedFlushWithManyChats)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
