// The transcript harness: a generated chat the way the chat pane shows it.
//   nemba_transcript_harness [--messages N] [--stream TOKENS_PER_SECOND] [--dark]
// The chat holds mentions, a heading, code, a table, an image attachment and
// messages hours apart; a second after the window shows a new reply streams in
// (4 characters a token), first showing the typing dots; a few seconds after
// the reader scrolls up one more reply arrives.
#include "ChatMarkdownCache.h"
#include "ChatMarkdownConfig.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "NembaFileMarkdown.h"
#include "Theme.h"
#include "TryProbe.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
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

QList<ChatMessage> generatedChat(int count, const QDateTime &now)
{
    FileReference image;
    image.id = QStringLiteral("chart-1");
    image.kind = FileReference::Kind::image;
    image.mimeType = QStringLiteral("image/png");
    image.name = QStringLiteral("chart.png");

    QList<ChatMessage> messages;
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
            reply.delegationIDs = {QStringLiteral("thread-1")};
            messages.append(reply);
        }
    }
    return messages;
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

    BackendConfiguration ada;
    ada.id = BackendID{QStringLiteral("ada")};
    ada.name = QStringLiteral("Ada");
    ChatMarkdownCache cache;
    ChatTranscriptModel model;
    model.setMentionRoster({ada});
    model.setRetry([](const QString &id) { std::fprintf(stdout, "retry %s\n", qPrintable(id)); });
    ChatTranscriptSession session;
    session.setThreadID(QStringLiteral("harness-chat"));
    session.setMarkdownCache(&cache);

    QList<ChatMessage> messages = generatedChat(std::max(1, options.value(count).toInt()), QDateTime::currentDateTime());
    model.setRows(transcriptRows::rows(messages, {}));

    // The newest replies rendered ahead, as the chat pane does.
    (void)cache.prepare(transcriptRows::textsToPrepare(messages),
                        ChatMarkdown::renderConfig(theme.accent(), false, theme.scale()));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(IconProvider::providerId, new IconProvider);
    engine.setInitialProperties({{QStringLiteral("transcriptModel"), QVariant::fromValue(&model)},
                                 {QStringLiteral("transcriptSession"), QVariant::fromValue(&session)}});
    engine.load(QUrl(QStringLiteral("qrc:/harness/TranscriptHarness.qml")));
    if (engine.rootObjects().isEmpty())
        return EXIT_FAILURE;

    // A second after the window first shows (a slow start moves nothing): a
    // new question, then its reply streaming in after the dots.
    const double rate = std::max(1.0, options.value(stream).toDouble());
    QTimer feeder;
    qsizetype fed = 0;
    const QString answer = kReply + QStringLiteral("\n\nThat is all for this run.");
    const auto live = [&messages]() -> ChatMessage & {
        for (ChatMessage &message : messages) {
            if (message.id == QStringLiteral("live"))
                return message;
        }
        Q_UNREACHABLE();
    };
    const auto ask = [&] {
        messages.append(ChatMessage::make(QStringLiteral("ask"), MessageOrigin::user(),
                                          QStringLiteral("And the latest run?"), false, false, false,
                                          QDateTime::currentDateTime()));
        messages.append(ChatMessage::make(QStringLiteral("live"), MessageOrigin::manager(), QString(), true, false,
                                          false, QDateTime::currentDateTime()));
        model.setRows(transcriptRows::rows(messages, {}));
        const qsizetype perTick = std::max<qsizetype>(1, qsizetype(rate * 4 * 0.016));
        QObject::connect(&feeder, &QTimer::timeout, &app, [&, perTick] {
            // The streaming reply by its id: other messages may arrive after it.
            ChatMessage &reply = live();
            fed = std::min(answer.size(), fed + perTick);
            reply.content = answer.left(fed);
            if (fed >= answer.size()) {
                reply.isStreaming = false;
                feeder.stop();
            }
            model.setRows(transcriptRows::rows(messages, {}));
        });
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
            messages.append(ChatMessage::make(QStringLiteral("late"), MessageOrigin::manager(),
                                              QStringLiteral("One more thing: run 12 finished too."), false, false,
                                              false, QDateTime::currentDateTime()));
            model.setRows(transcriptRows::rows(messages, {}));
        });
    });

    (void)TryProbe::startIfRequested(&app);
    return app.exec();
}
