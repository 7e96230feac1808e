// Streams replies into the document view at 2,000 tokens per second (4 bytes
// per token, a snapshot each 60 Hz frame, shown one a step of the stream as
// the app does; a slow stream's, a few steps apart) and measures the UI
// thread's work per frame: results from the highlighter and typesetter, applying the document, and the window's own frame (polish with the fades' step and the
// layout, sync with the painting of what changed, and a software render of
// the changed region). A 100 KB reply of
// prose; code, formulas and tables; and the layout of one large table.
// Mixed replies (all of those kinds, with lists and quotes) of 10 KB, 100 KB
// and 1 MB stream at 2,000 and 200 tokens a second, parsed on a thread of
// their own as the app does, and also report the processor time of the whole
// process, of the UI thread and of the typesetter's, and the memory (PSS) they add while they
// stream and once they have ended (before and after the heap's free pages go
// back to the system, as the app does then), and without the reply's view;
// and the anonymous part of it (anon_*), which other processes sharing the
// same libraries do not move. NEMBA_BENCH_FRAMES=<ms> prints every frame whose UI-thread time passes it,
// with its parts.
#include "BlockColumn.h"
#include "DesktopAppearance.h"
#include "DocumentViewModel.h"
#include "FormulaDrawings.h"
#include "HeavyReplies.h"
#include "Highlighter.h"
#include "IconProvider.h"
#include "MarkdownContext.h"
#include "MarkdownParser.h"
#include "MarkdownViewValues.h"
#include "ParagraphView.h"
#include "PixelMemory.h"
#include "StreamSteps.h"
#include "StreamingDocumentParser.h"
#include "TableGrid.h"
#include "Theme.h"
#include "Typesetter.h"
#include "foundation/system/HeapSettings.h"
#include "foundation/time/ManualClock.h"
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
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <malloc.h>
#include <time.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)

namespace nemba {
namespace {

using namespace std::chrono_literals;

constexpr auto kFrame = std::chrono::microseconds(16667);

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

// A reply of every kind, as a long answer mixes them: headings and prose
// with links and inline code, lists, quotes, fenced code in five languages,
// tables, and now and then a formula.
QString mixedReply(qsizetype size)
{
    static const QString languages[] = {QStringLiteral("python"), QStringLiteral("cpp"), QStringLiteral("javascript"),
                                        QStringLiteral("rust"), QStringLiteral("bash")};
    static const QString lines[] = {
        QStringLiteral("def load_%1(path, limit=%2):\n    with open(path) as source:\n        return [line.strip() for line in source][:limit]\n"),
        QStringLiteral("int count_%1(const std::vector<int> &values) {\n    return std::count_if(values.begin(), values.end(), [](int v) { return v > %2; });\n}\n"),
        QStringLiteral("function render%1(items) {\n  return items.filter((item) => item.size > %2).map((item) => `<li>${item.name}</li>`).join('');\n}\n"),
        QStringLiteral("fn total_%1(values: &[u64]) -> u64 {\n    values.iter().filter(|v| **v > %2).sum()\n}\n"),
        QStringLiteral("for file in logs/run-%1-*.txt; do\n  grep -c 'error %2' \"$file\" || true\ndone\n"),
    };
    QString text;
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("## Part %1\n\nThe run %1 read **%2 files** from [the store](https://example.com/runs/%1) "
                               "and wrote `out-%1.txt`; most of them were small, and the few large ones took "
                               "most of the time, as the table below shows.\n\n")
                    .arg(i)
                    .arg(i * 13 % 97);
        text += QStringLiteral("- the first pass checks the *names* of the files\n- the second reads them in order\n"
                               "  - and skips those it has seen\n- the last one writes `summary-%1.json`\n\n")
                    .arg(i);
        text += QStringLiteral("> Note: a run of %1 files is slow on a cold cache, so the first figures are high.\n\n").arg(i);
        const int kind = i % 5;
        text += QStringLiteral("```%1\n").arg(languages[kind]);
        for (int line = 0; line < 12; ++line)
            text += lines[kind].arg(line).arg(i);
        text += QStringLiteral("```\n\n");
        if (i % 2 == 0) {
            text += QStringLiteral("| File | Size | Time | State |\n|---|---|---|---|\n");
            for (int row = 0; row < 8; ++row)
                text += QStringLiteral("| run-%1-%2.txt | %3 KB | %4 ms | **done** |\n").arg(i).arg(row).arg(row * 17 + i).arg(row * 3 + i);
            text += QStringLiteral("\n");
        }
        if (i % 4 == 1)
            text += QStringLiteral("The time grows like \\(n \\log n\\) in the number of files:\n\n"
                                   "$$\nT(%1) = \\sum_{k=1}^{%1} \\frac{c \\cdot k}{\\log_2 (k + 1)}\n$$\n\n")
                        .arg(i + 2);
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
// and copy of the image; and, as there, only a frame something asked for is
// drawn.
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
    // Something asked for a frame since the last one was drawn.
    bool frameRequested = true;
    // A long document's views are made from its end first, as a transcript
    // following its newest reply has them.
    bool fillsFromEnd = false;

    ~DocumentWindow() { root.reset(); }

    QString open()
    {
        Theme::provide(&theme);
        context.setClock(clock);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
        window = std::make_unique<QQuickWindow>(&control);
        QObject::connect(&control, &QQuickRenderControl::renderRequested, [this] { frameRequested = true; });
        QObject::connect(&control, &QQuickRenderControl::sceneChanged, [this] { frameRequested = true; });
        window->resize(target.size());
        window->contentItem()->setSize(target.size());
        QQmlComponent component(&engine);
        // The view keeps the reply's end in sight, as the transcript does while a reply streams.
        component.setData(QByteArrayLiteral("import QtQuick\nimport Nemba.Markdown\n"
                                            "DocumentView { objectName: 'doc'; width: 760; y: Math.min(0, 700 - height); fillsFromEnd: ")
                              + (fillsFromEnd ? "true" : "false") + " }",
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
        // Shown, as the app's window is: views that wait for frames know that
        // frames come (this window's are the bench's own, drawn below).
        window->setVisible(true);
        model = root->property("viewModel").value<DocumentViewModel *>();
        return {};
    }
};

// The milliseconds of one frame's parts on the UI thread.
struct FrameParts
{
    double events = 0; // results from the worker threads and other queued work
    double apply = 0;  // the next snapshot handed over; applied at once, or in the polish of a step's first frame
    double polish = 0; // fades stepped, positioners and tables laid out
    double sync = 0;   // scene nodes updated; painted items paint what changed
    double render = 0; // the changed region drawn into the window's image
    bool drawn = true; // false: nothing asked for a frame, so none was drawn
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
        view.model->applyWhenDue();
    }
    view.clock.advance(kFrame);
    parts.apply = double(timer.nsecsElapsed()) / 1e6;
    // As a window's render loop does: a frame nothing asked for is not drawn.
    if (!std::exchange(view.frameRequested, false)) {
        parts.drawn = false;
        return parts;
    }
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

// A window has drawn replies before one comes into it: the scripts of the
// highlighter and typesetter, the fonts, the views' types and the glyphs are
// loaded once a process, by a short reply of every kind shown once in a view
// of its own.
void warmUp()
{
    // The first highlight and formula load their scripts; that waits on worker threads only.
    QCoro::waitFor(JavaScriptHighlighter::shared().highlight(
        QStringLiteral("x = 1"), CodeBlockConfig::Theme::defaultValue().highlightColors(false)));
    QCoro::waitFor(Typesetter::shared().typeset(QStringLiteral("x"), false));
    {
        DocumentWindow shown;
        if (shown.open().isEmpty()) {
            shown.model->setDocument(MarkdownParserImpl().parseNow(
                proseReply(300) + codeReply(300) + mathReply(300) + tableReply(300) + mixedReply(2000), shown.config));
            shown.model->applyPending();
            QCoreApplication::processEvents();
            FrameParts parts;
            renderFrame(shown, parts);
        }
    }
    // As the app does once its window is on screen.
    keepSmallPagesFromNow();
}

// The process's proportional set size, in MiB: what it holds in memory.
// `key` "Pss_Anon:" gives its anonymous part alone (the heaps), which other
// processes mapping the same libraries and files do not move.
double pssMiB(const std::string &key = "Pss:")
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string read;
    while (rollup >> read) {
        if (read == key) {
            double kib = 0;
            rollup >> kib;
            return kib / 1024;
        }
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

double anonMiB()
{
    return pssMiB("Pss_Anon:");
}

// The heap's blocks in use, every thread's arena, in MiB: what is held, apart
// from the free room the arenas keep.
double heapInUseMiB()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The processor time of the process's threads named `name` ("typesetter":
// the script engines name their threads after their script), in seconds,
// as the scheduler counts it.
double threadsSeconds(const std::string &name)
{
    double seconds = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name)
            continue;
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        seconds += ns / 1e9;
    }
    return seconds;
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The largest PSS over a stream, read twice a second on a thread of its own
// (reading it walks every page of the process), and the processor time that
// reading took, which the process's figure leaves out.
class PssSampler
{
public:
    PssSampler()
        : m_thread([this] { run(); })
    {
    }
    ~PssSampler() { stop(); }
    PssSampler(const PssSampler &) = delete;
    PssSampler &operator=(const PssSampler &) = delete;

    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    [[nodiscard]] double largest() const { return m_largest; }
    [[nodiscard]] double largestAnon() const { return m_largestAnon; }
    [[nodiscard]] double ownSeconds() const { return m_ownSeconds; }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            lock.unlock();
            m_largest = std::max(m_largest, pssMiB());
            m_largestAnon = std::max(m_largestAnon, anonMiB());
            timespec own{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
            m_ownSeconds = double(own.tv_sec) + double(own.tv_nsec) / 1e9;
            lock.lock();
            m_wake.wait_for(lock, 500ms, [this] { return m_stopping; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    double m_largest = 0;
    double m_largestAnon = 0;
    double m_ownSeconds = 0;
    std::thread m_thread;
};

// Parses the text that has arrived on a thread of its own, as the app's
// stream does off the UI thread: always the latest arrival, one parse a step
// of the stream at most, each snapshot handed over as it is parsed.
class AlongsideParser
{
public:
    AlongsideParser(const MarkdownRenderConfig &config, const QString &text)
        : m_parser(config)
        , m_text(text)
        , m_thread([this] { run(); })
    {
    }
    ~AlongsideParser()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    AlongsideParser(const AlongsideParser &) = delete;
    AlongsideParser &operator=(const AlongsideParser &) = delete;

    void arrived(qsizetype end)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_arrived = std::min(end, m_text.size());
        }
        m_wake.notify_all();
    }
    // The newest snapshot and the text it shows, if one came since the last call.
    std::optional<std::pair<RenderableDocument, qsizetype>> take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_ready, std::nullopt);
    }
    // As `take`, waiting until `deadline` for one to come.
    std::optional<std::pair<RenderableDocument, qsizetype>> takeBy(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        m_readied.wait_until(lock, deadline, [this] { return m_ready.has_value(); });
        return std::exchange(m_ready, std::nullopt);
    }

private:
    void run()
    {
        qsizetype parsed = 0;
        std::optional<std::chrono::steady_clock::time_point> lastStarted;
        for (;;) {
            qsizetype end = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || m_arrived > parsed; });
                if (m_stopping)
                    return;
                end = m_arrived;
            }
            // As the app's stream does: a slow stream waits for more of its text.
            if (lastStarted) {
                const auto due = *lastStarted + (nextParseAt(Instant{}, parsed, end, end == m_text.size()) - Instant{});
                if (std::chrono::steady_clock::now() < due) {
                    std::this_thread::sleep_until(due);
                    const std::lock_guard lock(m_mutex);
                    end = m_arrived;
                }
            }
            const auto started = std::chrono::steady_clock::now();
            lastStarted = started;
            RenderableDocument document = m_parser.parse(m_text.left(end));
            parsed = end;
            {
                const std::lock_guard lock(m_mutex);
                m_ready.emplace(std::move(document), end);
            }
            m_readied.notify_all();
            // One parse a step at most.
            std::this_thread::sleep_until(started + kStreamStep);
        }
    }

    StreamingDocumentParser m_parser;
    const QString m_text;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_readied;
    qsizetype m_arrived = 0;
    bool m_stopping = false;
    std::optional<std::pair<RenderableDocument, qsizetype>> m_ready;
    std::thread m_thread;
};

struct StreamOptions
{
    int tokensPerSecond = 2000;
    // Parsed on a thread while it streams, rather than all beforehand; and
    // the process's time and memory reported.
    bool alongside = false;
};

// Streams `text` into the document view one snapshot per frame, paced in
// real time so that highlights and formulas arrive as they would, then runs
// a second of frames for what arrives after the end. Parsing runs
// beforehand, as it runs off the UI thread, or alongside on a thread.
void streamIntoViews(benchmark::State &state, const QString &text, StreamOptions options = {})
{
    DocumentWindow view;
    // The text that has arrived by the end of a frame.
    const double bytesPerFrame = double(options.tokensPerSecond) * 4 / 60;
    const auto arrivedBy = [&](size_t frame) {
        return std::min(text.size(), qsizetype(double(frame + 1) * bytesPerFrame));
    };
    const auto streamFrames = size_t(std::ceil(double(text.size()) / bytesPerFrame));
    std::vector<RenderableDocument> snapshots;
    if (!options.alongside) {
        StreamingDocumentParser parser(view.config);
        for (size_t frame = 0; frame < streamFrames; ++frame)
            snapshots.push_back(parser.parse(text.left(arrivedBy(frame))));
    }
    warmUp();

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
        int undrawnFrames = 0;
        QElapsedTimer pace;
        QElapsedTimer timer;
        const int printFrom = qEnvironmentVariableIntValue("NEMBA_BENCH_FRAMES");
        const double pssBefore = pssMiB();
        const double anonBefore = anonMiB();
        std::optional<PssSampler> sampler;
        if (options.alongside)
            sampler.emplace();
        const double processBefore = processSeconds();
        const double uiBefore = threadMs();
        const double typesetterBefore = threadsSeconds("typesetter");
        const int idleCollectionsBefore = Typesetter::shared().idleCollectionsForTesting();
        std::optional<AlongsideParser> parser;
        if (options.alongside)
            parser.emplace(view.config, text);
        // Formulas typeset over the stream, a partly streamed one's each time.
        int typeset = 0;
        const QMetaObject::Connection typesetting =
            QObject::connect(&Typesetter::shared(), &Typesetter::formulaReady, [&typeset] { ++typeset; });
        qsizetype shownEnd = 0;
        double shownAtMs = 0;
        pace.start();
        const size_t tail = 60;
        // A snapshot parsed between frames, already handed to the view.
        std::optional<std::pair<RenderableDocument, qsizetype>> delivered;
        // Alongside, the stream lasts until all of the text is shown.
        for (size_t frame = 0, end = streamFrames + tail; frame < end; ++frame) {
            const RenderableDocument *snapshot = nullptr;
            std::optional<std::pair<RenderableDocument, qsizetype>> taken;
            if (parser) {
                if (frame < streamFrames)
                    parser->arrived(arrivedBy(frame));
                taken = delivered ? std::exchange(delivered, std::nullopt) : parser->take();
                if (taken) {
                    snapshot = &taken->first;
                    shownEnd = taken->second;
                    if (shownEnd == text.size())
                        shownAtMs = double(pace.nsecsElapsed()) / 1e6;
                }
                if (shownEnd < text.size() && frame + 1 == end)
                    ++end;
            } else if (frame < snapshots.size()) {
                snapshot = &snapshots[frame];
                if (frame + 1 == snapshots.size())
                    shownAtMs = double(pace.nsecsElapsed()) / 1e6;
            }
            const int before = ParagraphView::layoutCount();
            const int viewsBefore = BlockColumn::viewsMade();
            timer.start();
            const double cpuBefore = threadMs();
            const FrameParts parts = streamFrame(view, snapshot);
            // Work between drawn frames (queued results) counts in the thread's time alone.
            if (!parts.drawn) {
                ++undrawnFrames;
            } else {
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
                                 "frame %zu cpu %.2f wall %.2f: events %.2f apply %.2f polish %.2f sync %.2f render %.2f"
                                 " (views made %d, layouts %d)\n",
                                 frame, cpuMs.back(), frameMs.back(), parts.events, parts.apply, parts.polish, parts.sync,
                                 parts.render, BlockColumn::viewsMade() - viewsBefore, layouts.back());
            }
            const auto due = std::chrono::nanoseconds(kFrame) * int64_t(frame + 1);
            const auto early = due - std::chrono::nanoseconds(pace.nsecsElapsed());
            // As the app's stream does, a snapshot goes to the view as soon as
            // it is parsed, and the frames apply it when due.
            const auto dueAt = std::chrono::steady_clock::now() + early;
            if (parser && early > 0ns) {
                delivered = parser->takeBy(dueAt);
                if (delivered)
                    view.model->setDocument(delivered->first);
            }
            std::this_thread::sleep_until(dueAt);
        }
        parser.reset();
        if (sampler)
            sampler->stop();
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
        // Items that hear of every move of what holds them: each move of
        // the reply's column visits every item of the column on their way.
        int observers = 0;
        std::function<void(const QQuickItem *)> look = [&](const QQuickItem *item) {
            observers += item->flags().testFlag(QQuickItem::ItemObservesViewport) ? 1 : 0;
            for (const QQuickItem *child : item->childItems())
                look(child);
        };
        look(view.root.get());
        int stillFading = 0;
        for (ParagraphView *paragraph : view.root->findChildren<ParagraphView *>())
            stillFading += paragraph->isFading() ? 1 : 0;
        const auto *blocks = qobject_cast<const BlockColumn *>(findItem(view.root.get(), QStringLiteral("documentBlocks")));
        const int blockViews = blocks ? blocks->viewCount() : -1;

        if (options.alongside) {
            // The typesetter's collection once its worker is idle counts with the reply.
            QElapsedTimer idle;
            idle.start();
            while (Typesetter::shared().idleCollectionsForTesting() == idleCollectionsBefore
                   && idle.elapsed() < 3 * JavaScriptWorker::kIdleCollection.count()) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(kFrame);
            }
            state.counters["process_cpu_s"] = processSeconds() - processBefore - sampler->ownSeconds();
            state.counters["ui_cpu_s"] = (threadMs() - uiBefore) / 1e3;
            state.counters["typesetter_cpu_s"] = threadsSeconds("typesetter") - typesetterBefore;
            state.counters["pss_streaming_mib"] = std::max(sampler->largest(), pssMiB()) - pssBefore;
            state.counters["anon_streaming_mib"] = std::max(sampler->largestAnon(), anonMiB()) - anonBefore;
            // Before and after what the app does once a reply has ended: the
            // heap's free pages and (no picture is made by then) the spare
            // pixels go back to the system.
            state.counters["pss_ended_mib"] = pssMiB() - pssBefore;
            releaseFreedHeapMemory();
            releaseSparePixels();
            QThreadPool::globalInstance()->waitForDone();
            state.counters["pss_after_mib"] = pssMiB() - pssBefore;
            state.counters["anon_after_mib"] = anonMiB() - anonBefore;
            // What of that the reply's view and document hold.
            view.root.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            malloc_trim(0);
            state.counters["pss_without_view_mib"] = pssMiB() - pssBefore;
            state.counters["stream_s"] = double(text.size()) / (options.tokensPerSecond * 4.0);
            state.counters["shown_s"] = shownAtMs / 1e3;
        }
        QObject::disconnect(typesetting);
        state.counters["formulas_typeset"] = double(typeset);
        state.counters["frames"] = double(frameMs.size());
        // Frames of the stream's pace that nothing asked for, so not drawn.
        state.counters["undrawn_frames"] = double(undrawnFrames);
        state.counters["max_ms"] = *std::max_element(frameMs.begin(), frameMs.end());
        state.counters["p99_ms"] = percentile(frameMs, 0.99);
        state.counters["median_ms"] = percentile(frameMs, 0.5);
        state.counters["over_16ms"] = double(std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 16; }));
        state.counters["over_50ms"] = double(std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 50; }));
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
        state.counters["viewport_observers"] = double(observers);
        state.counters["frames_requesting_after_end"] = double(busyFrames);
        state.counters["drawn_rows"] = double(drawnRows(view.target));
        // Views alive at the end: those near the window, whatever the reply's length.
        state.counters["block_views"] = double(blockViews);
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
    streamIntoViews(state, mathReply(20 * 1024), StreamOptions{.alongside = true});
}
BENCHMARK(BM_StreamMathIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamTablesIntoViews(benchmark::State &state)
{
    streamIntoViews(state, tableReply(30 * 1024));
}
BENCHMARK(BM_StreamTablesIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

// A mixed reply of range(0) KB at range(1) tokens a second.
void BM_StreamMixedIntoViews(benchmark::State &state)
{
    streamIntoViews(state, mixedReply(qsizetype(state.range(0)) * 1024),
                    StreamOptions{.tokensPerSecond = int(state.range(1)), .alongside = true});
}
BENCHMARK(BM_StreamMixedIntoViews)
    ->ArgNames({"KB", "tok_s"})
    ->Args({10, 2000})
    ->Args({100, 2000})
    ->Args({1024, 2000})
    ->Args({10, 200})
    ->Args({100, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The frames from the one that hands `document` to the view until one that
// nothing more asks for, `limit` at most: the UI thread's longest, which it
// was and where its time went (on the clock, not the thread's), and how many.
struct QuietFrames
{
    double longest = 0;
    int longestAt = 0;
    FrameParts longestParts;
    int frames = 0;
    double first = 0;
    // Views made over the frames, of every kind (a list's items, a table's cells too).
    int viewsMade = 0;

    void count(benchmark::State &state) const
    {
        state.counters["first_frame_ms"] = first;
        state.counters["views_made"] = viewsMade;
        state.counters["longest_frame_ms"] = longest;
        state.counters["longest_frame_at"] = longestAt;
        state.counters["longest_events_ms"] = longestParts.events;
        state.counters["longest_apply_ms"] = longestParts.apply;
        state.counters["longest_polish_ms"] = longestParts.polish;
        state.counters["longest_sync_ms"] = longestParts.sync;
        state.counters["longest_render_ms"] = longestParts.render;
        state.counters["frames"] = frames;
    }
};

QuietFrames framesUntilQuiet(DocumentWindow &view, const RenderableDocument &document, int limit)
{
    QuietFrames result;
    int requests = 1;
    const auto count = [&requests] { ++requests; };
    const QMetaObject::Connection rendering = QObject::connect(&view.control, &QQuickRenderControl::renderRequested, count);
    const QMetaObject::Connection changing = QObject::connect(&view.control, &QQuickRenderControl::sceneChanged, count);
    const int madeAtStart = BlockColumn::viewsMade();
    for (int frame = 0; frame < limit && requests > 0; ++frame) {
        requests = 0;
        const double before = threadMs();
        const int madeBefore = BlockColumn::viewsMade();
        const FrameParts parts = streamFrame(view, frame == 0 ? &document : nullptr);
        const double spent = threadMs() - before;
        // NEMBA_BENCH_FRAMES: the first frames and each over 8 ms, for matching with a profile.
        if (qEnvironmentVariableIsSet("NEMBA_BENCH_FRAMES") && (frame < 4 || spent > 8)) {
            std::fprintf(stderr, "frame %d: %.2f ms of CPU; apply %.2f, polish %.2f, sync %.2f, render %.2f ms; %d views made\n",
                         frame, spent, parts.apply, parts.polish, parts.sync, parts.render,
                         BlockColumn::viewsMade() - madeBefore);
        }
        if (frame == 0)
            result.first = spent;
        if (spent > result.longest) {
            result.longest = spent;
            result.longestAt = frame;
            result.longestParts = parts;
        }
        ++result.frames;
        std::this_thread::sleep_for(kFrame);
        QCoreApplication::processEvents();
    }
    QObject::disconnect(rendering);
    QObject::disconnect(changing);
    result.viewsMade = BlockColumn::viewsMade() - madeAtStart;
    return result;
}

// A whole reply of one huge block put on screen at once (a chat opened on it):
// the UI thread's longest frame until nothing more is asked for, and the
// memory it adds. range(0): 0, a code block of 5 MB; 1, 100,000 links;
// 2, a table of 2,000 columns.
void BM_HugeReplyStall(benchmark::State &state)
{
    QString text;
    if (state.range(0) == 0) {
        text = QStringLiteral("```cpp\n");
        for (int line = 0; text.size() < 5 * 1024 * 1024; ++line)
            text += QStringLiteral("int value_%1 = compute(%1, \"a line of code in a very long block\");\n").arg(line);
        text += QStringLiteral("```\n");
    } else if (state.range(0) == 1) {
        for (int link = 0; link < 100'000; ++link)
            text += QStringLiteral("[link %1](https://example.com/%1) ").arg(link);
    } else {
        for (int row = 0; row < 3; ++row) {
            text += QLatin1Char('|');
            for (int column = 0; column < 2000; ++column)
                text += row == 1 ? QStringLiteral("---|") : QStringLiteral(" c%1 |").arg(column);
            text += QLatin1Char('\n');
        }
    }
    const RenderableDocument document = MarkdownParserImpl().parseNow(text, MarkdownRenderConfig::defaultValue());
    warmUp();
    for (auto _ : state) {
        auto view = std::make_unique<DocumentWindow>();
        if (const QString error = view->open(); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const double pssBefore = pssMiB();
        const QuietFrames frames = framesUntilQuiet(*view, document, 600);
        frames.count(state);
        state.counters["pss_added_mib"] = pssMiB() - pssBefore;
    }
}
BENCHMARK(BM_HugeReplyStall)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// A heavy reply put on screen at once, as BM_HugeReplyStall: range(0) 0, a
// display formula of a 1,000-cell one-row matrix (4 KB); 1, of 5,000 cells
// (50 KB); 2, a 5 MB table of 30 columns whose cells hold quote markers and
// formatted links; 3, the 5,000-cell matrix inline, in a paragraph. Formulas are typeset beforehand (on the typesetter's
// thread in the app); the parse runs on a thread, as the app's does, and
// the memory it adds counts too.
void BM_HeavyReplyStall(benchmark::State &state)
{
    const bool formula = state.range(0) != 2;
    const QString text = state.range(0) == 3
        ? QStringLiteral("A matrix \\(") + bench::wideMatrix(5000) + QStringLiteral("\\) inside a paragraph.\n")
        : state.range(0) <= 1 ? QStringLiteral("A matrix:\n\n$$\n") + bench::wideMatrix(state.range(0) == 0 ? 1000 : 5000)
                + QStringLiteral("\n$$\n\nAfter it.\n")
                              : bench::formattedTable(5 * 1024 * 1024);
    warmUp();
    // The formula as the document holds it.
    for (const MarkdownRenderable &block : MarkdownParserImpl().parseNow(text, MarkdownRenderConfig::defaultValue()).renderables) {
        if (const auto *latex = block.as<MarkdownRenderable::Latex>())
            QCoro::waitFor(Typesetter::shared().typeset(latex->content, true));
    }
    if (state.range(0) == 3)
        QCoro::waitFor(Typesetter::shared().typeset(bench::wideMatrix(5000), false));
    for (auto _ : state) {
        releaseFreedHeapMemory();
        releaseSparePixels();
        auto view = std::make_unique<DocumentWindow>();
        view->config = MarkdownRenderConfig::defaultValue();
        if (const QString error = view->open(); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const double pssBefore = pssMiB();
        PssSampler sampler;
        // A large formula's drawing is read on a worker and painted once there.
        bool drawn = false;
        QObject receiver;
        QObject::connect(&FormulaDrawings::shared(), &FormulaDrawings::drawingRead, &receiver, [&] { drawn = true; });
        std::optional<RenderableDocument> document;
        std::thread parsing([&] { document = StreamingDocumentParser(view->config).parse(text); });
        parsing.join();
        const QuietFrames frames = framesUntilQuiet(*view, *document, 3600);
        frames.count(state);
        if (formula) {
            QElapsedTimer waited;
            waited.start();
            while (!drawn && waited.elapsed() < 10'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double before = threadMs();
            streamFrame(*view, nullptr);
            state.counters["drawn_frame_ms"] = threadMs() - before;
            state.counters["drawn_after_ms"] = double(waited.elapsed());
        }
        // A formula scrolled sideways along all of its width, a window's
        // width a frame: the longest frame, and the pixels held meanwhile.
        std::function<QQuickItem *(QQuickItem *)> formulaBlock = [&](QQuickItem *item) -> QQuickItem * {
            if (item->objectName().startsWith(QLatin1String("latex-")))
                return item;
            for (QQuickItem *child : item->childItems()) {
                if (QQuickItem *found = formulaBlock(child))
                    return found;
            }
            return nullptr;
        };
        if (QQuickItem *block = formulaBlock(view->root.get())) {
            double longest = 0;
            double pixels = 0;
            const double end = block->property("contentWidth").toDouble() - block->width();
            for (double x = 0; x < end; x += block->width()) {
                block->setProperty("contentX", x);
                const double before = threadMs();
                streamFrame(*view, nullptr);
                longest = std::max(longest, threadMs() - before);
                pixels = std::max(pixels, double(pixelBytesInUse()) / (1 << 20));
            }
            state.counters["scroll_longest_frame_ms"] = longest;
            state.counters["scroll_pixels_mib"] = pixels;
        }
        sampler.stop();
        state.counters["pss_added_mib"] = pssMiB() - pssBefore;
        state.counters["pss_largest_mib"] = std::max(sampler.largest(), pssMiB()) - pssBefore;
        state.counters["pixels_mib"] = double(pixelBytesInUse()) / (1 << 20);
    }
}
BENCHMARK(BM_HeavyReplyStall)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// Delimiters that never close, `[*_**~~` 3,000 times, streamed: each
// snapshot's repair and the paragraph it gives.
void BM_StreamOpenDelimitersIntoViews(benchmark::State &state)
{
    streamIntoViews(state, QStringLiteral("[*_**~~").repeated(3000), StreamOptions{.alongside = true});
}
BENCHMARK(BM_StreamOpenDelimitersIntoViews)->Iterations(1)->Unit(benchmark::kMillisecond);

// A chat reopened on a finished mixed reply of range(0) KB, its end in sight:
// the document parsed off the UI thread as the chat's cache does, then given
// to a new view in the window, which makes its views from the end first as a
// transcript following its newest reply does, frames until nothing more is
// asked for ("frames": how many that took; "blocks", the reply's). The
// memory the reply adds (its document and its views; the heap's free pages
// handed back first, as the app does once the switch has settled) and the
// UI thread's longest frame; "heap_*" the heap's blocks in use alone.
void BM_ReopenLongReply(benchmark::State &state)
{
    const QString text = mixedReply(qsizetype(state.range(0)) * 1024);
    warmUp();
    for (auto _ : state) {
        releaseFreedHeapMemory();
        releaseSparePixels();
        QThreadPool::globalInstance()->waitForDone();
        const double pssBefore = pssMiB();
        const double anonBefore = anonMiB();
        const double heapBefore = heapInUseMiB();
        auto view = std::make_unique<DocumentWindow>();
        view->config = MarkdownRenderConfig::defaultValue();
        view->fillsFromEnd = true;
        if (const QString error = view->open(); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        std::optional<RenderableDocument> document;
        std::thread parsing([&] { document = StreamingDocumentParser(view->config).parse(text); });
        parsing.join();
        releaseFreedHeapMemory();
        // What the parsed document holds alone.
        state.counters["anon_document_mib"] = anonMiB() - anonBefore;
        state.counters["heap_document_mib"] = heapInUseMiB() - heapBefore;
        // Until nothing asks for a frame, or a minute of frames.
        state.counters["blocks"] = double(document->renderables.size());
        const QuietFrames frames = framesUntilQuiet(*view, *document, 3600);
        document.reset();
        releaseFreedHeapMemory();
        releaseSparePixels();
        QThreadPool::globalInstance()->waitForDone();
        frames.count(state);
        state.counters["pss_added_mib"] = pssMiB() - pssBefore;
        state.counters["anon_added_mib"] = anonMiB() - anonBefore;
        state.counters["heap_added_mib"] = heapInUseMiB() - heapBefore;
        const auto *blocks = qobject_cast<const BlockColumn *>(findItem(view->root.get(), QStringLiteral("documentBlocks")));
        state.counters["block_views"] = blocks ? blocks->viewCount() : -1;
        view.reset();
    }
}
BENCHMARK(BM_ReopenLongReply)->ArgName("KB")->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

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
