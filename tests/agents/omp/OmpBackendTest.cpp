/*
 * Runs the omp back end against a scripted child and checks the commands it sends, their order,
 * and the results and sentences callers get. A test hands `start()` a JSON script of replies,
 * begins a call without waiting for it, and then polls with `waitUntil` until the outcome or the
 * recorded requests show the effect. Many tests turn on the turn slot: a prompt takes it, later
 * callers queue, and a terminal agent end, a refusal or the child's exit frees it. To hold a turn
 * open, a prompt step leaves out the agent end and a later capabilities read delivers it. A
 * `requestCount()` taken before an action is the mark from which `commandsSince` lists what that
 * action sent.
 */
#include "OmpBackendHarness.h"
#include "OmpInstallationScanner.h"

#include "BackendError.h"
#include "LogCapture.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Maps each command name to the replies for it, used in order: the first prompt gets the first
// step, the second prompt the next. Name a command once per call, since inserting the same key
// again replaces its earlier list.
QJsonObject steps(std::initializer_list<std::pair<const char *, QJsonArray>> commands)
{
    QJsonObject object;
    for (const auto &[type, list] : commands)
        object.insert(QString::fromUtf8(type), list);
    return object;
}

// "get_available_models" is free of the turn slot: each capabilities read
// after the first plays the next of these line lists, so a test decides
// when omp's unsolicited frames arrive.
QJsonArray triggers(std::initializer_list<QJsonArray> lines)
{
    // The empty step is used up by the first capabilities read, so the first line list belongs to
    // the second read. With `{{withdrawal}, {agentEnd()}}`, the first `trigger()` of a test
    // withdraws and the second ends the turn.
    QJsonArray list{QJsonObject()};
    for (const QJsonArray &after : lines)
        list.append(QJsonObject{{QStringLiteral("after"), after}});
    return list;
}

// Adds to the shared fixture what the turn tests need: one update log, a send that does not block,
// and a way to release scripted frames at a chosen moment.
class OmpBackendTest : public OmpAgentFixture
{
protected:
    // Returns once the capabilities read has finished. The frames it releases are handled
    // separately, so a test must still wait for their effect with `waitUntil`.
    void trigger() { runSync(backend->capabilities()); }

    // Starts a send and returns at once; the shared outcome gets `done` and then either `value` or
    // `error`. Check `error` before reading `value`. Sends made here share one log, so the lines
    // of two turns in a test end up in the same list.
    std::shared_ptr<Outcome<BackendResult>> sendText(const QString &sessionID, const QString &text,
                                                     CancellationToken token = {})
    {
        return started(backend->send(sessionID, textInput(text), log.sink(), std::move(token)));
    }

    // Counts prompts over the whole test, not from a mark, so a second prompt that went out makes
    // this 2.
    [[nodiscard]] qsizetype prompts() const { return commandsSince().count(QStringLiteral("prompt")); }

    UpdateLog log;
};

// s1 is already omp's session after `start()`, so the send needs no switch or state read before
// its prompt. The two deltas are logged one by one and joined in the result: "Hel" and "lo" give
// "Hello".
TEST_F(OmpBackendTest, ASendToTheCurrentSessionSendsOnlyThePromptAndStreams)
{
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep({textDelta(QStringLiteral("Hel")), textDelta(QStringLiteral("lo")), agentEnd()})}}})}});
    // Taken after `start()`, so the commands of starting up do not count as part of the send.
    const qsizetype before = requestCount();
    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("Hi"));
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    ASSERT_FALSE(turn->error) << sentenceOf(turn->error).toStdString();
    EXPECT_EQ(turn->value->text, QStringLiteral("Hello"));
    EXPECT_EQ(commandsSince(before), QStringList{QStringLiteral("prompt")});
    EXPECT_EQ(*log.lines, (QStringList{QStringLiteral("delta Hel"), QStringLiteral("delta lo")}));
    EXPECT_EQ(requests().last().value(QStringLiteral("message")), QStringLiteral("Hi"));
}

// The first prompt step streams "one" but has no agent end, which keeps the slot taken. The second
// carries its own end, so a single trigger is enough to finish both turns.
TEST_F(OmpBackendTest, TheSecondSendWaitsForTheFirst)
{
    start({{QStringLiteral("commands"),
            steps({{"prompt",
                    {promptStep({textDelta(QStringLiteral("one"))}),
                     promptStep({textDelta(QStringLiteral("two")), agentEnd()})}},
                   {"get_available_models", triggers({{agentEnd()}})}})}});
    auto first = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    // The first prompt must have reached omp before the second send starts; otherwise the test
    // would not show a send meeting a running turn.
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));
    auto second = sendText(QStringLiteral("s1"), QStringLiteral("b"));
    // Gives the second send a chance to run. Without this the count below would still be 1 merely
    // because nothing had been processed yet.
    pumpEvents();
    EXPECT_EQ(prompts(), 1);
    EXPECT_FALSE(second->done);

    trigger();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->value->text, QStringLiteral("one"));
    ASSERT_TRUE(second->value) << sentenceOf(second->error).toStdString();
    EXPECT_EQ(second->value->text, QStringLiteral("two"));
}

// A timeout ends the caller's wait but not the turn: omp may still be working on the prompt, so
// the slot stays taken after the error until the agent end arrives.
TEST_F(OmpBackendTest, ATimedOutPromptSendsAbortAndHoldsTheSlotUntilTheAgentEnds)
{
    // The "none" step leaves the prompt unanswered, which is what lets the time limit run out.
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep({}, QStringLiteral("none")), promptStep({agentEnd()})}},
                   {"get_available_models", triggers({{agentEnd()}})}})}});
    auto first = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));
    // Moves the test clock, so the limit passes without a real two-minute wait. The prompt must be
    // out first, hence the wait above.
    clock.advance(120s);
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(sentenceOf(first->error), QStringLiteral("omp did not answer prompt."));
    ASSERT_TRUE(waitUntil([&] { return commandsSince().contains(QStringLiteral("abort")); }));

    // The first caller already has its error here, yet this send must still queue. The agent end
    // released by the trigger lets it go, and its own step then ends it.
    auto second = sendText(QStringLiteral("s1"), QStringLiteral("b"));
    pumpEvents();
    EXPECT_EQ(prompts(), 1);
    trigger();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_FALSE(second->error) << sentenceOf(second->error).toStdString();
    EXPECT_EQ(prompts(), 2);
}

// A prompt answered with `success` false never began a turn, so there is nothing to abort and no
// agent end to wait for. The error text omp gave becomes the caller's sentence unchanged.
TEST_F(OmpBackendTest, ARefusedPromptFreesTheSlotWithoutAbort)
{
    start({{QStringLiteral("commands"),
            steps({{"prompt",
                    {QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Busy.")}},
                     promptStep({agentEnd()})}}})}});
    auto first = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    // Queued right behind the first send and finished without a trigger, which shows that the
    // refusal itself hands the slot on.
    auto second = sendText(QStringLiteral("s1"), QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(sentenceOf(first->error), QStringLiteral("Busy."));
    EXPECT_FALSE(second->error) << sentenceOf(second->error).toStdString();
    EXPECT_FALSE(commandsSince().contains(QStringLiteral("abort")));
}

// Cancelling a send that is still queued must take it out of the queue and leave the running turn
// alone.
TEST_F(OmpBackendTest, ACancelledWaitingSendSendsNothingAndLeavesNoWaiter)
{
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep({textDelta(QStringLiteral("one"))}), promptStep({agentEnd()})}},
                   {"get_available_models", triggers({{agentEnd()}})}})}});
    auto first = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));
    // Given to the second send alone, so cancelling it cannot touch the first turn.
    const CancellationToken token = CancellationToken::create();
    auto waiting = sendText(QStringLiteral("s1"), QStringLiteral("b"), token);
    // Lets the second send reach its wait for the slot before the cancel, so the test covers a
    // queued send.
    pumpEvents();
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }));
    EXPECT_EQ(sentenceOf(waiting->error), QStringLiteral("CancellationError"));
    EXPECT_FALSE(first->done);

    trigger();
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    // The freed slot goes straight to the next caller.
    auto third = sendText(QStringLiteral("s1"), QStringLiteral("c"));
    // Had the cancelled send stayed in the queue, the slot could have gone to a caller that no
    // longer uses it, and this wait would run out.
    ASSERT_TRUE(waitUntil([&] { return third->done; }));
    EXPECT_FALSE(third->error) << sentenceOf(third->error).toStdString();
    // The two prompts are "a" and "c"; "b" was never sent, so no abort was needed for it either.
    EXPECT_EQ(prompts(), 2);
    EXPECT_FALSE(commandsSince().contains(QStringLiteral("abort")));
}

// The same command list announced twice must reach listeners as one change, and neither frame may
// show up in the turn's text.
TEST_F(OmpBackendTest, EqualCommandAnnouncementsMakeOneChangeAndNeverReachTheTurn)
{
    const QJsonObject review{{QStringLiteral("type"), QStringLiteral("available_commands_update")},
                             {QStringLiteral("commands"),
                              QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("/review")}}}}};
    start({{QStringLiteral("start"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}}}},
           {QStringLiteral("commands"),
            steps({{"prompt", {promptStep({review, review, textDelta(QStringLiteral("ok")), agentEnd()})}}})}});
    auto changes = std::make_shared<QList<BackendChange>>();
    // The channel and the list are parameters because a coroutine copies those into its own frame;
    // captures would dangle once this temporary lambda is gone. The task runs at once up to its
    // first wait, so it is listening before the send, and it ends when the channel yields no
    // value.
    [](Channel<BackendChange> channel, std::shared_ptr<QList<BackendChange>> into) -> QCoro::Task<> {
        while (auto change = co_await channel.next())
            into->append(*change);
    }(backend->capabilityChanges(), changes);

    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return turn->done && !changes->isEmpty(); }));
    // A second change could arrive just after the first. Handling the pending events before
    // counting is what lets a duplicate show up.
    pumpEvents();
    EXPECT_EQ(changes->size(), 1);
    EXPECT_EQ(changes->first().backendID, backend->id());
    EXPECT_EQ(turn->value->text, QStringLiteral("ok"));
}

// Settings given with a send become commands of their own, sent ahead of the prompt so that the
// turn already runs with them. The turn is still open when the checks run, so the confirmation
// does not wait for its end.
TEST_F(OmpBackendTest, ModelAndReasoningChangesGoBeforeThePromptAndAreConfirmed)
{
    start();
    BackendInput input = textInput(QStringLiteral("Hi"));
    // Split at the first slash: the provider is "anthropic" and the model id "claude/x", which
    // keeps its own slash.
    input.configuration.model = BackendOverrideChange::set(QStringLiteral("anthropic/claude/x"));
    input.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    input.instructions = QStringLiteral("Be brief.");
    const qsizetype before = requestCount();
    auto turn = started(backend->send(QStringLiteral("s1"), input, log.sink()));
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));
    EXPECT_FALSE(turn->done);
    const QList<QJsonObject> sent = requests().mid(before);
    EXPECT_EQ(commandsSince(before).mid(0, 3),
              (QStringList{QStringLiteral("set_model"), QStringLiteral("set_thinking_level"), QStringLiteral("prompt")}));
    EXPECT_EQ(sent.at(0).value(QStringLiteral("provider")), QStringLiteral("anthropic"));
    EXPECT_EQ(sent.at(0).value(QStringLiteral("modelId")), QStringLiteral("claude/x"));
    EXPECT_EQ(sent.at(1).value(QStringLiteral("level")), QStringLiteral("high"));
    // Instructions have no field of their own here; they go in front of the text, with a blank
    // line between.
    EXPECT_EQ(sent.at(2).value(QStringLiteral("message")), QStringLiteral("Be brief.\n\nHi"));
    // The acceptance comes first, then the values in force, both as the first lines of the log.
    EXPECT_EQ(log.lines->mid(0, 2), (QStringList{QStringLiteral("configurationAccepted"),
                                                 QStringLiteral("sessionConfiguration anthropic/claude/x high")}));
}

// Bad settings are refused before a prompt goes out. The cases run one after another on the same
// session, so a failure that kept the slot would leave the next send waiting instead of failing
// with its own sentence.
TEST_F(OmpBackendTest, InvalidSettingChangesFailBeforeThePromptAndFreeTheSlot)
{
    start();
    // An empty optional means the send leaves that setting alone, so each case tries one setting
    // by itself.
    struct Case
    {
        std::optional<BackendOverrideChange> model;
        std::optional<BackendOverrideChange> reasoning;
        QString sentence;
    };
    // "plain" has no slash and "/x" has no provider before it, so neither names a model.
    // Inheriting asks for a reset, which is refused, and a reasoning level of nothing but spaces
    // is treated as a reset too.
    const Case cases[] = {
        {BackendOverrideChange::set(QStringLiteral("plain")), std::nullopt, QStringLiteral("omp received an invalid model selection.")},
        {BackendOverrideChange::set(QStringLiteral("/x")), std::nullopt, QStringLiteral("omp received an invalid model selection.")},
        {BackendOverrideChange::inherit(), std::nullopt, QStringLiteral("omp does not reset a session model.")},
        {std::nullopt, BackendOverrideChange::set(QStringLiteral("  ")), QStringLiteral("omp does not reset session reasoning.")},
    };
    for (const Case &c : cases) {
        BackendInput input = textInput(QStringLiteral("Hi"));
        input.configuration.model = c.model;
        input.configuration.reasoningEffort = c.reasoning;
        EXPECT_EQ(failureOf(backend->send(QStringLiteral("s1"), input, log.sink())), c.sentence);
    }
    EXPECT_EQ(prompts(), 0);
    // An unknown session id fails with its own sentence.
    EXPECT_EQ(failureOf(backend->send(QStringLiteral("gone"), textInput(QStringLiteral("Hi")), log.sink())),
              QStringLiteral("This chat's omp session is gone."));
}

// An attachment travels in one of three ways: as image data inside the prompt, as a file written
// to the workspace and named in the message, or as the path of a file that is already staged.
TEST_F(OmpBackendTest, AttachmentsBecomeImagesOrFileLines)
{
    start({{QStringLiteral("commands"), steps({{"prompt", {promptStep({agentEnd()})}}})}});
    BackendInput input;
    // The first becomes an image entry holding Base64, where the bytes "PNG" give "UE5H". The
    // second, with its type in different letter case and a text file's name, is written to disk.
    // The third is named by its staged path although its type is an image.
    input.attachments = {
        BackendAttachment{QStringLiteral("1"), QStringLiteral("image/png"), QStringLiteral("a.png"),
                          BackendAttachment::Delivery::inline_(QByteArray("PNG"))},
        BackendAttachment{QStringLiteral("2"), QStringLiteral("Image/PNG"), QStringLiteral("notes/b.txt"),
                          BackendAttachment::Delivery::inline_(QByteArray("text"))},
        BackendAttachment{QStringLiteral("3"), QStringLiteral("image/jpeg"), QStringLiteral("c.jpg"),
                          BackendAttachment::Delivery::staged(QStringLiteral("/staged/c.jpg"))},
    };
    auto turn = started(backend->send(QStringLiteral("s1"), input, log.sink()));
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    ASSERT_FALSE(turn->error) << sentenceOf(turn->error).toStdString();
    const QJsonObject prompt = requests().last();
    EXPECT_EQ(prompt.value(QStringLiteral("images")).toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                      {QStringLiteral("data"), QStringLiteral("UE5H")},
                                      {QStringLiteral("mimeType"), QStringLiteral("image/png")}}}));
    // The input has no text, so the message consists of the two file lines with a blank line
    // between them, in attachment order.
    const QStringList lines = prompt.value(QStringLiteral("message")).toString().split(QStringLiteral("\n\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("Attached file: /staged/c.jpg"));
    const QString written = lines[0].mid(QStringLiteral("Attached file: ").size());
    EXPECT_EQ(QFileInfo(written).absolutePath(), stateFolder() + QStringLiteral("/workspace/attachments"));
    // The slash in "notes/b.txt" becomes a dash, so a name cannot put the file in another folder.
    // Something is placed in front of the name, which is why just the ending is compared.
    EXPECT_TRUE(QFileInfo(written).fileName().endsWith(QStringLiteral("-notes-b.txt")));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("text"));
}

// Pins the exact arguments, working folder and search path of the child, and checks that its
// environment holds no variable beyond the permitted base set.
TEST_F(OmpBackendTest, TheLaunchGivesOmpItsArgumentsAndPathAlone)
{
    start();
    QFile file(launchLog());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The launch log has one JSON object per line; the first line is the launch made by `start()`.
    const QJsonObject launch = jsonObject(file.readAll().split('\n').first());
    EXPECT_EQ(launch.value(QStringLiteral("arguments")).toArray(),
              (QJsonArray{QStringLiteral("--mode"), QStringLiteral("rpc"), QStringLiteral("--session-dir"), sessionsFolder(),
                          QStringLiteral("--cwd"), stateFolder() + QStringLiteral("/workspace")}));
    // Both sides are resolved because a process reports its real folder, while the temporary
    // folder's path may run through a symbolic link, as on macOS.
    EXPECT_EQ(QFileInfo(launch.value(QStringLiteral("cwd")).toString()).canonicalFilePath(),
              QFileInfo(stateFolder() + QStringLiteral("/workspace")).canonicalFilePath());
    const QJsonObject environment = launch.value(QStringLiteral("environment")).toObject();
    EXPECT_EQ(environment.value(QStringLiteral("PATH")).toString(),
              (OmpInstallationScanner{places.home, places.environment}.searchPath()));
    // The check goes one way: a permitted variable may be missing, but an extra one fails the
    // test.
    QSet<QString> allowed(BackendSpawnCarrier::childBaseVariables().cbegin(), BackendSpawnCarrier::childBaseVariables().cend());
    for (const QString &name : environment.keys())
        EXPECT_TRUE(allowed.contains(name)) << name.toStdString();
}

// An exit during start-up is final for the back end. Calls that need the child report the exit,
// with its code, in place of waiting for it.
TEST_F(OmpBackendTest, AChildThatExitsBeforeServingEndsTheBackEnd)
{
    // Uses `makeBackend` because this child never gets to serve: its start list has no ready line
    // and it exits with code 1.
    backend = makeBackend({{QStringLiteral("start"), QJsonArray()}, {QStringLiteral("exitAtStart"), 1}});
    EXPECT_FALSE(runSync(backend->hasEnded()));
    EXPECT_EQ(failureOf(backend->capabilities()), QStringLiteral("omp exited (code 1) before serving."));
    EXPECT_TRUE(runSync(backend->hasEnded()));
    // An empty string means the call succeeded: the session list can still be read after the child
    // is gone.
    EXPECT_EQ(failureOf(backend->listSessions()), QString());
    EXPECT_EQ(failureOf(backend->createSession(QStringLiteral("x"), std::nullopt)),
              QStringLiteral("omp exited (code 1) before serving."));
}

// When the child dies during a turn, no agent end will come. The exit itself must end the turn and
// wake those waiting for the slot, or they would hang.
TEST_F(OmpBackendTest, AChildThatExitsMidTurnFreesTheSlotForWaitingCallers)
{
    // The prompt streams "x" and stays open. The second capabilities read makes the child exit
    // with code 1.
    start({{QStringLiteral("commands"),
            steps({{"prompt", {QJsonObject{{QStringLiteral("after"), QJsonArray{textDelta(QStringLiteral("x"))}}}}},
                   {"get_available_models", QJsonArray{QJsonObject(), QJsonObject{{QStringLiteral("exit"), 1}}}}})}});
    auto first = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));
    // Renaming needs the slot as well, so it queues behind the running turn even though it names
    // the same session.
    auto rename = started(finished(backend->renameSession(QStringLiteral("s1"), QStringLiteral("New name"))));
    pumpEvents();
    EXPECT_FALSE(rename->done);
    (void)failureOf(backend->capabilities());
    ASSERT_TRUE(waitUntil([&] { return first->done && rename->done; }));
    EXPECT_TRUE(first->error);
    EXPECT_EQ(sentenceOf(rename->error), QStringLiteral("omp exited (code 1) before serving."));
    EXPECT_TRUE(runSync(backend->hasEnded()));
}

// Follows sessions from creation to the saved index: how titles are cleaned, which commands a
// create sends, how the list is ordered and what ends up on disk.
TEST_F(OmpBackendTest, SessionsAreCreatedTitledAndListedNewestFirst)
{
    start();
    const qsizetype before = requestCount();
    BackendSessionConfigurationChange change;
    change.model = BackendOverrideChange::set(QStringLiteral("openai/gpt-y"));
    change.reasoningEffort = BackendOverrideChange::set(QStringLiteral("low"));
    const BackendSession created = runSync(backend->createSessionWithOptions(
        QStringLiteral("  Trip   plans "), std::nullopt, change, QStringLiteral("key")));
    EXPECT_EQ(created.title, QStringLiteral("Trip plans"));
    // The state read comes straight after the new session because its reply identifies the
    // session. The settings and the name then apply to that session.
    EXPECT_EQ(commandsSince(before),
              (QStringList{QStringLiteral("new_session"), QStringLiteral("get_state"), QStringLiteral("set_model"),
                           QStringLiteral("set_thinking_level"), QStringLiteral("set_session_name")}));
    EXPECT_EQ(requests().last().value(QStringLiteral("name")), QStringLiteral("Trip plans"));

    const qsizetype afterFirst = requestCount();
    // A blank title becomes "New chat" for display and no name is sent to omp. A rename to a blank
    // name is refused instead, as the next check shows.
    const BackendSession blank = runSync(backend->createSession(QStringLiteral(" "), std::nullopt));
    EXPECT_EQ(blank.title, QStringLiteral("New chat"));
    EXPECT_FALSE(commandsSince(afterFirst).contains(QStringLiteral("set_session_name")));

    EXPECT_EQ(failureOf(finished(backend->renameSession(created.id, QStringLiteral(" \t ")))),
              QStringLiteral("A session name cannot be blank."));
    runSync(backend->renameSession(created.id, QStringLiteral("Trip")));
    const QList<BackendSession> sessions = runSync(backend->listSessions());
    // The three are the session omp started with and the two created here. The blank one was
    // created last, yet the renamed one is listed first, so a rename counts as an update for the
    // order.
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions.first().id, created.id);
    EXPECT_EQ(sessions.first().title, QStringLiteral("Trip"));
    EXPECT_EQ(sessions.first().origin, BackendSessionOrigin::interactive);
    QStringList titles;
    for (const BackendSession &session : sessions)
        titles.append(session.title);
    // One is the session from the start, the other the one created with a blank title.
    EXPECT_EQ(titles.count(QStringLiteral("New chat")), 2);

    // Index writes are deferred, so pending ones must be forced out before the file is read.
    OmpAgentState::flushSaves();
    QFile index(stateFolder() + QStringLiteral("/index.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(jsonObject(index.readAll()).value(created.id).toObject().value(QStringLiteral("title")), QStringLiteral("Trip"));
}

// An id alone is not enough. The state reply names s9 but no session file, and the create fails
// rather than returning a session that has no file behind it.
TEST_F(OmpBackendTest, ACreatedSessionWithoutAFileIsRefused)
{
    start({{QStringLiteral("commands"),
            steps({{"get_state", {QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("sessionId"), QStringLiteral("s9")}}}}}}})}});
    EXPECT_EQ(failureOf(backend->createSession(QStringLiteral("x"), std::nullopt)),
              QStringLiteral("omp created a session without an id."));
}

// The index is a file on disk, so its paths may point anywhere. Three entries try this: a file in
// another folder, a file inside the sessions folder that is not a `.jsonl` session, and a link
// inside it that leads outside.
TEST_F(OmpBackendTest, DeletingLeavesFilesOutsideTheSessionsFolderAlone)
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("x_victim.jsonl"));
    QFile(victim).open(QIODevice::WriteOnly);
    const QString notes = QDir(stateFolder()).filePath(QStringLiteral("sessions/notes.txt"));
    QDir().mkpath(QFileInfo(notes).absolutePath());
    QFile(notes).open(QIODevice::WriteOnly);
    const QString link = QDir(stateFolder()).filePath(QStringLiteral("sessions/x_link.jsonl"));
    ASSERT_TRUE(QFile::link(victim, link));
    QFile index(QDir(stateFolder()).filePath(QStringLiteral("index.json")));
    // The index is written, and closed so that its bytes are on disk, before `start()` gives the
    // back end a reason to read it.
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    const auto entry = [](const QString &path) {
        return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("title"), QStringLiteral("T")},
                           {QStringLiteral("updatedAt"), QStringLiteral("2025-05-01T09:30:00Z")}};
    };
    index.write(QJsonDocument(QJsonObject{{QStringLiteral("far"), entry(victim)},
                                          {QStringLiteral("notes"), entry(notes)},
                                          {QStringLiteral("link"), entry(link)}})
                    .toJson());
    index.close();

    start();
    LogCapture capture;
    for (const char *id : {"far", "notes", "link"})
        runSync(backend->deleteSession(QString::fromUtf8(id)));
    // Covers two routes to the same file: the "far" entry names it directly and the "link" entry
    // reaches it through the link.
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo::exists(notes));
    QStringList ids;
    for (const BackendSession &session : runSync(backend->listSessions()))
        ids.append(session.id);
    // The entries are no longer listed although their files remain.
    EXPECT_FALSE(ids.contains(QStringLiteral("far")));
    EXPECT_FALSE(ids.contains(QStringLiteral("notes")));
}

// omp must not stay on a session whose file is removed, so it is moved to a new one. It gets no
// delete command; the back end takes the file away itself.
TEST_F(OmpBackendTest, DeletingTheCurrentSessionMovesOmpToANewOneFirst)
{
    start();
    const QList<BackendSession> before = runSync(backend->listSessions());
    ASSERT_EQ(before.size(), 1);
    const QString current = before.first().id;
    const QString file = QDir(sessionsFolder()).filePath(QStringLiteral("1_s1.jsonl"));
    ASSERT_TRUE(QFileInfo::exists(file));
    const qsizetype from = requestCount();
    runSync(backend->deleteSession(current));
    EXPECT_EQ(commandsSince(from), (QStringList{QStringLiteral("new_session"), QStringLiteral("get_state")}));
    EXPECT_FALSE(QFileInfo::exists(file));
    const QList<BackendSession> after = runSync(backend->listSessions());
    // Still one session, but a different one: the replacement is listed under the default title.
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after.first().id, current);
    EXPECT_EQ(after.first().title, QStringLiteral("New chat"));
}

// omp works on one session at a time, so reading another one's history means switching, which must
// not happen during a turn. The current session needs no switch and can be read while its turn
// runs.
TEST_F(OmpBackendTest, AnotherSessionsHistoryWaitsForTheRunningTurnTheCurrentOneDoesNot)
{
    start({{QStringLiteral("messages"),
            QJsonObject{{QStringLiteral("s1"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                                      {QStringLiteral("content"), QStringLiteral("one")}}}},
                        {QStringLiteral("s2"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                                      {QStringLiteral("content"), QStringLiteral("two")}}}}}},
           {QStringLiteral("commands"),
            steps({{"prompt", {promptStep({textDelta(QStringLiteral("x"))})}},
                   {"get_available_models", triggers({{agentEnd()}})}})}});
    // Creating this session moves omp onto it. The send to s1 below brings omp back, which makes
    // s1 the current session for the rest of the test.
    const BackendSession other = runSync(backend->createSession(QStringLiteral("Other"), std::nullopt));
    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return prompts() == 1; }));

    // `runSync` returning while the prompt is still open is the proof that this read does not wait
    // for the slot.
    const auto current = runSync(backend->history(QStringLiteral("s1")));
    ASSERT_EQ(current.size(), 1);
    EXPECT_EQ(current.first().request, QStringLiteral("one"));
    auto otherHistory = started(backend->history(other.id));
    pumpEvents();
    EXPECT_FALSE(otherHistory->done);

    trigger();
    ASSERT_TRUE(waitUntil([&] { return turn->done && otherHistory->done; }));
    ASSERT_TRUE(otherHistory->value) << sentenceOf(otherHistory->error).toStdString();
    ASSERT_EQ(otherHistory->value->size(), 1);
    EXPECT_EQ(otherHistory->value->first().request, QStringLiteral("two"));
    // The item id is the session id plus the position of the message, here 0 for the first.
    EXPECT_EQ(otherHistory->value->first().id, other.id + QStringLiteral("-message-0"));
}

// Builds the frame with which omp asks for something. The three fixed fields are inserted last, so
// they replace members of the same name passed in.
QJsonObject uiRequestLine(const char *id, const char *method, QJsonObject members = {})
{
    members.insert(QStringLiteral("type"), QStringLiteral("extension_ui_request"));
    members.insert(QStringLiteral("id"), QString::fromUtf8(id));
    members.insert(QStringLiteral("method"), QString::fromUtf8(method));
    return members;
}

// A request can be answered once, while omp still has it. It closes by a valid answer or by omp
// withdrawing it, and none may remain after the turn.
TEST_F(OmpBackendTest, InterfaceRequestsLiveAsLongAsTheirTurn)
{
    const QJsonObject pick = uiRequestLine("q1", "select",
                                           {{QStringLiteral("options"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}}});
    const QJsonObject name = uiRequestLine("q2", "input", {{QStringLiteral("placeholder"), QStringLiteral("Name")}});
    // The frame has an id of its own; `targetId` names the request being withdrawn, here q2.
    const QJsonObject withdrawal = uiRequestLine("w", "cancel", {{QStringLiteral("targetId"), QStringLiteral("q2")}});
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep({pick, name})}},
                   {"get_available_models", triggers({{withdrawal}, {agentEnd()}})}})}});
    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    QList<BackendInteraction> open;
    // The two frames arrive after the prompt has gone out, so the list is read again until both
    // are in it.
    ASSERT_TRUE(waitUntil([&] {
        open = runSync(backend->pendingInteractions(QStringLiteral("s1")));
        return open.size() == 2;
    }));
    EXPECT_EQ(open.first().id, QStringLiteral("q1"));
    EXPECT_TRUE(runSync(backend->pendingInteractions(QStringLiteral("other"))).isEmpty());

    // Returns the failure sentence, or an empty string when the answer was accepted.
    const auto choose = [&](const QString &id, const QString &answer) {
        return failureOf(backend->respond(QStringLiteral("s1"), id,
                                          BackendInteractionResolution::question({{id, {answer}}})));
    };
    // A choice that was not offered leaves the request open, so "b" is accepted right after "z" is
    // refused. The same answer a second time finds the request gone.
    EXPECT_EQ(choose(QStringLiteral("q1"), QStringLiteral("z")), QStringLiteral("This request did not offer that choice."));
    EXPECT_EQ(choose(QStringLiteral("q1"), QStringLiteral("b")), QString());
    EXPECT_EQ(choose(QStringLiteral("q1"), QStringLiteral("b")), QStringLiteral("omp no longer has this request."));
    // The answer line gets no reply: wait for the fake to have read it.
    EXPECT_TRUE(waitUntil([&] { return requests().last().value(QStringLiteral("value")) == QStringLiteral("b"); }));

    // omp withdraws the other one.
    trigger();
    // q2 is logged once when it is asked and once more when it is withdrawn, so the second line is
    // the sign that the withdrawal has been handled.
    ASSERT_TRUE(waitUntil([&] { return log.lines->contains(QStringLiteral("interaction q2")) && log.lines->count(QStringLiteral("interaction q2")) == 2; }));
    EXPECT_EQ(choose(QStringLiteral("q2"), QStringLiteral("Ada")), QStringLiteral("omp no longer has this request."));

    trigger();
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    EXPECT_TRUE(runSync(backend->pendingInteractions(QStringLiteral("s1"))).isEmpty());
}

// Requests that arrive together (within one millisecond) are listed as omp asked them.
TEST_F(OmpBackendTest, RequestsAskedTogetherAreListedInTheOrderAsked)
{
    // Eight requests go out in one prompt step so that they can share an arrival time. Ordering by
    // time alone would then leave their order open.
    QJsonArray asked;
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        ids.append(QStringLiteral("r%1").arg(i));
        // `qPrintable` points into a temporary that lasts until the end of this statement; that is
        // long enough because the id is copied into the object.
        asked.append(uiRequestLine(qPrintable(ids.last()), "input", {{QStringLiteral("placeholder"), ids.last()}}));
    }
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep(asked)}}, {"get_available_models", triggers({{agentEnd()}})}})}});
    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    QList<BackendInteraction> open;
    ASSERT_TRUE(waitUntil([&] {
        open = runSync(backend->pendingInteractions(QStringLiteral("s1")));
        return open.size() == ids.size();
    }));
    QStringList listed;
    for (const BackendInteraction &interaction : open)
        listed.append(interaction.id);
    EXPECT_EQ(listed, ids);

    trigger();
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
}

// A state frame in the middle of a turn has two readers: the back end, which learns omp's new
// session and model, and the turn, which logs the new configuration.
TEST_F(OmpBackendTest, StateEventsUpdateTheBackEndAndStillReachTheTurn)
{
    const QString file = QDir(sessionsFolder()).filePath(QStringLiteral("7_s7.jsonl"));
    const QJsonObject update{{QStringLiteral("type"), QStringLiteral("config_update")},
                             {QStringLiteral("sessionId"), QStringLiteral("s7")},
                             {QStringLiteral("sessionFile"), file},
                             {QStringLiteral("model"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("openai")},
                                                                   {QStringLiteral("id"), QStringLiteral("gpt-z")}}}};
    // The agent end with `isTerminal` false must not finish the turn; if it did, the text "more"
    // that follows would be missing from the result.
    start({{QStringLiteral("commands"),
            steps({{"prompt", {promptStep({update, QJsonObject{{QStringLiteral("type"), QStringLiteral("agent_end")},
                                                               {QStringLiteral("isTerminal"), false}},
                                           textDelta(QStringLiteral("more")), agentEnd()})}}})}});
    auto turn = sendText(QStringLiteral("s1"), QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return turn->done; }));
    ASSERT_FALSE(turn->error) << sentenceOf(turn->error).toStdString();
    EXPECT_EQ(turn->value->text, QStringLiteral("more"));
    // The trailing space is expected: the update has no reasoning level, so nothing follows the
    // model.
    EXPECT_TRUE(log.lines->contains(QStringLiteral("sessionConfiguration openai/gpt-z ")))
        << log.lines->join(QLatin1Char('|')).toStdString();
    QStringList ids;
    for (const BackendSession &session : runSync(backend->listSessions()))
        ids.append(session.id);
    // s7 was never created through the back end; the update's id and file are enough to list it.
    EXPECT_TRUE(ids.contains(QStringLiteral("s7")));
    // omp is on s7 now: a send to s1 switches back first.
    const qsizetype from = requestCount();
    (void)sendText(QStringLiteral("s1"), QStringLiteral("b"));
    // The outcome of this send is not needed, just the moment its prompt goes out, since the
    // commands checked below come before it.
    ASSERT_TRUE(waitUntil([&] { return prompts() == 2; }));
    EXPECT_EQ(commandsSince(from).mid(0, 2), (QStringList{QStringLiteral("switch_session"), QStringLiteral("get_state")}));
}

} // namespace
