/*
 * Loads the bots pane and its sheets from inline QML and tests the link between scene and model in
 * both directions. Some steps click or type and then read the model or registry, others change the
 * model or registry and then read item properties. Items are found by objectName, so renaming one
 * in QML breaks the lookups here. Tests call settle() between an action and its check to let the
 * scene catch up.
 */
#include "SettingsTestSupport.h"
#include "QmlViewHost.h"

#include "BotDetailModel.h"
#include "DirectAgentEditorModel.h"
#include "PairingCode.h"
#include "SettingsRouter.h"
#include "SettingsWindowModel.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// The bots pane and its sheets offscreen over a real settings model; images
// land in NEMBA_SHOTS when it is set.
class SettingsViewsTest : public RegistryFixture
{
protected:
    // Declared first because theme and engine are references into it. Members are destroyed in
    // reverse order, so the window goes before the model its bindings read, and the engine goes
    // last.
    test::QmlViewHost host;
    Theme &theme = host.theme;
    QQmlEngine &engine = host.engine;
    std::unique_ptr<BackendRegistry> registry;
    SettingsRouter router{true};
    std::unique_ptr<SettingsWindowModel> model;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        seed({managedBot(QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("Ada")),
              directBot(QStringLiteral("direct.L"), QStringLiteral("https://127.0.0.1:8443"), QStringLiteral("Lab bot"))},
             {computer(QStringLiteral("A"), QStringLiteral("Studio"), QStringLiteral("ta"))});
        registry = makeRegistry();
        // Only the direct bot is marked connected, so the list shows one row without a dot and,
        // for Ada, one with it.
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), botID(QStringLiteral("direct.L")),
                            StatusChangeReason::checkSucceeded);
        model = std::make_unique<SettingsWindowModel>(
            SettingsWindowModel::Services{*registry, router, [] { return 0; }, [] {}, [] {}, [] {}});
        // Turns a QML warning, such as a broken binding, into a test failure. It is connected
        // before the component is created so that warnings during loading count too.
        QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                ADD_FAILURE() << warning.toString().toStdString();
        });
        // Must be set before create(), because the sheets' bindings read settingsModel while they
        // are being built.
        engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), model.get());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Nemba.Ui\nimport Nemba.Settings\n"
                          "ApplicationWindow { width: 620; height: 640; visible: true; color: Theme.windowColor\n"
                          
                          "  ScrollView { anchors.fill: parent; anchors.margins: 20\n"
                          "    BotsPane { width: 580; model: settingsModel } }\n"
                          "  BotDetailSheet { detail: settingsModel.detail }\n"
                          "  DirectAgentEditorSheet { editor: settingsModel.editor }\n"
                          "  PairComputerSheet { pairing: settingsModel.pairing }\n"
                          "  DeleteBotDialog { visible: settingsModel.confirmingRemoval; message: settingsModel.removalMessage\n"
                          "    onConfirmedDeletion: settingsModel.confirmRemoval(); onDismissedWithoutDeleting: settingsModel.cancelRemoval() }\n"
                          "}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/Settings.qml")));
        // The caller owns what create() returns, so the window outlives the local component. The
        // cast gives null if loading failed or the root is not a window, and the next line then
        // prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        settle();
    }

    // Delegates have no object parent: search the item tree, popups included.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // Looks in the item tree first, then among the window's QObject children, which is how sheets
    // are found that are not items themselves. Ask for those as QObject. If an item has the name
    // but not the type T, the result is null and the second search is not tried.
    template<typename T = QQuickItem>
    T *find(const QString &name)
    {
        if (QQuickItem *item = findItem(window->contentItem(), name))
            return qobject_cast<T *>(item);
        return window->findChild<T *>(name);
    }

    QString textIn(QQuickItem *item, const char *name)
    {
        const QQuickItem *found = findItem(item, QLatin1String(name));
        return found ? found->property("text").toString() : QString();
    }

    // Typed key by key into the focused field (keyClicks takes only widgets).
    void typeText(const QString &text)
    {
        // toLatin1 gives 0 for a character outside Latin-1, so only text within that range can be
        // typed this way.
        for (const QChar character : text)
            QTest::keyClick(window.get(), character.toLatin1());
        settle();
    }

    void shot(const QString &name)
    {
        // Settles first so that the picture shows the finished state and not a sheet halfway open.
        settle();
        EXPECT_FALSE(test::saveShot(*window, name).isNull());
    }
};

TEST_F(SettingsViewsTest, BotsListShowsSectionsRowsAndOpensSheets)
{
    QQuickItem *synced = find(QStringLiteral("section-synced"));
    // The section is named after the host alone: the seeded address ends in 8443, but the port
    // does not appear.
    QQuickItem *direct = find(QStringLiteral("section-direct.host:127.0.0.1"));
    ASSERT_TRUE(synced && direct);
    QQuickItem *lab = find(QStringLiteral("botRow-direct.L"));
    ASSERT_TRUE(lab);
    EXPECT_EQ(textIn(lab, "rowTitle"), QStringLiteral("Lab bot"));
    EXPECT_EQ(textIn(lab, "rowDetail"), QStringLiteral("Connected"));
    EXPECT_FALSE(findItem(lab, QStringLiteral("rowStatus"))->isVisible()) << "connected: no dot";
    EXPECT_TRUE(findItem(find(QStringLiteral("botRow-managed.A.a1")), QStringLiteral("rowStatus"))->isVisible());
    shot(QStringLiteral("bots-list"));

    // Emits the signal directly, without regard to position or size. Real mouse hits are covered
    // by the test of the action rows.
    QMetaObject::invokeMethod(lab, "clicked");
    settle();
    ASSERT_TRUE(model->detail());
    EXPECT_TRUE(find<QObject>(QStringLiteral("botDetail"))->property("visible").toBool());
    EXPECT_TRUE(find(QStringLiteral("detailRow-Address")));
    shot(QStringLiteral("bot-detail"));
    model->closeDetail();

    QMetaObject::invokeMethod(find(QStringLiteral("connectBot")), "clicked");
    settle();
    ASSERT_TRUE(model->editor());
    QObject *editorSheet = find<QObject>(QStringLiteral("directAgentEditor"));
    EXPECT_EQ(editorSheet->property("title").toString(), QStringLiteral("Connect a bot"));
    // The pairing sheet's button has this name too, so the lookup counts on one sheet being open
    // at a time. Confirm is off here because nothing has been filled in.
    EXPECT_FALSE(find(QStringLiteral("sheetConfirm"))->isEnabled());
    // Set on the model and not typed, so the field checks below prove that the view follows the
    // model.
    model->editor()->setName(QStringLiteral("Second"));
    model->editor()->setEndpoint(QStringLiteral("https://127.0.0.1:9443"));
    model->editor()->setKey(QStringLiteral("secret"));
    settle();
    EXPECT_EQ(find<QObject>(QStringLiteral("editorEndpoint"))->property("text").toString(), QStringLiteral("https://127.0.0.1:9443"));
    // The enum arrives as a plain integer, and 2 is TextInput.Password.
    EXPECT_EQ(find<QObject>(QStringLiteral("editorKey"))->property("echoMode").toInt(), 2) << "masked";
    shot(QStringLiteral("direct-editor"));
    model->editor()->save();
    settle();
    // The sheet object stays in the window and is only hidden, so the pointer taken before the
    // save can still be read.
    EXPECT_FALSE(editorSheet->property("visible").toBool());

    // Only the question is tested: nothing confirms it, so the bot is not deleted.
    model->requestRemoval(QStringLiteral("direct.L"));
    settle();
    EXPECT_EQ(find<QObject>(QStringLiteral("deleteBotMessage"))->property("text").toString(),
              QStringLiteral("This deletes Lab bot, its key, and chats that use it from this device."));
    shot(QStringLiteral("delete-confirmation"));
}

// The bot's page has only its Done button: Escape closes it as Done does.
TEST_F(SettingsViewsTest, EscapeClosesTheBotsPage)
{
    QMetaObject::invokeMethod(find(QStringLiteral("botRow-direct.L")), "clicked");
    settle();
    ASSERT_TRUE(model->detail());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->detail());
}

// The detail's Edit and Delete rows answer a click anywhere along them, not
// only on their word.
TEST_F(SettingsViewsTest, TheDetailsActionRowsReactAlongTheWholeRow)
{
    QMetaObject::invokeMethod(find(QStringLiteral("botRow-direct.L")), "clicked");
    settle();
    BotDetailModel *detail = model->detail();
    ASSERT_TRUE(detail);
    const auto clickNearTheEnd = [this](const QString &name) {
        QQuickItem *row = find(name);
        // Inside the lambda this returns from the lambda only. After a missing row the test goes
        // on to its own checks.
        ASSERT_TRUE(row);
        // Layout may need several frames, so the width is awaited before the click. The point is
        // 12 pixels in from the right edge at half height: a row 400 wide is hit at x 388, far
        // from its word.
        EXPECT_TRUE(test::waitUntil([row] { return row->width() > 300; })) << name.toStdString() << " spans its section";
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, row->mapToScene({row->width() - 12, row->height() / 2}).toPoint());
        settle();
    };
    clickNearTheEnd(QStringLiteral("detailEdit"));
    ASSERT_TRUE(detail->editor());
    // The editor has to be gone before the next click, or it would lie over the Delete row.
    detail->editor()->cancel();
    settle();
    clickNearTheEnd(QStringLiteral("detailDelete"));
    EXPECT_TRUE(detail->confirmingRemoval());
}

// "Pair with a computer": the pasted code names the computer, Pair adds it,
// the sheet shows its status and closes once it connects.
TEST_F(SettingsViewsTest, PairingWithAComputerFollowsItUntilItConnects)
{
    QMetaObject::invokeMethod(find(QStringLiteral("pairComputer")), "clicked");
    settle();
    ASSERT_TRUE(model->pairing());
    QObject *sheet = find<QObject>(QStringLiteral("pairComputerSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_FALSE(find(QStringLiteral("sheetConfirm"))->isEnabled());

    QQuickItem *codeField = find(QStringLiteral("pairCode"));
    // Keys are sent to the window and land in whichever item has focus, so the field must take it
    // first.
    codeField->forceActiveFocus();
    typeText(QStringLiteral("not a code"));
    settle();
    EXPECT_EQ(find<QObject>(QStringLiteral("pairCodeProblem"))->property("text").toString(),
              QStringLiteral("This is not a Nemba pairing code."));
    // Emptied through the property, because typing would add the code to the text already there.
    codeField->setProperty("text", QString());
    codeField->forceActiveFocus();
    // The code carries the ticket, 32 bytes of key material and a name. That name fills the name
    // field, where it clashes with the seeded computer.
    typeText(pairingCode(sampleTicket, QByteArray(32, 's'), QStringLiteral("Studio")));
    settle();
    EXPECT_EQ(find<QObject>(QStringLiteral("pairName"))->property("text").toString(), QStringLiteral("Studio"));
    EXPECT_EQ(find<QObject>(QStringLiteral("pairNameProblem"))->property("text").toString(),
              QStringLiteral("Another paired computer already has this name.")) << "the seeded computer is Studio";
    shot(QStringLiteral("pair-computer-name-taken"));

    QQuickItem *nameField = find(QStringLiteral("pairName"));
    nameField->forceActiveFocus();
    // Typed behind the prefilled Studio, which makes Studio 2. The name is now free and Confirm
    // becomes available.
    typeText(QStringLiteral(" 2"));
    settle();
    ASSERT_TRUE(find(QStringLiteral("sheetConfirm"))->isEnabled());
    QMetaObject::invokeMethod(find(QStringLiteral("sheetConfirm")), "clicked");
    settle();
    // The seeded computer plus the new one, which comes last in the list. Its id is needed to set
    // its status below.
    ASSERT_EQ(registry->pairedComputers().size(), 2);
    const PairedComputer added = registry->pairedComputers().last();
    EXPECT_EQ(added.name, QStringLiteral("Studio 2"));

    // The status is set by hand in place of a real connection. While the computer is offline the
    // sheet stays open, shows the reason, hides the code field and offers Close.
    registry->setComputerStatus(PairedComputerStatus::offline(QStringLiteral("Approve this connection on your computer…")),
                                added.id, StatusChangeReason::checkFailed);
    settle();
    EXPECT_EQ(find<QObject>(QStringLiteral("pairStatus"))->property("text").toString(),
              QStringLiteral("Approve this connection on your computer…"));
    EXPECT_FALSE(find(QStringLiteral("pairCode"))->isVisible());
    EXPECT_EQ(find<QObject>(QStringLiteral("sheetConfirm"))->property("text").toString(), QStringLiteral("Close"));
    shot(QStringLiteral("pair-computer-waiting"));

    // Connecting ends the pairing without a click: the model lets go of it and the sheet hides.
    registry->setComputerStatus(PairedComputerStatus::connected(), added.id, StatusChangeReason::checkSucceeded);
    settle();
    EXPECT_FALSE(model->pairing());
    EXPECT_FALSE(sheet->property("visible").toBool());
}

} // namespace
} // namespace nemba::test
