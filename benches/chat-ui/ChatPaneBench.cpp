// The chat pane over a stored 10,000-message chat, software-rendered offscreen
// in a window of the main window's size:
//   Switch: from building the pane for the chat (what a click on its row in the
//     sidebar does) to the first frame that shows its newest message.
//   Stream: 2,000 tokens a second (4 characters each, one update per 60 Hz
//     frame) into a streaming reply through the agent's messages: the UI
//     thread's work per frame (worst, frames over 16 ms) and token to screen
//     (median of update-to-rendered-frame).
//   OpenedChatHeld: what a 10,000-message delegated chat's open pane keeps in
//     the heap beyond the chat itself: its agent's projection of the messages
//     (message_projection_mb), the transcript's projection of the exchanges
//     (exchange_projection_mb) and the transcript's rows over it (rows_mb),
//     and the time each takes; the transcript's is made after a send.
#include "AbstractManagerAgent.h"
#include "BenchChats.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationThreadFeed.h"
#include "ExchangeProjection.h"
#include "MessageRow.h"
#include "QuickBenchScene.h"
#include "QuietRegistry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)

namespace nemba {
namespace {

constexpr int kMessages = 10000;
const QString kChat = QStringLiteral("big");

// The chat's messages as the store holds them, plus a reply the bench streams.
class BenchAgent final : public AbstractManagerAgent
{
public:
    BenchAgent(ConversationStore &store, const BackendRegistry &registry)
        : m_store(store)
        , m_registry(registry)
        , m_messages(store.messages(kChat))
    {
    }

    void setMessages(MessageList messages)
    {
        m_messages = std::move(messages);
        Q_EMIT messagesChanged();
    }

    [[nodiscard]] QString chatID() const override { return kChat; }
    [[nodiscard]] MessageList messages() const override { return m_messages; }
    [[nodiscard]] bool isResponding() const override { return false; }
    [[nodiscard]] std::optional<TaskHandle<>> turn() const override { return std::nullopt; }
    void attach() override {}
    void stopListening() override {}
    void detach() override {}
    void prewarm(const QString &) override {}
    void send(const QString &, const QList<FileReference> &, const std::optional<BackendID> &,
              const BackendSessionConfigurationChange &) override
    {
    }
    [[nodiscard]] ConversationStore *conversationStore() const override { return &m_store; }
    [[nodiscard]] const BackendRegistry *backendRegistry() const override { return &m_registry; }
    [[nodiscard]] ChatConnection connection() const override { return ChatConnection::ready; }

private:
    ConversationStore &m_store;
    const BackendRegistry &m_registry;
    MessageList m_messages;
};

using bench::percentile;

struct Scene : bench::QuickBenchScene
{
    QTemporaryDir root;
    ManualClock clock;
    std::unique_ptr<BackendRegistry> registry = bench::makeQuietRegistry(clock, *defaults);
    std::unique_ptr<ChatStore> chats;
    DelegationThreadFeed feed;
    std::unique_ptr<ConversationStore> store;

    Scene()
    {
        QDir().mkpath(root.filePath(QStringLiteral("Conversations")));
        bench::writeChat(root.filePath(QStringLiteral("Conversations")), kChat, QStringLiteral("Import runs"),
                         bench::chatMessages(kMessages, 0));
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        store = std::make_unique<ConversationStore>(*chats, feed, *registry);
    }

    bool loaded()
    {
        for (int i = 0; i < 2000 && store->messages(kChat).size() < kMessages; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return store->messages(kChat).size() == kMessages;
    }

    bool open()
    {
        return load("import QtQuick\nimport Nemba.ChatUi\n"
                    "Window { id: w; width: 960; height: 680; visible: true\n"
                    "property QtObject paneAgent: null\n"
                    "Loader { anchors.fill: parent; active: w.paneAgent !== null\n"
                    "  sourceComponent: ChatView { agent: w.paneAgent; title: \"Import runs\" } } }");
    }

    QQuickItem *list() { return item(QStringLiteral("transcriptList")); }

    // Whether the frame just drawn shows the newest message (at the end of
    // the list's estimated height it may still show none).
    bool showsNewest(const QString &messageID)
    {
        QQuickItem *view = list();
        if (!view || view->property("count").toInt() == 0 || !view->property("atYEnd").toBool())
            return false;
        QQuickItem *item = bench::findItem(view, QStringLiteral("message-") + messageID);
        if (!item || !item->isVisible())
            return false;
        const double y = item->mapToItem(view, QPointF()).y();
        return y < view->height() && y + item->height() > 0;
    }
};

void BM_ChatPane(benchmark::State &state)
{
    for (auto _ : state) {
        Scene scene;
        if (!scene.loaded() || !scene.open()) {
            state.SkipWithError("The chat or the window did not load");
            return;
        }
        scene.frame();
        BenchAgent agent(*scene.store, *scene.registry);

        const QString newest = agent.messages().constLast().id;
        QElapsedTimer click;
        click.start();
        scene.window->setProperty("paneAgent", QVariant::fromValue(static_cast<QObject *>(&agent)));
        int frames = 0;
        for (; frames < 2000 && !scene.showsNewest(newest); ++frames)
            scene.frame();
        scene.frame();
        state.counters["switch_to_newest_ms"] = double(click.nsecsElapsed()) / 1e6;
        state.counters["switch_frames"] = frames;

        MessageList messages = agent.messages();
        messages.append(ChatMessage::make(QStringLiteral("live"), MessageOrigin::manager(), QString(), true, false,
                                          false, QDateTime::currentDateTime()));
        agent.setMessages(messages);
        scene.frame();
        const QString token = QStringLiteral("word");
        std::vector<double> perFrame;
        for (int step = 0; step < 300; ++step) {
            QString &content = messages.last().content;
            for (int i = 0; i < 2000 / 60; ++i)
                content += (i % 12 == 11) ? QStringLiteral("\n\n") : token + QLatin1Char(' ');
            QElapsedTimer frame;
            frame.start();
            agent.setMessages(messages);
            scene.frame();
            perFrame.push_back(double(frame.nsecsElapsed()) / 1e6);
        }
        state.counters["stream_token_to_screen_median_ms"] = percentile(perFrame, 0.5);
        state.counters["stream_worst_frame_ms"] = percentile(perFrame, 1.0);
        state.counters["stream_frames_over_16ms"] = bench::countOver(perFrame, 16);
    }
}
BENCHMARK(BM_ChatPane)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heap in use, large blocks (the allocator maps them apart) included.
double heapMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1e6;
}

void BM_OpenedChatHeld(benchmark::State &state)
{
    const bench::LongChat chat = bench::longDelegatedChat(QStringLiteral("held"));
    const FileOnDiskTest nothingCached = [](const FileReference &) { return false; };
    for (auto _ : state) {
        QElapsedTimer clock;
        const double before = heapMegabytes();
        clock.start();
        auto messages = std::make_unique<LiveMessageProjection>();
        messages->update(chat.messages, chat.threads, nothingCached);
        const qint64 projectedAt = clock.nsecsElapsed();
        // The pane's transcript is made frames later, after the chat changed
        // (the user sent): the agent's projection has moved on by then.
        MessageList sent = chat.messages;
        sent.append(ChatMessage::make(QStringLiteral("sent"), MessageOrigin::user(), QStringLiteral("And then?"), false,
                                      false, false, QDateTime::currentDateTimeUtc()));
        messages->update(sent, chat.threads, nothingCached);
        const double projected = heapMegabytes();
        clock.restart();
        auto exchanges = std::make_unique<LiveExchangeProjection>();
        exchanges->update(sent, chat.threads, nothingCached, messages.get());
        const qint64 exchangedAt = clock.nsecsElapsed();
        const double exchanged = heapMegabytes();
        clock.restart();
        const transcriptRows::ExchangesByReply byReply = transcriptRows::exchangesByReply(*exchanges);
        auto rows = std::make_unique<QList<MessageRow>>(
            transcriptRows::rowsFrom(messages->messages(), *exchanges, byReply));
        const qint64 rowsAt = clock.nsecsElapsed();
        state.counters["message_projection_mb"] = projected - before;
        state.counters["exchange_projection_mb"] = exchanged - projected;
        state.counters["rows_mb"] = heapMegabytes() - exchanged;
        state.counters["message_projection_ms"] = double(projectedAt) / 1e6;
        state.counters["exchange_projection_ms"] = double(exchangedAt) / 1e6;
        state.counters["rows_ms"] = double(rowsAt) / 1e6;
    }
}
BENCHMARK(BM_OpenedChatHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
