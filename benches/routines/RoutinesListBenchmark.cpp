// The routines list over 20 bots of 50 routines each, software-rendered
// offscreen in a window of the main window's size:
//   pass_frame_ms: a refresh pass whose answers change every routine's last
//     run (so every row's summary changes), then the frame that shows it; the
//     pass's bots answer at once, so this is the main thread's own work.

#include "RoutineBackend.h"
#include "RoutinesStore.h"
#include "RoutinesSurfaceModel.h"

#include "BackendCapabilities.h"
#include "BackendRegistry.h"
#include "QuickBenchScene.h"
#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"
#include "foundation/time/ManualClock.h"

#include <QtQml/qqmlextensionplugin.h>

// Shows a RoutinesListView over a surface model attached to a registry of fake bots, and measures
// how long a change in their answers takes to reach the screen. Each iteration edits the bots'
// routines, runs the store's loadAll() to its end and renders one frame. The edits reach the
// registry's bots because two lists share the same objects. The plugins imported here are linked
// in statically, and the QML text relies on them for its import.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_RoutinesPlugin)

namespace nemba {
namespace {

using test::RoutineBackend;

constexpr int kBots = 20;
constexpr int kRoutinesPerBot = 50;

class NoFactory final : public BackendFactory
{
public:
    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &, const BackendTarget &,
                                              const std::optional<QString> &) override
    {
        return nullptr;
    }
};

// Drives the store's coroutine to its end on a local loop. The flag covers a pass that finishes
// without suspending: its quit() comes before exec() and would have no effect, so the loop must
// not be started.
void runPass(RoutinesStore &store)
{
    QEventLoop loop;
    bool done = false;
    auto pass = [&]() -> QCoro::Task<> {
        co_await store.loadAll();
        done = true;
        loop.quit();
    };
    auto running = pass();
    if (!done)
        loop.exec();
}

void BM_RoutinesListRefresh(benchmark::State &state)
{
    ManualClock clock;
    const QDateTime morning(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC);
    QList<std::shared_ptr<AgentBackend>> bots;
    // Points to the same bots as the list above but keeps their concrete type, so the timed loop
    // can change routineList without a cast.
    QList<std::shared_ptr<RoutineBackend>> routineBots;
    for (int b = 0; b < kBots; ++b) {
        auto bot = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("bot-%1").arg(b)},
                                                    QStringLiteral("Bot %1").arg(b));
        for (int r = 0; r < kRoutinesPerBot; ++r) {
            BackendRoutine routine;
            routine.id = QStringLiteral("r%1-%2").arg(b).arg(r);
            routine.name = QStringLiteral("Routine %1 of bot %2").arg(r).arg(b);
            // Routines 0, 5, 10 and so on up to 45 are paused, which makes 10 of the 50 in each
            // bot, so the list shows both states.
            routine.isEnabled = r % 5 != 0;
            routine.status = routine.isEnabled ? BackendRoutineStatus::scheduled() : BackendRoutineStatus::paused();
            // The remainder keeps the minute field between 0 and 59 if the count per bot is
            // raised. Routine 7 gets 7 9 * * *, which is 09:07 every day.
            routine.timing = BackendRoutineTiming::cron(QStringLiteral("%1 9 * * *").arg(r % 60));
            routine.lastRun = BackendRunCompletion::at(morning);
            bot->routineList.append(routine);
        }
        bots.append(bot);
        routineBots.append(bot);
    }
    RegistryDependencies deps;
    deps.backendFactory = std::make_shared<NoFactory>();
    deps.computerTransport = std::make_shared<test::TestComputerTransport>();
    deps.monitorsNetwork = false;
    deps.now = [&clock] { return clock.now(); };
    deps.clock = &clock;
    const auto registry = BackendRegistry::testRegistry(bots, QStringLiteral("local"), deps, [](const RegistryDependencies &) {
        return std::make_unique<test::TestConnectionSupervisor>();
    });
    BackendCapabilities capabilities;
    capabilities.routineManagement = true;
    for (const auto &bot : bots)
        registry->setCapabilities(bot->id(), capabilities);

    RoutinesSurfaceModel surface;
    // The time given to the views is fixed at 10:00, an hour after the first last run, so a
    // summary can change only through the routine's data and not through the passing of real time.
    surface.setServices(RoutineViewServices{&clock, [morning] { return morning.addSecs(3600); }});
    surface.attach(*registry, std::nullopt);
    bench::QuickBenchScene scene;
    // The surface is passed as an initial property, so it is in place when the list's binding to
    // root.given is first evaluated.
    if (!scene.load("import QtQuick\nimport Nemba.Routines\nWindow { id: root; width: 960; height: 680; visible: true\n"
                    "property RoutinesSurfaceModel given\n"
                    "RoutinesListView { anchors.fill: parent; surface: root.given } }",
                    {{QStringLiteral("given"), QVariant::fromValue(&surface)}})) {
        state.SkipWithError("the list did not load");
        return;
    }
    // Frames outside the measurement, so that work left over from loading the window does not fall
    // into the first iteration.
    for (int i = 0; i < 3; ++i)
        scene.frame();

    std::vector<double> frames;
    int pass = 0;
    for (auto _ : state) {
        // Counted up before use, so even the first pass differs from the 09:00 of the setup. Pass
        // 1 sets 08:59 and pass 20 sets 08:40, and no two passes give the same time.
        ++pass;
        for (const auto &bot : routineBots) {
            for (BackendRoutine &routine : bot->routineList)
                routine.lastRun = BackendRunCompletion::at(morning.addSecs(-60 * pass));
        }
        // Started after the edits, so changing the bots' data is not part of the counters, though
        // it is part of the library's own time for the iteration.
        QElapsedTimer timer;
        timer.start();
        runPass(*surface.store());
        const double passMs = double(timer.nsecsElapsed()) / 1e6;
        // frame() returns its own duration, so the sum covers the pass and the frame and nothing
        // in between.
        frames.push_back(passMs + scene.frame());
    }
    state.counters["pass_frame_ms"] = bench::mean(frames);
    // A share of 1 picks the largest value: with 20 frames the index 20 is capped at 19, the last
    // one after sorting.
    state.counters["pass_frame_worst_ms"] = bench::percentile(frames, 1);
}
BENCHMARK(BM_RoutinesListRefresh)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace nemba

// The shared main creates the GUI application before any benchmark runs, and the scene cannot make
// its window without it.
int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
