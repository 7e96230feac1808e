// Seeds the standard defaults of a scratch session with one OpenClaw bot whose
// gateway is the fake, for a person's run of the app:
//   nemba_seed_openclaw_bot <endpoint> <token>
// Writes the roster entry "try-openclaw" (the gateway's agent "main"), its
// token into the keyring where the app reads it, and the chart the fake's
// runs hand back into the agent's workspace ("~/.openclaw/workspace/chart.png").

#include "GatewayAgentStore.h"
#include "GatewayKeychainCredentialStore.h"
#include "InMemoryCredentialStore.h"

#include "platform/UserDefaults.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// Three rising bars on a light ground.
QImage chart()
{
    QImage image(360, 240, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf6, 0xfa));
    QPainter painter(&image);
    const int totals[] = {120, 135, 160};
    for (int month = 0; month < 3; ++month) {
        const int height = totals[month];
        painter.fillRect(QRect(60 + month * 100, 220 - height, 60, height), QColor(0x2f, 0x6f, 0xd8));
    }
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawLine(40, 220, 340, 220);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace nemba;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: nemba_seed_openclaw_bot <endpoint> <token>\n", stderr);
        return 2;
    }
    const QString endpoint = arguments.at(1);
    const QString token = arguments.at(2);

    const QString workspace = QDir::homePath() + QStringLiteral("/.openclaw/workspace");
    if (!QDir().mkpath(workspace) || !chart().save(workspace + QStringLiteral("/chart.png"))) {
        std::fputs("could not write the agent's workspace\n", stderr);
        return 1;
    }

    const QString id = QStringLiteral("try-openclaw");
    // The app reads the token through this store, under the roster's account name.
    GatewayKeychainCredentialStore keyring;
    if (!keyring.storeCredential(token, GatewayAgentStore::secretAccount(id))) {
        std::fputs("could not store the token in the keyring\n", stderr);
        return 1;
    }

    UserDefaults &defaults = UserDefaults::standard();
    GatewayAgentStore roster(defaults, std::make_shared<InMemoryCredentialStore>());
    if (!roster.agent(id))
        roster.add(GatewayAgent{id, QStringLiteral("openclaw"), QStringLiteral("Claw"), endpoint,
                                QStringLiteral("Sales charts"), QString(), QStringLiteral("main"), std::nullopt},
                   QString());
    (void)defaults.synchronize();
    std::printf("seeded %s at %s\n", qPrintable(id), qPrintable(endpoint));
    return 0;
}
