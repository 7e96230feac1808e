// The application binary over the lifetime of a run: one running app per data
// folder, a quit by signal that saves like any other quit, and a session bus
// (with the keyring on it) that goes away while the app runs.
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "platform/UserDefaults.h"

#ifdef NEMBA_APP_BINARY
#include "AppProcess.h"
#endif

#include <QDirIterator>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

#ifdef NEMBA_APP_BINARY

// What the data folder's chat files hold, all together.
QString storedChats(const AppHome &home)
{
    QString all;
    QDirIterator files(home.dataFolder() + QStringLiteral("/Conversations"), {QStringLiteral("*.json")}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

// A session bus of its own that serves nothing (no keyring on it), stopped at will.
class LifetimeBus
{
public:
    explicit LifetimeBus(const AppHome &home)
        : m_socket(home.path(QStringLiteral("runtime/bus")))
    {
        const QString config = home.path(QStringLiteral("bus.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral(R"(<busconfig><type>session</type><listen>unix:path=%1</listen>)"
                                      R"(<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*"/>)"
                                      R"(<allow receive_sender="*"/><allow own="*"/></policy></busconfig>)")
                           .arg(m_socket)
                           .toUtf8());
        }
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config});
    }
    ~LifetimeBus() { stop(); }

    [[nodiscard]] bool waitUntilListening() const
    {
        return AppProcess::eventually([this] { return QFile::exists(m_socket); });
    }
    [[nodiscard]] QString address() const { return QStringLiteral("unix:path=") + m_socket; }
    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        m_daemon.waitForFinished(10'000);
    }

private:
    QString m_socket;
    QProcess m_daemon;
};

TEST(AppLifetimeTest, ASecondStartShowsTheFirstWindowAndLeavesItsFolderAlone)
{
    AppHome home;
    AppProcess first(home, QStringLiteral("first"));
    ASSERT_TRUE(first.waitForFirstFrame()) << first.log().toStdString();
    EXPECT_EQ(first.ask(QStringLiteral("type message-composer kept by the first")), QStringLiteral("typed"));

    AppProcess second(home, QStringLiteral("second"));
    ASSERT_TRUE(second.waitForExit()) << second.log().toStdString();
    EXPECT_TRUE(second.exitedWith(0)) << second.log().toStdString();
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(AppProcess::eventually(
        [&] { return first.log().contains(QStringLiteral("another start asked for the main window")); }))
        << first.log().toStdString();

    // The first one saves as it quits; a later start, after a crash, comes up over its lock.
    first.terminate();
    ASSERT_TRUE(first.waitForExit());
    EXPECT_TRUE(storedChats(home).contains(QStringLiteral("kept by the first")));
    AppProcess third(home, QStringLiteral("third"));
    ASSERT_TRUE(third.waitForFirstFrame()) << third.log().toStdString();
    third.kill();
    ASSERT_TRUE(third.waitForExit());
    AppProcess fourth(home, QStringLiteral("fourth"));
    EXPECT_TRUE(fourth.waitForFirstFrame()) << fourth.log().toStdString();
}

TEST(AppLifetimeTest, LosingTheSessionBusKeepsTheAppUpAndASignalledQuitSaves)
{
    AppHome home;
    // A direct bot, whose key the app asks the keyring for at start.
    {
        UserDefaults standard(home.configFolder(), UserDefaults::standardSuiteName);
        BackendStore store(standard, std::make_shared<InMemoryCredentialStore>());
        store.saveDirectConfigurations({BackendConfiguration::direct(
            BackendID{QStringLiteral("direct.bot")}, BackendKind::responses(), QStringLiteral("Bot"), QStringLiteral("ns"),
            QString(), QStringLiteral("https://bot.invalid"), std::nullopt)});
        ASSERT_TRUE(standard.synchronize());
    }
    LifetimeBus bus(home);
    ASSERT_TRUE(bus.waitUntilListening());
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    AppProcess app(home, QStringLiteral("app"), env);
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    // The bus has no keyring: the key is unreadable, not missing.
    EXPECT_TRUE(app.log().contains(QStringLiteral("agent direct.bot: none -> offline"))) << app.log().toStdString();
    EXPECT_EQ(app.ask(QStringLiteral("type message-composer typed before the bus went")), QStringLiteral("typed"));

    bus.stop();
    // Long enough for a lost bus to have ended the app, were it going to.
    EXPECT_FALSE(AppProcess::eventually([&] { return !app.isRunning(); }, 3000)) << app.log().toStdString();
    EXPECT_NE(app.ask(QStringLiteral("windows")), QStringLiteral("no probe"));

    app.terminate();
    ASSERT_TRUE(app.waitForExit());
    EXPECT_TRUE(app.exitedWith(0)) << app.log().toStdString();
    EXPECT_TRUE(storedChats(home).contains(QStringLiteral("typed before the bus went"))) << app.log().toStdString();
}

#endif

} // namespace
} // namespace nemba::test
