// Streams replies into the document view at 2,000 tokens per second (4 bytes
// per token, one snapshot per 60 Hz frame) and measures the UI thread's work
// per frame: results from the highlighter and typesetter, applying the
// document, and the window's own frame (polish with the fades' step and the
// layout, sync with the painting of what changed, and a software render of
// the changed region). A 100 KB reply of
// prose; code, formulas and tables; and the layout of one large table.
// NEMBA_BENCH_FRAMES=<ms> prints every frame whose UI-thread time passes it,
// with its parts.
#include "DesktopAppearance.h"
#include "DocumentViewModel.h"
#include "Highlighter.h"
#include "IconProvider.h"
#include "MarkdownContext.h"
#include "MarkdownParser.h"
#include "MarkdownViewValues.h"
#include "ParagraphView.h"
#include "StreamingDocumentParser.h"
#include "TableGrid.h"
#include "Theme.h"
#include "Typesetter.h"
#include "foundation/HeapSettings.h"
#include "foundation/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <thread>

#include <time.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)

namespace nemba {
namespace {

using namespace std::chrono_literals;

constexpr auto kFrame = std::chrono::microseconds(16667);
// 2,000 tokens a second, 4 bytes to a token, one snapshot per frame.
constexpr qsizetype kBytesPerFrame = 2000 * 4 / 60;

// Prose: headings and paragraphs with inline styles and links.
QString proseReply(qsizetype size)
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

// Long fenced code blocks (about 250 lines each) with a sentence between them.
QString codeReply(qsizetype size)
{
    QString text;
    for (int block = 0; text.size() < size; ++block) {
        text += QStringLiteral("Step %1 of the program:\n\n```python\n").arg(block);
        for (int line = 0; line < 250 && text.size() < size; ++line) {
            text += QStringLiteral("def scale_%1(values, factor=%2):\n"
                                   "    return [v * factor for v in values if v is not None]  # keep order\n")
                        .arg(line)
                        .arg(block);
        }
        text += QStringLiteral("```\n\n");
    }
    return text.left(size);
}

// Paragraphs with inline formulas, and display formulas between them.
QString mathReply(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("The sum \\(\\sum_{k=0}^{%1} k^2\\) grows like \\(n^3 / 3\\), and the integral "
                               "\\(\\int_0^{%1} x^2 \\, dx\\) agrees with it for large %1.\n\n"
                               "$$\n\\frac{%1 (%1 + 1) (2 \\cdot %1 + 1)}{6} = \\sum_{k=1}^{%1} k^2\n$$\n\n")
                    .arg(i);
    }
    return text.left(size);
}

// Tables of six columns and 60 rows with a sentence before each.
QString tableReply(qsizetype size)
{
    QString text;
    for (int table = 0; text.size() < size; ++table) {
        text += QStringLiteral("Table %1 lists the runs:\n\n| Run | Name | Size | Time | State | Note |\n"
                               "|---|---|---|---|---|---|\n")
                    .arg(table);
        for (int row = 0; row < 60 && text.size() < size; ++row) {
            text += QStringLiteral("| %1 | run-%1 | %2 KB | %3 ms | **done** | `ok` after a retry |\n")
                        .arg(row)
                        .arg(row * 17)
                        .arg(row * 3 + table);
        }
        text += QStringLiteral("\n");
    }
    return text.left(size);
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The views of one document in a window that the bench renders itself, in
// software, into an image of the window's size: every frame is one polish,
// one sync (painted items paint what changed) and one render of the region
// that changed, as a window's own frame does, without a grab's full render
// and copy of the image.
struct DocumentWindow
{
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme{*defaults, desktop};
    ManualClock clock;
    MarkdownContext context;
    MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue().withShouldAnimateText(true);
    QQmlEngine engine;
    QQuickRenderControl control;
    QImage target{QSize(800, 700), QImage::Format_ARGB32_Premultiplied};
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
    DocumentViewModel *model = nullptr;

    ~DocumentWindow() { root.reset(); }

    QString open()
    {
        Theme::provide(&theme);
        context.setClock(clock);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        window = std::make_unique<QQuickWindow>(&control);
        window->resize(target.size());
        window->contentItem()->setSize(target.size());
        QQmlComponent component(&engine);
        // The view keeps the reply's end in sight, as the transcript does while a reply streams.
        component.setData("import QtQuick\nimport Nemba.Markdown\n"
                          "DocumentView { objectName: 'doc'; width: 760; y: Math.min(0, 700 - height) }",
                          QUrl());
        QObject *made = component.beginCreate(engine.rootContext());
        root.reset(qobject_cast<QQuickItem *>(made));
        if (!root)
            return component.errorString();
        component.setInitialProperties(root.get(), {{QStringLiteral("context"), QVariant::fromValue(&context)},
                                                    {QStringLiteral("config"), QVariant::fromValue(RenderConfigValue{config})}});
        root->setParentItem(window->contentItem());
        component.completeCreate();
        target.fill(Qt::transparent);
        window->setRenderTarget(QQuickRenderTarget::fromPaintDevice(&target));
        model = root->property("viewModel").value<DocumentViewModel *>();
        return {};
    }
};

// The milliseconds of one frame's parts on the UI thread.
struct FrameParts
{
    double events = 0; // results from the worker threads and other queued work
    double apply = 0;  // the next snapshot swapped in, with the items it makes
    double polish = 0; // fades stepped, positioners and tables laid out
    double sync = 0;   // scene nodes updated; painted items paint what changed
    double render = 0; // the changed region drawn into the window's image
};

// The window's frame: what its render loop runs on the UI thread.
void renderFrame(DocumentWindow &view, FrameParts &parts)
{
    QElapsedTimer timer;
    timer.start();
    view.control.polishItems();
    parts.polish = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // Software rendering needs neither initialize() nor beginFrame().
    view.control.sync();
    parts.sync = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    view.control.render();
    parts.render = double(timer.nsecsElapsed()) / 1e6;
}

// One frame's UI-thread work: results from the worker threads, the next
// snapshot, the clock's step and the window's frame. A function of its own
// so that a profiler can count frames alone (callgrind's --toggle-collect
// and --dump-after take its name).
[[gnu::noinline]] FrameParts streamFrame(DocumentWindow &view, const RenderableDocument *snapshot)
{
    FrameParts parts;
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    parts.events = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    if (snapshot) {
        view.model->setDocument(*snapshot);
        view.model->applyPending();
    }
    view.clock.advance(kFrame);
    parts.apply = double(timer.nsecsElapsed()) / 1e6;
    renderFrame(view, parts);
    return parts;
}

// The UI thread's own processor time, which a busy machine disturbs less
// than the time on the clock.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Rows of the window's image that hold anything: shows the frames draw.
int drawnRows(const QImage &image)
{
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        rows += std::any_of(line, line + image.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; }) ? 1 : 0;
    }
    return rows;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * fraction)];
}

// Streams `text` into the document view one snapshot per frame, paced in
// real time so that highlights and formulas arrive as they would, then runs
// a second of frames for what arrives after the end. Parsing runs
// beforehand, as it runs off the UI thread.
void streamIntoViews(benchmark::State &state, const QString &text)
{
    DocumentWindow view;
    StreamingDocumentParser parser(view.config);
    std::vector<RenderableDocument> snapshots;
    for (qsizetype end = kBytesPerFrame; end < text.size() + kBytesPerFrame; end += kBytesPerFrame)
        snapshots.push_back(parser.parse(text.left(end)));
    // The first highlight and formula load their scripts; that waits on worker threads only.
    QCoro::waitFor(JavaScriptHighlighter::shared().highlight(
        QStringLiteral("x = 1"), CodeBlockConfig::Theme::defaultValue().highlightColors(false)));
    QCoro::waitFor(Typesetter::shared().typeset(QStringLiteral("x"), false));
    // A window has drawn replies before one streams into it: the fonts, the
    // views' types and the glyphs are loaded once a process, by a short
    // reply of every kind shown once in a view of its own.
    {
        DocumentWindow shown;
        if (shown.open().isEmpty()) {
            shown.model->setDocument(MarkdownParserImpl().parseNow(
                proseReply(300) + codeReply(300) + mathReply(300) + tableReply(300), shown.config));
            shown.model->applyPending();
            QCoreApplication::processEvents();
            FrameParts parts;
            renderFrame(shown, parts);
        }
    }
    // As the app does once its window is on screen.
    keepSmallPagesFromNow();

    for (auto _ : state) {
        if (const QString error = view.open(); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        std::vector<double> frameMs;
        std::vector<double> cpuMs;
        std::vector<double> eventsMs;
        std::vector<double> applyMs;
        std::vector<double> polishMs;
        std::vector<double> syncMs;
        std::vector<double> renderMs;
        std::vector<int> layouts;
        QElapsedTimer pace;
        QElapsedTimer timer;
        const int printFrom = qEnvironmentVariableIntValue("NEMBA_BENCH_FRAMES");
        pace.start();
        const size_t tail = 60;
        for (size_t frame = 0; frame < snapshots.size() + tail; ++frame) {
            const int before = ParagraphView::layoutCount();
            timer.start();
            const double cpuBefore = threadMs();
            const FrameParts parts = streamFrame(view, frame < snapshots.size() ? &snapshots[frame] : nullptr);
            frameMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpuMs.push_back(threadMs() - cpuBefore);
            eventsMs.push_back(parts.events);
            applyMs.push_back(parts.apply);
            polishMs.push_back(parts.polish);
            syncMs.push_back(parts.sync);
            renderMs.push_back(parts.render);
            layouts.push_back(ParagraphView::layoutCount() - before);
            if (printFrom > 0 && cpuMs.back() > printFrom)
                std::fprintf(stderr,
                             "frame %zu cpu %.2f wall %.2f: events %.2f apply %.2f polish %.2f sync %.2f render %.2f\n",
                             frame, cpuMs.back(), frameMs.back(), parts.events, parts.apply, parts.polish, parts.sync,
                             parts.render);
            const auto due = std::chrono::nanoseconds(kFrame) * int64_t(frame + 1);
            const auto early = due - std::chrono::nanoseconds(pace.nsecsElapsed());
            if (early > 0ns)
                std::this_thread::sleep_for(early);
        }
        // Once the last fade ends nothing asks for another frame. Formulas and
        // highlights still due on a busy machine do, until they arrive: the
        // bench waits (up to 10 s) for an idle frame that requests none, and
        // reports the idle frames before it (-1: never quiet).
        view.clock.advance(1s);
        streamFrame(view, nullptr);
        int requests = 0;
        const auto count = [&requests] { ++requests; };
        const QMetaObject::Connection rendering = QObject::connect(&view.control, &QQuickRenderControl::renderRequested, count);
        const QMetaObject::Connection changing = QObject::connect(&view.control, &QQuickRenderControl::sceneChanged, count);
        int busyFrames = -1;
        for (int idle = 0; idle < 600 && busyFrames < 0; ++idle) {
            requests = 0;
            view.clock.advance(kFrame);
            streamFrame(view, nullptr);
            QCoreApplication::processEvents();
            if (requests == 0)
                busyFrames = idle;
            else
                std::this_thread::sleep_for(kFrame);
        }
        QObject::disconnect(rendering);
        QObject::disconnect(changing);
        int stillFading = 0;
        for (ParagraphView *paragraph : view.root->findChildren<ParagraphView *>())
            stillFading += paragraph->isFading() ? 1 : 0;

        state.counters["frames"] = double(frameMs.size());
        state.counters["max_ms"] = *std::max_element(frameMs.begin(), frameMs.end());
        state.counters["p99_ms"] = percentile(frameMs, 0.99);
        state.counters["median_ms"] = percentile(frameMs, 0.5);
        state.counters["over_16ms"] = double(std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 16; }));
        state.counters["cpu_max_ms"] = *std::max_element(cpuMs.begin(), cpuMs.end());
        state.counters["cpu_p99_ms"] = percentile(cpuMs, 0.99);
        state.counters["cpu_median_ms"] = percentile(cpuMs, 0.5);
        // Less disturbed by a busy machine than the tail: compares changes on a loaded one.
        state.counters["cpu_mean_ms"] = std::accumulate(cpuMs.begin(), cpuMs.end(), 0.0) / double(cpuMs.size());
        state.counters["cpu_over_16ms"] = double(std::count_if(cpuMs.begin(), cpuMs.end(), [](double ms) { return ms > 16; }));
        state.counters["p99_events_ms"] = percentile(eventsMs, 0.99);
        state.counters["p99_apply_ms"] = percentile(applyMs, 0.99);
        state.counters["p99_polish_ms"] = percentile(polishMs, 0.99);
        state.counters["p99_sync_ms"] = percentile(syncMs, 0.99);
        state.counters["p99_render_ms"] = percentile(renderMs, 0.99);
        state.counters["slowest_frame"] = double(std::max_element(frameMs.begin(), frameMs.end()) - frameMs.begin());
        state.counters["max_layouts_per_frame"] = double(*std::max_element(layouts.begin(), layouts.end()));
        state.counters["mean_layouts_per_frame"] = double(std::accumulate(layouts.begin(), layouts.end(), 0))
            / double(layouts.size());
        state.counters["fading_after_end"] = double(stillFading);
        state.counters["frames_requesting_after_end"] = double(busyFrames);
        state.counters["drawn_rows"] = double(drawnRows(view.target));
    }
}

void BM_StreamReplyIntoViews(benchmark::State &state)
{
    streamIntoViews(state, proseReply(100 * 1024));
}
BENCHMARK(BM_StreamReplyIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamCodeIntoViews(benchmark::State &state)
{
    streamIntoViews(state, codeReply(40 * 1024));
}
BENCHMARK(BM_StreamCodeIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamMathIntoViews(benchmark::State &state)
{
    streamIntoViews(state, mathReply(20 * 1024));
}
BENCHMARK(BM_StreamMathIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamTablesIntoViews(benchmark::State &state)
{
    streamIntoViews(state, tableReply(30 * 1024));
}
BENCHMARK(BM_StreamTablesIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

// One table of 20 columns and 50 body rows put on screen: making the cells'
// views, the grid's layout (every cell measured at its ideal width and at
// its column's width, then placed) and a render. "relayout_ms" is the grid's
// layout alone, once the cells exist.
void BM_TableLayout50x20(benchmark::State &state)
{
    QString text = QStringLiteral("|") + QStringLiteral(" Heading |").repeated(20) + QStringLiteral("\n|")
        + QStringLiteral("---|").repeated(20) + QLatin1Char('\n');
    for (int row = 0; row < 50; ++row) {
        text += QLatin1Char('|');
        for (int column = 0; column < 20; ++column)
            text += QStringLiteral(" cell %1.%2 with **some** words |").arg(row).arg(column);
        text += QLatin1Char('\n');
    }
    const RenderableDocument document = MarkdownParserImpl().parseNow(text, MarkdownRenderConfig::defaultValue());
    double relayoutMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<DocumentWindow>();
        view->config = MarkdownRenderConfig::defaultValue();
        if (const QString error = view->open(); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.ResumeTiming();
        view->model->setDocument(document);
        view->model->applyPending();
        QCoreApplication::processEvents();
        FrameParts parts;
        renderFrame(*view, parts);
        state.PauseTiming();
        auto *grid = qobject_cast<TableGrid *>(findItem(view->window->contentItem(), QStringLiteral("tableGrid")));
        if (!grid) {
            state.SkipWithError("no table grid");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        grid->layoutNow();
        relayoutMs += double(timer.nsecsElapsed()) / 1e6;
        const QList<QQuickItem *> children = grid->childItems();
        state.counters["cells"] = double(std::count_if(children.begin(), children.end(), [](const QQuickItem *child) {
            return child->objectName().startsWith(QStringLiteral("cell-"));
        }));
        view.reset();
        state.ResumeTiming();
    }
    state.counters["relayout_ms"] = relayoutMs / double(state.iterations());
}
BENCHMARK(BM_TableLayout50x20)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    // The heap as the app sets it up.
    nemba::keepFreedHeapMemory();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Before any render control exists: it picks its scene graph when made.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
