/*
 * Sends slash commands through a Hermes backend with a scripted gateway and checks both the calls
 * it makes and the text or error it returns. A scenario maps each gateway method to the actions
 * played when it is called. Capabilities are read first, because the catalog reply decides which
 * commands are offered. A send then resumes the session and tries slash.exec; depending on the
 * answer it returns text, follows an alias, falls back to command.dispatch or submits a prompt.
 */
#include "BackendError.h"
#include "HermesBackendHarness.h"
#include "QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

const QJsonObject hermesTUISlashCommandsOk = replyWith(QJsonObject{});
const QJsonObject hermesTUISlashCommandsComplete = hermesAction("message.complete", QJsonObject{}, "h1");

// The offered names come from pairs, while st exists only in canon, as another name for status.
const QJsonObject catalog{
    {"pairs", QJsonArray{QJsonArray{"help"}, QJsonArray{"status"}, QJsonArray{"ask"}}},
    {"canon", QJsonObject{{"st", "status"}}},
    {"skills", QJsonObject{{"ask", QJsonObject{}}}},
};

// The methods every slash test starts with: capabilities fill the offered commands.
QJsonObject slashScenario(QJsonObject methods)
{
    // QJsonObject::insert overwrites an existing key, so a case that scripts one of these four
    // methods itself loses its version here.
    methods.insert(QStringLiteral("setup.status"), actions({replyWith(QJsonObject{{"provider_configured", true}})}));
    methods.insert(QStringLiteral("model.options"), actions({hermesTUISlashCommandsOk}));
    methods.insert(QStringLiteral("commands.catalog"), actions({replyWith(catalog)}));
    methods.insert(QStringLiteral("session.resume"), actions({replyWith(QJsonObject{{"session_id", "h1"}})}));
    return scenario(actions({gatewayReady}), methods);
}

QJsonObject exec(const char *output)
{
    return replyWith(QJsonObject{{"type", "exec"}, {"output", output}});
}

} // namespace

TEST(HermesTUISlashCommandsTest, findsOnlyOfferedCommandsAtTheStart)
{
    // The lookup ignores case and returns the offered value, not the key or the typed word: /HELP
    // me finds help and yields Help.
    const QHash<QString, QString> offered{{"help", "Help"}, {"st", "st"}};
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral("/HELP me"), offered), "Help");
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral("/st"), offered), "st");
    // A leading blank prevents a match here, yet a full send of "  /Help  me \n" does run the
    // command, so send has to trim its text before this lookup.
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral(" /help"), offered), std::nullopt);
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral("/other"), offered), std::nullopt);
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral("/ help"), offered), std::nullopt);
    EXPECT_EQ(HermesTUIBackend::dispatchableCommand(QStringLiteral("help"), offered), std::nullopt);
}

TEST(HermesTUISlashCommandsTest, runsACommandInPlaceOfAPrompt)
{
    // Outer blanks go, the name is lower-cased and inner blanks stay, so "  /Help  me \n" is sent
    // as "help  me". After an alias the command is rebuilt from the target and the bare argument:
    // "/st  full " goes out as "st  full", then as "help full".
    const struct
    {
        const char *name;
        const char *text;
        QJsonObject methods;
        QStringList sent;           // after the capability reading and the resume
        QList<QJsonObject> slashes; // "slash.exec" parameters
        // Blank output becomes "(no output)", with a warning on the next line. A prefill yields
        // its notice, an empty line and the draft, and submits nothing.
        const char *result;
    } cases[] = {
        {"output with a warning",
         "  /Help  me \n",
         {{"slash.exec", actions({replyWith(QJsonObject{{"output", "  "}, {"warning", "Old."}})})}},
         {"slash.exec"},
         {QJsonObject{{"session_id", "h1"}, {"command", "help  me"}}},
         "(no output)\nOld."},
        {"a prompt to submit",
         "/ask now",
         {{"slash.exec", actions({replyWith(QJsonObject{{"type", "skill"}, {"message", "Do it"}})})},
          {"prompt.submit", actions({hermesTUISlashCommandsOk, hermesAction("message.delta", QJsonObject{{"text", "Done"}}, "h1"), hermesTUISlashCommandsComplete})}},
         {"slash.exec", "prompt.submit"},
         {QJsonObject{{"session_id", "h1"}, {"command", "ask now"}}},
         "Done"},
        {"an alias to an offered command",
         "/st  full ",
         {{"slash.exec", calls({actions({replyWith(QJsonObject{{"type", "alias"}, {"target", "help"}})}), actions({exec("H")})})}},
         {"slash.exec", "slash.exec"},
         {QJsonObject{{"session_id", "h1"}, {"command", "st  full"}}, QJsonObject{{"session_id", "h1"}, {"command", "help full"}}},
         "H"},
        {"a prefilled message with its notice",
         "/help",
         {{"slash.exec", actions({replyWith(QJsonObject{{"type", "prefill"}, {"message", "Draft"}, {"notice", "Edit me."}})})}},
         {"slash.exec"},
         {QJsonObject{{"session_id", "h1"}, {"command", "help"}}},
         "Edit me.\n\nDraft"},
        {"a command only dispatch runs",
         "/status",
         {{"slash.exec", actions({errorWith(4018, "use dispatch")})}, {"command.dispatch", actions({exec("S")})}},
         {"slash.exec", "command.dispatch"},
         {QJsonObject{{"session_id", "h1"}, {"command", "status"}}},
         "S"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new harness for each case keeps the recorded calls apart, which the fixed offset of
        // four below relies on.
        BackendHarness harness(slashScenario(entry.methods));
        (void)runSync(harness.backend->capabilities());
        auto sent = observe(harness.backend->send(QStringLiteral("s1"), textInput(entry.text), UpdateLog().sink()));
        ASSERT_TRUE(waitUntil([&] { return sent->done; }));
        ASSERT_FALSE(sent->error) << sentenceOf(sent->error).toStdString();
        EXPECT_EQ(sent->value->text, entry.result);
        EXPECT_EQ(harness.methods().mid(4), entry.sent);
        EXPECT_EQ(harness.params("slash.exec"), entry.slashes);
        if (entry.sent.contains(QStringLiteral("prompt.submit"))) {
            EXPECT_EQ(harness.params("prompt.submit"), (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"text", "Do it"}}}));
        }
        // command.dispatch takes name and argument separately, where slash.exec takes one string.
        // Without an argument, arg is sent empty rather than left out.
        if (entry.sent.contains(QStringLiteral("command.dispatch"))) {
            EXPECT_EQ(harness.params("command.dispatch"),
                      (QList<QJsonObject>{QJsonObject{{"session_id", "h1"}, {"name", "status"}, {"arg", ""}}}));
        }
    }
}

TEST(HermesTUISlashCommandsTest, reportsAnswersItCannotUse)
{
    // A numeric output counts as no answer, and an alias must lead to an offered command, which
    // /new is not. A refusal with empty text falls back to a sentence built from its code.
    const struct
    {
        const char *text;
        QJsonObject methods;
        const char *sentence;
    } cases[] = {
        {"/help x", {{"slash.exec", actions({replyWith(QJsonObject{{"output", 3}})})}}, "Hermes answered /help x with nothing."},
        {"/help", {{"slash.exec", actions({replyWith(QJsonObject{{"type", "alias"}, {"target", "ask"}})})}},
         "Hermes aliased /ask to nothing."},
        {"/help", {{"slash.exec", actions({replyWith(QJsonObject{{"type", "alias"}, {"target", "/new"}})})}},
         "/help aliases to /new, which Nemba does not run."},
        {"/help", {{"slash.exec", actions({replyWith(QJsonObject{{"type", "send"}})})}}, "Hermes returned /help without a message."},
        {"/help", {{"slash.exec", actions({replyWith(QJsonObject{{"type", "menu"}})})}}, "Hermes answered /help in an unknown shape."},
        // Both refuse with 4018: the first refusal is the one reported.
        {"/help", {{"slash.exec", actions({errorWith(4018, "first")})}, {"command.dispatch", actions({errorWith(4018, "second")})}},
         "first"},
        {"/help", {{"slash.exec", actions({errorWith(4000, "")})}}, "Hermes refused the request (code 4000)."},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.sentence);
        // Only the sentence containing "aliased" gets the two-step script; the /new case says
        // "aliases" and keeps its own. There help leads to ask and ask back to help: the second
        // alias is not followed, and the error names ask.
        QJsonObject methods = entry.methods;
        // An alias leads to a second dispatch, which aliases again.
        if (QString::fromUtf8(entry.sentence).contains(QStringLiteral("aliased")))
            methods.insert(QStringLiteral("slash.exec"), calls({actions({replyWith(QJsonObject{{"type", "alias"}, {"target", "ask"}})}),
                                                                actions({replyWith(QJsonObject{{"type", "alias"}, {"target", "help"}})})}));
        BackendHarness harness(slashScenario(methods));
        (void)runSync(harness.backend->capabilities());
        auto sent = observe(harness.backend->send(QStringLiteral("s1"), textInput(entry.text), UpdateLog().sink()));
        ASSERT_TRUE(waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sentenceOf(sent->error), entry.sentence);
        EXPECT_FALSE(harness.methods().contains(QStringLiteral("prompt.submit")));
    }
}

TEST(HermesTUISlashCommandsTest, anAbandonedCommandHoldsTheSessionUntilHermesAnswers)
{
    // slash.exec gets no reply of its own. It stays open until fake.poke plays the late answer to
    // it and then answers the poke.
    BackendHarness harness(slashScenario(
        {{"slash.exec", actions({})},
         {"fake.poke", actions({replyWith(QJsonObject{{"type", "exec"}, {"output", "late"}}, "slash.exec"), hermesTUISlashCommandsOk})},
         {"prompt.submit", actions({hermesTUISlashCommandsOk, hermesAction("message.delta", QJsonObject{{"text", "next"}}, "h1"), hermesTUISlashCommandsComplete})}}));
    (void)runSync(harness.backend->capabilities());
    const CancellationToken token = CancellationToken::create();
    auto abandoned = observe(harness.backend->send(QStringLiteral("s1"), textInput("/help"), UpdateLog().sink(), token));
    // The request must have reached the gateway before the cancel, otherwise there would be no
    // outstanding answer to wait for.
    ASSERT_TRUE(harness.waitForMethod(QStringLiteral("slash.exec")));

    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return abandoned->done; }));
    EXPECT_TRUE(isCancellationFailure(abandoned->error)) << sentenceOf(abandoned->error).toStdString();

    auto next = observe(harness.backend->send(QStringLiteral("s1"), textInput("hello"), UpdateLog().sink()));
    // Gives the second send a chance to run too early. It must still be waiting, although the
    // first caller has already been released.
    pumpEvents();
    EXPECT_FALSE(next->done);
    (void)runSync(harness.connection->call(QStringLiteral("fake.poke")));
    ASSERT_TRUE(waitUntil([&] { return next->done; }));
    ASSERT_FALSE(next->error) << sentenceOf(next->error).toStdString();
    // The late output belongs to the abandoned command and must not end up in this reply.
    EXPECT_EQ(next->value->text, "next");
}
