/*
 * Runs chats from the client side of the transport through the Responses service and a real
 * OmpBackend down to a fake omp process. A test first writes a scenario, which scripts the fake's
 * answers, then saves the launch record, and then makes calls; the first call that needs the agent
 * has the service build its back end. Turns run as coroutines in the background and leave their
 * events, response or error in a shared Call, which the test polls. What reached omp is checked in
 * the fake's request log.
 */
#include "OmpBackendHarness.h"

#include "NembaResponsesService.h"
#include "ScopedResponsesTransport.h"

#include "records/ResponseCreate.h"
#include "records/ResponseInputItem.h"
#include "records/ResponseStreamEvent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// The provider and id here join to "anthropic/claude-x", the model that respondTo asks for.
QJsonObject claudeX()
{
    return {{QStringLiteral("provider"), QStringLiteral("anthropic")}, {QStringLiteral("id"), QStringLiteral("claude-x")}};
}

// The model list, and after its second answer the end of the running turn.
QJsonArray modelsThenTurnEnd(const QJsonObject &models)
{
    // Successive requests take successive entries, so a test ends a turn at the moment it chooses
    // by asking for the capabilities a second time.
    return {QJsonObject{{QStringLiteral("data"), models}},
            QJsonObject{{QStringLiteral("data"), models}, {QStringLiteral("after"), QJsonArray{agentEnd()}}}};
}

// An omp agent served by the local Responses service to this computer's
// chat side, its back end built from its launch record on demand.
class OmpHostTest : public OmpAgentFixture
{
protected:
    // The callback captures this and runs later, when the service first needs a back end, so the
    // fixture must stay in place while the service lives.
    OmpHostTest()
        : service(GatewayInbox(dir.filePath(QStringLiteral("Inbox"))),
                  [this](QString id) { return build(std::move(id)); }, clock)
        , transport(&service, agentID, QStringLiteral("local"))
    {
    }

    // Waits for each back end to shut down while the service, the clock and the temporary folder
    // still exist. as_const keeps the loop from detaching the list.
    ~OmpHostTest() override
    {
        for (const auto &built : std::as_const(made))
            runSync(built->shutdown());
    }

    // Takes the id by value, as a coroutine may outlive its caller's argument. Each back end is
    // also kept in made, so that a test can question it and the destructor can shut it down.
    QCoro::Task<std::shared_ptr<AgentBackend>> build(QString id)
    {
        ++builds;
        auto built = makeOmpBackend(id, descriptor(), launches, places, clock);
        made.append(built);
        co_return built;
    }

    // What one turn has produced so far. It is shared between the test and the running coroutine,
    // so it stays valid whichever of them lets go first.
    struct Call
    {
        QList<ResponseStreamEvent> events;
        std::optional<OpenResponse> response;
        std::exception_ptr error;
        bool done = false;
    };

    // Starts a turn and returns without waiting for its end; the caller watches done. The task
    // that run returns is dropped, which in QCoro leaves the coroutine running.
    std::shared_ptr<Call> respondTo(const QString &text, const QString &sessionID, const QString &key)
    {
        ResponseCreate create;
        create.model = QStringLiteral("anthropic/claude-x");
        create.input = {ResponseInputItem::userMessage(text, {})};
        // No change of model or effort with this turn.
        create.configuration = BackendSessionConfigurationChange();
        auto call = std::make_shared<Call>();
        run(transport, std::move(create), sessionID, key, call);
        return call;
    }

    // The arguments are taken by value because the coroutine goes on after respondTo has returned.
    // The transport may be a reference, as it is a member of the fixture.
    static QCoro::Task<> run(ScopedResponsesTransport &transport, ResponseCreate create, QString sessionID, QString key,
                             std::shared_ptr<Call> call)
    {
        ResponseEventHandler collect = [call](ResponseStreamEvent event) -> QCoro::Task<> {
            call->events.append(std::move(event));
            co_return;
        };
        try {
            // Both the call and the await stand inside the try, so a failure at either point ends
            // up in error.
            QCoro::Task<OpenResponse> creating =
                transport.createResponse(std::move(create), sessionID, key, std::move(collect));
            call->response = co_await std::move(creating);
        } catch (...) {
            call->error = std::current_exception();
        }
        // Set last and on both paths, so a test that sees it can read the response or the error,
        // and a failed turn does not keep it waiting.
        call->done = true;
    }

    // Joins the text deltas in order of arrival; other events, such as those of tools, add
    // nothing.
    static QString deltas(const Call &call)
    {
        QString text;
        for (const ResponseStreamEvent &event : call.events) {
            if (event.type == QLatin1String("response.output_text.delta"))
                text += event.delta.value_or(QString());
        }
        return text;
    }

    // One look at the open questions of a session, made to be repeated inside waitUntil.
    QList<BackendInteraction> pendingOnce(const QString &sessionID)
    {
        return runSync(transport.pendingInteractions(sessionID));
    }

    // Counts the calls of build, which shows whether a back end was reused or replaced.
    int builds = 0;
    QList<std::shared_ptr<OmpBackend>> made;
    // Declared before the transport, which is given its address, and therefore destroyed after it.
    NembaResponsesService service;
    ScopedResponsesTransport transport;
};

// Takes one chat through its whole life on a single back end: capabilities, a new session, a turn
// with a question, renaming, reading history during a turn, and deletion.
TEST_F(OmpHostTest, AChatWithAnOmpAgent)
{
    // The id "q1" links the steps: the question shows up as an interaction under this id, and the
    // answer goes back to omp with it.
    const QJsonObject select{{QStringLiteral("type"), QStringLiteral("extension_ui_request")},
                             {QStringLiteral("id"), QStringLiteral("q1")},
                             {QStringLiteral("method"), QStringLiteral("select")},
                             {QStringLiteral("title"), QStringLiteral("Which file?")},
                             {QStringLiteral("options"), QJsonArray{QStringLiteral("a.txt"), QStringLiteral("b.txt")}}};
    const QJsonObject toolStart{{QStringLiteral("type"), QStringLiteral("tool_execution_start")},
                                {QStringLiteral("toolCallId"), QStringLiteral("t1")},
                                {QStringLiteral("toolName"), QStringLiteral("read")},
                                {QStringLiteral("args"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/a")}}}};
    const QJsonObject toolEnd{{QStringLiteral("type"), QStringLiteral("tool_execution_end")},
                              {QStringLiteral("toolCallId"), QStringLiteral("t1")},
                              {QStringLiteral("toolName"), QStringLiteral("read")},
                              {QStringLiteral("result"), QJsonObject{{QStringLiteral("content"),
                                                                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                                             {QStringLiteral("text"), QStringLiteral("ok")}}}}}}};
    const QJsonObject models{{QStringLiteral("models"),
                              QJsonArray{QJsonObject{{QStringLiteral("provider"), QStringLiteral("anthropic")},
                                                     {QStringLiteral("id"), QStringLiteral("claude-x")},
                                                     {QStringLiteral("name"), QStringLiteral("Claude X")},
                                                     {QStringLiteral("reasoning"), true}}}}};
    // The first prompt sends no end of turn, so it stays open at the question; the answer to that
    // question then brings " done" and the end. The second prompt has no end of its own either and
    // waits for the second model list.
    writeScenario(QJsonObject{
        {QStringLiteral("model"), claudeX()},
        {QStringLiteral("commands"),
         QJsonObject{
             {QStringLiteral("get_available_models"), modelsThenTurnEnd(models)},
             {QStringLiteral("get_available_commands"),
              QJsonArray{QJsonObject{{QStringLiteral("data"),
                                      QJsonObject{{QStringLiteral("commands"),
                                                   QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("/compact")}}}}}}}}},
             {QStringLiteral("prompt"),
              QJsonArray{promptStep({textDelta(QStringLiteral("Reading")), toolStart, toolEnd, select}),
                         promptStep({textDelta(QStringLiteral("x"))})}},
             {QStringLiteral("extension_ui_response"),
              QJsonArray{QJsonObject{{QStringLiteral("after"), QJsonArray{textDelta(QStringLiteral(" done")), agentEnd()}}}}},
         }}});
    // Must come before the first call on the transport, since that call builds the back end from
    // the record.
    saveLaunch();

    // Uses up the first model list, so that the next call for capabilities brings the one that
    // ends a turn.
    const NembaCapabilities capabilities = runSync(transport.capabilities(agentID));
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("anthropic/claude-x"));
    ASSERT_EQ(capabilities.models.size(), 1);
    EXPECT_EQ(capabilities.models.first().name, QStringLiteral("Claude X"));
    ASSERT_TRUE(capabilities.commands);
    ASSERT_EQ(capabilities.commands->size(), 1);
    EXPECT_EQ(capabilities.commands->first().name, QStringLiteral("compact"));

    const NembaSession session = runSync(transport.createSession(NembaSessionCreate{agentID, QStringLiteral("Plans"), std::nullopt},
                                                                 QStringLiteral("create-1")));
    EXPECT_EQ(session.title, QStringLiteral("Plans"));

    // A turn that streams text and a tool, then asks to choose.
    auto turn = respondTo(QStringLiteral("Read a file"), session.id, QStringLiteral("turn-1"));
    QList<BackendInteraction> open;
    ASSERT_TRUE(waitUntil([&] {
        open = pendingOnce(session.id);
        // Also stops when the turn is over, so a turn that fails before its question shows its
        // error below instead of running into the time limit.
        return !open.isEmpty() || turn->done;
    }));
    ASSERT_EQ(open.size(), 1) << sentenceOf(turn->error).toStdString();
    // The question is answered with the text of the option, not its position in the list.
    const BackendInteraction answered = runSync(transport.resolveInteraction(
        session.id, QStringLiteral("q1"),
        BackendInteractionResolution::question({{QStringLiteral("q1"), {QStringLiteral("b.txt")}}})));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    ASSERT_FALSE(turn->error) << sentenceOf(turn->error).toStdString();
    // "Reading" came before the question and " done" after it: one response spans both.
    EXPECT_EQ(deltas(*turn), QStringLiteral("Reading done"));
    QFile log(requestLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Compares raw bytes, so the order of the keys and the missing spaces matter.
    EXPECT_TRUE(log.readAll().contains(R"({"type":"extension_ui_response","id":"q1","value":"b.txt"})"));

    const NembaSession renamed = runSync(transport.updateSession(session.id, QStringLiteral(" Trip  plans ")));
    // The title loses its outer spaces, and the double space inside becomes one.
    EXPECT_EQ(renamed.title, QStringLiteral("Trip plans"));

    // Another session's history waits for the running turn.
    auto running = respondTo(QStringLiteral("Again"), session.id, QStringLiteral("turn-2"));
    // The count includes the prompt of the first turn, so two means that omp has the new one.
    // Asking for the history sooner might find no running turn to wait for.
    ASSERT_TRUE(waitUntil([&] { return commandsSince().count(QStringLiteral("prompt")) == 2; }));
    auto items = started(transport.sessionItems(QStringLiteral("s1")));
    // Gives the request a chance to finish too early before the next line checks that it has not.
    pumpEvents();
    EXPECT_FALSE(items->done);
    // Takes the second model list, which ends the running turn and so lets the history through. It
    // also shows that capabilities are answered during a turn.
    runSync(transport.capabilities(agentID));
    ASSERT_TRUE(waitUntil([&] { return running->done && items->done; }));
    EXPECT_FALSE(items->error) << sentenceOf(items->error).toStdString();

    // omp is on "s1" now: deleting it moves omp to a new session first.
    const QString file = QDir(sessionsFolder()).filePath(QStringLiteral("1_s1.jsonl"));
    ASSERT_TRUE(QFileInfo::exists(file));
    // Marks the place in the request log, so that the comparison below sees just the commands sent
    // by the deletion.
    const qsizetype from = requestCount();
    runSync(finished(transport.deleteSession(QStringLiteral("s1"))));
    EXPECT_EQ(commandsSince(from), (QStringList{QStringLiteral("new_session"), QStringLiteral("get_state")}));
    EXPECT_FALSE(QFileInfo::exists(file));
    // One back end served the whole chat.
    EXPECT_EQ(builds, 1);
}

// The first child exits with code 1 before it serves. That call fails, and the next one gets a new
// back end instead of the ended one.
TEST_F(OmpHostTest, ABackEndWhoseChildExitedIsBuiltAnew)
{
    writeScenario({{QStringLiteral("start"), QJsonArray()}, {QStringLiteral("exitAtStart"), 1}});
    saveLaunch();
    // Started in the background rather than with runSync, since the error itself is what the test
    // reads.
    auto first = started(transport.capabilities(agentID));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_TRUE(sentenceOf(first->error).contains(QStringLiteral("omp exited (code 1) before serving.")))
        << sentenceOf(first->error).toStdString();
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(runSync(made.first()->hasEnded()));

    // Replaced before the second call, so that the child started by that call comes up normally.
    writeScenario({});
    const NembaCapabilities capabilities = runSync(transport.capabilities(agentID));
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(capabilities.agentID, agentID);
}

// omp runs one turn at a time: another chat's turn waits, its response
// queued until omp is free, then in progress.
TEST_F(OmpHostTest, AChatBehindAnotherChatsTurnIsQueuedUntilOmpIsFree)
{
    const QJsonObject models{{QStringLiteral("models"), QJsonArray{claudeX()}}};
    // The first prompt has no end, which keeps omp busy until the second model list; the second
    // prompt ends by itself.
    writeScenario(QJsonObject{
        {QStringLiteral("sessions"), true},
        {QStringLiteral("model"), claudeX()},
        {QStringLiteral("commands"),
         QJsonObject{
             {QStringLiteral("get_available_models"), modelsThenTurnEnd(models)},
             {QStringLiteral("prompt"),
              QJsonArray{promptStep({textDelta(QStringLiteral("first"))}),
                         promptStep({textDelta(QStringLiteral("second")), agentEnd()})}},
         }}});
    saveLaunch();
    (void)runSync(transport.capabilities(agentID));
    const NembaSession one = runSync(transport.createSession(NembaSessionCreate{agentID, QStringLiteral("One"), std::nullopt},
                                                             QStringLiteral("create-1")));
    const NembaSession two = runSync(transport.createSession(NembaSessionCreate{agentID, QStringLiteral("Two"), std::nullopt},
                                                             QStringLiteral("create-2")));

    auto first = respondTo(QStringLiteral("Go"), one.id, QStringLiteral("turn-1"));
    // Waits until omp has the first prompt. Without this the two turns could race, and the second
    // might not find omp busy.
    ASSERT_TRUE(waitUntil([&] { return commandsSince().count(QStringLiteral("prompt")) == 1; }));
    auto second = respondTo(QStringLiteral("Wait"), two.id, QStringLiteral("turn-2"));
    // Writes each event as type and status. An event without a response ends in a bare colon,
    // which is why the delta is looked up below as "response.output_text.delta:".
    const auto types = [](const Call &call) {
        QStringList names;
        for (const ResponseStreamEvent &event : call.events)
            names.append(event.type + QLatin1Char(':') + (event.response ? event.response->status : QString()));
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return types(*second).contains(QStringLiteral("response.queued:queued")); }));
    // The client has already been told of the queue while omp has still seen one prompt.
    EXPECT_EQ(commandsSince().count(QStringLiteral("prompt")), 1) << "nothing reached omp";

    // The first turn ends; the second starts and runs.
    (void)runSync(transport.capabilities(agentID));
    // The call above took the second model list, whose end of turn finishes the first chat and
    // frees omp for the second.
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(second->error) << sentenceOf(second->error).toStdString();
    EXPECT_EQ(deltas(*second), QStringLiteral("second"));
    const QStringList seen = types(*second);
    const qsizetype queued = seen.indexOf(QStringLiteral("response.queued:queued"));
    // Searches from the queued event onwards, so an in_progress sent before it does not count. If
    // none follows, the result is -1 and the next check fails.
    const qsizetype resumed = seen.indexOf(QStringLiteral("response.in_progress:in_progress"), queued);
    EXPECT_GT(resumed, queued) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(resumed, seen.indexOf(QStringLiteral("response.output_text.delta:"))) << seen.join(QLatin1Char(' ')).toStdString();
    // The first turn found omp free and was never queued.
    EXPECT_FALSE(types(*first).contains(QStringLiteral("response.queued:queued")));
}

TEST_F(OmpHostTest, AnOmpWithoutAModelSaysWhyInItsOwnWords)
{
    writeScenario({{QStringLiteral("noModels"), true}});
    saveLaunch();
    auto first = started(transport.capabilities(agentID));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    // Its reason, not the last line of its advice.
    EXPECT_TRUE(sentenceOf(first->error).endsWith(
        QStringLiteral("omp exited (code 1).\nNo models available. Use /login or set an API key environment variable.")))
        << sentenceOf(first->error).toStdString();
}

} // namespace
