/*
 * Runs the Hermes TUI backend against a scripted gateway and checks both ends of the exchange: the
 * requests that reached the gateway, and the result, error or updates the sender got. A scenario
 * opens with gatewayReady and then maps method names to the actions played when they are called;
 * calls() gives successive calls different actions. Turns that end by themselves are run with
 * runSync, while turns that must be inspected halfway are observed and waited for. The sender
 * names the session s1, but session.resume answers with the handle h1, so later requests and the
 * scripted turn events carry h1. Where a test claims that nothing further was sent, it often pumps
 * events first, so that a late request has a chance to show.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "LogCapture.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

QJsonObject text(const char *value)
{
    return {{QStringLiteral("text"), QString::fromUtf8(value)}};
}

// Addressed to h1, the handle from the resume reply, not to the s1 that the sender uses.
QJsonObject delta(const char *value)
{
    return hermesAction("message.delta", text(value), "h1");
}

// The payload is empty, so a turn ended by this one has only its deltas to build the result text
// from.
const QJsonObject complete = hermesAction("message.complete", QJsonObject{}, "h1");
// The handle differs from the s1 passed to send, so a request that used the wrong one of the two
// would fail the parameter checks.
const QJsonObject resumed = replyWith(QJsonObject{{QStringLiteral("session_id"), QStringLiteral("h1")}});
// Not a Hermes method: a scenario lists it to hold back events, such as a completion, until the
// test has checked the state before them.
const QString poke = QStringLiteral("fake.poke");

// The gateway sends what the scenario lists for "fake.poke" when the test asks.
void pokeGateway(FakeGateway &gateway)
{
    (void)runSync(gateway.connection->call(poke));
}

} // namespace

// Follows one send through its whole sequence: resume, model, reasoning, attachments in their
// given order, then the prompt. The prompt has to come last because its text includes the
// reference that the file.attach reply returns.
TEST(HermesTUIBackendTurnsTest, sendsModelReasoningAttachmentsAndPromptInOrder)
{
    // config.set is listed once but called twice, for model and reasoning; the one list of actions
    // answers both calls.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("config.set"), actions({replyWith(QJsonObject{})})},
         {QStringLiteral("image.attach"), actions({replyWith(QJsonObject{})})},
         {QStringLiteral("file.attach"), actions({replyWith(QJsonObject{{QStringLiteral("ref_text"), QStringLiteral("[file: a.pdf]")}})})},
         {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), delta("Hello"), delta(" there"), complete})}}));

    BackendInput input = textInput("Look");
    // The prompt.submit parameters are compared whole further down, so instructions that leaked
    // into the request would fail that check.
    input.instructions = QStringLiteral("never sent");
    // A selection is provider, separator, model. The slash belongs to the model name and has to
    // survive, so "vendor/gpt-5" is sent unsplit, with "openai" moved into an option behind it.
    input.configuration.model = BackendOverrideChange::set(QStringLiteral("openai") + modelSeparator + QStringLiteral("vendor/gpt-5"));
    input.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    // The two entries take different routes. The mixed-case "Image/PNG" must still count as an
    // image, and being staged it goes by path through image.attach. The PDF has only bytes, so it
    // goes through file.attach as a data URL.
    input.attachments = {
        BackendAttachment{QStringLiteral("1"), QStringLiteral("Image/PNG"), QStringLiteral("p.png"),
                          BackendAttachment::Delivery::staged(QStringLiteral("/tmp/p.png"))},
        BackendAttachment{QStringLiteral("2"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"),
                          BackendAttachment::Delivery::inline_(QByteArray("%PDF"))},
    };
    UpdateLog updates;
    const BackendResult result = runSync(harness.backend->send(QStringLiteral("s1"), input, updates.sink()));

    EXPECT_EQ(result.text, "Hello there");
    // Each setting is reported by its own update, with the other setting shown as unknown, and
    // both come before the first delta. The \x1F is the separator between provider and model.
    EXPECT_EQ(*updates.lines, (QStringList{
                                  "configuration: overridden(openai\x1Fvendor/gpt-5) unknown(-)",
                                  "configuration: unknown(-) overridden(high)",
                                  "delta: Hello",
                                  "delta:  there",
                              }));
    EXPECT_EQ(harness.methods(), (QStringList{"session.resume", "config.set", "config.set", "image.attach", "file.attach",
                                              "prompt.submit"}));
    EXPECT_EQ(harness.params("session.resume"), (QList<QJsonObject>{QJsonObject{{"session_id", "s1"}}}));
    // The model travels as one string with its options separated by spaces, and the request also
    // carries confirm_expensive_model. Reasoning is sent as the bare value.
    EXPECT_EQ(harness.params("config.set"),
              (QList<QJsonObject>{
                  QJsonObject{{"session_id", "h1"}, {"key", "model"}, {"value", "vendor/gpt-5 --provider openai --session"},
                              {"confirm_expensive_model", true}},
                  QJsonObject{{"session_id", "h1"}, {"key", "reasoning"}, {"value", "high"}},
              }));
    EXPECT_EQ(harness.params("image.attach"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"path", "/tmp/p.png"}}}));
    // The four bytes "%PDF" become "JVBERg==" in base64, prefixed with the attachment's own media
    // type.
    EXPECT_EQ(harness.params("file.attach"),
              (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"name", "a.pdf"},
                                              {"data_url", "data:application/pdf;base64,JVBERg=="}}}));
    // The ref_text from the file.attach reply follows the user's text after a blank line. The
    // image adds nothing here, as its reply held no ref_text.
    EXPECT_EQ(harness.params("prompt.submit"),
              (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"text", "Look\n\n[file: a.pdf]"}}}));

    // The handle is kept: a second send resumes nothing.
    (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("again"), UpdateLog().sink()));
    // The count covers both sends, so 1 means that the second one reused h1.
    EXPECT_EQ(harness.methods().count(QStringLiteral("session.resume")), 1);
}

// Covers the two remaining routes: an image with only bytes, and an SVG, which goes through
// file.attach even though its media type begins with "image/".
TEST(HermesTUIBackendTurnsTest, stagesInlineImagesAndSVGsByTheirKind)
{
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("image.attach_bytes"), actions({replyWith(QJsonObject{})})},
         {QStringLiteral("file.attach"), actions({replyWith(QJsonObject{{QStringLiteral("ref_text"), QStringLiteral("[svg]")}})})},
         {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), complete})}}));

    // With no text, the prompt consists of the attachment reference alone, which shows whether a
    // stray blank line is put before it.
    BackendInput input = textInput("");
    // The SVG is delivered both as a path and as bytes. The path is what gets sent: the expected
    // file.attach request has "path" and no "data_url".
    input.attachments = {
        BackendAttachment{QStringLiteral("1"), QStringLiteral("image/png"), QStringLiteral("p.png"),
                          BackendAttachment::Delivery::inline_(QByteArray("\x89PNG"))},
        BackendAttachment{QStringLiteral("2"), QStringLiteral("image/svg+xml"), QStringLiteral("d.svg"),
                          BackendAttachment::Delivery::stagedInline(QStringLiteral("/tmp/d.svg"), QByteArray("<svg/>"))},
    };
    (void)runSync(harness.backend->send(QStringLiteral("s1"), input, UpdateLog().sink()));

    // The bytes 89 50 4E 47 encode to "iVBORw==". Unlike file.attach, this method takes plain
    // base64 without a data URL prefix, and calls the name "filename".
    EXPECT_EQ(harness.params("image.attach_bytes"),
              (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"content_base64", "iVBORw=="}, {"filename", "p.png"}}}));
    EXPECT_EQ(harness.params("file.attach"),
              (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"name", "d.svg"}, {"path", "/tmp/d.svg"}}}));
    // The empty text is dropped, not joined.
    EXPECT_EQ(harness.params("prompt.submit"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"text", "[svg]"}}}));
}

// A malformed selection has to fail the send before any configuration or prompt leaves, since the
// model value is built by joining provider and model into one string of options.
TEST(HermesTUIBackendTurnsTest, refusesAModelSelectionItCannotSendSafely)
{
    const QString p = QStringLiteral("openai");
    // In order: no separator, empty provider, empty model, a space inside the model, a tab inside
    // the provider, and a trailing newline on the model. The last two show that other whitespace
    // is refused as well, in either half and at the end.
    const QList<QString> selections{
        QStringLiteral("gpt-5"),
        modelSeparator + QStringLiteral("gpt-5"),
        p + modelSeparator,
        // Hermes splits the value at spaces: these would add options of their own.
        p + modelSeparator + QStringLiteral("gpt-5 --provider evil"),
        QStringLiteral("open\tai") + modelSeparator + QStringLiteral("gpt-5"),
        p + modelSeparator + QStringLiteral("gpt-5\n"),
    };
    // One harness serves all the selections, so the session must stay usable after each refused
    // send; the list of methods at the end covers the whole loop.
    BackendHarness harness(scenario(actions({gatewayReady}), {{QStringLiteral("session.resume"), actions({resumed})}}));
    for (const QString &selection : selections) {
        BackendInput input = textInput("hi");
        input.configuration.model = BackendOverrideChange::set(selection);
        // A valid reasoning effort goes along to show that the send stops as a whole: the bad
        // model must not leave the reasoning half applied.
        input.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
        auto sent = observe(harness.backend->send(QStringLiteral("s1"), input, UpdateLog().sink()));
        ASSERT_TRUE(waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sentenceOf(sent->error), "Hermes received an invalid model selection.") << selection.toStdString();
    }
    // One resume for six sends: the handle outlives the failures, and neither config.set nor
    // prompt.submit was reached.
    EXPECT_EQ(harness.methods(), QStringList{"session.resume"});
}

// A config.set reply can succeed as a call and still not have applied the model. With
// confirm_required set, the send must end in an error and submit no prompt.
TEST(HermesTUIBackendTurnsTest, reportsAModelHermesWantsConfirmed)
{
    // The gateway's own message becomes the error sentence. A message of blanks only counts as
    // missing, so the second row falls back to a fixed sentence.
    const struct
    {
        QJsonObject reply;
        const char *sentence;
    } cases[] = {
        {QJsonObject{{"confirm_required", true}, {"confirm_message", "This model costs more."}}, "This model costs more."},
        {QJsonObject{{"confirm_required", true}, {"confirm_message", "  "}}, "Hermes did not confirm the selected model."},
    };
    for (const auto &entry : cases) {
        BackendHarness harness(scenario(actions({gatewayReady}), {{QStringLiteral("session.resume"), actions({resumed})},
                                                                  {QStringLiteral("config.set"), actions({replyWith(entry.reply)})}}));
        BackendInput input = textInput("hi");
        input.configuration.model = BackendOverrideChange::set(QStringLiteral("p") + modelSeparator + QStringLiteral("m"));
        UpdateLog updates;
        auto sent = observe(harness.backend->send(QStringLiteral("s1"), input, updates.sink()));
        ASSERT_TRUE(waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sentenceOf(sent->error), entry.sentence);
        // No configuration update may appear, because the override was not accepted; reporting it
        // would show a model that is not in use.
        EXPECT_TRUE(updates.lines->isEmpty());
        EXPECT_EQ(harness.methods(), (QStringList{"session.resume", "config.set"}));
    }
}

// Each row leaves the first turn of a session open until the gateway is poked.
TEST(HermesTUIBackendTurnsTest, aSecondSendWaitsUntilHermesEndsTheFirstTurn)
{
    // A tool result with status "dispatched" marks work that goes on after the reply, which
    // changes what the next completion means for the turn.
    const QJsonObject dispatched = hermesAction(
        "tool.complete",
        QJsonObject{{"name", "delegate_task"}, {"tool_id", "t1"}, {"result", QJsonObject{{"status", "dispatched"}}}}, "h1");
    const struct
    {
        const char *name;
        QJsonArray firstTurn;
    } cases[] = {
        {"no completion yet", actions({replyWith(QJsonObject{}), delta("one")})},
        // The acknowledging completion does not end a turn that handed work to the background.
        {"background work", actions({replyWith(QJsonObject{}), delta("one"), dispatched, complete})},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // The poke sends the completion ahead of its own reply. In the background row this is the
        // second completion of the first turn, and the one that ends it.
        BackendHarness harness(scenario(
            actions({gatewayReady}),
            {{QStringLiteral("session.resume"), actions({resumed})},
             {QStringLiteral("prompt.submit"), calls({entry.firstTurn, actions({replyWith(QJsonObject{}), delta("two"), complete})})},
             {poke, actions({complete, replyWith(QJsonObject{})})}}));

        auto first = observe(harness.backend->send(QStringLiteral("s1"), textInput("1"), UpdateLog().sink()));
        // The first prompt must have reached the gateway before the second send starts; otherwise
        // the order of the two, and so which script each one gets, would be open.
        ASSERT_TRUE(harness.waitForMethod(QStringLiteral("prompt.submit")));
        auto second = observe(harness.backend->send(QStringLiteral("s1"), textInput("2"), UpdateLog().sink()));
        // Gives a second prompt that wrongly slipped through time to reach the gateway before the
        // count is checked.
        pumpEvents();
        EXPECT_FALSE(first->done);
        EXPECT_FALSE(second->done);
        EXPECT_EQ(harness.methods().count(QStringLiteral("prompt.submit")), 1);

        pokeGateway(harness);
        // One poke is enough for both: it ends the first turn, which releases the second, and that
        // one brings its own completion in its script.
        ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
        ASSERT_FALSE(first->error) << sentenceOf(first->error).toStdString();
        ASSERT_FALSE(second->error) << sentenceOf(second->error).toStdString();
        // The text is "two" alone, so nothing of the first turn's "one" ran over into the second
        // result.
        EXPECT_EQ(second->value->text, "two");
    }
}

TEST(HermesTUIBackendTurnsTest, aSendCancelledBeforeHermesTookThePromptFreesTheSessionAtOnce)
{
    // file.attach has an empty list of actions and so gets no reply, which keeps the send waiting
    // at a point before its prompt.
    BackendHarness harness(scenario(
        actions({gatewayReady}), {{QStringLiteral("session.resume"), actions({resumed})},
                                  {QStringLiteral("file.attach"), actions({})},
                                  {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), delta("next"), complete})}}));
    BackendInput input = textInput("with a file");
    input.attachments = {BackendAttachment{QStringLiteral("1"), QStringLiteral("text/plain"), QStringLiteral("a.txt"),
                                           BackendAttachment::Delivery::inline_(QByteArray("a"))}};
    const CancellationToken token = CancellationToken::create();
    auto cancelled = observe(harness.backend->send(QStringLiteral("s1"), input, UpdateLog().sink(), token));
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("file.attach")));

    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    EXPECT_TRUE(isCancellationFailure(cancelled->error)) << sentenceOf(cancelled->error).toStdString();

    // This send has no attachment, so it does not meet the unanswered file.attach again. That it
    // finishes at all shows the cancelled send no longer holds the session.
    const BackendResult next = runSync(harness.backend->send(QStringLiteral("s1"), textInput("next"), UpdateLog().sink()));
    EXPECT_EQ(next.text, "next");
    // Hermes had not been given a prompt, so there was no turn to interrupt.
    EXPECT_FALSE(harness.methods().contains(QStringLiteral("session.interrupt")));
}

// Once the prompt is taken, cancelling has two separate effects: the caller gets its cancellation
// without waiting for Hermes, while the session stays reserved until the turn's completion
// arrives.
TEST(HermesTUIBackendTurnsTest, aSendCancelledAfterHermesTookThePromptInterruptsAndHoldsTheSession)
{
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("prompt.submit"), calls({actions({replyWith(QJsonObject{}), delta("part")}),
                                                  actions({replyWith(QJsonObject{}), delta("after"), complete})})},
         // A refused interrupt changes nothing: Hermes still ends the turn in its own time.
         {QStringLiteral("session.interrupt"), actions({errorWith(5, "busy")})},
         {poke, actions({complete, replyWith(QJsonObject{})})}}));
    LogCapture log;
    const CancellationToken token = CancellationToken::create();
    UpdateLog updates;
    auto cancelled = observe(harness.backend->send(QStringLiteral("s1"), textInput("long"), updates.sink(), token));
    // The delta proves that the turn is running. Cancelling earlier could fall into the case
    // before the prompt, where no interrupt is sent.
    ASSERT_TRUE(waitUntil([&] { return updates.lines->contains(QStringLiteral("delta: part")); }));

    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    // The caller's send ends although the interrupt is refused and the completion has not been
    // sent yet.
    EXPECT_TRUE(isCancellationFailure(cancelled->error)) << sentenceOf(cancelled->error).toStdString();
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("session.interrupt")));
    EXPECT_EQ(harness.params("session.interrupt"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}}}));
    ASSERT_TRUE(waitUntil([&] { return !log.lines().isEmpty(); }));
    EXPECT_EQ(log.lines(), QStringList{"com.quellbrook.nemba.hermes-tui: Hermes turn interrupt failed; the chat remains "
                                       "reserved until settlement"});

    // The interrupted turn holds the session until Hermes reports its end.
    auto next = observe(harness.backend->send(QStringLiteral("s1"), textInput("next"), UpdateLog().sink()));
    pumpEvents();
    EXPECT_FALSE(next->done);
    EXPECT_EQ(harness.methods().count(QStringLiteral("prompt.submit")), 1);
    // Only now does the completion of the cancelled turn go out, and the waiting send can submit
    // its prompt.
    pokeGateway(harness);
    ASSERT_TRUE(waitUntil([&] { return next->done; }));
    ASSERT_FALSE(next->error) << sentenceOf(next->error).toStdString();
    EXPECT_EQ(next->value->text, "after");
    // Still 1 at the end: the refused interrupt was not repeated, and the next turn caused none.
    EXPECT_EQ(harness.methods().count(QStringLiteral("session.interrupt")), 1);
}

// Requests are tracked by their id for the length of a turn. An expiry is reported only if it
// matches a request that is still open.
TEST(HermesTUIBackendTurnsTest, keepsApprovalsAndClarificationsPendingUntilTheTurnEnds)
{
    const QJsonObject approval = hermesAction(
        "approval.request", QJsonObject{{"request_id", "a1"}, {"choices", QJsonArray{"once", "deny"}}}, "h1");
    const QJsonObject clarify = hermesAction("clarify.request", QJsonObject{{"request_id", "c1"}, {"question", "Which?"}}, "h1");
    const auto expire = [](const char *id) { return hermesAction("clarify.expire", QJsonObject{{"request_id", id}}, "h1"); };
    // c1 expires twice and zz was never asked, so just the first expiry yields an update. a1 is
    // left open when the first turn completes; the second turn then expires it, which must pass
    // unnoticed.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("prompt.submit"),
          calls({actions({replyWith(QJsonObject{}), approval, clarify, expire("c1"), expire("c1"), expire("zz"), complete}),
                 actions({replyWith(QJsonObject{}), expire("a1"), complete})})}}));

    UpdateLog first;
    (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("1"), first.sink()));
    EXPECT_EQ(*first.lines, (QStringList{"interaction: a1 pending", "interaction: c1 pending", "interaction: c1 expired"}));

    // The turn's end dropped the approval it left open.
    UpdateLog second;
    (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("2"), second.sink()));
    EXPECT_TRUE(second.lines->isEmpty()) << second.lines->join(u'|').toStdString();
}

// A finished cronjob tool call with action "create" links the job id in its result to the chat
// that ran the turn, under the sender's id s1 rather than the handle h1.
TEST(HermesTUIBackendTurnsTest, recordsTheOriginOfACronJobATurnCreates)
{
    const auto cronjob = [](const char *jobID) {
        return hermesAction("tool.complete",
                            QJsonObject{{"name", "cronjob"}, {"tool_id", "t"}, {"args", QJsonObject{{"action", "create"}}},
                                        {"result", QJsonObject{{"job_id", jobID}}}},
                            "h1");
    };
    // The second call reports a job id of one blank. It must not become an entry, so the map holds
    // job-7 alone.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), cronjob("job-7"), cronjob(" "), complete})}}));
    (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("every day"), UpdateLog().sink()));
    EXPECT_EQ(harness.origins.originMap(harness.backend->id()), (QMap<QString, QString>{{"job-7", "s1"}}));

    // A record the store cannot read is left alone; the turn goes on.
    harness.defaults->set(CronJobOriginStore::keyPrefix + harness.backend->id().rawValue, QByteArray("not json"));
    // The same script runs again, now against the unreadable record. One line is expected, for
    // job-7; the blank id is passed over before the store is tried, so it logs nothing.
    LogCapture log;
    const BackendResult result = runSync(harness.backend->send(QStringLiteral("s1"), textInput("again"), UpdateLog().sink()));
    EXPECT_EQ(result.reportedFailure, std::nullopt);
    EXPECT_EQ(log.lines(), QStringList{"com.quellbrook.nemba.hermes-tui: cron origin not recorded for job job-7: "
                                      "Nemba could not read or save which chats this bot's routines came from."});
}

// Of the four events, two count: sessions.changed and cron.changed without a session.
// other.changed is not a known kind, and the sessions.changed for h9 belongs to a session.
TEST(HermesTUIBackendTurnsTest, announcesSessionlessChangesOnly)
{
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.list"),
          actions({hermesAction("sessions.changed"), hermesAction("cron.changed"), hermesAction("other.changed"),
                   hermesAction("sessions.changed", QJsonObject{}, "h9"), replyWith(QJsonObject{})})}}));
    (void)runSync(harness.backend->listSessions());
    // The channel is taken after the events went out, so the changes must be kept until someone
    // reads them.
    const Channel<BackendChange> changes = harness.backend->changes();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runSync(changes.next()), BackendChange{harness.backend->id()});
    // Destroying the backend closes the channel. The read after the two changes must then return
    // nullopt, which shows there was no third change and that a reader is not left waiting.
    harness.backend.reset();
    EXPECT_EQ(runSync(changes.next()), std::nullopt);
}

// Hermes stopped the turn by itself: it ends as stopped, with what it streamed
// kept, not as a finished reply, and no stop of Nemba's is sent after it.
TEST(HermesTUIBackendTurnsTest, aTurnHermesInterruptedByItselfEndsAsStopped)
{
    // The completion repeats the streamed "Half". The updates must still show it once, as the
    // delta.
    const QJsonObject interrupted = hermesAction("message.complete", QJsonObject{{"text", "Half"}, {"status", "interrupted"}}, "h1");
    BackendHarness harness(scenario(actions({gatewayReady}),
                                    {{QStringLiteral("session.resume"), actions({resumed})},
                                     {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), delta("Half"), interrupted})}}));
    UpdateLog updates;
    auto sent = observe(harness.backend->send(QStringLiteral("s1"), textInput("go"), updates.sink()));
    ASSERT_TRUE(waitUntil([&] { return sent->done; }));
    EXPECT_TRUE(isCancellationFailure(sent->error)) << sentenceOf(sent->error).toStdString();
    EXPECT_EQ(*updates.lines, QStringList{"delta: Half"});
    // A stop request sent in answer to the interrupted completion could still be on its way;
    // pumping lets it arrive before the count.
    pumpEvents();
    EXPECT_EQ(harness.methods().count(QStringLiteral("session.interrupt")), 0);
}

// The session's failures outside a turn (after a rename, and while the turn
// stages its file before its prompt) are shown by the turn, which goes on to
// its answer instead of ending with them.
TEST(HermesTUIBackendTurnsTest, aSessionsErrorOutsideATurnIsShownAndEndsNoTurn)
{
    const auto failure = [](const char *message) { return hermesAction("error", QJsonObject{{"message", message}}, "h1"); };
    // Both failures are sent ahead of the reply to the call in progress, so they arrive while no
    // prompt is running: one during the rename, one during the attach.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({resumed})},
         {QStringLiteral("session.title"), actions({failure("Compression failed."), replyWith(QJsonObject{})})},
         {QStringLiteral("file.attach"),
          actions({failure("Model switch failed."), replyWith(QJsonObject{{"ref_text", "[file: a.pdf]"}})})},
         {QStringLiteral("prompt.submit"), actions({replyWith(QJsonObject{}), delta("Answer"), complete})}}));
    runSync(harness.backend->renameSession(QStringLiteral("s1"), QStringLiteral("Named")));

    BackendInput input = textInput("go");
    // The notice ids are built from the turn's id, so a fixed "T" makes them predictable.
    input.turnID = QStringLiteral("T");
    input.attachments.append(BackendAttachment{QStringLiteral("f1"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"),
                                               BackendAttachment::Delivery::inline_(QByteArray("%PDF-1.4\n%%EOF\n"))});
    UpdateLog updates;
    const BackendResult result = runSync(harness.backend->send(QStringLiteral("s1"), input, updates.sink()));
    EXPECT_EQ(result.text, "Answer");
    EXPECT_EQ(result.reportedFailure, std::nullopt);
    // The rename's failure came before this turn existed but is held and shown under its id. The
    // counter runs on within the turn, giving error:1 and error:2, so the two notices do not
    // replace each other.
    EXPECT_EQ(*updates.lines, (QStringList{"tool: T:notice:error:1 error failed [Compression failed.]",
                                           "tool: T:notice:error:2 error failed [Model switch failed.]", "delta: Answer"}));
}

// An approval on screen is acknowledged where the gateway takes that, so its
// clock starts; a gateway that does not know the method is not asked again.
TEST(HermesTUIBackendTurnsTest, acknowledgesApprovalsOnScreenWhereTheGatewayTakesIt)
{
    struct Case
    {
        const char *name;
        QJsonObject answer;
        // The number of approval.received calls expected over both turns, each of which raises one
        // approval: 2 if the gateway accepts them, 1 if the first answer is that the method is
        // unknown.
        qsizetype acknowledgements;
    };
    const QList<Case> cases{
        {"today's gateway", replyWith(QJsonObject{{"acknowledged", true}}), 2},
        {"an older gateway", errorWith(-32601, "unknown method: approval.received"), 1},
    };
    const auto approval = [](const char *id) {
        return hermesAction("approval.request", QJsonObject{{"request_id", id}, {"choices", QJsonArray{"once", "deny"}}}, "h1");
    };
    for (const Case &c : cases) {
        BackendHarness harness(scenario(
            actions({gatewayReady}),
            {{QStringLiteral("session.resume"), actions({resumed})},
             {QStringLiteral("approval.received"), actions({c.answer})},
             {QStringLiteral("prompt.submit"), calls({actions({replyWith(QJsonObject{}), approval("a1"), complete}),
                                                      actions({replyWith(QJsonObject{}), approval("a2"), complete})})}}));
        (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("1"), UpdateLog().sink()));
        (void)runSync(harness.backend->send(QStringLiteral("s1"), textInput("2"), UpdateLog().sink()));
        // Waits for the expected number of calls, then pumps, so that one call too many, as from
        // asking the older gateway again, would show in the exact size check.
        ASSERT_TRUE(harness.waitForMethod(QStringLiteral("approval.received"), c.acknowledgements)) << c.name;
        pumpEvents();
        const QList<QJsonObject> sent = harness.params(QStringLiteral("approval.received"));
        ASSERT_EQ(sent.size(), c.acknowledgements) << c.name;
        // Checked for both gateways: the first call names the first approval, a1, under the
        // session's handle.
        EXPECT_EQ(sent.first(), (QJsonObject{{"session_id", "h1"}, {"request_id", "a1"}})) << c.name;
    }
}
