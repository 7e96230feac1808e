/*
 * Drives ScopedResponsesTransport against an in-process NembaResponsesService and checks that a
 * transport stays bound to the agent id and owner it was built with. Calls go through the
 * transport into the service and on to a scripted agent, and the tests then read both the returned
 * value and the agent's log. Routine and history tests use the local fixture with a RoutineAgent;
 * session, file and cancel tests use HostFixture. Agent ids passed by the caller are deliberately
 * wrong in several tests, because the transport's own id has to win. A service destroyed before
 * its transport must give an error, not a crash.
 */
#include "HostTestSupport.h"
#include "RoutineAgent.h"
#include "ScopedResponsesTransport.h"

#include "OutputItems.h"

#include "NembaFileMarkdown.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// A service whose one agent keeps routines and a history.
class RoutineTransport : public ::testing::Test
{
protected:
    // The lambda holds its own shared_ptr to the fixture's agent and returns it for whatever id is
    // asked. What a test puts into `agent` is therefore what the service reads, and the calls the
    // service makes show up in `agent->log`.
    RoutineTransport()
        : service(GatewayInbox(folder.path() + QStringLiteral("/Inbox")),
                  [agent = agent](QString) -> QCoro::Task<std::shared_ptr<AgentBackend>> { co_return agent; })
    {
    }

    // Tests that also talk to the service directly must use the same owner, "device" by default,
    // or their files belong to someone else.
    ScopedResponsesTransport transport(const QString &owner = QStringLiteral("device"))
    {
        return ScopedResponsesTransport(&service, QStringLiteral("agent"), owner);
    }

    static NembaRoutineDraft draft(const QString &name)
    {
        // Description and origin session are left unset on purpose: the first test checks that
        // they reach the agent as absent values.
        NembaRoutineDraft made;
        made.name = name;
        made.prompt = QStringLiteral("Sum up the news.");
        made.timing.kind = QStringLiteral("cron");
        made.timing.expression = QStringLiteral("0 8 * * *");
        made.enabled = true;
        return made;
    }

    // The order of these members matters. The constructor reads `folder` and `agent` while it
    // builds `service`, so both must be declared first; on the way out the service is destroyed
    // before its inbox folder is removed.
    QTemporaryDir folder;
    std::shared_ptr<RoutineAgent> agent = std::make_shared<RoutineAgent>();
    NembaResponsesService service;
};

} // namespace

TEST_F(RoutineTransport, RoutinesAreManagedOnTheTransportsAgent)
{
    agent->routineList = {RoutineAgent::routine(QStringLiteral("r-1"), QStringLiteral("Digest"), true)};
    ScopedResponsesTransport scoped = transport();
    // This id is passed to each routine call below, yet "r-1" is found and changed on the
    // transport's own agent.
    const QString elsewhere = QStringLiteral("another-agent");

    const auto listed = settled(scoped.routines(elsewhere));
    ASSERT_TRUE(listed->value);
    ASSERT_EQ(listed->value->size(), 1);
    EXPECT_EQ(listed->value->first().id, QStringLiteral("r-1"));

    // The agent answers with the fixed id "r-new", so the id shows that the reply came from the
    // agent and not from the draft.
    const auto created = settled(scoped.createRoutine(elsewhere, draft(QStringLiteral("Morning"))));
    ASSERT_TRUE(created->value);
    EXPECT_EQ(created->value->id, QStringLiteral("r-new"));
    // A draft without a description or origin session carries neither.
    EXPECT_EQ(agent->drafts.value(0).description, std::nullopt);
    EXPECT_EQ(agent->drafts.value(0).originSessionID, std::nullopt);

    EXPECT_EQ(settled(scoped.updateRoutine(elsewhere, QStringLiteral("r-1"), draft(QStringLiteral("Evening"))))->value->name,
              QStringLiteral("Evening"));
    EXPECT_EQ(settled(scoped.setRoutineEnabled(elsewhere, QStringLiteral("r-1"), false))->value->enabled, false);
    EXPECT_EQ(settled(scoped.runRoutine(elsewhere, QStringLiteral("r-1")))->value->outcome, QStringLiteral("ok"));
    EXPECT_TRUE(settled(succeeded(scoped.deleteRoutine(elsewhere, QStringLiteral("r-1"))))->value);
    // An exact match also shows that listing the routines wrote no entry. The 0 in "enable r-1 0"
    // is the `false` passed to setRoutineEnabled.
    EXPECT_EQ(agent->log, (QStringList{QStringLiteral("create Morning"), QStringLiteral("update r-1 Evening"),
                                       QStringLiteral("enable r-1 0"), QStringLiteral("run r-1"),
                                       QStringLiteral("delete r-1")}));
    EXPECT_FALSE(scoped.isManaged());
}

TEST_F(RoutineTransport, RunsKeepTheirLimitAndOnlyAFailureCarriesAnError)
{
    // Two ends of a run's life: one finished with a failure that has no message, one still going
    // with neither an outcome nor an end time.
    BackendRoutineRun failed;
    failed.id = QStringLiteral("run-1");
    failed.routineID = QStringLiteral("r-1");
    failed.finishedAt = QDateTime(QDate(2026, 5, 1), QTime(8, 1), Qt::UTC);
    failed.outcome = BackendRunOutcome::failed();
    BackendRoutineRun running;
    running.id = QStringLiteral("run-2");
    running.routineID = QStringLiteral("r-1");
    agent->runs = {failed, running};

    const auto runs = settled(transport().routineRuns(QString(), QStringLiteral("r-1"), 7));
    ASSERT_TRUE(runs->value);
    ASSERT_EQ(runs->value->size(), 2);
    EXPECT_EQ(runs->value->at(0).outcome, QStringLiteral("failed"));
    // The failure was made without a message, so the outcome says "failed" while the error stays
    // absent instead of becoming an empty string.
    EXPECT_EQ(runs->value->at(0).error, std::nullopt);
    EXPECT_EQ(runs->value->at(1).outcome, std::nullopt);
    EXPECT_EQ(runs->value->at(1).finishedAt, std::nullopt);
    // The limit of 7 reaches the agent unchanged, although only two runs exist.
    EXPECT_EQ(agent->log, QStringList{QStringLiteral("runs r-1 7")});
}

TEST_F(RoutineTransport, HistoryItemsListEachTurnsFilesOnceForTheOwner)
{
    // Uploaded straight to the service, but for the agent and owner that `transport()` uses, so
    // the link in the turn's text can be resolved for that owner.
    const auto uploaded = settled(service.uploadFile(QByteArray("notes"), QStringLiteral("notes.txt"),
                                                     QStringLiteral("text/plain"), QStringLiteral("agent"),
                                                     QStringLiteral("device")));
    ASSERT_TRUE(uploaded->value);
    const QString uploadID = uploaded->value->id;

    // This turn names files in two ways: its text links img-1 and the upload, and its media holds
    // img-1 again plus a file without content. img-1 must still come out once.
    ConversationTurn<BackendFile> answered;
    answered.id = QStringLiteral("turn-1");
    answered.request = QStringLiteral("Chart it");
    answered.responseID = QStringLiteral("resp-1");
    answered.text = QStringLiteral("![chart](%1) ![notes](%2)")
                        .arg(NembaFileMarkdown::fileLinkSource(QStringLiteral("img-1")),
                             NembaFileMarkdown::fileLinkSource(uploadID));
    const BackendToolEvent tool(QStringLiteral("tool-1"), QStringLiteral("plot"), QString(), QStringLiteral("{}"),
                                QString(), BackendToolStatus::complete);
    answered.tools = {tool};
    // "lost" has unavailable content and therefore has no item in the expected list.
    answered.media = {BackendFile::fromBytesOrURL(QStringLiteral("img-1"), BackendFile::Kind::image,
                                                  QStringLiteral("image/png"), std::nullopt, QByteArray("png")),
                      BackendFile{QStringLiteral("lost"), BackendFile::Kind::file, QStringLiteral("text/plain"),
                                  BackendFileContent::unavailable(), std::nullopt}};
    // With neither text nor response id, this turn yields just its request item and its file.
    ConversationTurn<BackendFile> unanswered;
    unanswered.id = QStringLiteral("turn-2");
    unanswered.media = {BackendFile::fromBytesOrURL(QStringLiteral("img-2"), BackendFile::Kind::image,
                                                    QStringLiteral("image/png"), std::nullopt, QByteArray("png2"))};
    agent->turns = {answered, unanswered};

    const auto items = settled(transport().sessionItems(QStringLiteral("s1")));
    ASSERT_TRUE(items->value) << errorText(items->error).toStdString();
    QStringList ids;
    for (const ResponseItem &item : *items->value)
        ids.append(item.id);
    // Within a turn the order is request, tool, response, then files. Request and response items
    // keep their own ids, while file items get "item_" in front of the file id: img-2 becomes
    // "item_img-2".
    EXPECT_EQ(ids, (QStringList{QStringLiteral("turn-1"), output_items::tool(tool).id, QStringLiteral("resp-1"),
                                QStringLiteral("item_") + uploadID, QStringLiteral("item_img-1"),
                                QStringLiteral("turn-2"), QStringLiteral("item_img-2")}));
    EXPECT_EQ(agent->log, QStringList{QStringLiteral("history s1")});
}

TEST_F(HostFixture, ScopedSessionsAreCreatedOnTheTransportsAgentPerOwner)
{
    ScopedResponsesTransport first(&service, QStringLiteral("agent"), QStringLiteral("local"));
    ScopedResponsesTransport second(&service, QStringLiteral("agent"), QStringLiteral("local"));
    ScopedResponsesTransport device(&service, QStringLiteral("agent"), QStringLiteral("device"));
    // The request asks for another agent; the created session must carry the transport's "agent"
    // instead.
    const NembaSessionCreate request{QStringLiteral("someone-else"), QStringLiteral("Plans"), std::nullopt};

    const auto created = settled(first.createSession(request, QStringLiteral("k")));
    ASSERT_TRUE(created->value);
    EXPECT_EQ(created->value->agentID, QStringLiteral("agent"));
    // The same owner and the same key "k" give back the first session, even through a second
    // transport object.
    EXPECT_EQ(settled(second.createSession(request, QStringLiteral("k")))->value, created->value);
    // The key counts per owner, so "device" gets a new session for the same "k". Three requests
    // thus lead to two createSession calls on the back end.
    EXPECT_NE(settled(device.createSession(request, QStringLiteral("k")))->value->id, created->value->id);
    EXPECT_EQ(backend()->log.filter(QStringLiteral("createSession")).size(), 2);
}

TEST(ScopedTransport, FailsOnceTheServiceIsGone)
{
    QTemporaryDir folder;
    auto service = std::make_unique<NembaResponsesService>(
        GatewayInbox(folder.path()), [](QString) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            co_return std::make_shared<RoutineAgent>();
        });
    // The transport gets a plain pointer and does not keep the service alive. The reset has to
    // come after this line, so that the call below meets a service that has gone.
    ScopedResponsesTransport transport(service.get(), QStringLiteral("agent"), QStringLiteral("local"));
    service.reset();
    EXPECT_EQ(errorText(settled(transport.capabilities(QString()))->error), QStringLiteral("CancellationError"));
}

TEST_F(HostFixture, FilesAndStopsStayWithTheOwnerThatMadeThem)
{
    ScopedResponsesTransport device(&service, QStringLiteral("agent"), QStringLiteral("device"));
    ScopedResponsesTransport local(&service, QStringLiteral("agent"), QStringLiteral("local"));

    const auto uploaded = settled(device.uploadFile(QByteArray("plan"), QStringLiteral("plan.txt"),
                                                    QStringLiteral("text/plain"), QStringLiteral("ignored")));
    ASSERT_TRUE(uploaded->value);
    // The qualified name selects the base class's member and bypasses virtual dispatch for this
    // call.
    EXPECT_EQ(settled(device.ResponsesTransport::downloadFile(uploaded->value->id))->value, QByteArray("plan"));
    // The other owner is told that the file is not available, without a hint that it exists.
    EXPECT_EQ(errorText(settled(local.ResponsesTransport::downloadFile(uploaded->value->id))->error),
              QStringLiteral("nemba:file_not_found / The file is not available."));

    // Nothing in this test opens the gate, so the turn can end only by being cancelled.
    const AsyncResult<void> gate;
    prepare = [&](ScriptedBackend &built) {
        ScriptedBackend::Turn turn;
        turn.steps = {ScriptedBackend::wait(gate)};
        built.turns = {turn};
    };
    // Filled by the event callback through a reference, so it must outlive the running response.
    QString responseID;
    const auto running = collect(device.createResponse(
        request(QStringLiteral("go")), QStringLiteral("s1"), QStringLiteral("k"),
        [&](ResponseStreamEvent event) -> QCoro::Task<> {
            if (event.response)
                responseID = event.response->id;
            co_return;
        }));
    // Both sides must be ready: the caller needs the response id to cancel, and the back end must
    // have received the send whose token is examined. `backend()` is tested for null first because
    // it may not have been built yet.
    ASSERT_TRUE(waitUntil([&] { return !responseID.isEmpty() && backend() && !backend()->sendTokens.isEmpty(); }));
    // Another owner's stop does not reach it; its own does.
    (void)settled(succeeded(local.cancelResponse(responseID, QStringLiteral("s1"))));
    EXPECT_FALSE(backend()->sendTokens.first().isCancelled());
    (void)settled(succeeded(device.cancelResponse(responseID, QStringLiteral("s1"))));
    // The stop by its own owner ends the stream with an error, not with a normal finish.
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(errorText(running->error), QStringLiteral("cancelled / The Response was cancelled."));
}
