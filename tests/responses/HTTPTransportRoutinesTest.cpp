/*
 * Checks the routine operations of the HTTP transport: who may use them, how their requests look
 * and how replies are read. Listing needs the extension, while the operations that create, change,
 * run or delete a routine, or read its runs, also need the routine_management feature. That
 * feature is asked for again before each such operation, so capability requests are mixed into the
 * log and the tests filter or count them. One table of operations drives both the refusal test and
 * the request shape test, and its order fixes the order of the expected requests.
 */
#include "HTTPTransportTestSupport.h"

#include "transport/HTTPError.h"

#include <gmock/gmock.h>

namespace nemba::test {
namespace {

using ::testing::ElementsAre;

const QJsonObject managing{{"routine_management", true}};

QJsonObject routineJson(const QString &id)
{
    return QJsonObject{{"id", id}};
}

QJsonObject runJson(const QString &id)
{
    return QJsonObject{{"id", id}, {"routine_id", "r"}};
}

// Sets just the name and the prompt. The request tests compare against the toJson of an equal
// draft, so the other fields keep their defaults on both sides.
NembaRoutineDraft draft()
{
    NembaRoutineDraft draft;
    draft.name = QStringLiteral("Daily");
    draft.prompt = QStringLiteral("Summarise");
    return draft;
}

// Every routine operation but the listing, by name.
QList<std::pair<QString, std::function<QCoro::Task<>(HTTPResponsesTransport &)>>> managingOperations()
{
    const QString agent = QStringLiteral("agent");
    // The slash makes each path that contains the id show its escaping, as r%2F1.
    const QString id = QStringLiteral("r/1");
    // The results are dropped so that all operations share the type Task<>. Each lambda is a
    // coroutine whose captures live in the std::function and not in the coroutine's frame, so the
    // function must outlive the task it returns. The loops below meet this, as the returned list
    // lives until the loop ends.
    return {
        {"create", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { (void)co_await t.createRoutine(agent, draft()); }},
        {"update", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { (void)co_await t.updateRoutine(agent, id, draft()); }},
        {"enable", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { (void)co_await t.setRoutineEnabled(agent, id, false); }},
        {"run", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { (void)co_await t.runRoutine(agent, id); }},
        {"delete", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { co_await t.deleteRoutine(agent, id); }},
        {"runs", [=](HTTPResponsesTransport &t) -> QCoro::Task<> { (void)co_await t.routineRuns(agent, id, 20); }},
    };
}

TEST_F(HTTPTransportTest, APlainEndpointHasNoRoutines)
{
    const auto transport = make();
    servePlain();
    (void)runSync(transport->capabilities(QStringLiteral("agent")));
    // Discovery is done by now, so anything logged from here on would come from the refused calls.
    server.clearRequests();

    const auto listing = failureOf<ResponsesTransportError>(transport->routines(QStringLiteral("agent")));
    ASSERT_TRUE(listing);
    // Listing has an error of its own; the other operations share the one for missing management.
    EXPECT_EQ(*listing, ResponsesTransportError(QStringLiteral("nemba:unsupported"),
                                                QStringLiteral("This endpoint does not list routines.")));
    for (const auto &[name, operation] : managingOperations()) {
        const auto error = failureOf<ResponsesTransportError>(operation(*transport));
        EXPECT_EQ(error, ResponsesTransport::routineManagementUnsupported()) << name.toStdString();
    }
    // Once the endpoint is known to be plain, the refusals are made locally without a request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPTransportTest, ChangingRoutinesNeedsTheManagementFeatureEveryTime)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"), QJsonObject{{"routine_management", false}});
    server.route("GET", "/v1/nemba/routines", FakeHttpResponse::json(200, listJson({routineJson("r1")}, false)));

    EXPECT_EQ(runSync(transport->routines(QStringLiteral("agent"))).size(), 1) << "listing needs only the extension";
    server.clearRequests();
    const auto error = failureOf<ResponsesTransportError>(transport->createRoutine(QStringLiteral("agent"), draft()));
    EXPECT_EQ(error, ResponsesTransport::routineManagementUnsupported());
    // The capabilities were already fetched for the listing, yet the creation asks again and then
    // stops: no POST follows.
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /v1/nemba/capabilities"));
}

TEST_F(HTTPTransportTest, RoutineRequestsHaveTheirShapes)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"), managing);
    server.route("POST", "/v1/nemba/routines", FakeHttpResponse::json(201, routineJson("r/1")));
    server.route("PATCH", "/v1/nemba/routines/r%2F1", FakeHttpResponse::json(200, routineJson("r/1")));
    server.route("POST", "/v1/nemba/routines/r%2F1/run", FakeHttpResponse::json(200, runJson("run-1")));
    server.route("DELETE", "/v1/nemba/routines/r%2F1", FakeHttpResponse::empty(204));
    // The reply says there are more runs, yet a single request is expected: the limit of 20 goes
    // out once and no second page is fetched.
    server.route("GET", "/v1/nemba/routines/r%2F1/runs",
                 FakeHttpResponse::json(200, listJson({runJson("a"), runJson("b")}, true)));

    for (const auto &[name, operation] : managingOperations())
        runSync(operation(*transport));

    QList<QByteArray> lines;
    for (const FakeHttpRequest &request : server.requests()) {
        if (request.path() != "/v1/nemba/capabilities")
            lines.append(request.line());
    }
    // The creation names the remote agent in its query, while the operations on an existing
    // routine identify it by the path alone. Update and enable share the PATCH line and differ in
    // their bodies.
    EXPECT_THAT(lines, ElementsAre("POST /v1/nemba/routines?agent_id=remote", "PATCH /v1/nemba/routines/r%2F1",
                                   "PATCH /v1/nemba/routines/r%2F1", "POST /v1/nemba/routines/r%2F1/run",
                                   "DELETE /v1/nemba/routines/r%2F1", "GET /v1/nemba/routines/r%2F1/runs?limit=20"));
    // Two capability requests while unknown, then one before each later operation.
    EXPECT_EQ(server.requests().size(), 6 + 2 + 5);
    EXPECT_EQ(server.requests().at(0).path(), "/v1/nemba/capabilities");
    EXPECT_EQ(server.requests().at(1).path(), "/v1/nemba/capabilities");

    // Finds the nth request with this line, counting from 0. The && lets nth go down on matching
    // lines alone, so nth = 1 gives the second PATCH. Without a match it returns an empty request,
    // which makes the comparison fail.
    const auto find = [&](const QByteArray &line, int nth = 0) {
        for (const FakeHttpRequest &request : server.requests()) {
            if (request.line() == line && nth-- == 0)
                return request;
        }
        return FakeHttpRequest{};
    };
    EXPECT_EQ(bodyJson(find("POST /v1/nemba/routines?agent_id=remote")), draft().toJson());
    EXPECT_EQ(bodyJson(find("PATCH /v1/nemba/routines/r%2F1")), draft().toJson());
    // Switching a routine sends the one changed field and not a whole draft.
    EXPECT_EQ(bodyJson(find("PATCH /v1/nemba/routines/r%2F1", 1)), (QJsonObject{{"enabled", false}}));
    const FakeHttpRequest run = find("POST /v1/nemba/routines/r%2F1/run");
    EXPECT_TRUE(run.body.isEmpty());
    // With no body there is no content type to declare, so the header is absent and not merely
    // empty.
    EXPECT_EQ(run.header("Content-Type"), std::nullopt);
}

TEST_F(HTTPTransportTest, RoutineReplies)
{
    const auto transport = make();
    serveExtension(QStringLiteral("remote"), managing);
    server.route("GET", "/v1/nemba/routines", FakeHttpResponse::json(200, listJson({routineJson("r1"), routineJson("r2")}, true)));
    // An empty page that still claims there is more. The listing has to stop here, or it would go
    // on asking for the same offset.
    server.route("GET", "/v1/nemba/routines", FakeHttpResponse::json(200, listJson({}, true)));
    server.route("POST", "/v1/nemba/routines/x/run", FakeHttpResponse::json(200, runJson("run-9")));
    server.route("GET", "/v1/nemba/routines/x/runs", FakeHttpResponse::json(200, listJson({runJson("a")}, true)));
    server.route("DELETE", "/v1/nemba/routines/x", FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "m"}}}}));

    EXPECT_EQ(runSync(transport->routines(QStringLiteral("agent"))).size(), 2);
    // Index 0 is the capability request and 1 the first page. The offset is the number of routines
    // received so far, 2, and not the page size of 100.
    EXPECT_EQ(server.requests().at(2).line(), "GET /v1/nemba/routines?agent_id=remote&limit=100&offset=2");
    EXPECT_EQ(runSync(transport->runRoutine(QStringLiteral("agent"), QStringLiteral("x"))).id, QStringLiteral("run-9"));
    // The page claims more and the route could answer again, so a size of 1 shows that runs are
    // not paged.
    EXPECT_EQ(runSync(transport->routineRuns(QStringLiteral("agent"), QStringLiteral("x"), 5)).size(), 1) << "one page";
    const auto error = failureOf<HTTPError>(transport->deleteRoutine(QStringLiteral("agent"), QStringLiteral("x")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 404);
    // The "m" from the error body does not reach the summary, which holds a general text instead.
    EXPECT_EQ(error->summary(), QStringLiteral("Request failed."));
}

} // namespace
} // namespace nemba::test
