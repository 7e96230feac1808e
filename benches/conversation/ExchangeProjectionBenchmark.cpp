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
