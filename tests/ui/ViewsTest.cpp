/*
 * Checks the shared QML views by loading small windows, sending them events and reading back
 * properties, focus and drawn pixels. ViewsTest owns the engine host and the window; load() wraps
 * a QML body in a window with the id root, find() reaches items by objectName, and key() and
 * mouse() send input and then let the event loop run. Bindings, focus and drawing may settle in
 * that loop, so expectations come after it. The theme is the host's, so a test can change it from
 * C++ and watch the views follow.
 */
#include "platform/UserDefaults.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

// Controls draw in Fusion, as in the app; set before any view loads.
const bool fusionStyle = [] {
    // Runs while the globals are initialised, before main() and so before an engine imports
    // QtQuick.Controls, after which the style can no longer change. The bool exists to carry the
    // call.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    return true;
}();

// Loads one window of QML that imports Nemba.Ui, on the software renderer so it can be grabbed.
class ViewsTest : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    Theme &theme = host.theme;
    QQmlEngine &engine = host.engine;
    // Declared last so that it is destroyed first, while the engine its items depend on still
    // exists.
    std::unique_ptr<QQuickWindow> window;

    // The body lands inside the Window element, so it may declare properties there and refer to
    // the window as root. The URL need not name a real file; it is what error messages show and
    // what relative paths start from.
    void load(const QByteArray &body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Nemba.Ui\n"
                          "Window { id: root; width: 800; height: 700; visible: true\n" + body + "\n}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/View.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        test::pumpEvents();
    }

    template<typename T = QQuickItem>
    T *find(const char *name)
    {
        // Searches the whole object tree under the window and returns null when no object of type
        // T has the name. Popups are not QQuickItems, so the default T does not find them.
        return window->findChild<T *>(QLatin1String(name));
    }

    // Both halves go to the window, which hands them to the item with active focus, so the focus
    // decides what a key does.
    void key(int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &press);
        QCoreApplication::sendEvent(window.get(), &release);
        test::pumpEvents();
    }

    void mouse(QEvent::Type type, QPointF at)
    {
        // buttons() describes the state after the event, so a release reports no button held while
        // a press reports the left one.
        QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        test::pumpEvents();
    }
};

// The counters sit on the window, where a test reads them as properties. The field asks for focus,
// which gives the focus test something the sheet has to overrule.
const QByteArray sheet = R"(
    property int confirms: 0
    property int cancels: 0
    EditorSheet {
        objectName: "sheet"
        title: "Add Bot"
        onConfirmed: root.confirms++
        onCancelled: root.cancels++
        TextField { objectName: "field"; focus: true; implicitWidth: 200 }
    })";

TEST_F(ViewsTest, EditorSheetOpensWithTheConfirmButtonFocusedAndNoField)
{
    load(sheet);
    QObject *editor = window->findChild<QObject *>(QStringLiteral("sheet"));
    QMetaObject::invokeMethod(editor, "open");
    test::pumpEvents();
    // The confirm button wins the focus although the field declares focus: true.
    EXPECT_FALSE(find("field")->hasActiveFocus());
    EXPECT_TRUE(find("sheetConfirm")->hasActiveFocus());
    EXPECT_DOUBLE_EQ(editor->property("width").toDouble(), 460);
    EXPECT_GE(editor->property("height").toDouble(), 460);

    // Return confirms and Escape cancels. Escape still counts after Return, so confirming alone
    // does not stop the sheet from taking keys.
    key(Qt::Key_Return);
    key(Qt::Key_Escape);
    EXPECT_EQ(window->property("confirms").toInt(), 1);
    EXPECT_EQ(window->property("cancels").toInt(), 1);
}

// A form taller than the window scrolls inside the sheet; the sheet and its
// buttons stay inside the window.
TEST_F(ViewsTest, EditorSheetFitsTheWindowAndScrollsItsForm)
{
    // The form wants a height of 1200 in a window of 700, so the sheet has to stay smaller than
    // its form and scroll it.
    load(R"(
        EditorSheet {
            objectName: "sheet"
            title: "Bot"
            Rectangle { objectName: "tall"; implicitWidth: 300; implicitHeight: 1200 }
        })");
    QObject *popup = window->findChild<QObject *>(QStringLiteral("sheet"));
    QMetaObject::invokeMethod(popup, "open");
    test::pumpEvents();
    EXPECT_LE(popup->property("height").toDouble(), window->height());
    QQuickItem *confirm = find("sheetConfirm");
    // Mapped to window coordinates, so that the button's edges can be held against the window's
    // height wherever the sheet sits.
    const QRectF button = confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
    EXPECT_GE(button.top(), 0);
    EXPECT_LE(button.bottom(), window->height());
    QQuickItem *scroll = find("sheetFormScroll");
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());
    // The form starts at the top.
    QQuickItem *tall = find("tall");
    EXPECT_LT(tall->mapToItem(scroll, QPointF(0, 0)).y(), 40);
}

TEST_F(ViewsTest, EditorSheetKeysFollowItsButtons)
{
    load(sheet);
    QObject *editor = window->findChild<QObject *>(QStringLiteral("sheet"));
    // Set before open(), so the sheet already opens with a disabled confirm button, no cancel
    // button and its own width instead of 460.
    editor->setProperty("isConfirmEnabled", false);
    editor->setProperty("showsCancel", false);
    editor->setProperty("fixedWidth", 520);
    QMetaObject::invokeMethod(editor, "open");
    test::pumpEvents();
    EXPECT_FALSE(find("sheetConfirm")->hasActiveFocus());
    EXPECT_FALSE(find("sheetConfirm")->isEnabled());
    EXPECT_FALSE(find("sheetCancel")->isVisible());
    EXPECT_DOUBLE_EQ(editor->property("width").toDouble(), 520);
    // Keys must not do what no button offers: confirm is disabled and cancel is hidden, so both
    // counters stay 0.
    key(Qt::Key_Return);
    key(Qt::Key_Escape);
    EXPECT_EQ(window->property("confirms").toInt(), 0);
    EXPECT_EQ(window->property("cancels").toInt(), 0);
}

TEST_F(ViewsTest, SelectableRowFillsInOrderOfPrecedence)
{
    // The row covers x 10 to 210 and y 10 to 50, so the point 110, 30 used below is its middle.
    load(R"(
        SelectableRow {
            objectName: "row"
            x: 10; y: 10; width: 200; height: 40
            selectedFill: "#00ff00"
            hoverFill: "#0000ff"
            isSelected: true
        })");
    QQuickItem *row = find("row");
    const auto fill = [&] { return row->property("fill").value<QColor>(); };
    EXPECT_EQ(fill(), QColor(QStringLiteral("#00ff00")));

    // Drawn, not only computed: the row's middle is the selection colour.
    QImage image = window->grabWindow();
    EXPECT_EQ(image.pixelColor(110, 30), QColor(QStringLiteral("#00ff00")));

    // A press shows over the selection.
    mouse(QEvent::MouseButtonPress, QPointF(110, 30));
    EXPECT_EQ(fill(), theme.pressedFill());
    EXPECT_EQ(row->scale(), 0.98);
    mouse(QEvent::MouseButtonRelease, QPointF(110, 30));
    // The press outlasts the release: right after it the row still shows as pressed.
    EXPECT_TRUE(row->property("showingPress").toBool());

    // With the selection gone the hover fill would be next in line, and the pointer was last over
    // the row; tracksHover off has to keep that fill out.
    row->setProperty("isSelected", false);
    row->setProperty("tracksHover", false);
    EXPECT_NE(fill(), QColor(QStringLiteral("#0000ff")));
}

TEST_F(ViewsTest, IconsAreTintedAndUnknownNamesRefused)
{
    IconProvider provider;
    QSize size;
    // The id is an icon name, a slash and a colour in hex. The pixel at 8, 8 is the middle of the
    // 16 by 16 image, well inside the filled circle.
    const QImage tinted = provider.requestImage(QStringLiteral("circle.fill/ff0000"), &size, QSize(16, 16));
    ASSERT_FALSE(tinted.isNull());
    EXPECT_EQ(tinted.pixelColor(8, 8), QColor(Qt::red));
    // An empty path means refused: a name that climbs out of its folder with ../ gets the same
    // answer as an unknown one.
    EXPECT_TRUE(IconProvider::resourcePath(QStringLiteral("../MenuBarIcon")).isEmpty());
    EXPECT_TRUE(IconProvider::resourcePath(QStringLiteral("nothing-here")).isEmpty());
    EXPECT_FALSE(IconProvider::resourcePath(QStringLiteral("MenuBarIconFailure")).isEmpty());
    EXPECT_FALSE(IconProvider::resourcePath(QStringLiteral("gearshape")).isEmpty());
    for (const char *name : {"plus", "arrow.up", "arrow.down", "stop.fill", "chevron.up.chevron.down"})
        EXPECT_FALSE(IconProvider::resourcePath(QString::fromLatin1(name)).isEmpty()) << name;
}

// The pickers show the stored choice as soon as the pane opens.
TEST_F(ViewsTest, AppearancePickersShowTheStoredChoiceAtOnce)
{
    // Stored before load(), so no later change arrives to correct a picker that started from a
    // default.
    theme.setAccentName(QStringLiteral("purple"));
    theme.setColorSchemeName(QStringLiteral("dark"));
    load(R"(
        AppColorSchemePicker { x: 10; y: 10; width: 200 }
        AppAccentPicker { x: 10; y: 60; width: 200 })");
    // The picker displays a label, not the stored string: dark is shown as Dark.
    EXPECT_EQ(find("settings-appearance")->property("displayText").toString(), QStringLiteral("Dark"));
    EXPECT_EQ(find("settings-accent")->property("displayText").toString(), QStringLiteral("Purple"));
    // And follow a change made elsewhere.
    theme.setAccentName(QStringLiteral("green"));
    test::pumpEvents();
    EXPECT_EQ(find("settings-accent")->property("displayText").toString(), QStringLiteral("Green"));
}

// A row's spinner is drawn at its full 16 points.
TEST_F(ViewsTest, TheSmallSpinnerFillsItsBox)
{
    load(R"(SmallSpinner { objectName: "spinner"; x: 10; y: 10 })");
    QQuickItem *spinner = find("spinner");
    ASSERT_TRUE(spinner);
    // The box follows the zoom: 16 at scale 1, 24 at scale 1.5.
    EXPECT_DOUBLE_EQ(spinner->width(), 16 * theme.scale());
    auto *ring = spinner->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(ring);
    // The drawn part is the control's content item; padding around it would make it narrower than
    // the box.
    EXPECT_DOUBLE_EQ(ring->width(), spinner->width());
}

// A default button that cannot be pressed must not look like one that can:
// the enabled one wears the accent with light text, the disabled one neither.
// Read from the drawn pixels, in a themed window as the app's windows are.
TEST_F(ViewsTest, ADisabledDefaultButtonDoesNotWearTheAccent)
{
    ASSERT_TRUE(fusionStyle);
    QQmlComponent component(&engine);
    // Built without load(), since the root has to be a ThemedWindow here and load() makes a plain
    // Window.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Nemba.Ui
        ThemedWindow {
            width: 300; height: 200; visible: true
            DefaultButton { objectName: "on"; x: 10; y: 10; width: 100; text: "Next" }
            DefaultButton { objectName: "off"; x: 10; y: 60; width: 100; text: "Next"; enabled: false }
            ToolTip { objectName: "tip"; text: "A tip"; visible: true }
        })",
                      QUrl::fromLocalFile(QStringLiteral("/nemba-test/Themed.qml")));
    window.reset(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    test::pumpEvents();
    // One picture serves both buttons, taken after the events have run so that the window is in
    // its final state.
    const QImage shot = window->grabWindow();
    const QColor accent = theme.accentColor();
    // Sum of the channel differences, 0 for equal colours and 765 for black against white. (250,
    // 100, 50) against (247, 104, 50) gives 3 + 4 + 0 = 7, which is under 12 and so would pass as
    // the accent below.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Panel colour near its left end (clear of the label), and the label's colour.
    const auto panelOf = [&](const char *name) {
        QQuickItem *button = find(name);
        return button ? shot.pixelColor(button->mapToScene(QPointF(6, button->height() / 2)).toPoint()) : QColor();
    };
    const auto textOf = [&](const char *name) {
        QQuickItem *button = find(name);
        // The label's colour comes from its property, as drawn glyph edges blend with the panel
        // and give no exact pixel to compare.
        auto *label = button ? button->property("contentItem").value<QQuickItem *>() : nullptr;
        return label ? label->property("color").value<QColor>() : QColor();
    };
    EXPECT_LT(distance(panelOf("on"), accent), 12) << "the enabled default button wears the accent";
    EXPECT_EQ(textOf("on"), QColor(Qt::white));
    EXPECT_GT(distance(panelOf("off"), accent), 150) << "the disabled one does not";
    EXPECT_EQ(textOf("off"), theme.secondaryTextColor());
    // Tool tips take the theme's surface, not the style's yellow.
    QObject *tip = window->findChild<QObject *>(QStringLiteral("tip"));
    ASSERT_TRUE(tip);
    // A tool tip is a popup with no colour of its own; its surface is the item in its background
    // property.
    auto *tipBackground = tip->property("background").value<QQuickItem *>();
    ASSERT_TRUE(tipBackground);
    EXPECT_EQ(tipBackground->property("color").value<QColor>(), theme.surfaceColor());
}

} // namespace
} // namespace nemba
