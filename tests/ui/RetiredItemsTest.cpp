#include "RetiredItems.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nemba {
namespace {

TEST(RetiredItemsTest, AnItemGoesInATurnOfItsOwnAWhileAfterAFrameWithoutIt)
{
    QQuickWindow window;
    window.resize(120, 80);
    auto *keeper = new QQuickItem(window.contentItem());
    auto *retired = new RetiredItems(keeper);
    QPointer<QQuickItem> first = new QQuickItem(window.contentItem());
    QPointer<QQuickItem> second = new QQuickItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    retired->retire(first);
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(swapped.wait());
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    // The turn the frame posts its work in does not delete it.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(first);

    // Retired between that frame and the deletion: it waits for a frame of its own.
    retired->retire(second);
    QSignalSpy firstGone(first.data(), &QObject::destroyed);
    ASSERT_TRUE(firstGone.wait());
    EXPECT_GE(sinceFrame.elapsed(), RetiredItems::kDeletionDelay.count())
        << "nor do the turns that follow the frame, where a new view makes itself";
    EXPECT_TRUE(second);
    QTRY_VERIFY(!second);
}

} // namespace
} // namespace nemba
