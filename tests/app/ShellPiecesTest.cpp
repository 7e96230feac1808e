/*
 * Checks the small parts of the desktop shell one at a time: the menu's status lines, the
 * autostart entry, saved window frames and the registry of open windows. Each test builds its
 * subject directly, without starting the app, and feeds it a fake gateway, a temporary folder or
 * in-memory defaults. The window tests use real QWindow objects, so they must let the event loop
 * run before they look at the effects of moves and closes.
 */
#include "AppFakes.h"

#include "LoginItem.h"
#include "MenuBarModel.h"
#include "WindowFrame.h"
#include "WindowRegistry.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using State = GatewayServicing::State;

TEST(MenuBarModelTest, StatusLinesFollowTheGatewayAndTheBots)
{
    CallLog log;
    FakeGateway gateway(log);
    const QString failed = QStringLiteral("Nemba can't accept connections on this computer right now.");
    struct Row
    {
        const char *name;
        int bots;
        State state;
        bool pending;
        int paired;
        bool connected;
        QStringList warnings;
        QStringList lines;
        bool failure;
    };
    // The bot count comes first in every row, followed by at most one more line. Failure wins over
    // all else: the "failed" row also has an approval pending, two paired phones and a warning,
    // yet shows only the failure text. While running, a pending approval wins over the pairing
    // state. Of several warnings only the first is shown.
    const Row rows[] = {
        {"nothing", 0, State::idle, false, 0, false, {}, {"No bots available"}, false},
        {"one bot, starting", 1, State::starting, false, 0, false, {}, {"1 bot available"}, false},
        {"idle with a warning", 3, State::idle, false, 0, false, {"W1", "W2"}, {"3 bots available", "W1"}, false},
        {"failed", 0, State::failed, true, 2, true, {"W1"}, {"No bots available", failed}, true},
        {"waiting", 1, State::running, true, 2, true, {}, {"1 bot available", "Waiting for approval"}, false},
        {"none paired", 1, State::running, false, 0, false, {}, {"1 bot available", "No devices paired"}, false},
        {"paired, away", 1, State::running, false, 1, false, {}, {"1 bot available", "Device not connected"}, false},
        {"paired, here", 2, State::running, false, 1, true, {}, {"2 bots available", "Device connected"}, false},
    };
    // One fake serves all rows, so each pass must set all five fields or a value from the row
    // before would leak in.
    for (const Row &row : rows) {
        gateway.currentState = row.state;
        gateway.pending = row.pending;
        gateway.paired = row.paired;
        gateway.connected = row.connected;
        gateway.warnings = row.warnings;
        const MenuBarModel::Status status = MenuBarModel::status(row.bots, &gateway);
        EXPECT_EQ(status.lines(), row.lines) << row.name;
        EXPECT_EQ(status.failed, row.failure) << row.name;
    }
    // Without a gateway only the bot line is left.
    EXPECT_EQ(MenuBarModel::status(2, nullptr).lines(), QStringList{"2 bots available"});
    // The gateway still holds the values of the last row, which is why a device counts as
    // connected here.
    EXPECT_EQ(MenuBarModel::status(2, &gateway).lines().join(QStringLiteral(", ")),
              QStringLiteral("2 bots available, Device connected"));
}

TEST(LoginItemTest, WritesReadsAndRemovesTheAutostartEntry)
{
    QTemporaryDir config;
    // The space in the path forces the quoted form in the Exec line checked below.
    LoginItem item(config.path(), QStringLiteral("/opt/My Apps/nemba"));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=\"/opt/My Apps/nemba\"\n"));
    file.close();

    // A hidden entry counts as off.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    EXPECT_FALSE(item.isEnabled());

    EXPECT_TRUE(item.setEnabled(false));
    // Turning it off deletes the file, including one that was already hidden, instead of marking
    // it.
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItemTest, ARefusedWriteLeavesItOff)
{
    QTemporaryDir config;
    // "autostart" is a file, so the folder cannot be made.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoginItem item(config.path(), QStringLiteral("/usr/bin/nemba"));
    // The failure must come back as false, and the state must be read from disk, not remembered
    // from the request.
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_FALSE(item.isEnabled());
}

TEST(LoginItemTest, ExecArgumentsAreQuotedAndEscaped)
{
    EXPECT_EQ(LoginItem::execArgument(QStringLiteral("/usr/bin/nemba")), QStringLiteral("/usr/bin/nemba"));
    EXPECT_EQ(LoginItem::execArgument(QStringLiteral("/a b/n")), QStringLiteral("\"/a b/n\""));
    // The file holds two backslashes before the dollar sign: one from quoting the argument,
    // doubled because a desktop entry's string values escape backslashes themselves. The double
    // quote below goes through the same two steps.
    EXPECT_EQ(LoginItem::execArgument(QStringLiteral("/a$b")), QStringLiteral("\"/a\\\\$b\""));
    // A lone percent sign starts a field code in an Exec line, so it is doubled. It does not make
    // quotes necessary.
    EXPECT_EQ(LoginItem::execArgument(QStringLiteral("/100%/n")), QStringLiteral("/100%%/n"));
    EXPECT_EQ(LoginItem::execArgument(QStringLiteral("/a\"b")), QStringLiteral("\"/a\\\\\"b\""));
}

TEST(WindowFrameTest, RestoresBelowTheFirstScreensTop)
{
    auto defaults = UserDefaults::inMemory();
    const WindowFrame frame{QStringLiteral("NembaSettingsWindow")};
    EXPECT_EQ(frame.key(), QStringLiteral("window.frame.NembaSettingsWindow"));
    // The first screen starts at y = 40, so a position measured from its top differs from the
    // absolute one.
    const QList<QRect> screens{QRect(0, 40, 1280, 760), QRect(1280, 0, 800, 600)};
    // Nothing has been saved yet, so there is no placement to restore.
    EXPECT_FALSE(frame.restoredPlacement(*defaults, screens, false));

    frame.save(*defaults, QRect(100, 240, 780, 560), screens.first());
    // The stored y is relative to the screen's top: 240 - 40 = 200. Restoring adds the first
    // screen's top again, giving 40 + 200 = 240 here and 0 + 200 = 200 on a screen that starts at
    // 0.
    EXPECT_EQ(defaults->map(frame.key())->find(QStringLiteral("y"))->integer(), 200);
    EXPECT_EQ(frame.restoredPlacement(*defaults, screens, false), QRect(100, 240, 780, 560));
    EXPECT_EQ(frame.restoredPlacement(*defaults, {QRect(0, 0, 1280, 800)}, false), QRect(100, 200, 780, 560));
    // With the flag set only the size is restored and the position is left at the origin.
    EXPECT_EQ(frame.restoredPlacement(*defaults, screens, true), QRect(0, 0, 780, 560));
    EXPECT_FALSE(frame.restoredPlacement(*defaults, {}, false));
}

TEST(WindowFrameTest, MovesAreSavedOncePerTurn)
{
    auto defaults = UserDefaults::inMemory();
    int writes = 0;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&] { ++writes; });
    WindowFramePersistence persistence(WindowFrame{QStringLiteral("W")}, *defaults);
    QWindow window;
    window.setGeometry(10, 10, 300, 200);
    window.show();
    // Lets the events from showing the window pass before attaching, so they are not counted as
    // writes.
    pumpEvents();
    persistence.attach(&window);
    // Two changes in the same event loop turn: the save must wait until the turn ends and then
    // write once.
    window.setGeometry(50, 60, 400, 300);
    window.setPosition(70, 80);
    pumpEvents();
    EXPECT_EQ(writes, 1);
    QWindow reopened;
    persistence.restore(&reopened);
    EXPECT_EQ(reopened.geometry().size(), QSize(400, 300));
}

TEST(WindowRegistryTest, OpeningAnOpenWindowRaisesItAndClosedOnesAreMadeAnew)
{
    WindowRegistry windows;
    QStringList made;
    // The registry gets a fresh window for each ID it asks for, and the list records when it asks.
    windows.setWindowMaker([&](const QString &id) {
        made.append(id);
        return new QWindow;
    });
    windows.showMainWindow();
    windows.showMainWindow();
    windows.openWindow(QStringLiteral("settings"));
    windows.openWindow(QStringLiteral("settings"));
    EXPECT_EQ(made, (QStringList{"main", "settings"}));
    QWindow *main = windows.window(QStringLiteral("main"));
    // A minimized window still counts as open, so it must be brought back and not made a second
    // time.
    main->showMinimized();
    windows.showMainWindow();
    EXPECT_EQ(made.size(), 2);
    main->close();
    // The registry drops a closed window only once events have run.
    pumpEvents();
    EXPECT_EQ(windows.window(QStringLiteral("main")), nullptr);
    windows.showMainWindow();
    // A reopened main window gets a new ID, "main-2", and goes to the end of the list behind
    // "settings".
    EXPECT_EQ(made.last(), QStringLiteral("main-2"));
    EXPECT_EQ(windows.ids(), (QStringList{"settings", "main-2"}));
    // The windows still open at the end are deleted by the test.
    qDeleteAll(QList<QWindow *>{windows.window(QStringLiteral("settings")), windows.window(QStringLiteral("main-2"))});
}

} // namespace
} // namespace nemba::test
