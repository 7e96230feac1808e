// A message through the manager agent to a direct bot served by the HTTPS
// fake: the real Responses factory and transport behind the registry.
#include "ManagerAgentTestSupport.h"

#include "backend/ResponsesBackendFactory.h"

#include "FakeHttpServer.h"
#include "HttpsBotRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace nemba::test {
namespace {

class ManagerAgentHttpsTest : public ManagerAgentFixture
{
};

TEST_F(ManagerAgentHttpsTest, AMessageReachesADirectBotAndItsReplyTheChat)
{
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    // Set up before the agent starts, together with the other routes the bot needs besides the one
    // for responses.
    const QJsonObject session{{"id", "s-1"}, {"agent_id", "agent-remote"}, {"title", "Say hello"}};
    routeDirectBotWithSession(server, session);
    // The stream has no text event between its two parts: the first opens the response with an
    // empty output, the second completes it with "Hello" inside. The reply therefore has to be
    // taken from the completed event. Its JSON is split over two literals that the compiler joins.
    server.route(
        "POST", "/v1/responses",
        FakeHttpResponse::eventStream(
            {{sse(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m-1","output":[],"metadata":{}}})")},
             {sse(R"({"type":"response.completed","sequence_number":1,"response":{"id":"resp-1","status":"completed","model":"m-1","metadata":{},"output":[)"
                  R"({"id":"msg","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello"}]}]}})")}}));
    // Factory and endpoint go into the fixture before start(), and the address can only be asked
    // for once the server exists.
    backendFactory = std::make_shared<ResponsesBackendFactory>();
    endpoint = server.url().toString();
    start();
    makeAgent();

    send(QStringLiteral("Say hello"));
    // The answer crosses a real transport, so the test waits for streaming to end instead of
    // pumping events once.
    ASSERT_TRUE(waitUntil([&] { return !lastMessage().isStreaming; }));

    EXPECT_EQ(lastMessage().content, QStringLiteral("Hello"));
    EXPECT_EQ(lastMessage().origin, MessageOrigin::manager());
    // Counts just the POSTs to this path, as the server has other routes too. A result of 1 shows
    // that the message was not sent twice.
    const auto responses = std::count_if(server.requests().cbegin(), server.requests().cend(),
                                         [](const FakeHttpRequest &request) {
                                             return request.method == "POST" && request.path() == "/v1/responses";
                                         });
    EXPECT_EQ(responses, 1);
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("transaction finish 1")));
}

} // namespace
} // namespace nemba::test
