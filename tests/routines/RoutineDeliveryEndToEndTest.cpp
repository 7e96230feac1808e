// A routine's run from a direct bot over HTTPS into the chat coordinator: the
// real registry, Responses back end and transport against a fake peer, the
// real coordinator over stores in a temporary folder, and the service over a
// manual clock.
#include "RoutineService.h"

#include "AbstractManagerAgent.h"
#include "ChatCoordinator.h"
#include "ChatStore.h"
#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "DeletedOriginStore.h"
#include "FileRepository.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "StatusChangeReason.h"
#include "backend/ResponsesBackendFactory.h"
#include "fakes/TestComputerTransport.h"
#include "fakes/TestConnectionSupervisor.h"

#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nemba::test {
namespace {

// Wraps rows in the page form that the list routes answer with. has_more is false, so the one page
// stands for the whole list.
QJsonObject list(const QJsonArray &data)
{
    return QJsonObject{{"object", "list"}, {"data", data}, {"limit", 100}, {"offset", 0}, {"has_more", false}};
}

QJsonObject message(const char *id, const char *role, const char *text)
{
    // The type of the text part follows the role: "user" gives input_text, while "assistant" gives
    // output_text.
    const bool user = QByteArray(role) == "user";
    return QJsonObject{{"id", id},
                       {"type", "message"},
                       {"status", "completed"},
                       {"role", role},
                       {"content", QJsonArray{QJsonObject{{"type", user ? "input_text" : "output_text"}, {"text", text}}}}};
}

// Holds the whole chain from the peer to the chats. Time moves only when a test advances the
// clock. Members are destroyed in reverse order, so the server, folder, clock and settings come
// first and outlive the objects that refer to them.
class RoutineDeliveryEndToEndTest : public ::testing::Test
{
protected:
    FakeHttpServer server{FakeHttpServer::Scheme::https};
    QTemporaryDir root;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Takes its address from the server, so it has to be declared after it.
    const BackendConfiguration bot = BackendConfiguration::direct(
        BackendID{QStringLiteral("direct-bot")}, BackendKind::responses(), QStringLiteral("Remote"), QString(),
        QString(), server.url().toString());
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<ChatStore> chats;
    std::unique_ptr<DelegationStore> threads;
    std::unique_ptr<DelegationCenter> center;
    std::unique_ptr<DeletedOriginStore> deletedOrigins;
    std::unique_ptr<RoutineService> service;
    std::unique_ptr<ChatCoordinator> coordinator;

    // The routes and the chat files are in place before the coordinator is built, because building
    // it starts the service, whose first sweep needs them.
    void SetUp() override
    {
        const QJsonObject features{{"routines", true}, {"routine_management", true}};
        server.route("GET", "/v1/nemba/capabilities",
                     FakeHttpResponse::json(200, QJsonObject{{"object", "nemba:capabilities"},
                                                             {"agent_id", "agent-remote"},
                                                             {"models", QJsonArray{}},
                                                             {"features", features},
                                                             {"limits", QJsonObject{}},
                                                             {"endpoints", QJsonObject{}}}));
        // The origin session "origin" is also the session of the seeded thread in chat c1. That
        // shared id is what ties this routine's results to that chat.
        const QJsonObject routine{{"id", "r1"},
                                  {"name", "Morning news"},
                                  {"enabled", true},
                                  {"origin_session_id", "origin"},
                                  {"reports_last_run", true},
                                  {"last_run_at", "2026-06-01T09:00:00Z"}};
        server.route("GET", "/v1/nemba/routines", FakeHttpResponse::json(200, list({routine})));
        // routine_id joins the run to routine r1. The run's own id returns in the items path below
        // and in the id of the delivered message, and its time equals the routine's last run.
        const QJsonObject run{{"id", "run-1"},
                              {"agent_id", "agent-remote"},
                              {"title", "Morning news"},
                              {"origin", "routine"},
                              {"routine_id", "r1"},
                              {"updated_at", "2026-06-01T09:00:00Z"},
                              {"status", "completed"},
                              {"message_count", 2}};
        server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, list({run})));
        const QJsonObject image{{"id", "fi"},         {"type", "nemba:file"},        {"status", "completed"},
                                {"file_id", "file-1"}, {"mime_type", "image/png"}, {"filename", "chart.png"}};
        // The prompt, an answer with surrounding white space and an image: the tests expect a
        // single message with the trimmed answer, the image attached and the prompt left out.
        server.route("GET", "/v1/nemba/sessions/run-1/items",
                     FakeHttpResponse::json(200, list({message("u", "user", "Summarise the news"),
                                                       message("a", "assistant", "  Good morning.\n"), image})));
        // Answers the removal of the session that the seeded thread runs in, for the test that
        // deletes its chat.
        server.route("DELETE", "/v1/nemba/sessions/origin", FakeHttpResponse::empty(204));
        // Has to run before the stores below are created over the same folders.
        seedOriginChat();

        RegistryDependencies deps;
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        // The registry takes its time from the same manual clock as the service and the
        // coordinator, so one advance moves them all together.
        deps.now = [this] { return clock.now(); };
        deps.clock = &clock;
        registry = std::make_unique<BackendRegistry>(
            std::move(deps), *defaults, [](const RegistryDependencies &) -> std::unique_ptr<ConnectionSupervising> {
                return std::make_unique<TestConnectionSupervisor>();
            });
        registry->addDirectConfiguration(bot, QStringLiteral("sk-routines"));
        // Marks the bot as connected by hand, before anything can start a sweep.
        registry->setStatus(BackendConnectionStatus::connected(QStringLiteral("m")), bot.id,
                            StatusChangeReason::liveTraffic);

        chats = std::make_unique<ChatStore>(root.path(), QStringLiteral("Conversations"));
        threads = std::make_unique<DelegationStore>(root.filePath(QStringLiteral("Delegations")));
        DelegationCenter::Services centerServices;
        centerServices.clock = &clock;
        center = std::make_unique<DelegationCenter>(*registry, *threads, centerServices);
        deletedOrigins = std::make_unique<DeletedOriginStore>(*defaults);
        // The delivery target is still empty: it comes from the coordinator, which itself needs
        // the finished service as a constructor argument.
        service = std::make_unique<RoutineService>(*registry, std::weak_ptr<RoutineDeliveryTarget>(), 120s, 5s, 90s,
                                                   RoutineService::Services{&clock, {}});

        ChatCoordinator::Services services;
        services.makeAgent = liveManagerAgentFactory(*center);
        services.clock = &clock;
        // A plain pointer, so the store has to outlive the coordinator. It does: the coordinator
        // is reset first in TearDown, and the store goes with the fixture.
        services.deletedOrigins = deletedOrigins.get();
        services.suggestTitle = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        services.sweepMedia = [](const QList<FileReference> &, const QStringList &) {};
        services.rebindSidebar = [](const QMap<BackendID, BackendID> &) {};
        services.applyCacheRebind = [](CacheRebindBatch) -> QCoro::Task<QSet<FileReference>> { co_return {}; };
        // The coordinator registers its delivery target, which starts the service.
        coordinator = std::make_unique<ChatCoordinator>(*registry, *chats, *center, *threads, *service, services);
    }

    void TearDown() override
    {
        // Users go before what they use: the coordinator refers to the service, the center and
        // both stores. The stores then finish their writes while the temporary folder still
        // exists, and the last event round runs while the registry and the stores are alive.
        coordinator.reset();
        service.reset();
        center.reset();
        threads->flush();
        chats->waitForWrites();
        pumpEvents();
    }

    // A chat whose thread with the bot runs in the bot's session "origin".
    void seedOriginChat()
    {
        Chat chat;
        chat.id = QStringLiteral("c1");
        chat.title = QStringLiteral("News");
        chat.messages = {ChatMessage::make(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("Hello"), false,
                                           false, false, QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC))};
        chat.updatedAt = chat.messages.constFirst().createdAt;
        // No store has been created yet, and QFile does not create missing folders.
        QDir(root.path()).mkpath(QStringLiteral("Conversations"));
        // The folder is the one SetUp hands to ChatStore, and the file is named after the chat id.
        QFile file(root.filePath(QStringLiteral("Conversations/c1.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Chat::encodeFile(chat));
        file.close();

        // Joins the three ids a delivery needs: the chat c1, the bot, and the bot's session
        // "origin" that the routine names.
        DelegationThread thread;
        thread.id = QStringLiteral("t1");
        thread.chatID = QStringLiteral("c1");
        thread.backendID = bot.id;
        thread.backendName = bot.name;
        thread.sessionID = QStringLiteral("origin");
        // A short-lived store of its own writes the thread. The flush puts it on disk before SetUp
        // opens the fixture's store on the same folder.
        DelegationStore store(root.filePath(QStringLiteral("Delegations")));
        store.save({thread}, QStringLiteral("c1"));
        store.flush();
    }

    // Compares the path only, so requests of different methods to one path are counted together.
    [[nodiscard]] qsizetype requestsTo(const QByteArray &path) const
    {
        qsizetype count = 0;
        for (const FakeHttpRequest &request : server.requests())
            count += request.path() == path ? 1 : 0;
        return count;
    }

    // Picks deliveries by their id prefix, which leaves out the seeded message "m1".
    [[nodiscard]] QList<ChatMessage> delivered(const QString &chatID) const
    {
        QList<ChatMessage> found;
        for (const ChatMessage &message : coordinator->conversations().messages(chatID)) {
            if (message.id.startsWith(QLatin1String("scheduled-run-")))
                found.append(message);
        }
        return found;
    }

    // Waits until the sweep under way has ended.
    void waitForSweep(const std::optional<Instant> &before)
    {
        // Compares end times, so the caller must read the old value before it requests a sweep and
        // advance the clock in between. On a standing clock two sweeps could end at the same
        // instant and the wait would see no change. A failed wait marks the test as failed but
        // returns only from this helper.
        ASSERT_TRUE(waitUntil([&] { return service->lastSweepEndedAt() != before; }));
    }
};

TEST_F(RoutineDeliveryEndToEndTest, AFinishedRunIsDeliveredOnceIntoItsRoutinesChat)
{
    // No sweep has ended yet, so the first end time of any value finishes the wait.
    waitForSweep(std::nullopt);
    const QList<ChatMessage> messages = delivered(QStringLiteral("c1"));
    ASSERT_EQ(messages.size(), 1);
    const ChatMessage &result = messages.first();
    // The fixed prefix "scheduled-run-" followed by the session id "run-1". An id derived from the
    // run lets a later sweep recognise what is already in the chat.
    EXPECT_EQ(result.id, QStringLiteral("scheduled-run-run-1"));
    EXPECT_EQ(result.origin, MessageOrigin::manager());
    EXPECT_EQ(result.content, QStringLiteral("Good morning."));
    // The time of the run as the bot reported it, not the time of the sweep.
    EXPECT_EQ(result.createdAt, QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC));
    ASSERT_EQ(result.attachments.size(), 1);
    EXPECT_EQ(result.attachments.first().name, QStringLiteral("chart.png"));
    // The attachment stays a reference made of the bot, the run's session and the file id.
    EXPECT_EQ(result.attachments.first().source,
              FileSource::backend(DeferredFileLocator{bot.id, QStringLiteral("run-1"), BackendFileHandle{QStringLiteral("file-1")}}));
    EXPECT_EQ(requestsTo("/v1/nemba/sessions/run-1/items"), 1);
    EXPECT_EQ(service->chatsByBackend().value(bot.id), QSet<QString>{QStringLiteral("c1")});

    // A second sweep finds the run in the chat and reads nothing.
    clock.advance(10s);
    const std::optional<Instant> first = service->lastSweepEndedAt();
    service->requestSweep();
    waitForSweep(first);
    // The count goes from one to two, which proves that the second sweep really asked the bot,
    // while the count for the run's items stays at one.
    EXPECT_EQ(requestsTo("/v1/nemba/routines"), 2);
    EXPECT_EQ(requestsTo("/v1/nemba/sessions/run-1/items"), 1);
    EXPECT_EQ(delivered(QStringLiteral("c1")).size(), 1);
}

TEST_F(RoutineDeliveryEndToEndTest, WithTheOriginChatDeletedTheAnswerGoesToTheDirectChat)
{
    // The first sweep has to end before the chat is deleted. Otherwise it could still be
    // delivering while the chat goes away, and the test would not cover a later sweep that finds
    // the origin chat missing.
    waitForSweep(std::nullopt);
    coordinator->deleteChat(QStringLiteral("c1"));
    // Lets work queued by the deletion run before the chat is looked up.
    pumpEvents();
    ASSERT_FALSE(coordinator->conversations().chat(QStringLiteral("c1")));

    clock.advance(10s);
    const std::optional<Instant> first = service->lastSweepEndedAt();
    service->requestSweep();
    waitForSweep(first);
    // The origin chat took its delivered message with it, so the run is in no chat now and the
    // sweep delivers it again, this time into the bot's direct chat.
    const std::optional<Chat> dm = coordinator->conversations().dmChat(bot.id);
    ASSERT_TRUE(dm);
    const QList<ChatMessage> messages = delivered(dm->id);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().content, QStringLiteral("Good morning."));
}

} // namespace
} // namespace nemba::test
