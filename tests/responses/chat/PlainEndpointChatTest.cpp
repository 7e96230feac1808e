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
#include "fakes/TestDeadlineClock.h"

#include "BackendRegistry.h"
#include "ConnectionManager.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "platform/UserDefaults.h"

#include "FakeHttpPlainResponses.h"
#include "FakeHttpServer.h"
#include "StreamedReplyWatch.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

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
    // When set, the registry runs its real connection supervision on this clock
    // (no network watching, as without a system bus), else a test double.
    std::unique_ptr<ManualClock> supervisionClock;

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
        BackendRegistry::ConnectionSupervisorFactory supervisor = [](const RegistryDependencies &) {
            return std::make_unique<TestConnectionSupervisor>();
        };
        if (ManualClock *clock = supervisionClock.get()) {
            deps.now = [clock] { return clock->now(); };
            deps.clock = clock;
            deps.deadlineClock = std::make_shared<TestDeadlineClock>(*clock);
            supervisor = ConnectionManager::supervisorFactory();
        }
        registry = std::make_unique<BackendRegistry>(std::move(deps), *defaults, std::move(supervisor));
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

    // Moves the supervision clock on a second at a time, letting each pass
    // that comes due finish, until `done` holds; the seconds it took, or
    // none within `limit`.
    std::optional<int> secondsUntil(const std::function<bool()> &done, int limit)
    {
        for (int second = 0; second <= limit; ++second) {
            if (done())
                return second;
            supervisionClock->advance(1s);
            pumpEvents();
            runSync(registry->waitForConnectionPass());
        }
        return std::nullopt;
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
    // The chain is kept with the chat: the third turn continues the second.
    EXPECT_EQ(plain->chains().value(QStringLiteral("resp_3")), QStringLiteral("resp_2"));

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

// A server that lost the chat's last response (restarted, expired) refuses to
// continue it, naming the id or not: the turn goes again with the conversation
// shown, later turns chain from there, and so does the next launch.
class LostChainTest : public PlainEndpointChatTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LostChainTest, AfterARestartAServerThatLostTheChainIsGivenTheConversation)
{
    start(key);
    ASSERT_TRUE(check().isConnected());
    EXPECT_TRUE(converse(QStringLiteral("first")));
    EXPECT_TRUE(converse(QStringLiteral("second")));
    const QString savedChat = coordinator->activeID();
    stop();

    // The same address, a server that remembers nothing.
    plain = std::make_unique<FakeHttpPlainResponses>(*server, key);
    plain->replyFor = replyTo;
    plain->pause = DelegationCenter::deltaFlushDelay + 20ms;
    plain->lostChainNamesTheID = GetParam();
    server->clearRequests();
    start();
    ASSERT_TRUE(check().isConnected());
    coordinator->openBotChat(savedChat);
    EXPECT_TRUE(converse(QStringLiteral("third")));

    QList<QJsonObject> bodies = responseBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies.at(0).value("previous_response_id"), QStringLiteral("resp_2"));
    EXPECT_FALSE(bodies.at(1).contains("previous_response_id"));
    QStringList sent;
    for (const QJsonValue &item : bodies.at(1).value("input").toArray()) {
        const QJsonObject message = item.toObject();
        const QJsonValue content = message.value("content");
        sent.append(message.value("role").toString() + QLatin1Char(':')
                    + (content.isString() ? content.toString()
                                          : content.toArray().first().toObject().value("text").toString()));
    }
    EXPECT_EQ(sent, (QStringList{QStringLiteral("user:first"), QStringLiteral("assistant:") + replyTo("first"),
                                 QStringLiteral("user:second"), QStringLiteral("assistant:") + replyTo("second"),
                                 QStringLiteral("user:third")}));

    EXPECT_TRUE(converse(QStringLiteral("fourth")));
    EXPECT_EQ(plain->chains().value(QStringLiteral("resp_2")), QStringLiteral("resp_1"));

    // The app starts again: the chat goes on from the new chain, in one request.
    stop();
    server->clearRequests();
    start();
    ASSERT_TRUE(check().isConnected());
    coordinator->openBotChat(savedChat);
    EXPECT_TRUE(converse(QStringLiteral("fifth")));
    bodies = responseBodies();
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(bodies.at(0).value("previous_response_id"), QStringLiteral("resp_2"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, LostChainTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("NamingTheID") : std::string("NotFoundWithoutTheID");
                         });

TEST(PriorMessagesOfAThread, KeepTheNewestWholeExchangesWithinTheLimits)
{
    const auto turn = [](const QString &request, const std::optional<QString> &answer, DelegationTurnStatus status) {
        DelegationTurn made;
        made.id = request;
        made.request = request;
        if (answer)
            made.setAnswerText(*answer);
        made.status = status;
        return made;
    };
    DelegationThread thread;
    thread.turns = {turn("old", QStringLiteral("old answer"), DelegationTurnStatus::completed()),
                    turn("failed", std::nullopt, DelegationTurnStatus::failed(QStringLiteral("no"))),
                    turn("big", QString(DelegationCenter::priorTextLimit - 20, QLatin1Char('b')),
                         DelegationTurnStatus::completed()),
                    turn("recent", QStringLiteral("recent answer"), DelegationTurnStatus::completed()),
                    turn("now", std::nullopt, DelegationTurnStatus::running())};
    QStringList kept;
    for (const BackendInput::PriorMessage &message : DelegationCenter::priorMessagesOf(thread))
        kept.append((message.fromUser ? QStringLiteral("user:") : QStringLiteral("bot:")) + message.text.left(6));
    // "big"'s request no longer fits once its answer is in: the exchange goes whole.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("user:recent"), QStringLiteral("bot:recent")}));

    thread.turns.clear();
    for (int index = 0; index < 30; ++index)
        thread.turns.append(turn(QString::number(index), QStringLiteral("a"), DelegationTurnStatus::completed()));
    thread.turns.append(turn("now", std::nullopt, DelegationTurnStatus::running()));
    const QList<BackendInput::PriorMessage> bounded = DelegationCenter::priorMessagesOf(thread);
    ASSERT_EQ(bounded.size(), DelegationCenter::priorMessageLimit);
    EXPECT_EQ(bounded.constFirst().text, QStringLiteral("10"));
    EXPECT_TRUE(bounded.constFirst().fromUser);
    EXPECT_EQ(bounded.constLast().text, QStringLiteral("a"));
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

// A reverse proxy stays up when the server behind it stops, answering 502 with
// its own page: the check counts that as not reachable, and so does a turn
// sent before any check noticed.
TEST_F(PlainEndpointChatTest, ABotBehindAProxyWhoseServerStoppedGoesOffline)
{
    start(key);
    ASSERT_TRUE(check().isConnected());
    EXPECT_TRUE(converse(QStringLiteral("first")));

    const QByteArray page = "<html><head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad "
                            "Gateway</h1></center><hr><center>nginx</center></body></html>";
    const QString unanswered = QStringLiteral("The bot's server is not answering (HTTP 502).");
    server->route("POST", "/v1/responses", FakeHttpResponse::bytes(502, page, "text/html"));
    coordinator->setDraftText(QStringLiteral("second"));
    coordinator->send({});
    ASSERT_TRUE(waitUntil(
        [&] { return turns().size() == 2 && turns().constLast().status.isFailed() && !coordinator->agent().isResponding(); },
        15s));
    EXPECT_EQ(turns().constLast().status.failureText(), unanswered);
    EXPECT_EQ(registry->status(botID), BackendConnectionStatus::offline(unanswered));

    server->route("GET", "/v1/models", FakeHttpResponse::bytes(502, page, "text/html"));
    EXPECT_EQ(check(), BackendConnectionStatus::offline(unanswered));
}

// Nothing but supervision's own schedule notices a quiet server going away:
// no network event, no traffic.
TEST_F(PlainEndpointChatTest, AStoppedServerOfAnIdleBotShowsOfflineWithinAMinute)
{
    supervisionClock = std::make_unique<ManualClock>();
    start(key);
    const auto connected = [&] { return registry->status(botID).isConnected(); };
    ASSERT_TRUE(secondsUntil(connected, 5).has_value());
    // Answering, it stays connected.
    EXPECT_EQ(secondsUntil([&] { return !connected(); }, 90), std::nullopt);

    plain.reset();
    server.reset();
    const std::optional<int> took
        = secondsUntil([&] { return registry->status(botID).kind() == BackendConnectionStatus::Kind::offline; }, 60);
    ASSERT_TRUE(took.has_value()) << registry->status(botID).text().toStdString();
    EXPECT_LE(*took, 60);
}

// A turn that never reached the stopped server is no sign of life, nor is what
// the chat reads of its sessions afterwards, which the transport keeps itself.
TEST_F(PlainEndpointChatTest, AFailedTurnToAStoppedServerLeavesTheBotOffline)
{
    supervisionClock = std::make_unique<ManualClock>();
    start(key);
    ASSERT_TRUE(secondsUntil([&] { return registry->status(botID).isConnected(); }, 5).has_value());
    EXPECT_TRUE(converse(QStringLiteral("first")));

    // Sent before any check noticed.
    plain.reset();
    server.reset();
    QList<BackendConnectionStatus> seen;
    QObject::connect(registry.get(), &BackendRegistry::statusesChanged, registry.get(),
                     [&] { seen.append(registry->status(botID)); });
    coordinator->setDraftText(QStringLiteral("second"));
    coordinator->send({});
    ASSERT_TRUE(waitUntil(
        [&] { return turns().size() == 2 && turns().constLast().status.isFailed() && !coordinator->agent().isResponding(); },
        15s));
    // What the chat does after the failure runs, within the first second.
    (void)secondsUntil([] { return false; }, 1);
    EXPECT_EQ(registry->status(botID).kind(), BackendConnectionStatus::Kind::offline)
        << registry->status(botID).text().toStdString();
    const auto firstOffline = std::find_if(seen.cbegin(), seen.cend(), [](const BackendConnectionStatus &status) {
        return status.kind() == BackendConnectionStatus::Kind::offline;
    });
    ASSERT_NE(firstOffline, seen.cend());
    for (auto later = firstOffline; later != seen.cend(); ++later)
        EXPECT_FALSE(later->isConnected());
}

// Servers answer the extension's routes and the HEAD probe before they look at
// the key; the first refusal of the key decides, also once the server is back.
TEST_F(PlainEndpointChatTest, AWrongKeyIsTheKeyErrorAtOnceAndAfterTheServerRestarts)
{
    const QString keyError = QStringLiteral("The bot refused its API key (HTTP %1). Check the key in the bot's settings.");
    struct Case
    {
        const char *name;
        std::optional<int> headStatus; // what HEAD /v1/responses answers before any key check
        int refusal;
    };
    const Case cases[] = {{"probe refused too", std::nullopt, 401},
                          {"probe answered without a key", 405, 401},
                          {"probe answered, models forbidden", 400, 403}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults = UserDefaults::inMemory();
        server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https);
        plain = std::make_unique<FakeHttpPlainResponses>(*server, QStringLiteral("sk-the-right-one"));
        const auto serve = [&c](FakeHttpServer &on) {
            if (c.headStatus)
                on.route("HEAD", "/v1/responses", FakeHttpResponse::bytes(*c.headStatus, {}, "text/plain"));
            if (c.refusal == 403)
                on.route("GET", "/v1/models", FakeHttpResponse::bytes(403, "forbidden", "text/plain"));
        };
        serve(*server);
        start(key);
        EXPECT_EQ(check(), BackendConnectionStatus::unavailable(keyError.arg(c.refusal)));

        const quint16 port = server->port();
        plain.reset();
        server.reset();
        EXPECT_EQ(check().kind(), BackendConnectionStatus::Kind::offline);
        server = std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https, nullptr, port);
        plain = std::make_unique<FakeHttpPlainResponses>(*server, QStringLiteral("sk-the-right-one"));
        serve(*server);
        EXPECT_EQ(check(), BackendConnectionStatus::unavailable(keyError.arg(c.refusal)));
        stop();
    }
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
