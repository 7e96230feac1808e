// A 10,000-message chat in the transcript, software-rendered offscreen:
//   open_ms: from handing the rows over to the first frame that shows the newest message
//     (open_ui_cpu_ms: the UI thread's CPU time over it, steadier on a busy machine).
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
#include "QuickBenchScene.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

namespace nemba {
namespace {

constexpr int kMessages = 10000;

// Dated in UTC, as stored and new messages are (a local date's every
// conversion asks the C library for the zone).
MessageList chat()
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    MessageList messages;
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

using bench::percentile;
using bench::pssMegabytes;

struct Scene : bench::QuickBenchScene
{
    ChatMarkdownCache cache;
    ChatTranscriptModel model;
    ChatTranscriptSession session;

    Scene() { session.setMarkdownCache(&cache); }

    bool open()
    {
        return loadTranscript(&model, &session);
    }

    QQuickItem *list() { return item(QStringLiteral("transcriptList")); }
};

void BM_Transcript(benchmark::State &state)
{
    for (auto _ : state) {
        Scene scene;
        MessageList messages = chat();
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
        const double openCpu = bench::threadCpuSeconds();
        scene.model.setRows(transcriptRows::rows(messages, {}));
        const QString newest = QStringLiteral("message-m%1").arg(kMessages - 1);
        const auto shows = [&](const QString &name) {
            QQuickItem *item = bench::findItem(list, name);
            if (!item || !item->isVisible())
                return false;
            const double y = item->mapToItem(list, QPointF()).y();
            return y < list->height() && y + item->height() > 0;
        };
        for (int guard = 0; guard < 100 && !shows(newest); ++guard)
            scene.frame();
        state.counters["open_ms"] = double(open.nsecsElapsed()) / 1e6;
        state.counters["open_ui_cpu_ms"] = (bench::threadCpuSeconds() - openCpu) * 1e3;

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
        state.counters["wheel_over_16ms"] = bench::countOver(scrolling, 16);
        state.counters["pss_added_mb"] = pssMegabytes() - pssBefore;

        // Back at the end, then the reply streams in.
        scene.session.scrollToLatest(false);
        scene.frame();
        messages.append(ChatMessage::make(QStringLiteral("live"), MessageOrigin::manager(), QString(), true, false,
                                          false, QDateTime::currentDateTimeUtc()));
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
        state.counters["stream_frames_over_16ms"] = bench::countOver(frames, 16);
        state.counters["stream_other_rows_touched"] = others;
    }
}
BENCHMARK(BM_Transcript)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
