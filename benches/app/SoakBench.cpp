// A long soak of the whole chat window (the window benches' scene: real
// registry, delegation center, coordinator, the HTTPS fake on its own thread):
// replies of mixed Markdown (prose, lists, code, a table, formulas) stream at
// 2,000 tokens a second for NEMBA_SOAK_SECONDS (600 by default); when a reply
// ends a new message is sent, and every 30 s the window switches to the next of
// five chats (once that sample's memory has been read and the reply in flight
// has ended).
// Every 10 s a line goes to stderr: the process's PSS, the heap in use (with
// the main thread's arena's part of it, and the worker threads' arenas'), the
// chat text and records the chats hold, the pixels of the pictures alive and
// of the freed ones kept for the next, and the figures so far; every 2 s a
// line gives the PSS and its anonymous part alone. Figures:
//   pss_mb_<s>s: PSS at each sample;
//   pss_growth_after_2min_mb: PSS at the end less PSS at 120 s;
//   pss_trend_after_2min_mb: the same growth read off the least-squares line
//     through every sample from 120 s on, which single samples' swings move less;
//   anon_trend_after_2min_mb, heap_trend_after_2min_mb: the same line through
//     the anonymous part of PSS (the process's own memory, which other
//     processes mapping the same libraries do not move) and through the heap
//     in use; main_heap_trend_after_2min_mb: through the main thread's
//     arena's part of the heap, where the chats' data and the window live;
//   file_trend_after_2min_mb: through PSS's file-backed part, the libraries'
//     pages, whose share moves as other processes map the same libraries;
//   chat_text_growth_after_2min_mb: the chat text (UTF-16) the five chats
//     hold at the end less at 120 s, the part of that growth the chats must keep;
//   chat_text_held_growth_after_2min_mb: the same for the room the text's
//     buffers take (their capacity, each buffer once);
//   chat_records_growth_after_2min_mb: the same for the chats' records around
//     the text (ids, the ties between messages and turns, the turns' items,
//     the lists holding them), by the allocator's usable size of each of their
//     allocations, each once;
//   pss_trend_minus_chat_data_after_2min_mb, anon_trend_minus_chat_data_after_2min_mb,
//   main_heap_trend_minus_chat_data_after_2min_mb: the PSS, anonymous and
//     main arena trends less the growth of the chats' text and records: what
//     grew beyond what the chats must keep;
//   pss_2s_trend_minus_chat_data_after_2min_mb, anon_2s_trend_minus_chat_data_after_2min_mb:
//     the same through the process's memory read every 2 s over the same span;
//   heap_trend_minus_chat_data_after_2min_mb: the heap in use by the
//     allocator's own count, less the room the chats' text and records take:
//     what grew beyond the chats' data without the free pages the allocator
//     keeps or hands back, which move PSS by megabytes;
//   binding_guard_pool_mb: the QML engine's pool of binding guards at the end,
//     whose pages Qt keeps for the engine's life (each line also tells the
//     guards alive and the most alive since the last line);
//   ui_stall_*: gaps in a 1 ms heartbeat on the UI thread, worst, 99th
//     percentile and how many over 16 ms and over 50 ms;
//   ui_busy_*: the UI thread's own CPU time within each of those gaps, which
//     a loaded machine's preemption does not lengthen: worst, how many over
//     16 ms and over 50 ms (NEMBA_BENCH_GAPS prints each gap over 50 ms, or
//     over the milliseconds it gives, each switch of chats and the send after it);
//   frame_*: each frame's UI-thread wall time, from its update request to the
//     swap (polish, sync, render): how many, worst, how many over 16 ms;
//   switch_shown_*: from a switch of chats until the new chat's transcript
//     shows its newest row (read every 10 ms), worst and mean;
//   transcript_rows_most_in_one_beat: the most rows the open chat's
//     transcript made between two beats (a screenful and its cache buffer
//     is a few dozen);
//   replies: replies streamed in full.
// NEMBA_SOAK_TOKENS sends that many tokens a chunk instead of ten, so the chats
// grow to an hour's length in minutes (to profile what grows with them).
// NEMBA_SOAK_EXIT_AT_END ends the process at the end of the soak without
// releasing anything, for a heap profile of what is held then.
// NEMBA_SOAK_TRIM hands the heap's freed pages back to the system before each
// sample, to tell memory in use from memory the allocator keeps;
// NEMBA_SOAK_COLLECT collects the QML engine's garbage before each sample.
// Each line also counts the QObjects made since the window opened and still
// alive, which objects left behind by replies or switches would make grow;
// NEMBA_SOAK_CLASSES adds a line of them by class, and one of each arena's
// heap in use.
// PSS and the heap are read off the UI thread, which counts only its own work;
// the chats' data is read on it, and the heartbeat starts again after that.
// With NEMBA_BENCH_GAPS each printed gap also tells where the UI thread's time
// off the CPU went: waiting for a CPU while runnable (the scheduler's run
// delay), and its voluntary and involuntary context switches. What neither
// covers, the thread was blocked or the hypervisor took the CPU (steal).
#include "ChatPaneModel.h"
#include "PixelMemory.h"
#include "WindowScene.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

using bench::nowNs;

// QObjects alive, counted through Qt's object hooks (what debuggers and
// profilers use): objects that pile up across replies or switches show here.
std::atomic<qint64> objectsAlive{0};

// Ten tokens leave together every 5 ms: 2,000 tokens a second.
constexpr int kTokensPerChunk = 10;
constexpr std::chrono::milliseconds kChunkSpacing{5};
constexpr int kChats = 5;
constexpr int kStoredMessages = 200;
// A sample every 10 s: the trend lines' samples, whose swings of a few
// megabytes (the heaps' free pages between trims, the script engines'
// collections) move a line through more of them less. Every third switches
// chats.
constexpr std::chrono::seconds kSample{10};
constexpr int kSamplesPerSwitch = 3;
// The process's memory alone is also read every 2 s, off the UI thread: what
// lies at one moment in pictures, parsed snapshots and freed heap pages
// swings by megabytes between replies, and a line through five times the
// points moves with it less again.
constexpr std::chrono::seconds kReading{2};
constexpr int kSettleSeconds = 120;

// The calling thread's scheduling counters, read on every heartbeat while gaps are printed.
class ThreadSchedule
{
public:
    struct Reading
    {
        qint64 waitNs = 0;
        long voluntary = 0;
        long involuntary = 0;
    };

    ThreadSchedule()
        : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
    }
    ~ThreadSchedule()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ThreadSchedule(const ThreadSchedule &) = delete;
    ThreadSchedule &operator=(const ThreadSchedule &) = delete;

    [[nodiscard]] Reading read() const
    {
        Reading reading;
        // "<on a CPU, ns> <waiting for one, ns> <time slices>"
        std::array<char, 96> text{};
        long long waiting = 0;
        if (m_fd >= 0 && ::pread(m_fd, text.data(), text.size() - 1, 0) > 0
            && std::sscanf(text.data(), "%*d %lld", &waiting) == 1)
            reading.waitNs = waiting;
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0) {
            reading.voluntary = usage.ru_nvcsw;
            reading.involuntary = usage.ru_nivcsw;
        }
        return reading;
    }

private:
    int m_fd = -1;
};

// The process's PSS and its anonymous and file-backed parts, in megabytes.
struct SoakMemory
{
    double pss = 0;
    double anonymous = 0;
    double file = 0;
};

SoakMemory soakMemory()
{
    SoakMemory memory;
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return memory;
    const auto megabytes = [](const QByteArray &line, qsizetype label) {
        return line.mid(label).trimmed().split(' ').value(0).toDouble() / 1024;
    };
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            memory.pss = megabytes(line, 4);
        else if (line.startsWith("Pss_Anon:"))
            memory.anonymous = megabytes(line, 9);
        else if (line.startsWith("Pss_File:"))
            memory.file = megabytes(line, 9);
    }
    return memory;
}

// The heap in use in each of the allocator's arenas, in megabytes: the first
// is the main thread's, the others are taken by the worker threads, so a
// growth can be told to be the UI thread's or the workers'.
std::vector<double> heapByArena()
{
    std::vector<double> arenas;
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (!stream)
        return arenas;
    malloc_info(0, stream);
    std::fclose(stream);
    // Each arena: <heap nr=...> ... <total type="fast" .. size="F"/> <total type="rest" .. size="R"/>
    // <system type="current" size="S"/> ... </heap>; in use is S - F - R (the top counts with the rest).
    const QByteArray info = QByteArray::fromRawData(text, qsizetype(size));
    const auto number = [&](qsizetype from, const char *label) {
        const qsizetype at = info.indexOf(label, from);
        if (at < 0)
            return 0.0;
        const qsizetype start = info.indexOf("size=\"", at) + 6;
        return info.mid(start, info.indexOf('"', start) - start).toDouble();
    };
    for (qsizetype heap = info.indexOf("<heap nr="); heap >= 0; heap = info.indexOf("<heap nr=", heap + 1)) {
        const double used = number(heap, "<system type=\"current\"") - number(heap, "<total type=\"fast\"")
            - number(heap, "<total type=\"rest\"");
        arenas.push_back(used / (1024.0 * 1024.0));
    }
    std::free(text);
    return arenas;
}

// The QML engine's binding guards alive (one per property a binding last
// read) and the pages of the engine's pool they come from, 1,024 guards a page
// that Qt gives back only with the engine: the pool holds the peak of guards
// ever alive at once. Read from the pool itself, whose place and layout are
// known for Qt 6.4.2 on 64 bits as Debian 12 builds it; elsewhere, or when its
// check word differs, unknown (-1).
constexpr qint64 kGuardPoolPageBytes = 57360;

struct GuardPool
{
    int alive = -1;
    int pages = -1;
};

GuardPool guardPool(QQmlEngine &engine)
{
    GuardPool pool;
    if (sizeof(void *) != 8 || qstrcmp(qVersion(), "6.4.2") != 0)
        return pool;
    // QObject's d pointer, the engine's private part, its guard pool's own.
    const auto *enginePrivate = *reinterpret_cast<const char *const *>(reinterpret_cast<const char *>(&engine) + 8);
    const auto *own = *reinterpret_cast<const char *const *>(enginePrivate + 0x98);
    constexpr quint32 kCheck = 0x33218ADF;
    if (!own || *reinterpret_cast<const quint32 *>(own + 8) != kCheck)
        return pool;
    pool.alive = *reinterpret_cast<const int *>(own + 4);
    pool.pages = 0;
    for (const char *page = *reinterpret_cast<const char *const *>(own + 16); page;
         page = *reinterpret_cast<const char *const *>(page))
        ++pool.pages;
    return pool;
}

} // namespace
} // namespace nemba

extern quintptr Q_CORE_EXPORT qtHookData[];

namespace nemba {
namespace {

// With NEMBA_SOAK_CLASSES the objects alive are kept too, to tell at each
// sample which classes pile up (the hooks run on every thread).
std::mutex aliveMutex;
std::unordered_set<QObject *> *alive = nullptr;

void countObjects()
{
    // The hooks' slots: 3 adds an object, 4 removes one.
    if (qEnvironmentVariableIsSet("NEMBA_SOAK_CLASSES")) {
        alive = new std::unordered_set<QObject *>;
        qtHookData[3] = reinterpret_cast<quintptr>(+[](QObject *object) {
            ++objectsAlive;
            const std::lock_guard lock(aliveMutex);
            alive->insert(object);
        });
        qtHookData[4] = reinterpret_cast<quintptr>(+[](QObject *object) {
            --objectsAlive;
            const std::lock_guard lock(aliveMutex);
            alive->erase(object);
        });
        return;
    }
    qtHookData[3] = reinterpret_cast<quintptr>(+[](QObject *) { ++objectsAlive; });
    qtHookData[4] = reinterpret_cast<quintptr>(+[](QObject *) { --objectsAlive; });
}

// The classes of three or more objects alive, most first, and the same for
// the components by their file and their parent's class. Runs on the UI
// thread, the only one making components; reads nothing that makes objects
// (the hooks would wait for the lock held here).
QByteArray aliveClasses()
{
    if (alive == nullptr)
        return {};
    QHash<QByteArray, int> counts;
    {
        const std::lock_guard lock(aliveMutex);
        for (QObject *object : *alive) {
            ++counts[object->metaObject()->className()];
            if (auto *component = qobject_cast<QQmlComponent *>(object))
                ++counts["component:" + component->url().fileName().toUtf8() + ":"
                         + (object->parent() ? object->parent()->metaObject()->className() : "none")];
        }
    }
    QList<std::pair<int, QByteArray>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    QByteArray line = "classes";
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (sorted[i].first >= 3)
            line += ' ' + sorted[i].second + ' ' + QByteArray::number(sorted[i].first);
    return line;
}

int soakSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("NEMBA_SOAK_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 600;
}

// Reply n: a heading, prose with inline styles, a bulleted and a numbered
// list, a code block, a table and formulas, every reply's text its own.
QString markdownReply(int n)
{
    // NEMBA_SOAK_BLOCKS picks some of them (e.g. "prose,table"), to find which one a fault needs.
    static const QStringList blocks = qEnvironmentVariableIsSet("NEMBA_SOAK_BLOCKS")
        ? qEnvironmentVariable("NEMBA_SOAK_BLOCKS").split(u',')
        : QStringList{QStringLiteral("prose"), QStringLiteral("lists"), QStringLiteral("code"), QStringLiteral("table"),
                      QStringLiteral("math")};
    QString text = QStringLiteral("## Run %1: what the import found\n\n").arg(n);
    for (int p = 0; blocks.contains(QStringLiteral("prose")) && p < 3; ++p) {
        text += QStringLiteral("Pass %1 of run %2 read **%3 rows** from the *staging* table, skipped `%4` duplicates "
                               "and wrote the rest to [the archive](https://example.com/runs/%2/%1). Most of the time "
                               "went to sorting, which is expected for a table of this size, and the rest to the "
                               "network.\n\n")
                    .arg(p)
                    .arg(n)
                    .arg(1000 + n * 7 + p)
                    .arg(n % 13 + p);
    }
    if (blocks.contains(QStringLiteral("lists")))
        text += QStringLiteral("What changed since run %1:\n\n").arg(n - 1);
    for (int i = 0; blocks.contains(QStringLiteral("lists")) && i < 5; ++i)
        text += QStringLiteral("- item %1 of run %2 now keeps its **order** and its `id-%3`\n").arg(i).arg(n).arg(n * 5 + i);
    if (blocks.contains(QStringLiteral("lists")))
        text += QStringLiteral("\nNext steps:\n\n");
    for (int i = 1; blocks.contains(QStringLiteral("lists")) && i <= 4; ++i)
        text += QStringLiteral("%1. check batch %2 against the *ledger*\n").arg(i).arg(n * 4 + i);
    if (blocks.contains(QStringLiteral("code")))
        text += QStringLiteral("\nThe step that does the work:\n\n```python\n");
    for (int line = 0; blocks.contains(QStringLiteral("code")) && line < 16; ++line)
        text += QStringLiteral("def scale_%1_%2(values, factor=%3):\n    return [v * factor for v in values if v]\n")
                    .arg(n)
                    .arg(line)
                    .arg(line + 2);
    if (blocks.contains(QStringLiteral("code")))
        text += QStringLiteral("```\n");
    if (blocks.contains(QStringLiteral("table")))
        text += QStringLiteral("\nThe timings:\n\n| Stage | Rows | Time | State |\n|---|---|---|---|\n");
    for (int row = 0; blocks.contains(QStringLiteral("table")) && row < 10; ++row)
        text += QStringLiteral("| stage-%1 | %2 | %3 ms | **done** |\n").arg(row).arg(n * 100 + row * 17).arg(row * 3 + n % 50);
    if (blocks.contains(QStringLiteral("math")))
        text += QStringLiteral("\nThe sum \\(\\sum_{k=1}^{%1} k^2\\) checks the row count:\n\n"
                           "$$\n\\frac{%1 (%1 + 1) (2 \\cdot %1 + 1)}{6} = \\sum_{k=1}^{%1} k^2\n$$\n")
                    .arg(n + 2);
    text += QStringLiteral("\nThat closes run %1.\n").arg(n);
    return text;
}

// A reply cut into tokens (a word and the space after it) and chunks of kTokensPerChunk tokens.
QStringList markdownChunks(int n)
{
    static const int perChunk = std::max(kTokensPerChunk, qEnvironmentVariableIntValue("NEMBA_SOAK_TOKENS"));
    const QString text = markdownReply(n);
    QStringList chunks;
    QString chunk;
    int tokens = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        while (end < text.size() && text.at(end).isSpace())
            ++end;
        chunk += QStringView(text).sliced(start, end - start);
        start = end;
        if (++tokens == perChunk) {
            chunks.append(std::exchange(chunk, {}));
            tokens = 0;
        }
    }
    if (!chunk.isEmpty())
        chunks.append(chunk);
    return chunks;
}

// The shown transcript list (a replaced pane waits hidden until it goes), when
// it has rows and rests at its end.
bool shownTranscript(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == u"transcriptList")
        return item->property("count").toInt() > 0 && item->property("atYEnd").toBool();
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem *child) { return shownTranscript(child); });
}

QString chatID(int i)
{
    return QStringLiteral("soak-%1").arg(i);
}

// Counts the rows the open chat's transcript makes: its list's content gaining
// a child. A pass that makes far more than a screenful and its cache buffer
// hold (rows placed before they are laid out) shows as a jump here.
class RowsMade : public QObject
{
public:
    void watch(QQuickItem *list)
    {
        QQuickItem *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        if (content == m_content)
            return;
        if (m_content)
            disconnect(m_content, nullptr, this, nullptr);
        m_content = content;
        m_children = content ? int(content->childItems().size()) : 0;
        if (content) {
            connect(content, &QQuickItem::childrenChanged, this, [this] {
                const int children = int(m_content->childItems().size());
                made += std::max(0, children - m_children);
                m_children = children;
            });
        }
    }

    qint64 made = 0;

private:
    QPointer<QQuickItem> m_content;
    int m_children = 0;
};

// Times each frame on the UI thread: from the window's update request to its swap.
class FrameTimer : public QObject
{
public:
    explicit FrameTimer(QQuickWindow *window)
    {
        window->installEventFilter(this);
        QObject::connect(window, &QQuickWindow::frameSwapped, this, [this] { swapped(); }, Qt::DirectConnection);
    }

    int frames = 0;
    int over16 = 0;
    double worstMs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && m_started == 0)
            m_started = nowNs();
        return QObject::eventFilter(watched, event);
    }

private:
    void swapped()
    {
        if (m_started == 0)
            return;
        const double ms = double(nowNs() - m_started) / 1e6;
        m_started = 0;
        ++frames;
        over16 += ms > 16 ? 1 : 0;
        worstMs = std::max(worstMs, ms);
    }

    qint64 m_started = 0;
};

// Gaps in a 1 ms heartbeat, kept as a histogram of whole milliseconds so a
// long run holds no growing list.
struct Stalls
{
    std::array<qint64, 1001> counts{}; // the last bucket: 1,000 ms and over
    qint64 total = 0;
    double worstMs = 0;
    qint64 over16 = 0;
    qint64 over50 = 0;

    void add(double ms)
    {
        ++counts[size_t(std::min(1000.0, ms))];
        ++total;
        worstMs = std::max(worstMs, ms);
        over16 += ms > 16 ? 1 : 0;
        over50 += ms > 50 ? 1 : 0;
    }

    [[nodiscard]] double percentile(double p) const
    {
        const auto wanted = qint64(p * double(total));
        qint64 seen = 0;
        for (size_t ms = 0; ms < counts.size(); ++ms) {
            seen += counts[ms];
            if (seen > wanted)
                return double(ms + 1);
        }
        return worstMs;
    }
};

// Ends the process when the UI thread stops answering for 10 s or PSS passes
// 2 GB: a runaway must not take the shared machine's memory with it.
class Watchdog
{
public:
    Watchdog()
        : m_thread([this] { watch(); })
    {
    }

    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

    void beat(qint64 now) { m_lastBeat = now; }

private:
    void watch()
    {
        while (!m_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double silent = double(nowNs() - m_lastBeat.load()) / 1e9;
            const double pss = bench::pssMegabytes();
            if (silent > 10 || pss > 2048) {
                std::fprintf(stderr, "soak stopped: the UI thread silent for %.1f s, PSS %.0f MB\n", silent, pss);
                std::_Exit(3);
            }
        }
    }

    std::atomic<qint64> m_lastBeat{nowNs()};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// What the chats hold, walked over their messages and their threads' turns:
// the text (UTF-16 characters, and the room its buffers take: their capacity)
// and the records around it (ids, origins, the maps and lists tying messages
// to turns, the turns' items, the lists themselves), as the allocator's own
// usable size of each allocation. Each buffer counts once, however many
// records or copies share it, and a text's buffer counts as text only.
// Dates in UTC live inside their records; a message list's chunk headers and
// chunk table (a few words for every 64 messages) are not reachable from here.
class ChatData
{
public:
    qint64 characters = 0;
    qint64 textHeld = 0; // bytes
    qint64 records = 0;  // bytes
    qint64 centersOwn = 0; // bytes of the delegation center's threads not shared with the chats'

    void addMessages(const MessageList &messages)
    {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            // Each chunk's elements are one allocation, starting at its first.
            if (i % MessageList::kChunkSize == 0)
                record(&messages.at(i));
            const ChatMessage &message = messages.at(i);
            text(message.content);
            string(message.id);
            string(message.origin.name());
            strings(message.delegationIDs);
            map(message.delegationTurnIDs);
            files(message.attachments);
        }
    }

    void addThreads(const QList<DelegationThread> &threads)
    {
        list(threads);
        for (const DelegationThread &thread : threads) {
            string(thread.id);
            string(thread.backendName);
            string(thread.chatID);
            optional(thread.sessionID);
            optional(thread.lastResponseID);
            list(thread.pending.entries);
            for (const PendingQueue::Entry &entry : thread.pending.entries) {
                string(entry.id);
                text(entry.request.text);
                files(entry.request.attachments);
                optional(entry.instructions);
            }
            // The bot's history as last fetched: its lists only (the soak's bot keeps none).
            list(thread.cachedConversation);
            list(thread.turns);
            for (const DelegationTurn &turn : thread.turns) {
                string(turn.id);
                text(turn.request);
                if (const std::optional<QString> failure = turn.status.failureText())
                    string(*failure);
                optional(turn.serverBoundaryID);
                optional(turn.serverUserMessageID);
                files(turn.media);
                files(turn.attachments);
                list(turn.items);
                for (const DelegationTurnItem &item : turn.items) {
                    if (const DelegationText *piece = item.text()) {
                        string(piece->id);
                        text(piece->content);
                    } else if (const BackendToolEvent *tool = item.toolEvent()) {
                        for (const QString *field : {&tool->id, &tool->name, &tool->preview, &tool->details, &tool->output})
                            string(*field);
                        list(tool->subagents);
                        for (const BackendSubagent &agent : tool->subagents) {
                            for (const QString *field : {&agent.id, &agent.title, &agent.agent, &agent.detail})
                                string(*field);
                        }
                    } else if (const BackendInteraction *interaction = item.interactionRequest()) {
                        string(interaction->id);
                        optional(interaction->sourceTurnID);
                    }
                }
            }
        }
    }

    [[nodiscard]] static double megabytes(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

private:
    // An allocation of the chats' records, once.
    void record(const void *allocation)
    {
        if (allocation && !m_seen.contains(allocation)) {
            m_seen.insert(allocation);
            records += qint64(malloc_usable_size(const_cast<void *>(allocation)));
        }
    }

    void text(const QString &value)
    {
        characters += value.size();
        const void *buffer = allocationOf(value);
        if (buffer && !m_seen.contains(buffer)) {
            m_seen.insert(buffer);
            textHeld += value.capacity() * qsizetype(sizeof(QChar));
        }
    }

    void string(const QString &value) { record(allocationOf(value)); }

    void optional(const std::optional<QString> &value)
    {
        if (value)
            string(*value);
    }

    template <typename T>
    void list(const QList<T> &values)
    {
        record(allocationOf(values));
    }

    void strings(const QStringList &values)
    {
        list(values);
        for (const QString &value : values)
            string(value);
    }

    void files(const QList<FileReference> &references)
    {
        list(references);
        for (const FileReference &reference : references) {
            string(reference.id);
            string(reference.mimeType);
            optional(reference.name);
        }
    }

    // Qt's strings, lists and maps begin with the pointer to their shared
    // allocation (null for none or static data).
    template <typename Container>
    static const void *allocationOf(const Container &container)
    {
        return *reinterpret_cast<const void *const *>(&container);
    }

    // Each of a QMap's std::map nodes is an allocation whose value follows the tree's links.
    void map(const QMap<QString, QString> &values)
    {
        const void *shared = allocationOf(values);
        if (!shared || m_seen.contains(shared))
            return;
        record(shared);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            record(reinterpret_cast<const char *>(&it.key()) - sizeof(std::_Rb_tree_node_base));
            string(it.key());
            string(it.value());
        }
    }

    QSet<const void *> m_seen;
};

void BM_Soak(benchmark::State &state)
{
    const int seconds = soakSeconds();
    for (auto _ : state) {
        QList<bench::StoredChat> stored;
        for (int i = 0; i < kChats; ++i)
            stored.append({chatID(i), QStringLiteral("Soak %1").arg(i), kStoredMessages});
        bench::WindowScene scene(stored, markdownChunks, kChunkSpacing);
        // NEMBA_SOAK_NO_WINDOW runs the engines alone, to tell their memory from the window's.
        const bool withWindow = !qEnvironmentVariableIsSet("NEMBA_SOAK_NO_WINDOW");
        // NEMBA_SOAK_CLOSED_CARDS leaves each reply's activity card closed.
        const bool openCards = !qEnvironmentVariableIsSet("NEMBA_SOAK_CLOSED_CARDS");
        if (withWindow && !scene.open()) {
            state.SkipWithError("The window did not load");
            return;
        }
        const bool loaded = bench::WindowScene::runUntil(
            [&] { return scene.coordinator->conversations().messages(chatID(kChats - 1)).size() == kStoredMessages; },
            std::chrono::seconds(60));
        int open = 0;
        scene.coordinator->openBotChat(chatID(open));
        if (!loaded
            || (withWindow
                && !bench::WindowScene::runUntil([&] { return scene.showsNewest(); }, std::chrono::seconds(20)))) {
            state.SkipWithError("The chat did not open");
            return;
        }
        // As the app does once its window is on screen.
        keepSmallPagesFromNow();

        const auto chatData = [&] {
            ChatData data;
            for (int i = 0; i < kChats; ++i) {
                data.addMessages(scene.coordinator->conversations().messages(chatID(i)));
                data.addThreads(scene.coordinator->conversations().threadsByChat(chatID(i)));
            }
            // What the delegation center holds apart from them: its threads
            // should share the published ones' lists once a turn has ended.
            const ChatData chats = data;
            data.addThreads(scene.center->threads());
            data.centersOwn = data.records + data.textHeld - chats.records - chats.textHeld;
            data.characters = chats.characters;
            data.textHeld = chats.textHeld;
            data.records = chats.records;
            return data;
        };

        countObjects();
        QQuickWindow spare; // times nothing: no frames without the window
        FrameTimer frames(withWindow ? scene.window.get() : &spare);
        Watchdog watchdog;
        Stalls stalls;
        Stalls busy; // the UI thread's own CPU time within each gap, which preemption does not lengthen
        // NEMBA_BENCH_GAPS=<ms> sets the threshold (50 when it gives none).
        const bool printGaps = qEnvironmentVariableIsSet("NEMBA_BENCH_GAPS");
        const int givenThreshold = qEnvironmentVariableIntValue("NEMBA_BENCH_GAPS");
        const int gapThreshold = givenThreshold > 0 ? givenThreshold : 50;
        qint64 lastBeat = nowNs();
        qint64 lastCpu = bench::threadCpuNs();
        const ThreadSchedule schedule;
        ThreadSchedule::Reading lastSchedule;
        qint64 began = 0;
        int replies = 0;
        // The binding guards alive at most since the last sample, and since the last switch.
        int guardsPeak = 0;
        int guardsPeakSinceSwitch = 0;
        int lastGuardPages = -1;
        // The open chat's transcript rows made, and the most in one beat (since the last sample, and in all).
        RowsMade rowsMade;
        qint64 lastRowsMade = 0;
        qint64 rowsPeak = 0;
        qint64 rowsWorst = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
            const qint64 cpu = bench::threadCpuNs();
            const double gap = double(now - lastBeat) / 1e6;
            const double work = double(cpu - lastCpu) / 1e6;
            stalls.add(gap);
            busy.add(work);
            watchdog.beat(now);
            const qint64 rows = rowsMade.made - std::exchange(lastRowsMade, rowsMade.made);
            rowsPeak = std::max(rowsPeak, rows);
            rowsWorst = std::max(rowsWorst, rows);
            if (withWindow) {
                const int guards = guardPool(scene.engine).alive;
                guardsPeak = std::max(guardsPeak, guards);
                guardsPeakSinceSwitch = std::max(guardsPeakSinceSwitch, guards);
            }
            // For matching gaps with a profile (perf record -k mono).
            if (printGaps) {
                const ThreadSchedule::Reading reading = schedule.read();
                if (gap > gapThreshold)
                    std::fprintf(stderr,
                                 "gap %.6f %.6f (%.1f s in, reply %d) busy %.1f ms, waiting for a CPU %.1f ms, "
                                 "switches %ld voluntary %ld involuntary, rows made %lld\n",
                                 double(lastBeat) / 1e9, double(now) / 1e9, double(now - began) / 1e9, replies, work,
                                 double(reading.waitNs - lastSchedule.waitNs) / 1e6,
                                 reading.voluntary - lastSchedule.voluntary,
                                 reading.involuntary - lastSchedule.involuntary, static_cast<long long>(rows));
                lastSchedule = reading;
            }
            lastBeat = now;
            lastCpu = cpu;
        });

        // One message in flight at a time: sent in the open chat when the last reply ended.
        QString waitingChat;
        int expectedReplies = 0;
        bool opened = false;
        bool stuck = false;
        bool switchDue = false;
        qint64 sentAt = 0;
        // From each switch until the new chat's transcript shows its newest row.
        qint64 switchedAt = 0;
        double switchShownWorstMs = 0;
        double switchShownTotalMs = 0;
        int switchesShown = 0;
        const auto sendNext = [&] {
            waitingChat = chatID(open);
            expectedReplies = scene.peer.repliesSent() + 1;
            opened = false;
            sentAt = nowNs();
            scene.coordinator->setDraftText(QStringLiteral("Tell me about run %1").arg(replies));
            // Sent as the composer sends, which also brings the transcript back to the newest message.
            QQuickItem *view = withWindow ? bench::findItem(scene.window->contentItem(), QStringLiteral("chatView")) : nullptr;
            if (auto *pane = view ? view->property("pane").value<ChatPaneModel *>() : nullptr)
                pane->send();
            else
                scene.coordinator->send({});
        };
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (switchedAt != 0 && shownTranscript(scene.window->contentItem())) {
                const double ms = double(nowNs() - switchedAt) / 1e6;
                switchedAt = 0;
                rowsMade.watch(scene.transcriptList());
                switchShownWorstMs = std::max(switchShownWorstMs, ms);
                switchShownTotalMs += ms;
                ++switchesShown;
                if (printGaps)
                    std::fprintf(stderr, "switch shown after %.1f ms, binding guards %d (at most %d since the switch)\n", ms,
                                 guardPool(scene.engine).alive, guardsPeakSinceSwitch);
            }
            if (withWindow && openCards && waitingChat == chatID(open) && !opened)
                opened = scene.openActivity();
            const MessageList messages = scene.coordinator->conversations().messages(waitingChat);
            const bool ended = scene.peer.repliesSent() >= expectedReplies && !messages.isEmpty()
                && messages.constLast().origin.kind() != MessageOrigin::Kind::user && !messages.constLast().isStreaming;
            if (ended) {
                ++replies;
                // The window moves to the next chat between replies, never mid-reply.
                const bool switching = switchDue;
                if (switchDue) {
                    switchDue = false;
                    open = (open + 1) % kChats;
                    const int guardsBefore = withWindow ? guardPool(scene.engine).alive : -1;
                    const qint64 before = nowNs();
                    scene.coordinator->openBotChat(chatID(open));
                    if (withWindow)
                        switchedAt = before;
                    if (printGaps)
                        std::fprintf(stderr, "switch to %s at %.1f s, %lld messages, %.1f ms, binding guards %d before, %d after\n",
                                     qPrintable(chatID(open)), double(before - began) / 1e9,
                                     static_cast<long long>(scene.coordinator->conversations().messages(chatID(open)).size()),
                                     double(nowNs() - before) / 1e6, guardsBefore,
                                     withWindow ? guardPool(scene.engine).alive : -1);
                    guardsPeakSinceSwitch = 0;
                }
                const qint64 sending = nowNs();
                sendNext();
                // The send that follows a switch runs within the same event.
                if (printGaps && switching)
                    std::fprintf(stderr, "then sent in %.1f ms\n", double(nowNs() - sending) / 1e6);
            } else if (nowNs() - sentAt > qint64(60) * 1000000000) {
                stuck = true;
            }
        });

        struct Sample
        {
            int second = 0;
            double pss = 0;
            double anon = 0;
            double heap = 0;
            double mainHeap = 0; // the main thread's arena's part of it
            double text = 0;
            double textHeld = 0;
            double records = 0;
            double centersOwn = 0;
            double file = 0; // PSS's file-backed part
        };
        std::vector<Sample> samples;
        samples.reserve(size_t(seconds / kSample.count() + 2));
        began = nowNs();
        // Every kReading: (second, PSS, anonymous) on a thread of its own.
        std::vector<std::array<double, 3>> readings;
        readings.reserve(size_t(seconds / kReading.count() + 2));
        std::mutex readingsLock;
        std::condition_variable readingsStop;
        bool readingsStopped = false;
        std::thread reader([&] {
            std::unique_lock locked(readingsLock);
            for (auto next = std::chrono::steady_clock::now(); !readingsStopped;) {
                locked.unlock();
                const SoakMemory memory = soakMemory();
                locked.lock();
                readings.push_back({double(nowNs() - began) / 1e9, memory.pss, memory.anonymous});
                std::fprintf(stderr, "reading %6.1f s  pss %.1f MB (anonymous %.1f MB)\n", readings.back()[0], memory.pss,
                             memory.anonymous);
                next += kReading;
                readingsStop.wait_until(locked, next, [&] { return readingsStopped; });
            }
        });
        // PSS and the heap are read on a thread of their own: reading a large
        // process's smaps and walking the arenas take milliseconds the UI
        // thread would otherwise count as its own stall.
        // Receives the readings' calls back; they go with it.
        QObject readingDone;
        std::thread reading;
        // The guards part of a sample's line; the peak starts again after it.
        const auto guardsLine = [&] {
            const GuardPool pool = withWindow ? guardPool(scene.engine) : GuardPool{};
            const QByteArray line = QStringLiteral("  binding guards %1 (at most %2 since the last sample) in %3 pool pages")
                                        .arg(pool.alive)
                                        .arg(std::max(guardsPeak, pool.alive))
                                        .arg(pool.pages)
                                        .toUtf8()
                + QStringLiteral("  transcript rows made %1 (at most %2 in one beat since the last sample)")
                      .arg(rowsMade.made)
                      .arg(rowsPeak)
                      .toUtf8();
            guardsPeak = 0;
            rowsPeak = 0;
            lastGuardPages = pool.pages;
            return line;
        };
        // Every third sample switches chats after it.
        const auto sample = [&](bool thenSwitch) {
            const qint64 sampleStarted = nowNs();
            const qint64 sampleCpu = bench::threadCpuNs();
            if (reading.joinable())
                reading.join();
            // NEMBA_SOAK_COLLECT collects the QML engine's garbage first, to
            // tell script objects waiting for a collection from memory in use.
            if (withWindow && qEnvironmentVariableIsSet("NEMBA_SOAK_COLLECT")) {
                const qint64 before = nowNs();
                scene.engine.collectGarbage();
                std::fprintf(stderr, "collection took %.1f ms\n", double(nowNs() - before) / 1e6);
            }
            const int second = int((nowNs() - began + 500000000) / 1000000000);
            const qint64 walkStarted = nowNs();
            const ChatData data = chatData();
            const double walkMs = double(nowNs() - walkStarted) / 1e6;
            samples.push_back({second, 0, 0, 0, 0, ChatData::megabytes(data.characters * qint64(sizeof(QChar))),
                               ChatData::megabytes(data.textHeld), ChatData::megabytes(data.records),
                               ChatData::megabytes(data.centersOwn)});
            qint64 messages = 0;
            qint64 turns = 0;
            for (int i = 0; i < kChats; ++i) {
                messages += scene.coordinator->conversations().messages(chatID(i)).size();
                for (const DelegationThread &thread : scene.coordinator->conversations().threadsByChat(chatID(i)))
                    turns += thread.turns.size();
            }
            const QByteArray figures = QStringLiteral(
                "replies %1  stall worst %2 ms over 16 ms %3 over 50 ms %4  busy worst %5 ms over 50 ms %6  "
                "frames %7 over 16 ms %8 worst %9 ms  chat %10  messages %11  turns %12  objects %13  spare pixels %15 MB  pixels in use %16 MB  chat data read in %14 ms")
                .arg(replies)
                .arg(stalls.worstMs, 0, 'f', 1)
                .arg(stalls.over16)
                .arg(stalls.over50)
                .arg(busy.worstMs, 0, 'f', 1)
                .arg(busy.over50)
                .arg(frames.frames)
                .arg(frames.over16)
                .arg(frames.worstMs, 0, 'f', 1)
                .arg(open)
                .arg(messages)
                .arg(turns)
                .arg(objectsAlive.load())
                .arg(walkMs, 0, 'f', 1)
                .arg(double(sparePixelBytes()) / 1048576.0, 0, 'f', 1)
                .arg(double(pixelBytesInUse()) / 1048576.0, 0, 'f', 1)
                .toUtf8()
                + guardsLine();
            if (const QByteArray classes = aliveClasses(); !classes.isEmpty())
                std::fprintf(stderr, "%s\n", classes.constData());
            // Reading the chats' data takes milliseconds that grow with them: the
            // soak's own work, which the heartbeat's gaps do not count.
            lastBeat += nowNs() - sampleStarted;
            lastCpu += bench::threadCpuNs() - sampleCpu;
            // The window switches chats once the reading is done: walking the
            // arenas holds each one's lock, which the switch's allocations
            // would wait for, a cost of the soak's and not of the app's.
            reading = std::thread([&s = samples.back(), figures, thenSwitch, &readingDone, &switchDue] {
                const qint64 readingStarted = nowNs();
                if (qEnvironmentVariableIsSet("NEMBA_SOAK_TRIM")) {
                    const qint64 before = nowNs();
                    malloc_trim(0);
                    std::fprintf(stderr, "trim took %.1f ms\n", double(nowNs() - before) / 1e6);
                }
                const SoakMemory memory = soakMemory();
                s.pss = memory.pss;
                s.anon = memory.anonymous;
                s.file = memory.file;
                const struct mallinfo2 heap = mallinfo2();
                s.heap = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
                const std::vector<double> arenas = heapByArena();
                s.mainHeap = arenas.empty() ? 0.0 : arenas.front();
                const double workers = std::accumulate(arenas.begin() + std::min<size_t>(1, arenas.size()), arenas.end(), 0.0);
                std::fprintf(stderr, "soak %5d s  pss %7.1f MB (anonymous %.1f MB, files %.1f MB)  heap %7.1f MB (main thread's %.1f MB, "
                             "%zu more arenas %.1f MB; free in the arenas %.1f MB)  chat text %6.1f MB (held %.1f MB) records %.1f MB (the delegation center's own %.2f MB)  %s\n",
                             s.second, s.pss, s.anon, s.file, s.heap, arenas.empty() ? 0.0 : arenas.front(),
                             arenas.empty() ? size_t(0) : arenas.size() - 1, workers, double(heap.fordblks) / 1048576.0,
                             s.text, s.textHeld, s.records, s.centersOwn, figures.constData());
                if (alive != nullptr) {
                    std::fprintf(stderr, "arenas");
                    for (const double used : arenas)
                        std::fprintf(stderr, " %.2f", used);
                    std::fprintf(stderr, "\n");
                }
                std::fprintf(stderr, "memory read in %.1f ms\n", double(nowNs() - readingStarted) / 1e6);
                if (thenSwitch)
                    QMetaObject::invokeMethod(&readingDone, [&switchDue] { switchDue = true; }, Qt::QueuedConnection);
            });
        };
        QTimer everySample;
        everySample.setInterval(kSample);
        int samplesTaken = 0;
        QObject::connect(&everySample, &QTimer::timeout,
                         [&] { sample(++samplesTaken % kSamplesPerSwitch == 0); });

        // NEMBA_SOAK_SWITCH_SECONDS switches chats more often, to profile the switches.
        QTimer switchTimer;
        if (const int every = qEnvironmentVariableIntValue("NEMBA_SOAK_SWITCH_SECONDS"); every > 0) {
            switchTimer.setInterval(std::chrono::seconds(every));
            QObject::connect(&switchTimer, &QTimer::timeout, [&] { switchDue = true; });
            switchTimer.start();
        }

        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (stuck)
                loop.quit();
        });
        if (withWindow)
            rowsMade.watch(scene.transcriptList());
        sample(false);
        heartbeat.start();
        lastBeat = nowNs();
        lastCpu = bench::threadCpuNs();
        if (printGaps)
            lastSchedule = schedule.read();
        everySample.start();
        poll.start();
        sendNext();
        loop.exec();
        heartbeat.stop();
        everySample.stop();
        poll.stop();
        if (samples.back().second + 5 < seconds)
            sample(false);
        reading.join();
        {
            const std::lock_guard locked(readingsLock);
            readingsStopped = true;
        }
        readingsStop.notify_all();
        reader.join();
        // NEMBA_SOAK_EXIT_AT_END ends the process here, its memory still held, so
        // that a heap profiler's "leaked" is what was in use at the end.
        if (qEnvironmentVariableIsSet("NEMBA_SOAK_EXIT_AT_END")) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (stuck) {
            const MessageList messages = scene.coordinator->conversations().messages(waitingChat);
            std::fprintf(stderr, "stuck in %s: %lld messages, the last streaming %d, %lld characters; replies sent %d\n",
                         qPrintable(waitingChat), static_cast<long long>(messages.size()),
                         int(!messages.isEmpty() && messages.constLast().isStreaming),
                         static_cast<long long>(messages.isEmpty() ? 0 : messages.constLast().content.size()),
                         scene.peer.repliesSent());
            state.SkipWithError("A reply did not finish within a minute");
            return;
        }

        for (const Sample &s : samples)
            state.counters[QStringLiteral("pss_mb_%1s").arg(s.second, 5, 10, QLatin1Char('0')).toStdString()] = s.pss;
        const auto settled = std::find_if(samples.begin(), samples.end(),
                                          [](const Sample &s) { return s.second >= kSettleSeconds; });
        if (settled != samples.end()) {
            state.counters["pss_growth_after_2min_mb"] = samples.back().pss - settled->pss;
            state.counters["heap_growth_after_2min_mb"] = samples.back().heap - settled->heap;
            state.counters["chat_text_growth_after_2min_mb"] = samples.back().text - settled->text;
            state.counters["chat_text_held_growth_after_2min_mb"] = samples.back().textHeld - settled->textHeld;
            state.counters["chat_records_growth_after_2min_mb"] = samples.back().records - settled->records;
            // PSS swings by tens of MB as the script engines collect and the
            // arenas trim: the least-squares line through the samples tells
            // growth from where two single samples happened to fall.
            // The growth from the first point to the last on the least-squares
            // line through (second, figure) points.
            const auto lineGrowth = [](const std::vector<std::pair<double, double>> &points, double span) {
                if (points.size() < 2)
                    return 0.0;
                double meanT = 0;
                double meanF = 0;
                for (const auto &[t, f] : points) {
                    meanT += t / double(points.size());
                    meanF += f / double(points.size());
                }
                double covariance = 0;
                double variance = 0;
                for (const auto &[t, f] : points) {
                    covariance += (t - meanT) * (f - meanF);
                    variance += (t - meanT) * (t - meanT);
                }
                return variance > 0 ? covariance / variance * span : 0.0;
            };
            const double span = samples.back().second - settled->second;
            const auto trend = [&](double Sample::*figure) {
                std::vector<std::pair<double, double>> points;
                for (auto s = settled; s != samples.end(); ++s)
                    points.emplace_back(s->second, (*s).*figure);
                return lineGrowth(points, span);
            };
            if (samples.end() - settled > 1) {
                state.counters["pss_trend_after_2min_mb"] = trend(&Sample::pss);
                state.counters["anon_trend_after_2min_mb"] = trend(&Sample::anon);
                state.counters["file_trend_after_2min_mb"] = trend(&Sample::file);
                state.counters["heap_trend_after_2min_mb"] = trend(&Sample::heap);
                // What grew beyond the chats' own data: their text and their records.
                const double chatGrowth = samples.back().text - settled->text + samples.back().records - settled->records;
                state.counters["pss_trend_minus_chat_data_after_2min_mb"] = trend(&Sample::pss) - chatGrowth;
                state.counters["main_heap_trend_after_2min_mb"] = trend(&Sample::mainHeap);
                state.counters["main_heap_trend_minus_chat_data_after_2min_mb"] = trend(&Sample::mainHeap) - chatGrowth;
                state.counters["anon_trend_minus_chat_data_after_2min_mb"] = trend(&Sample::anon) - chatGrowth;
                // The allocator's own count of the heap in use, which the pages it
                // keeps free or hands back (PSS's swings) do not move, less the
                // room the chats' text and records take in it.
                const double chatHeld = samples.back().textHeld - settled->textHeld + samples.back().records - settled->records;
                state.counters["heap_trend_minus_chat_data_after_2min_mb"] = trend(&Sample::heap) - chatHeld;
                // The same lines through the readings every kReading, over the same span.
                const auto readingsTrend = [&](size_t figure) {
                    std::vector<std::pair<double, double>> points;
                    for (const auto &r : readings) {
                        if (r[0] >= settled->second - 1.0 && r[0] <= samples.back().second + 1.0)
                            points.emplace_back(r[0], r[figure]);
                    }
                    return lineGrowth(points, span);
                };
                state.counters["pss_2s_trend_minus_chat_data_after_2min_mb"] = readingsTrend(1) - chatGrowth;
                state.counters["anon_2s_trend_minus_chat_data_after_2min_mb"] = readingsTrend(2) - chatGrowth;
            }
        }
        state.counters["ui_stall_worst_ms"] = stalls.worstMs;
        state.counters["ui_stall_p99_ms"] = stalls.percentile(0.99);
        state.counters["ui_stalls_over_16ms"] = double(stalls.over16);
        state.counters["ui_stalls_over_50ms"] = double(stalls.over50);
        state.counters["ui_busy_worst_ms"] = busy.worstMs;
        state.counters["ui_busy_over_16ms"] = double(busy.over16);
        state.counters["ui_busy_over_50ms"] = double(busy.over50);
        state.counters["frames"] = frames.frames;
        state.counters["frame_worst_ms"] = frames.worstMs;
        state.counters["frames_over_16ms"] = frames.over16;
        state.counters["replies"] = replies;
        state.counters["transcript_rows_most_in_one_beat"] = double(rowsWorst);
        if (lastGuardPages >= 0)
            state.counters["binding_guard_pool_mb"] = ChatData::megabytes(qint64(lastGuardPages) * kGuardPoolPageBytes);
        if (switchesShown > 0) {
            state.counters["switch_shown_worst_ms"] = switchShownWorstMs;
            state.counters["switch_shown_mean_ms"] = switchShownTotalMs / switchesShown;
        }
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    // The heap as the app sets it up, before any other thread runs.
    nemba::keepFreedHeapMemory();
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
