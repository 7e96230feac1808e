// A request through the center to a direct bot served by the HTTPS fake: the
// registry's supervised back end, the real Responses factory and transport.
#include "DelegationCenter.h"
#include "DelegationStore.h"
#include "TurnItems.h"

#include "../registry/fakes/TestComputerTransport.h"
#include "../registry/fakes/TestConnectionSupervisor.h"

#include "BackendRegistry.h"
#include "InMemoryCredentialStore.h"
#include "backend/ResponsesBackendFactory.h"
#include "platform/UserDefaults.h"

#include "FakeHttpServer.h"
#include "HttpsBotRoutes.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

// The wait is on the center's own signal. After that the thread, the turn, the requests the server
// saw and the saved file are checked in that order.
TEST(DelegationCenterHttps, ARequestReachesADirectBotAndItsReplyCompletesTheTurn)
{
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    // The id here is the value that must turn up later as the thread's sessionID, which shows that
    // the session came from the bot and was not made up locally.
    const QJsonObject session{{"id", "s-1"}, {"agent_id", "agent-remote"}, {"title", "Say hello"}};
    routeDirectBotWithSession(server, session);
    // The deltas "Hel" and "lo" join to the same "Hello" that the completed event carries, so the
    // expected answer does not depend on which of the two supplies the final text.
    server.route(
        "POST", "/v1/responses",
        FakeHttpResponse::eventStream(
            {{sse(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})")},
             {sse(R"({"type":"response.output_text.delta","sequence_number":1,"delta":"Hel"})")},
             {sse(R"({"type":"response.output_text.delta","sequence_number":2,"delta":"lo"})")},
             {sse(R"({"type":"response.completed","sequence_number":3,"response":{"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
                  R"({"id":"msg","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello"}]}]}})")}}));

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    RegistryDependencies deps;
    deps.credentials = std::make_shared<InMemoryCredentialStore>();
    deps.backendFactory = std::make_shared<ResponsesBackendFactory>();
    deps.computerTransport = std::make_shared<TestComputerTransport>();
    deps.monitorsNetwork = false;
    deps.now = [] { return Clock::system().now(); };
    // The registry receives the defaults by reference, so they are declared first and destroyed
    // after it. `deps` is moved from here and must not be read again.
    BackendRegistry registry(std::move(deps), *defaults, [](const RegistryDependencies &) {
        return std::make_unique<TestConnectionSupervisor>();
    });
    const BackendID botID{QStringLiteral("direct-https")};
    registry.addDirectConfiguration(BackendConfiguration::direct(botID, BackendKind::responses(), QStringLiteral("Remote"),
                                                                 QString(), QString(), server.url().toString()),
                                    QStringLiteral("sk-center"));

    QTemporaryDir folder;
    DelegationStore store(folder.path());
    {
        // The inner block ends the center's life before the store is flushed and before the
        // registry and store it refers to are destroyed.
        DelegationCenter center(registry, store, {});
        int finished = 0;
        QObject::connect(&center, &DelegationCenter::finished, &center, [&finished] { ++finished; });
        const auto sent = center.send(botID, TurnRequest{QStringLiteral("Say hello"), {}, {}}, std::nullopt,
                                      QStringLiteral("chat-1"));
        // `send` returns before the reply exists. An assertion is used because the reads below
        // mean nothing unless a turn has ended.
        ASSERT_TRUE(waitUntil([&] { return finished > 0; }));

        // The size must be asserted first, as `constFirst` on an empty list is undefined.
        ASSERT_EQ(center.threads().size(), 1);
        const DelegationThread thread = center.threads().constFirst();
        EXPECT_EQ(thread.sessionID, QStringLiteral("s-1"));
        const DelegationTurn turn = thread.turns.constLast();
        EXPECT_EQ(turn.id, sent.requestID);
        EXPECT_EQ(turn.status, DelegationTurnStatus::completed());
        EXPECT_EQ(turn.answerText(), QStringLiteral("Hello"));

        // One POST for one request: a repeated send would still give the right answer text, so it
        // has to be counted.
        const auto responses = std::count_if(server.requests().cbegin(), server.requests().cend(),
                                             [](const FakeHttpRequest &request) {
                                                 return request.method == "POST" && request.path() == "/v1/responses";
                                             });
        EXPECT_EQ(responses, 1);
        // The key given at registration must be on the session requests too, not just on the one
        // that asks for a response.
        for (const FakeHttpRequest &request : server.requests())
            EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-center")) << request.line().constData();
        // The file is looked for only after `flush`, since saving and finishing the write are
        // separate steps.
        center.saveNow(QStringLiteral("chat-1"));
    }
    store.flush();
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(DelegationStore::fileName(QStringLiteral("chat-1")))));
}
