/*
 * Checks when focus rings show: Tab and Shift-Tab turn them on, a mouse button press turns them
 * off, and other input leaves them as they are. The state lives in one shared KeyboardNavigation
 * object, which the QML applies to a column and reads back through KeyboardFocusRings. Key and
 * mouse events go to an active window built from inline QML, and both the shared state and the
 * ring's visibility are then checked.
 */
#include "KeyboardNavigation.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

// Two fields and a click target in a window whose root shows focus rings only
// while the keyboard moves, and one ring outside any root.
class KeyboardNavigationTest : public ::testing::Test
{
protected:
    // The window must go before the host, whose engine its QML runs on; members are destroyed in
    // reverse order, so the host stays first.
    test::QmlViewHost host;
    std::unique_ptr<QQuickWindow> window;
    // One object serves the whole process, so its state carries over from test to test; SetUp
    // brings it back to a known value.
    KeyboardNavigation &navigation = KeyboardNavigation::shared();

    void SetUp() override
    {
        QQmlComponent component(&host.engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Nemba.Ui
            Window {
                id: root
                width: 400; height: 300; visible: true
                property int clicks: 0
                Column {
                    objectName: "applied"
                    KeyboardFocusRings.navigation: KeyboardNavigation
                    TextField { objectName: "first"; focus: true; width: 200 }
                    TextField { objectName: "second"; width: 200 }
                    Item {
                        width: 200; height: 40
                        Rectangle { objectName: "ring"; visible: !KeyboardFocusRings.focusEffectDisabled }
                        MouseArea {
                            objectName: "target"; anchors.fill: parent
                            acceptedButtons: Qt.AllButtons
                            onPressed: root.clicks++
                        }
                    }
                }
                Rectangle { objectName: "outside"; y: 200; visible: !KeyboardFocusRings.focusEffectDisabled }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Rings.qml")));
        // create() hands its object to the caller, hence the unique_ptr. A root that fails to load
        // or is no window leaves it null, and the next line prints the errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        // Items get active focus only in an active window; without this wait the focus checks
        // would depend on timing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Whatever earlier tests left: start from a click.
        click(Qt::LeftButton);
        ASSERT_FALSE(navigation.isNavigating());
    }

    QQuickItem *item(const char *name) { return window->findChild<QQuickItem *>(QLatin1String(name)); }

    void click(Qt::MouseButton button)
    {
        // The point 10, 10 inside the target is mapped to window coordinates, so the click follows
        // the layout if the fields above change height.
        QQuickItem *target = item("target");
        QTest::mouseClick(window.get(), button, {}, target->mapToScene({10, 10}).toPoint());
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(window.get(), key, modifiers); }
};

TEST_F(KeyboardNavigationTest, TabTurnsRingsOnEverywhereAndAnyButtonPressTurnsThemOff)
{
    EXPECT_FALSE(item("ring")->isVisible()) << "no ring before the first Tab";
    EXPECT_TRUE(item("outside")->isVisible()) << "no root applies there";

    press(Qt::Key_Tab);
    EXPECT_TRUE(navigation.isNavigating());
    EXPECT_TRUE(item("ring")->isVisible());
    EXPECT_TRUE(item("second")->hasActiveFocus()) << "Tab still moves the focus";

    // Typing, arrows, Return and Escape leave it; so do a release and a scroll.
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_Left, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Shift})
        press(key);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    QWheelEvent wheel(QPointF(5, 5), window->mapToGlobal(QPointF(5, 5)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.get(), &wheel);
    EXPECT_TRUE(navigation.isNavigating());

    // SetUp has already clicked once, so the count starts from what the window holds: 1 before the
    // loop, 5 after the four buttons.
    int clicks = window->property("clicks").toInt();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton}) {
        // Qt reports Shift-Tab as Key_Backtab with Shift held, not as Key_Tab.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(navigation.isNavigating()) << "Shift-Tab turns them on as Tab does";
        click(button);
        EXPECT_FALSE(navigation.isNavigating()) << int(button);
        EXPECT_FALSE(item("ring")->isVisible());
        EXPECT_EQ(window->property("clicks").toInt(), ++clicks) << "the click still reaches its target";
    }
}

} // namespace
} // namespace nemba
