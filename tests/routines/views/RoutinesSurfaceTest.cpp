/*
 * Drives the surface model behind the routines pane without a view and checks its path of routes,
 * its titles, its focus and whether a routine can be added. The tests call the model directly,
 * then read its state back; the first one also compares the order of the signals that record()
 * writes into events.
 */
#include "RoutineViewsFixture.h"

#include "RoutineTexts.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

class RoutinesSurfaceTest : public RoutineViewsFixture
{
protected:
    QStringList events;

    // Listens to the surface that exists at this moment, so it has to run before the steps whose
    // signals are compared.
    void record()
    {
        QObject::connect(surface.get(), &RoutinesSurfaceModel::routeAppended, [this] { events.append("append"); });
        QObject::connect(surface.get(), &RoutinesSurfaceModel::routeRemoved, [this] { events.append("remove"); });
        QObject::connect(surface.get(), &RoutinesSurfaceModel::pathReplaced, [this] { events.append("replace"); });
    }
};

TEST_F(RoutinesSurfaceTest, PathTransitionsAndTitles)
{
    botA->routineList = {viewRoutine(QStringLiteral("r"), QStringLiteral("Morning news"))};
    record();
    const RoutineSelection selection{botA->id(), QStringLiteral("r")};
    BackendRoutineRun queued = viewRun(QStringLiteral("q"));
    // A run with no start time has no date to show, so its title falls back to "Run".
    queued.startedAt.reset();

    surface->back();
    EXPECT_TRUE(events.isEmpty()) << "back on the list does nothing";

    surface->select(QStringLiteral("a"), QStringLiteral("r"));
    EXPECT_EQ(surface->titles(), QStringList{"Routine"}) << "not loaded yet";
    loadStore();
    EXPECT_EQ(surface->titles(), QStringList{"Morning news"});

    surface->openRun(selection, viewRun(QStringLiteral("1")));
    surface->openRun(selection, queued);
    EXPECT_EQ(surface->titles().last(), QStringLiteral("Run"));
    EXPECT_EQ(surface->titles()[1], dateAndTimeText(wall(9)));
    surface->back();
    EXPECT_EQ(surface->routeKind(1), QStringLiteral("run"));
    EXPECT_EQ(surface->depth(), 2);

    surface->select(QStringLiteral("a"), QStringLiteral("r"));
    EXPECT_EQ(surface->depth(), 1) << "choosing a routine always leaves one route";

    BackendRoutine saved = viewRoutine(QStringLiteral("new"));
    surface->showSaved(saved, botA->id());
    EXPECT_EQ(surface->path().first().selection, (RoutineSelection{botA->id(), QStringLiteral("new")}));

    surface->clearPath();
    // Seven entries for nine calls on the path: the first back() had nothing to remove, and the
    // first select() gave "replace". The two openRun() calls then append, back() removes, and
    // select(), showSaved() and clearPath() replace the path as a whole.
    EXPECT_EQ(events, (QStringList{"replace", "append", "append", "remove", "replace", "replace", "replace"}));
}

TEST_F(RoutinesSurfaceTest, AFocusChangeEmptiesThePathButNotTheFirstValue)
{
    makeSurface(botA->id());
    EXPECT_EQ(surface->focus(), botA->id());
    surface->select(QStringLiteral("a"), QStringLiteral("r"));
    surface->setFocus(botA->id());
    EXPECT_EQ(surface->depth(), 1) << "the same focus changes nothing";
    surface->setFocus(std::nullopt);
    EXPECT_EQ(surface->depth(), 0);
}

TEST_F(RoutinesSurfaceTest, AddingFollowsTheBotsThatManageRoutines)
{
    EXPECT_TRUE(surface->canAdd());
    allowRoutines(botA->id(), false);
    EXPECT_FALSE(surface->canAdd());
    allowRoutines(botB->id(), true);
    EXPECT_TRUE(surface->canAdd());
}

} // namespace
} // namespace nemba::test
