// The 10,000-message chat of the transcript bench, with an activity card and
// an interaction summary in every bot bubble (Arg 1) against none (Arg 0),
// software-rendered offscreen:
//   open_ms: from handing the rows over to the first frame that shows the newest message.
//   after_open_cpu_percent: the process's CPU time over the 2 s after that
//     (the views finish what they make asynchronously).
//   idle_cpu_percent, idle_ui_thread_cpu_percent: the CPU time of the process
//     and of the UI thread over the next 3 s of an idle event loop with
//     finished cards on screen (they hold no timer).
//   wheel_*: the frames of scrolling to the first message, 120 pixels a frame
//     with the reader's hand on the list (mean, p99, worst, frames over 16 ms).
#include "ChatMarkdownCache.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "QuickBenchScene.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

namespace nemba {
namespace {

constexpr int kMessages = 10000;

struct Chat
{
    MessageList messages;
    QList<Exchange> exchanges;
};

Chat chat(bool withCards)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    Chat result;
    for (int i = 0; i < kMessages; ++i) {
        const bool fromUser = i % 2 == 0;
        const QDateTime at = start.addSecs(i * 240);
        result.messages.append(ChatMessage::make(
            QStringLiteral("m%1").arg(i), fromUser ? MessageOrigin::user() : MessageOrigin::manager(),
            fromUser ? QStringLiteral("Question %1 about the import?").arg(i)
                     : QStringLiteral("Answer %1 with **bold** text and a list:\n\n- one\n- two\n\nDone.").arg(i),
            false, false, false, at));
        if (fromUser || !withCards)
            continue;
        Exchange exchange;
        exchange.id = QStringLiteral("turn%1").arg(i);
        exchange.backendName = QStringLiteral("Scout");
        exchange.status = ExchangeStatus::completed;
        exchange.startedAt = at.addSecs(-75);
        exchange.finishedAt = at;
        exchange.messages = {result.messages.at(i - 1), result.messages.at(i)};
        BackendInteraction approval;
        approval.id = QStringLiteral("approval%1").arg(i);
        approval.status = BackendInteractionStatus::resolved;
        approval.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
            QStringLiteral("Run a command"), QStringLiteral("make test"),
            {BackendApprovalChoice{QStringLiteral("once"), std::nullopt, BackendApprovalScope::once}}));
        approval.resolution = BackendInteractionResolution::approval(QStringLiteral("once"));
        exchange.items = {
            DelegationTurnItem::tool(BackendToolEvent(QStringLiteral("t%1").arg(i), QStringLiteral("run_bash"),
                                                      QStringLiteral("make test"), QStringLiteral("make test -j2"),
                                                      QString(), BackendToolStatus::complete)),
            DelegationTurnItem::interaction(approval),
            DelegationTurnItem::answer({QStringLiteral("a%1").arg(i), result.messages.at(i).content}),
        };
        result.exchanges.append(exchange);
    }
    return result;
}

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

    // Whether the item named `name` is on screen in the list.
    bool shows(QQuickItem *list, const QString &name) const
    {
        QQuickItem *found = bench::findItem(list, name);
        if (!found || !found->isVisible())
            return false;
        const double y = found->mapToItem(list, QPointF()).y();
        return y < list->height() && y + found->height() > 0;
    }
};

void BM_ActivityCards(benchmark::State &state)
{
    const bool withCards = state.range(0) != 0;
    for (auto _ : state) {
        Scene scene;
        const Chat content = chat(withCards);

        // The window is up (its components compiled, as in the running app), then the chat opens.
        if (!scene.open()) {
            state.SkipWithError("The transcript did not load");
            return;
        }
        scene.frame();
        QQuickItem *list = scene.item(QStringLiteral("transcriptList"));
        QElapsedTimer open;
        open.start();
        scene.model.setRows(transcriptRows::rows(content.messages, content.exchanges));
        const QString newest = QStringLiteral("message-m%1").arg(kMessages - 1);
        for (int guard = 0; guard < 100 && !scene.shows(list, newest); ++guard)
            scene.frame();
        state.counters["open_ms"] = double(open.nsecsElapsed()) / 1e6;
        if (withCards && !bench::findItem(list, QStringLiteral("turnActivity"))) {
            state.SkipWithError("No activity card on screen");
            return;
        }

        // Idle with finished cards on screen: nothing should run once the
        // view has made what it makes asynchronously after the first frame.
        state.counters["after_open_cpu_percent"] = bench::idleCpuPercent(2000).process;
        const bench::IdleCpu idle = bench::idleCpuPercent(3000);
        state.counters["idle_cpu_percent"] = idle.process;
        state.counters["idle_ui_thread_cpu_percent"] = idle.thread;

        // The reader scrolls to the first message.
        std::vector<double> scrolling;
        scene.session.setScrollBarPressed(true);
        for (int guard = 0; guard < 200000 && !list->property("atYBeginning").toBool(); ++guard) {
            list->setProperty("contentY", list->property("contentY").toDouble() - 120);
            scrolling.push_back(scene.frame());
        }
        scene.session.setScrollBarPressed(false);
        state.counters["wheel_frames"] = double(scrolling.size());
        state.counters["wheel_mean_ms"] = bench::mean(scrolling);
        state.counters["wheel_p99_ms"] = bench::percentile(scrolling, 0.99);
        state.counters["wheel_max_ms"] = bench::percentile(scrolling, 1.0);
        state.counters["wheel_over_16ms"] = bench::countOver(scrolling, 16);
    }
}
BENCHMARK(BM_ActivityCards)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
