#pragma once

// The whole chat window over the real engines, for the window benches: the
// chat shell (sidebar and chat pane), the registry, delegation center,
// coordinator and manager agents, and one direct bot at an HTTPS Responses
// fake that streams its replies on a fixed schedule from its own thread, so
// the tokens leave on time whatever the window does.
#include "BenchChats.h"
#include "FramePacer.h"
#include "QuickBenchScene.h"

#include "FakeHttpServer.h"
#include "TestComputerTransport.h"
#include "TestConnectionSupervisor.h"

#include "AbstractManagerAgent.h"
#include "ChatCoordinator.h"
#include "ChatSidebarModel.h"
#include "ChatStore.h"
#include "ChatTranscriptModel.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "RoutineDeliveryService.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "foundation/time/Clock.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>

namespace nemba::bench {

// The calling thread's CPU time.
inline qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline QByteArray sseEvent(const QJsonObject &body)
{
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

// The HTTPS peer on its own thread: a direct bot that streams every reply
// chunk by chunk, one chunk each `spacing`, and notes when each chunk of the
// current reply left. `chunksFor(n)` gives reply n's text deltas (n from 0).
class StreamingPeer : public QObject
{
public:
    using Chunks = std::function<QStringList(int reply)>;

    StreamingPeer(Chunks chunksFor, std::chrono::milliseconds spacing)
        : m_chunksFor(std::move(chunksFor))
        , m_spacing(spacing)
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

    // When chunk i of the current reply left, in steady-clock nanoseconds; 0
    // for chunks not sent.
    [[nodiscard]] std::vector<qint64> sentAt() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sentAt;
    }

    // Replies whose last chunk has left.
    [[nodiscard]] int repliesSent() const { return m_repliesSent.load(); }

private:
    void start()
    {
        m_server = std::make_unique<test::FakeHttpServer>(test::FakeHttpServer::Scheme::https);
        m_url = m_server->url().toString();
        m_server->route("GET", "/v1/nemba/capabilities",
                        test::FakeHttpResponse::json(
                            200, QJsonObject{{"object", "nemba:capabilities"},
                                             {"agent_id", "bench-agent"},
                                             {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "M"}}}},
                                             {"features", QJsonObject{}},
                                             {"limits", QJsonObject{}},
                                             {"endpoints", QJsonObject{}}}));
        const QJsonObject none{{"object", "list"}, {"data", QJsonArray{}}, {"limit", 100}, {"offset", 0},
                               {"has_more", false}};
        m_server->route("GET", "/v1/nemba/sessions", test::FakeHttpResponse::json(200, none));
        // Each reply is made when it is asked for, so no two need be alike.
        m_server->setHandler([this, none](const test::FakeHttpRequest &request) {
            if (request.method == "POST" && request.path() == "/v1/responses")
                return streamedReply(m_chunksFor(m_replies++));
            // Each chat its own session.
            if (request.method == "POST" && request.path() == "/v1/nemba/sessions")
                return test::FakeHttpResponse::json(201, QJsonObject{{"id", QStringLiteral("s-%1").arg(++m_sessions)},
                                                                     {"agent_id", "bench-agent"},
                                                                     {"title", ""}});
            if (request.method == "GET" && request.path().endsWith("/items"))
                return test::FakeHttpResponse::json(200, none);
            return test::FakeHttpResponse::empty(404);
        });
        m_driver = std::make_unique<QTimer>();
        m_driver->setTimerType(Qt::PreciseTimer);
        m_driver->setInterval(1);
        QObject::connect(m_driver.get(), &QTimer::timeout, this, [this] { sendDue(); });
    }

    test::FakeHttpResponse streamedReply(const QStringList &deltas)
    {
        const QJsonObject response{{"id", "bench-response"}, {"status", "in_progress"}, {"model", "m-1"},
                                   {"output", QJsonArray{}}, {"metadata", QJsonObject{}}};
        int sequence = 0;
        QList<test::FakeHttpChunk> chunks;
        chunks.append({sseEvent({{"type", "response.created"}, {"sequence_number", sequence++}, {"response", response}})});
        const int count = int(deltas.size());
        for (int c = 0; c < count; ++c) {
            test::FakeHttpChunk chunk{sseEvent({{"type", "response.output_text.delta"},
                                                {"sequence_number", sequence++},
                                                {"delta", deltas.at(c)}})};
            // Held until the schedule releases it.
            chunk.hold = [this, c, count](std::function<void()> send) {
                m_next = c;
                m_send = std::move(send);
                if (c == 0) {
                    m_count = count;
                    {
                        QMutexLocker lock(&m_mutex);
                        m_sentAt.assign(size_t(count), 0);
                    }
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
                                                                                   {"text", deltas.join(QString())}}}}}});
        chunks.append({sseEvent({{"type", "response.completed"}, {"sequence_number", sequence++}, {"response", completed}})});
        return test::FakeHttpResponse::eventStream(chunks);
    }

    void sendDue()
    {
        const qint64 now = nowNs();
        while (m_send && m_start + m_next * std::chrono::nanoseconds(m_spacing).count() <= now) {
            const int sent = m_next;
            const std::function<void()> send = std::exchange(m_send, {});
            {
                QMutexLocker lock(&m_mutex);
                m_sentAt[size_t(sent)] = nowNs();
            }
            send(); // hands over the next chunk's release, synchronously
            if (sent + 1 == m_count) {
                m_driver->stop();
                ++m_repliesSent;
                // The fake logs every request; a long run must not keep them.
                m_server->clearRequests();
            }
        }
    }

    Chunks m_chunksFor;
    std::chrono::milliseconds m_spacing;
    QThread m_thread;
    std::unique_ptr<test::FakeHttpServer> m_server;
    std::unique_ptr<QTimer> m_driver;
    QString m_url;
    std::function<void()> m_send;
    int m_next = 0;
    int m_count = 0;
    int m_replies = 0;
    int m_sessions = 0;
    std::atomic<int> m_repliesSent{0};
    qint64 m_start = 0;
    mutable QMutex m_mutex;
    std::vector<qint64> m_sentAt;
};

// A chat stored before the window opens.
struct StoredChat
{
    QString id;
    QString title;
    int messages = 4;
};

inline const BackendID kWindowBot{QStringLiteral("lab-bot")};

struct WindowScene : QuickBenchScene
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

    // The `stored` chats are written before the engines start; the bot's
    // replies are `replyChunks`, one chunk each `spacing`.
    WindowScene(const QList<StoredChat> &stored, StreamingPeer::Chunks replyChunks, std::chrono::milliseconds spacing)
        : peer(std::move(replyChunks), spacing)
    {
        const QString folder = root.filePath(QStringLiteral("Conversations"));
        QDir().mkpath(folder);
        // As the app stores them: direct chats with the bot, their replies in its threads.
        qint64 start = 0;
        for (const StoredChat &chat : stored) {
            const LongChat made = directBotChat(chat.id, kWindowBot, chat.messages, start);
            writeChat(folder, chat.id, chat.title, made.messages, kWindowBot);
            writeThreads(root.filePath(QStringLiteral("Delegations")), chat.id, made.threads);
            start += 200000;
        }

        RegistryDependencies deps;
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.computerTransport = std::make_shared<test::TestComputerTransport>();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        deps.monitorsNetwork = false;
        deps.now = [] { return Clock::system().now(); };
        registry = std::make_unique<BackendRegistry>(deps, *defaults, [](const RegistryDependencies &) {
            auto supervisor = std::make_unique<test::TestConnectionSupervisor>();
            supervisor->logsLiveResults = false;
            return supervisor;
        });
        registry->addDirectConfiguration(BackendConfiguration::direct(kWindowBot, BackendKind::responses(),
                                                                      QStringLiteral("Lab bot"), QStringLiteral("ns"),
                                                                      QStringLiteral("Answers"), peer.url()),
                                         QStringLiteral("sk-bench"));
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m-1")), kWindowBot,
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

    ~WindowScene()
    {
        window.reset();
        sidebar.reset();
        coordinator.reset();
        center.reset();
        delegationStore->flush();
        chats->waitForWrites();
    }

    // The window as the app makes it: its engine incubates in the window's
    // frames (the app's engine does so for the windows it loads), and the
    // shell makes its transcripts in the background.
    bool open()
    {
        const bool loaded =
            load("import QtQuick\nimport Nemba.ChatUi\n"
                 "Window { id: w; width: 960; height: 680; visible: true\n"
                 "property QtObject coordinatorObject\nproperty ChatSidebarModel sidebarObject\n"
                 "ChatShell { anchors.fill: parent; coordinator: w.coordinatorObject;"
                 " sidebarModel: w.sidebarObject; firstTranscriptInBackground: true } }",
                 {{QStringLiteral("coordinatorObject"), QVariant::fromValue(static_cast<QObject *>(coordinator.get()))},
                  {QStringLiteral("sidebarObject"), QVariant::fromValue(sidebar.get())}});
        if (loaded && !engine.incubationController())
            engine.setIncubationController(window->incubationController());
        // As the app paces its windows.
        if (loaded)
            FramePacer::pace(window.get(), QQuickWindow::graphicsApi() == QSGRendererInterface::Software);
        return loaded;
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

    [[nodiscard]] QQuickItem *transcriptList() const
    {
        // The pane's items are in the visual tree, not among the window's children.
        return findItem(window->contentItem(), QStringLiteral("transcriptList"));
    }

    [[nodiscard]] bool showsNewest() const
    {
        QQuickItem *list = transcriptList();
        return list && list->property("count").toInt() > 0 && list->property("atYEnd").toBool();
    }

    [[nodiscard]] ChatTranscriptModel *transcript() const
    {
        QQuickItem *list = transcriptList();
        return list ? qobject_cast<ChatTranscriptModel *>(list->property("model").value<QObject *>()) : nullptr;
    }

    // The newest reply's text in the transcript's rows: its bubble's text, or
    // while it streams, the text its activity shows.
    [[nodiscard]] static QString shownReply(const ChatTranscriptModel *model)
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
        // The newest reply's card, in its row: older replies keep theirs.
        QQuickItem *list = transcriptList();
        const ChatTranscriptModel *rows = transcript();
        const int index = rows ? rows->indexOfMessage(reply().id) : -1;
        QQuickItem *bubble = nullptr;
        if (index >= 0)
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, bubble), Q_ARG(int, index));
        QQuickItem *card = bubble ? findItem(bubble, QStringLiteral("turnActivity")) : nullptr;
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

    // The newest message of the open chat.
    [[nodiscard]] ChatMessage reply() const
    {
        const MessageList messages = coordinator->agent().messages();
        return messages.isEmpty() ? ChatMessage() : messages.constLast();
    }
};

} // namespace nemba::bench
