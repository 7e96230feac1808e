// The 10,000-message chat of the transcript bench, with an activity card and
// an interaction summary in every bot bubble (Arg 1) against none (Arg 0),
// software-rendered offscreen:
//   open_ms: from loading the view to the first frame.
//   wheel_p99_ms, wheel_over_16ms: the frames of scrolling to the first message.
//   idle_cpu_percent: the process's CPU time over 3 s of an idle event loop
//     with finished cards on screen (they hold no timer).
#include "ChatMarkdownCache.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "DesktopAppearance.h"
#include "Theme.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)

namespace nemba {
namespace {

constexpr int kMessages = 10000;

struct Chat
{
    QList<ChatMessage> messages;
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

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double processCpuSeconds()
{
    timespec spec{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spec);
    return double(spec.tv_sec) + double(spec.tv_nsec) / 1e9;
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

    double frame()
    {
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents();
        (void)window->grabWindow();
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

void BM_ActivityCards(benchmark::State &state)
{
    const bool withCards = state.range(0) != 0;
    for (auto _ : state) {
        Scene scene;
        const Chat content = chat(withCards);

        QElapsedTimer open;
        open.start();
        scene.model.setRows(transcriptRows::rows(content.messages, content.exchanges));
        if (!scene.open()) {
            state.SkipWithError("The transcript did not load");
            return;
        }
        scene.frame();
        state.counters["open_ms"] = double(open.nsecsElapsed()) / 1e6;

        // Idle with finished cards on screen: nothing should run.
        // A timed processEvents() drops WaitForMoreEvents and would spin: sleep in a real loop.
        QElapsedTimer idle;
        const double cpuBefore = processCpuSeconds();
        idle.start();
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["idle_cpu_percent"] = 100 * (processCpuSeconds() - cpuBefore) / (double(idle.elapsed()) / 1000);

        std::vector<double> scrolling;
        QQuickItem *list = scene.window->findChild<QQuickItem *>(QStringLiteral("transcriptList"));
        for (int guard = 0; guard < 20000 && !list->property("atYBeginning").toBool(); ++guard) {
            list->setProperty("contentY", list->property("contentY").toDouble() - 120);
            scrolling.push_back(scene.frame());
        }
        state.counters["wheel_frames"] = double(scrolling.size());
        state.counters["wheel_p99_ms"] = percentile(scrolling, 0.99);
        state.counters["wheel_over_16ms"] =
            double(std::count_if(scrolling.begin(), scrolling.end(), [](double ms) { return ms > 16; }));
    }
}
BENCHMARK(BM_ActivityCards)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
