#include "HTTPTransportTestSupport.h"

#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;

QJsonArray sessionsJson(const QString &prefix, int count)
{
    QJsonArray sessions;
    for (int i = 0; i < count; ++i)
        sessions.append(HTTPTransportTest::sessionJson(prefix + QString::number(i)));
    return sessions;
}

QStringList idsOf(const QList<NembaSession> &sessions)
{
    QStringList ids;
    for (const NembaSession &session : sessions)
        ids.append(session.id);
    return ids;
}

TEST_F(HTTPTransportTest, ListsEveryPageOfTheEndpointsSessions)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote agent"));
    server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, listJson(sessionsJson("a", 100), true)));
    server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, listJson(sessionsJson("b", 2), true)));
    server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, listJson({}, true)));

    const QList<NembaSession> sessions = runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt));

    EXPECT_EQ(sessions.size(), 102);
    EXPECT_EQ(sessions.constLast().id, QStringLiteral("b1"));
    EXPECT_THAT(server.requestLines(),
                ElementsAre("GET /v1/nemba/capabilities", "GET /v1/nemba/sessions?agent_id=remote%20agent&limit=100&offset=0",
                            "GET /v1/nemba/sessions?agent_id=remote%20agent&limit=100&offset=100",
                            "GET /v1/nemba/sessions?agent_id=remote%20agent&limit=100&offset=102"));

    // A page without more stops the listing; an origin stands between the agent and the limit.
    server.clearRoutes();
    server.clearRequests();
    server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, listJson(sessionsJson("c", 100), false)));
    EXPECT_EQ(runSync(transport->listSessions(QStringLiteral("agent"), QStringLiteral("routine"))).size(), 100);
    EXPECT_THAT(server.requestLines(),
                ElementsAre("GET /v1/nemba/sessions?agent_id=remote%20agent&origin=routine&limit=100&offset=0"));
}

TEST_F(HTTPTransportTest, AListingThatNeverEndsFailsAtThePageBound)
{
    const auto transport = make();
    serveExtension();
    server.route("GET", "/v1/nemba/sessions", FakeHttpResponse::json(200, listJson(sessionsJson("a", 1), true)));

    const auto error = failureOf<BackendError>(transport->listSessions(QStringLiteral("agent"), std::nullopt));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->payload(), QStringLiteral("The endpoint kept listing sessions past 1000 pages."));
    EXPECT_EQ(server.requests().size(), 1 + HTTPResponsesTransport::pageLimit);
}

TEST_F(HTTPTransportTest, CreatesSessionsAtTheEndpointWithTheCallersKey)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"));
    server.route("POST", "/v1/nemba/sessions", FakeHttpResponse::json(201, sessionJson("s-1", "remote")));

    const NembaSession session = runSync(transport->createSession(
        {QStringLiteral("agent"), QStringLiteral("Title"), QStringLiteral("interactive")}, QStringLiteral("key-1")));

    EXPECT_EQ(session.id, QStringLiteral("s-1"));
    const FakeHttpRequest &request = server.requests().constLast();
    EXPECT_EQ(request.line(), "POST /v1/nemba/sessions");
    EXPECT_EQ(request.header("Idempotency-Key"), QByteArray("key-1"));
    EXPECT_EQ(bodyJson(request),
              (QJsonObject{{"agent_id", "remote"}, {"title", "Title"}, {"origin", "interactive"}}));
}

TEST_F(HTTPTransportTest, KeepsSessionsItselfForAPlainEndpoint)
{
    const auto transport = make();
    servePlain();
    const auto create = [&](const char *agent, const char *key, std::optional<QString> title = std::nullopt,
                            std::optional<QString> origin = std::nullopt) {
        return runSync(transport->createSession({QString::fromLatin1(agent), title, origin}, QString::fromLatin1(key)));
    };

    const NembaSession first = create("agent", "k1", QStringLiteral(" \n\t "), QStringLiteral("routine"));
    server.clearRequests();
    EXPECT_EQ(first.id, QStringLiteral("nemba_local_0000000A-000B-000C-000D-000000000001"));
    EXPECT_EQ(first.title, QStringLiteral("New chat"));
    EXPECT_EQ(first.origin, QStringLiteral("routine"));
    EXPECT_EQ(first.createdAt, now);
    EXPECT_EQ(create("agent", "k1", QStringLiteral("Other")), first) << "a replay";
    const NembaSession spaced = create("other agent", "k1", QStringLiteral("  Spaced  "));
    EXPECT_NE(spaced.id, first.id);
    EXPECT_EQ(spaced.title, QStringLiteral("  Spaced  "));

    now = now.addSecs(1);
    const NembaSession renamed = runSync(transport->updateSession(first.id, QStringLiteral("  ")));
    EXPECT_EQ(renamed.title, QStringLiteral("  ")) << "kept as given";
    EXPECT_EQ(renamed.updatedAt, now);
    EXPECT_TRUE(runSync(transport->sessionItems(first.id)).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    // Filtered by the caller's agent id and by origin.
    EXPECT_THAT(idsOf(runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt))), ElementsAre(first.id));
    EXPECT_TRUE(runSync(transport->listSessions(QStringLiteral("agent"), QStringLiteral("interactive"))).isEmpty());

    runSync(transport->deleteSession(first.id));
    EXPECT_TRUE(runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt)).isEmpty());
    EXPECT_NE(create("agent", "k1").id, first.id) << "the key went with the session";
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPTransportTest, RemembersOnlyTheLatestLocalCreates)
{
    const auto transport = make();
    servePlain();
    QStringList ids;
    for (int i = 0; i <= 256; ++i) {
        ids.append(runSync(transport->createSession({QStringLiteral("agent"), {}, {}}, QString::number(i))).id);
        now = now.addSecs(1);
    }
    EXPECT_EQ(runSync(transport->createSession({QStringLiteral("agent"), {}, {}}, QStringLiteral("256"))).id,
              ids.constLast());
    const NembaSession again = runSync(transport->createSession({QStringLiteral("agent"), {}, {}}, QStringLiteral("0")));
    EXPECT_FALSE(ids.contains(again.id)) << "the oldest replay was forgotten";
    const QList<NembaSession> listed = runSync(transport->listSessions(QStringLiteral("agent"), std::nullopt));
    EXPECT_EQ(listed.size(), 258);
    EXPECT_EQ(listed.constLast().id, ids.constFirst()) << "its session is still there";
}

TEST_F(HTTPTransportTest, OtherSessionIdsGoToTheEndpointAsOneSegment)
{
    const auto transport = make();
    server.route("PATCH", "/v1/nemba/sessions/a%2Fb%20%C3%A9", FakeHttpResponse::json(200, sessionJson("a/b é")));
    server.route("GET", "/v1/nemba/sessions/a%2Fb%20%C3%A9/items",
                 FakeHttpResponse::json(200, listJson(QJsonArray{QJsonObject{
                                                          {"id", "i"}, {"type", "message"}, {"status", "completed"}}},
                                                      true)));
    server.route("DELETE", "/v1/nemba/sessions/a%2Fb%20%C3%A9", FakeHttpResponse::empty(204));
    server.route("DELETE", "/v1/nemba/sessions/gone",
                 FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "not this"}}}}));
    const QString id = QStringLiteral("a/b é");

    EXPECT_EQ(runSync(transport->updateSession(id, QStringLiteral("T"))).id, id);
    EXPECT_EQ(runSync(transport->sessionItems(id)).size(), 1);
    runSync(transport->deleteSession(id));
    const auto error = failureOf<HTTPError>(transport->deleteSession(QStringLiteral("gone")));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 404);
    EXPECT_EQ(error->summary(), QStringLiteral("Request failed."));
    EXPECT_THAT(server.requestLines(),
                ElementsAre("PATCH /v1/nemba/sessions/a%2Fb%20%C3%A9", "GET /v1/nemba/sessions/a%2Fb%20%C3%A9/items",
                            "DELETE /v1/nemba/sessions/a%2Fb%20%C3%A9", "DELETE /v1/nemba/sessions/gone"))
        << "no discovery, one page of items";
}

} // namespace
} // namespace nemba::test
