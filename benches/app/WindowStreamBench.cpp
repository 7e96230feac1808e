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
//     or while it streams, its activity's text, the card opened as a reader
//     would), median and 99th percentile;
//     the delegation center's 100 ms delta flush is part of it;
//   frames: frames drawn while streaming.
#include "BenchChats.h"
#include "QuickBenchScene.h"

#include "FakeHttpServer.h"
#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"

#include "AbstractManagerAgent.h"
#include "ChatCoordinator.h"
#include "ChatSidebarModel.h"
#include "ChatTranscriptModel.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "RoutineDeliveryService.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "foundation/Clock.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

using test::FakeHttpChunk;
using test::FakeHttpResponse;
using test::FakeHttpServer;

constexpr int kMessages = 10000;
constexpr int kTokensPerSecond = 2000;
constexpr int kStreamSeconds = 3;
// Ten tokens leave together every 5 ms.
constexpr int kTokensPerChunk = 10;
constexpr std::chrono::milliseconds kChunkSpacing{5};
constexpr int kChunks = kTokensPerSecond * kStreamSeconds / kTokensPerChunk;
const QString kChat = QStringLiteral("big");
const BackendID kBot{QStringLiteral("lab-bot")};

// The calling thread's CPU time.
qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray sseEvent(const QJsonObject &body)
{
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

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

// The HTTPS peer on its own thread: a direct bot that streams every reply
// token by token on a fixed schedule, and notes when each chunk left.
class StreamingPeer : public QObject
{
public:
    StreamingPeer()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::BlockingQueuedConnection);
    }

    ~StreamingPeer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_driver.reset();
                m_server.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QString url() const { return m_url; }

    // When chunk i left, in steady-clock nanoseconds; 0 for chunks not sent.
    [[nodiscard]] std::vector<qint64> sentAt() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sentAt;
    }

private:
    void start()
    {
        m_server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https);
        m_url = m_server->url().toString();
        m_sentAt.assign(kChunks, 0);
        const QJsonObject session{{"id", "s-1"}, {"agent_id", "bench-agent"}, {"title", ""}};
        m_server->route("GET", "/v1/nemba/capabilities",
                        FakeHttpResponse::json(200, QJsonObject{{"object", "nemba:capabilities"},
                                                                {"agent_id", "bench-agent"},
                                                                {"models", QJsonArray{QJsonObject{{"id", "m-1"},
                                                                                                  {"name", "M"}}}},
                                                                {"features", QJsonObject{}},
                                                                {"limits", QJsonObject{}},
                                                                {"endpoints", QJsonObject{}}}));
        m_server->route("POST", "/v1/nemba/sessions", FakeHttpResponse::json(201, session));
        const QJsonObject none{{"object", "list"}, {"data", QJsonArray{}}, {"limit", 100}, {"offset", 0},
                               {"has_more", false}};
        m_server->route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, none));
        m_server->setHandler([none](const test::FakeHttpRequest &request) {
            if (request.method == "GET" && request.path().endsWith("/items"))
                return FakeHttpResponse::json(200, none);
            return FakeHttpResponse::empty(404);
        });
        m_server->route("POST", "/v1/responses", streamedReply());
        m_driver = std::make_unique<QTimer>();
        m_driver->setTimerType(Qt::PreciseTimer);
        m_driver->setInterval(1);
        QObject::connect(m_driver.get(), &QTimer::timeout, this, [this] { sendDue(); });
    }

    FakeHttpResponse streamedReply()
    {
        const QJsonObject response{{"id", "bench-response"}, {"status", "in_progress"}, {"model", "m-1"},
                                   {"output", QJsonArray{}}, {"metadata", QJsonObject{}}};
        int sequence = 0;
        QList<FakeHttpChunk> chunks;
        chunks.append({sseEvent({{"type", "response.created"}, {"sequence_number", sequence++}, {"response", response}})});
        QString reply;
        for (int c = 0; c < kChunks; ++c) {
            QString delta;
            for (int t = 0; t < kTokensPerChunk; ++t)
                delta += token(c * kTokensPerChunk + t);
            reply += delta;
            FakeHttpChunk chunk{sseEvent({{"type", "response.output_text.delta"},
                                       {"sequence_number", sequence++},
                                       {"delta", delta}})};
            // Held until the schedule releases it.
            chunk.hold = [this, c](std::function<void()> send) {
                m_next = c;
                m_send = std::move(send);
                if (c == 0) {
                    m_start = nowNs();
                    m_driver->start();
                }
            };
            chunks.append(std::move(chunk));
        }
        QJsonObject completed = response;
        completed.insert("status", "completed");
        completed.insert("output",
                         QJsonArray{QJsonObject{{"id", "bench-message"},
                                                {"type", "message"},
                                                {"status", "completed"},
                                                {"role", "assistant"},
                                                {"content", QJsonArray{QJsonObject{{"type", "output_text"},
                                                                                   {"text", reply}}}}}});
        chunks.append({sseEvent({{"type", "response.completed"}, {"sequence_number", sequence++}, {"response", completed}})});
        return FakeHttpResponse::eventStream(chunks);
    }

    void sendDue()
    {
        const qint64 now = nowNs();
        while (m_send && m_start + m_next * std::chrono::nanoseconds(kChunkSpacing).count() <= now) {
            const int sent = m_next;
            const std::function<void()> send = std::exchange(m_send, {});
            {
                QMutexLocker lock(&m_mutex);
                m_sentAt[size_t(sent)] = nowNs();
            }
            send(); // hands over the next chunk's release, synchronously
            if (sent + 1 == kChunks)
                m_driver->stop();
        }
    }

    QThread m_thread;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QTimer> m_driver;
    QString m_url;
    std::function<void()> m_send;
    int m_next = 0;
    qint64 m_start = 0;
    mutable QMutex m_mutex;
    std::vector<qint64> m_sentAt;
};

struct Window : bench::QuickBenchScene
{
    QTemporaryDir root;
    StreamingPeer peer;
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> delegationStore;
    std::unique_ptr<DelegationCenter> center;
    std::unique_ptr<DeletedOriginStore> deletedOrigins;
    NullRoutineDeliveryService routines;
    std::unique_ptr<ChatCoordinator> coordinator;
    std::unique_ptr<ChatSidebarModel> sidebar;

    // `storedChats` short chats are stored beside the big one.
    explicit Window(int storedChats)
    {
        const QString folder = root.filePath(QStringLiteral("Conversations"));
        QDir().mkpath(folder);
        bench::writeChat(folder, kChat, QStringLiteral("Import runs"), bench::chatMessages(kMessages, 0));
        for (int i = 0; i < storedChats; ++i)
            bench::writeChat(folder, QStringLiteral("stored-%1").arg(i), QStringLiteral("Stored %1").arg(i),
                             bench::chatMessages(4, 200000 + qint64(i) * 10));

        RegistryDependencies deps;
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.computerTransport = std::make_shared<test::TestComputerTransport>();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        deps.monitorsNetwork = false;
        deps.now = [] { return Clock::system().now(); };
        registry = std::make_unique<BackendRegistry>(deps, *defaults, [](const RegistryDependencies &) {
            return std::make_unique<test::TestConnectionSupervisor>();
        });
        registry->addDirectConfiguration(BackendConfiguration::direct(kBot, BackendKind::responses(),
                                                                      QStringLiteral("Lab bot"), QStringLiteral("ns"),
                                                                      QStringLiteral("Answers"), peer.url()),
                                         QStringLiteral("sk-bench"));
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m-1")), kBot,
                            StatusChangeReason::checkSucceeded);

        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        delegationStore = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        center = std::make_unique<DelegationCenter>(*registry, *delegationStore, DelegationCenter::Services{});
        deletedOrigins = std::make_unique<DeletedOriginStore>(*defaults);
        ChatCoordinator::Services services;
        services.makeAgent = liveManagerAgentFactory(*center);
        services.deletedOrigins = deletedOrigins.get();
        services.suggestTitle = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        services.sweepMedia = [](const QList<FileReference> &, const QStringList &) {};
        services.rebindSidebar = [](const QMap<BackendID, BackendID> &) {};
        coordinator = std::make_unique<ChatCoordinator>(*registry, *chats, *center, *delegationStore, routines, services);
        sidebar = std::make_unique<ChatSidebarModel>();
        sidebar->setDefaults(*defaults);
    }

    ~Window()
    {
        window.reset();
        sidebar.reset();
        coordinator.reset();
        center.reset();
        delegationStore->flush();
        chats->waitForWrites();
    }

    bool open()
    {
        return load("import QtQuick\nimport Nemba.ChatUi\n"
                    "Window { id: w; width: 960; height: 680; visible: true\n"
                    "property QtObject coordinatorObject\nproperty ChatSidebarModel sidebarObject\n"
                    "ChatShell { anchors.fill: parent; coordinator: w.coordinatorObject;"
                    " sidebarModel: w.sidebarObject } }",
                    {{QStringLiteral("coordinatorObject"), QVariant::fromValue(static_cast<QObject *>(coordinator.get()))},
                     {QStringLiteral("sidebarObject"), QVariant::fromValue(sidebar.get())}});
    }

    // Runs the event loop (the window drawing on its own) until `done` or the limit.
    static bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
    {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        poll.start();
        if (!done())
            loop.exec();
        return done();
    }

    [[nodiscard]] bool showsNewest() const
    {
        // The pane's items are in the visual tree, not among the window's children.
        QQuickItem *list = bench::findItem(window->contentItem(), QStringLiteral("transcriptList"));
        return list && list->property("count").toInt() > 0 && list->property("atYEnd").toBool();
    }

    // The newest reply's text in the transcript's rows: its bubble's text, or
    // while it streams, the text its activity shows.
    [[nodiscard]] QString shownReply(const ChatTranscriptModel *model) const
    {
        if (!model || model->rows().isEmpty())
            return {};
        const MessageRow &row = model->rows().constLast();
        if (!row.message.content.isEmpty() || !row.exchange)
            return row.message.content;
        for (auto item = row.exchange->items.crbegin(); item != row.exchange->items.crend(); ++item) {
            if (const DelegationText *text = item->text())
                return text->content;
        }
        return {};
    }

    // The streamed text sits in the reply's activity card, in a row that
    // shows one cut line until it is opened; both closed until a reader opens
    // them. Open, each update changes what is on screen. Whether the card and
    // the row are open.
    bool openActivity() const
    {
        QQuickItem *card = bench::findItem(window->contentItem(), QStringLiteral("turnActivity"));
        const QObject *model = card ? card->property("model").value<QObject *>() : nullptr;
        if (!model || !model->property("hasActivity").toBool())
            return false;
        if (!model->property("expanded").toBool()) {
            QMetaObject::invokeMethod(card, "toggle");
            return false;
        }
        QQuickItem *row = findReasoningRow(card);
        if (!row)
            return false;
        if (!row->property("expanded").toBool())
            QMetaObject::invokeMethod(row, "toggle");
        return true;
    }

    static QQuickItem *findReasoningRow(QQuickItem *item)
    {
        if (item->objectName().startsWith(QStringLiteral("reasoning-")))
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findReasoningRow(child))
                return found;
        }
        return nullptr;
    }

    [[nodiscard]] ChatMessage reply() const
    {
        const MessageList messages = coordinator->agent().messages();
        return messages.isEmpty() ? ChatMessage() : messages.constLast();
    }
};

void BM_WindowStream(benchmark::State &state)
{
    for (auto _ : state) {
        Window scene(int(state.range(0)));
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
        Window::runUntil([] { return false; }, std::chrono::milliseconds(500));
        QQuickItem *list = bench::findItem(scene.window->contentItem(), QStringLiteral("transcriptList"));
        const auto *transcript = qobject_cast<ChatTranscriptModel *>(list->property("model").value<QObject *>());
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
            [&] { syncedToken = lastToken(scene.shownReply(transcript)); }, Qt::DirectConnection);
        const QMetaObject::Connection swap = QObject::connect(
            scene.window.get(), &QQuickWindow::frameSwapped, scene.window.get(),
            [&] { frames.push_back(Frame{syncedToken, nowNs()}); }, Qt::DirectConnection);
        // The UI thread's heartbeat.
        std::vector<double> gaps;
        std::vector<qint64> beats; // when each gap ended
        std::vector<double> busy;  // the UI thread's CPU time within each gap
        qint64 lastBeat = nowNs();
        qint64 lastCpu = threadCpuNs();
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
            const qint64 cpu = threadCpuNs();
            gaps.push_back(double(now - lastBeat) / 1e6);
            beats.push_back(now);
            busy.push_back(double(cpu - lastCpu) / 1e6);
            lastBeat = now;
            lastCpu = cpu;
        });

        scene.coordinator->setDraftText(QStringLiteral("Tell me everything"));
        heartbeat.start();
        lastBeat = nowNs();
        lastCpu = threadCpuNs();
        scene.coordinator->send({});
        bool opened = false;
        const bool streamed = Window::runUntil(
            [&] {
                if (!opened)
                    opened = scene.openActivity();
                const ChatMessage reply = scene.reply();
                return !reply.isStreaming && lastToken(reply.content) == kChunks * kTokensPerChunk - 1;
            },
            std::chrono::seconds(kStreamSeconds * 10));
        Window::runUntil([] { return false; }, std::chrono::milliseconds(300));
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
    }
}
// The argument: how many short chats are stored beside the big one.
BENCHMARK(BM_WindowStream)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
