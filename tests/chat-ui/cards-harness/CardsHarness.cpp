// The cards harness: one chat with one bot, shown by the real chat pane over
// the real registry, delegation center and stores, for person's tests of the
// interaction cards and the turn's activity card (scripts/try --program).
//   nemba_cards_harness --managed   a bot on a paired computer: the managed
//       transport over in-memory streams to a scripted gateway. Its turn
//       streams tools and reasoning, asks two questions, then for approval,
//       then completes. Every answer the gateway receives is printed as
//       "resolved <session> <interaction> <resolution JSON>".
//   nemba_cards_harness --direct    a bot at an HTTPS endpoint (a fake in this
//       process) whose replies stay open until released. Its first turn asks
//       for approval; the next asks a question.
// The first turn starts a moment after the window shows. Commands are lines
// written to $XDG_RUNTIME_DIR/cards-harness-command: "release" sends the
// rest of the direct bot's open reply, "ask" starts its next turn.
#include "CardsHarnessBots.h"
#include "InMemoryDuplexStream.h"

#include "Chat.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DelegationThreadFeed.h"
#include "ManagerAgent.h"

#include "BackendRegistry.h"
#include "BackendStore.h"
#include "InMemoryCredentialStore.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "AppFont.h"
#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "Theme.h"
#include "TryProbe.h"
#include "platform/UserDefaults.h"

#include "backend/ResponsesBackendFactory.h"
#include "transport/ManagedResponsesTransport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
// The empty chat draws the settings' bot avatar.
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

using namespace nemba;
using namespace nemba::test;

namespace {

const QString kChatID = QStringLiteral("cards-chat");

void writeChat(const QString &root, const BackendID &botID)
{
    Chat chat;
    chat.id = kChatID;
    chat.title = QStringLiteral("Build folder");
    chat.backendID = botID;
    chat.isDM = true;
    chat.updatedAt = QDateTime::currentDateTimeUtc();
    QDir().mkpath(QDir(root).filePath(QStringLiteral("Conversations")));
    QFile file(QDir(root).filePath(QStringLiteral("Conversations/") + kChatID + QStringLiteral(".json")));
    if (file.open(QIODevice::WriteOnly))
        file.write(Chat::encodeFile(chat));
}

// Each line of the command file, once; the file is emptied after reading.
void watchCommands(QObject *context, std::function<void(const QString &)> run)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString path = (runtime.isEmpty() ? QDir::tempPath() : runtime) + QStringLiteral("/cards-harness-command");
    QFile::remove(path);
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [path, run = std::move(run)] {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadWrite))
            return;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.resize(0);
        for (const QString &line : lines)
            run(line.trimmed());
    });
    timer->start(100);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadApplicationFonts();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QCommandLineParser options;
    const QCommandLineOption managedOption(QStringLiteral("managed"), QStringLiteral("A bot on a paired computer"));
    const QCommandLineOption directOption(QStringLiteral("direct"), QStringLiteral("A bot at an HTTPS endpoint"));
    options.addOptions({managedOption, directOption});
    options.addHelpOption();
    options.process(app);
    const bool managed = !options.isSet(directOption);

    auto defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme(*defaults, desktop);
    Theme::provide(&theme);
    QApplication::setPalette(theme.palette());

    QTemporaryDir root;
    auto credentials = std::make_shared<InMemoryCredentialStore>();
    auto computers = std::make_shared<TestComputerTransport>();
    std::unique_ptr<ManagedGateway> gateway;
    std::unique_ptr<DirectPeer> peer;
    BackendConfiguration bot;
    if (managed) {
        gateway = std::make_unique<ManagedGateway>();
        bot = BackendConfiguration::managed(QStringLiteral("studio"), QStringLiteral("builder"), BackendKind::hermes(),
                                            QStringLiteral("Builder"), QStringLiteral("ns"), QStringLiteral("Builds"));
        BackendStore earlier(*defaults, credentials);
        earlier.saveManagedConfigurations({bot});
        earlier.savePairedComputers({PairedComputer{QStringLiteral("studio"), QStringLiteral("Studio"),
                                                    QStringLiteral("ticket"), QByteArrayLiteral("secret"), std::nullopt}});
        computers->responsesTransportMaker = [streams = gateway->streams()](const QString &, const QString &agentID) {
            return std::make_shared<ManagedResponsesTransport>(streams, agentID);
        };
    } else {
        peer = std::make_unique<DirectPeer>();
        bot = BackendConfiguration::direct(BackendID{QStringLiteral("web")}, BackendKind::responses(),
                                           QStringLiteral("Web"), QStringLiteral("ns"), QStringLiteral("Answers"),
                                           peer->url());
    }

    RegistryDependencies deps;
    deps.credentials = credentials;
    deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
    deps.computerTransport = computers;
    deps.monitorsNetwork = false;
    BackendRegistry registry(deps, *defaults,
                             [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
    if (!managed)
        registry.addDirectConfiguration(bot, QStringLiteral("key"));
    registry.setStatus(BackendConnectionStatus::connected(QStringLiteral("m-1")), bot.id,
                       StatusChangeReason::checkSucceeded);

    writeChat(root.path(), bot.id);
    ChatStore chats(root.path(), QStringLiteral("Conversations"));
    DelegationStore delegations(root.filePath(QStringLiteral("Delegations")));
    DelegationCenter center(registry, delegations, DelegationCenter::Services{});
    DelegationThreadFeed feed;
    // As the chat coordinator does: the store follows the center's threads.
    feed.publish(center.threads());
    QObject::connect(&center, &DelegationCenter::threadsChanged, &feed, [&] { feed.publish(center.threads()); });
    ConversationStore conversations(chats, feed, registry);
    const std::shared_ptr<ManagerAgent> agent = ManagerAgent::make(registry, conversations, center, kChatID, true);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(IconProvider::providerId, new IconProvider);
    engine.setInitialProperties({{QStringLiteral("chatAgent"), QVariant::fromValue(static_cast<QObject *>(agent.get()))},
                                 {QStringLiteral("botID"), bot.id.rawValue}});
    engine.load(QUrl(QStringLiteral("qrc:/cards-harness/CardsHarness.qml")));
    if (engine.rootObjects().isEmpty())
        return EXIT_FAILURE;

    const auto ask = [&](const QString &text) { agent->send(text, {}, bot.id, {}); };
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&] {
            QTimer::singleShot(800, &app, [&] {
                ask(managed ? QStringLiteral("Tidy the build folder, please.") : QStringLiteral("Clear the cache."));
            });
        },
        Qt::SingleShotConnection);
    watchCommands(&app, [&](const QString &command) {
        std::fprintf(stdout, "command %s\n", qPrintable(command));
        std::fflush(stdout);
        if (command == QLatin1String("release") && peer)
            peer->release();
        else if (command == QLatin1String("ask"))
            ask(QStringLiteral("Which logs are old?"));
    });

    (void)TryProbe::startIfRequested(&app);
    const int status = app.exec();
    delegations.flush();
    chats.waitForWrites();
    return status;
}
