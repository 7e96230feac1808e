// Seeds the standard defaults of a scratch session with one built-in bot, for
// a person's run of the app with NEMBA_HARNESS_EXECUTABLE at the fake helper:
//   nemba_seed_builtin_bot <ollama-url>
// Writes the roster entry "try-nemba" with its agent key (in the keyring, as
// the app keeps it), sets up the local Ollama provider at <ollama-url>, and
// writes the bot's "config.json" and the fake helper's "scenario.json" (a
// turn that streams slowly enough to watch) into its state folder.

#include "GatewayAgentStore.h"
#include "GatewayKeychainCredentialStore.h"
#include "HarnessAgentConfig.h"
#include "KeychainCredentialStore.h"
#include "NembaProviderStore.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace nemba;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: nemba_seed_builtin_bot <ollama-url>\n", stderr);
        return 2;
    }
    const QString id = QStringLiteral("try-nemba");
    const QString agents =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Nemba/Agents");

    UserDefaults &defaults = UserDefaults::standard();
    GatewayAgentStore roster(defaults, std::make_shared<GatewayKeychainCredentialStore>(), agents);
    if (!roster.agent(id))
        roster.add(GatewayAgent{id, QStringLiteral("nemba"), QStringLiteral("Nemba"), QString(),
                                QStringLiteral("Built in"), QString(), std::nullopt, QStringLiteral("nemba")},
                   QStringLiteral("try-agent-key-0123456789"));
    (void)defaults.synchronize();

    try {
        NembaProviderStore providers(QString(), std::make_shared<KeychainCredentialStore>());
        (void)providers.install(QStringLiteral("ollama"), arguments.at(1), std::nullopt);
        const std::optional<QString> state = harnessStateDirectory(id, agents);
        if (!state || !QDir().mkpath(*state))
            throw std::runtime_error("no state folder");
        HarnessAgentConfig config;
        config.sessionDefaults.model = QStringLiteral("ollama/gemma4:12b");
        HarnessAgentConfig::write(config, *state + QStringLiteral("/config.json"));
        QFile scenario(*state + QStringLiteral("/scenario.json"));
        if (!scenario.open(QIODevice::WriteOnly)
            || scenario.write(QJsonDocument(QJsonObject{{"chunkDelayMs", 400}}).toJson()) < 0)
            throw std::runtime_error("no scenario");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "could not seed the bot: %s\n", error.what());
        return 1;
    }
    std::printf("seeded %s\n", qPrintable(id));
    return 0;
}
