// A Hermes bot of this computer from the registry down to a real child (see LocalHermesFixture.h).
#include "LocalHermesFixture.h"

#include "DelegationCenter.h"
#include "DelegationStore.h"

#include "StreamedReplyWatch.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/ManualClock.h"

#include <QColor>
#include <QImage>

#include <signal.h>

namespace nemba::test {
namespace {

// Runs the task on, and says when it settled.
QCoro::Task<> settle(QCoro::Task<BackendResult> task, std::shared_ptr<bool> done)
{
    // Both outcomes end at the same flag: a result is dropped and an exception swallowed, so a
    // wait on `done` ends however a stopped turn chooses to finish. The task and the shared flag
    // are parameters taken by value, so they live in the coroutine and outlast a test body that
    // has already returned.
    try {
        (void)co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// Runs the task on and keeps its result once it settled.
QCoro::Task<> keep(QCoro::Task<BackendResult> task, std::shared_ptr<std::optional<BackendResult>> result)
{
    // A thrown error is turned into a value whose first field is "failed". The optional is
    // therefore filled in either case, a wait on has_value() ends, and the test then fails on the
    // text it compares instead of running out of time.
    try {
        *result = co_await std::move(task);
    } catch (...) {
        *result = BackendResult{QStringLiteral("failed"), std::nullopt, {}};
    }
}

// Only the name varies between two drafts; prompt, 15 minute timing and enabled state stay equal.
// The routines test relies on this to tell the edited routine from the created one by name alone.
BackendRoutineDraft draft(const char *name)
{
    BackendRoutineDraft made;
    made.name = QString::fromUtf8(name);
    made.prompt = QStringLiteral("Sum up the news.");
    made.timing = BackendRoutineTiming::every(std::chrono::minutes(15));
    made.isEnabled = true;
    return made;
}

} // namespace

// Walks the plain path once: capabilities, session, one turn, then what the child process was
// given. The later checks read the fake's log, so they need the requests before them to have
// launched the child.
TEST_F(LocalHermes, AHermesBotOfTheRosterServesTheRegistrysLocalRoute)
{
    ASSERT_TRUE(bot());
    const BackendCapabilities capabilities = runSync(bot()->capabilities());
    EXPECT_TRUE(capabilities.routines);

    // One session per key.
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    // The same key is sent a second time on purpose. The answer has to be the known "d1", and the
    // count below shows that Hermes saw a single session.create, so a repeated call opens no
    // second session.
    const BackendSession again = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                     QStringLiteral("key-1")));
    EXPECT_EQ(session.id, "d1");
    EXPECT_EQ(again.id, "d1");
    EXPECT_EQ(params(QStringLiteral("session.create")).size(), 1);

    // A turn streams its deltas.
    QStringList deltas;
    BackendInput input;
    input.text = QStringLiteral("Hi");
    // The callback holds `deltas` by reference. That works because runSync hands back the result
    // only after the send has finished, while the list is still in scope.
    const BackendResult result = runSync(bot()->send(session.id, input, [&deltas](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            deltas.append(*delta);
        co_return;
    }));
    EXPECT_EQ(result.text, "Hello");
    EXPECT_EQ(deltas.join(QString()), "Hello");

    // The child got its two arguments, its home, Nemba's skill and only the listed variables.
    const QStringList log = fakeLog();
    // filter() keeps the log's order, so comparing whole lists checks the order of the two
    // arguments and also that there is no third one.
    EXPECT_EQ(log.filter(QStringLiteral("argument: ")), (QStringList{"argument: -m", "argument: tui_gateway.entry"}));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_HOME=") + hermesHome()));
    const QStringList skills = log.filter(QStringLiteral("environment: HERMES_TUI_SKILLS="));
    // One entry exactly, asserted before first() is used, which must not be called on an empty
    // list.
    ASSERT_EQ(skills.size(), 1);
    EXPECT_TRUE(skills.first().endsWith(QLatin1String("nemba-agent-backend"))) << skills.first().toStdString();
    // filter() matches anywhere in a line, so the name may appear neither as a variable nor inside
    // the value of another one.
    EXPECT_TRUE(log.filter(QStringLiteral("NEMBA_CANARY")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("environment: PYTHONPATH")).isEmpty());
}

// Hermes streams its reply as message deltas, one every 200 ms: the owner of
// the delegated turn shows each part as it comes, the first within 150 ms.
TEST_F(LocalHermes, AReplyGrowsInItsOwnerAsItStreams)
{
    // The script for one prompt.submit: the empty reply to the request comes first, then the
    // pieces as events, then the end of the message.
    QJsonArray submitted{reply(QJsonObject())};
    for (const char *piece : {"Streaming ", "from Hermes ", "at a ", "steady pace."}) {
        submitted.append(event("message.delta", {{"text", piece}}));
        // A pause follows each piece, the last one too. With four pieces the script spreads over
        // about 4 x 200 = 800 ms, and message.complete comes 200 ms after "steady pace.", so the
        // last part has time to be shown before the turn ends.
        submitted.append(QJsonObject{{"pauseMs", 200}});
    }
    submitted.append(event("message.complete"));
    useScenario(hermesScenario({{"prompt.submit", calls({submitted})}}));

    ManualClock clock;
    DelegationStore store(root.filePath(QStringLiteral("Delegations")));
    DelegationCenter::Services services;
    services.clock = &clock;
    // Declared outside the block because it is read after the center is gone.
    StreamedReply streamed;
    {
        // The center works on references to the registry, the store and the clock, all declared
        // before it. The inner block ends its life before the store is flushed, so nothing can be
        // added through it after the flush.
        DelegationCenter center(*registry, store, services);
        const DelegationCenter::SendResult sent
            = center.send(botID, TurnRequest{QStringLiteral("Hi"), {}, {}}, std::nullopt, QStringLiteral("chat-1"));
        // The watch follows this one request by the ID that send() returned, in the same chat
        // "chat-1" the turn was sent to.
        streamed = watchStreamedReply(center, clock, QStringLiteral("chat-1"), sent.requestID);
    }
    store.flush();

    ASSERT_TRUE(streamed.finished);
    const QString whole = QStringLiteral("Streaming from Hermes at a steady pace.");
    // Four pieces are sent and three shown states are enough, which leaves room for two
    // neighbouring pieces to arrive in one update. A reply shown only at its end would give a
    // single state and fail.
    EXPECT_GE(streamed.shown.size(), 3) << streamed.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(eachGrows(streamed.shown)) << streamed.shown.join(QLatin1Char('|')).toStdString();
    // value(0) gives an empty string for an empty list, and every string starts with that, so it
    // is the size check above that demands something was shown.
    EXPECT_TRUE(whole.startsWith(streamed.shown.value(0)));
    ASSERT_TRUE(streamed.firstShownAfter.has_value());
    // The limit is shorter than the 200 ms pause between pieces, so holding the first piece back
    // until the second one arrives would break it.
    EXPECT_LE(*streamed.firstShownAfter, std::chrono::milliseconds(150));
    EXPECT_EQ(streamed.finalContent, whole);
}

// An edit is carried out as a new job plus the removal of the old one, so the routine's ID changes
// with it. Callers have to go on with the ID that updateRoutine returns.
TEST_F(LocalHermes, RoutinesAreCreatedEditedListedAndDeleted)
{
    const BackendRoutine created = runSync(bot()->createRoutine(draft("Morning")));
    EXPECT_EQ(created.id, "j1");
    // The edit is asked for under "j1" and comes back as "j2"; from here on "j1" is no longer
    // listed.
    const BackendRoutine edited = runSync(bot()->updateRoutine(created.id, draft("Evening")));
    EXPECT_EQ(edited.id, "j2");
    const QList<BackendRoutine> listed = runSync(bot()->routines());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name, "Evening");
    // Deletes by the new ID. The last entry of the expected actions, "remove j2", shows that it
    // reached Hermes.
    runSync(bot()->deleteRoutine(edited.id));

    QStringList actions;
    for (const QJsonObject &request : params(QStringLiteral("cron.manage")))
        actions.append(request.value(QLatin1String("action")).toString() + u' '
                       + request.value(QLatin1String("name")).toString());
    // The order matters: "add Evening" comes before "remove j1", so a failure between the two
    // leaves the old routine in place and not none at all. A list request carries no name, which
    // is why its entry ends in a space.
    EXPECT_EQ(actions, (QStringList{"add Morning", "list ", "add Evening", "remove j1", "list ", "remove j2"}));
}

// Cancelling the token on this side must become a session.interrupt request to Hermes, and the
// turn must still settle afterwards.
TEST_F(LocalHermes, AStopReachesHermesAsAnInterrupt)
{
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    // A first turn is run to its end, so the stop below falls into a later turn of a session
    // already in use.
    BackendInput first;
    first.text = QStringLiteral("Hi");
    (void)runSync(bot()->send(session.id, first, [](BackendUpdate) -> QCoro::Task<> { co_return; }));

    const CancellationToken stop = CancellationToken::create();
    bool streaming = false;
    BackendInput input;
    input.text = QStringLiteral("Think long");
    auto settled = std::make_shared<bool>(false);
    // The returned task is dropped and not awaited: a QCoro task starts at once and runs on by
    // itself. The test can therefore cancel the turn while it is under way and learns of its end
    // through `settled`.
    settle(bot()->send(
               session.id, input,
               [&streaming](BackendUpdate) -> QCoro::Task<> {
                   streaming = true;
                   co_return;
               },
               stop),
           settled);
    // Cancelling only after the first update makes sure that Hermes is already working on the
    // turn. Before that there might be nothing to interrupt.
    ASSERT_TRUE(waitUntil([&] { return streaming; }));
    stop.cancel();
    ASSERT_TRUE(waitUntil([&] { return !params(QStringLiteral("session.interrupt")).isEmpty(); }));
    // Hermes is addressed by its own session ID "h1", not by the ID that createSessionWithKey
    // returned to the caller.
    EXPECT_EQ(params(QStringLiteral("session.interrupt")).first(), (QJsonObject{{"session_id", "h1"}}));
    // Besides checking that the turn ends, this keeps `streaming` in scope until the callback that
    // refers to it can no longer run.
    ASSERT_TRUE(waitUntil([&] { return *settled; }));
}

TEST_F(LocalHermes, AKilledChildIsLaunchedAgainAndARemovedAgentIsRetired)
{
    (void)runSync(bot()->capabilities());
    // Each launch of the fake logs one "pid: " line. The prefix is five characters long, so mid(5)
    // of "pid: 4711" leaves "4711" for kill().
    const QStringList pids = fakeLog().filter(QStringLiteral("pid: "));
    ASSERT_EQ(pids.size(), 1);
    ::kill(pids.first().mid(5).toInt(), SIGKILL);

    // The next request finds the connection ended and builds anew.
    ASSERT_TRUE(waitUntil([&] {
        // A request made while the dead connection is still being noticed may throw. That counts
        // as "not yet", and waitUntil tries again.
        try {
            (void)runSync(bot()->capabilities());
        } catch (...) {
            return false;
        }
        // Exactly two launches are wanted: the killed child and its one replacement. A back end
        // that launched a child for every retry would go past two and never satisfy this.
        return fakeLog().filter(QStringLiteral("pid: ")).size() == 2;
    }));

    // Puts an entry into the origins first; otherwise the empty map expected after the removal
    // would prove nothing.
    origins.record(QStringLiteral("chat"), QStringLiteral("j9"), botID);
    factory->agentStore()->remove(agentID);
    // The registry learns of the removal on its own time, so the launch and the origins are looked
    // at only once the configuration has gone.
    ASSERT_TRUE(waitUntil([&] { return !registry->configuration(botID); }));
    EXPECT_EQ(launches.launch(agentID), std::nullopt);
    EXPECT_TRUE(origins.originMap(botID).isEmpty());
    // The retired back end took its child down.
    ASSERT_TRUE(waitUntil([&] { return ::kill(fakeLog().filter(QStringLiteral("pid: ")).last().mid(5).toInt(), 0) != 0; }));
}

TEST_F(LocalHermes, AnUploadedPdfReachesHermesAsAFileAndTheReplyStreamsAToolAndAnImage)
{
    // The size of 24 x 16 is what identifies the picture at the end of the test, after it has
    // travelled through Hermes and loadFile.
    QImage chart(24, 16, QImage::Format_RGB32);
    chart.fill(QColor(0x2f, 0x6f, 0xd8));
    const QString chartPath = hermesHome() + QStringLiteral("/chart.png");
    ASSERT_TRUE(chart.save(chartPath));
    const QJsonObject tool{{"tool_id", "t1"}, {"name", "web_search"}, {"summary", "Searching sales figures"}};
    // The completed event repeats the ID "t1" and the name of the started one and adds the result,
    // so both events speak of the same tool call.
    QJsonObject toolDone = tool;
    toolDone.insert(QStringLiteral("result"), QStringLiteral("3 results"));
    useScenario(hermesScenario(
        {{"file.attach", QJsonArray{reply(QJsonObject{{"ref_text", "[file: report.pdf]"}})}},
         {"prompt.submit",
          QJsonArray{reply(QJsonObject()), event("message.delta", {{"text", "Let me look. "}}), event("tool.start", tool),
                     event("tool.complete", toolDone),
                     event("message.delta", {{"text", QStringLiteral("Here:\n\nMEDIA:%1\n").arg(chartPath)}}),
                     event("message.complete")}}}));

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Sales"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const QByteArray pdf("%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");
    BackendInput input;
    input.text = QStringLiteral("Chart this");
    input.attachments.append(BackendAttachment{QStringLiteral("a1"), QStringLiteral("application/pdf"),
                                               QStringLiteral("report.pdf"), BackendAttachment::Delivery::inline_(pdf)});
    QStringList deltas;
    QList<BackendToolEvent> tools;
    QList<BackendFile> media;
    // One update is offered to all three views, and each returns null when the update is of
    // another kind.
    const BackendResult result = runSync(bot()->send(session.id, input, [&](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            deltas.append(*delta);
        if (const BackendToolEvent *event = update.asTool())
            tools.append(*event);
        if (const BackendFile *file = update.asMedia())
            media.append(*file);
        co_return;
    }));

    // The upload was staged on this computer and Hermes was pointed at the file, not sent its bytes.
    const QList<QJsonObject> attached = params(QStringLiteral("file.attach"));
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached.first().value(QLatin1String("name")).toString(), "report.pdf");
    EXPECT_EQ(attached.first().value(QLatin1String("session_id")).toString(), "h1");
    EXPECT_FALSE(attached.first().contains(QLatin1String("data_url")));
    QFile staged(attached.first().value(QLatin1String("path")).toString());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly)) << staged.fileName().toStdString();
    EXPECT_EQ(staged.readAll(), pdf);
    EXPECT_TRUE(params(QStringLiteral("image.attach")).isEmpty());
    const QList<QJsonObject> prompts = params(QStringLiteral("prompt.submit"));
    ASSERT_EQ(prompts.size(), 1);
    // The prompt is the user's text, a blank line, then the ref_text that Hermes gave in its reply
    // to file.attach. The attachment therefore has to be answered before the prompt can be put
    // together.
    EXPECT_EQ(prompts.first().value(QLatin1String("text")).toString(), "Chart this\n\n[file: report.pdf]");

    // Deltas stream, the tool ends complete, and the image Hermes named comes back as a file of the reply.
    EXPECT_TRUE(deltas.join(QString()).startsWith(QLatin1String("Let me look. Here:"))) << deltas.join(u'|').toStdString();
    // How many tool updates arrive is left open; only the last one has to be the finished state.
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_EQ(tools.last().name, "web_search");
    EXPECT_EQ(tools.last().status, BackendToolStatus::complete);
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media.first().kind, BackendFile::Kind::image);
    EXPECT_TRUE(result.text.startsWith(QLatin1String("Let me look."))) << result.text.toStdString();
    // The MEDIA: line is an instruction and not prose: it leaves the text of the result and
    // reappears as the one entry in `media`.
    EXPECT_FALSE(result.text.contains(QLatin1String("MEDIA:")));
    const std::optional<BackendFileHandle> handle = media.first().content.handle();
    ASSERT_TRUE(handle);
    // The update carries a handle and not the bytes, so the picture is fetched separately. Data
    // that can't be decoded gives a null image of size 0 x 0, which fails the comparison below.
    const QImage loaded = QImage::fromData(runSync(bot()->loadFile(*handle, session.id)));
    EXPECT_EQ(loaded.size(), chart.size());
}

TEST_F(LocalHermes, HistoryFoldsABackgroundDelegationResultIntoItsTurn)
{
    // Builds one history row as Hermes reports it; `id` gives its place in the conversation.
    const auto row = [](const char *role, const char *text, int id) {
        return QJsonObject{{"role", role}, {"text", text}, {"row_id", id}};
    };
    QJsonObject delegation = row("tool", "", 2);
    delegation.insert(QStringLiteral("name"), QStringLiteral("delegate_task"));
    delegation.insert(QStringLiteral("args"), QJsonObject{{"goal", "Write the report"}});
    // The result comes back after another turn; it belongs to the turn that delegated.
    QJsonObject delivered = row("user", "[delegation finished]", 6);
    // The row has the role "user" like a typed message. This field alone marks it as the delivery
    // of a background result.
    delivered.insert(QStringLiteral("display_kind"), QStringLiteral("async_delegation_complete"));
    const QJsonArray rows{row("user", "Write the report in the background", 1), delegation,
                          row("assistant", "Working on it.", 3), row("user", "Meanwhile, what time is it?", 4),
                          row("assistant", "Half past nine.", 5), delivered, row("assistant", "The report is ready.", 7)};
    useScenario(hermesScenario({{"session.history", QJsonArray{reply(QJsonObject{{"messages", rows}})}}}));

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Report"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const QList<ConversationTurn<BackendFile>> turns = runSync(bot()->history(session.id));
    // Rows 1, 4 and 6 have the role "user", yet only 1 and 4 open a turn. Row 7 follows the
    // delivery in row 6, so it goes back to the first turn and replaces the text of row 3.
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns.at(0).request, "Write the report in the background");
    // The delegated answer replaces what was written before it came; the delivery row opens no turn.
    EXPECT_EQ(turns.at(0).text, "The report is ready.");
    ASSERT_EQ(turns.at(0).tools.size(), 1);
    EXPECT_EQ(turns.at(0).tools.first().name, "delegate_task");
    EXPECT_EQ(turns.at(1).request, "Meanwhile, what time is it?");
    // The second turn keeps row 5, although row 7 comes later in the list.
    EXPECT_EQ(turns.at(1).text, "Half past nine.");
}

// An approval asked for during this computer's turn belongs to the session:
// the paired phone lists it and answers it, and the turn runs to its end.
TEST_F(LocalHermes, ASecondOwnerSeesAndAnswersTheFirstOwnersApproval)
{
    const QJsonObject approval{{"request_id", "a1"}, {"command", "rm -rf build"}, {"description", "Clean the build folder"},
                               {"choices", QJsonArray{"once", "deny"}}};
    // The script of prompt.submit stops at the approval. The closing delta and message.complete
    // belong to approval.respond, so the turn can't end before somebody has answered.
    useScenario(hermesScenario(
        {{"prompt.submit", QJsonArray{reply(QJsonObject()), event("approval.request", approval)}},
         {"approval.pending", QJsonArray{reply(QJsonObject{{"approvals", QJsonArray{QJsonObject{{"request_id", "a1"}}}}})}},
         {"approval.respond",
          QJsonArray{reply(QJsonObject{{"resolved", 1}}), event("message.delta", {{"text", "Cleaned up."}}),
                     event("message.complete")}}}));
    const std::unique_ptr<ScopedResponsesTransport> phone = otherOwner();
    ASSERT_TRUE(phone);

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Tidy"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    std::optional<BackendInteraction> asked;
    BackendInput input;
    input.text = QStringLiteral("Tidy up");
    auto result = std::make_shared<std::optional<BackendResult>>();
    // Started without awaiting it, because the turn stays open until the phone answers further
    // down; waiting for it here would never end.
    keep(bot()->send(session.id, input,
                     [&asked](BackendUpdate update) -> QCoro::Task<> {
                         if (const BackendInteraction *interaction = update.asInteraction())
                             asked = *interaction;
                         co_return;
                     }),
         result);
    ASSERT_TRUE(waitUntil([&] { return asked.has_value(); }));

    const QList<BackendInteraction> listed = runSync(phone->pendingInteractions(session.id));
    ASSERT_EQ(listed.size(), 1);
    // Both owners must name the approval by the same ID, or the phone's answer would not reach the
    // request that this computer's turn is waiting on.
    EXPECT_EQ(listed.first().id, asked->id);
    const BackendInteraction answered
        = runSync(phone->resolveInteraction(session.id, asked->id, BackendInteractionResolution::approval("once")));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    // Comparing the whole list shows that one answer was sent, to Hermes's own session ID, with
    // the choice passed on unchanged.
    EXPECT_EQ(params(QStringLiteral("approval.respond")),
              (QList<QJsonObject>{{{"session_id", "h1"}, {"request_id", "a1"}, {"choice", "once"}}}));
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->text, "Cleaned up.");
}

} // namespace nemba::test
