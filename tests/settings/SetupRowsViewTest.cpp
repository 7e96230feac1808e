/*
 * Compiles short QML snippets into a real offscreen window and checks the items through their
 * properties. Each test passes a body to load(), looks items up by objectName with find(), and
 * works them by invoking their signals, with pumpEvents() letting bindings and handlers settle
 * before the checks. shot() saves a picture of the window as it stands at that moment.
 */
#include "platform/UserDefaults.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// The key field and the setup rows, offscreen.
class SetupRowsViewTest : public ::testing::Test
{
protected:
    // The order of these members matters: theme and engine are references into the host, and the
    // window is declared last so that it is destroyed while its engine is still alive.
    test::QmlViewHost host;
    Theme &theme = host.theme;
    QQmlEngine &engine = host.engine;
    std::unique_ptr<QQuickWindow> window;

    // The body lands inside a ColumnLayout with the id "box", so snippets can use Layout
    // properties and declare properties on box itself.
    void load(const QByteArray &body)
    {
        // The component may go out of scope at the end of load(): the object it creates belongs to
        // the caller and is kept in window. The URL only gives the inline source a base and a name
        // in error messages.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Layouts\nimport Nemba.Ui\nimport Nemba.Settings\n"
                          "Window { id: root; width: 520; height: 420; visible: true; color: Theme.windowColor\n"
                          "ColumnLayout { id: box; objectName: \"box\"; anchors.fill: parent; anchors.margins: 16\n" + body + "\n}}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Rows.qml")));
        // The cast gives null both when the QML fails to compile and when the root is not a
        // window; errorString() covers the first case.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        test::pumpEvents();
    }

    QObject *find(const char *name) { return window->findChild<QObject *>(QLatin1String(name)); }

    void shot(const QString &name)
    {
        test::pumpEvents();
        test::saveShot(*window, name);
    }
};

TEST_F(SetupRowsViewTest, KeyFieldRevealsAndHidesTheCallersText)
{
    // The text lives in box.token, not in the field. The field shows it through key and reports
    // changes through onEdited, so the test can tell whether an edit really leaves the field.
    load(R"(
        property string token: "abc"
        APIKeyField { objectName: "field"; label: "Gateway token"; key: box.token; onEdited: text => box.token = text; Layout.fillWidth: true }
    )");
    QObject *entry = find("apiKeyEntry");
    QObject *reveal = find("apiKeyReveal");
    ASSERT_TRUE(entry && reveal);
    // Echo modes are compared as TextInput's numbers: 2 is Password and 0 is Normal.
    EXPECT_EQ(entry->property("echoMode").toInt(), 2);
    EXPECT_FALSE(find("field")->property("isRevealed").toBool());
    QMetaObject::invokeMethod(reveal, "clicked");
    test::pumpEvents();
    EXPECT_EQ(entry->property("echoMode").toInt(), 0) << "shown in clear";
    EXPECT_EQ(entry->property("text").toString(), QStringLiteral("abc"));
    entry->setProperty("text", QStringLiteral("abcd"));
    // Setting text from code does not emit textEdited, which is meant for user input. The signal
    // is raised by hand so that the field passes "abcd" on to its caller.
    QMetaObject::invokeMethod(entry, "textEdited");
    QMetaObject::invokeMethod(reveal, "clicked");
    test::pumpEvents();
    EXPECT_EQ(entry->property("echoMode").toInt(), 2);
    EXPECT_EQ(find("box")->property("token").toString(), QStringLiteral("abcd")) << "edits reach the caller";
    shot(QStringLiteral("api-key-field"));
}

TEST_F(SetupRowsViewTest, StageAndFoundRowsShowTheirStates)
{
    // The stage rows cover one status each, and only the failed one is given a detail. The
    // FoundBotRow items have no checks below; they are here for the picture.
    load(R"(
        GatewaySetupStageRow { objectName: "done"; label: "Adding Nemba"; status: "done"; Layout.fillWidth: true }
        GatewaySetupStageRow { objectName: "failed"; label: "Adding Nemba"; status: "failed"; detail: "No provider is ready."; Layout.fillWidth: true }
        GatewaySetupStageRow { objectName: "pending"; label: "Adding Hermes"; status: "pending"; Layout.fillWidth: true }
        GatewaySetupStageRow { objectName: "running"; label: "Adding OpenClaw"; status: "running"; Layout.fillWidth: true }
        FoundBotRow { name: "Hermes"; kindName: "Hermes"; isDefault: true; isExperimental: true; isAdding: true; canToggle: true; isSelected: true }
        FoundBotRow { name: "Nemba"; canToggle: false }
        LookAgainRow { objectName: "scanning"; isScanning: true; scanningText: "Looking on this computer\u2026" }
        LookAgainRow { objectName: "idle" }
    )");
    shot(QStringLiteral("setup-rows"));
    // The spinner and the symbol exclude each other: "running" shows the spinner, the other three
    // show the symbol. The detail line is visible on the failed row alone, so rows without a
    // detail keep no empty line.
    for (const char *name : {"done", "failed", "pending", "running"}) {
        SCOPED_TRACE(name);
        auto *row = qobject_cast<QQuickItem *>(find(name));
        ASSERT_TRUE(row);
        const bool running = QByteArray(name) == "running";
        EXPECT_EQ(row->findChild<QQuickItem *>(QStringLiteral("stageSpinner"))->isVisible(), running);
        EXPECT_EQ(row->findChild<QQuickItem *>(QStringLiteral("stageSymbol"))->isVisible(), !running);
        EXPECT_EQ(row->findChild<QQuickItem *>(QStringLiteral("stageDetail"))->isVisible(), QByteArray(name) == "failed");
    }
    EXPECT_FALSE(qobject_cast<QQuickItem *>(find("scanning"))->findChild<QQuickItem *>(QStringLiteral("lookAgain"))->isVisible())
        << "no second scan while one runs";
    EXPECT_TRUE(qobject_cast<QQuickItem *>(find("idle"))->findChild<QQuickItem *>(QStringLiteral("lookAgain"))->isVisible());
}

} // namespace
} // namespace nemba
