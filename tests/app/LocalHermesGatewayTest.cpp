// A Hermes bot of this computer reaching its home as people run Hermes today:
// through the gateway that serves the home (the person's own, or one started
// for it), over its WebSocket, with the fake Hermes as that gateway.
#include "LocalHermesFixture.h"

#include "HermesGatewayControl.h"

#include <QRegularExpression>

namespace nemba::test {
namespace {

constexpr std::chrono::seconds controlTimeout{2};

QJsonObject withGateway(QJsonObject scenario, QJsonObject options)
{
    scenario.insert(QStringLiteral("gateway"), options);
    return scenario;
}

// A notification for every client, naming its session in the payload only.
QJsonObject broadcast(const char *type, QJsonObject payload)
{
    return {{QStringLiteral("event"), QString::fromUtf8(type)}, {QStringLiteral("payload"), payload}};
}

struct Reply
{
    QString text;
    QString deltas;
    QList<BackendInteraction> interactions;
};

QCoro::Task<Reply> sendCollecting(std::shared_ptr<AgentBackend> bot, QString sessionID, QString text)
{
    auto reply = std::make_shared<Reply>();
    BackendInput input;
    input.text = text;
    const BackendResult result = co_await bot->send(sessionID, input, [reply](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            reply->deltas += *delta;
        if (const BackendInteraction *interaction = update.asInteraction())
            reply->interactions.append(*interaction);
        co_return;
    });
    reply->text = result.text;
    co_return Reply(*reply);
}

// Runs the send on and keeps its reply once it came.
QCoro::Task<> keepReply(QCoro::Task<Reply> task, std::shared_ptr<std::optional<Reply>> into)
{
    *into = co_await std::move(task);
}

class LocalHermesGateway : public LocalHermes
{
protected:
    [[nodiscard]] BackendSession session()
    {
        return runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt, QStringLiteral("key-1")));
    }

    // The gateways that served the home, one line each: "gateway: <pid> <port>".
    [[nodiscard]] QStringList gatewayStarts() const
    {
        return fakeLog().filter(QRegularExpression(QStringLiteral("^gateway: \\d+ \\d+$")));
    }
};

} // namespace

// The person's own gateway serves the home: the bot attaches to it, its turn
// streams, no Hermes of Nemba's own is started, and the home stays open to
// another client (the person's `hermes`) all the while.
TEST_F(LocalHermesGateway, AttachesToTheGatewayServingTheHomeAndChats)
{
    startOwnGateway();
    const BackendSession opened = session();
    const Reply reply = runSync(sendCollecting(bot(), opened.id, QStringLiteral("Hi")));
    EXPECT_EQ(reply.text, "Hello");
    EXPECT_EQ(reply.deltas, "Hello");

    EXPECT_EQ(logged(QStringLiteral("connection: ")), QStringList{"connection: 1"});
    EXPECT_TRUE(logged(QStringLiteral("argument: -m")).isEmpty()) << fakeLog().join(u'\n').toStdString();
    EXPECT_EQ(gatewayStarts().size(), 1);
    const HermesGatewayDiscovery found = HermesGatewayControl::discover(hermesHome(), controlTimeout);
    ASSERT_EQ(found.state, HermesGatewayDiscovery::State::ready) << found.reason.toStdString();
    EXPECT_FALSE(HermesGatewayControl::sessionTicket(hermesHome(), *found.endpoint, controlTimeout).isEmpty());
}

// No gateway serves the home of a Hermes that has them: one is started the
// way Hermes' own clients start one, ending itself once idle; after its idle
// exit the next turn starts another, and the person sees no error.
TEST_F(LocalHermesGateway, AGatewayThatWentIdleIsStartedAgainForTheNextTurn)
{
    stageCheckout();
    useScenario(withGateway(hermesScenario(), {{"idleMs", 1500}}));
    const BackendSession opened = session();
    EXPECT_EQ(runSync(sendCollecting(bot(), opened.id, QStringLiteral("Hi"))).text, "Hello");
    ASSERT_TRUE(waitUntil([&] { return !logged(QStringLiteral("gateway: idle exit")).isEmpty(); }, std::chrono::seconds(10)));

    const Reply again = runSync(sendCollecting(bot(), opened.id, QStringLiteral("Still there?")));
    // A fresh gateway: its scenario starts over.
    EXPECT_EQ(again.deltas, "Hello");
    EXPECT_EQ(gatewayStarts().size(), 2);
    EXPECT_EQ(logged(QStringLiteral("argument: ")).mid(0, 7),
              (QStringList{"argument: -m", "argument: hermes_cli.main", "argument: --profile", "argument: default",
                           "argument: gateway", "argument: run", "argument: --quiet"}));
    EXPECT_EQ(logged(QStringLiteral("argument: --idle-exit")).size(), 2);
    // The gateway is shared: a client's launch settings stay out of it.
    EXPECT_TRUE(logged(QStringLiteral("environment: HERMES_TUI_SKILLS")).isEmpty());
    EXPECT_EQ(logged(QStringLiteral("environment: HERMES_HOME=")).first(), QStringLiteral("environment: HERMES_HOME=") + hermesHome());
}

// A gateway took the home just as the standalone gateway started: that one
// refuses with today's line and the bot attaches to the gateway instead.
TEST_F(LocalHermesGateway, AStandaloneStartRefusedForAnOwnedHomeAttachesToItsGateway)
{
    QJsonObject racing = hermesScenario();
    racing.insert(QStringLiteral("raceGateway"), true);
    useScenario(racing);
    EXPECT_TRUE(runSync(bot()->capabilities()).routines);
    EXPECT_EQ(logged(QStringLiteral("refused: ")).size(), 1);
    EXPECT_EQ(logged(QStringLiteral("connection: ")), QStringList{"connection: 1"});
    EXPECT_EQ(runSync(sendCollecting(bot(), session().id, QStringLiteral("Hi"))).text, "Hello");
}

// The gateway took the live session back: the next message resumes the
// stored session instead of sending to a handle the gateway forgot.
TEST_F(LocalHermesGateway, AReclaimedSessionIsResumedAtTheNextSend)
{
    const QJsonObject reclaimed{{"session_id", "h1"}, {"stored_session_id", "d1"}, {"reason", "idle_timeout"}};
    useScenario(hermesScenario(
        {{"prompt.submit",
          calls({QJsonArray{reply(QJsonObject()), event("message.delta", {{"text", "Hello"}}), event("message.complete"),
                            broadcast("session.reclaimed", reclaimed)},
                 QJsonArray{reply(QJsonObject()), event("message.delta", {{"text", "Back"}}), event("message.complete")}})}}));
    startOwnGateway();
    const BackendSession opened = session();
    EXPECT_EQ(runSync(sendCollecting(bot(), opened.id, QStringLiteral("Hi"))).text, "Hello");
    EXPECT_EQ(runSync(sendCollecting(bot(), opened.id, QStringLiteral("Again"))).text, "Back");

    const QStringList sent = methods();
    const qsizetype first = sent.indexOf(QStringLiteral("prompt.submit"));
    const qsizetype second = sent.lastIndexOf(QStringLiteral("prompt.submit"));
    ASSERT_LT(first, second);
    EXPECT_TRUE(sent.mid(first, second - first).contains(QStringLiteral("session.resume"))) << sent.join(u' ').toStdString();
    EXPECT_EQ(params(QStringLiteral("session.resume")).last(), (QJsonObject{{"session_id", "d1"}}));
}

// A question left unanswered goes back as null, as today's gateway reads a skipped one.
TEST_F(LocalHermesGateway, ASkippedQuestionIsAnsweredWithNull)
{
    const QJsonArray questions{QJsonObject{{"qid", "q1"}, {"question", "Which colour?"}, {"choices", QJsonArray{"red", "blue"}}},
                               QJsonObject{{"qid", "q2"}, {"question", "Anything else?"}}};
    QJsonObject scenario = hermesScenario(
        {{"prompt.submit",
          QJsonArray{reply(QJsonObject()),
                     QJsonObject{{"request", "clarify"}, {"id", "srq-c"}, {"params", QJsonObject{{"session_id", "h1"}, {"questions", questions}}}}}}});
    scenario.insert(QStringLiteral("responses"),
                    QJsonObject{{"srq-c", QJsonArray{event("message.delta", {{"text", "Red it is."}}), event("message.complete")}}});
    useScenario(scenario);
    startOwnGateway();
    const BackendSession opened = session();
    auto reply = std::make_shared<std::optional<Reply>>();
    keepReply(sendCollecting(bot(), opened.id, QStringLiteral("Paint it")), reply);
    ASSERT_TRUE(waitUntil([&] { return runSync(bot()->pendingInteractions(opened.id)).size() == 1; }));
    const BackendInteraction asked = runSync(bot()->pendingInteractions(opened.id)).first();

    const BackendQuestionAnswers answers{{QStringLiteral("q1"), {QStringLiteral("red")}}, {QStringLiteral("q2"), {}}};
    (void)runSync(bot()->respond(opened.id, asked.id, BackendInteractionResolution::question(answers)));
    ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
    EXPECT_EQ((*reply)->text, "Red it is.");
    const QStringList responses = logged(QStringLiteral("response: "));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(responses.first().mid(10).toUtf8()).object().value(QLatin1String("result")),
              QJsonValue(QJsonObject{{"answers", QJsonObject{{"q1", "red"}, {"q2", QJsonValue::Null}}}}));
}

// Busy workers take no request in, and a retiring gateway takes nothing new:
// the message is sent again, after a pause, and to the retiring gateway's
// successor on a fresh connection, and the turn is answered.
TEST_F(LocalHermesGateway, BusyWorkersAndARetiringGatewayAreAskedAgain)
{
    // The successor knows the session by a handle of its own.
    useScenario(hermesScenario(
        {{"session.resume", QJsonArray{reply(QJsonObject{{"session_id", "h2"}})}},
         {"prompt.submit",
          calls({QJsonArray{QJsonObject{{"error", QJsonObject{{"code", 4032}, {"message", "all long-RPC workers are busy"}}}}},
                 QJsonArray{QJsonObject{{"error", QJsonObject{{"code", 5035}, {"message", "backend is retiring; reconnect to continue"}}}}},
                 QJsonArray{reply(QJsonObject()), event("message.delta", {{"text", "Made it"}}, "h2"),
                            event("message.complete", {}, "h2")}})}}));
    startOwnGateway();
    const Reply answered = runSync(sendCollecting(bot(), session().id, QStringLiteral("Hi")));
    EXPECT_EQ(answered.text, "Made it");
    const QList<QJsonObject> prompts = params(QStringLiteral("prompt.submit"));
    ASSERT_EQ(prompts.size(), 3);
    EXPECT_EQ(prompts.at(1).value(QLatin1String("session_id")), QJsonValue(QStringLiteral("h1")));
    EXPECT_EQ(prompts.at(2).value(QLatin1String("session_id")), QJsonValue(QStringLiteral("h2")));
    EXPECT_EQ(logged(QStringLiteral("connection: ")), (QStringList{"connection: 1", "connection: 2"}));
    // The session's next turn goes to the successor's handle at once.
    EXPECT_EQ(runSync(sendCollecting(bot(), QStringLiteral("d1"), QStringLiteral("Again"))).deltas, "Made it");
    EXPECT_EQ(params(QStringLiteral("prompt.submit")).last().value(QLatin1String("session_id")), QJsonValue(QStringLiteral("h2")));
}

} // namespace nemba::test
