/*
 * Checks on a hand-moved clock how a user's change inside a transcript stops it following the
 * latest message, and how often the typing dots redraw. Both tests give the session its
 * ManualClock first, so the dots' time passes through advance() alone and counts do not depend on
 * the machine. The first test goes through QML, where the attached ChatTimeline call has to find
 * its session from the item it is made on.
 */
#include "ChatTranscriptSession.h"
#include "TypingIndicatorClock.h"
#include "foundation/time/ManualClock.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace std::chrono_literals;

// A card inside a transcript row, and the same card outside any transcript.
TEST(TimelinePiecesTest, UserChangeReachesTheEnclosingSessionOnly)
{
    test::QmlViewHost host;
    ManualClock clock;
    ChatTranscriptSession session;
    session.setClock(clock);
    QQmlComponent component(&host.engine);
    // inner sits two levels below the item holding transcriptSession, while lonely is a property
    // value and so has no visual parent.
    component.setData("import QtQuick\nimport Nemba.ChatUi\n"
                      "Item { property ChatTranscriptSession transcriptSession\n"
                      "  function openInside() { inner.ChatTimeline.timelineUserChange() }\n"
                      "  function openOutside() { lonely.ChatTimeline.timelineUserChange() }\n"
                      "  Item { Item { id: inner } }\n"
                      "  property Item lonely: Item { id: lonely } }",
                      QUrl::fromLocalFile(QStringLiteral("/nemba-test/Timeline.qml")));
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("transcriptSession"), QVariant::fromValue(&session)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();

    // The outside call goes first: once the inside call has flipped the flags, a change wrongly
    // delivered from lonely would not show.
    QMetaObject::invokeMethod(root.get(), "openOutside");
    EXPECT_TRUE(session.followsLatest());
    EXPECT_FALSE(session.preservesDisclosureLayout());
    QMetaObject::invokeMethod(root.get(), "openInside");
    EXPECT_FALSE(session.followsLatest());
    EXPECT_TRUE(session.preservesDisclosureLayout());
    EXPECT_TRUE(session.scrollState().disclosureSuspendedFollowing);
}

TEST(TimelinePiecesTest, TypingDotsRedrawAtMostThirtyTimesASecondOnlyWhileRunning)
{
    ManualClock clock;
    ChatTranscriptSession session;
    session.setClock(clock);
    TypingIndicatorClock dots;
    dots.setSession(&session);
    clock.advance(1s);
    EXPECT_EQ(dots.redraws(), 0);

    dots.setRunning(true);
    EXPECT_DOUBLE_EQ(dots.level(0), 0); // all at rest when first shown
    clock.advance(1s);
    EXPECT_LE(dots.redraws(), 30);
    EXPECT_GE(dots.redraws(), 28);
    EXPECT_NEAR(dots.elapsed(), 1, 0.04);

    dots.setRunning(false);
    const int redraws = dots.redraws();
    clock.advance(1s);
    EXPECT_EQ(dots.redraws(), redraws);
    // Stopped dots leave no timer behind, not even one that fires without redrawing.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Shown again: the wave goes on from when it first appeared.
    dots.setRunning(true);
    clock.advance(100ms);
    // 1 s running, 1 s hidden and 0.1 s running again make 2.1: the hidden second counts.
    EXPECT_NEAR(dots.elapsed(), 2.1, 0.04);
}

} // namespace
} // namespace nemba
