// The main window's Edit menu over a window with text fields: its items act on
// the field that had the focus before the menu took it, and on the window's
// own undo when no field has it.
#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {
namespace {

// Loads a real window with an EditMenu, two text fields and a button, and drives the menu through
// its QML objects. The window's undo object is a stub that counts its calls, so a test can tell
// whether an item reached the field or the window.
class EditMenuTest : public ::testing::Test
{
protected:
    QmlViewHost host;
    // Declared after the host so that it is destroyed first, while the engine that created it
    // still exists.
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        QQmlComponent component(&host.engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Nemba.App
            ApplicationWindow {
                id: root
                width: 500; height: 400; visible: true
                QtObject {
                    id: windowUndo
                    objectName: "windowUndo"
                    property bool canUndo: true
                    property bool canRedo: false
                    property int undos: 0
                    function undo() { undos++ }
                    function redo() {}
                }
                menuBar: MenuBar { EditMenu { objectName: "editMenu"; window: root; undo: windowUndo } }
                Column {
                    TextField { objectName: "field"; width: 300 }
                    TextField { objectName: "secret"; width: 300; echoMode: TextInput.Password; text: "hunter2" }
                    Button { objectName: "button"; text: "Plain"; focusPolicy: Qt.StrongFocus }
                }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/EditMenu.qml")));
        // The cast gives null both when the QML fails to load and when its root is not a window;
        // the assertion then prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        // The window has to be active and exposed before focus and key events can be relied on.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Finds by objectName anywhere below the window, and gives null when nothing matches.
    QQuickItem *item(const char *name) { return window->findChild<QQuickItem *>(QLatin1String(name)); }
    QObject *entry(const char *name) { return window->findChild<QObject *>(QLatin1String(name)); }
    bool enabled(const char *name) { return entry(name)->property("enabled").toBool(); }

    // Opens the menu, which takes the focus, and chooses the item.
    void choose(const char *name)
    {
        // Events are pumped after opening so that focus has moved before the item's state is read.
        // The signal is invoked directly, which works on a disabled item too, so the enabled check
        // is what proves that a person could have chosen it.
        QObject *menu = entry("editMenu");
        QMetaObject::invokeMethod(menu, "open");
        pumpEvents();
        ASSERT_TRUE(enabled(name)) << name;
        QMetaObject::invokeMethod(entry(name), "triggered");
        QMetaObject::invokeMethod(menu, "close");
        pumpEvents();
    }
};

TEST_F(EditMenuTest, ItemsActOnTheFocusedFieldElseOnTheWindowsUndo)
{
    QQuickItem *field = item("field");
    field->forceActiveFocus();
    // Typed as key events rather than set as a property, so the text arrives the way a person
    // enters it.
    for (const char c : {'h', 'e', 'l', 'l', 'o'})
        QTest::keyClick(window.get(), c);
    ASSERT_EQ(field->property("text").toString(), QStringLiteral("hello"));
    EXPECT_FALSE(enabled("menu-copy")) << "nothing selected";

    choose("menu-select-all");
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("hello"));
    choose("menu-copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    choose("menu-cut");
    EXPECT_EQ(field->property("text").toString(), QString());
    // Pasting twice makes one undo step visible: "hellohello" goes back to "hello", not to an
    // empty field, and redo brings the second paste back.
    choose("menu-paste");
    choose("menu-paste");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hellohello"));
    choose("menu-undo");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hello"));
    choose("menu-redo");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hellohello"));

    // A hidden entry is neither cut nor copied.
    item("secret")->forceActiveFocus();
    // With the text selected, an empty selection cannot be why copy and cut are disabled; what
    // differs from the first field is the password echo mode.
    QMetaObject::invokeMethod(item("secret"), "selectAll");
    pumpEvents();
    EXPECT_FALSE(enabled("menu-copy"));
    EXPECT_FALSE(enabled("menu-cut"));

    // Without a focused field, Undo is the window's.
    item("button")->forceActiveFocus();
    pumpEvents();
    EXPECT_FALSE(enabled("menu-select-all"));
    // The stub's canRedo is false, so Redo follows the window here even though the text field had
    // its own history.
    EXPECT_FALSE(enabled("menu-redo"));
    choose("menu-undo");
    // Exactly one: the earlier undo, chosen while the text field had the focus, must not have
    // reached the window's undo as well.
    EXPECT_EQ(entry("windowUndo")->property("undos").toInt(), 1);
}

} // namespace
} // namespace nemba::test
