/*
 * Drives NembaHarnessBackend against a scripted HTTP server and checks both directions of the
 * wire: the requests it sends and the values it builds from the replies. A test registers routes
 * on the fixture's server, runs a backend coroutine to its end with runSync, then looks at the
 * returned value, the updates gathered by the sink and the requests the server recorded. Requests
 * and updates pile up within a test, so a test with several steps either clears them or counts on
 * from the earlier ones. Paths in the routes are written percent-encoded, which makes the encoding
 * of ids part of what is tested.
 */
#include "NembaHarnessBackend.h"

#include "BackendError.h"
#include "BackendInteractionKind.h"
#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/async/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so routes, requests and updates do not carry
// over. The order of the members matters: the backend's initializer asks the server for its URL,
// so the server has to be declared first.
class NembaHarnessBackendTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    NembaHarnessBackend backend{BackendID{QStringLiteral("managed.local.bot")},
                                BackendDescriptor{BackendKind::nemba(), QStringLiteral("Bot"), QString()},
                                BackendHTTPTransport(BackendTarget::direct(server.url()), QStringLiteral("key"),
                                                     QStringLiteral("Nemba"))};
    // Holds the updates in the order they arrived. A test that counts the updates of several turns
    // clears it between them.
    QList<BackendUpdate> updates;
    // A coroutine lambda reads its captures from the lambda object, so the object has to live as
    // long as the call; as a member it does. The body does not suspend, so an update is stored
    // before the backend goes on.
    BackendUpdateSink sink = [this](BackendUpdate update) -> QCoro::Task<> {
        updates.append(std::move(update));
        co_return;
    };

    // The body is taken as raw text, not built from a QJsonObject, so a test decides exactly which
    // fields are missing, blank or of the wrong type.
    void routeJSON(const QByteArray &method, const QByteArray &path, const char *json, int status = 200)
    {
        server.route(method, path, FakeHttpResponse::bytes(status, json));
    }

    // The index counts recorded requests in order of arrival, whatever their route. A body that is
    // not a JSON object comes back as an empty object, which then fails the comparison with the
    // expected fields.
    [[nodiscard]] QJsonObject bodyOf(qsizetype index) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }
};

// Turns a thrown NembaError into its sentence. A call that succeeds gives "<no error>", so a
// missing failure shows up as a readable mismatch. Exceptions of other types pass through and fail
// the test.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const NembaError &error) {
        return error.description();
    }
    return QStringLiteral("<no error>");
}

// One server-sent event. The blank line at the end is what completes the event, and the JSON must
// stay on one line, because a line break would end the data field.
QByteArray sse(const char *name, const char *json)
{
    return "event: " + QByteArray(name) + "\ndata: " + QByteArray(json) + "\n\n";
}

} // namespace

// Capabilities are put together from two documents, the helper's own and its list of models, so
// both routes must be there before the call.
TEST_F(NembaHarnessBackendTest, CapabilitiesReadBothDocuments)
{
    routeJSON("GET", "/v1/capabilities", R"({"model":"   "})");
    // Four entries give two models: the blank id and the missing id are dropped. "available" is
    // the string "no" in the first entry, not a boolean, and the model still counts as available;
    // a real false in the second makes it unavailable. The same rule for ids thins the efforts
    // from three to one, "low". A model without an effort list has efforts that are not exact.
    routeJSON("GET", "/api/models", R"({"models":[
        {"id":"Nemba agent","available":"no"},
        {"id":"a/x","name":"X","provider":"a","providerName":"Ay","available":false,
         "reasoningEfforts":[{"id":"low"},{"id":" "},{"name":"high"}]},
        {"id":" "}, {"name":"no id"}]})");
    const BackendCapabilities capabilities = runSync(backend.capabilities());
    // The blank model name is not passed on: the name comes out as "Nemba agent". As a listed
    // model has just that id, it is the default model id too.
    EXPECT_EQ(capabilities.model, QStringLiteral("Nemba agent"));
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("Nemba agent"));
    ASSERT_EQ(capabilities.models.size(), 2);
    EXPECT_TRUE(capabilities.models.at(0).isAvailable());
    EXPECT_FALSE(capabilities.models.at(0).reasoningEffortsAreExact());
    EXPECT_FALSE(capabilities.models.at(1).isAvailable());
    EXPECT_EQ(capabilities.models.at(1).reasoningEfforts(), QStringList{"low"});
    EXPECT_TRUE(capabilities.models.at(1).reasoningEffortsAreExact());
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(capabilities.sessionConfiguration.model);
    EXPECT_EQ(capabilities.sessionConfiguration.model->application, BackendConfigurationApplication::requestParameter);
    EXPECT_TRUE(capabilities.sessionConfiguration.reasoningEffort->supportsInheritance);

    server.clearRoutes();
    routeJSON("GET", "/v1/capabilities", R"({"model":"nemba agent"})");
    routeJSON("GET", "/api/models", R"({"models":[{"id":"Nemba agent"}]})");
    // The match with the list is by exact case: "nemba agent" is not "Nemba agent", so there is no
    // default id.
    EXPECT_FALSE(runSync(backend.capabilities()).defaultModelID);

    server.clearRoutes();
    routeJSON("GET", "/v1/capabilities", R"({})");
    routeJSON("GET", "/api/models", R"({"error":{"message":"models are down"}})", 500);
    // One failing document fails the whole call, though the other answered 200. The sentence comes
    // from error.message in the body, not from the status 500.
    EXPECT_EQ(failureOf([&] { (void)runSync(backend.capabilities()); }), QStringLiteral("models are down"));
}

// Covers what is kept, filled in or dropped when the helper's records are incomplete.
TEST_F(NembaHarnessBackendTest, SessionsAndHistory)
{
    // Four entries give three sessions: an empty id is kept, a missing one is not. The blank title
    // becomes "New chat". For "a", updated_at is present but unreadable, and last_active does not
    // step in for it, so there is no time; "b" has last_active alone and gets one.
    routeJSON("GET", "/api/sessions", R"({"sessions":[
        {"id":"","title":"  "},
        {"id":"a","title":"Trip","status":"completed","model":"m","updated_at":"garbage","last_active":1700000000},
        {"id":"b","status":"running","last_active":1700000000},
        {"title":"no id"}]})");
    const QList<BackendSession> sessions = runSync(backend.listSessions());
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions.at(0).title, QStringLiteral("New chat"));
    EXPECT_EQ(sessions.at(0).isFinished, false);
    // A session that names no model is marked unknown, which is kept apart from a known value such
    // as "m".
    EXPECT_EQ(sessions.at(0).configuration.model, BackendConfiguredValue::unknown());
    EXPECT_EQ(sessions.at(1).isFinished, true);
    EXPECT_FALSE(sessions.at(1).updatedAt);
    EXPECT_EQ(sessions.at(1).configuration.model, BackendConfiguredValue::known(QStringLiteral("m")));
    EXPECT_TRUE(sessions.at(2).updatedAt);
    // The route still lists three sessions, and none of them counts as a routine.
    EXPECT_TRUE(runSync(backend.listSessionsOfOrigin(BackendSessionOrigin::routine)).isEmpty());

    // The id "a/b" has to travel as one path segment, so its slash is sent as %2F; a plain slash
    // would ask for another path and miss this route. The second file has no MIME type and is left
    // out of the media.
    routeJSON("GET", "/api/sessions/a%2Fb/messages", R"({"messages":[
        {"role":"system","content":"rules"},
        {"role":"user","content":[{"type":"text","text":"one"},{"type":"image","text":"skip"},{"type":"text","text":"two"}]},
        {"role":"assistant","content":"Here.","files":[{"file_id":"f1","mime_type":"image/png"},{"file_id":"f2"}],
         "timestamp":"bad","created_at":1700000000}]})");
    const QList<ConversationTurn<BackendFile>> turns = runSync(backend.history(QStringLiteral("a/b")));
    // Three messages make one turn: the system message starts none, and the user's and the
    // assistant's are joined.
    ASSERT_EQ(turns.size(), 1);
    // The two text parts are joined by a line break. The image part is skipped although it carries
    // a "text" field.
    EXPECT_EQ(turns.first().request, QStringLiteral("one\ntwo"));
    EXPECT_EQ(turns.first().text, QStringLiteral("Here."));
    // Ids are the session id and the message's position in the list, counted from 0 with the
    // system message included: the user's is 1, the assistant's 2.
    EXPECT_EQ(turns.first().id, QStringLiteral("a/b.1"));
    EXPECT_EQ(turns.first().responseID, QStringLiteral("a/b.2"));
    // As with the sessions, an unreadable "timestamp" is not replaced by the good "created_at".
    EXPECT_FALSE(turns.first().finishedAt);
    EXPECT_EQ(turns.first().media.size(), 1);
}

// Follows a session through the calls that change it, looking at method, path, body and key of
// what is sent.
TEST_F(NembaHarnessBackendTest, CreateRenameAndDelete)
{
    routeJSON("POST", "/api/sessions", R"({"session":{"id":"s1","title":"Hi"}})");
    const BackendSession created =
        runSync(backend.createSessionWithKey(QStringLiteral("Hi"), std::nullopt, QStringLiteral("key-1")));
    EXPECT_EQ(created.id, QStringLiteral("s1"));
    // Comparing the whole object also shows that no configuration field is sent when none was
    // given. The key goes in the header and stays out of the body.
    EXPECT_EQ(bodyOf(0), (QJsonObject{{"title", "Hi"}}));
    EXPECT_EQ(server.requests().at(0).header("Idempotency-Key"), QByteArray("key-1"));

    server.clearRoutes();
    // Later calls address a session by its id, so a reply without one is an error even with status
    // 200.
    routeJSON("POST", "/api/sessions", R"({"session":{"title":"Hi"}})");
    EXPECT_EQ(failureOf([&] { (void)runSync(backend.createSession(QStringLiteral("Hi"), std::nullopt)); }),
              QStringLiteral("Nemba returned a session without an id."));

    // Forgets both creations, so that index 0 below is the rename.
    server.clearRequests();
    // Answers whatever is asked with an empty 204, so renaming and deleting must both manage
    // without a body to read.
    server.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::empty(204); });
    runSync(backend.renameSession(QStringLiteral("s?1"), QStringLiteral("New")));
    runSync(backend.deleteSession(QStringLiteral("s?1")));
    runSync(backend.setSessionHidden(QStringLiteral("s1"), true));
    // Three calls, two requests: hiding a session sends nothing to the helper. The "?" in the id
    // is sent as %3F, because a plain one would start the query and cut the id short.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).line(), QByteArray("PATCH /api/sessions/s%3F1"));
    // The caller gave no key for the rename, so the backend has to supply one.
    EXPECT_TRUE(server.requests().at(0).header("Idempotency-Key"));
    EXPECT_EQ(server.requests().at(1).line(), QByteArray("DELETE /api/sessions/s%3F1"));
}

// Checks the JSON of a turn directly through the static turnBody, then the input that send
// refuses.
TEST_F(NembaHarnessBackendTest, TurnBodies)
{
    BackendInput input;
    // Text of nothing but white space adds no item to "input". The instructions, in contrast, keep
    // their outer spaces.
    input.text = QStringLiteral("  \n");
    input.instructions = QStringLiteral(" be brief ");
    input.turnID = QStringLiteral("t-1");
    input.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    // To inherit is expressed by leaving the field out: the expected body has "reasoning_effort"
    // but no "model".
    input.configuration.model = BackendOverrideChange::inherit();
    // Covers the deliveries. An inline PDF yields no item. An inline image yields an input_image
    // with its bytes in base64 ("png" becomes "cG5n"). A staged image with bytes yields two items,
    // the image and an input_file with its path. A staged text file yields the path alone. So four
    // attachments make four items, in the order of the attachments.
    input.attachments = {
        {QStringLiteral("a1"), QStringLiteral("application/pdf"), QStringLiteral("doc.pdf"),
         BackendAttachment::Delivery::inline_("pdf")},
        {QStringLiteral("a2"), QStringLiteral("image/png"), QStringLiteral("p.png"),
         BackendAttachment::Delivery::inline_("png")},
        {QStringLiteral("a3"), QStringLiteral("image/jpeg"), QStringLiteral("j.jpg"),
         BackendAttachment::Delivery::stagedInline(QStringLiteral("/tmp/j.jpg"), "jpg")},
        {QStringLiteral("a4"), QStringLiteral("text/plain"), QStringLiteral("t.txt"),
         BackendAttachment::Delivery::staged(QStringLiteral("/tmp/t.txt"))},
    };
    const QJsonObject body = NembaHarnessBackend::turnBody(input);
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "input":[
            {"type":"input_image","id":"a2","name":"p.png","mime_type":"image/png","data":"cG5n"},
            {"type":"input_image","id":"a3","name":"j.jpg","mime_type":"image/jpeg","data":"anBn"},
            {"type":"input_file","id":"a3","name":"j.jpg","mime_type":"image/jpeg","path":"/tmp/j.jpg"},
            {"type":"input_file","id":"a4","name":"t.txt","mime_type":"text/plain","path":"/tmp/t.txt"}],
        "turn_id":"t-1","instructions":" be brief ","reasoning_effort":"high"})").object();
    EXPECT_EQ(body, expected);

    // Both overrides are blank, and the model is checked first, so the sentence about reasoning
    // appears only once the model is reset.
    BackendInput blank;
    blank.configuration.model = BackendOverrideChange::set(QStringLiteral("  "));
    blank.configuration.reasoningEffort = BackendOverrideChange::set(QString());
    EXPECT_EQ(failureOf([&] { (void)runSync(backend.send(QStringLiteral("s"), blank, sink)); }),
              QStringLiteral("A model override cannot be blank."));
    blank.configuration.model.reset();
    EXPECT_EQ(failureOf([&] { (void)runSync(backend.send(QStringLiteral("s"), blank, sink)); }),
              QStringLiteral("A reasoning override cannot be blank."));
    // Both refusals come before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    // "input" is present even when empty; the other fields are left out when unset.
    EXPECT_EQ(NembaHarnessBackend::turnBody(BackendInput()), (QJsonObject{{"input", QJsonArray()}}));
}

// Follows a full turn from the event stream to the updates and the result.
TEST_F(NembaHarnessBackendTest, ATurnStreamsItsUpdatesAndEnds)
{
    // Ten events, covering thinking, a tool, a question, text, a file and a late error. The event
    // with the inline picture needs its own raw string delimiter, because its JSON contains the
    // characters that would end a plain one.
    server.route("POST", "/api/sessions/s%201/chat/stream",
                 FakeHttpResponse::eventStream({
                     {sse("assistant.reasoning.delta", R"({"delta":"Plan."})")},
                     {sse("model.started", R"({"provider":"p","model":"m"})")},
                     {sse("tool.started", R"({"tool_name":"web","tool_call_id":"w1","args":{"url":"https://x.org"}})")},
                     {sse("tool.completed", R"({"tool_name":"web","tool_call_id":"w1","preview":"page"})")},
                     {sse("interaction.raised", R"({"id":"i1","status":"pending","kind":"question","questions":[{"id":"q","question":"Go?"}]})")},
                     {sse("assistant.delta", R"({"delta":"Here "})")},
                     {sse("assistant.delta", R"x({"delta":"it is ![p](data:image/png;base64,iVBORw0KGgo=)"})x")},
                     {sse("file.published", R"({"file_id":"f1","mime_type":"text/csv","name":"d.csv"})")},
                     {sse("model.completed", R"({"usage":{"total_tokens":3}})")},
                     {sse("error", R"({"message":"quota low"})")},
                 }));
    BackendInput input;
    input.text = QStringLiteral("Go");
    input.configuration.model = BackendOverrideChange::set(QStringLiteral("p/m"));
    const BackendResult result = runSync(backend.send(QStringLiteral("s 1"), input, sink));

    // Collected for the failure message alone, so a wrong count shows which kinds did arrive.
    QStringList kinds;
    for (const BackendUpdate &update : std::as_const(updates))
        kinds.append(QString::number(int(update.kind())));
    using K = BackendUpdate::Kind;
    // Ten events give twelve updates. The reasoning came first but appears at index 3, after the
    // model call; the tool's start and end follow at 4 and 5. The published file is the media at
    // 9, and the picture cut out of the text comes last, at 11. The error event adds no update.
    const QList<K> expected{K::configurationAccepted, K::sessionConfiguration, K::modelCall, K::tool, K::tool,
                            K::tool, K::interaction, K::delta, K::delta, K::media, K::modelCall, K::media};
    // Must stop the test on a mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(updates.size(), expected.size()) << kinds.join(',').toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(updates.at(i).kind(), expected.at(i)) << i;
    EXPECT_TRUE(updates.at(3).asTool()->isThinking());
    EXPECT_EQ(updates.last().asMedia()->kind, BackendFile::Kind::image);
    // An error event does not throw: it is reported in the result, next to the text that had
    // already arrived.
    EXPECT_EQ(result.reportedFailure, QStringLiteral("quota low"));
    EXPECT_TRUE(result.text.startsWith(QStringLiteral("Here it is ")));
    // The picture's data has left the text; it was delivered as the last media update instead.
    EXPECT_FALSE(result.text.contains(QStringLiteral("base64")));
    EXPECT_TRUE(result.finishedAt);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(bodyOf(0).value("model").toString(), QStringLiteral("p/m"));
}

// Checks what is still sent out when a stream ends without the events that would normally bring
// it.
TEST_F(NembaHarnessBackendTest, TheEndOfAQuietTurnAcknowledgesAndFlushes)
{
    server.route("POST", "/api/sessions/s/chat/stream",
                 FakeHttpResponse::eventStream({{sse("assistant.reasoning.delta", R"({"delta":"hm"})")},
                                                {sse("assistant.completed", R"({"content":"Final."})")},
                                                {sse("assistant.reasoning.delta", R"({"delta":"after"})")}}));
    BackendInput input;
    input.turnID = QStringLiteral("T");
    // Asking to inherit is a change of configuration as well, so it is acknowledged although no
    // value is set.
    input.configuration.reasoningEffort = BackendOverrideChange::inherit();
    const BackendResult result = runSync(backend.send(QStringLiteral("s"), input, sink));
    EXPECT_EQ(result.text, QStringLiteral("Final."));
    EXPECT_FALSE(result.reportedFailure);
    // The acknowledgement and two thoughts. The final text comes whole in assistant.completed and
    // makes no delta update; it is found in the result.
    ASSERT_EQ(updates.size(), 3);
    EXPECT_EQ(updates.at(0).kind(), BackendUpdate::Kind::configurationAccepted);
    EXPECT_EQ(updates.at(1).asTool()->id, QStringLiteral("T.thinking:1"));
    // Reasoning after the final text is not lost: it is sent out at the end of the stream, as a
    // thought with the next number. The ids are built from the turn id.
    EXPECT_EQ(updates.at(2).asTool()->id, QStringLiteral("T.thinking:2"));
    EXPECT_EQ(server.requests().first().header("Idempotency-Key"), QByteArray("T"));

    updates.clear();
    server.clearRoutes();
    // A stream with no events at all is a finished turn with empty text, and its configuration is
    // still acknowledged.
    server.route("POST", "/api/sessions/s/chat/stream", FakeHttpResponse::eventStream({}));
    EXPECT_TRUE(runSync(backend.send(QStringLiteral("s"), input, sink)).text.isEmpty());
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates.at(0).kind(), BackendUpdate::Kind::configurationAccepted);

    updates.clear();
    server.clearRoutes();
    server.route("POST", "/api/sessions/s/chat/stream",
                 FakeHttpResponse::eventStream({{sse("error", R"({"message":"no"})")}}));
    EXPECT_EQ(runSync(backend.send(QStringLiteral("s"), input, sink)).reportedFailure, QStringLiteral("no"));
    // When the first event is an error, the configuration is not acknowledged.
    EXPECT_TRUE(updates.isEmpty());
}

// A cancelled turn has to end for the caller and also be stopped at the helper.
TEST_F(NembaHarnessBackendTest, CancellingMidTurnAsksTheHelperToStop)
{
    // Takes the function that would send the second chunk. The test does not call it, so the
    // stream stays open and the turn can end only through the token.
    std::function<void()> release;
    server.route("POST", "/api/sessions/a%2Fb%3Fc/chat/stream",
                 FakeHttpResponse::eventStream(
                     {{sse("assistant.reasoning.delta", R"({"delta":"thinking"})") + sse("model.started", "{}")},
                      {QByteArray(), {}, [&release](std::function<void()> send) { release = std::move(send); }}}));
    // The stop request fails on purpose: its 500 must not take the place of the CancellationError
    // the caller expects.
    server.route("POST", "/api/sessions/a%2Fb%3Fc/cancel", FakeHttpResponse::json(500, QJsonObject()));
    const CancellationToken token = CancellationToken::create();
    BackendInput input;
    input.turnID = QStringLiteral("T");
    const BackendUpdateSink cancelling = [&](BackendUpdate update) -> QCoro::Task<> {
        updates.append(std::move(update));
        co_return;
    };
    // Kept as a task and not run to its end yet, so the test can cancel while the stream is open.
    auto turn = backend.send(QStringLiteral("a/b?c"), input, cancelling, token);
    // The model call shows the reasoning before it was read.
    ASSERT_TRUE(waitUntil([&] { return !updates.isEmpty(); }));
    token.cancel();
    EXPECT_THROW((void)runSync(std::move(turn)), CancellationError);
    // The reasoning that came before the cancel is kept: it is the last of exactly two updates.
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates.last().asTool()->id, QStringLiteral("T.thinking:1"));
    // The stop request may arrive after the turn has already thrown, so it is waited for. The turn
    // itself was request 0.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(server.requests().at(1).line(), QByteArray("POST /api/sessions/a%2Fb%3Fc/cancel"));
    EXPECT_EQ(server.requests().at(1).body, QByteArray("{}"));
    EXPECT_TRUE(server.requests().at(1).header("Idempotency-Key"));
}

// Questions and files, with ids that need encoding in their paths.
TEST_F(NembaHarnessBackendTest, InteractionsAndFiles)
{
    routeJSON("GET", "/api/sessions/s%2F1/interactions",
              R"({"interactions":[{"id":"i1","status":"pending","kind":"other"},{"id":"i2","status":"odd"}]})");
    const QList<BackendInteraction> pending = runSync(backend.pendingInteractions(QStringLiteral("s/1")));
    // A kind the client does not know is kept as unsupported, with its name, while an unknown
    // status drops the interaction: two entries, one result.
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().kind.asUnsupported()->name, QStringLiteral("other"));

    routeJSON("POST", "/api/sessions/s%2F1/interactions/i%201/resolve",
              R"({"interaction":{"id":"i 1","status":"resolved","kind":"question"}})");
    const BackendInteraction answered = runSync(backend.respond(
        QStringLiteral("s/1"), QStringLiteral("i 1"), BackendInteractionResolution::question({{"q", {"yes"}}})));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    // Index 1, because the list of interactions was request 0. Answers are keyed by the question's
    // id, each with a list of choices.
    EXPECT_EQ(bodyOf(1), QJsonDocument::fromJson(R"({"answers":{"q":["yes"]}})").object());

    server.clearRoutes();
    // This reply has neither the "interaction" wrapper nor a status, so the outcome cannot be told
    // and the call fails despite the 200.
    routeJSON("POST", "/api/sessions/s%2F1/interactions/i%201/resolve", R"({"id":"i 1","kind":"question"})");
    EXPECT_EQ(failureOf([&] {
                  (void)runSync(backend.respond(QStringLiteral("s/1"), QStringLiteral("i 1"),
                                                BackendInteractionResolution::question({})));
              }),
              QStringLiteral("Nemba returned an answer this client could not read."));
    const qsizetype before = server.requests().size();
    EXPECT_EQ(failureOf([&] {
                  (void)runSync(backend.respond(QStringLiteral("s"), QStringLiteral("i"),
                                                BackendInteractionResolution::approval(QStringLiteral("ok"))));
              }),
              QStringLiteral("Nemba accepts only answers to its questions."));
    // The approval was refused in the client: the count of requests has not moved.
    EXPECT_EQ(server.requests().size(), before);

    // The characters - . _ and ~ need no encoding and stay as they are, while the slash in the
    // file id becomes %2F.
    server.route("GET", "/api/sessions/s-1._~/files/f%2F1", FakeHttpResponse::bytes(200, "\x89PNG", "image/png"));
    server.route("GET", "/api/sessions/s-1._~/files/gone",
                 FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "No such file."}}}}));
    // A file of zero bytes is a valid answer and must not be taken for a failure.
    server.route("GET", "/api/sessions/s-1._~/files/empty", FakeHttpResponse::bytes(200, QByteArray()));
    EXPECT_EQ(runSync(backend.loadFile(BackendFileHandle{QStringLiteral("f/1")}, QStringLiteral("s-1._~"))),
              QByteArray("\x89PNG"));
    EXPECT_EQ(failureOf([&] {
                  (void)runSync(backend.loadFile(BackendFileHandle{QStringLiteral("gone")}, QStringLiteral("s-1._~")));
              }),
              QStringLiteral("No such file."));
    EXPECT_TRUE(runSync(backend.loadFileVariant(BackendFileHandle{QStringLiteral("empty")}, QStringLiteral("s-1._~"),
                                                FileRepresentation::original))
                    .isEmpty());
}
