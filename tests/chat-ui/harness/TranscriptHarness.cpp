// The transcript harness: a generated chat the way the chat pane shows it.
//   nemba_transcript_harness [--messages N] [--stream TOKENS_PER_SECOND] [--dark]
// The chat holds mentions, a heading, code, a table, an image attachment and
// messages hours apart. It lives in a real chat store in a temporary folder;
// a second after the window shows, a question goes to the manager agent,
// whose one bot (a scripted back end) streams the reply (4 characters a
// token) through the delegation center, the typing dots showing first; a few
// seconds after the reader scrolls up one more reply arrives.
#include "BackendRegistry.h"
#include "ChatMarkdownCache.h"
#include "ChatMarkdownConfig.h"
#include "ChatStore.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptRows.h"
#include "ChatTranscriptSession.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DelegationThreadFeed.h"
#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "InMemoryCredentialStore.h"
#include "ManagerAgent.h"
#include "NembaFileMarkdown.h"
#include "ScriptedBackend.h"
#include "TestBackendFactory.h"
#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"
#include "Theme.h"
#include "TryProbe.h"
#include "foundation/time/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

using namespace nemba;

namespace {

const QString kReply = QStringLiteral(
    "## What changed\n\nThe importer now reads **both** formats. Here is the core of it:\n\n"
    "```python\ndef load(path):\n    with open(path) as f:\n        return parse(f.read())\n```\n\n"
    "| Format | Before | After |\n|---|---|---|\n| CSV | yes | yes |\n| JSON | no | yes |\n\n"
    "Ask @Ada if the numbers look off.");

MessageList generatedChat(int count, const QDateTime &now)
{
    FileReference image;
    image.id = QStringLiteral("chart-1");
    image.kind = FileReference::Kind::image;
    image.mimeType = QStringLiteral("image/png");
    image.name = QStringLiteral("chart.png");

    MessageList messages;
    for (int i = 0; i < count; ++i) {
        // Spread over the last two days, a few hours between groups.
        const QDateTime at = now.addSecs(-qint64(count - i) * 3 * 3600 / 4 - 60);
        const QString id = QStringLiteral("m%1").arg(i);
        if (i % 2 == 0) {
            messages.append(ChatMessage::make(
                id, MessageOrigin::user(),
                QStringLiteral("[@Ada](nemba://agent/ada) can you check import run %1 for me?").arg(i), false, false,
                false, at));
        } else {
            ChatMessage reply = ChatMessage::make(
                id, MessageOrigin::manager(),
                kReply + QStringLiteral("\n\nThe chart: ") + QStringLiteral("![chart](") +
                    NembaFileMarkdown::fileLinkSource(image.id) + QStringLiteral(")\n\nRun %1 is done.").arg(i),
                false, false, false, at);
            reply.attachments = {image};
            messages.append(reply);
        }
    }
    return messages;
}

const QString kChatID = QStringLiteral("harness-chat");
const BackendID kBot{QStringLiteral("ada")};

void writeChat(const QString &folder, const MessageList &messages)
{
    Chat chat;
    chat.id = kChatID;
    chat.title = QStringLiteral("Import runs");
    chat.messages = messages;
    chat.updatedAt = messages.constLast().createdAt;
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/") + kChatID + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(Chat::encodeFile(chat));
}

// The bot's one turn: a pause (the dots), then the answer a token a gate.
test::ScriptedBackend::Turn streamedTurn(const QString &answer, QList<AsyncResult<void>> &gates)
{
    test::ScriptedBackend::Turn turn;
    for (qsizetype at = 0; at < answer.size(); at += 4) {
        gates.append(AsyncResult<void>());
        turn.steps.append(test::ScriptedBackend::wait(gates.constLast()));
        turn.steps.append(test::ScriptedBackend::update(BackendUpdate::delta(answer.mid(at, 4))));
    }
    turn.result = BackendResult{answer, {}, {}};
    return turn;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadApplicationFonts();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QCommandLineParser options;
    const QCommandLineOption count(QStringLiteral("messages"), QStringLiteral("Messages in the chat"), QStringLiteral("n"),
                                   QStringLiteral("12"));
    const QCommandLineOption stream(QStringLiteral("stream"), QStringLiteral("Tokens per second"), QStringLiteral("rate"),
                                    QStringLiteral("40"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark appearance"));
    options.addOptions({count, stream, dark});
    options.addHelpOption();
    options.process(app);

    auto defaults = UserDefaults::inMemory();
    if (options.isSet(dark))
        defaults->set(appearance::colorSchemeKey, QStringLiteral("dark"));
    DesktopAppearance desktop;
    Theme theme(*defaults, desktop);
    Theme::provide(&theme);
    QApplication::setPalette(theme.palette());

    // The bot, scripted and connected.
    QTemporaryDir root;
    auto bot = std::make_shared<test::ScriptedBackend>(kBot, BackendDescriptor{BackendKind::responses(), kBot.rawValue, {}});
    auto factory = std::make_shared<test::TestBackendFactory>();
    factory->make = [bot](const BackendConfiguration &) -> std::shared_ptr<AgentBackend> { return bot; };
    RegistryDependencies deps;
    deps.credentials = std::make_shared<InMemoryCredentialStore>();
    deps.backendFactory = factory;
    deps.computerTransport = std::make_shared<test::TestComputerTransport>();
    deps.monitorsNetwork = false;
    deps.now = [] { return Clock::system().now(); };
    deps.clock = &Clock::system();
    BackendRegistry registry(deps, *defaults, [](const RegistryDependencies &) {
        return std::make_unique<test::TestConnectionSupervisor>();
    });
    registry.addDirectConfiguration(BackendConfiguration::direct(kBot, BackendKind::responses(), QStringLiteral("Ada"),
                                                                 QStringLiteral("ns"), QStringLiteral("Imports"),
                                                                 QStringLiteral("https://bot.example")),
                                    QStringLiteral("key"));
    registry.setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), kBot, StatusChangeReason::checkSucceeded);

    // The stores, the delegation center and the manager agent, as the chat coordinator wires them.
    writeChat(root.filePath(QStringLiteral("Conversations")),
              generatedChat(std::max(1, options.value(count).toInt()), QDateTime::currentDateTime()));
    ChatStore chats(root.path(), QStringLiteral("Conversations"));
    DelegationStore delegations(root.filePath(QStringLiteral("Delegations")));
    DelegationCenter center(registry, delegations, DelegationCenter::Services{});
    DelegationThreadFeed feed;
    feed.publish(center.threads());
    QObject::connect(&center, &DelegationCenter::threadsChanged, &feed, [&] { feed.publish(center.threads()); });
    ConversationStore store(chats, feed, registry);
    for (int i = 0; i < 2000 && store.messages(kChatID).isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ManagerAgent::Services agentServices;
    agentServices.modelIsAvailable = [] { return false; };
    std::shared_ptr<ManagerAgent> agent = ManagerAgent::make(registry, store, center, kChatID, true, agentServices);

    ChatMarkdownCache cache;
    ChatTranscriptModel model;
    model.setMentionRoster(registry.configurations());
    model.setRetry([&agent](const QString &id) { agent->retry(id, std::nullopt); });
    ChatTranscriptSession session;
    session.setThreadID(kChatID);
    session.setMarkdownCache(&cache);
    ChatTranscriptRows rows(*agent, store, &center, model);

    // The newest replies rendered ahead, as the chat pane does.
    (void)cache.prepare(rows.textsToPrepare(), ChatMarkdown::renderConfig(theme.accent(), false, theme.scale()));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(IconProvider::providerId, new IconProvider);
    engine.setInitialProperties({{QStringLiteral("transcriptModel"), QVariant::fromValue(&model)},
                                 {QStringLiteral("transcriptSession"), QVariant::fromValue(&session)}});
    engine.load(QUrl(QStringLiteral("qrc:/harness/TranscriptHarness.qml")));
    if (engine.rootObjects().isEmpty())
        return EXIT_FAILURE;

    // A second after the window first shows (a slow start moves nothing): a
    // new question; its reply streams in after the dots.
    const double rate = std::max(1.0, options.value(stream).toDouble());
    QList<AsyncResult<void>> gates;
    bot->turns = {streamedTurn(kReply + QStringLiteral("\n\nThat is all for this run."), gates)};
    QTimer feeder;
    qsizetype released = 0;
    QObject::connect(&feeder, &QTimer::timeout, &app, [&] {
        // The tokens due by now, 16 ms apart.
        const qsizetype perTick = std::max<qsizetype>(1, qsizetype(rate * 0.016));
        for (qsizetype i = 0; i < perTick && released < gates.size(); ++i)
            gates[released++].resolve();
        if (released == gates.size())
            feeder.stop();
    });
    const auto ask = [&] {
        agent->send(QStringLiteral("And the latest run?"), {}, std::nullopt, {});
        // The dots show for a moment before the first token.
        QTimer::singleShot(1500, &feeder, [&feeder] { feeder.start(16); });
    };
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] { QTimer::singleShot(1000, &app, ask); },
                     Qt::SingleShotConnection);
    // One more reply a few seconds after the reader first scrolls up.
    QObject::connect(&session, &ChatTranscriptSession::scrollStateChanged, &app, [&] {
        static bool sent = false;
        if (sent || session.followsLatest())
            return;
        sent = true;
        QTimer::singleShot(3000, &app, [&] {
            store.appendMessageIfMissing(ChatMessage::make(QStringLiteral("late"), MessageOrigin::manager(),
                                                           QStringLiteral("One more thing: run 12 finished too."),
                                                           false, false, false, QDateTime::currentDateTime()),
                                         kChatID, std::nullopt, false);
        });
    });

    (void)TryProbe::startIfRequested(&app);
    return app.exec();
}
