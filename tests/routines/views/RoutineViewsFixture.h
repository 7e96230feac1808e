/*
 * Provides the ready-made routines, runs, bots and surface that the view tests share. SetUp
 * creates the registry, grants botA its permission and only then attaches the surface; TearDown
 * drops the surface before the base class cleans up. Tests change the bots' answers first and load
 * afterwards.
 */
#pragma once

#include "RoutineTestSupport.h"
#include "RoutinesSurfaceModel.h"

#include "BackendCapabilities.h"

#include <QAbstractItemModelTester>

namespace nemba::test {

// A routine of the views' tests: enabled, daily at 09:00, every action allowed.
inline BackendRoutine viewRoutine(const QString &id, const QString &name = QString())
{
    BackendRoutine made = routine(id, std::nullopt);
    made.name = name.isEmpty() ? QStringLiteral("Routine ") + id : name;
    made.prompt = QStringLiteral("Summarize the news");
    made.timing = BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"));
    made.allowedActions = BackendRoutineActions(0x1f);
    return made;
}

// Belongs to routine "r" whatever its id, and has no outcome until the test sets one.
inline BackendRoutineRun viewRun(const QString &id, std::optional<QString> sessionID = QStringLiteral("s"))
{
    BackendRoutineRun run;
    run.id = id;
    run.routineID = QStringLiteral("r");
    run.startedAt = wall(9);
    run.sessionID = std::move(sessionID);
    return run;
}

// Two bots on one registry ("a" manages routines, "b" does not say), a
// surface over them on the manual clock.
class RoutineViewsFixture : public RoutineServiceFixture
{
protected:
    std::shared_ptr<RoutineBackend> botA = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("a")}, QStringLiteral("Atlas"));
    std::shared_ptr<RoutineBackend> botB = std::make_shared<RoutineBackend>(BackendID{QStringLiteral("b")}, QStringLiteral("Birch"));
    std::unique_ptr<RoutinesSurfaceModel> surface;

    void SetUp() override
    {
        makeRegistry({botA, botB});
        allowRoutines(botA->id(), true);
        makeSurface();
    }

    void TearDown() override
    {
        surface.reset();
        RoutineServiceFixture::TearDown();
    }

    // Replaces the former surface. After a new makeRegistry it must be called again, since a
    // surface is attached to the registry present at that time.
    void makeSurface(std::optional<BackendID> focus = std::nullopt)
    {
        surface = std::make_unique<RoutinesSurfaceModel>();
        // The clock is handed over before attach, so work started there already runs on manual
        // time.
        surface->setServices(RoutineViewServices{&clock, [this] { return wallClock; }});
        surface->attach(*registry, std::move(focus));
    }

    // Sets a whole new capabilities value, so whatever else the bot had goes back to its default.
    void allowRoutines(const BackendID &bot, bool allowed)
    {
        BackendCapabilities capabilities;
        capabilities.routineManagement = allowed;
        registry->setCapabilities(bot, capabilities);
    }

    // Looked up through the current surface on each call; do not keep the reference across
    // makeSurface.
    RoutinesStore &store() { return *surface->store(); }

    void loadStore()
    {
        runSync(store().loadAll());
    }
};

} // namespace nemba::test
