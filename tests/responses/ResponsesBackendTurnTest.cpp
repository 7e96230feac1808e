/*
 * Runs whole turns against a scripted transport and checks the request sent, the updates reported
 * and the result returned. A turn uploads its attachments, picks a model from the bot's
 * capabilities and the session, opens the response stream and finishes from the final response.
 * Tests script the events and the final response beforehand, then read the recorded requests and
 * the update log. Transport and log keep their contents between sends of one test, so tests that
 * send repeatedly clear them or count on. Capabilities are cached for a time, which is why the
 * clock moves before new ones are scripted.
 */
#include "backend/AttachmentReadError.h"
#include "backend/ResponsesBackend.h"

#include "ScriptedResponsesTransport.h"
#include "TestSupport.h"
#include "UpdateLog.h"

#include "BackendError.h"
#include "NembaFileMarkdown.h"
#include "foundation/system/Log.h"
#include "foundation/time/ManualClock.h"
#include "transport/HTTPError.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Used both for the turns and for the sessions built by session(), so the back end can find the
// turn's session in the listing.
const QString sessionID = QStringLiteral("sess");

// A fresh fixture is built for each test. Within one test the sends share the back end and with it
// the cached capabilities.
struct TurnFixture : ::testing::Test
{
    std::shared_ptr<ScriptedResponsesTransport> transport = std::make_shared<ScriptedResponsesTransport>();
    ManualClock clock;
    ResponsesBackend backend{BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Bot"), QString()},
                             QStringLiteral("agent"), transport, clock};
    UpdateLog log;

    // Runs one turn to its end and lets its exception through. The input is taken by value, so a
    // test may send the same one again. The log is not cleared here.
    BackendResult send(BackendInput input = {}, CancellationToken token = {})
    {
        return runSync(backend.send(sessionID, std::move(input), log.sink(), std::move(token)));
    }
    // The newest request that reached the transport, so there has to be one. After a turn that
    // failed earlier, this still shows the request of the turn before. The reference points into
    // the list and should not be kept across another send.
    [[nodiscard]] const ResponseCreate &request() const { return transport->responseRequests.last().request; }

    static BackendInput textInput(const QString &text)
    {
        BackendInput input;
        input.text = text;
        return input;
    }
    // Configuration and last model are separate because the choice of model looks at both. Each
    // may be missing.
    static NembaSession session(std::optional<BackendSessionConfiguration> configuration,
                                std::optional<QString> lastModel)
    {
        NembaSession session;
        session.id = sessionID;
        session.configuration = std::move(configuration);
        session.lastModel = std::move(lastModel);
        return session;
    }
};

// The back-end error `call` fails with; none when it fails otherwise or not at all.
std::optional<BackendError> backendFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const BackendError &error) {
        return error;
    } catch (...) {
    }
    // Reached after success and after foreign exceptions alike, so a caller that needs the error
    // has to assert it first.
    return std::nullopt;
}

// The empty first field leaves the model alone. The change concerns the effort and nothing else.
BackendSessionConfigurationChange effortChange(const QString &effort)
{
    return {std::nullopt, BackendOverrideChange::set(effort)};
}

} // namespace

TEST_F(TurnFixture, BuildsTheRequest)
{
    BackendInput input = textInput(QStringLiteral("Hello"));
    input.turnID = QStringLiteral("turn-7");
    input.instructions = QStringLiteral("Be brief.");
    send(input);
    ASSERT_EQ(transport->responseRequests.size(), 1);
    const auto &sent = transport->responseRequests.first();
    EXPECT_EQ(sent.sessionID, sessionID);
    EXPECT_EQ(sent.idempotencyKey, QStringLiteral("turn-7"));
    ResponseCreate expected;
    // The input names no model, so this is the one reported by the transport's default
    // capabilities.
    expected.model = QStringLiteral("m1");
    expected.input = {ResponseInputItem::userMessage(QStringLiteral("Hello"), {})};
    expected.instructions = QStringLiteral("Be brief.");
    expected.stream = true;
    expected.background = true;
    expected.store = false;
    // The turn's id travels twice, as the idempotency key and in the metadata. The override flag
    // is "false" because the turn itself selected no model.
    expected.metadata = {{QStringLiteral("nemba:request_id"), QStringLiteral("turn-7")},
                         {QStringLiteral("nemba:model_override"), QStringLiteral("false")}};
    // The request is compared as a whole, so a field that was set without being expected fails
    // too.
    EXPECT_EQ(sent.request, expected);

    // Without a turn id the back end makes one up, a UUID in capital letters, and uses it in both
    // places again.
    send(textInput(QStringLiteral("Again")));
    const auto &fresh = transport->responseRequests.last();
    static const QRegularExpression upperUUID(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUUID.match(fresh.idempotencyKey).hasMatch()) << fresh.idempotencyKey.toStdString();
    EXPECT_EQ(fresh.request.metadata.value(QStringLiteral("nemba:request_id")), fresh.idempotencyKey);
}

TEST_F(TurnFixture, UploadsAttachmentsInOrderAndSendsTheirIDs)
{
    // The folder and its files are removed when this object goes out of scope, so it has to live
    // until the last send.
    QTemporaryDir folder;
    const QString stagedPath = folder.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, which writes its buffer out before the back end reads
        // it by path.
        QFile file(stagedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("staged bytes");
    }
    BackendInput input;
    // One attachment for each way of delivery: bytes in memory, a file on disk, and a path with
    // bytes kept beside it. The third path does not exist, so the kept bytes have to be used.
    input.attachments = {
        {QStringLiteral("a"), QStringLiteral("image/png"), QStringLiteral("a.png"),
         BackendAttachment::Delivery::inline_("inline bytes")},
        {QStringLiteral("b"), QStringLiteral("text/plain"), QStringLiteral("notes.txt"),
         BackendAttachment::Delivery::staged(stagedPath)},
        {QStringLiteral("c"), QStringLiteral("text/plain"), QStringLiteral("gone.txt"),
         BackendAttachment::Delivery::stagedInline(folder.filePath(QStringLiteral("missing")), "kept bytes")},
    };
    send(input);
    ASSERT_EQ(transport->uploads.size(), 3);
    EXPECT_EQ(transport->uploads[0].data, QByteArray("inline bytes"));
    EXPECT_EQ(transport->uploads[0].fileName, QStringLiteral("a.png"));
    EXPECT_EQ(transport->uploads[0].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(transport->uploads[0].agentID, QStringLiteral("agent"));
    EXPECT_EQ(transport->uploads[1].data, QByteArray("staged bytes"));
    // The missing file raised no error here, because this delivery has its own copy to fall back
    // on.
    EXPECT_EQ(transport->uploads[2].data, QByteArray("kept bytes"));
    // Empty text: file parts only.
    EXPECT_EQ(request().input,
              (QList<ResponseInputItem>{ResponseInputItem::userMessage(
                  QString(), {QStringLiteral("file-1"), QStringLiteral("file-2"), QStringLiteral("file-3")})}));

    // An unreadable staged file stops the turn before anything later.
    transport->uploads.clear();
    // A good attachment, an unreadable one and a good one. A single upload afterwards shows that
    // the turn stopped at the second. The list on the right copies the old first attachment before
    // the assignment replaces it.
    input.attachments = {input.attachments[0],
                         {QStringLiteral("d"), QStringLiteral("text/plain"), QStringLiteral("x"),
                          BackendAttachment::Delivery::staged(folder.filePath(QStringLiteral("missing")))},
                         input.attachments[0]};
    EXPECT_THROW(send(input), AttachmentReadError);
    EXPECT_EQ(transport->uploads.size(), 1);
    // Still the one request of the first send: the failed turn never reached the response.
    EXPECT_EQ(transport->responseRequests.size(), 1);
}

TEST_F(TurnFixture, ChoosesTheModel)
{
    using Value = BackendConfiguredValue;
    // One row of the choice of model: what the turn, the session and the bot each offer, and which
    // of them wins.
    struct Case
    {
        const char *name;
        std::optional<QString> override;
        QList<NembaSession> sessions;
        std::optional<QString> defaultModel;
        QStringList models;
        QString expected; // empty: the turn fails
        // Whether the turn itself selected the model. The flag in the metadata must not be "true"
        // just because the session has an overridden model.
        bool overrideSent = false;
    };
    const QStringList models{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
    // The order of choice is the turn's override, the session's configured model, its last model,
    // the bot's default, then the first one listed. The last model counts when the configuration
    // gives no value. A configured "x" that is not listed therefore leads past last model "b" to
    // default "c", while an unknown value leads to "b".
    const Case cases[] = {
        {"a listed override", b, {}, c, models, b, true},
        {"the session's overridden model", {}, {session(BackendSessionConfiguration{Value::overridden(b), {}}, c)}, a,
         models, b},
        {"the session's inherited effective model", {}, {session(BackendSessionConfiguration{Value::inherited(c), {}}, b)},
         a, models, c},
        {"an unlisted session model skips the last model",
         {}, {session(BackendSessionConfiguration{Value::known(QStringLiteral("x")), {}}, b)}, c, models, c},
        {"an unknown model falls back to the last model", {}, {session(BackendSessionConfiguration{}, b)}, c, models, b},
        {"inherited without a value falls back to the last model",
         {}, {session(BackendSessionConfiguration{Value::inherited(), {}}, b)}, c, models, b},
        {"no session: the default", {}, {}, c, models, c},
        {"an unlisted default: the first model", {}, {}, QStringLiteral("x"), models, a},
    };
    for (const Case &testCase : cases) {
        transport->sessions = testCase.sessions;
        // One reply is enough, since each case sends one turn.
        transport->capabilityReplies = {capabilitiesWith(testCase.models, testCase.defaultModel)};
        // Makes the cached capabilities expire. Without it, this case would be decided on the
        // models of the previous one.
        clock.advance(std::chrono::seconds(15));
        BackendInput input;
        // Left untouched otherwise, which means no change and not a return to the inherited model.
        if (testCase.override)
            input.configuration.model = BackendOverrideChange::set(*testCase.override);
        send(input);
        // Reads the newest request. Since a failed turn would leave the previous one there, the
        // send above has to succeed, and an exception from it ends the test.
        EXPECT_EQ(request().model, testCase.expected) << testCase.name;
        EXPECT_EQ(request().metadata.value(QStringLiteral("nemba:model_override")),
                  testCase.overrideSent ? QStringLiteral("true") : QStringLiteral("false"))
            << testCase.name;
    }
}

TEST_F(TurnFixture, ModelFailures)
{
    // An unlisted override fails after the uploads, before any response.
    BackendInput input;
    // The bot lists "m1" alone at this point, so "other" is refused.
    input.configuration.model = BackendOverrideChange::set(QStringLiteral("other"));
    input.attachments = {{QStringLiteral("a"), QStringLiteral("text/plain"), QStringLiteral("a"),
                          BackendAttachment::Delivery::inline_("x")}};
    const auto unsupported = backendFailure([&] { send(input); });
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->kind(), BackendError::Kind::unsupported);
    EXPECT_EQ(unsupported->payload(), QStringLiteral("This bot does not support the selected model."));
    EXPECT_EQ(transport->uploads.size(), 1);

    clock.advance(std::chrono::seconds(15));
    // With no model listed there is nothing left to fall back to, and the turn cannot be built.
    transport->capabilityReplies = {capabilitiesWith({})};
    const auto noModel = backendFailure([&] { send(); });
    ASSERT_TRUE(noModel);
    EXPECT_EQ(noModel->kind(), BackendError::Kind::badResponse);
    EXPECT_EQ(noModel->payload(), QStringLiteral("This bot did not report a model."));

    // A failed listing only hides the session's model; a cancelled one fails the turn.
    clock.advance(std::chrono::seconds(15));
    transport->capabilityReplies = {capabilitiesWith({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b"))};
    transport->listFailure = std::make_exception_ptr(BackendError::server(QStringLiteral("down")));
    send();
    // "b" is the default and "a" the first one listed, so this shows that the choice went on to
    // the default after the failed listing.
    EXPECT_EQ(request().model, QStringLiteral("b"));
    transport->listFailure = std::make_exception_ptr(CancellationError());
    EXPECT_THROW(send(), CancellationError);
    // Four turns were tried. The third, whose listing merely failed, is the one that reached the
    // transport.
    EXPECT_EQ(transport->responseRequests.size(), 1);
}

TEST_F(TurnFixture, ConfigurationChangesFollowTheBotsFeatures)
{
    BackendInput input;
    // The same change is used for the following sends, so the differences come from the events,
    // the final response and the bot's features.
    input.configuration = effortChange(QStringLiteral("high"));
    // Without "session_configuration": reasoning only, accepted by the back end once.
    transport->events = {streamEvent(R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})"),
                         streamEvent(R"({"type":"response.output_text.delta","delta":"a"})")};
    send(input);
    EXPECT_EQ(request().reasoning, ResponseReasoning{QStringLiteral("high")});
    EXPECT_FALSE(request().configuration);
    // The line the log writes for the acceptance, with the accepted change as JSON.
    const QString accepted = QStringLiteral(R"(accepted:{"reasoning_effort":{"operation":"set","value":"high"}})");
    // Counted as well as found: the end of the response must not report the acceptance a second
    // time.
    EXPECT_EQ(log.lines->count(accepted), 1);
    EXPECT_EQ(log.lines->first(), accepted);

    // No acceptance event: accepted at the end of a good response, never of a failed one.
    transport->events.clear();
    // Cleared so that the comparisons below see this send alone.
    log.lines->clear();
    send(input);
    EXPECT_EQ(*log.lines, QStringList{accepted});
    log.lines->clear();
    // A response that failed gives no sign that the change was taken, so the log has to stay
    // empty.
    transport->finalResponse = openResponse(R"({"id":"r","status":"failed"})");
    send(input);
    EXPECT_TRUE(log.lines->isEmpty());

    // With the feature the configuration travels and the bot confirms it itself.
    clock.advance(std::chrono::seconds(15));
    BackendSessionConfigurationCapabilities fields;
    fields.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, true};
    NembaCapabilities capabilities
        = capabilitiesWith({QStringLiteral("m1")}, QStringLiteral("m1"), {{QStringLiteral("session_configuration"), true}});
    capabilities.sessionConfiguration = fields;
    // From here on the bot reports the feature together with the description of its configurable
    // fields.
    transport->capabilityReplies = {capabilities};
    transport->finalResponse = openResponse(R"({"id":"r","status":"completed"})");
    transport->events = {streamEvent(R"({"type":"response.output_text.delta","delta":"a"})")};
    log.lines->clear();
    // Going back to the inherited model is a change of the model but selects none, so the override
    // flag stays "false".
    input.configuration.model = BackendOverrideChange::inherit();
    send(input);
    // The change is passed on as it was given. The effort is also still sent as reasoning.
    EXPECT_EQ(request().configuration, input.configuration);
    EXPECT_EQ(request().reasoning, ResponseReasoning{QStringLiteral("high")});
    EXPECT_EQ(request().metadata.value(QStringLiteral("nemba:model_override")), QStringLiteral("false"));
    // The text delta is the whole log: the back end reports no acceptance of its own here.
    EXPECT_EQ(*log.lines, QStringList{QStringLiteral("delta:a")});
}

// An agent that holds the turn behind another of its own says so with a
// queued response, then starts it.
TEST_F(TurnFixture, AQueuedResponseSaysSoUntilItStarts)
{
    // The response is created, then queued, then in progress. Creation adds no line of its own,
    // and "started" is reported once the queued response moves on.
    transport->events = {
        streamEvent(R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})"),
        streamEvent(R"({"type":"response.queued","response":{"id":"r","status":"queued"}})"),
        streamEvent(R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress"}})"),
        streamEvent(R"({"type":"response.output_text.delta","delta":"x"})"),
    };
    transport->finalResponse = openResponse(R"({"id":"r","status":"completed","output":[]})");
    send(textInput(QStringLiteral("hi")));
    // Compares the first three lines only and leaves open what the end of the turn may add.
    EXPECT_EQ(log.lines->mid(0, 3), (QStringList{QStringLiteral("queued"), QStringLiteral("started"), QStringLiteral("delta:x")}));
}

TEST_F(TurnFixture, FinishingReportsWhatTheStreamDidNot)
{
    BackendInput input;
    // An explicit model gives the turn a configuration to report at its end.
    input.configuration.model = BackendOverrideChange::set(QStringLiteral("m1"));
    // The stream delivers a draft text and file-1. What the final response adds to that has to be
    // reported when the turn finishes.
    transport->events = {
        streamEvent(R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})"),
        streamEvent(R"({"type":"response.output_text.delta","delta":"draft"})"),
        streamEvent(R"({"type":"response.output_item.done","item":{"id":"f","type":"nemba:file","status":"completed","file_id":"file-1"}})"),
    };
    // The raw string needs its own delimiter, because the picture's link ends in a bracket and a
    // quote, which would close a plain one. The output repeats file-1 and adds a tool call, file-2
    // and a message with an inline picture.
    transport->finalResponse = openResponse(R"json({"id":"r","status":"completed","model":"m1","output":[
        {"id":"t","type":"nemba:agent_tool_call","status":"completed","name":"run","output":"ok"},
        {"id":"f","type":"nemba:file","status":"completed","file_id":"file-1"},
        {"id":"g","type":"nemba:file","status":"completed","file_id":"file-2"},
        {"id":"m","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Final ![x](data:image/png;base64,iVBORw0KGgo=)"}]}]})json");
    const BackendResult result = send(input);
    // Builds the expected log line for a model, with the effort unknown. It uses the log's own
    // formatter, so the test does not depend on its wording.
    const auto configuration = [](const BackendConfiguredValue &model) {
        return describeUpdate(BackendUpdate::sessionConfiguration({model, BackendConfiguredValue::unknown()}));
    };
    // Two lines come from the stream and five from the finish: the model as overridden, the model
    // the response names, the tool, file-2 and the picture. file-1 is missing from the second
    // group because the stream already reported it. The size is asserted first, as the last entry
    // is read below.
    ASSERT_EQ(log.lines->size(), 7);
    EXPECT_EQ(log.lines->mid(0, 6), (QStringList{
                                        QStringLiteral("delta:draft"),
                                        QStringLiteral("media:file-1"),
                                        configuration(BackendConfiguredValue::overridden(QStringLiteral("m1"))),
                                        configuration(BackendConfiguredValue::known(QStringLiteral("m1"))),
                                        QStringLiteral("tool:t:complete:ok"),
                                        QStringLiteral("media:file-2"),
                                    }));
    // The inline picture of the reply becomes a file of its own.
    const BackendFile *picture = log.updates->last().asMedia();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->kind, BackendFile::Kind::image);
    // The text of the message replaces the streamed draft, and its picture is now a link to the
    // new file.
    EXPECT_EQ(result.text, QStringLiteral("Final ![x](%1)").arg(NembaFileMarkdown::fileLinkSource(picture->id)));
    EXPECT_FALSE(result.reportedFailure);
    EXPECT_TRUE(result.finishedAt);
}

TEST_F(TurnFixture, ResultTextAndFailure)
{
    // One turn from its scripted events to the text and failure expected in the result.
    struct Case
    {
        const char *name;
        QList<QByteArray> events;
        QByteArray finalResponse;
        QString text;
        // Empty means that the result reports no failure.
        std::optional<QString> failure;
    };
    const QByteArray delta = R"({"type":"response.output_text.delta","delta":"streamed"})";
    // A reply of blanks and a line break counts as no reply, so the deltas stand. An incomplete
    // response adds its note below the text if there is some, giving "streamed", a blank line and
    // the note. Without text the result stays empty, and the note appears as the failure alone. An
    // error from the stream is reported in place of that note.
    const Case cases[] = {
        {"a blank reply gives the deltas", {delta},
         R"({"id":"r","status":"completed","output":[{"id":"m","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":" \n"}]}]})",
         QStringLiteral("streamed"), std::nullopt},
        {"a reply wins over the deltas", {delta},
         R"({"id":"r","status":"completed","output":[{"id":"m","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"final"}]}]})",
         QStringLiteral("final"), std::nullopt},
        {"failed with an error", {delta}, R"({"id":"r","status":"failed","error":{"code":"x","message":"It broke."}})",
         QStringLiteral("streamed"), QStringLiteral("It broke.")},
        {"failed without an error", {}, R"({"id":"r","status":"failed"})", QString(), std::nullopt},
        {"an error event", {R"({"type":"error","error":{"code":"x","message":"Stream error."}})"},
         R"({"id":"r","status":"incomplete"})", QString(), QStringLiteral("Stream error.")},
        {"cut short after some text", {delta}, R"({"id":"r","status":"incomplete"})",
         QStringLiteral("streamed\n\n*The reply was cut short.*"), QStringLiteral("The reply was cut short.")},
        {"cut short before any text", {}, R"({"id":"r","status":"incomplete"})", QString(),
         QStringLiteral("The reply was cut short.")},
        {"a failure that echoes the key", {},
         R"({"id":"r","status":"failed","error":{"code":"x","message":"Bad key sk-turn-echo-0123."}})", QString(),
         QStringLiteral("Bad key [redacted].")},
    };
    // The scrubber has to know the key before the turn runs. It then replaces it in the last
    // case's message with "[redacted]".
    LogScrubber::noteSecret(QStringLiteral("sk-turn-echo-0123"));
    for (const Case &c : cases) {
        // The transport is shared by all cases, so the events of the previous one have to go
        // first.
        transport->events.clear();
        for (const QByteArray &json : c.events)
            transport->events.append(streamEvent(json));
        transport->finalResponse = openResponse(c.finalResponse);
        const BackendResult result = send();
        // The text is checked for failed turns too, because what was streamed before the failure
        // is kept.
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.reportedFailure, c.failure) << c.name;
    }
}

TEST_F(TurnFixture, CancellingCancelsTheResponseOnlyOnceNamed)
{
    const CancellationToken token = CancellationToken::create();
    // The sink stops the turn at the first delta.
    const auto stopOnDelta = [token, lines = log.lines](BackendUpdate update) -> QCoro::Task<> {
        // Cancels from inside the sink, in the middle of the turn, when the stream is known to be
        // open.
        if (update.kind() == BackendUpdate::Kind::delta)
            token.cancel();
        lines->append(describeUpdate(update));
        // The sink does its work in an ordinary function and returns a finished task. The inner
        // lambda captures nothing, so the coroutine cannot refer to a closure that is already
        // gone.
        return []() -> QCoro::Task<> { co_return; }();
    };
    // The stream stays open after its events, so the cancellation is what ends the turn and not
    // the end of the script.
    transport->holdOpen = true;
    transport->events = {streamEvent(R"({"type":"response.output_text.delta","delta":"a"})")};
    EXPECT_THROW(runSync(backend.send(sessionID, {}, stopOnDelta, token)), CancellationError);
    // No event named a response before the delta, so there is no id with which to ask for a
    // cancellation.
    EXPECT_TRUE(transport->cancelledResponses.isEmpty());

    // A cancelled token stays cancelled, so the second turn needs its own.
    const CancellationToken second = CancellationToken::create();
    const auto stopAgain = [second](BackendUpdate update) -> QCoro::Task<> {
        if (update.kind() == BackendUpdate::Kind::delta)
            second.cancel();
        return []() -> QCoro::Task<> { co_return; }();
    };
    // This time the response is named before the delta arrives, so the back end can tell the
    // transport which one to cancel.
    transport->events = {streamEvent(R"({"type":"response.created","response":{"id":"resp-9","status":"queued"}})"),
                         streamEvent(R"({"type":"response.output_text.delta","delta":"a"})")};
    EXPECT_THROW(runSync(backend.send(sessionID, {}, stopAgain, second)), CancellationError);
    // Cancelled once, by its own id and within its session.
    EXPECT_EQ(transport->cancelledResponses,
              (QList<std::pair<QString, QString>>{{QStringLiteral("resp-9"), sessionID}}));

    // Other failures cancel nothing.
    transport->holdOpen = false;
    transport->streamFailure = std::make_exception_ptr(BackendError::server(QStringLiteral("down")));
    EXPECT_THROW(send(), BackendError);
    // Still the one from the turn before, although this turn failed too.
    EXPECT_EQ(transport->cancelledResponses.size(), 1);
}

// A chained turn refused with a 4xx goes once more with the conversation only
// where the refusal may be about the lost chain: a refused key, too many
// requests or a body too large would only be refused again, the conversation
// added.
TEST_F(TurnFixture, OnlyARefusalThatMayBeAboutTheChainSendsTheConversation)
{
    // Each status with the number of requests expected: 2 means the chained request and one more
    // with the conversation, 1 means that the first refusal was final. 502 is not a 4xx and stays
    // at one as well.
    const QList<std::pair<int, qsizetype>> requestsByStatus{{400, 2}, {404, 2}, {409, 2}, {401, 1}, {403, 1},
                                                            {408, 1}, {413, 1}, {415, 1}, {429, 1}, {502, 1}};
    for (const auto &[status, requests] : requestsByStatus) {
        // The list is emptied so that the count belongs to this status alone.
        transport->responseRequests.clear();
        // The failure stays in place for the second request too, so a turn that tries again fails
        // with the same error.
        transport->streamFailure = std::make_exception_ptr(HTTPError(status, QStringLiteral("Refused.")));
        BackendInput input = textInput(QStringLiteral("Again"));
        // The id of the earlier response is what makes this a chained turn.
        input.previousResponseID = QStringLiteral("resp-1");
        EXPECT_THROW(send(input), HTTPError) << status;
        // The error alone cannot tell the two groups apart, since both end in one. The count does.
        EXPECT_EQ(transport->responseRequests.size(), requests) << status;
    }
}

TEST_F(TurnFixture, CreatesInteractiveSessions)
{
    // The second argument appears nowhere in the recorded session below, which holds the agent,
    // the title and the origin.
    const BackendSession created = runSync(backend.createSession(QStringLiteral("Title"), QStringLiteral("ignored")));
    EXPECT_EQ(created.id, QStringLiteral("s1"));
    runSync(backend.createSession(QStringLiteral("Title"), std::nullopt));
    runSync(backend.createSessionWithKey(QString(), std::nullopt, QStringLiteral("my-key")));
    const auto &sessions = transport->createdSessions;
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions[0].first, (NembaSessionCreate{QStringLiteral("agent"), QStringLiteral("Title"),
                                                     QStringLiteral("interactive")}));
    // A key made by the back end: a fixed prefix, the back end's id "bot" and a UUID in capital
    // letters.
    static const QRegularExpression key(
        QStringLiteral("^session-bot-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(key.match(sessions[0].second).hasMatch()) << sessions[0].second.toStdString();
    EXPECT_TRUE(key.match(sessions[1].second).hasMatch());
    // The same title gives two different keys, so the second call asks for a session of its own
    // and does not repeat the first.
    EXPECT_NE(sessions[0].second, sessions[1].second);
    // A key given by the caller is used as it is, without prefix or UUID. The origin stays
    // "interactive" on this path too.
    EXPECT_EQ(sessions[2].second, QStringLiteral("my-key"));
    EXPECT_EQ(sessions[2].first.origin, QStringLiteral("interactive"));
}
