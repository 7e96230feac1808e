// Main-thread cost of one routine sweep over 20 connected bots with 50
// routines each, every routine with two finished runs already in its chat:
// what the service does every two minutes once results are delivered.

#include "RoutineBackend.h"
#include "CoreBenchMain.h"
#include "RoutineService.h"

#include "BackendRegistry.h"
#include "StatusChangeReason.h"
#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"
#include "foundation/time/ManualClock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using namespace nemba;
using namespace nemba::test;

namespace {

// Fills a registry with ready-made bots and a delivery target with the message IDs of their runs,
// then times whole sweeps of one RoutineService. Each sweep is a coroutine driven to its end by a
// local event loop. Registry, service and target are kept across the iterations, so a sweep meets
// whatever state the ones before it left. The target accepts no delivery, and its table of IDs
// stays as the setup made it.
constexpr int kBots = 20;
constexpr int kRoutinesPerBot = 50;

// Every routine delivers into a chat of its own that already holds its runs.
class FullChats final : public RoutineDeliveryTarget
{
public:
    std::optional<QString> chatIDForSession(const QString &sessionID, const BackendID &) override
    {
        // Has to agree with the keys the setup writes into the table: session origin-r3-7 gives
        // chat-origin-r3-7.
        return QStringLiteral("chat-") + sessionID;
    }
    std::optional<QString> deletedOriginChatID(const QString &, const BackendID &) override { return std::nullopt; }
    std::optional<QString> dmChatID(const BackendID &) override { return std::nullopt; }
    // A chat that is not in the table gives an empty set, and asking does not add it.
    QSet<QString> messageIDs(const QString &chatID) override { return delivered.value(chatID); }
    std::optional<QString> chatTitle(const QString &) override { return std::nullopt; }
    bool isShowingChat(const QString &) override { return false; }
    bool deliver(const ChatMessage &, const QString &) override { return false; }

    QHash<QString, QSet<QString>> delivered;
};

// The bots reach the registry already built, so this stands in for a factory and returns null to
// any request.
class NoFactory final : public BackendFactory
{
public:
    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &) override
    {
        return nullptr;
    }
};

// Returns only when the sweep is over. That also keeps the lambda alive long enough: the coroutine
// uses its captures after each suspension, and they live in the lambda object, not in the
// coroutine.
void runSweep(RoutineService &service)
{
    QEventLoop loop;
    bool done = false;
    auto sweep = [&]() -> QCoro::Task<> {
        co_await service.sweep();
        done = true;
        loop.quit();
    };
    auto running = sweep();
    // A sweep that never suspends has already called quit(), which does nothing to a loop that is
    // not running. Without this check exec() would then wait forever.
    if (!done)
        loop.exec();
}

void BM_SweepTwentyBots(benchmark::State &state)
{
    ManualClock clock;
    auto target = std::make_shared<FullChats>();
    QList<std::shared_ptr<AgentBackend>> bots;
    const QDateTime morning(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC);
    for (int b = 0; b < kBots; ++b) {
        auto bot = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("bot-%1").arg(b)});
        for (int r = 0; r < kRoutinesPerBot; ++r) {
            const QString routineID = QStringLiteral("r%1-%2").arg(b).arg(r);
            BackendRoutine routine;
            routine.id = routineID;
            routine.name = routineID;
            routine.isEnabled = true;
            routine.originSessionID = QStringLiteral("origin-") + routineID;
            routine.lastRun = BackendRunCompletion::at(morning);
            bot->routineList.append(routine);
            for (int n = 0; n < 2; ++n) {
                BackendSession run;
                run.id = QStringLiteral("run-%1-%2").arg(routineID).arg(n);
                run.origin = BackendSessionOrigin::routine;
                run.routineID = routineID;
                // Run 0 is stamped 09:00 and run 1 an hour earlier, so the newest run comes first
                // and matches the routine's last run.
                run.updatedAt = morning.addSecs(-3600 * n);
                run.messageCount = 2;
                run.isFinished = true;
                bot->sessions.append(run);
                // For run 1 of routine r3-7 this puts scheduled-run-run-r3-7-1 into
                // chat-origin-r3-7, the chat that chatIDForSession() gives for the routine's
                // origin session.
                target->delivered[QStringLiteral("chat-origin-") + routineID].insert(QStringLiteral("scheduled-run-") + run.id);
            }
        }
        bots.append(bot);
    }
    RegistryDependencies deps;
    deps.backendFactory = std::make_shared<NoFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    deps.monitorsNetwork = false;
    // Captures the clock by reference, so the clock has to outlive the registry; it is declared
    // first and therefore destroyed last.
    deps.now = [&clock] { return clock.now(); };
    deps.clock = &clock;
    const auto registry = BackendRegistry::testRegistry(bots, QStringLiteral("local"), deps, [](const RegistryDependencies &) {
        return std::make_unique<TestConnectionSupervisor>();
    });
    RoutineService service(*registry, target, std::chrono::seconds(120), std::chrono::seconds(5),
                           std::chrono::seconds(90), RoutineService::Services{&clock, {}});

    double mainNanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        runSweep(service);
        // Elapsed time, not CPU time, and only around the sweep. A total of 60,000,000 ns over 20
        // iterations is reported as 3 ms.
        mainNanoseconds += double(timer.nsecsElapsed());
    }
    state.counters["main_ms"] = mainNanoseconds / double(state.iterations()) / 1e6;
    // Read once after the loop, from the first bot only, and not divided by the iterations. The
    // cast holds because every bot in the list was made as a RoutineBackend.
    state.counters["history_reads"] = double(static_cast<RoutineBackend &>(*bots.first()).historyReads().size());
}
// With a fixed count the library does no trial runs to find one, so the large setup is not
// repeated for them.
BENCHMARK(BM_SweepTwentyBots)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

// The shared main creates the application object that the event loop in runSweep() needs.
int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
