// Streams a 100 KB reply into the document view at 2,000 tokens per second
// (4 bytes per token, one snapshot per 60 Hz frame) and measures the UI
// thread's work per frame: applying the document, fades, layout and a
// software render. Parsing runs beforehand, as it runs off the UI thread.
#include "DesktopAppearance.h"
#include "DocumentViewModel.h"
#include "MarkdownContext.h"
#include "MarkdownViewValues.h"
#include "ParagraphView.h"
#include "StreamingDocumentParser.h"
#include "Theme.h"
#include "foundation/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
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

namespace nemba {
namespace {

QString reply(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i) {
        if (i % 7 == 0)
            text += QStringLiteral("## Section %1\n\n").arg(i);
        text += QStringLiteral("Paragraph %1 has **bold** words, a [link](https://example.com/%1) and `code`, "
                               "and enough plain text to wrap over two or three lines of the view.\n\n")
                    .arg(i);
    }
    return text.left(size);
}

void BM_StreamReplyIntoViews(benchmark::State &state)
{
    auto defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme(*defaults, desktop);
    Theme::provide(&theme);
    ManualClock clock;
    MarkdownContext context;
    context.setClock(clock);
    const auto config = MarkdownRenderConfig::defaultValue().withShouldAnimateText(true);

    const QString text = reply(100 * 1024);
    const qsizetype perFrame = 2000 * 4 / 60;
    StreamingDocumentParser parser(config);
    std::vector<RenderableDocument> snapshots;
    for (qsizetype end = perFrame; end < text.size() + perFrame; end += perFrame)
        snapshots.push_back(parser.parse(text.left(end)));

    for (auto _ : state) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Nemba.Markdown\nWindow { width: 800; height: 700; visible: true\n"
                          "property MarkdownContext hostContext\nproperty var renderConfig\n"
                          "DocumentView { objectName: 'doc'; width: 760; context: hostContext; config: renderConfig } }",
                          QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("hostContext"), QVariant::fromValue(&context)},
             {QStringLiteral("renderConfig"), QVariant::fromValue(RenderConfigValue{config})}})));
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        auto *model = window->findChild<QQuickItem *>(QStringLiteral("doc"))->property("viewModel").value<DocumentViewModel *>();
        std::vector<double> frameMs;
        std::vector<int> layouts;
        QElapsedTimer timer;
        for (const RenderableDocument &snapshot : snapshots) {
            const int before = ParagraphView::layoutCount();
            timer.start();
            model->setDocument(snapshot);
            model->applyPending();
            clock.advance(std::chrono::microseconds(16667));
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(window->grabWindow());
            frameMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            layouts.push_back(ParagraphView::layoutCount() - before);
        }
        // After the last fade ends no paragraph asks for frames.
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window->grabWindow());
        QCoreApplication::processEvents();
        int stillFading = 0;
        for (ParagraphView *paragraph : window->findChildren<ParagraphView *>())
            stillFading += paragraph->isFading() ? 1 : 0;

        std::vector<double> sorted = frameMs;
        std::sort(sorted.begin(), sorted.end());
        state.counters["frames"] = double(frameMs.size());
        state.counters["max_ms"] = sorted.back();
        state.counters["p99_ms"] = sorted[size_t(double(sorted.size() - 1) * 0.99)];
        state.counters["median_ms"] = sorted[sorted.size() / 2];
        state.counters["over_16ms"] = double(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 16; }));
        state.counters["max_layouts_per_frame"] = double(*std::max_element(layouts.begin(), layouts.end()));
        double total = 0;
        for (int l : layouts)
            total += l;
        state.counters["mean_layouts_per_frame"] = total / double(layouts.size());
        state.counters["fading_after_end"] = double(stillFading);
    }
}

BENCHMARK(BM_StreamReplyIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
