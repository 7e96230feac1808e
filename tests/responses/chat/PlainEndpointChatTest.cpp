// A chat with a plain Responses server (no Nemba extension) through the whole
// chain a person's message takes: the chat coordinator, a real manager agent,
// the delegation center, the registry's supervised back end and the real
// factory and HTTP transport, against the strict plain fake over HTTPS.
#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "ManagerAgent.h"
#include "RoutineDeliveryService.h"
#include "TurnItems.h"

#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "platform/UserDefaults.h"

#include "FakeHttpPlainResponses.h"
#include "FakeHttpServer.h"
#include "StreamedReplyWatch.h"
#include "TestSupport.h"
#include "foundation/ManualClock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;

class NoRoutines final : public RoutineDeliveryService
{
public:
    void attach(std::weak_ptr<RoutineDeliveryTarget>) override {}
    void noteChats(const QString &) override {}
};

QString replyTo(const QString &input)
{
    return QStringLiteral("You said: %1. This reply comes in small pieces.").arg(input);
}

class PlainEndpointChatTest : public ::testing::Test
{
protected:
    const BackendID botID{QStringLiteral("plain-bot")};
    // With a slash and a plus, so its JSON-escaped and percent-encoded forms differ.
    const QString key = QStringLiteral("sk-plain/gateway+key-0042");

    std::unique_ptr<FakeHttpServer> server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https);
    std::unique_ptr<FakeHttpPlainResponses> plain = std::make_unique<FakeHttpPlainResponses>(*server, key);
    QTemporaryDir root;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    NoRoutines routines;
    // The center's clock; the real one when null. It outlives the center.
    std::unique_ptr<ManualClock> centerClock;

    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> delegationStore;
    std::unique_ptr<DelegationCenter> center;
    std::unique_ptr<DeletedOriginStore> deletedOrigins;
    std::unique_ptr<ChatCoordinator> coordinator;

    void SetUp() override
    {
        plain->replyFor = replyTo;
        // Longer than the center's delta flush, so the reply shows in parts.
        plain->pause = DelegationCenter::deltaFlushDelay + 20ms;
    }

    void TearDown() override { stop(); }

    // A launch over the same folder and settings; the bot is added on the first.
    void start(const QString &botKey = {})
    {
        RegistryDependencies deps;
        deps.credentials = credentials;
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [] { return Clock::system().now(); };
        registry = std::make_unique<BackendRegistry>(
            std::move(deps), *defaults, [](const RegistryDependencies &) { return std::make_unique<TestConnectionSupervisor>(); });
        if (!botKey.isEmpty()) {
            registry->addDirectConfiguration(BackendConfiguration::direct(botID, BackendKind::responses(),
                                                                          QStringLiteral("Gateway"), QString(), QString(),
                                                                          server->url().toString()),
                                             botKey);
        }
        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        delegationStore = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services centerServices;
        centerServices.clock = centerClock.get();
        center = std::make_unique<DelegationCenter>(*registry, *delegationStore, centerServices);
        deletedOrigins = std::make_unique<DeletedOriginStore>(*defaults);
        ChatCoordinator::Services services;
        services.makeAgent = liveManagerAgentFactory(*center, nullptr);
        services.deletedOrigins = deletedOrigins.get();
        services.suggestTitle = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        services.sweepMedia = [](const QList<FileReference> &, const QStringList &) {};
        services.rebindSidebar = [](const QMap<BackendID, BackendID> &) {};
        services.applyCacheRebind = [](CacheRebindBatch) -> QCoro::Task<QSet<FileReference>> {
            co_return QSet<FileReference>{};
        };
        coordinator = std::make_unique<ChatCoordinator>(*registry, *chats, *center, *delegationStore, routines, services);
    }

    void stop()
    {
        coordinator.reset();
        if (center) {
            for (const DelegationThread &thread : center->threads())
                center->saveNow(thread.chatID);
        }
        center.reset();
        if (delegationStore)
            delegationStore->flush();
        delegationStore.reset();
        if (chats)
            chats->waitForWrites();
        chats.reset();
        registry.reset();
    }

    // A real connection check of the bot, then its status.
    BackendConnectionStatus check()
    {
        (void)runSync(registry->probeAgent(botID, false, {}));
        return registry->status(botID);
    }

    [[nodiscard]] ChatMessage lastMessage() const
    {
        const MessageList messages = coordinator->agent().messages();
        return messages.value(messages.size() - 1);
    }

    // The bot's turns in the active chat, oldest first.
    [[nodiscard]] QList<DelegationTurn> turns() const
    {
        QList<DelegationTurn> found;
        for (const DelegationThread &thread : center->threads()) {
            if (thread.chatID == coordinator->activeID())
                found.append(thread.turns);
        }
        return found;
    }

    // Sends `text` in the active chat and waits for the whole reply; true when
    // part of it was shown in the bot's thread before the rest arrived.
    bool converse(const QString &text)
    {
        coordinator->setDraftText(text);
        coordinator->send({});
        bool sawPart = false;
        const QString whole = replyTo(text);
        const bool done = waitUntil(
            [&] {
                const QList<DelegationTurn> all = turns();
                const ChatMessage last = lastMessage();
                if (!all.isEmpty() && all.constLast().status == DelegationTurnStatus::running()) {
                    const QString shown = lastAnswerOrActivityText(all.constLast().items).value_or(QString());
                    // The reply's bubble shows the part too.
                    sawPart = sawPart
                        || (!shown.isEmpty() && shown.size() < whole.size() && last.isStreaming
                            && whole.startsWith(last.content) && !last.content.isEmpty());
                }
                return !coordinator->agent().isResponding() && !last.isStreaming && last.content == whole;
            },
            15s);
        EXPECT_TRUE(done) << "last message: " << lastMessage().content.toStdString();
        return sawPart;
    }

    [[nodiscard]] QList<QJsonObject> responseBodies() const
    {
        QList<QJsonObject> bodies;
        for (const FakeHttpRequest &request : server->requests()) {
            if (request.method == "POST" && request.path() == "/v1/responses")
                bodies.append(QJsonDocument::fromJson(request.body).object());
        }
        return bodies;
    }
};

TEST_F(PlainEndpointChatTest, TwoTurnsStreamThenARestartKeepsTheChatAndAThirdWorks)
{
    start(key);
    EXPECT_EQ(check(), BackendConnectionStatus::connected(QStringLiteral("plain-1")));

    EXPECT_TRUE(converse(QStringLiteral("first")));
    EXPECT_TRUE(converse(QStringLiteral("second")));
    const QString savedChat = coordinator->activeID();
    ASSERT_EQ(lastMessage().content, replyTo(QStringLiteral("second")));

    // The second turn continues the first on the server: its context is kept.
    ASSERT_EQ(plain->chains().size(), 2);
    EXPECT_EQ(plain->chains().value(QStringLiteral("resp_2")), QStringLiteral("resp_1"));

    stop();
    start();
    ASSERT_TRUE(check().isConnected());
    coordinator->openBotChat(savedChat);
    ASSERT_EQ(coordinator->activeID(), savedChat);
    const MessageList kept = coordinator->agent().messages();
    ASSERT_GE(kept.size(), 4);
    EXPECT_EQ(kept.value(kept.size() - 1).content, replyTo(QStringLiteral("second")));
    EXPECT_TRUE(converse(QStringLiteral("third")));
    // The chain lived in the transport of the last run: the third turn starts a new one.
    EXPECT_EQ(plain->chains().value(QStringLiteral("resp_3")), QString());

    // Only what a strict server takes; nothing ever asked of the extension's routes.
    const QList<QJsonObject> bodies = responseBodies();
    ASSERT_EQ(bodies.size(), 3);
    for (const QJsonObject &body : bodies) {
        EXPECT_FALSE(body.contains("background"));
        EXPECT_EQ(body.value("stream"), true);
    }
    for (const FakeHttpRequest &request : server->requests()) {
        EXPECT_FALSE(request.path().startsWith("/v1/nemba/sessions/")) << request.line().constData();
        EXPECT_EQ(request.header("Authorization"), "Bearer " + key.toUtf8()) << request.line().constData();
    }
}

// Stop during a long reply ends the turn and cuts the stream at the server;
// the next message is answered as usual.
TEST_F(PlainEndpointChatTest, StopDuringALongReplyCutsTheStreamAndTheNextMessageWorks)
{
    plain->replyFor = [](const QString &input) {
        return input == QLatin1String("long") ? QString(600, QLatin1Char('z')) : replyTo(input);
    };
    start(key);
    ASSERT_TRUE(check().isConnected());
    int closed = 0;
    QObject::connect(server.get(), &FakeHttpServer::connectionClosed, server.get(), [&closed] { ++closed; });
    coordinator->setDraftText(QStringLiteral("long"));
    coordinator->send({});
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<DelegationTurn> all = turns();
            return !all.isEmpty() && lastAnswerOrActivityText(all.constLast().items).has_value();
        },
        15s));

    ASSERT_TRUE(waitUntil([&] { return lastMessage().content.startsWith(QLatin1Char('z')); }, 15s))
        << "the reply streams into its bubble";
    const QString shownBeforeStop = lastMessage().content;

    auto *agent = dynamic_cast<ManagerAgent *>(&coordinator->agent());
    ASSERT_NE(agent, nullptr);
    agent->stop();
    ASSERT_TRUE(waitUntil([&] { return !coordinator->agent().isResponding(); }, 15s));
    EXPECT_EQ(turns().constLast().status, DelegationTurnStatus::cancelled());
    // The words shown stay, the stop noted below them.
    const QString stopped = lastMessage().content;
    const QString stoppedLine = QStringLiteral("\n\n*That task was stopped before Gateway finished.*");
    ASSERT_TRUE(stopped.endsWith(stoppedLine)) << stopped.toStdString();
    const QString kept = stopped.chopped(stoppedLine.size());
    EXPECT_TRUE(kept.startsWith(shownBeforeStop)) << kept.toStdString();
    EXPECT_EQ(kept, QString(kept.size(), QLatin1Char('z')));
    EXPECT_FALSE(lastMessage().isStreaming);
    ASSERT_TRUE(waitUntil([&] { return closed > 0; }, 15s)) << "the stream's connection closed";
    EXPECT_EQ(plain->streamsBegun(), 1);
    EXPECT_EQ(plain->streamsFinished(), 0);

    EXPECT_TRUE(converse(QStringLiteral("after")));
}

// A server that sends only deltas, a piece every 200 ms: the reply's owner
// shows each part as it comes, the first within 150 ms of its delta.
TEST_F(PlainEndpointChatTest, AReplyOfDeltasAloneGrowsInItsOwnerAsItStreams)
{
    centerClock = std::make_unique<ManualClock>();
    ManualClock &clock = *centerClock;
    plain->pause = 200ms;
    plain->pieceSize = 12;
    start(key);
    ASSERT_TRUE(check().isConnected());
    const QString chat = QStringLiteral("streaming");
    const DelegationCenter::SendResult sent
        = center->send(botID, TurnRequest{QStringLiteral("grow"), {}, {}}, std::nullopt, chat);

    const StreamedReply reply = watchStreamedReply(*center, clock, chat, sent.requestID);
    const QString whole = replyTo(QStringLiteral("grow"));
    ASSERT_TRUE(reply.finished);
    EXPECT_GE(reply.shown.size(), 3) << reply.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(eachGrows(reply.shown)) << reply.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(whole.startsWith(reply.shown.value(0))) << reply.shown.value(0).toStdString();
    ASSERT_TRUE(reply.firstShownAfter.has_value());
    EXPECT_LE(*reply.firstShownAfter, 150ms);
    EXPECT_EQ(reply.finalContent, whole);
    // The answer took the streamed item's place.
    const DelegationTurn done = center->threadsInChat(chat).value(0).turns.constLast();
    EXPECT_EQ(done.items.size(), 1);
    EXPECT_EQ(done.answerText(), whole);
}

TEST_F(PlainEndpointChatTest, ChecksReachTheServerAStoppedOneIsOfflineAWrongKeyAKeyError)
{
    start(key);
    ASSERT_TRUE(check().isConnected());
    server->clearRequests();
    EXPECT_TRUE(check().isConnected());
    EXPECT_EQ(server->requestLines(), QList<QByteArray>{"GET /v1/models"}) << "one request per check";

    plain.reset();
    server.reset();
    const BackendConnectionStatus stopped = check();
    EXPECT_EQ(stopped.kind(), BackendConnectionStatus::Kind::offline) << stopped.text().toStdString();
    stop();

    // Another bot, whose key the server does not take.
    defaults = UserDefaults::inMemory();
    server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https);
    plain = std::make_unique<FakeHttpPlainResponses>(*server, QStringLiteral("sk-the-right-one"));
    start(key);
    const BackendConnectionStatus refused = check();
    EXPECT_EQ(refused.kind(), BackendConnectionStatus::Kind::unavailable);
    EXPECT_EQ(refused.text(), QStringLiteral("The bot refused its API key (HTTP 401). Check the key in the bot's settings."));
}

// A server that echoes the key in its errors, in the shapes servers use: the
// failed turns show and store the error with the key redacted.
TEST_F(PlainEndpointChatTest, AKeyEchoedInAnErrorReachesNeitherTheFilesNorTheWindow)
{
    QString escaped = key;
    escaped.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(key));
    const QByteArray json = "{\"error\":{\"message\":\"Incorrect API key provided: " + escaped.toUtf8() + " (sent as "
        + percent.toUtf8() + ", " + key.toUpper().toUtf8() + ")\"}}";
    // Plain text longer than the 280 characters an error keeps, the key across the cut.
    const QByteArray cut = QByteArray(268, '-') + key.toUtf8() + " was refused";
    server->route("POST", "/v1/responses", FakeHttpResponse::bytes(401, json));
    server->route("POST", "/v1/responses", FakeHttpResponse::bytes(401, cut, "text/plain"));
    start(key);
    ASSERT_TRUE(check().isConnected());

    QStringList shown;
    for (const char *text : {"once", "twice"}) {
        const qsizetype before = turns().size();
        coordinator->setDraftText(QString::fromLatin1(text));
        coordinator->send({});
        ASSERT_TRUE(waitUntil(
            [&] {
                return turns().size() > before && turns().constLast().status.isFailed()
                    && !coordinator->agent().isResponding();
            },
            15s));
        shown.append(lastMessage().content);
    }
    QStringList failures;
    for (const DelegationThread &thread : center->threads()) {
        for (const DelegationTurn &turn : thread.turns)
            failures.append(turn.status.failureText().value_or(QString()));
    }
    ASSERT_EQ(failures.size(), 2) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(failures.at(0).contains(QStringLiteral("[redacted]"))) << failures.at(0).toStdString();
    EXPECT_TRUE(failures.at(1).contains(QStringLiteral("[redacted]"))) << failures.at(1).toStdString();
    stop();

    // Any twelve characters of the key, in any of its forms, anywhere.
    const QStringList fragments{key.left(12), escaped.left(12), percent.left(12)};
    QStringList texts = shown + failures;
    QDirIterator files(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        texts.append(QString::fromUtf8(file.readAll()));
    }
    ASSERT_GE(texts.size(), 4) << "a chat file and a thread file";
    for (const QString &text : std::as_const(texts)) {
        for (const QString &fragment : fragments)
            EXPECT_FALSE(text.contains(fragment, Qt::CaseInsensitive)) << text.toStdString();
    }
}

} // namespace
} // namespace nemba::test
