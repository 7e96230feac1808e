/*
 * Plays the far end of two bots from fixed scripts. For the managed bot, the gateway runs serve()
 * on each stream: it reads one operation header, then plays a turn, settles an interaction or
 * gives a single reply. A turn waits inside ask() on one stream while its answer arrives on
 * another, and the shared State joins them through its pending and answered tables. For the direct
 * bot, an HTTP handler returns each reply as a list of server-sent events whose last chunk is held
 * in m_held until release(). Both bots build their JSON with the same small helpers.
 */
#include "CardsHarnessBots.h"

#include "InMemoryDuplexStream.h"
#include "FakeHttpServer.h"

#include "records/JSONValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoro/QCoroTimer>

#include <cstdio>

namespace nemba::test {

namespace {

using namespace std::chrono_literals;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Flushed line by line because stdout is block-buffered when piped, and a script reading the
    // output would otherwise see it late.
    std::fflush(stdout);
}

// The root of a QJsonDocument is an object or an array, so a value that is not an object goes
// through toArray(). A null value therefore prints as [].
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
}

// Both bots answer with this object. The model id m-1 is the one createdEvent() and
// completedResponse() name.
const QJsonObject kCapabilities{{"object", "nemba:capabilities"},
                                {"agent_id", "builder"},
                                {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "Model One"}}}},
                                {"features", QJsonObject{}},
                                {"limits", QJsonObject{}},
                                {"endpoints", QJsonObject{}}};

// The id is fixed at s-1, the session event() puts on the managed turn's replies. Only agent_id
// differs: builder for the managed bot, web for the direct one.
QJsonObject session(const QString &agentID)
{
    return {{"id", "s-1"}, {"agent_id", agentID}, {"title", "Build folder"}};
}

// A call that runs a while is sent twice under one id: t1 goes out as in_progress, then as
// completed.
QJsonObject toolItem(const QString &id, const QString &name, const QString &status, const QString &arguments,
                     const QString &output = {})
{
    QJsonObject item{{"id", id}, {"type", "nemba:agent_tool_call"}, {"status", status}, {"name", name},
                     {"arguments", arguments}};
    // The key is left out rather than sent empty, as for t1 while it runs and for t3.
    if (!output.isEmpty())
        item.insert(QStringLiteral("output"), output);
    return item;
}

// Reasoning travels as a tool item the client turns into text.
QJsonObject reasoningItem(const QString &id, const QString &text)
{
    return {{"id", id}, {"type", "nemba:agent_tool_call"}, {"status", "completed"}, {"name", "_thinking"},
            {"preview", text}};
}

// Two ids travel here. The item gets its own, item-ask-1 for ask-1, while the nested interaction
// keeps ask-1, the key resolve() looks up from the answer's resourceID.
QJsonObject interactionItem(const BackendInteraction &interaction)
{
    const QJsonValue encoded = jsonValue(interaction).toJson();
    return {{"id", QStringLiteral("item-") + interaction.id},
            {"type", interaction.kind.isApproval() ? "nemba:approval_request" : "nemba:elicitation_request"},
            {"status", "completed"},
            {"interaction", encoded}};
}

// Callers keep the sequence number rising within a reply: the managed turn goes from 0 in
// createdEvent() to 8 for its text delta.
QJsonObject itemEvent(const char *type, int sequence, const QJsonObject &item)
{
    return {{"type", type}, {"sequence_number", sequence}, {"item", item}};
}

// The output holds just the final message, not the tool calls streamed before it. The message id
// is derived, so resp-1 gives resp-1-message.
QJsonObject completedResponse(const QString &id, const QString &text)
{
    return {{"id", id},
            {"status", "completed"},
            {"model", "m-1"},
            {"metadata", QJsonObject{}},
            {"output", QJsonArray{QJsonObject{{"id", id + QStringLiteral("-message")},
                                              {"type", "message"},
                                              {"status", "completed"},
                                              {"role", "assistant"},
                                              {"content", QJsonArray{QJsonObject{{"type", "output_text"},
                                                                                 {"text", text}}}}}}}};
}

// One interaction holds both questions, so a single answer settles them together. The first sets
// allowsOther and the second allowsMultiple, which puts both flags in one request.
BackendInteraction questions()
{
    BackendQuestion kind;
    kind.id = QStringLiteral("keep");
    kind.header = QStringLiteral("Build");
    kind.text = QStringLiteral("Which build should stay?");
    kind.choices = {{QStringLiteral("debug"), QStringLiteral("Debug"), QStringLiteral("The one the tests use")},
                    {QStringLiteral("release"), QStringLiteral("Release"), std::nullopt}};
    kind.allowsOther = true;
    BackendQuestion parts;
    parts.id = QStringLiteral("remove");
    parts.header = QStringLiteral("Clean up");
    parts.text = QStringLiteral("What may go?");
    parts.choices = {{QStringLiteral("objects"), QStringLiteral("Object files"), std::nullopt},
                     {QStringLiteral("logs"), QStringLiteral("Logs"), std::nullopt},
                     {QStringLiteral("caches"), QStringLiteral("Caches"), std::nullopt}};
    parts.allowsMultiple = true;
    BackendInteraction interaction;
    interaction.id = QStringLiteral("ask-1");
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({kind, parts}));
    return interaction;
}

BackendInteraction approval(const QString &id, const QString &detail)
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Run a command"), detail,
        {{QStringLiteral("once"), std::nullopt, BackendApprovalScope::once},
         {QStringLiteral("session"), std::nullopt, BackendApprovalScope::session},
         {QStringLiteral("always"), std::nullopt, BackendApprovalScope::always},
         {QStringLiteral("deny"), std::nullopt, BackendApprovalScope::deny}}));
    return interaction;
}

// --- The managed bot's gateway -------------------------------------------------------

using Reply = ResponsesOperationReply;

// Capabilities and the session list pass no session id; the other results name s-1.
Reply result(const QJsonValue &body, std::optional<QString> sessionID = std::nullopt)
{
    Reply reply;
    reply.kind = Reply::Kind::result;
    reply.body = JSONValue::fromEncoded(body);
    reply.sessionID = std::move(sessionID);
    return reply;
}

// Starts from result() and changes the kind, so the body is encoded in one place.
Reply event(const QJsonObject &body)
{
    Reply reply = result(body, QStringLiteral("s-1"));
    reply.kind = Reply::Kind::event;
    return reply;
}

// Suspends only the calling coroutine. The event loop keeps running, so other streams are served
// during a wait.
QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

// Opens a turn with an empty output. The id has to be the one completedResponse() gets at the end,
// which is why streamTurn() keeps it in one variable.
QJsonObject createdEvent(const QString &responseID)
{
    return {{"type", "response.created"},
            {"sequence_number", 0},
            {"response", QJsonObject{{"id", responseID},
                                     {"status", "in_progress"},
                                     {"model", "m-1"},
                                     {"output", QJsonArray{}},
                                     {"metadata", QJsonObject{}}}}};
}

// Every reply is bound to a name before it is awaited: GCC 12 may destroy
// temporaries inside a co_await expression twice.
QCoro::Task<> send(GatewayEnd &end, QJsonObject body)
{
    const Reply reply = event(body);
    co_await end.reply(reply);
}

// State is a template parameter here and below because ManagedGateway::State is private: these
// free functions cannot name it, but can deduce it from the pointer the constructor passes in. The
// references stay valid because streamTurn() keeps both shared pointers in its frame while it
// awaits this.
template<typename State>
QCoro::Task<> ask(GatewayEnd &end, State &state, int sequence, BackendInteraction interaction)
{
    AsyncResult<void> answered;
    // Both entries go in before the item is sent. An answer that came in while send() is suspended
    // would otherwise find nothing and be refused, and the turn would go on waiting.
    state.pending.insert(interaction.id, interaction);
    // The table's copy and the local one share one outcome, so settling the copy resumes the
    // co_await below.
    state.answered.insert(interaction.id, answered);
    const QJsonObject item = itemEvent("response.output_item.done", sequence, interactionItem(interaction));
    co_await send(end, item);
    // Ends when resolve() settles the wait, or with the CancellationError from ~ManagedGateway(),
    // which leaves the turn and skips the rest of it.
    co_await answered;
}

// One turn: a tool that runs a while, reasoning, another tool, the questions,
// the approval, a last tool and the answer.
template<typename State>
QCoro::Task<> streamTurn(std::shared_ptr<GatewayEnd> end, std::shared_ptr<State> state)
{
    const QString responseID = QStringLiteral("resp-1");
    // Each delay runs before its own event, so the events go out at about 0, 700, 2200, 2800 and
    // 3400 ms, and the questions follow at about 3900 ms.
    const QList<std::pair<std::chrono::milliseconds, QJsonObject>> opening = {
        {0ms, createdEvent(responseID)},
        {700ms, itemEvent("response.output_item.added", 1, toolItem("t1", "Bash", "in_progress", "ls -la build"))},
        {1500ms, itemEvent("response.output_item.done", 2,
                           toolItem("t1", "Bash", "completed", "ls -la build", "obj/\\nlogs/\\ncache/\\nDebug/\\nRelease/"))},
        {600ms, itemEvent("response.output_item.done", 3,
                          reasoningItem("r1", "The folder holds **two builds** and their leftovers; I should ask which to keep."))},
        {600ms, itemEvent("response.output_item.done", 4,
                          toolItem("t2", "Read", "completed", "build/CMakeCache.txt", "CMAKE_BUILD_TYPE=Debug"))},
    };
    for (const auto &[wait, body] : opening) {
        co_await pause(wait);
        co_await send(*end, body);
    }
    co_await pause(500ms);
    // Returns only once the questions are answered, so a turn has at most one interaction open at
    // a time. Number 5 continues from the list above.
    co_await ask(*end, *state, 5, questions());
    co_await pause(600ms);
    co_await ask(*end, *state, 6, approval(QStringLiteral("approve-1"), QStringLiteral("rm -rf build/obj build/logs")));
    co_await pause(500ms);
    // ask() hands back no resolution, so this tool call and the text below are the same whichever
    // approval option was picked.
    const QJsonObject lastTool =
        itemEvent("response.output_item.done", 7, toolItem("t3", "Bash", "completed", "rm -rf build/obj build/logs"));
    co_await send(*end, lastTool);
    co_await pause(800ms);
    const QString text = QStringLiteral("Removed the object files and logs; the Debug build stays.");
    const QJsonObject delta{{"type", "response.output_text.delta"}, {"sequence_number", 8}, {"delta", text}};
    co_await send(*end, delta);
    // The whole text went out as one delta. The completed response repeats it and, sent as a
    // result rather than an event, closes the turn.
    const Reply done = result(completedResponse(responseID, text), QStringLiteral("s-1"));
    co_await end->reply(done);
}

template<typename State>
QCoro::Task<> resolve(GatewayEnd &end, State &state, const ResponsesOperationHeader &header)
{
    const QString id = header.resourceID.value_or(QString());
    const QJsonValue body = header.body ? header.body->toJson() : QJsonValue();
    // Printed before the check below, so an answer that is then refused shows up too.
    print(QStringLiteral("resolved %1 %2 %3").arg(header.sessionID.value_or(QString()), id, compact(body)));
    // An interaction can be answered once: take() below removes it, so a second answer to ask-1,
    // like an unknown id, gets this error and changes nothing.
    if (!state.pending.contains(id)) {
        Reply refusal;
        refusal.kind = Reply::Kind::error;
        refusal.message = QStringLiteral("No such interaction.");
        co_await end.reply(refusal);
        co_return;
    }
    // Taken out before the reply is awaited, so a pending list requested in the meantime no longer
    // holds it.
    BackendInteraction settled = state.pending.take(id);
    settled.status = BackendInteractionStatus::resolved;
    settled.resolution = decoded<BackendInteractionResolution>(*header.body);
    const Reply reply = result(jsonValue(settled).toJson(), QStringLiteral("s-1"));
    // Sent before the turn is woken, which puts the settled interaction ahead of the turn's next
    // event.
    co_await end.reply(reply);
    // The destructor may have failed this wait while the reply was being sent; the check keeps it
    // from being settled twice.
    if (auto waiting = state.answered.take(id); !waiting.isSettled())
        waiting.resolve();
}

// What the gateway answers a stream's operation with, apart from a turn and an answer.
template<typename State>
Reply answerTo(ResponsesOperation operation, const State &state)
{
    switch (operation) {
    case ResponsesOperation::capabilities:
        return result(kCapabilities);
    case ResponsesOperation::listSessions:
        return result(QJsonArray{session(QStringLiteral("builder"))});
    case ResponsesOperation::createSession:
        return result(session(QStringLiteral("builder")), QStringLiteral("s-1"));
    // Built from the live table, so it is an empty array before the first question, between the
    // two interactions and after the last answer.
    case ResponsesOperation::pendingInteractions: {
        QJsonArray open;
        for (const BackendInteraction &interaction : state.pending)
            open.append(jsonValue(interaction).toJson());
        return result(open, QStringLiteral("s-1"));
    }
    // An operation without a case gets the error reply below, so its caller is not left waiting.
    default:
        break;
    }
    Reply refusal;
    refusal.kind = Reply::Kind::error;
    refusal.message = QStringLiteral("Not offered here.");
    return refusal;
}

// The shared pointers are taken by value so that the coroutine's frame keeps the stream and the
// State alive across its suspensions.
template<typename State>
QCoro::Task<> serve(std::shared_ptr<GatewayEnd> end, std::shared_ptr<State> state)
{
    const ResponsesOperationHeader header = co_await end->readHeader();
    print(QStringLiteral("operation ") + rawValue(header.operation));
    if (header.operation == ResponsesOperation::createResponse) {
        co_await streamTurn(end, state);
    } else if (header.operation == ResponsesOperation::resolveInteraction) {
        co_await resolve(*end, *state, header);
    } else {
        const Reply reply = answerTo(header.operation, *state);
        co_await end->reply(reply);
    }
    co_await end->finish();
}

// --- The direct bot ----------------------------------------------------------------------

QByteArray sse(const QJsonObject &event)
{
    // The blank line ends the event. JSON escapes line breaks inside strings and the compact form
    // adds none, so the payload fits on one data line.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

ManagedGateway::ManagedGateway()
    : m_streams(std::make_shared<ScriptedResponsesGateway>())
{
    // Captures the shared State rather than this, so a stream that outlives the gateway object
    // still has its tables.
    m_streams->script = [state = m_state](std::shared_ptr<GatewayEnd> end) { return serve(std::move(end), state); };
}

ManagedGateway::~ManagedGateway()
{
    // Nothing may stay suspended on answers that will never come.
    for (AsyncResult<void> &waiting : m_state->answered) {
        if (!waiting.isSettled())
            waiting.fail(std::make_exception_ptr(CancellationError()));
    }
}

DirectPeer::DirectPeer()
    : m_server(std::make_unique<FakeHttpServer>(FakeHttpServer::Scheme::https))
{
    m_server->setHandler([this](const FakeHttpRequest &request) -> FakeHttpResponse {
        print(QStringLiteral("request %1 %2").arg(QString::fromLatin1(request.method), QString::fromLatin1(request.path())));
        const QByteArray path = request.path();
        if (request.method == "GET" && path == "/v1/nemba/capabilities")
            return FakeHttpResponse::json(200, kCapabilities);
        if (request.method == "POST" && path == "/v1/nemba/sessions")
            return FakeHttpResponse::json(201, session(QStringLiteral("web")));
        if (request.method == "GET" && path == "/v1/nemba/sessions")
            return FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                           {"data", QJsonArray{session(QStringLiteral("web"))}},
                                                           {"limit", 100},
                                                           {"offset", 0},
                                                           {"has_more", false}});
        // Has to come before the 404 check, which turns away any path but /v1/responses itself.
        // Splitting /v1/responses/resp-1/cancel at the slashes gives an empty first part, so index
        // 3 is resp-1.
        if (request.method == "POST" && path.startsWith("/v1/responses/") && path.endsWith("/cancel"))
            return FakeHttpResponse::json(200, QJsonObject{{"id", QString::fromLatin1(path.split('/').value(3))},
                                                           {"status", "cancelled"}});
        if (request.method != "POST" || path != "/v1/responses")
            return FakeHttpResponse::empty(404);

        // Only a request for a new response gets this far, so session and cancel requests do not
        // shift the count. The first gets resp-1 and the approval; the second gets resp-2 and the
        // question ask-2.
        const int reply = ++m_replies;
        const QString responseID = QStringLiteral("resp-%1").arg(reply);
        QList<FakeHttpChunk> chunks;
        chunks.append({sse({{"type", "response.created"},
                            {"sequence_number", 0},
                            {"response", QJsonObject{{"id", responseID},
                                                     {"status", "in_progress"},
                                                     {"model", "m-1"},
                                                     {"output", QJsonArray{}},
                                                     {"metadata", QJsonObject{}}}}})});
        QString text;
        if (reply == 1) {
            chunks.append({sse(itemEvent("response.output_item.done", 1,
                                         toolItem("t1", "Bash", "completed", "du -sh ~/.cache", "2.1G"))),
                           600ms});
            chunks.append({sse(itemEvent("response.output_item.done", 2,
                                         interactionItem(approval(QStringLiteral("approve-1"),
                                                                  QStringLiteral("rm -rf ~/.cache/thumbnails"))))),
                           400ms});
            text = QStringLiteral("Left the cache as it is.");
        } else {
            BackendQuestion which;
            which.id = QStringLiteral("age");
            which.text = QStringLiteral("How old is old?");
            which.choices = {{QStringLiteral("week"), QStringLiteral("A week"), std::nullopt},
                             {QStringLiteral("month"), QStringLiteral("A month"), std::nullopt}};
            BackendInteraction question;
            question.id = QStringLiteral("ask-%1").arg(reply);
            question.kind = BackendInteractionKind::question(BackendQuestionInteraction({which}));
            chunks.append({sse(itemEvent("response.output_item.done", 1, interactionItem(question))), 600ms});
            text = QStringLiteral("Logs older than that can go.");
        }
        // The hook stores the server's send function instead of calling it, which keeps the stream
        // open. The text travels only in this chunk, so none of it shows before release().
        FakeHttpChunk last{sse({{"type", "response.completed"},
                                {"sequence_number", 9},
                                {"response", completedResponse(responseID, text)}}),
                           0ms, [this](std::function<void()> send) { m_held = std::move(send); }};
        chunks.append(last);
        return FakeHttpResponse::eventStream(chunks);
    });
}

// Defined here because the header only forward-declares FakeHttpServer, and destroying the
// unique_ptr needs the complete type.
DirectPeer::~DirectPeer() = default;

QString DirectPeer::url() const
{
    return m_server->url().toString();
}

void DirectPeer::release()
{
    // Empties m_held before calling, so a second release() does nothing and a hook stored during
    // the call is not wiped.
    if (auto send = std::exchange(m_held, {}))
        send();
}

} // namespace nemba::test
