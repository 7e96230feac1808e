/*
 * Runs the Hermes backend's session calls against a scripted gateway and checks both what the
 * caller gets back and which requests went out, in order. Most tests map method names to scripted
 * replies, drive the backend with runSync where a call should succeed or observe where it may fail
 * or overlap another, then read the harness's record of methods and params. Two ids run through
 * the data: the stored session id, which callers hold, and the live handle that session.create or
 * session.resume returns and that calls on an open session need. Title and routine id parsing is
 * checked directly, without a gateway.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// d9 is the stored id, which becomes the session's id and goes to session.delete; h9 is the live
// handle that config.set, session.title and session.close take. They differ so that a call sent
// with the wrong one fails a test.
const QJsonObject created = replyWith(QJsonObject{{"stored_session_id", "d9"}, {"session_id", "h9"}});
const QJsonObject ok = replyWith(QJsonObject{});

// model.options naming one model, m2 of provider p2, that takes a low reasoning effort.
QJsonObject hermesLowEffortModelOptions()
{
    // The capabilities are keyed by model id, so m2 has to read the same as the current model, in
    // the models list and as the key.
    return {{"model", "m2"},
            {"provider", "p2"},
            {"providers", QJsonArray{QJsonObject{
                              {"slug", "p2"},
                              {"models", QJsonArray{"m2"}},
                              {"capabilities", QJsonObject{{"m2", QJsonObject{{"reasoning_efforts", QJsonArray{"low"}}}}}}}}}};
}

} // namespace

TEST(HermesTUIBackendSessionsTest, listsSessionsWithTheirOriginAndRoutine)
{
    // The first row is complete. The second has a blank title and a text start time, the third an
    // empty id, and the fourth neither title nor time. Only the row without an id is dropped, so
    // four rows give three sessions.
    const QJsonArray rows{
        QJsonObject{{"id", "a"}, {"title", "Plans"}, {"started_at", 1700000000}, {"message_count", 4}},
        QJsonObject{{"id", "cron_ab12_20250101_083000"}, {"source", "cron"}, {"title", "  "}, {"started_at", "2025"}},
        QJsonObject{{"id", ""}, {"title", "no id"}},
        QJsonObject{{"id", "cron_my_job_20250101_083000"}, {"source", "cron"}},
    };
    BackendHarness harness(scenario(actions({gatewayReady}),
                                    {{QStringLiteral("session.list"), actions({replyWith(QJsonObject{{"sessions", rows}})})}}));

    const QList<BackendSession> sessions = runSync(harness.backend->listSessions());
    // An assert, since the lines below index into the list and would read past its end if rows
    // were missing.
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions[0].title, "Plans");
    // The gateway's started_at counts seconds since the epoch and ends up as updatedAt in UTC.
    EXPECT_EQ(sessions[0].updatedAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(sessions[0].messageCount, 4);
    EXPECT_EQ(sessions[0].origin, BackendSessionOrigin::interactive);
    EXPECT_EQ(sessions[0].routineID, std::nullopt);
    // A title of spaces counts as none and gets the default. The start time "2025" is a string
    // rather than a number, so it is left unset instead of being read as seconds.
    EXPECT_EQ(sessions[1].title, "New chat");
    EXPECT_EQ(sessions[1].updatedAt, std::nullopt);
    EXPECT_EQ(sessions[1].origin, BackendSessionOrigin::routine);
    EXPECT_EQ(sessions[1].routineID, "ab12");
    // The job may itself contain underscores: taking the prefix and the last two pieces off
    // cron_my_job_20250101_083000 leaves my_job.
    EXPECT_EQ(sessions[2].routineID, "my_job");

    // The gateway gives the same three usable rows again and is told only a limit, so the
    // filtering by origin happens in the backend. Rows past the limit cannot be found that way;
    // this call asks for 1000 where the plain listing asks for 200.
    const QList<BackendSession> routineSessions = runSync(harness.backend->listSessionsOfOrigin(BackendSessionOrigin::routine));
    EXPECT_EQ(routineSessions.size(), 2);
    EXPECT_EQ(harness.params("session.list"), (QList<QJsonObject>{QJsonObject{{"limit", 200}}, QJsonObject{{"limit", 1000}}}));
}

TEST(HermesTUIBackendSessionsTest, routineIDsNeedAJobBeforeTheDateAndTime)
{
    EXPECT_EQ(HermesTUIBackend::routineID(QStringLiteral("cron_ab12_20250101_083000")), "ab12");
    // Job, date and time are all needed. Here one of the three is lacking, so the id is not read
    // as a routine with ab12 as its job.
    EXPECT_EQ(HermesTUIBackend::routineID(QStringLiteral("cron_ab12_083000")), std::nullopt);
    // Doubled underscores leave no trace in the result: the job is x, not _x_.
    EXPECT_EQ(HermesTUIBackend::routineID(QStringLiteral("cron__x__20250101_083000")), "x");
    // The date and time are well formed, but without the cron prefix the session belongs to no
    // routine.
    EXPECT_EQ(HermesTUIBackend::routineID(QStringLiteral("session_ab12_20250101_083000")), std::nullopt);
}

TEST(HermesTUIBackendSessionsTest, normalizesTitlesByUserPerceivedCharacters)
{
    const QString eighty(80, u'a');
    // Three emoji held together by two zero-width joiners: one character to a reader, but
    // 2+1+2+1+2 = 8 UTF-16 units in the QString.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Nothing but whitespace gives no title at all, which createSession then shows as "New chat".
    EXPECT_EQ(HermesTUIBackend::normalizedSessionTitle(QStringLiteral(" \n\t ")), std::nullopt);
    // Outer whitespace goes and each inner run, line breaks included, becomes one space.
    EXPECT_EQ(HermesTUIBackend::normalizedSessionTitle(QStringLiteral("  Weekly \n plan ")), "Weekly plan");
    // Eighty characters is the longest title kept whole. A longer one keeps 79 and gains an
    // ellipsis, so the result is again 80 long.
    EXPECT_EQ(HermesTUIBackend::normalizedSessionTitle(eighty), eighty);
    EXPECT_EQ(HermesTUIBackend::normalizedSessionTitle(QString(100, u'b')), QString(79, u'b') + QStringLiteral("\u2026"));
    QString families;
    // 81 families are one over the limit of 80 characters, although they take 648 UTF-16 units.
    // Counting units would cut far earlier and could split a family in the middle, so the expected
    // text is 79 whole families and the ellipsis.
    for (int i = 0; i < 81; ++i)
        families += family;
    QString cut;
    for (int i = 0; i < 79; ++i)
        cut += family;
    EXPECT_EQ(HermesTUIBackend::normalizedSessionTitle(families), cut + QStringLiteral("\u2026"));
}

TEST(HermesTUIBackendSessionsTest, createsASessionWithItsModelAndEffort)
{
    // No model.options or config.get is scripted: with both the model and the effort given,
    // creation has nothing to look up.
    BackendHarness harness(scenario(actions({gatewayReady}), {{QStringLiteral("session.create"), actions({created})},
                                                              {QStringLiteral("config.set"), actions({ok})},
                                                              {QStringLiteral("session.title"), actions({ok})}}));
    BackendSessionConfigurationChange change;
    // A model override is provider, separator, model. The split yields provider p and model
    // vendor/m, so the slash stays part of the model's name.
    change.model = BackendOverrideChange::set(QStringLiteral("p") + modelSeparator + QStringLiteral("vendor/m"));
    change.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    const BackendSession session = runSync(
        harness.backend->createSessionWithOptions(QString(100, u'x'), QStringLiteral("ignored"), change, QStringLiteral("key")));

    const QString title = QString(79, u'x') + QStringLiteral("\u2026");
    EXPECT_EQ(session.id, "d9");
    EXPECT_EQ(session.title, title);
    EXPECT_EQ(session.origin, BackendSessionOrigin::interactive);
    // The separator is written here as a hex escape. Such an escape takes in every hex digit that
    // follows, so this spelling works only because the v after it is not one.
    EXPECT_EQ(session.configuration.model, BackendConfiguredValue::overridden(QStringLiteral("p\x1Fvendor/m")));
    EXPECT_EQ(session.configuration.reasoningEffort, BackendConfiguredValue::overridden(QStringLiteral("high")));
    // session.create has to come first because its reply carries h9, which both later calls need.
    // The effort follows in a call of its own, as session.create is sent only title, model and
    // provider.
    EXPECT_EQ(harness.methods(), (QStringList{"session.create", "config.set", "session.title"}));
    EXPECT_EQ(harness.params("session.create"),
              (QList<QJsonObject>{QJsonObject{{"title", title}, {"model", "vendor/m"}, {"provider", "p"}}}));
    EXPECT_EQ(harness.params("config.set"),
              (QList<QJsonObject>{QJsonObject{{"session_id", "h9"}, {"key", "reasoning"}, {"value", "high"}}}));
    // The shortened title goes out twice, with the creation and again here, and is the same one
    // the caller gets back.
    EXPECT_EQ(harness.params("session.title"), (QList<QJsonObject>{QJsonObject{{"session_id", "h9"}, {"title", title}}}));

}

TEST(HermesTUIBackendSessionsTest, createsWithTheCurrentModelAndReadsTheInheritedEffort)
{
    const QJsonObject options = hermesLowEffortModelOptions();
    struct Case
    {
        const char *name;
        QJsonObject reading;
        BackendConfiguredValue effort;
    };
    // The reading decides how the effort is reported: a value with the profile scope is inherited,
    // a value alone is known, and no value means unknown. The display text is not used in its
    // place.
    const QList<Case> cases{
        {"older: with its scope", {{"scope", "profile"}, {"value", "medium"}}, BackendConfiguredValue::inherited(QStringLiteral("medium"))},
        // Today's gateway says what is in force, not where it comes from.
        {"today: value and display", {{"value", "medium"}, {"display", "Medium"}}, BackendConfiguredValue::known(QStringLiteral("medium"))},
        {"nothing readable", {{"display", "Medium"}}, BackendConfiguredValue::unknown()},
    };
    for (const Case &c : cases) {
        // Each case has its own gateway, so the recorded requests and the single config.get belong
        // to that case. The first three replies serve capabilities(), which runs before the
        // creation.
        BackendHarness harness(scenario(
            actions({gatewayReady}),
            {{QStringLiteral("setup.status"), actions({replyWith(QJsonObject{{"provider_configured", true}})})},
             {QStringLiteral("model.options"), actions({replyWith(options)})},
             {QStringLiteral("commands.catalog"), actions({ok})},
             {QStringLiteral("session.create"), actions({created})},
             {QStringLiteral("config.get"), actions({replyWith(c.reading)})}}));
        (void)runSync(harness.backend->capabilities());
        const BackendSession session = runSync(harness.backend->createSession(QStringLiteral(" "), std::nullopt));

        // The blank title normalizes to nothing. It is therefore left out of session.create and no
        // session.title follows, yet the caller still sees the default.
        EXPECT_EQ(session.title, "New chat") << c.name;
        // Nobody chose this model, so it is reported as known rather than overridden, but
        // session.create still names it explicitly.
        EXPECT_EQ(session.configuration.model, BackendConfiguredValue::known(QStringLiteral("p2\x1Fm2"))) << c.name;
        EXPECT_EQ(session.configuration.reasoningEffort, c.effort) << c.name;
        EXPECT_EQ(harness.params("session.create"), (QList<QJsonObject>{QJsonObject{{"model", "m2"}, {"provider", "p2"}}})) << c.name;
        EXPECT_EQ(harness.params("config.get"), (QList<QJsonObject>{QJsonObject{{"session_id", "h9"}, {"key", "reasoning"}}}))
            << c.name;
        EXPECT_FALSE(harness.methods().contains(QStringLiteral("session.title"))) << c.name;
    }
}

TEST(HermesTUIBackendSessionsTest, retriesATakenTitleOnceWithASuffix)
{
    // calls() gives one set of actions per call: the first title is refused with code 4022 and the
    // second is accepted. Only that refusal is known to lead to a retry here; the rollback test
    // below fails with 5000 and sends no second title.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("model.options"), actions({ok})},
         {QStringLiteral("session.create"), actions({created})},
         {QStringLiteral("session.title"), calls({actions({errorWith(4022, "taken")}), actions({ok})})}}));
    const BackendSession session = runSync(harness.backend->createSession(QStringLiteral("Weekly plan"), std::nullopt));

    // Only the shape of the suffix is fixed: a space, a middle dot, a space and four uppercase hex
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Weekly plan \u00B7 [0-9A-F]{4}$")).match(session.title).hasMatch())
        << session.title.toStdString();
    const QList<QJsonObject> titles = harness.params("session.title");
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0].value("title").toString(), "Weekly plan");
    // The session must carry the title the gateway accepted, not the one first asked for.
    EXPECT_EQ(titles[1].value("title").toString(), session.title);
}

TEST(HermesTUIBackendSessionsTest, rollsBackASessionWhoseSetupFailed)
{
    // Closing fails as well, which must not keep session.delete from being sent. The last two
    // replies serve the later send, whose turn ends on the handle h10.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("model.options"), actions({ok})},
         {QStringLiteral("session.create"), actions({created})},
         {QStringLiteral("session.title"), actions({errorWith(5000, "Titles are off.")})},
         {QStringLiteral("session.close"), actions({errorWith(1, "already closed")})},
         {QStringLiteral("session.delete"), actions({ok})},
         {QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h10"}})})},
         {QStringLiteral("prompt.submit"), actions({ok, hermesAction("message.complete", QJsonObject{}, "h10")})}}));
    auto creating = observe(harness.backend->createSession(QStringLiteral("Plan"), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return creating->done; }));

    // The caller learns why the setup failed, not that the cleanup met "already closed".
    EXPECT_EQ(sentenceOf(creating->error), "Titles are off.");
    EXPECT_EQ(harness.methods(),
              (QStringList{"model.options", "session.create", "session.title", "session.close", "session.delete"}));
    // Closing goes by the live handle h9, deleting by the stored id d9.
    EXPECT_EQ(harness.params("session.close"), (QList<QJsonObject>{QJsonObject{{"session_id", "h9"}}}));
    EXPECT_EQ(harness.params("session.delete"), (QList<QJsonObject>{QJsonObject{{"session_id", "d9"}}}));
    // The handle is forgotten with it.
    (void)runSync(harness.backend->send(QStringLiteral("d9"), textInput("hi"), UpdateLog().sink()));
    // A handle still remembered for d9 would have let the turn go straight to prompt.submit. The
    // resume shows that it had to ask for a new one.
    EXPECT_EQ(harness.params("session.resume"), (QList<QJsonObject>{QJsonObject{{"session_id", "d9"}}}));
}

TEST(HermesTUIBackendSessionsTest, refusesSettingsItCannotApplyBeforeSendingAnything)
{
    const auto change = [](std::optional<BackendOverrideChange> model, std::optional<BackendOverrideChange> effort) {
        BackendSessionConfigurationChange configuration;
        configuration.model = std::move(model);
        configuration.reasoningEffort = std::move(effort);
        return configuration;
    };
    // In turn: a model reset, a blank effort, and a model without the separator, which cannot be
    // split into provider and model.
    const struct
    {
        BackendSessionConfigurationChange change;
        const char *sentence;
    } cases[] = {
        {change(BackendOverrideChange::inherit(), std::nullopt), "This Hermes version does not reset a session model."},
        {change(std::nullopt, BackendOverrideChange::set(QStringLiteral(" "))), "A reasoning override cannot be blank."},
        {change(BackendOverrideChange::set(QStringLiteral("model-only")), std::nullopt), "Hermes received an invalid model selection."},
    };
    BackendHarness harness(scenario(actions({gatewayReady})));
    for (const auto &entry : cases) {
        auto creating = observe(
            harness.backend->createSessionWithOptions(QStringLiteral("t"), std::nullopt, entry.change, QStringLiteral("k")));
        ASSERT_TRUE(waitUntil([&] { return creating->done; }));
        EXPECT_EQ(sentenceOf(creating->error), entry.sentence);
    }
    // One harness serves all three cases, so this also proves that no session was created which
    // would then need rolling back.
    EXPECT_TRUE(harness.requests().isEmpty());
}

TEST(HermesTUIBackendSessionsTest, deletingASessionWaitsForItsRunningTurn)
{
    const QJsonObject complete = hermesAction("message.complete", QJsonObject{}, "h1");
    // prompt.submit streams a piece of text but no completion, so the turn stays open until
    // session.interrupt brings the message.complete.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h1"}})})},
         {QStringLiteral("prompt.submit"), actions({ok, hermesAction("message.delta", QJsonObject{{"text", "x"}}, "h1")})},
         {QStringLiteral("session.interrupt"), actions({ok, complete})},
         {QStringLiteral("session.close"), actions({ok})},
         {QStringLiteral("session.delete"), actions({ok})},
         {QStringLiteral("session.set_hidden"), actions({ok})}}));
    auto sent = observe(harness.backend->send(QStringLiteral("s1"), textInput("work"), UpdateLog().sink()));
    // The turn must be under way before the deletion starts, or there would be nothing to
    // interrupt.
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("prompt.submit")));

    // All three calls are made before any is waited for, so the second deletion and the new turn
    // arrive while the first deletion is pending.
    auto deleting = observe(harness.backend->deleteSession(QStringLiteral("s1")));
    auto again = observe(harness.backend->deleteSession(QStringLiteral("s1")));
    auto blocked = observe(harness.backend->send(QStringLiteral("s1"), textInput("more"), UpdateLog().sink()));
    ASSERT_TRUE(waitUntil([&] { return deleting->done && again->done && sent->done && blocked->done; }));
    // A turn asked for during the deletion is cancelled and leaves no request behind, rather than
    // resuming a session that is about to go.
    EXPECT_TRUE(isCancellationFailure(blocked->error)) << sentenceOf(blocked->error).toStdString();
    ASSERT_FALSE(deleting->error) << sentenceOf(deleting->error).toStdString();
    EXPECT_FALSE(again->error);
    EXPECT_EQ(sentenceOf(sent->error), "The bot stopped before finishing this reply.");
    // One interrupt, one close and one delete cover both deletions. The second still succeeds, so
    // a caller may repeat a deletion without getting an error.
    EXPECT_EQ(harness.methods(), (QStringList{"session.resume", "prompt.submit", "session.interrupt", "session.close",
                                              "session.delete"}));
    EXPECT_EQ(harness.params("session.close"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}}}));
    EXPECT_EQ(harness.params("session.delete"), (QList<QJsonObject>{QJsonObject{{"session_id", "s1"}}}));

    // Without a handle only the stored session goes; hiding always names it.
    runSync(harness.backend->deleteSession(QStringLiteral("s2")));
    runSync(harness.backend->setSessionHidden(QStringLiteral("s2"), false));
    // Skips the five requests checked above, leaving those for s2.
    EXPECT_EQ(harness.methods().mid(5), (QStringList{"session.delete", "session.set_hidden"}));
    EXPECT_EQ(harness.params("session.set_hidden"), (QList<QJsonObject>{QJsonObject{{"session_id", "s2"}, {"hidden", false}}}));
}

TEST(HermesTUIBackendSessionsTest, aGatewayThatTakesNoInheritCannotResetTheEffort)
{
    const QJsonObject options = hermesLowEffortModelOptions();
    // config.set answers differently on each send: it rejects the value, then fails for another
    // reason, then accepts.
    BackendHarness harness(scenario(
        actions({gatewayReady}),
        {{QStringLiteral("setup.status"), actions({replyWith(QJsonObject{{"provider_configured", true}})})},
         {QStringLiteral("model.options"), actions({replyWith(options)})},
         {QStringLiteral("commands.catalog"), actions({ok})},
         {QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h1"}})})},
         {QStringLiteral("config.set"),
          calls({actions({errorWith(4002, "invalid value: inherit")}), actions({errorWith(5000, "config store down")}),
                 actions({replyWith(QJsonObject{{"value", "medium"}})})})},
         {QStringLiteral("prompt.submit"), actions({ok, hermesAction("message.complete", QJsonObject{{"text", "ok"}}, "h1")})}}));
    (void)runSync(harness.backend->capabilities());
    BackendInput input = textInput("hi");
    input.configuration.reasoningEffort = BackendOverrideChange::inherit();
    // Code 4002 becomes a sentence of the backend's own, while 5000 passes on the gateway's text,
    // so a passing fault is not reported as a lacking feature. The empty last entry stands for no
    // error.
    const QStringList sentences{"This Hermes version does not reset session reasoning.", "config store down", QString()};
    for (const QString &sentence : sentences) {
        auto sent = observe(harness.backend->send(QStringLiteral("s1"), input, UpdateLog().sink()));
        ASSERT_TRUE(waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sentenceOf(sent->error), sentence);
    }
    // The effort is applied before the prompt goes out. The two failed attempts therefore never
    // reach prompt.submit, and the message does not run with a setting the user did not ask for.
    EXPECT_EQ(harness.methods().count(QStringLiteral("prompt.submit")), 1);
}
