#include "RetiredItems.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nemba {
namespace {

TEST(RetiredItemsTest, AnItemGoesInATurnOfItsOwnAfterAFrameWithoutIt)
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
    // The turn the frame posts its work in does not delete it.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(first);

    // Retired between that frame and the deletion: it waits for a frame of its own.
    retired->retire(second);
    QTRY_VERIFY(!first);
    EXPECT_TRUE(second);
    QTRY_VERIFY(!second);
}

} // namespace
} // namespace nemba
