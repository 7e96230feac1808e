// How fast one active response hands a long streamed reply to its callers:
// 10,000 text deltas through one response to two waiting subscribers, each
// awaiting its handler per event, then the completed response.

#include "ActiveResponse.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

constexpr int deltaCount = 10'000;

// Takes the response by value, so the coroutine's frame keeps it alive. The counter and flag stay
// with the caller, which must not leave before the flag is set.
QCoro::Task<> subscribe(std::shared_ptr<ActiveResponse> response, qint64 *events, bool *done)
{
    co_await response->awaitResult([events](ResponseStreamEvent) -> QCoro::Task<> {
        ++*events;
        co_return;
    });
    *done = true;
}

void BM_DeltasToTwoSubscribers(benchmark::State &state)
{
    const QString delta = QStringLiteral("token ");
    qint64 delivered = 0;
    for (auto _ : state) {
        auto response = std::make_shared<ActiveResponse>(QStringLiteral("resp_BENCH"), QStringLiteral("model"));
        qint64 first = 0;
        qint64 second = 0;
        bool firstDone = false;
        bool secondDone = false;
        // A QCoro task runs at once up to its first suspension, so both subscriptions are under
        // way before start and the first delta.
        auto a = subscribe(response, &first, &firstDone);
        auto b = subscribe(response, &second, &secondDone);
        response->start();
        for (int i = 0; i < deltaCount; ++i) {
            response->appendDelta(delta);
            // Runs the event loop at i = 0, 64, up to 9,984, 157 times in all, so queued work gets
            // a turn while deltas still arrive.
            if (i % 64 == 0)
                QCoreApplication::processEvents();
        }
        response->complete(BackendResult{});
        while (!firstDone || !secondDone)
            QCoreApplication::processEvents();
        delivered += first + second;
    }
    state.counters["events_per_second"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DeltasToTwoSubscribers)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, since they process its events.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
