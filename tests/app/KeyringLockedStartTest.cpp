// Nemba started and quit over a real gnome-keyring whose collection is locked,
// its unlock prompt left open on the screen (run by keyring-test.sh's
// "app-locked" mode, which provides the session bus, the keyring and a screen
// for the prompt): the first frame comes about as soon as with the keyring
// open, and a SIGTERM ends the process within 3 s.
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "KeychainCredentialStore.h"
#include "platform/UserDefaults.h"

#ifdef NEMBA_APP_BINARY
#include "AppProcess.h"
#endif

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

namespace nemba::test {
namespace {

#ifdef NEMBA_APP_BINARY

struct Timed
{
    qint64 firstFrameMs = -1;
    qint64 quitMs = -1;
    QString log;
};

// One start of the app over `home`, to its first frame, then a SIGTERM.
Timed startAndQuit(const AppHome &home, const QString &name)
{
    QProcessEnvironment env;
    for (const char *variable : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
        env.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
    Timed timed;
    QElapsedTimer clock;
    clock.start();
    AppProcess app(home, name, env);
    if (app.waitForFirstFrame())
        timed.firstFrameMs = clock.elapsed();
    // Long enough for every start-up read of the keyring to be under way.
    QThread::msleep(1500);
    clock.restart();
    app.terminate();
    if (app.waitForExit(60'000))
        timed.quitMs = clock.elapsed();
    timed.log = app.log();
    return timed;
}

bool lockTheDefaultCollection()
{
    QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

TEST(KeyringLockedStart, TheWindowComesAtOnceAndAQuitEndsWithinThreeSeconds)
{
    if (!qEnvironmentVariableIsSet("NEMBA_TEST_KEYRING_APP"))
        GTEST_SKIP() << "run by keyring-test.sh's app-locked mode";
    AppHome home;
    const BackendID bot{QStringLiteral("direct.bot")};
    {
        UserDefaults standard(home.configFolder(), UserDefaults::standardSuiteName);
        BackendStore store(standard, std::make_shared<InMemoryCredentialStore>());
        store.saveDirectConfigurations({BackendConfiguration::direct(bot, BackendKind::responses(), QStringLiteral("Bot"),
                                                                     QStringLiteral("ns"), QString(),
                                                                     QStringLiteral("https://bot.invalid"), std::nullopt)});
        ASSERT_TRUE(standard.synchronize());
    }
    ASSERT_TRUE(KeychainCredentialStore().storeCredential(QStringLiteral("sk-live"), BackendID::credentialAccount(bot)));

    // Twice open, so that the second start, with warm caches, is the one compared.
    (void)startAndQuit(home, QStringLiteral("warm-up"));
    const Timed open = startAndQuit(home, QStringLiteral("open"));
    ASSERT_GE(open.firstFrameMs, 0) << open.log.toStdString();

    ASSERT_TRUE(lockTheDefaultCollection());
    const Timed locked = startAndQuit(home, QStringLiteral("locked"));
    std::cout << "first frame: " << open.firstFrameMs << " ms with the keyring open, " << locked.firstFrameMs
              << " ms locked; quit: " << open.quitMs << " ms open, " << locked.quitMs << " ms locked" << std::endl;
    ASSERT_GE(locked.firstFrameMs, 0) << locked.log.toStdString();
    EXPECT_LE(locked.firstFrameMs, open.firstFrameMs + 1000) << locked.log.toStdString();
    ASSERT_GE(locked.quitMs, 0) << locked.log.toStdString();
    EXPECT_LE(locked.quitMs, 3000) << locked.log.toStdString();
}

#endif

} // namespace
} // namespace nemba::test
