// A 10,000-message chat in the transcript, software-rendered offscreen:
//   open_ms: from handing the rows over to the first frame that shows the newest message.
//   wheel_*: the frames of scrolling to the first message, 120 pixels a frame
//     with the reader's hand on the list (p99, frames over 16 ms).
//   pss_added_mb: what the process's proportional set size grew by from before
//     the chat was loaded to after it was scrolled end to end.
//   stream_*: 2,000 tokens a second (33 tokens of 4 characters per 60 Hz
//     frame) into the last reply: the UI thread's work per frame (worst, frames
//     over 16 ms), token to screen (median: from the text's change to the frame
//     whose streamed document holds it), and rows other than the reply touched.
#include "ChatMarkdownCache.h"
#include "ChatMarkdownState.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "Theme.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

namespace nemba {
namespace {

constexpr int kMessages = 10000;

QList<ChatMessage> chat()
{
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    QList<ChatMessage> messages;
    for (int i = 0; i < kMessages; ++i) {
        const bool fromUser = i % 2 == 0;
        messages.append(ChatMessage::make(
            QStringLiteral("m%1").arg(i), fromUser ? MessageOrigin::user() : MessageOrigin::manager(),
            fromUser ? QStringLiteral("Question %1 about the import?").arg(i)
                     : QStringLiteral("Answer %1 with **bold** text and a list:\n\n- one\n- two\n\nDone.").arg(i),
            false, false, false, start.addSecs(i * 240)));
    }
    return messages;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double pssMegabytes()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

struct Scene
{
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme{*defaults, desktop};
    ChatMarkdownCache cache;
    ChatTranscriptModel model;
    ChatTranscriptSession session;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    Scene()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        Theme::provide(&theme);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        session.setMarkdownCache(&cache);
    }

    bool open()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Nemba.ChatUi\nWindow { id: root; width: 900; height: 700; visible: true\n"
                          "property ChatTranscriptModel transcriptModel\nproperty ChatTranscriptSession transcriptSession\n"
                          "ChatTranscript { anchors.fill: parent; transcript: root.transcriptModel;"
                          " session: root.transcriptSession } }",
                          QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("transcriptModel"), QVariant::fromValue(&model)},
             {QStringLiteral("transcriptSession"), QVariant::fromValue(&session)}})));
        return window != nullptr;
    }

    QQuickItem *list() { return window->findChild<QQuickItem *>(QStringLiteral("transcriptList")); }

    // One frame: queued work, then polish, sync and a software render.
    double frame()
    {
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents();
        // An event loop deletes what was scheduled for deletion (delegates
        // scrolled away); processEvents alone does not.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)window->grabWindow();
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

void BM_Transcript(benchmark::State &state)
{
    for (auto _ : state) {
        Scene scene;
        QList<ChatMessage> messages = chat();
        const double pssBefore = pssMegabytes();

        // The window is up (its components compiled, as in the running app), then the chat opens.
        if (!scene.open()) {
            state.SkipWithError("The transcript did not load");
            return;
        }
        scene.frame();
        QQuickItem *list = scene.list();
        QElapsedTimer open;
        open.start();
        scene.model.setRows(transcriptRows::rows(messages, {}));
        const QString newest = QStringLiteral("message-m%1").arg(kMessages - 1);
        const auto shows = [&](const QString &name) {
            auto *item = list->findChild<QQuickItem *>(name);
            if (!item || !item->isVisible())
                return false;
            const double y = item->mapToItem(list, QPointF()).y();
            return y < list->height() && y + item->height() > 0;
        };
        for (int guard = 0; guard < 100 && !shows(newest); ++guard)
            scene.frame();
        state.counters["open_ms"] = double(open.nsecsElapsed()) / 1e6;

        // The reader scrolls to the first message.
        std::vector<double> scrolling;
        scene.session.setScrollBarPressed(true);
        for (int guard = 0; guard < 200000 && !list->property("atYBeginning").toBool(); ++guard) {
            list->setProperty("contentY", list->property("contentY").toDouble() - 120);
            scrolling.push_back(scene.frame());
        }
        scene.session.setScrollBarPressed(false);
        state.counters["wheel_frames"] = double(scrolling.size());
        state.counters["wheel_p99_ms"] = percentile(scrolling, 0.99);
        state.counters["wheel_over_16ms"] = double(std::count_if(scrolling.begin(), scrolling.end(),
                                                                 [](double ms) { return ms > 16; }));
        state.counters["pss_added_mb"] = pssMegabytes() - pssBefore;

        // Back at the end, then the reply streams in.
        scene.session.scrollToLatest(false);
        scene.frame();
        messages.append(ChatMessage::make(QStringLiteral("live"), MessageOrigin::manager(), QString(), true, false,
                                          false, QDateTime::currentDateTime()));
        scene.model.setRows(transcriptRows::rows(messages, {}));
        scene.frame();
        int others = 0;
        QObject::connect(&scene.model, &QAbstractItemModel::dataChanged, &scene.model, [&](const QModelIndex &index) {
            if (index.data(ChatTranscriptModel::MessageIdRole).toString() != QStringLiteral("live"))
                ++others;
        });
        std::vector<double> frames;
        std::vector<double> toScreen;
        for (int step = 0; step < 300; ++step) {
            QString &content = messages.last().content;
            QString last;
            for (int i = 0; i < 2000 / 60; ++i) {
                last = QStringLiteral("w%1x%2").arg(step).arg(i);
                content += (i % 12 == 11) ? QStringLiteral("\n\n") : last + QLatin1Char(' ');
            }
            QElapsedTimer sent;
            sent.start();
            scene.model.setRows(transcriptRows::rows(messages, {}));
            frames.push_back(scene.frame());
            ChatMarkdownState *reply = scene.session.markdownState(QStringLiteral("live"), 0);
            const auto onScreen = [&] {
                StreamedMarkdownViewModel *stream = reply->streamModel();
                return stream && stream->controller().markdownToRender().plainText().contains(last);
            };
            for (int guard = 0; guard < 120 && !onScreen(); ++guard)
                frames.push_back(scene.frame());
            toScreen.push_back(double(sent.nsecsElapsed()) / 1e6);
        }
        state.counters["stream_token_to_screen_median_ms"] = percentile(toScreen, 0.5);
        state.counters["stream_worst_frame_ms"] = percentile(frames, 1.0);
        state.counters["stream_frames_over_16ms"] =
            double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
        state.counters["stream_other_rows_touched"] = others;
    }
}
BENCHMARK(BM_Transcript)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
