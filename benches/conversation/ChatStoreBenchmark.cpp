// Chat store costs on a large folder: loading, and the main-thread and writer
// parts of appending one message to a long chat.

#include "BenchChats.h"
#include "ChatStore.h"
#include "ChatStoreFolderRead.h"
#include "CoreBenchMain.h"
#include "StreamingKill.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace nemba;
using namespace nemba::bench;

namespace {

constexpr int kChatStoreLongChatMessages = 10000;
constexpr int kOtherChats = 1000;
constexpr int kOtherChatMessages = 20;
const QString kTitle = QStringLiteral("A chat");
const QStringList kReplyThreads{QStringLiteral("thread")};

// One folder for all runs: the long chat and the many short ones.
struct Folder
{
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("Conversations"));

    Folder()
    {
        QDir().mkpath(folder);
        writeChat(folder, QStringLiteral("long"), kTitle, chatMessages(kChatStoreLongChatMessages, 0, kReplyThreads));
        for (int i = 0; i < kOtherChats; ++i)
            writeChat(folder, QStringLiteral("chat-%1").arg(i), kTitle,
                      chatMessages(kOtherChatMessages, 100000 + i * 100, kReplyThreads));
    }
};

Folder &folder()
{
    static Folder shared;
    return shared;
}

// Process CPU time, every thread's, in milliseconds.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_LoadFolder(benchmark::State &state)
{
    Folder &f = folder();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        ChatStore store(f.root.path(), QStringLiteral("Conversations"));
        benchmark::DoNotOptimize(store.chats().size());
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
}
BENCHMARK(BM_LoadFolder)->Unit(benchmark::kMillisecond);

// The start-up bench's folder: a thousand chats of twenty messages.
const QTemporaryDir &startupFolder()
{
    static const QTemporaryDir root;
    static const bool seeded = [] {
        const QString conversations = root.filePath(QStringLiteral("Conversations"));
        QDir().mkpath(conversations);
        for (int i = 0; i < kOtherChats; ++i)
            writeChat(conversations, QStringLiteral("chat-%1").arg(i, 4, 10, QLatin1Char('0')), kTitle,
                      chatMessages(kOtherChatMessages, qint64(i) * 100));
        return true;
    }();
    benchmark::DoNotOptimize(seeded);
    return root;
}

// That folder read the way start-up reads it (on a worker, settled by the store).
void BM_LoadStartupFolder(benchmark::State &state)
{
    const QTemporaryDir &root = startupFolder();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        ChatStoreFolderRead read = ChatStoreFolderRead::read(root.filePath(QStringLiteral("Conversations")));
        ChatStore store(std::move(read));
        benchmark::DoNotOptimize(store.chats().size());
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
}
BENCHMARK(BM_LoadStartupFolder)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first read of a chat's messages after start, as opening it does on the
// UI thread: the time per chat, each of the thousand read once.
void BM_FirstReadOfAStoredChat(benchmark::State &state)
{
    const QTemporaryDir &root = startupFolder();
    for (auto _ : state) {
        ChatStore store(ChatStoreFolderRead::read(root.filePath(QStringLiteral("Conversations"))));
        QElapsedTimer timer;
        timer.start();
        for (const Chat &chat : store.chats())
            benchmark::DoNotOptimize(chat.messages.list().size());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9 / double(store.chats().size()));
    }
}
BENCHMARK(BM_FirstReadOfAStoredChat)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

void BM_LoadLongChat(benchmark::State &state)
{
    QTemporaryDir root;
    const QString conversations = root.filePath(QStringLiteral("Conversations"));
    QDir().mkpath(conversations);
    writeChat(conversations, QStringLiteral("long"), kTitle, chatMessages(kChatStoreLongChatMessages, 0, kReplyThreads));
    for (auto _ : state) {
        ChatStore store(root.path(), QStringLiteral("Conversations"));
        benchmark::DoNotOptimize(store.chats().size());
    }
}
BENCHMARK(BM_LoadLongChat)->Unit(benchmark::kMillisecond);

// Main-thread time of updateChat and, apart, the writer's time to encode and
// write the long chat, per appended message.
void BM_AppendToLongChat(benchmark::State &state)
{
    Folder &f = folder();
    ChatStore store(f.root.path(), QStringLiteral("Conversations"));
    MessageList current;
    for (const Chat &chat : store.chats()) {
        if (chat.id == QLatin1String("long"))
            current = chat.messages;
    }
    qint64 next = kChatStoreLongChatMessages;
    double writerSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        current.append(chatMessages(1, next++, kReplyThreads).first());
        const MessageList updated = current;
        state.ResumeTiming();
        store.updateChat(QStringLiteral("long"), updated, {}, std::nullopt, false);
        state.PauseTiming();
        QElapsedTimer writer;
        writer.start();
        store.waitForWrites();
        writerSeconds += double(writer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    state.counters["writer_ms"] =
        benchmark::Counter(writerSeconds * 1000.0 / double(state.iterations()), benchmark::Counter::kDefaults);
}
BENCHMARK(BM_AppendToLongChat)->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> child = nemba::bench::streamUntilKilledIfAsked(argc, argv))
        return *child;
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
