// Delegation center costs: the update sink at 2,000 tokens/s with its 0.1 s
// flushes while an observer copies the threads on every change, and the save
// and load of a long thread.

#include "DelegationCenter.h"
#include "CoreBenchMain.h"
#include "DelegationStore.h"

#include "QuietRegistry.h"

#include "BackendRegistry.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::bench;

namespace {

const BackendID kBot{QStringLiteral("bot")};

const QString kChat = QStringLiteral("chat");

struct Bench
{
    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<DelegationStore> store;
    std::unique_ptr<DelegationCenter> center;
    QList<DelegationThread> observed;

    Bench()
    {
        registry = makeQuietRegistry(clock, *defaults);
        store = std::make_unique<DelegationStore>(folder.path());
        DelegationCenter::Services services;
        services.clock = &clock;
        services.now = [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC); };
        center = std::make_unique<DelegationCenter>(*registry, *store, services);
        // An observer that keeps a copy of every published list, as views do.
        QObject::connect(center.get(), &DelegationCenter::threadsChanged, [this] { observed = center->threads(); });
    }

    static DelegationTurnItems earlierItems(int count)
    {
        DelegationTurnItems items;
        for (int i = 0; i < count; ++i) {
            const QString text = QStringLiteral("Earlier item %1 with a line of ordinary text.").arg(i);
            items.append(i % 2 ? DelegationTurnItem::reasoning(DelegationText{QString::number(i), text})
                               : DelegationTurnItem::tool(BackendToolEvent(QString::number(i), QStringLiteral("shell"), text,
                                                                           QString(), QString(),
                                                                           BackendToolStatus::complete, {})));
        }
        return items;
    }

    QString makeThread()
    {
        return center->recordFailure(kBot, QStringLiteral("Bot"), QStringLiteral("go"), kChat, QStringLiteral("x")).id;
    }

    // The thread's last turn runs again, holding only `items`.
    void resetTurn(const QString &threadID, const DelegationTurnItems &items)
    {
        center->updateThread(threadID, std::nullopt, [&items](DelegationThread &thread) {
            thread.turns.last().status = DelegationTurnStatus::running();
            thread.turns.last().items = items;
        });
    }

    void pump() { QCoreApplication::processEvents(); }
};

// A token is about 4 bytes; at 2,000 tokens/s one arrives every 0.5 ms.
void BM_SinkStreaming(benchmark::State &state)
{
    const qsizetype replyBytes = state.range(0);
    const int earlierItems = int(state.range(1));
    Bench bench;
    const QString token = QStringLiteral("abc ");
    double deltaNanoseconds = 0;
    double flushNanoseconds = 0;
    qint64 deltas = 0;
    qint64 flushes = 0;
    const DelegationTurnItems earlier = Bench::earlierItems(earlierItems);
    const QString threadID = bench.makeThread();
    const QString turnID = bench.center->thread(threadID)->turns.last().id;
    for (auto _ : state) {
        state.PauseTiming();
        bench.resetTurn(threadID, earlier);
        state.ResumeTiming();
        QElapsedTimer timer;
        for (qsizetype sent = 0; sent < replyBytes; sent += token.size()) {
            timer.start();
            QCoro::Task<> handled = bench.center->handleUpdate(BackendUpdate::delta(token), threadID, turnID);
            deltaNanoseconds += double(timer.nsecsElapsed());
            ++deltas;
            bench.clock.advance(std::chrono::microseconds(500));
            if (bench.clock.pendingTimers() == 0 || (deltas % 200) == 0) {
                timer.start();
                bench.pump();
                flushNanoseconds += double(timer.nsecsElapsed());
                ++flushes;
            }
        }
        bench.center->flushDeltas();
    }
    state.counters["ns_per_delta"] = deltaNanoseconds / double(std::max<qint64>(deltas, 1));
    state.counters["ns_per_flush"] = flushNanoseconds / double(std::max<qint64>(flushes, 1));
}
BENCHMARK(BM_SinkStreaming)
    ->Args({1024, 0})
    ->Args({200 * 1024, 0})
    ->Args({1024, 10000})
    ->Args({200 * 1024, 10000})
    ->Unit(benchmark::kMillisecond);

void BM_SaveAndLoadLongThread(benchmark::State &state)
{
    Bench bench;
    const QString threadID = bench.makeThread();
    bench.resetTurn(threadID, Bench::earlierItems(10000));
    double mainNanoseconds = 0;
    double writerNanoseconds = 0;
    double loadNanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bench.center->saveNow(kChat);
        mainNanoseconds += double(timer.nsecsElapsed());
        timer.start();
        bench.store->flush();
        writerNanoseconds += double(timer.nsecsElapsed());
        timer.start();
        DelegationStore again(bench.folder.path());
        benchmark::DoNotOptimize(again.load());
        loadNanoseconds += double(timer.nsecsElapsed());
    }
    const double runs = double(state.iterations());
    state.counters["main_us"] = mainNanoseconds / runs / 1000;
    state.counters["writer_ms"] = writerNanoseconds / runs / 1e6;
    state.counters["load_ms"] = loadNanoseconds / runs / 1e6;
    state.counters["file_kb"] = double(QFileInfo(bench.folder.filePath(DelegationStore::fileName(kChat))).size()) / 1024;
    benchmark::DoNotOptimize(threadID);
}
BENCHMARK(BM_SaveAndLoadLongThread)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
