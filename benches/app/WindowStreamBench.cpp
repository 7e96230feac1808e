// A reply streamed at 2,000 tokens a second into the whole chat window: the
// chat shell (sidebar and chat pane) over the real engines (registry,
// delegation center, coordinator and manager agents), one direct bot at an
// HTTPS Responses fake, a stored 10,000-message chat open. The fake runs on
// its own thread, so the tokens leave it on time whatever the window does;
// the window renders offscreen with the software scene graph on its own
// frame schedule. Figures:
//   ui_stall_*: gaps in a 1 ms heartbeat on the UI thread (how long it could
//     not answer), worst, 99th percentile and how many over 16 ms: in all,
//     at send (before the first token left), while streaming, and at the end
//     (after the last token left), with the worst at send and at the end;
//   ui_busy_*: the UI thread's own CPU time within each of those gaps, which
//     a loaded machine's preemption does not lengthen: worst (also at send
//     and at the end), and how many over 16 ms at send, while streaming and
//     at the end;
//   token_to_screen_*: from a token leaving the fake to the end of the first
//     frame synchronised with it in the transcript's rows (the reply's text,
//     which its bubble shows as it streams), median and 99th percentile;
//     the delegation center's 100 ms delta flush is part of it;
//   frames: frames drawn while streaming;
//   process_cpu_s: the processor time of the whole process (a renderer's
//     threads too) from the send until the reply has ended.
// BM_WindowHeavyReply puts heavy Markdown in one reply (see there).
// With NEMBA_BENCH_DISPLAY=1 the window is on an Xvfb display of its own,
// drawn by the scene graph the app would pick there.
#include "HeavyReplies.h"
#include "WindowScene.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

using bench::nowNs;
using bench::threadCpuNs;

constexpr int kMessages = 10000;
constexpr int kTokensPerSecond = 2000;
constexpr int kStreamSeconds = 3;
// Ten tokens leave together every 5 ms.
constexpr int kTokensPerChunk = 10;
constexpr std::chrono::milliseconds kChunkSpacing{5};
constexpr int kChunks = kTokensPerSecond * kStreamSeconds / kTokensPerChunk;
const QString kChat = QStringLiteral("big");

// Token i reads "t<i>", a paragraph break after every twelfth.
QString token(int i)
{
    return QStringLiteral("t%1").arg(i) + (i % 12 == 11 ? QStringLiteral("\n\n") : QStringLiteral(" "));
}

// The highest token number the text ends with; -1 for none.
int lastToken(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    qsizetype start = end;
    while (start > 0 && text.at(start - 1).isDigit())
        --start;
    if (start == end || start == 0 || text.at(start - 1) != u't')
        return -1;
    return QStringView(text).sliced(start, end - start).toInt();
}

// Every reply: kChunks chunks of kTokensPerChunk tokens.
QStringList replyChunks(int)
{
    QStringList chunks;
    for (int c = 0; c < kChunks; ++c) {
        QString delta;
        for (int t = 0; t < kTokensPerChunk; ++t)
            delta += token(c * kTokensPerChunk + t);
        chunks.append(delta);
    }
    return chunks;
}

// The big chat, and `storedChats` short chats stored beside it.
QList<bench::StoredChat> storedChats(int count)
{
    QList<bench::StoredChat> chats{{kChat, QStringLiteral("Import runs"), kMessages}};
    for (int i = 0; i < count; ++i)
        chats.append({QStringLiteral("stored-%1").arg(i), QStringLiteral("Stored %1").arg(i), 4});
    return chats;
}

using Window = bench::WindowScene;

// The UI thread's heartbeat, every millisecond while the event loop runs:
// each gap between two beats, when it ended, and the UI thread's own CPU
// time within it.
struct Heartbeat
{
    std::vector<double> gaps;
    std::vector<qint64> beats;
    std::vector<double> busy;
    qint64 lastBeat = 0;
    qint64 lastCpu = 0;
    QTimer timer;

    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = nowNs();
            const qint64 cpu = threadCpuNs();
            gaps.push_back(double(now - lastBeat) / 1e6);
            beats.push_back(now);
            busy.push_back(double(cpu - lastCpu) / 1e6);
            lastBeat = now;
            lastCpu = cpu;
        });
    }
    void start()
    {
        timer.start();
        lastBeat = nowNs();
        lastCpu = threadCpuNs();
    }
    void stop() { timer.stop(); }
    // The longest gap, and the most CPU in one, from beat `from` on.
    [[nodiscard]] std::pair<double, double> worstSince(size_t from) const
    {
        double gap = 0;
        double cpu = 0;
        for (size_t i = from; i < gaps.size(); ++i) {
            gap = std::max(gap, gaps[i]);
            cpu = std::max(cpu, busy[i]);
        }
        return {gap, cpu};
    }
};

void BM_WindowStream(benchmark::State &state)
{
    for (auto _ : state) {
        Window scene(storedChats(int(state.range(0))), replyChunks, kChunkSpacing);
        if (!scene.open()) {
            state.SkipWithError("The window did not load");
            return;
        }
        const bool loaded = Window::runUntil(
            [&] { return scene.coordinator->conversations().messages(kChat).size() == kMessages; },
            std::chrono::seconds(60));
        scene.coordinator->openBotChat(kChat);
        if (!loaded || !Window::runUntil([&] { return scene.showsNewest(); }, std::chrono::seconds(20))) {
            state.SkipWithError("The chat did not open");
            return;
        }
        // As the app does once its window is on screen.
        keepSmallPagesFromNow();
        Window::runUntil([] { return false; }, std::chrono::milliseconds(500));
        const ChatTranscriptModel *transcript = scene.transcript();
        if (!transcript) {
            state.SkipWithError("No transcript model");
            return;
        }

        // Frames: the newest token the chat's messages held when each frame
        // was synchronised, and when it was on screen.
        struct Frame
        {
            int token = -1;
            qint64 shownAt = 0;
        };
        std::vector<Frame> frames;
        int syncedToken = -1;
        const QMetaObject::Connection sync = QObject::connect(
            scene.window.get(), &QQuickWindow::beforeSynchronizing, scene.window.get(),
            [&] { syncedToken = lastToken(Window::shownReply(transcript)); }, Qt::DirectConnection);
        const QMetaObject::Connection swap = QObject::connect(
            scene.window.get(), &QQuickWindow::frameSwapped, scene.window.get(),
            [&] { frames.push_back(Frame{syncedToken, nowNs()}); }, Qt::DirectConnection);
        Heartbeat heartbeat;
        const std::vector<double> &gaps = heartbeat.gaps;
        const std::vector<qint64> &beats = heartbeat.beats;
        const std::vector<double> &busy = heartbeat.busy;

        scene.coordinator->setDraftText(QStringLiteral("Tell me everything"));
        heartbeat.start();
        const double cpuBefore = bench::processCpuSeconds();
        scene.coordinator->send({});
        const bool streamed = Window::runUntil(
            [&] {
                const ChatMessage reply = scene.reply();
                return !reply.isStreaming && lastToken(reply.content) == kChunks * kTokensPerChunk - 1;
            },
            std::chrono::seconds(kStreamSeconds * 10));
        Window::runUntil([] { return false; }, std::chrono::milliseconds(300));
        const double cpuSpent = bench::processCpuSeconds() - cpuBefore;
        heartbeat.stop();
        QObject::disconnect(sync);
        QObject::disconnect(swap);
        if (!streamed) {
            state.SkipWithError("The reply did not finish streaming");
            return;
        }

        const std::vector<qint64> sentAt = scene.peer.sentAt();
        std::vector<double> latencies;
        size_t frame = 0;
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            if (sentAt[size_t(chunk)] == 0)
                continue;
            const int lastOfChunk = chunk * kTokensPerChunk + kTokensPerChunk - 1;
            while (frame < frames.size() && frames[frame].token < lastOfChunk)
                ++frame;
            if (frame == frames.size())
                break;
            latencies.push_back(double(frames[frame].shownAt - sentAt[size_t(chunk)]) / 1e6);
        }
        // A gap belongs to the phase it started in.
        const qint64 firstSent = sentAt.front();
        const qint64 lastSent = sentAt.back();
        std::vector<double> atSend, whileStreaming, atEnd;
        std::vector<double> busyAtSend, busyStreaming, busyAtEnd;
        for (size_t i = 0; i < gaps.size(); ++i) {
            const double started = double(beats[i]) - gaps[i] * 1e6;
            const int phase = firstSent == 0 || started < double(firstSent) ? 0
                : lastSent == 0 || started <= double(lastSent)             ? 1
                                                                           : 2;
            (phase == 0 ? atSend : phase == 1 ? whileStreaming : atEnd).push_back(gaps[i]);
            (phase == 0 ? busyAtSend : phase == 1 ? busyStreaming : busyAtEnd).push_back(busy[i]);
        }
        // For matching gaps with a profile (perf record -k mono): each gap over
        // 8 ms as steady-clock seconds, its UI-thread CPU and its phase.
        if (qEnvironmentVariableIsSet("NEMBA_BENCH_GAPS")) {
            for (size_t i = 0; i < gaps.size(); ++i) {
                if (gaps[i] <= 8)
                    continue;
                const double started = double(beats[i]) - gaps[i] * 1e6;
                const char *phase = started < double(firstSent) ? "send" : started <= double(lastSent) ? "streaming" : "end";
                std::fprintf(stderr, "gap %.6f %.6f busy %.2f ms at %s\n", started / 1e9, double(beats[i]) / 1e9,
                             busy[i], phase);
            }
        }
        state.counters["ui_busy_worst_ms"] = bench::percentile(busy, 1.0);
        state.counters["ui_busy_over_16ms_at_send"] = bench::countOver(busyAtSend, 16);
        state.counters["ui_busy_over_16ms_streaming"] = bench::countOver(busyStreaming, 16);
        state.counters["ui_busy_over_16ms_at_end"] = bench::countOver(busyAtEnd, 16);
        state.counters["ui_busy_worst_at_end_ms"] = bench::percentile(busyAtEnd, 1.0);
        state.counters["ui_busy_worst_at_send_ms"] = bench::percentile(busyAtSend, 1.0);
        state.counters["ui_stalls_over_16ms_at_send"] = bench::countOver(atSend, 16);
        state.counters["ui_stalls_over_16ms_streaming"] = bench::countOver(whileStreaming, 16);
        state.counters["ui_stalls_over_16ms_at_end"] = bench::countOver(atEnd, 16);
        state.counters["ui_stall_worst_at_end_ms"] = bench::percentile(atEnd, 1.0);
        state.counters["ui_stall_worst_at_send_ms"] = bench::percentile(atSend, 1.0);
        state.counters["ui_stall_worst_ms"] = bench::percentile(gaps, 1.0);
        state.counters["ui_stall_p99_ms"] = bench::percentile(gaps, 0.99);
        state.counters["ui_stalls_over_16ms"] = bench::countOver(gaps, 16);
        state.counters["token_to_screen_median_ms"] = bench::percentile(latencies, 0.5);
        state.counters["token_to_screen_p99_ms"] = bench::percentile(latencies, 0.99);
        state.counters["chunks_shown"] = double(latencies.size());
        state.counters["frames"] = double(frames.size());
        state.counters["process_cpu_s"] = cpuSpent;
    }
}
// The argument: how many short chats are stored beside the big one.
BENCHMARK(BM_WindowStream)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Switching between two stored 10,000-message chats, ten times, each time
// until the transcript shows the newest message at its end and half a second
// more: per switch the UI thread's longest gap in a 1 ms heartbeat (a frame or
// other work it could not answer through) and its own CPU time in it, the
// median and worst over the switches, and how many switches had one over 16 ms
// (NEMBA_BENCH_GAPS prints each gap over 8 ms).
void BM_WindowSwitch(benchmark::State &state)
{
    const QString other = QStringLiteral("other");
    constexpr int kSwitches = 10;
    for (auto _ : state) {
        QList<bench::StoredChat> chats = storedChats(0);
        chats.append({other, QStringLiteral("Release notes"), kMessages});
        Window scene(chats, replyChunks, kChunkSpacing);
        if (!scene.open()) {
            state.SkipWithError("The window did not load");
            return;
        }
        const auto loaded = [&](const QString &id) {
            return scene.coordinator->conversations().messages(id).size() == kMessages;
        };
        if (!Window::runUntil([&] { return loaded(kChat) && loaded(other); }, std::chrono::seconds(60))) {
            state.SkipWithError("The chats did not load");
            return;
        }
        keepSmallPagesFromNow();
        const auto shows = [&](const QString &id) {
            const ChatTranscriptModel *transcript = scene.transcript();
            const QString newest = scene.coordinator->conversations().messages(id).constLast().id;
            return scene.coordinator->agent().chatID() == id && transcript && scene.showsNewest()
                && transcript->indexOfMessage(newest) >= 0;
        };
        scene.coordinator->openBotChat(other);
        if (!Window::runUntil([&] { return shows(other); }, std::chrono::seconds(20))) {
            state.SkipWithError("The chat did not open");
            return;
        }
        Window::runUntil([] { return false; }, std::chrono::milliseconds(500));

        Heartbeat heartbeat;
        std::vector<double> gaps;
        std::vector<double> busy;
        std::vector<double> shownMs;
        heartbeat.start();
        for (int i = 0; i < kSwitches; ++i) {
            const QString to = i % 2 == 0 ? kChat : other;
            Window::runUntil([] { return false; }, std::chrono::milliseconds(50));
            const size_t from = heartbeat.gaps.size();
            const qint64 clicked = nowNs();
            scene.coordinator->openBotChat(to);
            if (!Window::runUntil([&] { return shows(to); }, std::chrono::seconds(20))) {
                state.SkipWithError("A switch did not show its chat");
                return;
            }
            shownMs.push_back(double(nowNs() - clicked) / 1e6);
            Window::runUntil([] { return false; }, std::chrono::milliseconds(500));
            const auto [gap, cpu] = heartbeat.worstSince(from);
            // As the stream's: each gap over 8 ms, for matching with a profile.
            if (qEnvironmentVariableIsSet("NEMBA_BENCH_GAPS")) {
                for (size_t g = from; g < heartbeat.gaps.size(); ++g) {
                    if (heartbeat.gaps[g] <= 8)
                        continue;
                    const double started = double(heartbeat.beats[g]) - heartbeat.gaps[g] * 1e6;
                    std::fprintf(stderr, "gap %.6f %.6f busy %.2f ms at switch %d\n", started / 1e9,
                                 double(heartbeat.beats[g]) / 1e9, heartbeat.busy[g], i);
                }
            }
            gaps.push_back(gap);
            busy.push_back(cpu);
        }
        heartbeat.stop();
        state.counters["switch_gap_median_ms"] = bench::percentile(gaps, 0.5);
        state.counters["switch_gap_worst_ms"] = bench::percentile(gaps, 1.0);
        state.counters["switch_busy_median_ms"] = bench::percentile(busy, 0.5);
        state.counters["switch_busy_worst_ms"] = bench::percentile(busy, 1.0);
        state.counters["switches_over_16ms"] = bench::countOver(gaps, 16);
        state.counters["switches_busy_over_16ms"] = bench::countOver(busy, 16);
        state.counters["switch_shown_median_ms"] = bench::percentile(shownMs, 0.5);
    }
}
BENCHMARK(BM_WindowSwitch)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heavy Markdown in one reply, as a person's window meets it: range(0) 0, a
// display formula of a one-row matrix of 1,000 cells; 1, of 5,000 cells; 2,
// a 5 MB table of 30 columns whose cells hold quote markers and formatted
// links; 3, `[*_**~~` 3,000 times over, streamed at 2,000 tokens a second
// into the reply's open activity; 4, a list and a quote nested forty deep.
// The reply goes to a chat of a few messages; the others arrive in chunks
// of 16 KB every 5 ms. From the send until frames have stopped for half a
// second after the reply ended and its formula showed (quiet), or 20 s
// after that: the UI thread's longest gap in a 1 ms heartbeat and its own
// CPU time in the worst one, how many gaps passed 50 ms, and the memory
// (PSS) the reply added at its largest (sampled every 250 ms), by the
// reply's end and at the end.
QString heavyReply(int kind)
{
    const auto matrix = [](int cells) {
        return QStringLiteral("A matrix:\n\n$$\n") + bench::wideMatrix(cells) + QStringLiteral("\n$$\n\nAfter it.\n");
    };
    switch (kind) {
    case 0:
        return matrix(1000);
    case 1:
        return matrix(5000);
    case 2:
        return bench::formattedTable(5 * 1024 * 1024);
    case 3:
        return QStringLiteral("[*_**~~").repeated(3000);
    default: {
        QString text = QStringLiteral("A deep list:\n\n");
        for (int level = 0; level < 40; ++level)
            text += QString(2 * level, u' ') + QStringLiteral("- level %1 with a few words of text\n\n").arg(level);
        text += QString(80, u' ') + QStringLiteral("the innermost text, which reads across the reply\n\n");
        return text + QStringLiteral("> ").repeated(40) + QStringLiteral("a quote forty deep\n");
    }
    }
}

void BM_WindowHeavyReply(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QString reply = heavyReply(kind);
    // Streamed as tokens arrive (10 tokens of 4 bytes each 5 ms), or in large chunks.
    const qsizetype chunkSize = kind == 3 ? 40 : 16 * 1024;
    QStringList chunks;
    for (qsizetype at = 0; at < reply.size(); at += chunkSize)
        chunks.append(reply.mid(at, chunkSize));
    for (auto _ : state) {
        Window scene({{kChat, QStringLiteral("Heavy replies"), 4}}, [chunks](int) { return chunks; }, kChunkSpacing);
        if (!scene.open()) {
            state.SkipWithError("The window did not load");
            return;
        }
        scene.coordinator->openBotChat(kChat);
        if (!Window::runUntil([&] { return scene.showsNewest(); }, std::chrono::seconds(20))) {
            state.SkipWithError("The chat did not open");
            return;
        }
        keepSmallPagesFromNow();
        Window::runUntil([] { return false; }, std::chrono::milliseconds(500));
        const double pssBefore = bench::pssMegabytes();
        // Read on a thread of its own: reading the figure walks the process's
        // pages, over 100 ms of a large one's.
        std::atomic<double> pssLargest = pssBefore;
        std::atomic<double> pssLatest = pssBefore;
        std::atomic<bool> sampling = true;
        std::thread sampler([&] {
            while (sampling) {
                pssLatest = bench::pssMegabytes();
                pssLargest = std::max(pssLargest.load(), pssLatest.load());
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        // Swapped on the render thread, where there is one.
        std::atomic<qint64> lastFrame = nowNs();
        const QMetaObject::Connection swap = QObject::connect(
            scene.window.get(), &QQuickWindow::frameSwapped, scene.window.get(), [&] { lastFrame = nowNs(); },
            Qt::DirectConnection);
        const QString before = scene.reply().id;
        Heartbeat heartbeat;
        scene.coordinator->setDraftText(QStringLiteral("Show me"));
        heartbeat.start();
        const qint64 sent = nowNs();
        scene.coordinator->send({});
        // A loop that another's time limit quits early is run again, up to the limit.
        const auto waitUntil = [](const std::function<bool()> &done, std::chrono::milliseconds limit) {
            const qint64 end = nowNs() + qint64(limit.count()) * 1'000'000;
            while (!done() && nowNs() < end)
                Window::runUntil(done, std::chrono::milliseconds(std::max<qint64>(1, (end - nowNs()) / 1'000'000)));
            return done();
        };
        bool opened = kind != 3;
        const bool ended = waitUntil(
            [&] {
                if (!opened)
                    opened = scene.openActivity();
                const ChatMessage message = scene.reply();
                return message.id != before && message.origin.kind() != MessageOrigin::Kind::user
                    && !message.isStreaming && scene.peer.repliesSent() > 0;
            },
            std::chrono::seconds(120));
        const double pssAtEnd = pssLatest - pssBefore;
        const double largestAtEnd = pssLargest - pssBefore;
        // A formula is typeset on a thread of its own: it counts once shown.
        const auto formulaShown = [&] {
            const QQuickItem *formula = bench::findItem(scene.window->contentItem(), QStringLiteral("latexFormula"));
            return formula && formula->property("ready").toBool() && formula->width() > 0;
        };
        const bool shown = kind > 1 || (ended && waitUntil(formulaShown, std::chrono::seconds(60)));
        const double shownAt = double(nowNs() - sent) / 1e9;
        // Some replies keep the window drawing (a formula still typesetting):
        // 20 s after the end suffice.
        const bool quiet = ended && waitUntil([&] { return nowNs() - lastFrame > 500'000'000; }, std::chrono::seconds(20));
        const double seconds = double(nowNs() - sent) / 1e9;
        heartbeat.stop();
        QObject::disconnect(swap);
        sampling = false;
        sampler.join();
        if (!ended || !shown) {
            state.SkipWithError(ended ? "The formula did not show" : "The reply did not end");
            return;
        }
        state.counters["quiet"] = quiet ? 1 : 0;
        // NEMBA_BENCH_GAPS: each gap over 50 ms, from the send (and on the
        // steady clock, for matching with a profile), and the UI thread's CPU in it.
        if (qEnvironmentVariableIsSet("NEMBA_BENCH_GAPS")) {
            for (size_t i = 0; i < heartbeat.gaps.size(); ++i) {
                if (heartbeat.gaps[i] > 50)
                    std::fprintf(stderr, "gap of %.1f ms ending %.3f s after the send (%.6f), busy %.1f ms\n",
                                 heartbeat.gaps[i], double(heartbeat.beats[i] - sent) / 1e9,
                                 double(heartbeat.beats[i]) / 1e9, heartbeat.busy[i]);
            }
        }
        state.counters["ui_stall_worst_ms"] = bench::percentile(heartbeat.gaps, 1.0);
        state.counters["ui_busy_worst_ms"] = bench::percentile(heartbeat.busy, 1.0);
        state.counters["ui_stalls_over_50ms"] = bench::countOver(heartbeat.gaps, 50);
        state.counters["ui_busy_over_50ms"] = bench::countOver(heartbeat.busy, 50);
        state.counters["pss_largest_added_mb"] = pssLargest - pssBefore;
        state.counters["pss_added_mb"] = bench::pssMegabytes() - pssBefore;
        state.counters["pss_at_reply_end_mb"] = pssAtEnd;
        state.counters["pss_largest_by_reply_end_mb"] = largestAtEnd;
        state.counters["until_quiet_s"] = seconds;
        state.counters["shown_s"] = shownAt;
    }
}
BENCHMARK(BM_WindowHeavyReply)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
